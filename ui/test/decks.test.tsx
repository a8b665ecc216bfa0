// Slide decks: the stored document read back safely, ordering, presentation keys, and the screen
// against a fake core (a two-slide deck saved, presented and stepped through, a version restored).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { DecksScreen } from "../src/screens/decks/DecksScreen";
import { move, presentKey, readDeck, writeDeck } from "../src/screens/decks/model";

describe("deck document", () => {
  it("reads back what it wrote", () => {
    const d = readDeck(
      JSON.stringify({
        version: 1,
        slides: [
          { id: "a", layout: "title", title: "Bonjour", blocks: [], image: null, background: "#102030" },
          {
            id: "b",
            layout: "image",
            title: "Vue",
            blocks: ["légende"],
            image: "data:image/png;base64,iVBORw0KGgo=",
            background: "#ffffff",
          },
        ],
      }),
    );
    expect(readDeck(writeDeck(d))).toEqual(d);
    expect(d.slides[1]!.image).toBe("data:image/png;base64,iVBORw0KGgo=");
  });

  it.each([
    ["https://tracker.example/pixel.png"],
    ["javascript:alert(1)"],
    ["data:text/html;base64,PHNjcmlwdD4="],
    ["data:image/svg+xml;base64,PHN2Zz4="],
  ])("never keeps the picture %s", (image) => {
    const d = readDeck(
      JSON.stringify({ slides: [{ id: "x", layout: "image", title: "", blocks: [], image, background: "red" }] }),
    );
    expect(d.slides[0]!.image).toBeNull();
    expect(d.slides[0]!.background).toBe("#ffffff");
  });

  it.each(["", "nope", "null", "{}", '{"slides":[1,null,"x"]}'])(
    "gives one title slide for a damaged document %j",
    (json) => {
      const d = readDeck(json);
      expect(d.slides).toHaveLength(1);
      expect(d.slides[0]!.layout).toBe("title");
    },
  );

  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 1, ["a", "b", "c"]],
    [0, 5, ["a", "b", "c"]],
  ])("moves slide %i to %i", (from, to, want) => {
    expect(move(["a", "b", "c"], from, to)).toEqual(want);
  });

  it.each([
    ["ArrowRight", 0, 1],
    [" ", 1, 2],
    ["PageDown", 2, 2],
    ["ArrowLeft", 0, 0],
    ["PageUp", 2, 1],
    ["Home", 2, 0],
    ["End", 0, 2],
    ["Escape", 1, "exit"],
    ["a", 1, null],
  ] as const)("%s on slide %i of 3 leads to %s", (key, i, want) => {
    expect(presentKey(key, i, 3)).toBe(want);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};
const wait = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

describe("decks screen", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("builds a two-slide deck, saves it, presents it and steps through with the keys", async () => {
    let stored = { id: "d1", name: "", deck_json: "", created_at: 0, updated_at: 0 };
    const calls: [string, Record<string, unknown>][] = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_slidra_list_decks":
            return stored.name ? [{ id: "d1", name: stored.name, created_at: 0, updated_at: 0, size_bytes: 1 }] : [];
          case "cmd_slidra_create_deck": {
            const input = a.input as { name: string; deck_json: string };
            stored = { ...stored, ...input };
            return stored;
          }
          case "cmd_slidra_get_deck":
            return stored;
          case "cmd_slidra_update_deck": {
            const patch = a.patch as { name: string; deck_json: string };
            stored = { ...stored, ...patch };
            return stored;
          }
          case "cmd_slidra_list_deck_snapshots":
            return [];
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
    await act(() => render(<DecksScreen />, root));
    await flush();
    await act(() => (root.querySelector("#deck-new") as HTMLElement).click());
    await flush();
    const typeIn = async (sel: string, v: string) => {
      const i = root.querySelector(sel) as HTMLInputElement;
      i.value = v;
      await act(() => {
        i.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await typeIn("#slide-title", "Le phare");
    await act(() => (root.querySelector("#deck-add-slide") as HTMLElement).click());
    // Two fields changed before the screen draws again: both edits stay.
    await act(() => {
      for (const [sel, v] of [
        ["#slide-title", "Son histoire"],
        [".slide-block-input", "Construit en 1839."],
      ] as const) {
        const i = root.querySelector(sel) as HTMLInputElement;
        i.value = v;
        i.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await wait(700);
    await flush();
    const saved = readDeck(stored.deck_json);
    expect(saved.slides.map((s) => s.title)).toEqual(["Le phare", "Son histoire"]);
    expect(saved.slides[1]!.blocks).toEqual(["Construit en 1839."]);
    expect(calls.some(([c]) => c === "cmd_slidra_auto_deck_snapshot")).toBe(true);
    expect(root.querySelector("#deck-save-state")?.textContent).toBe(t.decks.saved);

    // Present from the first slide.
    await act(() => (root.querySelector("#deck-slides li") as HTMLElement).click());
    await act(() => (root.querySelector("#deck-present") as HTMLElement).click());
    const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k })));
    expect(root.querySelector("#deck-presentation .slide-title")?.textContent).toBe("Le phare");
    await key("ArrowRight");
    expect(root.querySelector("#deck-presentation .slide-title")?.textContent).toBe("Son histoire");
    expect(root.querySelector("#deck-counter")?.textContent).toBe("2 / 2");
    await key("ArrowRight");
    expect(root.querySelector("#deck-counter")?.textContent).toBe("2 / 2");
    await key("ArrowLeft");
    expect(root.querySelector("#deck-counter")?.textContent).toBe("1 / 2");
    await key("Escape");
    expect(root.querySelector("#deck-presentation")).toBeNull();

    // In full screen the web view takes Escape and only leaves full screen: that ends it too.
    let fullscreen: Element | null = null;
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => fullscreen });
    await act(() => (root.querySelector("#deck-present") as HTMLElement).click());
    fullscreen = document.documentElement;
    await act(() => void document.dispatchEvent(new Event("fullscreenchange")));
    expect(root.querySelector("#deck-presentation")).not.toBeNull();
    fullscreen = null;
    await act(() => void document.dispatchEvent(new Event("fullscreenchange")));
    expect(root.querySelector("#deck-presentation")).toBeNull();
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;
  });
});
