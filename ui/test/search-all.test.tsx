// The search box across modules: opened by its shortcuts from any screen, the grouped hits drawn
// with their marks, chosen with the keyboard, and each kind opened in its own screen.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Frame } from "../src/app/Frame";
import { taskToOpen } from "../src/app/links/tasks";
import { route } from "../src/app/router";
import { cellToShow, eventToOpen, fileToShow, mailToOpen } from "../src/app/search/targets";
import { createSearchBox, openHit, opensBox } from "../src/app/search/store";
import { setBridgeForTests } from "../src/core/bridge";
import type { SearchAllHit, SearchAllResult } from "../src/core/records";

const hit = (over: Partial<SearchAllHit>): SearchAllHit => ({
  id: "x",
  title: "",
  snippet: "",
  detail: "",
  at: null,
  account_id: null,
  folder_id: null,
  sheet_id: null,
  row: null,
  col: null,
  is_folder: false,
  ...over,
});

const RESULT: SearchAllResult = {
  groups: [
    {
      kind: "note",
      hits: [hit({ id: "n1", title: "Carnet", snippet: "le \uE000phare\uE001 rouge" })],
      complete: true,
      failed: false,
    },
    { kind: "document", hits: [], complete: true, failed: false },
    { kind: "mail", hits: [], complete: true, failed: true },
    {
      kind: "event",
      hits: [hit({ id: "e1", title: "Visite du phare", detail: "Quai 3" })],
      complete: true,
      failed: false,
    },
    { kind: "task", hits: [], complete: true, failed: false },
    { kind: "cell", hits: [], complete: true, failed: false },
    { kind: "file", hits: [], complete: false, failed: false },
  ],
};

describe("the search box's store", () => {
  it("keeps the kinds with hits or something to say, and only the latest answer", async () => {
    const answers: ((r: SearchAllResult) => void)[] = [];
    const box = createSearchBox((q) => new Promise((resolve) => answers.push((r) => resolve({ ...r, q } as never))));
    box.query.value = "ph";
    const first = box.now();
    box.query.value = "phare";
    const second = box.now();
    answers[1]!(RESULT);
    await second;
    answers[0]!({ groups: [] });
    await first;
    expect(box.groups.value.map((g) => g.kind)).toEqual(["note", "mail", "event", "file"]);
    expect(box.choices.value.map((c) => c.hit.id)).toEqual(["n1", "e1"]);
    box.move(1);
    expect(box.chosen.value).toBe(1);
    box.move(1);
    expect(box.chosen.value).toBe(0);
    box.move(-1);
    expect(box.chosen.value).toBe(1);
  });

  it("opens with Ctrl+K anywhere, and with / only outside a text field", () => {
    const key = (k: string, mods: Partial<KeyboardEventInit> = {}) => new KeyboardEvent("keydown", { key: k, ...mods });
    const input = document.createElement("input");
    const area = document.createElement("textarea");
    const button = document.createElement("button");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    expect(opensBox(key("k", { ctrlKey: true }), input)).toBe(true);
    expect(opensBox(key("K", { metaKey: true }), null)).toBe(true);
    expect(opensBox(key("k", { ctrlKey: true, altKey: true }), null)).toBe(false);
    expect(opensBox(key("/"), button)).toBe(true);
    expect(opensBox(key("/"), null)).toBe(true);
    for (const el of [input, area, editable]) expect(opensBox(key("/"), el)).toBe(false);
    expect(opensBox(key("k"), null)).toBe(false);
  });

  it("opens each kind in its own screen", () => {
    openHit({ kind: "note", hit: hit({ id: "n1" }) });
    expect(route.value).toEqual({ screen: "notes", noteId: "n1" });
    openHit({ kind: "document", hit: hit({ id: "d1" }) });
    expect(route.value).toEqual({ screen: "documents", docId: "d1" });
    openHit({ kind: "cell", hit: hit({ id: "s1", sheet_id: "f1", row: 2, col: 1 }) });
    expect(route.value).toEqual({ screen: "sheets", sheetId: "s1" });
    expect(cellToShow.value).toEqual({ spreadsheetId: "s1", sheetId: "f1", row: 2, col: 1 });
    openHit({ kind: "task", hit: hit({ id: "t1" }) });
    expect([route.value, taskToOpen.value]).toEqual([{ screen: "tasks" }, "t1"]);
    openHit({ kind: "event", hit: hit({ id: "e1" }) });
    expect([route.value, eventToOpen.value]).toEqual([{ screen: "calendar" }, "e1"]);
    openHit({ kind: "mail", hit: hit({ id: "42", account_id: "a1", folder_id: "f9" }) });
    expect([route.value, mailToOpen.value]).toEqual([{ screen: "mail" }, { accountId: "a1", folderId: "f9", id: 42 }]);
    openHit({ kind: "file", hit: hit({ id: "/d/a.txt" }) });
    expect([route.value, fileToShow.value]).toEqual([{ screen: "files" }, { path: "/d/a.txt", folder: false }]);
    for (const s of [cellToShow, taskToOpen, eventToOpen, mailToOpen, fileToShow]) s.value = null;
  });
});

