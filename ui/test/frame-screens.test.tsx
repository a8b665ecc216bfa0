// The frame draws the screen its route names, handing it the route's fields, and its sidebar
// moves between screens through their addresses.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Frame } from "../src/app/Frame";
import { navigate, route } from "../src/app/router";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";

// The pages come in by dynamic import: on a busy machine that takes more than a few turns.
const settled = (check: () => void) =>
  vi.waitFor(
    async () => {
      await act(() => new Promise((r) => setTimeout(r, 0)));
      check();
    },
    { timeout: 10_000, interval: 5 },
  );

describe("the frame", () => {
  const root = document.createElement("div");
  beforeEach(() => {
    setBridgeForTests({
      invoke: (cmd) => Promise.resolve(cmd === "cmd_app_take_opened_files" ? { paths: [], refused: [] } : null),
      listen: () => () => {},
    });
    location.hash = "";
    route.value = { screen: "home" };
  });
  afterEach(() => {
    render(null, root);
    setBridgeForTests(undefined);
  });
  const h1 = () => root.querySelector("h1")?.textContent ?? "";

  it("draws the page its route names, with the route's fields", async () => {
    render(<Frame />, root);
    await settled(() => expect(h1()).toBe(t.home.hello("")));
    expect(root.querySelectorAll(".tile")).toHaveLength(Object.keys(t.modules).length);

    await act(() => navigate({ screen: "soon", module: "postel" }));
    await settled(() => expect(h1()).toBe(`Postel — ${t.app.soonTitle}`));
    await act(() => navigate({ screen: "soon", module: "inconnu" }));
    await settled(() => expect(h1()).toBe(`inconnu — ${t.app.soonTitle}`));
  });

  it("opens a page from the sidebar at its address and marks its entry", async () => {
    render(<Frame />, root);
    await settled(() => expect(root.querySelector("#nav-shortcuts")).not.toBeNull());
    await act(() => (root.querySelector("#nav-shortcuts") as HTMLElement).click());
    await settled(() => expect(h1()).toBe(t.shortcuts.title));
    expect(location.hash).toBe("#/raccourcis");
    const current = [...root.querySelectorAll("[aria-current=page]")].map((e) => e.id);
    expect(current).toEqual(["nav-shortcuts"]);
  });
});
