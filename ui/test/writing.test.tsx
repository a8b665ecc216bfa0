// The writing tasks on the selection: what is sent to the core, and an answer that enters the
// document only through the user's choice, where it was asked for, never over a passage that
// changed meanwhile.

import { render } from "preact";
import { act } from "preact/test-utils";
import { EditorState, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { textEdit, type Change } from "../src/app/work/openWork";
import { plainText } from "../src/screens/documents/editor";
import { docSchema } from "../src/screens/documents/schema";
import { WritingPanel } from "../src/screens/documents/WritingPanel";
import { applyChange, paragraphsOf, taskInput } from "../src/screens/documents/writing";

const s = docSchema;
const p = (text: string) => s.node("paragraph", null, text ? [s.text(text)] : []);
const doc = (...texts: string[]) => s.node("doc", null, texts.map(p));
// Positions inside the first paragraph: 1 + offset.
const state = (d = doc("Marie veillait sur la côte.", "Le vent soufflait.")) =>
  EditorState.create({ doc: d, schema: s });

describe("task input", () => {
  it.each([
    ["summarize", {}, { task: "summarize", input: "Texte" }],
    ["rewrite", { tone: "  formel " }, { task: "rewrite", input: "Texte", tone: "formel" }],
    ["rewrite", { tone: "   " }, { task: "rewrite", input: "Texte" }],
    ["translate", { lang: "en" }, { task: "translate", input: "Texte", target_lang: "en" }],
    ["translate", {}, { task: "translate", input: "Texte" }],
    ["free", { instruction: " En vers " }, { task: "free", input: "En vers\n\nTexte" }],
    ["free", { instruction: "" }, { task: "free", input: "Texte" }],
  ] as const)("%s with %j", (task, o, want) => {
    expect(taskInput(task, "Texte", o)).toEqual(want);
  });
});

describe("an accepted change in a document", () => {
  const sel = { from: 1, to: 6, original: "Marie" };
  it.each<[string, Change, string]>([
    [
      "replaces a word in its paragraph",
      { text: "Jeanne", placement: { kind: "replace", ...sel } },
      "Jeanne veillait sur la côte.\n\nLe vent soufflait.",
    ],
    [
      "inserts after the passage's paragraph",
      { text: "- un\n- deux", placement: { kind: "after", ...sel } },
      "Marie veillait sur la côte.\n\n- un\n- deux\n\nLe vent soufflait.",
    ],
    [
      "appends at the end",
      { text: "Fin.\n\nSuite.", placement: { kind: "append" } },
      "Marie veillait sur la côte.\n\nLe vent soufflait.\n\nFin.\n\nSuite.",
    ],
  ])("%s", (_, change, want) => {
    const tr = applyChange(state(), change);
    if (typeof tr === "string") throw new Error(tr);
    expect(plainText(tr.doc)).toBe(want);
  });

  it.each<[string, Change]>([
    ["the passage was edited", { text: "x", placement: { kind: "replace", from: 1, to: 6, original: "Jeanne" } }],
    ["the text got shorter", { text: "x", placement: { kind: "after", from: 1, to: 400, original: "Marie" } }],
  ])("is refused when %s", (_, change) => {
    expect(applyChange(state(), change)).toBe("moved");
  });

  it("keeps a single line break as a break and drops blank answers", () => {
    const [para] = paragraphsOf("un\ndeux");
    expect(para!.childCount).toBe(3);
    expect(para!.child(1).type.name).toBe("hard_break");
    expect(applyChange(state(), { text: "  \n ", placement: { kind: "append" } })).toBe("empty");
  });
});

describe("an accepted change in a note", () => {
  it.each<[string, string, Change, string | "moved"]>([
    ["appends after a blank line", "Une note", { text: " Ajout ", placement: { kind: "append" } }, "Une note\n\nAjout"],
    [
      "appends to a text ending a line",
      "Une note\n",
      { text: "Ajout", placement: { kind: "append" } },
      "Une note\n\nAjout",
    ],
    ["appends to an empty note", "", { text: "Ajout", placement: { kind: "append" } }, "Ajout"],
    [
      "replaces the range",
      "un deux trois",
      { text: "2", placement: { kind: "replace", from: 3, to: 7, original: "deux" } },
      "un 2 trois",
    ],
    [
      "refuses a moved range",
      "un deux trois",
      { text: "2", placement: { kind: "replace", from: 0, to: 4, original: "deux" } },
      "moved",
    ],
  ])("%s", (_, text, change, want) => {
    const e = textEdit(text, change);
    expect(e === "moved" ? e : text.slice(0, e.from) + e.insert + text.slice(e.to)).toBe(want);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("writing panel", () => {
  let root: HTMLDivElement;
  let host: HTMLDivElement;
  let view: EditorView;
  const calls: [string, Record<string, unknown>][] = [];
  let answer: () => unknown;
  beforeEach(() => {
    root = document.createElement("div");
    host = document.createElement("div");
    document.body.append(root, host);
    calls.length = 0;
    answer = () => ({ output: "  Marie gardait le phare.  ", model: "mistral", duration_ms: 1200 });
    view = new EditorView(host, { state: state() });
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        return answer();
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    view.destroy();
    root.remove();
    host.remove();
    setBridgeForTests(undefined);
  });
  const select = (from: number, to: number) =>
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await flush();
  };

  it("asks for a selection before calling anything", async () => {
    await act(() => render(<WritingPanel view={view} onClose={() => {}} />, root));
    await click("#writing-run");
    expect(calls).toEqual([]);
    expect(root.querySelector(".error")!.textContent).toBe("Sélectionnez d'abord le texte à traiter.");
  });

  it("shows the answer as a proposal and writes only what the user takes", async () => {
    await act(() => render(<WritingPanel view={view} onClose={() => {}} />, root));
    select(1, 28);
    await click("#writing-rewrite");
    const tone = root.querySelector("#writing-tone") as HTMLInputElement;
    tone.value = "poétique";
    await act(() => {
      tone.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click("#writing-run");
    expect(calls).toEqual([
      ["cmd_mindro_run_task", { input: { task: "rewrite", input: "Marie veillait sur la côte.", tone: "poétique" } }],
    ]);
    expect(root.querySelector("#writing-proposal")!.textContent).toContain("Marie gardait le phare.");
    // Not written yet.
    expect(plainText(view.state.doc)).toBe("Marie veillait sur la côte.\n\nLe vent soufflait.");
    await click("#writing-reject");
    expect(root.querySelector("#writing-proposal")).toBeNull();
    expect(plainText(view.state.doc)).toBe("Marie veillait sur la côte.\n\nLe vent soufflait.");

    await click("#writing-run");
    await click("#writing-replace");
    expect(plainText(view.state.doc)).toBe("Marie gardait le phare.\n\nLe vent soufflait.");
  });

  it("refuses to place an answer over a passage edited while it was computed", async () => {
    await act(() => render(<WritingPanel view={view} onClose={() => {}} />, root));
    select(1, 6);
    await click("#writing-run");
    view.dispatch(view.state.tr.insertText("J", 1, 2));
    await click("#writing-replace");
    expect(root.querySelector(".error")!.textContent).toContain("Le passage a changé depuis la demande");
    expect(plainText(view.state.doc)).toBe("Jarie veillait sur la côte.\n\nLe vent soufflait.");
  });

  it("says a refusal of the model in the core's words", async () => {
    answer = () => {
      throw { kind: "LevelNotAvailable", message: "L'IA est désactivée (niveau N0)." };
    };
    await act(() => render(<WritingPanel view={view} onClose={() => {}} />, root));
    select(1, 6);
    await click("#writing-run");
    expect(root.querySelector(".error")!.textContent).toBe("L'IA est désactivée (niveau N0).");
  });
});
