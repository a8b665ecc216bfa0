// The file manager's state and the actions that call the core. One store per open screen
// (createFilesStore); the views read its signals and call its actions.

import { batch, signal } from "@preact/signals";
import { invoke, listen } from "../../core/client";
import { fromBase64 } from "../../core/files";
import { t } from "../../core/i18n";
import type {
  ConflictAnswer,
  ConflictChoice,
  DiskInfo,
  FileCategory,
  FlatViewRow,
  FolderColor,
  FolderEntry,
  SearchItem,
  TransferConflict,
  TrashEntry,
} from "../../core/records";
import { markSourceGone } from "../../app/links/tasks";
import { baseName, diskOf, filesMessage, isTransferStaging, parentOf, sortEntries } from "./logic";
import { LastError } from "../../app/lastError";

export type View =
  | { kind: "none" }
  | { kind: "folder"; path: string }
  | { kind: "flat"; root: string; category: FileCategory }
  | { kind: "search"; query: string; scope: string | null; back: View }
  | { kind: "trash"; back: View }
  | { kind: "indexed"; back: View };

export interface Selected {
  name: string;
  path: string;
  folder: boolean;
}

/** What an action did; `undo` names the item a move to the trash can bring back. */
export interface Info {
  text: string;
  undo?: { path: string; name: string };
}

export interface Clipboard {
  mode: "copy" | "move";
  item: Selected;
}

export interface Transfer {
  job: string;
  mode: "copy" | "move";
  name: string;
  done: number;
  total: number;
}

/** The conflicts of a paste waiting for the user's answers, one at a time. */
export interface Pending {
  clip: Clipboard;
  destination: string;
  conflicts: TransferConflict[];
  answers: ConflictAnswer[];
}

export type Confirm = { what: "trash" | "delete"; item: Selected } | null;

/** The search box's channel: a search started there overtakes the one still running there. */
export const SEARCH_CHANNEL = "fichiers";

