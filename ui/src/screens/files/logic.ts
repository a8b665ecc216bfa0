// The file manager's pure pieces: sorting a listing, grouping search hits by folder, the window of
// rows a long list draws, and failures in the user's words.

import { CoreError, userMessage } from "../../core/errors";
import { t } from "../../core/i18n";
import { frenchNumber } from "../../app/format";
import type { FolderEntry, SearchItem } from "../../core/records";

/** Folders first, then by name as a person reads it (case and accents aside, numbers in order). */
export function sortEntries(items: FolderEntry[]): FolderEntry[] {
  const coll = new Intl.Collator("fr", { sensitivity: "base", numeric: true });
  return [...items].sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
    return coll.compare(a.name, b.name);
  });
}

export interface HitGroup {
  folder: string;
  items: SearchItem[];
}

/** Search hits grouped by their folder, the groups in the order of their best hit. */
export function groupByFolder(hits: SearchItem[]): HitGroup[] {
  const groups = new Map<string, HitGroup>();
  for (const h of hits) {
    let g = groups.get(h.parent_path);
    if (!g) {
      g = { folder: h.parent_path, items: [] };
      groups.set(h.parent_path, g);
    }
    g.items.push(h);
  }
  return [...groups.values()];
}

/** The parent folder of a canonical path, or null at a root. */
export function parentOf(path: string): string | null {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const i = trimmed.lastIndexOf("/");
  if (i < 0 || trimmed === "/") return null;
  return i === 0 ? "/" : trimmed.slice(0, i);
}

/** The folders from the root down to `path`, each with its name, for the breadcrumb. */
export function breadcrumb(path: string): { name: string; path: string }[] {
  const parts = path.split("/").filter(Boolean);
  const out = [{ name: "/", path: "/" }];
  let acc = "";
  for (const p of parts) {
    acc += `/${p}`;
    out.push({ name: p, path: acc });
  }
  return out;
}

export function isPdf(name: string): boolean {
  return /\.pdf$/i.test(name);
}

export function formatSize(n: number | null): string {
  if (n === null) return "";
  if (n < 1024) return `${n} o`;
  const units = ["Ko", "Mo", "Go", "To"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${frenchNumber(v, 1)} ${units[u]}`;
}

/**
 * A file-manager failure in the user's words. A restore from the trash says why the item stays
 * there; a copy or a move says what its kind alone does not (a folder into itself, a full disk).
 */
export function filesMessage(e: unknown, context?: "restore"): string {
  if (e instanceof CoreError) {
    if (context === "restore" && t.files.restoreErrors[e.kind]) return t.files.restoreErrors[e.kind]!;
    const m = e.detail;
    if (e.kind === "InvalidInput" && m.startsWith("cannot put a folder inside itself")) {
      return t.files.transferErrors.inside;
    }
    if (e.kind === "IoError" && m === "No space left on device") return t.files.transferErrors.full;
    if (e.kind === "IoError" && m.includes("another file system is mounted inside it")) {
      return t.files.transferErrors.mount;
    }
    if (e.kind === "IoError" && (m.includes("changed since it was checked") || m.includes("changed during the move"))) {
      return t.files.transferErrors.changed;
    }
    const own = t.files.errors[e.kind];
    if (own) return own;
  }
  return userMessage(e);
}

/** A highlighted text of the core (a name or a snippet) cut into its plain and its matched parts. */
export function highlightParts(text: string): { text: string; mark: boolean }[] {
  const out: { text: string; mark: boolean }[] = [];
  let mark = false;
  let cur = "";
  for (const ch of text) {
    if (ch === "\ue000" || ch === "\ue001") {
      if (cur) out.push({ text: cur, mark });
      cur = "";
      mark = ch === "\ue000";
    } else {
      cur += ch;
    }
  }
  if (cur) out.push({ text: cur, mark });
  return out;
}

/**
 * Whether `name` is what a copy or a move builds under until it is whole, or the folder an item
 * waits in for a moment while it is checked and removed or put in place: the listing leaves it
 * out, as the result takes its final name only at the end.
 */
export function isTransferStaging(name: string): boolean {
  return /^\.valtrix-(copie|remplace|retrait)-[0-9a-f]{16}$/.test(name);
}

/** The last part of a path. */
export function baseName(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
}

/** Positions of every case- and accent-insensitive occurrence of `needle` in `text`. */
export function findAll(text: string, needle: string): number[] {
  const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
  const hay = fold(text);
  const n = fold(needle.trim());
  if (!n) return [];
  // Folding drops combining marks, so offsets are in the folded text; a precomposed source
  // keeps its length.
  const out: number[] = [];
  for (let i = hay.indexOf(n); i >= 0; i = hay.indexOf(n, i + n.length)) out.push(i);
  return out;
}

/** The disk whose root holds `path` (the deepest one), or the first disk when none does or no path is given. */
export function diskOf(path: string | null, disks: { root_path: string }[]): string | undefined {
  let best: string | undefined;
  for (const d of disks) {
    const root = d.root_path;
    const holds = path !== null && (path === root || path.startsWith(root.endsWith("/") ? root : root + "/"));
    if (holds && (!best || root.length > best.length)) best = root;
  }
  return best ?? disks[0]?.root_path;
}
