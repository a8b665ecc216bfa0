// The file manager: its pure pieces, and the screen against a fake core (listing, confirmations
// before anything leaves the disk, refusals in the user's words, search grouped by folder).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseRoute, routeHash } from "../src/app/router";
import { setBridgeForTests } from "../src/core/bridge";
import { CoreError } from "../src/core/errors";
import { t } from "../src/core/i18n";
import type { FolderEntry, SearchItem } from "../src/core/records";
import { FilesScreen } from "../src/screens/files/FilesScreen";
import {
  breadcrumb,
  filesMessage,
  findAll,
  formatSize,
  groupByFolder,
  isTransferStaging,
  parentOf,
  sortEntries,
} from "../src/screens/files/logic";
import { visibleWindow } from "../src/app/VirtualList";

vi.mock("../src/screens/files/PdfViewer", () => ({
  PdfViewer: (p: { data: ArrayBuffer; name: string; onClose: () => void }) => (
    <div id="viewer" data-bytes={new Uint8Array(p.data).join(",")}>
      {p.name}
    </div>
  ),
}));

const entry = (name: string, kind: "file" | "folder", dir = "/home/u"): FolderEntry => ({
  name,
  canonical_path: `${dir}/${name}`,
  kind,
  size: kind === "file" ? 10 : null,
  mtime: 1_700_000_000,
  ext: null,
});

describe("file manager pieces", () => {
  it("puts folders first, then names in reading order", () => {
    const sorted = sortEntries([
      entry("b.txt", "file"),
      entry("Zeta", "folder"),
      entry("fichier10.txt", "file"),
      entry("été", "folder"),
      entry("fichier9.txt", "file"),
      entry("A.txt", "file"),
    ]);
    expect(sorted.map((e) => e.name)).toEqual(["été", "Zeta", "A.txt", "b.txt", "fichier9.txt", "fichier10.txt"]);
  });

  it.each([
    ["/home/u/a.txt", "/home/u"],
    ["/home", "/"],
    ["/home/u/", "/home"],
    ["/", null],
  ])("parent of %s is %s", (p, parent) => {
    expect(parentOf(p)).toBe(parent);
  });

  it("builds the breadcrumb from the root", () => {
    expect(breadcrumb("/home/u/Docs")).toEqual([
      { name: "/", path: "/" },
      { name: "home", path: "/home" },
      { name: "u", path: "/home/u" },
      { name: "Docs", path: "/home/u/Docs" },
    ]);
  });

  it.each([
    [10_000, 0, 600, 0, 28],
    [10_000, 30_000, 600, 992, 1028],
    [10, 0, 600, 0, 10],
    [10_000, 299_700, 600, 9982, 10_000],
  ])("draws a window of %i rows scrolled to %i", (count, top, viewport, first, last) => {
    expect(visibleWindow(count, 30, top, viewport)).toEqual({ first, last });
  });

  it("groups search hits by folder in the order of the best hit", () => {
    const hit = (name: string, parent: string): SearchItem => ({
      id: name,
      item_type: "file",
      name,
      canonical_path: `${parent}/${name}`,
      parent_path: parent,
      size: 1,
      ext: null,
      mtime: 0,
      category: null,
      state: "ok",
      name_highlighted: name,
      rank: 0,
      matched: "name",
      snippet: null,
    });
    const groups = groupByFolder([hit("a", "/x"), hit("b", "/y"), hit("c", "/x")]);
    expect(groups.map((g) => [g.folder, g.items.map((i) => i.name)])).toEqual([
      ["/x", ["a", "c"]],
      ["/y", ["b"]],
    ]);
  });

  it.each([
    ["Le Rapport annuel, rapport final", "rapport", 2],
    ["Données économiques", "economiques", 1],
    ["ÉTÉ été", "ete", 2],
    ["rien", "  ", 0],
    ["aaaa", "aa", 2],
  ])("finds %j in %j", (text, needle, n) => {
    expect(findAll(text, needle).length).toBe(n);
  });

  it.each([
    [0, "0 o"],
    [1023, "1023 o"],
    [1536, "1,5 Ko"],
    [5 * 1024 * 1024, "5 Mo"],
  ])("sizes %i as %s", (n, s) => {
    expect(formatSize(n).replace(/\u202f|\u00a0/g, " ")).toBe(s);
  });

  it.each([
    "PathNotAllowed",
    "NameInvalid",
    "AlreadyExists",
    "PathNotFound",
    "TrashFailed",
    "PermissionDenied",
    "IoError",
  ])("says %s in the user's words, never the core's text", (kind) => {
    const m = filesMessage(new CoreError("cmd_filra_rename", kind, "canonicalize /x: No such file"));
    expect(m).toBe(t.files.errors[kind]);
    expect(m).not.toContain("canonicalize");
  });

  it.each([
    ["InvalidInput", "cannot put a folder inside itself: /a", t.files.transferErrors.inside],
    ["IoError", "No space left on device", t.files.transferErrors.full],
    ["IoError", "/a: another file system is mounted inside it", t.files.transferErrors.mount],
    ["IoError", "/a/b changed since it was checked: it was left in place", t.files.transferErrors.changed],
    [
      "IoError",
      "/a changed during the move: it was copied, and what changed since was left in place",
      t.files.transferErrors.changed,
    ],
  ])("a copy or a move refused as %s (%s) says why in the user's words", (kind, core, said) => {
    expect(filesMessage(new CoreError("cmd_filra_move", kind, core))).toBe(said);
  });

  it.each([
    [".valtrix-copie-0123456789abcdef", true],
    [".valtrix-remplace-fedcba9876543210", true],
    [".valtrix-retrait-00112233aabbccdd", true],
    [".valtrix-copie-0123", false],
    ["valtrix-copie-0123456789abcdef", false],
    [".valtrix-copie-0123456789abcdef.txt", false],
    [".config", false],
  ])("a copy under way as %s is left out of the listing: %s", (name, staging) => {
    expect(isTransferStaging(name)).toBe(staging);
  });

  it("has its own address", () => {
    expect(parseRoute(routeHash({ screen: "files" }))).toEqual({ screen: "files" });
  });
});

