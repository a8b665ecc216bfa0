// The calendar screen's state and the actions that call the core: the view and its window, the
// occurrences listed there, the palette, the reminders fired, the event being edited (a store
// per session); and the saving and deleting of an event, an occurrence, or an occurrence and the
// following ones, the .ics files and the search, which keep no state.

import { signal } from "@preact/signals";
import { sessionStore } from "../../app/session";
import { markSourceGone } from "../../app/links/tasks";
import { invoke, listen } from "../../core/client";
import { LastError } from "../../app/lastError";
import type {
  CalendarEvent,
  EditScope,
  EventColor,
  EventInput,
  EventOccurrence,
  ReminderFired,
} from "../../core/records";
import { partialNotice } from "./labels";
import { startOfDay, type View } from "./model";

/** What the editor opens on: an event to change (with the occurrence clicked), or a new one. */
export interface Editing {
  event: CalendarEvent | null;
  occurrence: EventOccurrence | null;
  day: number;
  /** A new event's start, when an hour of the grid was chosen. */
  at?: number;
}

/** The calendar of one session: made when the screen is first shown, dropped when the session
 * ends (app/session.ts), so that leaving the screen keeps the view and the day shown. */
export class CalendarStore {
  readonly view = signal<View>("month");
  readonly anchor = signal(startOfDay(Date.now()));
  readonly occurrences = signal<EventOccurrence[]>([]);
  readonly partial = signal<string | null>(null);
  readonly palette = signal<EventColor[]>([]);
  readonly loading = signal(false);
  private readonly line = new LastError();
  readonly error = this.line.text;
  readonly editing = signal<Editing | null>(null);
  readonly reminders = signal<ReminderFired[]>([]);
  /** Bumped to list the window again. */
  readonly reload = signal(0);
  private listing = 0;

  readonly refresh = () => (this.reload.value += 1);

  /** The palette, and the reminders the core fires; the returned function stops listening. */
  start(): () => void {
    invoke("cmd_dayra_list_colors", {}).then((p) => (this.palette.value = p), this.line.fail);
    return listen("dayra:reminder:fired", (r) => (this.reminders.value = [r, ...this.reminders.value].slice(0, 5)));
  }

  /** The occurrences of [from, to); an answer that comes after a later request is dropped. */
  async load(from: number, to: number): Promise<void> {
    const mine = ++this.listing;
    this.loading.value = true;
    try {
      const l = await invoke("cmd_dayra_list_events", { range: { from, to } });
      if (mine !== this.listing) return;
      this.occurrences.value = l.occurrences;
      this.partial.value = partialNotice(l);
      this.line.clear();
    } catch (e) {
      if (mine === this.listing) this.line.fail(e);
    } finally {
      if (mine === this.listing) this.loading.value = false;
    }
  }

  /** An event asked for by its id (a hit of the search box): its day shown, the event in the editor. */
  async openById(id: string): Promise<void> {
    try {
      const event = await invoke("cmd_dayra_get_event", { id });
      if (!event) return;
      const day = startOfDay(event.starts_at);
      this.anchor.value = day;
      this.editing.value = { event, occurrence: null, day };
    } catch (e) {
      this.line.fail(e);
    }
  }

  open(o: EventOccurrence) {
    this.editing.value = { event: o.event, occurrence: o, day: startOfDay(o.occurrence_starts_at) };
  }
}

export const calendarStore = sessionStore(() => new CalendarStore());

/** An occurrence of a series (or one already changed alone): what a change must ask the scope of. */
export function isOccurrenceOfSeries(ed: Editing): boolean {
  return !!ed.event && !!ed.occurrence && (!!ed.event.recurrence_rule || !!ed.event.series_id);
}

/** The start the occurrence has in its series. */
function seriesStart(ed: Editing): number | undefined {
  if (!ed.event || !ed.occurrence) return undefined;
  return ed.event.original_starts_at ?? ed.occurrence.occurrence_starts_at;
}

/** A new event, the whole event, or (from an occurrence of a series) as far as the scope says. */
export async function save(ed: Editing, input: EventInput, scope: EditScope): Promise<void> {
  const ev = ed.event;
  if (!ev) {
    await invoke("cmd_dayra_create_event", { input, requestId: crypto.randomUUID() });
    return;
  }
  const occurrenceStartsAt = isOccurrenceOfSeries(ed) ? seriesStart(ed) : undefined;
  await invoke("cmd_dayra_update_event", {
    id: ev.id,
    patch: input,
    scope,
    ...(occurrenceStartsAt === undefined ? {} : { occurrenceStartsAt }),
  });
}

/** The event, or (from an occurrence of a series) as far as the scope says. A whole series
 * deleted: the tasks that started from it keep it, shown as removed. */
export async function remove(ed: Editing, scope: EditScope): Promise<void> {
  const ev = ed.event;
  if (!ev) return;
  const series = ev.series_id ?? ev.id;
  if (scope === "all" || !isOccurrenceOfSeries(ed)) {
    await invoke("cmd_dayra_delete_event", { id: series, scope: "all" });
    await markSourceGone(["dayra_event"], series);
    return;
  }
  await invoke("cmd_dayra_delete_event", { id: ev.id, scope, occurrenceStartsAt: seriesStart(ed)! });
}

/** The calendar written to an .ics file (with the tasks due, when asked); the count and place. */
export function exportIcal(outputPath: string, includeTasks: boolean) {
  return invoke("cmd_dayra_export_ical", { outputPath, includeTasks });
}

/** An .ics file read into the calendar; the report of what came in. */
export function importIcal(inputPath: string) {
  return invoke("cmd_dayra_import_ical", { inputPath });
}

/** The events whose words begin with those of the query. */
export function search(query: string) {
  return invoke("cmd_dayra_search", { query });
}

/** The user's answer to an invitation: written on the event, sent with it to its calendar. */
export async function answer(id: string, value: string): Promise<void> {
  await invoke("cmd_dayra_answer_invitation", { id, answer: value });
}
