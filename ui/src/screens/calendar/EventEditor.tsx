// The event editor: its fields, and, for an occurrence of a series, the scope a change or a
// deletion takes (this occurrence, it and the following ones, or the whole series).

import { useRef, useState } from "preact/hooks";
import { ArtefactLinks } from "../../app/links/ArtefactLinks";
import { ErrorLine, Field } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { DateInput } from "../../app/DateInput";
import { TimeInput } from "../../app/TimeInput";
import type { EditScope, EventColor } from "../../core/records";
import { editorFields, editorInput, lengthOf, withStart, type EditorFields } from "./editor";
import { deviceZone, dayInput, timeInput, zoneNames, type Recurrence } from "./model";
import { RepeatFields } from "./RepeatFields";
import { ScopeDialog } from "./ScopeDialog";
import { People } from "./People";
import { answer, isOccurrenceOfSeries, remove, save, type Editing } from "./store";
import { cx } from "./text";

export function EventEditor(props: {
  editing: Editing;
  palette: EventColor[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const { editing, palette, onClose, onSaved } = props;
  const ev = editing.event;
  const [f, setF] = useState<EditorFields>(() => {
    const fields = editorFields(ev, editing.day, editing.occurrence);
    if (ev || editing.at === undefined) return fields;
    return {
      ...fields,
      startTime: timeInput(editing.at),
      endTime: timeInput(editing.at + 3_600_000),
      endDate: dayInput(editing.at + 3_600_000),
    };
  });
  const line = useLastError();
  const [busy, setBusy] = useState(false);
  // The scope a change or a deletion of an occurrence of a series asks for.
  const [asking, setAsking] = useState<"save" | "delete" | null>(null);
  // A click beside the dialog or Escape closes it at once while nothing was typed, and asks
  // first once something was: what was typed is not dropped without a word.
  const [leaving, setLeaving] = useState(false);
  const first = useRef(f);
  const leave = () => {
    if (JSON.stringify(f) === JSON.stringify(first.current)) onClose();
    else setLeaving(true);
  };
  // A refusal about the times goes once the times are right again.
  const timesRefused = line.text.value === cx.endBeforeStart || line.text.value === cx.badTimes;
  const change = (next: (x: EditorFields) => EditorFields) =>
    setF((x) => {
      const y = next(x);
      if (timesRefused) {
        const now = editorInput(y);
        if (now !== cx.endBeforeStart && now !== cx.badTimes) line.clear();
      }
      return y;
    });
  const set = (p: Partial<EditorFields>) => change((x) => ({ ...x, ...p }));
  // The event's length while its start is being typed: the last one its fields gave.
  const length = useRef(lengthOf(f));
  const now = lengthOf(f);
  if (now !== null) length.current = now;
  const moveStart = (p: { date?: string; time?: string }) => change((x) => withStart(x, p, length.current));
  /** A refusal, with the title taken back to when it is what is missing. */
  const refuse = (why: string) => {
    line.say(why);
    if (why === cx.titleRequired) document.getElementById("cal-title")?.focus();
  };
  const setR = (p: Partial<Recurrence>) => setF((x) => ({ ...x, recurrence: { ...x.recurrence, ...p } }));
  const r = f.recurrence;

  const act = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    if (await line.tried(fn)) onSaved();
    setBusy(false);
  };
  const saveIn = (scope: EditScope) => {
    const input = editorInput(f);
    if (typeof input === "string") return refuse(input);
    void act(() => save(editing, input, scope));
  };
  const submit = (e: Event) => {
    e.preventDefault();
    const input = editorInput(f);
    if (typeof input === "string") return refuse(input);
    if (isOccurrenceOfSeries(editing)) return setAsking("save");
    saveIn("all");
  };
  const askRemove = () => {
    if (!ev) return;
    if (isOccurrenceOfSeries(editing)) return setAsking("delete");
    if (!window.confirm(cx.confirmDelete)) return;
    void act(() => remove(editing, "all"));
  };

  return (
    <div class="modal-back" role="presentation" onClick={leave}>
      <form
        class="panel modal cal-editor"
        id="cal-editor"
        role="dialog"
        aria-label={ev ? cx.editEvent : cx.newEvent}
        onSubmit={submit}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key !== "Escape" || e.defaultPrevented) return;
          e.preventDefault();
          if (leaving) setLeaving(false);
          else leave();
        }}
      >
        <h2>{ev ? cx.editEvent : cx.newEvent}</h2>
        {ev && <People event={ev} onAnswer={(value) => void act(() => answer(ev.id, value))} />}
        {leaving && (
          <div class="confirm" role="alertdialog" id="cal-discard">
            <p>{ev ? cx.discardChanges : cx.discardNew}</p>
            <button type="button" class="danger" id="cal-discard-yes" onClick={onClose}>
              {cx.discard}
            </button>
            <button
              type="button"
              class="ghost"
              id="cal-discard-no"
              ref={(b) => b?.focus()}
              onClick={() => setLeaving(false)}
            >
              {cx.keepEditing}
            </button>
          </div>
        )}
        <Field
          label={cx.eventTitle}
          id="cal-title"
          value={f.title}
          grab
          onInput={(e) => set({ title: e.currentTarget.value })}
        />
        <label class="check">
          <input type="checkbox" id="cal-allday" checked={f.allDay} onChange={() => set({ allDay: !f.allDay })} />
          {cx.allDay}
        </label>
        <div class="cal-when">
          <label for="cal-start-date">{cx.start}</label>
          <DateInput
            id="cal-start-date"
            aria-label={cx.start}
            placeholder={cx.datePlaceholder}
            required
            value={f.startDate}
            onValue={(v) => moveStart({ date: v })}
          />
          {!f.allDay ? (
            <TimeInput
              id="cal-start-time"
              aria-label={cx.start}
              value={f.startTime}
              onValue={(v) => moveStart({ time: v })}
            />
          ) : (
            <span />
          )}
          <label for="cal-end-date">{cx.end}</label>
          <DateInput
            id="cal-end-date"
            aria-label={cx.end}
            placeholder={cx.datePlaceholder}
            required
            value={f.endDate}
            onValue={(v) => set({ endDate: v })}
          />
          {!f.allDay ? (
            <TimeInput id="cal-end-time" aria-label={cx.end} value={f.endTime} onValue={(v) => set({ endTime: v })} />
          ) : (
            <span />
          )}
        </div>
        {!f.allDay && (
          <label class="field">
            {cx.timeZone}
            <select id="cal-timezone" value={f.timeZone} onChange={(e) => set({ timeZone: e.currentTarget.value })}>
              <option value="">{cx.deviceZone(deviceZone())}</option>
              {zoneNames().map((z) => (
                <option key={z} value={z}>
                  {z}
                </option>
              ))}
            </select>
          </label>
        )}
        <Field
          label={cx.location}
          id="cal-location"
          value={f.location}
          onInput={(e) => set({ location: e.currentTarget.value })}
        />
        <label class="field">
          {cx.description}
          <textarea rows={3} value={f.description} onInput={(e) => set({ description: e.currentTarget.value })} />
        </label>
        <fieldset class="swatches">
          <legend>{cx.colour}</legend>
          <button
            type="button"
            class={f.colorId === null ? "swatch none on" : "swatch none"}
            title={cx.defaultColour}
            aria-label={cx.defaultColour}
            onClick={() => set({ colorId: null })}
          ></button>
          {palette.map((c) => (
            <button
              type="button"
              key={c.id}
              class={f.colorId === c.id ? "swatch on" : "swatch"}
              style={{ background: c.hex_clair }}
              aria-label={c.name}
              aria-pressed={f.colorId === c.id}
              onClick={() => set({ colorId: c.id })}
            />
          ))}
        </fieldset>
        <label class="field">
          {cx.reminder}
          <select
            id="cal-reminder"
            value={f.reminder === null ? "" : String(f.reminder)}
            onChange={(e) => set({ reminder: e.currentTarget.value === "" ? null : Number(e.currentTarget.value) })}
          >
            {cx.reminders.map(([v, label]) => (
              <option key={String(v)} value={v === null ? "" : String(v)}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <RepeatFields recurrence={r} startDate={f.startDate} onChange={setR} />
        {asking && (
          <ScopeDialog
            question={asking === "save" ? cx.recurringSave : cx.recurringDelete}
            busy={busy}
            danger={asking === "delete"}
            onChoose={(scope) => void (asking === "save" ? saveIn(scope) : act(() => remove(editing, scope)))}
            onCancel={() => setAsking(null)}
          />
        )}
        <div class="cal-editor-foot">
          <ErrorLine error={line.text.value} />
          <div class="row">
            <button type="submit" id="cal-save" disabled={busy}>
              {cx.save}
            </button>
            <button type="button" class="ghost" onClick={onClose}>
              {cx.cancel}
            </button>
            {ev && (
              <button type="button" id="cal-delete" class="ghost danger" disabled={busy} onClick={askRemove}>
                {cx.delete}
              </button>
            )}
          </div>
        </div>
      </form>
      {ev && (
        <ArtefactLinks
          id="cal-links"
          kind="dayra_event"
          artefactRef={ev.id}
          label={ev.title}
          tasks={{ types: ["dayra_event"], id: ev.id, label: ev.title, deepLink: ev.id }}
        />
      )}
    </div>
  );
}