type Handler = (args: Record<string, unknown>) => unknown;

function fakeCore(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  setBridgeForTests({
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const h = handlers[cmd];
      if (!h) return null;
      return h(a);
    },
    listen: () => () => {},
  });
  return calls;
}

const flush = async () => {
  for (let i = 0; i < 6; i++) await act(() => Promise.resolve());
};

describe("file manager screen", () => {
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

  const listing = {
    cmd_filra_list_disks: () => [{ label: "Système", root_path: "/", kind: "internal" }],
    cmd_filra_list_cloud_folders: () => [],
    cmd_filra_list_folder_colors: () => [],
    cmd_filra_resolve_folder_colors: (a: Record<string, unknown>) =>
      (a.folderCanonicalPaths as string[]).map(() => null),
    cmd_filra_scan_folder: (a: Record<string, unknown>) => ({
      canonical_path: a.path,
      parent: "/",
      items: [entry("rapport.pdf", "file", a.path as string), entry("Photos", "folder", a.path as string)],
    }),
  };

  const click = async (el: Element | null) => {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await flush();
  };
  const type = async (sel: string, value: string) => {
    const input = root.querySelector(sel) as HTMLInputElement;
    input.value = value;
    await act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const submit = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).closest("form")!.requestSubmit());
    await flush();
  };

  it("opens a disk, lists folders first, and trashes only after the confirmation", async () => {
    const calls = fakeCore({ ...listing, cmd_filra_delete_to_trash: () => null });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await click([...root.querySelectorAll(".files-side button")].find((b) => b.textContent === "Système")!);
    expect(calls.some(([c, a]) => c === "cmd_filra_scan_folder" && a.path === "/")).toBe(true);
    expect(calls.some(([c]) => c === "cmd_filra_watch_folder")).toBe(true);
    const names = [...root.querySelectorAll(".frow .fname")].map((n) => n.textContent);
    expect(names).toEqual(["Photos", "rapport.pdf"]);
    expect(root.querySelector(".frow .ficon")?.classList.contains("folder")).toBe(true);

    await click(root.querySelector('.frow[data-path="//rapport.pdf"]'));
    await click(root.querySelector("#files-trash"));
    expect(calls.some(([c]) => c === "cmd_filra_delete_to_trash")).toBe(false);
    expect(root.querySelector(".confirm")?.textContent).toContain(t.files.trashConfirm("rapport.pdf"));
    await click(root.querySelector("#files-confirm"));
    expect(calls.filter(([c]) => c === "cmd_filra_delete_to_trash")).toEqual([
      ["cmd_filra_delete_to_trash", { canonicalPath: "//rapport.pdf" }],
    ]);
    expect(root.textContent).toContain(t.files.trashed("rapport.pdf"));
  });

  it("leaves the list its whole width with nothing chosen, and shows an item's column over it without redrawing a row", async () => {
    fakeCore(listing);
    await act(() => render(<FilesScreen />, root));
    await flush();
    await click([...root.querySelectorAll(".files-side button")].find((b) => b.textContent === "Système")!);
    // No empty column beside the list: the names have the width.
    expect(root.querySelector(".files-detail")).toBeNull();
    const list = root.querySelector(".vlist");
    const row = root.querySelector('.frow[data-path="//rapport.pdf"]');
    await click(row);
    expect(root.querySelector(".files-detail h2")?.textContent).toBe("rapport.pdf");
    // The column is not a sibling that takes room from the list: it stands over the list's box.
    expect(root.querySelector(".files-body > .files-detail")).not.toBeNull();
    expect(root.querySelector(".vlist")).toBe(list);
    expect(root.querySelector('.frow[data-path="//rapport.pdf"]')).toBe(row);
    // Escape or its close button takes it away; the item is no longer chosen.
    await act(() => {
      root
        .querySelector(".files-detail h2")!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(root.querySelector(".files-detail")).toBeNull();
    expect(root.querySelector(".frow.sel")).toBeNull();
    await click(root.querySelector('.frow[data-path="//Photos"]'));
    await click(root.querySelector("#files-detail-close"));
    expect(root.querySelector(".files-detail")).toBeNull();
  });

  it("says the indexing under way over the list's foot, not above the list", async () => {
    const heard = new Map<string, (e: { payload: unknown }) => void>();
    setBridgeForTests({
      invoke: async (cmd, args) =>
        (listing as Record<string, Handler>)[cmd]?.((args ?? {}) as Record<string, unknown>) ?? null,
      listen: (name, cb) => (heard.set(name, cb as (e: { payload: unknown }) => void), () => {}),
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await click([...root.querySelectorAll(".files-side button")].find((b) => b.textContent === "Système")!);
    await act(() => heard.get("filra:index:progress")!({ payload: { state: "running", done: 3, total: 10 } }));
    expect(root.querySelector(".files-float #files-indexing")?.textContent).toBe(t.files.indexing(3, 10));
    await act(() => heard.get("filra:index:progress")!({ payload: { state: "done", done: 10, total: 10 } }));
    expect(root.querySelector("#files-indexing")).toBeNull();
  });

  it("keeps hidden files out of the list until shown, with the button or Ctrl+H", async () => {
    fakeCore({
      ...listing,
      cmd_filra_scan_folder: (a: Record<string, unknown>) => ({
        canonical_path: a.path,
        parent: "/",
        items: [".cache", ".config", "notes.txt"].map((n) => entry(n, n.startsWith(".") ? "folder" : "file", "/h")),
      }),
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await click([...root.querySelectorAll(".files-side button")].find((b) => b.textContent === "Système")!);
    const names = () => [...root.querySelectorAll(".frow .fname")].map((n) => n.textContent);
    expect(names()).toEqual(["notes.txt"]);
    expect(root.querySelector(".crumbs")?.textContent).toContain(t.files.count(1));
    await click(root.querySelector("#files-show-hidden"));
    expect(names()).toEqual([".cache", ".config", "notes.txt"]);
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "h", ctrlKey: true })));
    expect(names()).toEqual(["notes.txt"]);
    expect(root.querySelector("#files-show-hidden")?.textContent).toBe(t.files.showHidden(2));
  });

  it("shows the core's refusal of a rename in the user's words", async () => {
    fakeCore({
      ...listing,
      cmd_filra_rename: () => {
        throw { kind: "AlreadyExists", message: "rename /home/u/a: exists" };
      },
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await type("#files-path", "/home/u");
    await submit("#files-path");
    await click(root.querySelector('.frow[data-path="/home/u/Photos"]'));
    await click(root.querySelector("#files-rename"));
    await type("#files-rename-input", "rapport.pdf");
    await submit("#files-rename-input");
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(t.files.errors.AlreadyExists);
  });

  it("groups search hits by folder and shows a hit in its folder", async () => {
    const calls = fakeCore({
      ...listing,
      cmd_filra_search: () => [
        {
          id: "1",
          item_type: "file",
          name: "budget.ods",
          canonical_path: "/d/a/budget.ods",
          parent_path: "/d/a",
          size: 1,
          ext: "ods",
          mtime: 0,
          category: "documents",
          state: "ok",
          name_highlighted: "",
          rank: 1,
        },
        {
          id: "2",
          item_type: "file",
          name: "budget.txt",
          canonical_path: "/d/b/budget.txt",
          parent_path: "/d/b",
          size: 1,
          ext: "txt",
          mtime: 0,
          category: "documents",
          state: "ok",
          name_highlighted: "",
          rank: 2,
        },
      ],
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await type("#files-search", "budget");
    await submit("#files-search");
    expect(calls.find(([c]) => c === "cmd_filra_search")?.[1]).toEqual({
      query: "budget",
      scope: { kind: "all_disks" },
      limit: 500,
      channel: "fichiers",
    });
    expect([...root.querySelectorAll("#files-hits h3")].map((h) => h.textContent)).toEqual(["/d/a", "/d/b"]);
    await click(root.querySelector('#files-hits [data-path="/d/b/budget.txt"]'));
    await click(root.querySelector("#files-show"));
    expect(calls.some(([c, a]) => c === "cmd_filra_scan_folder" && a.path === "/d/b")).toBe(true);
  });

  it("shows only the latest search: an answer or a refusal of one it overtook never shows", async () => {
    const hit = (name: string): SearchItem => ({
      id: name,
      item_type: "file",
      name,
      canonical_path: `/d/${name}`,
      parent_path: "/d",
      size: 1,
      ext: "txt",
      mtime: 0,
      category: "documents",
      state: "active",
      name_highlighted: name,
      rank: 1,
      matched: "name",
      snippet: null,
    });
    const late: Record<string, { answer: (v: unknown) => void; refuse: (e: unknown) => void }> = {};
    const calls = fakeCore({
      ...listing,
      cmd_filra_search: (a) =>
        a.query === "budget"
          ? [hit("budget.txt")]
          : new Promise((answer, refuse) => {
              late[a.query as string] = { answer, refuse };
            }),
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    for (const q of ["bu", "bud", "budget"]) {
      await type("#files-search", q);
      await submit("#files-search");
    }
    const shown = () => [...root.querySelectorAll("#files-hits [data-path]")].map((e) => e.getAttribute("data-path"));
    expect(shown()).toEqual(["/d/budget.txt"]);
    late.bu!.answer([hit("bus.txt")]);
    late.bud!.refuse({ kind: "Cancelled", message: "recherche remplacée par une plus récente" });
    await flush();
    expect(shown()).toEqual(["/d/budget.txt"]);
    expect(root.querySelector('[role="alert"]')?.textContent?.trim() ?? "").toBe("");
    expect(calls.filter(([c]) => c === "cmd_filra_search").map(([, a]) => a.channel)).toEqual([
      "fichiers",
      "fichiers",
      "fichiers",
    ]);
  });

  const openHome = async () => {
    await act(() => render(<FilesScreen />, root));
    await flush();
    await type("#files-path", "/home/u");
    await submit("#files-path");
  };

  it("opens a PDF in the viewer on a double click, without asking for the file again", async () => {
    const calls = fakeCore({ ...listing, cmd_filra_read_pdf: () => btoa("%PDF-1") });
    await openHome();
    const row = root.querySelector('.frow[data-path="/home/u/rapport.pdf"]')!;
    await act(() => {
      row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    await flush();
    expect(calls.filter(([c]) => c === "cmd_filra_read_pdf")).toEqual([
      ["cmd_filra_read_pdf", { canonicalPath: "/home/u/rapport.pdf" }],
    ]);
    expect(root.querySelector("#viewer")?.getAttribute("data-bytes")).toBe("37,80,68,70,45,49");
    expect(root.querySelector('input[type="file"]')).toBeNull();
  });

  it("says why a PDF cannot be opened instead of opening an empty viewer", async () => {
    fakeCore({
      ...listing,
      cmd_filra_read_pdf: () => {
        throw { kind: "PathNotAllowed", message: "path not allowed: /home/u/rapport.pdf" };
      },
    });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/rapport.pdf"]'));
    await click(root.querySelector("#files-pdf-open"));
    expect(root.querySelector("#viewer")).toBeNull();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(t.files.errors.PathNotAllowed);
  });

  it.each([
    [false, "#files-inherit", "#files-no-inherit", true],
    [true, "#files-no-inherit", "#files-inherit", false],
  ])("offers one of the two inheritance buttons (inherits: %s)", async (inherits, shown, hidden, next) => {
    let state = inherits;
    const calls = fakeCore({
      ...listing,
      cmd_filra_folder_inherits: () => state,
      cmd_filra_set_folder_inherit: (a) => {
        state = a.inherit as boolean;
        return null;
      },
    });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/Photos"]'));
    expect(root.querySelector(hidden)).toBeNull();
    await click(root.querySelector(shown));
    expect(calls.find(([c]) => c === "cmd_filra_set_folder_inherit")?.[1]).toEqual({
      folderCanonicalPath: "/home/u/Photos",
      inherit: next,
    });
    expect(root.querySelector(shown)).toBeNull();
    expect(root.querySelector(hidden)).not.toBeNull();
  });

  it("deletes for good only after a confirmation in danger style that names the item", async () => {
    const calls = fakeCore({ ...listing, cmd_filra_delete_permanent: () => null });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/rapport.pdf"]'));
    expect(root.querySelector("#files-delete")?.classList.contains("danger")).toBe(true);
    await click(root.querySelector("#files-delete"));
    expect(calls.some(([c]) => c === "cmd_filra_delete_permanent")).toBe(false);
    const box = root.querySelector("#files-confirm-box")!;
    expect(box.textContent).toContain(t.files.deleteConfirm("rapport.pdf"));
    expect(box.classList.contains("confirm-danger")).toBe(true);
    expect(root.querySelector("#files-confirm")?.classList.contains("danger")).toBe(true);
    await click(root.querySelector("#files-confirm"));
    expect(calls.filter(([c]) => c === "cmd_filra_delete_permanent")).toEqual([
      ["cmd_filra_delete_permanent", { canonicalPath: "/home/u/rapport.pdf" }],
    ]);
    expect(root.querySelector("#files-undo")).toBeNull();
  });

  it("undoes a move to the trash right after it", async () => {
    const calls = fakeCore({
      ...listing,
      cmd_filra_delete_to_trash: () => null,
      cmd_filra_undo_trash: (a) => a.canonicalPath,
    });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/rapport.pdf"]'));
    await click(root.querySelector("#files-trash"));
    await click(root.querySelector("#files-confirm"));
    await click(root.querySelector("#files-undo"));
    expect(calls.filter(([c]) => c === "cmd_filra_undo_trash")).toEqual([
      ["cmd_filra_undo_trash", { canonicalPath: "/home/u/rapport.pdf" }],
    ]);
    expect(root.textContent).toContain(t.files.undone("rapport.pdf"));
    expect(root.querySelector("#files-undo")).toBeNull();
  });

  const trashed = {
    id: "/home/u/.local/share/Trash/files/notes.txt",
    name: "notes.txt",
    original_path: "/home/u/notes.txt",
    parent_path: "/home/u",
    deleted_at: 1_700_000_000,
    kind: "file",
    size: 12,
  };

  it.each([
    [null, null],
    ["AlreadyExists", "AlreadyExists"],
    ["PathNotAllowed", "PathNotAllowed"],
    ["PathNotFound", "PathNotFound"],
  ] as const)("restores from the trash view, or says why not (%s)", async (refusal, reason) => {
    let listed = [trashed];
    const calls = fakeCore({
      ...listing,
      cmd_filra_list_trash: () => listed,
      cmd_filra_restore_from_trash: () => {
        if (refusal) throw { kind: refusal, message: "refused" };
        listed = [];
        return trashed.original_path;
      },
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await click(root.querySelector("#files-trash-view"));
    const row = root.querySelector('.trash-row[data-path="/home/u/notes.txt"]');
    expect(row?.textContent).toContain(t.files.trashFrom("/home/u"));
    await click(row!.querySelector("button"));
    expect(calls.find(([c]) => c === "cmd_filra_restore_from_trash")?.[1]).toEqual({ id: trashed.id });
    if (reason) {
      expect(root.querySelector('[role="alert"]')?.textContent).toBe(t.files.restoreErrors[reason]);
      expect(root.querySelector(".trash-row")).not.toBeNull();
    } else {
      expect(root.textContent).toContain(t.files.restored("notes.txt"));
      expect(root.querySelector(".trash-row")).toBeNull();
    }
  });

  it("says once what waits to be pasted, over the list's foot, and forgets it once pasted", async () => {
    const calls = fakeCore({
      ...listing,
      cmd_filra_transfer_conflicts: () => [],
      cmd_filra_copy: () => ({
        done: [{ source: "/home/u/rapport.pdf", target: "/home/u/Photos/rapport.pdf" }],
        skipped: [],
        cancelled: false,
      }),
    });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/rapport.pdf"]'));
    await click(root.querySelector("#files-copy"));
    const waiting = t.files.toCopy("rapport.pdf");
    expect(root.textContent!.split(waiting).length - 1).toBe(1);
    expect(root.querySelector("#files-clipboard")!.closest(".files-float")).not.toBeNull();
    await type("#files-path", "/home/u/Photos");
    await submit("#files-path");
    await click(root.querySelector("#files-paste"));
    expect(calls.some(([c]) => c === "cmd_filra_copy")).toBe(true);
    expect(root.querySelector("#files-clipboard")).toBeNull();
    expect(root.querySelector(".files-float .info")!.textContent).toContain(t.files.copied("rapport.pdf", "Photos"));
  });

  it.each([
    ["replace", "replace"],
    ["keep", "keep_both"],
    ["skip", "skip"],
  ])("copies into another folder, the name conflict answered by %s", async (button, choice) => {
    const calls = fakeCore({
      ...listing,
      cmd_filra_transfer_conflicts: (a) =>
        (a.destination as string) === "/home/u/Photos"
          ? [{ source: "/home/u/rapport.pdf", target: "/home/u/Photos/rapport.pdf", kind: "file", target_kind: "file" }]
          : [],
      cmd_filra_copy: () => ({
        done: choice === "skip" ? [] : [{ source: "/home/u/rapport.pdf", target: "/home/u/Photos/rapport.pdf" }],
        skipped: choice === "skip" ? [{ source: "/home/u/rapport.pdf", reason: "skipped" }] : [],
        cancelled: false,
      }),
    });
    await openHome();
    await click(root.querySelector('.frow[data-path="/home/u/rapport.pdf"]'));
    await click(root.querySelector("#files-copy"));
    await type("#files-path", "/home/u/Photos");
    await submit("#files-path");
    await click(root.querySelector("#files-paste"));
    expect(calls.some(([c]) => c === "cmd_filra_copy")).toBe(false);
    expect(root.querySelector("#files-conflict")?.textContent).toContain(
      t.files.conflictText("rapport.pdf", t.files.conflictKinds.file!),
    );
    await click(root.querySelector(`#files-conflict-${button}`));
    const copy = calls.find(([c]) => c === "cmd_filra_copy")?.[1];
    expect(copy).toMatchObject({
      sources: ["/home/u/rapport.pdf"],
      destination: "/home/u/Photos",
      answers: [{ source: "/home/u/rapport.pdf", choice }],
    });
    expect(typeof copy?.jobId).toBe("string");
    expect(root.querySelector("#files-conflict")).toBeNull();
    expect(root.textContent).toContain(
      choice === "skip"
        ? t.files.transferSkipped("rapport.pdf", t.files.skipReasons.skipped!)
        : t.files.copied("rapport.pdf", "Photos"),
    );
  });
});

describe("indexed folders", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    vi.useFakeTimers({ shouldAdvanceTime: true });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    vi.useRealTimers();
  });

  const rootRow = (over: Record<string, unknown>) => ({
    id: "0193a0b0c0d0e0f00000000000000001",
    path: "/home/u/Documents",
    cross_mounts: false,
    paused: false,
    added_at: 1_700_000_000_000,
    walked_at: null,
    folders: 0,
    files: 0,
    state: "walking",
    folders_done: 3,
    files_seen: 40,
    files_read: 12,
    watch_limited: false,
    message: null,
    ...over,
  });

  it("adds a folder by its path, shows its progress until it is read, pauses and removes it after a confirmation", async () => {
    let state: Record<string, unknown> | null = null;
    const calls = fakeCore({
      cmd_filra_list_disks: () => [],
      cmd_filra_list_cloud_folders: () => [],
      cmd_filra_list_index_roots: () => (state ? [state] : []),
      cmd_filra_get_index_exclusions: () => ({ patterns: ["build"], folders: [], hidden: true }),
      cmd_filra_add_index_root: (a) => (state = rootRow({ path: a.path })),
      cmd_filra_pause_index_root: (a) => (state = rootRow({ paused: a.paused, state: a.paused ? "paused" : "queued" })),
      cmd_filra_remove_index_root: () => (state = null),
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    await act(() => (root.querySelector("#files-indexed-view") as HTMLElement).click());
    await flush();
    expect(root.querySelector("#files-indexed h2")?.textContent).toBe("Dossiers indexés");
    expect(root.textContent).toContain("Aucun dossier indexé");

    const input = root.querySelector("#files-indexed-path") as HTMLInputElement;
    input.value = "/home/u/Documents";
    await act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#files-indexed-add") as HTMLElement).closest("form")!.requestSubmit());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_filra_add_index_root")).toEqual([
      ["cmd_filra_add_index_root", { path: "/home/u/Documents" }],
    ]);
    expect(root.querySelector(".indexed-progress")?.textContent).toBe(
      "3 dossier(s) parcouru(s), 40 fichier(s) vu(s), 12 lu(s)",
    );
    expect(root.querySelector(".indexed-root .badge")?.textContent).toBe("Lecture en cours");

    // Asked again while it is read; once read, no more.
    state = rootRow({ state: "idle", walked_at: 1_700_000_100_000, folders: 5, files: 52 });
    const before = calls.filter(([c]) => c === "cmd_filra_list_index_roots").length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1100);
    });
    await flush();
    expect(calls.filter(([c]) => c === "cmd_filra_list_index_roots").length).toBe(before + 1);
    expect(root.querySelector(".indexed-root .badge")?.textContent).toBe("À jour");
    expect(root.textContent).toContain("5 dossier(s), 52 fichier(s)");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(calls.filter(([c]) => c === "cmd_filra_list_index_roots").length).toBe(before + 1);

    const buttons = () => [...root.querySelectorAll(".indexed-root button")] as HTMLElement[];
    await act(() =>
      buttons()
        .find((b) => b.textContent === "Suspendre")!
        .click(),
    );
    await flush();
    expect(calls.some(([c, a]) => c === "cmd_filra_pause_index_root" && a.paused === true)).toBe(true);
    expect(root.querySelector(".indexed-root .badge")?.textContent).toBe("Suspendu");

    await act(() =>
      buttons()
        .find((b) => b.textContent === "Retirer")!
        .click(),
    );
    await flush();
    expect(calls.some(([c]) => c === "cmd_filra_remove_index_root")).toBe(false);
    expect(root.querySelector(".indexed-root .confirm")?.textContent).toContain("Retirer /home/u/Documents de l'index");
    await act(() =>
      buttons()
        .find((b) => b.textContent === "Confirmer")!
        .click(),
    );
    await flush();
    expect(calls.filter(([c]) => c === "cmd_filra_remove_index_root")).toEqual([
      ["cmd_filra_remove_index_root", { id: "0193a0b0c0d0e0f00000000000000001" }],
    ]);
    expect(root.textContent).toContain("Aucun dossier indexé");
  });

  it("offers the usual folders at first launch, ticked, and indexes the ones kept", async () => {
    const calls = fakeCore({
      cmd_filra_list_disks: () => [],
      cmd_filra_list_cloud_folders: () => [],
      cmd_filra_is_first_launch: () => true,
      cmd_filra_suggested_index_roots: () => [
        { path: "/home/u/Documents", label: "Documents", indexed: false },
        { path: "/home/u/Téléchargements", label: "Téléchargements", indexed: false },
      ],
      cmd_filra_complete_first_launch: () => null,
    });
    await act(() => render(<FilesScreen />, root));
    await flush();
    const boxes = [...root.querySelectorAll(".files-welcome-roots input")] as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([true, true]);
    await act(() => boxes[1]!.click());
    await act(() => (root.querySelector("#files-welcome-start") as HTMLElement).click());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_filra_add_index_root")).toEqual([
      ["cmd_filra_add_index_root", { path: "/home/u/Documents" }],
    ]);
    expect(calls.some(([c]) => c === "cmd_filra_complete_first_launch")).toBe(true);
    expect(root.querySelector("#files-welcome")).toBeNull();
  });
});
