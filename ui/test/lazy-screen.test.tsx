// A screen loaded on first use: drawn at once when its code was fetched ahead, fetched once however
// often it is drawn meanwhile, and a failed fetch tried again the next time rather than remembered.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { lazyScreen } from "../src/app/lazy";
import { t } from "../src/core/i18n";

const Page = ({ word }: { word: string }) => <p id="page">{word}</p>;

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(() => Promise.resolve());
};

describe("a lazily loaded screen", () => {
  const host = document.createElement("div");
  afterEach(() => render(null, host));

  it("is drawn at once, with its props, when preloaded", async () => {
    let calls = 0;
    const Lazy = lazyScreen(() => (calls++, Promise.resolve(Page)));
    Lazy.preload();
    await flush();
    await act(() => render(<Lazy word="prêt" />, host));
    expect(host.textContent).toBe("prêt");
    render(null, host);
    await act(() => render(<Lazy word="encore" />, host));
    expect(host.textContent).toBe("encore");
    expect(calls).toBe(1);
  });

  it("fetches once while drawn twice, and tries again after a failure", async () => {
    let calls = 0;
    let fail = true;
    const Lazy = lazyScreen(() => {
      calls++;
      return fail ? Promise.reject(new Error("chunk")) : Promise.resolve(Page);
    });
    const other = document.createElement("div");
    await act(() => {
      render(<Lazy word="a" />, host);
      render(<Lazy word="b" />, other);
    });
    expect(host.textContent).toBe(t.app.loading);
    await flush();
    expect(calls).toBe(1);
    expect(host.textContent).toBe(t.errors.unknown);
    expect(other.textContent).toBe(t.errors.unknown);
    render(null, host);
    render(null, other);

    fail = false;
    await act(() => render(<Lazy word="revenu" />, host));
    await flush();
    expect(calls).toBe(2);
    expect(host.textContent).toBe("revenu");
  });
});
