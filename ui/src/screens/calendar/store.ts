// The calendar screen's state and the actions that call the core: the view and its window, the
// occurrences listed there, the palette, the reminders fired, the event being edited, and the
// saving and deleting of an event, an occurrence, or an occurrence and the following ones.

import { sessionSignal } from "../../app/session";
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

export const view = sessionSignal<View>(() => "month");
export const anchor = sessionSignal(() => startOfDay(Date.now()));
export const occurrences = sessionSignal<EventOccurrence[]>(() => []);
export const partial = sessionSignal<string | null>(() => null);
export const palette = sessionSignal<EventColor[]>(() => []);
export const loading = sessionSignal(() => false);
const line = new LastError(
  undefined,
  sessionSignal<string | null>(() => null),
);
export const error = line.text;
export const editing = sessionSignal<Editing | null>(() => null);
export const reminders = sessionSignal<ReminderFired[]>(() => []);
/** Bumped to list the window again. */
export const reload = sessionSignal(() => 0);

export const refresh = () => (reload.value += 1);

/** The palette, and the reminders the core fires; the returned function stops listening. */
export function start(): () => void {
  invoke("cmd_dayra_list_colors", {}).then((p) => (palette.value = p), line.fail);
  return listen("dayra:reminder:fired", (r) => (reminders.value = [r, ...reminders.value].slice(0, 5)));
}

let listing = 0;
/** The occurrences of [from, to); an answer that comes after a later request is dropped. */
export async function load(from: number, to: number): Promise<void> {
  const mine = ++listing;
  loading.value = true;
  try {
    const l = await invoke("cmd_dayra_list_events", { range: { from, to } });
    if (mine !== listing) return;
    occurrences.value = l.occurrences;
    partial.value = partialNotice(l);
    line.clear();
  } catch (e) {
    if (mine === listing) line.fail(e);
  } finally {
    if (mine === listing) loading.value = false;
  }
}

/** An event asked for by its id (a hit of the search box): its day shown, the event in the editor. */
export async function openById(id: string): Promise<void> {
  try {
    const event = await invoke("cmd_dayra_get_event", { id });
    if (!event) return;
    const day = startOfDay(event.starts_at);
    anchor.value = day;
    editing.value = { event, occurrence: null, day };
  } catch (e) {
    line.fail(e);
  }
}

export function open(o: EventOccurrence) {
  editing.value = { event: o.event, occurrence: o, day: startOfDay(o.occurrence_starts_at) };
}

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
