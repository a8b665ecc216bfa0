// The tasks screen's logic without the page: the request a set of pickers makes, pages merged as
// they arrive, the tree of loaded actions, the one source an action presents, and dates.

import type {
  Action,
  ActionPage,
  ActionPriority,
  ActionSort,
  ActionSource,
  ActionStatus,
  ListActionsRequest,
} from "../../core/records";
import { routeHash } from "../../app/router";

export const PAGE_SIZE = 50;
/** Roots are depth 0; an action at the deepest level takes no sub-action. */
export const MAX_DEPTH = 2;

export const STATUSES: ActionStatus[] = ["todo", "in_progress", "waiting", "done", "cancelled"];
export const PRIORITIES: ActionPriority[] = ["critical", "high", "medium", "low"];
export const SORTS: ActionSort[] = ["priority_desc", "due_date_asc", "created_at_desc", "updated_at_desc"];

export interface Pickers {
  status: ActionStatus[];
  priority: ActionPriority[];
  tags: string[];
  /** Dates of the pickers, "YYYY-MM-DD" or empty. */
  dueAfter: string;
  dueBefore: string;
  orphanOnly: boolean;
  /** Roots only, their sub-actions unfolded under them. */
  tree: boolean;
  sort: ActionSort;
}

export const NO_PICKERS: Pickers = {
  status: [],
  priority: [],
  tags: [],
  dueAfter: "",
  dueBefore: "",
  orphanOnly: false,
  tree: true,
  sort: "priority_desc",
};

/** Local midnight of a picker's date, in epoch ms; null for an empty or unreadable one. */
export function dayStart(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const d = new Date(y, mo, day);
  // Date rolls an impossible day over into the next month: refuse it instead.
  if (d.getFullYear() !== y || d.getMonth() !== mo || d.getDate() !== day) return null;
  return d.getTime();
}

/** The picker's date of an epoch time, in local time. */
export function dateInput(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/**
 * The request of one page. "Due after" includes its whole day and "due before" too, while the
 * core compares strictly: the bounds are moved to just outside those days.
 */
export function listRequest(p: Pickers, parentId: string | null | undefined, after?: string): ListActionsRequest {
  const filter: ListActionsRequest["filter"] = {};
  if (p.status.length) filter.status = p.status;
  if (p.priority.length) filter.priority = p.priority;
  if (p.tags.length) filter.tags = p.tags;
  const from = dayStart(p.dueAfter);
  if (from !== null) filter.due_date_after = from - 1;
  const to = dayStart(p.dueBefore);
  if (to !== null) filter.due_date_before = to + 86_400_000;
  if (parentId !== undefined) filter.parent_id = parentId;
  if (p.orphanOnly) filter.orphan_only = true;
  const req: ListActionsRequest = { filter, limit: PAGE_SIZE, sort: p.sort };
  if (after) req.after = after;
  return req;
}

export interface Listing {
  actions: Action[];
  cursor: string | null;
  hasMore: boolean;
}

export const EMPTY_LISTING: Listing = { actions: [], cursor: null, hasMore: true };

/** A page appended to what is shown; an action already shown is not shown twice. */
export function appendPage(l: Listing, page: ActionPage): Listing {
  const seen = new Set(l.actions.map((a) => a.id));
  const fresh = page.actions.filter((a) => !seen.has(a.id));
  return { actions: [...l.actions, ...fresh], cursor: page.next_cursor, hasMore: page.has_more };
}

/** The action changed in place, or left out when it is gone (null). */
export function replaceAction(l: Listing, id: string, next: Action | null): Listing {
  const actions = next ? l.actions.map((a) => (a.id === id ? next : a)) : l.actions.filter((a) => a.id !== id);
  return { ...l, actions };
}

export function canHaveChildren(a: Pick<Action, "depth">): boolean {
  return a.depth < MAX_DEPTH;
}

export interface Presented {
  source: ActionSource;
  active: boolean;
}

/**
 * The one source an action shows: among those not reported gone, the first primary one, else the
 * first; when all are gone, the first primary one (else the first), shown inactive.
 */
export function presentedSource(sources: ActionSource[]): Presented | null {
  const pick = (list: ActionSource[]) => list.find((s) => s.is_primary) ?? list[0];
  const live = sources.filter((s) => s.source_removed_at === null);
  if (live.length) return { source: pick(live)!, active: true };
  if (sources.length) return { source: pick(sources)!, active: false };
  return null;
}

/** Where an active source opens in this interface, as a location hash; null when it does not open here. */
export function sourceHash(s: ActionSource): string | null {
  const link = s.source_deep_link || s.source_id;
  switch (s.source_type) {
    case "nuvra_note":
      return routeHash({ screen: "notes", noteId: link });
    case "scribo_doc":
      return routeHash({ screen: "documents", docId: link });
    case "celva_sheet":
    case "celva_cell":
      return routeHash({ screen: "sheets", sheetId: link });
    case "dayra_event":
      return routeHash({ screen: "calendar" });
    default:
      return null;
  }
}

/** Overdue: due before now and still open. */
export function isOverdue(a: Action, now: number): boolean {
  return a.due_date !== null && a.due_date < now && a.status !== "done" && a.status !== "cancelled";
}

/** A tag as typed: trimmed; empty means none. */
export function cleanTag(text: string): string {
  return text.trim();
}
