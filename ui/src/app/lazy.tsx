// A screen whose code is loaded on first use, with a busy state meanwhile and the failure shown.
// `preload` starts the loading before the screen is first drawn.

import type { ComponentType, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t } from "../core/i18n";
import { Busy } from "./ui";

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  // One load at a time; a failed one is tried again the next time the screen is drawn.
  const fetch = (): Promise<ComponentType<P>> =>
    (pending ??= load().then(
      (c) => (loaded = c),
      (e: unknown) => {
        pending = null;
        throw e;
      },
    ));
  function Lazy(props: P): JSX.Element {
    const [C, setC] = useState<ComponentType<P> | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      if (C) return;
      fetch().then(
        (c) => setC(() => c),
        () => setFailed(true),
      );
    }, [C]);
    if (failed) return <p class="error center">{t.errors.unknown}</p>;
    return C ? (
      <C {...props} />
    ) : (
      <div class="page">
        <Busy>{t.app.loading}</Busy>
      </div>
    );
  }
  return Object.assign(Lazy, { preload: (): void => void fetch().catch(() => {}) });
}