describe("the search box in the frame", () => {
  const root = document.createElement("div");
  let asked: unknown[] = [];
  beforeEach(() => {
    asked = [];
    document.body.appendChild(root);
    setBridgeForTests({
      invoke: (cmd, args) => {
        if (cmd === "cmd_search_all") {
          asked.push(args);
          return Promise.resolve(RESULT);
        }
        return Promise.resolve(cmd === "cmd_app_take_opened_files" ? { paths: [], refused: [] } : null);
      },
      listen: () => () => {},
    });
    location.hash = "";
    route.value = { screen: "home" };
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    eventToOpen.value = null;
  });

  it("searches as the user types, draws the groups and opens the chosen hit with Enter", async () => {
    await act(() => render(<Frame />, root));
    await act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true }));
    });
    const input = root.querySelector("#search-all-input") as HTMLInputElement;
    expect(input).not.toBeNull();
    expect(document.activeElement).toBe(input);
    await act(() => {
      input.value = "phare";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await vi.waitFor(
      async () => {
        await act(() => new Promise((r) => setTimeout(r, 20)));
        expect(root.querySelectorAll(".search-hit")).toHaveLength(2);
      },
      { timeout: 5000, interval: 20 },
    );
    expect(asked).toEqual([{ query: "phare", limit: 5, channel: "search-box" }]);
    const titles = [...root.querySelectorAll(".search-group h2")].map((h) => h.textContent);
    expect(titles).toEqual(["Notes", "Courrier", "Agenda", "Fichiers"]);
    expect(root.querySelector(".search-hit mark")?.textContent).toBe("phare");
    expect(root.querySelector(".search-group[data-kind=mail]")?.textContent).toContain(
      "La recherche n'a pas pu se faire ici.",
    );
    expect(root.querySelector(".search-group[data-kind=file]")?.textContent).toContain("Recherche interrompue");
    const dialog = root.querySelector("#search-all") as HTMLElement;
    await act(() => {
      dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    });
    expect(root.querySelector(".search-hit.chosen")?.textContent).toContain("Visite du phare");
    await act(() => {
      dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(root.querySelector("#search-all")).toBeNull();
    expect(route.value).toEqual({ screen: "calendar" });
    expect(eventToOpen.value).toBe("e1");
  });

  it("closes with Escape and opens with / from the sidebar's focus", async () => {
    await act(() => render(<Frame />, root));
    (root.querySelector("#nav-home") as HTMLElement).focus();
    await act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "/" }));
    });
    const dialog = root.querySelector("#search-all") as HTMLElement;
    expect(dialog).not.toBeNull();
    await act(() => {
      dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(root.querySelector("#search-all")).toBeNull();
  });
});
