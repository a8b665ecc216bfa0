// The calendars beside the local one, as the calendar screen holds them: the subscriptions and the
// CalDAV accounts with their calendars, the conflicts a sync found, the account being added (the
// calendars its server offers, to choose), the due tasks drawn in the week and day views, and the
// actions that call the core for them: one store a session, as the calendar's.

import { signal } from "@preact/signals";
import { sessionStore } from "../../app/session";
import { invoke, listen } from "../../core/client";
import { LastError } from "../../app/lastError";
import type {
  Action,
  Calendar,
  CalendarEvent,
  DavAccount,
  EventOccurrence,
  RemoteCalendar,
  SyncConflict,
  SyncProgress,
} from "../../core/records";

const TASK_PREFIX = "task:";

const HALF_HOUR = 30 * 60_000;

/** The due tasks as occurrences the week and day views draw: half an hour ending at the due date. */
export function taskOccurrences(tasks: Action[], title: (t: string) => string): EventOccurrence[] {
  return tasks
    .filter((t) => t.due_date !== null)
    .map((t) => {
      const due = t.due_date!;
      const event: CalendarEvent = {
        id: TASK_PREFIX + t.id,
        title: title(t.title),
        description: t.description,
        location: null,
        starts_at: due - HALF_HOUR,
        ends_at: due,
        all_day: false,
        color_id: null,
        color_hex: "#d97706",
        recurrence_rule: t.recurrence_rule,
        recurrence_exceptions: null,
        reminder_minutes: t.reminder_minutes,
        metadata: null,
        korvan_action_id: null,
        created_at: t.created_at,
        updated_at: t.updated_at,
        tzid: t.tzid,
        source_uid: null,
        series_id: null,
        original_starts_at: null,
        calendar_id: null,
        floating: false,
        attendees: [],
        organizer: null,
        dav_state: null,
      };
      return {
        event,
        occurrence_starts_at: due - HALF_HOUR,
        occurrence_ends_at: due,
        is_recurring: false,
        occurrence_id: `${TASK_PREFIX}${t.id}`,
      };
    });
}

/** The task an occurrence drawn by taskOccurrences stands for, or null. */
export function taskOf(o: EventOccurrence): string | null {
  return o.occurrence_id.startsWith(TASK_PREFIX) ? o.occurrence_id.slice(TASK_PREFIX.length) : null;
}

export class CalendarServersStore {
  readonly calendars = signal<Calendar[]>([]);
  readonly accounts = signal<DavAccount[]>([]);
  readonly conflicts = signal<SyncConflict[]>([]);
  /** The account just added, with the calendars its server offers. */
  readonly choosing = signal<{ account: DavAccount; calendars: RemoteCalendar[] } | null>(null);
  readonly progress = signal<SyncProgress | null>(null);
  readonly busy = signal(false);
  readonly showTasks = signal(true);
  readonly dueTasks = signal<Action[]>([]);
  /** The zone floating times are read in: the one chosen (null: the system's) and the one in force. */
  readonly zone = signal<{ chosen: string | null; zone: string } | null>(null);
  private readonly line = new LastError();
  readonly error = this.line.text;

  /** Lists everything again; the returned function stops listening to the sync's progress. */
  readonly start = (onChange: () => void): (() => void) => {
    void this.reload();
    return listen("dayra:sync:progress", (p) => {
      this.progress.value = p;
      if (p.phase === "send" && p.done === p.total) {
        this.progress.value = null;
        void this.reload().then(onChange);
      }
    });
  };

  readonly reload = async (): Promise<void> => {
    await this.line.attempt(async () => {
      const [c, a, k, z] = await Promise.all([
        invoke("cmd_dayra_list_calendars", {}),
        invoke("cmd_dayra_list_dav_accounts", {}),
        invoke("cmd_dayra_list_sync_conflicts", {}),
        invoke("cmd_dayra_get_time_zone", {}),
      ]);
      this.calendars.value = c;
      this.accounts.value = a;
      this.conflicts.value = k;
      this.zone.value = z;
    });
  };

  private async work(fn: () => Promise<unknown>): Promise<boolean> {
    this.busy.value = true;
    try {
      return await this.line.tried(async () => {
        await fn();
        await this.reload();
      });
    } finally {
      this.busy.value = false;
    }
  }

  readonly subscribe = (url: string, name: string) =>
    this.work(() =>
      invoke("cmd_dayra_add_subscription", { input: { url, ...(name.trim() ? { name: name.trim() } : {}) } }),
    );

  readonly refreshCalendar = (id: string) => this.work(() => invoke("cmd_dayra_refresh_calendar", { id }));
  readonly removeCalendar = (id: string) => this.work(() => invoke("cmd_dayra_remove_calendar", { id }));
  readonly setReminders = (id: string, on: boolean) =>
    this.work(() => invoke("cmd_dayra_update_calendar", { id, patch: { reminders: on } }));

  readonly addAccount = (server_url: string, username: string, password: string) =>
    this.work(async () => {
      const added = await invoke("cmd_dayra_add_dav_account", { input: { server_url, username, password } });
      this.choosing.value = added;
    });

  readonly chooseCalendars = (accountId: string, urls: string[]) =>
    this.work(async () => {
      await invoke("cmd_dayra_choose_dav_calendars", { accountId, urls });
      this.choosing.value = null;
      await invoke("cmd_dayra_sync_dav_account", { accountId });
    });

  /** A zone chosen for floating times (null: the system's); the floating events follow it. */
  readonly chooseZone = (z: string | null) => this.work(() => invoke("cmd_dayra_set_time_zone", z ? { zone: z } : {}));

  readonly syncAccount = (accountId: string) => this.work(() => invoke("cmd_dayra_sync_dav_account", { accountId }));
  readonly removeAccount = (accountId: string) =>
    this.work(() => invoke("cmd_dayra_remove_dav_account", { accountId }));
  readonly settle = (id: string, keep: "server" | "local") =>
    this.work(() => invoke("cmd_dayra_settle_conflict", { id, keep }));

  /** The tasks due in [from, to), not done, when they are shown. */
  readonly loadDueTasks = async (from: number, to: number): Promise<void> => {
    if (!this.showTasks.value) {
      this.dueTasks.value = [];
      return;
    }
    await this.line.attempt(async () => {
      const page = await invoke("cmd_plan_action_list_actions", {
        request: {
          filter: { status: ["todo", "in_progress", "waiting"], due_date_after: from - 1, due_date_before: to },
          limit: 200,
          sort: "due_date_asc",
        },
      });
      this.dueTasks.value = page.actions;
    });
  };

  /** The colour a calendar's events are drawn in, when they have none of their own. */
  readonly calendarColour = (id: string | null | undefined): string | undefined => {
    if (!id) return undefined;
    return this.calendars.value.find((c) => c.id === id)?.color_hex ?? undefined;
  };
}

/** The other calendars of the session signed in. */
export const calendarServersStore = sessionStore(() => new CalendarServersStore());
