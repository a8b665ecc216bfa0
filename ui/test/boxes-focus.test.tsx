// A rename, title or search box that appears after an action takes the keyboard, even while an
// editor holds the caret (a click on a button leaves it there in the web view), and its Enter goes
// no further than the box: nothing typed lands in the text behind.

import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { VersionActions } from "../src/app/versions/VersionActions";
import { Versions } from "../src/screens/documents/Versions";
import { EventEditor } from "../src/screens/calendar/EventEditor";
import { SpreadsheetRow } from "../src/screens/sheets/SpreadsheetRow";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

const snapshot = {
  id: "s1",
  document_id: "d1",
  kind: "manual",
  label: "Premier jet",
  snapshot_at: 1_700_000_000_000,
  content_json: "{}",
  content_text: "",
} as const;

const doc = {
  id: "d1",
  title: "Le phare",
  content_json: "{}",
  content_text: "",
  created_at: 0,
  updated_at: 0,
  deleted_at: null,
  color_id: null,
  page_properties: null,
};

type Case = {
  name: string;
  view: () => ComponentChild;
  /** Opens the box, as the user would; nothing for a box there as soon as it is drawn. */
  open?: (root: HTMLElement) => void;
  box: string;
};

const clickRename = (root: HTMLElement) => {
  const b = [...root.querySelectorAll("button")].find((x) => x.textContent === "Renommer");
  if (!b) throw new Error("no Renommer");
  b.click();
};

const cases: Case[] = [
  {
    name: "a version's new name (deck, spreadsheet)",
    view: () => <VersionActions shownAs="v1" label="v1" onRename={async () => {}} onDelete={async () => {}} />,
    open: clickRename,
    box: "input[name=label]",
  },
  {
    name: "a document version's new name",
    view: () => <Versions doc={doc as never} token={0} onRestored={() => {}} flush={async () => {}} />,
    open: clickRename,
    box: "form.rename input[name=label]",
  },
  {
    name: "a spreadsheet's new name",
    view: () => (
      <SpreadsheetRow
        s={{ id: "w1", name: "Budget", updated_at: 0 } as never}
        tasks={0}
        onOpen={() => {}}
        onChanged={() => {}}
      />
    ),
    open: clickRename,
    box: "form.rename input[name=name]",
  },
  {
    name: "a new event's title",
    view: () => (
      <EventEditor
        editing={{ event: null, day: Date.UTC(2026, 11, 21) } as never}
        palette={[]}
        onClose={() => {}}
        onSaved={() => {}}
      />
    ),
    box: "#cal-title",
  },
];

describe("a box that appears after an action", () => {
  let root: HTMLDivElement;
  let editor: HTMLDivElement;
  let typedInEditor: string[];
  beforeEach(() => {
    setBridgeForTests({
      invoke: async (cmd: string) => {
        if (cmd === "cmd_scribo_list_snapshots") return [snapshot];
        if (cmd.startsWith("cmd_links_") || cmd.startsWith("cmd_")) return [];
        return null;
      },
      listen: () => () => {},
    });
    // The editor behind, holding the caret, and listening for keys as an editor does.
    editor = document.createElement("div");
    editor.contentEditable = "true";
    editor.tabIndex = 0;
    typedInEditor = [];
    window.addEventListener("keydown", onWindowKey);
    root = document.createElement("div");
    document.body.append(editor, root);
    editor.focus();
  });
  const onWindowKey = (e: KeyboardEvent) => typedInEditor.push(e.key);
  afterEach(() => {
    render(null, root);
    root.remove();
    editor.remove();
    window.removeEventListener("keydown", onWindowKey);
  });

  it.each(cases)("$name takes the keyboard, its text selected, and keeps its Enter", async (c) => {
    await act(() => render(c.view(), root));
    await flush();
    if (c.open) {
      // A click on a button leaves the caret in the editor.
      await act(() => c.open!(root));
      await flush();
    }
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    const box = root.querySelector<HTMLInputElement>(c.box);
    expect(box).not.toBeNull();
    expect(document.activeElement).toBe(box);
    expect(box!.selectionStart).toBe(0);
    expect(box!.selectionEnd).toBe(box!.value.length);
    box!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    expect(typedInEditor).toEqual([]);
  });
});
