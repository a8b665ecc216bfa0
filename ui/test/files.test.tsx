// The file manager: its pure pieces, and the screen against a fake core (listing, confirmations
// before anything leaves the disk, refusals in the user's words, search grouped by folder).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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
  parentOf,
  sortEntries,
  visibleWindow,
} from "../src/screens/files/logic";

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
    });
    expect([...root.querySelectorAll("#files-hits h3")].map((h) => h.textContent)).toEqual(["/d/a", "/d/b"]);
    await click(root.querySelector('#files-hits [data-path="/d/b/budget.txt"]'));
    await click(root.querySelector("#files-show"));
    expect(calls.some(([c, a]) => c === "cmd_filra_scan_folder" && a.path === "/d/b")).toBe(true);
  });
});
