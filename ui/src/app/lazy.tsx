// A screen whose code is loaded on first use, with a busy state meanwhile and the failure shown.

import type { ComponentType, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t } from "../core/i18n";
import { Busy } from "./ui";

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | null = null;
  return function Lazy(props: P): JSX.Element {
    const [C, setC] = useState<ComponentType<P> | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      if (C) return;
      load().then(
        (c) => {
          loaded = c;
          setC(() => c);
        },
        () => setFailed(true),
      );
      // eslint-disable-next-line react-hooks/exhaustive-deps -- once, on mount: C is only the state it starts with, set when the code was already loaded
    }, []);
    if (failed) return <p class="error center">{t.errors.unknown}</p>;
    return C ? (
      <C {...props} />
    ) : (
      <div class="page">
        <Busy>{t.app.loading}</Busy>
      </div>
    );
  };
}
