// Slide decks: the stored document read back safely (decks written before text had a format
// included), the formatted text and its editor, ordering, presentation keys, and the screen
// against a fake core (a deck typed in place, saved, presented, shown in the presenter's view,
// its automatic versions grouped, a version restored after the deck's state was kept).

import { render } from "preact";
import { act } from "preact/test-utils";
import { DOMParser } from "prosemirror-model";
import { TextSelection } from "prosemirror-state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { DecksScreen } from "../src/screens/decks/DecksScreen";
import { clock, move, presentKey, readDeck, writeDeck } from "../src/screens/decks/model";
import { listLabels, readBlock, type Para } from "../src/screens/decks/richtext";
import { commands, fromPm, shiftLevel, slideSchema, stateFor, toPm } from "../src/screens/decks/richEditor";
import { viewOf } from "../src/screens/decks/RichText";
import { AUTO_VERSION_EVERY, SAVE_DELAY } from "../src/screens/decks/store";
import { td } from "../src/screens/decks/text";

// A deck as the editor stored it before text had a format: blocks are strings.
const V1 = JSON.stringify({
  version: 1,
  slides: [
    { id: "a", layout: "title", title: "Bonjour", blocks: [], image: null, background: "#102030" },
    {
      id: "b",
      layout: "content",
      title: "Plan",
      blocks: ["Premier point\nDeuxième point", "Fin"],
      image: null,
      background: "#ffffff",
    },
    {
      id: "c",
      layout: "image",
      title: "Vue",
      blocks: ["légende"],
      image: "data:image/png;base64,iVBORw0KGgo=",
      background: "#ffffff",
    },
  ],
});

describe("deck document", () => {
  it("opens a deck written before text had a format with the same slides, text and pictures", () => {
    const d = readDeck(V1);
    expect(d.aspect).toBe("16:9");
    expect(d.slides.map((s) => [s.id, s.layout, s.title, s.background])).toEqual([
      ["a", "title", "Bonjour", "#102030"],
      ["b", "content", "Plan", "#ffffff"],
      ["c", "image", "Vue", "#ffffff"],
    ]);
    // A line of a plain block is a paragraph of its own, with no format.
    expect(d.slides[1]!.blocks).toEqual([
      { paras: [{ runs: [{ text: "Premier point" }] }, { runs: [{ text: "Deuxième point" }] }] },
      { paras: [{ runs: [{ text: "Fin" }] }] },
    ]);
    expect(d.slides[2]!.image).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(d.slides.every((s) => s.notes === "" && s.shapes.length === 0)).toBe(true);
    // Written again in the new form, it reads back the same.
    expect(readDeck(writeDeck(d))).toEqual(d);
    expect(JSON.parse(writeDeck(d)).version).toBe(2);
  });

  it("keeps notes, shapes, arrows and the aspect, and only what is sound of them", () => {
    const d = readDeck(
      JSON.stringify({
        version: 2,
        aspect: "4:3",
        slides: [
          {
            id: "x",
            layout: "content",
            title: "T",
            blocks: [
              { paras: [{ runs: [{ text: "a", bold: true, size: 500, color: "red" }], list: "number", level: 9 }] },
            ],
            notes: "Dire bonjour.",
            shapes: [
              { id: "r", kind: "rect", x: 900, y: 700, w: 220, h: 110, color: "#d9534f" },
              { id: "e", kind: "ellipse", x: 10, y: 10, w: 100, h: 80, color: "#2e9d5b" },
              { id: "bad", kind: "star", x: 0, y: 0, w: 1, h: 1, color: "#000000" },
            ],
            connectors: [
              { id: "c1", from: "r", to: "e" },
              { id: "c2", from: "r", to: "bad" },
            ],
          },
        ],
      }),
    );
    const s = d.slides[0]!;
    expect(d.aspect).toBe("4:3");
    expect(s.notes).toBe("Dire bonjour.");
    // Kept whole on a 960 × 720 slide.
    expect(s.shapes.map((x) => [x.id, x.x, x.y])).toEqual([
      ["r", 740, 610],
      ["e", 10, 10],
    ]);
    expect(s.connectors.map((c) => c.id)).toEqual(["c1"]);
    expect(s.blocks[0]!.paras[0]).toEqual({ runs: [{ text: "a", bold: true, size: 96 }], list: "number", level: 4 });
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

  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [61_000, "01:01"],
    [3_725_000, "1:02:05"],
  ])("the presenter's clock reads %i ms as %s", (ms, want) => {
    expect(clock(ms)).toBe(want);
  });
});