function jobId(): string {
  return `transfert-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export function createFilesStore() {
  const s = {
    disks: signal<DiskInfo[]>([]),
    clouds: signal<DiskInfo[]>([]),
    colors: signal<FolderColor[]>([]),
    view: signal<View>({ kind: "none" }),
    entries: signal<FolderEntry[]>([]),
    folderColors: signal<Record<string, FolderColor | null>>({}),
    flat: signal<{ recent: FlatViewRow[]; rows: FlatViewRow[] }>({ recent: [], rows: [] }),
    hits: signal<SearchItem[]>([]),
    trash: signal<TrashEntry[]>([]),
    busy: signal(false),
    error: signal<string | null>(null),
    info: signal<Info | null>(null),
    selected: signal<Selected | null>(null),
    pathInput: signal(""),
    query: signal(""),
    scope: signal<"here" | "all">("here"),
    renaming: signal<string | null>(null),
    newFolder: signal<string | null>(null),
    confirm: signal<Confirm>(null),
    pdfText: signal<string | null>(null),
    pdf: signal<{ name: string; data: ArrayBuffer } | null>(null),
    indexing: signal<{ done: number; total: number } | null>(null),
    clipboard: signal<Clipboard | null>(null),
    transfer: signal<Transfer | null>(null),
    pending: signal<Pending | null>(null),
  };

  // Each action clears the line as it begins, and its failure is said on it.
  const line = new LastError(filesMessage, s.error);
  const fail = (e: unknown, context?: "restore") => line.say(filesMessage(e, context));
  const begin = () =>
    batch(() => {
      line.clear();
      s.info.value = null;
    });

  const openFolder = async (path: string, quiet = false) => {
    if (!quiet) {
      batch(() => {
        s.busy.value = true;
        begin();
        s.selected.value = null;
        s.pdfText.value = null;
      });
    }
    try {
      const r = await invoke("cmd_filra_scan_folder", { path });
      const sorted = sortEntries(r.items.filter((e) => !isTransferStaging(e.name)));
      batch(() => {
        s.view.value = { kind: "folder", path: r.canonical_path };
        s.pathInput.value = r.canonical_path;
        s.entries.value = sorted;
      });
      const folders = sorted.filter((e) => e.kind === "folder").map((e) => e.canonical_path);
      const all = [r.canonical_path, ...folders.slice(0, 500)];
      invoke("cmd_filra_resolve_folder_colors", { folderCanonicalPaths: all }).then(
        (cs) => (s.folderColors.value = Object.fromEntries(all.map((p, i) => [p, cs[i] ?? null]))),
        () => (s.folderColors.value = {}),
      );
      if (!quiet) void invoke("cmd_filra_watch_folder", { path: r.canonical_path }).catch(() => {});
    } catch (e) {
      fail(e);
    } finally {
      if (!quiet) s.busy.value = false;
    }
  };

  const openFlat = async (category: FileCategory) => {
    const view = s.view.value;
    // A category view lists a whole disk's index: the disk that holds the open folder.
    const root = view.kind === "flat" ? view.root : diskOf(view.kind === "folder" ? view.path : null, s.disks.value);
    if (!root) return;
    batch(() => {
      s.busy.value = true;
      line.clear();
      s.selected.value = null;
    });
    try {
      const r = await invoke("cmd_filra_flat_view", { rootPath: root, category, sortBy: "modified", sortDir: "desc" });
      batch(() => {
        s.flat.value = { recent: r.recently_modified, rows: r.filtered_files };
        s.view.value = { kind: "flat", root, category };
      });
    } catch (e) {
      fail(e);
    } finally {
      s.busy.value = false;
    }
  };

  /** Where the current view was reached from, for a search or the trash opened on top of it. */
  const underlying = (): View => {
    const v = s.view.value;
    return v.kind === "search" || v.kind === "trash" || v.kind === "indexed" ? v.back : v;
  };

  // Each search overtakes the one before it (the core stops that one): only the latest answers.
  let searchSeq = 0;
  const runSearch = async (here: boolean) => {
    const q = s.query.value.trim();
    if (!q) return;
    const back = underlying();
    const scopePath = here && back.kind === "folder" ? back.path : null;
    const seq = ++searchSeq;
    batch(() => {
      s.busy.value = true;
      line.clear();
      s.selected.value = null;
    });
    try {
      const r = await invoke("cmd_filra_search", {
        query: q,
        scope: scopePath ? { kind: "folder_recursive", value: scopePath } : { kind: "all_disks" },
        limit: 500,
        channel: SEARCH_CHANNEL,
      });
      if (seq !== searchSeq) return;
      batch(() => {
        s.hits.value = r;
        s.view.value = { kind: "search", query: q, scope: scopePath, back };
      });
    } catch (e) {
      if (seq === searchSeq) fail(e);
    } finally {
      if (seq === searchSeq) s.busy.value = false;
    }
  };

  const openTrash = async () => {
    const back = underlying();
    batch(() => {
      s.busy.value = true;
      line.clear();
      s.selected.value = null;
    });
    try {
      const list = await invoke("cmd_filra_list_trash", {});
      batch(() => {
        s.trash.value = list ?? [];
        s.view.value = { kind: "trash", back };
      });
    } catch (e) {
      fail(e);
    } finally {
      s.busy.value = false;
    }
  };

  const openIndexed = () => {
    line.clear();
    s.selected.value = null;
    s.view.value = { kind: "indexed", back: underlying() };
  };

  const refresh = () => {
    const v = s.view.value;
    if (v.kind === "folder") void openFolder(v.path, true);
    else if (v.kind === "search") void runSearch(v.scope !== null);
    else if (v.kind === "flat") void openFlat(v.category);
    else if (v.kind === "trash") void openTrash();
  };

  /** Runs an action, then says what it did and lists the view again. */
  const act = async (fn: () => Promise<unknown>, done?: Info | string) => {
    begin();
    try {
      await fn();
      if (done) s.info.value = typeof done === "string" ? { text: done } : done;
      refresh();
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  };

  const select = (item: Selected) =>
    batch(() => {
      s.selected.value = item;
      s.renaming.value = null;
      s.pdfText.value = null;
      s.confirm.value = null;
    });

  // Going back from a search or the trash lists again the place it was opened from.
  const goBack = () => {
    s.query.value = "";
    s.selected.value = null;
    const back = underlying();
    if (back.kind === "folder") void openFolder(back.path);
    else if (back.kind === "flat") void openFlat(back.category);
    else s.view.value = { kind: "none" };
  };

  /** The folder (or a file's folder) opened in the system's file manager. */
  const openInSystem = (path: string) => act(() => invoke("cmd_filra_open_in_os_explorer", { path }));

  const showInFolder = (path: string) => {
    const parent = parentOf(path);
    if (!parent) return;
    void openFolder(parent).then(() => (s.selected.value = { name: baseName(path), path, folder: false }));
  };

  const createFolder = async (parent: string, name: string) => {
    if (await act(() => invoke("cmd_filra_create_folder", { parentCanonicalPath: parent, name }))) {
      s.newFolder.value = null;
    }
  };

  const rename = async (item: Selected, newName: string) => {
    if (await act(() => invoke("cmd_filra_rename", { canonicalPath: item.path, newName }))) {
      batch(() => {
        s.renaming.value = null;
        s.selected.value = null;
      });
    }
  };

  const remove = async (c: NonNullable<Confirm>) => {
    s.confirm.value = null;
    const trash = c.what === "trash";
    const ok = await act(
      async () => {
        // The file's tasks keep it, shown as removed: its index id is read before it goes.
        const fileId = c.item.folder
          ? null
          : await invoke("cmd_filra_resolve_file_id", { canonicalPath: c.item.path }).catch(() => null);
        await invoke(trash ? "cmd_filra_delete_to_trash" : "cmd_filra_delete_permanent", {
          canonicalPath: c.item.path,
        });
        if (fileId) await markSourceGone(["filra_file"], fileId).catch(() => {});
      },
      trash
        ? { text: t.files.trashed(c.item.name), undo: { path: c.item.path, name: c.item.name } }
        : t.files.deleted(c.item.name),
    );
    if (ok) s.selected.value = null;
  };

  const undoTrash = (undo: NonNullable<Info["undo"]>) =>
    act(() => invoke("cmd_filra_undo_trash", { canonicalPath: undo.path }), t.files.undone(undo.name));

  const restore = async (entry: TrashEntry) => {
    begin();
    try {
      await invoke("cmd_filra_restore_from_trash", { id: entry.id });
      s.info.value = { text: t.files.restored(entry.name) };
      await openTrash();
    } catch (e) {
      fail(e, "restore");
    }
  };

  const openPdf = async (item: Selected) => {
    begin();
    try {
      const b64 = await invoke("cmd_filra_read_pdf", { canonicalPath: item.path });
      s.pdf.value = { name: item.name, data: fromBase64(b64) };
    } catch (e) {
      fail(e);
    }
  };

  const readPdfText = (item: Selected) =>
    line.attempt(async () => {
      s.pdfText.value = await invoke("cmd_filra_extract_pdf_text", { canonicalPath: item.path });
    });

  // ---- copy and move ----

  // The bar of the item waiting says what it is; no second message says it again.
  const hold = (mode: Clipboard["mode"], item: Selected) => {
    batch(() => {
      s.clipboard.value = { mode, item };
      s.info.value = null;
    });
  };

  const run = async (p: Pending) => {
    const job = jobId();
    const { mode, item } = p.clip;
    s.transfer.value = { job, mode, name: item.name, done: 0, total: 0 };
    try {
      const report = await invoke(mode === "copy" ? "cmd_filra_copy" : "cmd_filra_move", {
        sources: [item.path],
        destination: p.destination,
        answers: p.answers,
        jobId: job,
      });
      const folder = baseName(p.destination);
      const skip = report.skipped[0];
      let text: string;
      if (report.cancelled) text = t.files.transferCancelled;
      else if (skip && report.done.length === 0) {
        text = t.files.transferSkipped(item.name, t.files.skipReasons[skip.reason] ?? skip.reason);
      } else {
        text = mode === "copy" ? t.files.copied(item.name, folder) : t.files.moved(item.name, folder);
      }
      s.info.value = { text };
      // Pasted, it waits no more (a copy is pasted again with "Copier" once more).
      if (report.done.length > 0) s.clipboard.value = null;
    } catch (e) {
      fail(e);
    } finally {
      s.transfer.value = null;
      refresh();
    }
  };

  const paste = async (destination: string) => {
    const clip = s.clipboard.value;
    if (!clip) return;
    begin();
    try {
      const conflicts = await invoke("cmd_filra_transfer_conflicts", { sources: [clip.item.path], destination });
      const pending: Pending = { clip, destination, conflicts: conflicts ?? [], answers: [] };
      if (pending.conflicts.length > 0) s.pending.value = pending;
      else await run(pending);
    } catch (e) {
      fail(e);
    }
  };

  /** The user's answer to the first conflict waiting; the copy starts once each one has its answer. */
  const answer = async (choice: ConflictChoice) => {
    const p = s.pending.value;
    if (!p) return;
    const [first, ...rest] = p.conflicts;
    const next: Pending = { ...p, conflicts: rest, answers: [...p.answers, { source: first!.source, choice }] };
    if (rest.length > 0) {
      s.pending.value = next;
      return;
    }
    s.pending.value = null;
    await run(next);
  };

  const progress = (job: string, done: number, total: number) => {
    const cur = s.transfer.value;
    if (cur && cur.job === job) s.transfer.value = { ...cur, done, total };
  };

  const cancelTransfer = () => {
    const cur = s.transfer.value;
    if (cur) void invoke("cmd_filra_transfer_cancel", { jobId: cur.job }).catch(() => {});
  };

  const start = () => {
    invoke("cmd_filra_list_disks", {}).then((d) => (s.disks.value = d), fail);
    invoke("cmd_filra_list_cloud_folders", {}).then(
      (c) => (s.clouds.value = c),
      () => (s.clouds.value = []),
    );
    invoke("cmd_filra_list_folder_colors", {}).then(
      (c) => (s.colors.value = c),
      () => (s.colors.value = []),
    );
    invoke("cmd_filra_index_status", {}).then(
      (st) => (s.indexing.value = st?.busy && st.total > 0 ? { done: st.done, total: st.total } : null),
      () => (s.indexing.value = null),
    );
  };

  /** Follows the indexing's and the transfers' progress while the screen is shown; the returned
   * function stops following and ends the watch of the folder shown. */
  const follow = () => {
    const stopIndex = listen("filra:index:progress", (p) => {
      s.indexing.value = p.state === "running" ? { done: p.done, total: p.total } : null;
    });
    const stopTransfer = listen("filra:transfer:progress", (p) => progress(p.job, p.bytes_done, p.bytes_total));
    return () => {
      stopIndex();
      stopTransfer();
      void invoke("cmd_filra_stop_watch", {}).catch(() => {});
    };
  };

  /** Lists folder `current` again on each change on disk in it, until the returned function. */
  const followFolder = (current: string) =>
    listen("filra:fs:changed", (p) => {
      if (p && (p.path === current || parentOf(p.path) === current)) void openFolder(current, true);
    });

  return {
    ...s,
    fail,
    start,
    follow,
    followFolder,
    openInSystem,
    openFolder,
    openFlat,
    runSearch,
    openTrash,
    openIndexed,
    refresh,
    act,
    select,
    goBack,
    showInFolder,
    createFolder,
    rename,
    remove,
    undoTrash,
    restore,
    openPdf,
    readPdfText,
    hold,
    paste,
    answer,
    progress,
    cancelTransfer,
  };
}

export type FilesStore = ReturnType<typeof createFilesStore>;
