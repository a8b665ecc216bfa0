// The search box across modules: what is typed, the grouped hits of the core's one search, the hit
// chosen with the keyboard, and opening a hit in its own screen. Made by the frame, so it ends
// with the session.

import { batch, computed, signal } from "@preact/signals";
import { invoke } from "../../core/client";
import type { SearchAllGroup, SearchAllHit } from "../../core/records";
import { taskToOpen } from "../links/tasks";
import { navigate } from "../router";
import { cellToShow, eventToOpen, fileToShow, mailToOpen } from "./targets";

/** How long typing must pause before the search runs, in milliseconds. */
export const TYPING_PAUSE = 120;
/** The hits shown per kind. */
export const HITS_PER_KIND = 5;

export interface Choice {
  kind: string;
  hit: SearchAllHit;
}

/** Opens a hit in its screen. */
export function openHit({ kind, hit }: Choice): void {
  switch (kind) {
    case "note":
      navigate({ screen: "notes", noteId: hit.id });
      break;
    case "document":
      navigate({ screen: "documents", docId: hit.id });
      break;
    case "cell":
      if (hit.sheet_id !== null && hit.row !== null && hit.col !== null) {
        cellToShow.value = { spreadsheetId: hit.id, sheetId: hit.sheet_id, row: hit.row, col: hit.col };
      }
      navigate({ screen: "sheets", sheetId: hit.id });
      break;
    case "task":
      taskToOpen.value = hit.id;
      navigate({ screen: "tasks" });
      break;
    case "event":
      eventToOpen.value = hit.id;
      navigate({ screen: "calendar" });
      break;
    case "mail":
      if (hit.account_id !== null && hit.folder_id !== null) {
        mailToOpen.value = { accountId: hit.account_id, folderId: hit.folder_id, id: Number(hit.id) };
      }
      navigate({ screen: "mail" });
      break;
    case "file":
      fileToShow.value = { path: hit.id, folder: hit.is_folder };
      navigate({ screen: "files" });
      break;
  }
}

/** The core's channel of the search box: a newer search there stops the one still running. */
export const SEARCH_CHANNEL = "search-box";

export function createSearchBox(
  run = (query: string) => invoke("cmd_search_all", { query, limit: HITS_PER_KIND, channel: SEARCH_CHANNEL }),
) {
  const shown = signal(false);
  const query = signal("");
  const groups = signal<SearchAllGroup[]>([]);
  const busy = signal(false);
  const failed = signal(false);
  const chosen = signal(0);
  let asked = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  /** The hits in the order they are drawn, for the keyboard. */
  const choices = computed<Choice[]>(() => groups.value.flatMap((g) => g.hits.map((hit) => ({ kind: g.kind, hit }))));

  const search = async (text: string) => {
    const mine = ++asked;
    if (!text.trim()) {
      batch(() => {
        groups.value = [];
        busy.value = false;
        failed.value = false;
      });
      return;
    }
    busy.value = true;
    try {
      const found = await run(text);
      if (mine !== asked) return;
      batch(() => {
        groups.value = found.groups.filter((g) => g.hits.length || !g.complete || g.failed);
        chosen.value = 0;
        failed.value = false;
      });
    } catch {
      if (mine === asked) failed.value = true;
    } finally {
      if (mine === asked) busy.value = false;
    }
  };

  return {
    shown,
    query,
    groups,
    busy,
    failed,
    chosen,
    choices,
    open() {
      shown.value = true;
    },
    close() {
      clearTimeout(timer);
      asked++;
      batch(() => {
        shown.value = false;
        busy.value = false;
      });
    },
    type(text: string) {
      query.value = text;
      clearTimeout(timer);
      timer = setTimeout(() => void search(text), TYPING_PAUSE);
    },
    /** Runs the search now (the tests, and Enter before the pause ends). */
    now() {
      clearTimeout(timer);
      return search(query.value);
    },
    move(delta: number) {
      const n = choices.value.length;
      if (n) chosen.value = (chosen.value + delta + n) % n;
    },
    choose(index = chosen.value) {
      const c = choices.value[index];
      if (!c) return;
      this.close();
      openHit(c);
    },
  };
}

export type SearchBoxStore = ReturnType<typeof createSearchBox>;

/** Whether a key press opens the box: Ctrl+K (Cmd+K) anywhere, "/" when no text field has the focus. */
export function opensBox(e: KeyboardEvent, focused: Element | null): boolean {
  if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") return true;
  if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey) return false;
  if (!focused) return true;
  const tag = focused.tagName;
  const editable =
    (focused as HTMLElement).isContentEditable ||
    focused.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null;
  return !(tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || editable);
}