describe("formatted text", () => {
  const p = (list?: "bullet" | "number", level = 0): Para => ({ runs: [{ text: "x" }], list, level });
  it.each([
    ["numbers count on", [p("number"), p("number"), p("number")], ["1.", "2.", "3."]],
    ["a plain paragraph starts them again", [p("number"), p(), p("number")], ["1.", "", "1."]],
    [
      "a deeper level counts on its own",
      [p("number"), p("number", 1), p("number", 1), p("number")],
      ["1.", "1.", "2.", "2."],
    ],
    [
      "a new item above starts the deeper level again",
      [p("number", 1), p("number"), p("number", 1)],
      ["1.", "1.", "1."],
    ],
    [
      "bullets have no number and break one",
      [p("bullet"), p("number"), p("bullet"), p("number")],
      ["•", "1.", "•", "1."],
    ],
  ])("%s", (_, paras, want) => {
    expect(listLabels(paras)).toEqual(want);
  });

  it("reads a stored block strictly: sizes kept in range, colours and levels checked, runs joined", () => {
    expect(
      readBlock({
        paras: [
          {
            runs: [
              { text: "a", bold: true },
              { text: "b", bold: true },
              { text: "c", size: 2, color: "#ABCDEF", italic: "yes" },
              { text: "", underline: true },
              { text: 3 },
            ],
            list: "star",
          },
          "not a paragraph",
        ],
      }),
    ).toEqual({
      paras: [
        {
          runs: [
            { text: "ab", bold: true },
            { text: "c", size: 8, color: "#abcdef" },
          ],
        },
      ],
    });
    expect(readBlock(42)).toBeNull();
    expect(readBlock({ paras: [] })).toEqual({ paras: [{ runs: [] }] });
  });

  it("goes through the editor and back unchanged", () => {
    const b = {
      paras: [
        { runs: [{ text: "Gras", bold: true }, { text: " et " }, { text: "rouge", color: "#d9534f", size: 28 }] },
        { runs: [{ text: "Un" }], list: "bullet" as const, level: 0 },
        { runs: [{ text: "Deux", italic: true, underline: true }], list: "number" as const, level: 2 },
        { runs: [] },
      ],
    };
    expect(fromPm(toPm(b))).toEqual(b);
  });

  const editor = (text: string) => {
    const host = document.createElement("div");
    document.body.append(host);
    let state = stateFor({ paras: [{ runs: [{ text }] }] }, false);
    const dispatch = (tr: Parameters<Parameters<typeof commands.bold>[1] & object>[0]) => (state = state.apply(tr));
    return {
      run: (cmd: typeof commands.bold) => cmd(state, dispatch),
      select: (from: number, to: number) =>
        (state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)))),
      key: (name: string) => {
        // The editor's own key bindings, found as ProseMirror finds them.
        for (const plugin of state.plugins) {
          const handle = plugin.props.handleKeyDown;
          if (!handle) continue;
          const fake = { state, dispatch: (tr: never) => dispatch(tr) } as never;
          if (handle.call(plugin, fake, new KeyboardEvent("keydown", { key: name }))) return true;
        }
        return false;
      },
      block: () => fromPm(state.doc),
    };
  };

  it("makes and ends lists, shifts their levels, and formats a selection", () => {
    const e = editor("Point");
    e.run(commands.bullets);
    expect(e.block().paras[0]).toMatchObject({ list: "bullet", level: 0 });
    e.run(shiftLevel(1));
    expect(e.block().paras[0]).toMatchObject({ list: "bullet", level: 1 });
    // Enter at the end continues the list at the same level; Enter in the empty item ends it.
    e.select(6, 6);
    e.key("Enter");
    expect(e.block().paras.map((p) => [p.list, p.level])).toEqual([
      ["bullet", 1],
      ["bullet", 1],
    ]);
    e.key("Enter");
    expect(e.block().paras[1]).toEqual({ runs: [] });
    e.select(1, 4);
    e.run(commands.bold);
    e.run(commands.size(40));
    e.run(commands.color("#2e9d5b"));
    expect(e.block().paras[0]!.runs).toEqual([{ text: "Poi", bold: true, size: 40, color: "#2e9d5b" }, { text: "nt" }]);
    e.select(1, 1);
    e.run(commands.numbers);
    expect(e.block().paras[0]).toMatchObject({ list: "number" });
    e.run(commands.numbers);
    expect(e.block().paras[0]!.list).toBeUndefined();
  });

  it.each([
    [
      "<ul><li>un</li><li>deux<ul><li>sous</li></ul></li></ul>",
      [
        ["bullet", 0, "un"],
        ["bullet", 0, "deux"],
        ["bullet", 1, "sous"],
      ],
    ],
    [
      "<ol><li>premier</li></ol><p>fin</p>",
      [
        ["number", 0, "premier"],
        [undefined, undefined, "fin"],
      ],
    ],
  ])("reads pasted lists %s", (html, want) => {
    const el = document.createElement("div");
    el.innerHTML = html;
    const doc = DOMParser.fromSchema(slideSchema).parse(el);
    expect(fromPm(doc).paras.map((p) => [p.list, p.level, p.runs.map((r) => r.text).join("")])).toEqual(want);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("decks screen", () => {
  let root: HTMLDivElement;
  let stored = { id: "d1", name: "", deck_json: "", created_at: 0, updated_at: 0 };
  let calls: [string, Record<string, unknown>][] = [];
  let versions: unknown[] = [];
  beforeEach(() => {
    versions = [];
    root = document.createElement("div");
    document.body.append(root);
    stored = { id: "d1", name: "", deck_json: "", created_at: 0, updated_at: 0 };
    calls = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_slidra_list_decks":
            return stored.name ? [{ id: "d1", name: stored.name, created_at: 0, updated_at: 0, size_bytes: 1 }] : [];
          case "cmd_slidra_create_deck":
            stored = { ...stored, ...(a.input as { name: string; deck_json: string }) };
            return stored;
          case "cmd_slidra_get_deck":
            return stored;
          case "cmd_slidra_update_deck":
            stored = { ...stored, ...(a.patch as { name: string; deck_json: string }) };
            return stored;
          case "cmd_slidra_list_deck_snapshots":
            return versions;
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    vi.useRealTimers();
  });

  /** Types into the editor drawn at `sel` (all of its text replaced). */
  const typeIn = (sel: string, text: string) =>
    act(() => {
      const v = viewOf(root.querySelector(sel))!;
      const end = v.state.doc.content.size;
      v.dispatch(v.state.tr.insertText(text, 1, end - 1));
    });
  const click = (sel: string) => act(() => (root.querySelector(sel) as HTMLElement).click());
  const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;

  it("says what an empty box is for, and shows no format once the box's slide is left", async () => {
    await act(() => render(<DecksScreen />, root));
    await flush();
    await click("#deck-new");
    await flush();
    const hint = (sel: string) => root.querySelector(`${sel} p.rt-empty`)?.getAttribute("data-placeholder");
    expect(hint("#slide-title")).toBe(td.titlePlaceholder);
    await typeIn("#slide-title", "Le phare");
    expect(hint("#slide-title")).toBeUndefined();
    await click("#deck-add-slide");
    expect(hint(".slide-block-input")).toBe(td.blockPlaceholder);
    // Bold on in the text box of the second slide, then the first slide chosen.
    await act(() => void viewOf(root.querySelector(".slide-block-input"))!.dom.dispatchEvent(new FocusEvent("focus")));
    await click("#fmt-bold");
    expect(root.querySelector("#fmt-bold")?.getAttribute("aria-pressed")).toBe("true");
    await click("#deck-slides li");
    await flush();
    expect(root.querySelector("#fmt-bold")?.getAttribute("aria-pressed")).toBe("false");
  });

  // Keys faster than frames: each one comes after the screen has drawn the last, before the
  // frame that follows; the text stays whole, in the order typed, the caret after it.
  it.each([
    ["#slide-title", "Programme"],
    ["#slide-title", "Rendez-vous au port"],
    [".slide-block-input", "Visite de la lanterne"],
  ])("keeps what is typed key by key into %s whole (%s)", async (sel, text) => {
    await act(() => render(<DecksScreen />, root));
    await flush();
    await click("#deck-new");
    await flush();
    // The first slide is a title slide: the text box is on the next one.
    if (sel !== "#slide-title") await click("#deck-add-slide");
    const v = () => viewOf(root.querySelector(sel))!;
    await act(() => void v().dom.dispatchEvent(new FocusEvent("focus")));
    for (const c of text) {
      v().dispatch(v().state.tr.insertText(c));
      // The screen draws the change (a task later), no frame yet.
      await new Promise((r) => setTimeout(r, 0));
    }
    await new Promise((r) => setTimeout(r, 100));
    await flush();
    expect(root.querySelector(sel)?.textContent).toBe(text);
    expect(v().state.selection.head).toBe(text.length + 1);
  });

  it("builds a deck in place, with formatted text and notes, saves it, and presents it with and without the presenter's view", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(() => render(<DecksScreen />, root));
    await flush();
    await click("#deck-new");
    await flush();
    await typeIn("#slide-title", "Le phare");
    await click("#deck-add-slide");
    await typeIn("#slide-title", "Son histoire");
    await typeIn(".slide-block-input", "Construit en 1839.");
    // Bold on the year, typed into the box that has the keyboard.
    await act(() => {
      const v = viewOf(root.querySelector(".slide-block-input"))!;
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, 14, 18)));
      v.dom.dispatchEvent(new FocusEvent("focus"));
    });
    await click("#fmt-bold");
    const notes = root.querySelector("#slide-notes") as HTMLTextAreaElement;
    await act(() => {
      notes.value = "Raconter la tempête de 1839.";
      notes.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => void vi.advanceTimersByTime(SAVE_DELAY + 50));
    await flush();
    const saved = readDeck(stored.deck_json);
    expect(saved.slides.map((s) => s.title)).toEqual(["Le phare", "Son histoire"]);
    expect(saved.slides[1]!.blocks[0]!.paras[0]!.runs).toEqual([
      { text: "Construit en " },
      { text: "1839", bold: true },
      { text: "." },
    ]);
    expect(saved.slides[1]!.notes).toBe("Raconter la tempête de 1839.");
    expect(root.querySelector("#deck-save-state")?.textContent).toBe(t.decks.saved);

    // Full screen from the first slide.
    await click("#deck-slides li");
    await click("#deck-present");
    const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k })));
    expect(root.querySelector("#deck-presentation .slide-title")?.textContent).toBe("Le phare");
    await key("ArrowRight");
    expect(root.querySelector("#deck-presentation .slide-title")?.textContent).toBe("Son histoire");
    expect(
      root.querySelector("#deck-presentation .slide-block strong, #deck-presentation .slide-block span[style*=bold]")
        ?.textContent,
    ).toBe("1839");
    expect(root.querySelector("#deck-counter")?.textContent).toBe("2 / 2");
    await key("Escape");
    expect(root.querySelector("#deck-presentation")).toBeNull();

    // In full screen the web view takes Escape and only leaves full screen: that ends it too.
    let fullscreen: Element | null = null;
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => fullscreen });
    await click("#deck-present");
    fullscreen = document.documentElement;
    await act(() => void document.dispatchEvent(new Event("fullscreenchange")));
    expect(root.querySelector("#deck-presentation")).not.toBeNull();
    fullscreen = null;
    await act(() => void document.dispatchEvent(new Event("fullscreenchange")));
    expect(root.querySelector("#deck-presentation")).toBeNull();
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;

    // The presenter's view: this slide, the next, the notes and the time.
    await click("#deck-slides li");
    await click("#deck-presenter");
    const view = () => root.querySelector("#deck-presenter-view")!;
    expect(view().querySelector(".presenter-current .slide-title")?.textContent).toBe("Le phare");
    expect(view().querySelector(".presenter-side .slide-title")?.textContent).toBe("Son histoire");
    expect(view().querySelector("#presenter-notes")?.textContent).toBe(td.noNotes);
    expect(view().querySelector("#presenter-clock")?.textContent).toBe("00:00");
    await act(() => void vi.advanceTimersByTime(65_000));
    expect(view().querySelector("#presenter-clock")?.textContent).toBe("01:05");
    await click("#presenter-pause");
    await act(() => void vi.advanceTimersByTime(30_000));
    expect(view().querySelector("#presenter-clock")?.textContent).toBe("01:05");
    await click("#presenter-pause");
    await key("ArrowRight");
    expect(view().querySelector("#presenter-notes")?.textContent).toBe("Raconter la tempête de 1839.");
    expect(view().querySelector(".presenter-end")).not.toBeNull();
    await key("Escape");
    expect(root.querySelector("#deck-presenter-view")).toBeNull();
  });

  it("takes one automatic version for minutes of work, and one more when the deck is left", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(() => render(<DecksScreen />, root));
    await flush();
    await click("#deck-new");
    await flush();
    // Four edits in a minute, each saved.
    for (const word of ["Un", "Deux", "Trois", "Quatre"]) {
      await typeIn("#slide-title", word);
      await act(() => void vi.advanceTimersByTime(15_000));
      await flush();
    }
    expect(count("cmd_slidra_update_deck")).toBe(4);
    expect(count("cmd_slidra_auto_deck_snapshot")).toBe(0);
    await act(() => void vi.advanceTimersByTime(AUTO_VERSION_EVERY));
    await flush();
    expect(count("cmd_slidra_auto_deck_snapshot")).toBe(1);
    // Nothing changed since: no version more.
    await act(() => void vi.advanceTimersByTime(AUTO_VERSION_EVERY));
    await flush();
    expect(count("cmd_slidra_auto_deck_snapshot")).toBe(1);
    // One more edit, then the screen is left before the time: its version is taken then.
    await typeIn("#slide-title", "Cinq");
    await act(() => void vi.advanceTimersByTime(SAVE_DELAY + 50));
    await flush();
    await act(() => render(null, root));
    await flush();
    expect(count("cmd_slidra_auto_deck_snapshot")).toBe(2);
  });

  it("keeps the deck's state in an automatic version before a version is restored over it", async () => {
    versions = [
      { id: "v1", deck_id: "d1", name: "x", deck_json: "{}", label: "Avant", snapshot_at: 1, kind: "manual" },
    ];
    await act(() => render(<DecksScreen />, root));
    await flush();
    await click("#deck-new");
    await flush();
    await typeIn("#slide-title", "Travail en cours");
    await click("#deck-versions-toggle");
    await act(() => (root.querySelector("#deck-versions .linkish") as HTMLElement).click());
    await act(() => (root.querySelector(".decks-versions .confirm .danger") as HTMLElement).click());
    await flush();
    const order = calls.map(([c]) => c).filter((c) => /update_deck|auto_deck_snapshot|restore_deck_snapshot/.test(c));
    expect(order).toEqual([
      "cmd_slidra_update_deck",
      "cmd_slidra_auto_deck_snapshot",
      "cmd_slidra_restore_deck_snapshot",
    ]);
  });
});
