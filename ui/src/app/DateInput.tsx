// The date field of every screen: a box where the date can be typed as it is read (21/12/2026)
// and a calendar of our own beside it, in the interface's language with its weeks starting on
// the language's first day (Monday in French). The web view's own picker is English with
// Sunday-first weeks whatever the page's language, so it is not used. An empty field shows a
// word ("Aucune date") rather than a date that reads as a value.

import { useEffect, useRef, useState } from "preact/hooks";
import { Icon } from "./icons";
import { keepKeys } from "./focus";
import {
  addDays,
  addMonths,
  isWholeDay,
  longDay,
  monthTitle,
  monthWeeks,
  readIso,
  readTypedDay,
  shownDay,
  todayIso,
  weekdayNames,
  type Lang,
} from "./dates";

const words = {
  fr: {
    open: "Choisir une date",
    previous: "Mois précédent",
    next: "Mois suivant",
    today: "Aujourd'hui",
    clear: "Effacer",
    wrong: "Date non reconnue\u00a0: écrivez-la jj/mm/aaaa.",
  },
  en: {
    open: "Choose a date",
    previous: "Previous month",
    next: "Next month",
    today: "Today",
    clear: "Clear",
    wrong: "Date not understood: write it mm/dd/yyyy.",
  },
};

export type DateInputProps = {
  /** "YYYY-MM-DD", or "" for none. */
  value: string;
  onValue: (iso: string) => void;
  placeholder: string;
  id?: string;
  class?: string;
  title?: string;
  "aria-label"?: string;
  lang?: Lang;
  /** No "Effacer": the field always holds a date. */
  required?: boolean;
};

/** The calendar under the field: a month, moved with its arrows or the keyboard. */
function MonthPanel(props: {
  value: string;
  lang: Lang;
  pick: (iso: string) => void;
  close: () => void;
  required?: boolean;
}) {
  const w = words[props.lang];
  const [at, setAt] = useState(() => (readIso(props.value) ? props.value : todayIso()));
  const p = readIso(at)!;
  const today = todayIso();
  const grid = useRef<HTMLTableElement>(null);
  // The keyboard follows the day in focus: its button takes it whenever it moves.
  useEffect(() => {
    grid.current?.querySelector<HTMLButtonElement>(`button[data-day="${at}"]`)?.focus();
  }, [at]);
  const onKey = (e: KeyboardEvent) => {
    const moves: Record<string, () => string> = {
      ArrowLeft: () => addDays(at, -1),
      ArrowRight: () => addDays(at, 1),
      ArrowUp: () => addDays(at, -7),
      ArrowDown: () => addDays(at, 7),
      PageUp: () => addMonths(at, -1),
      PageDown: () => addMonths(at, 1),
    };
    const move = moves[e.key];
    if (move) {
      e.preventDefault();
      setAt(move());
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      props.close();
    }
  };
  return (
    <div class="date-pop" role="dialog" aria-label={w.open} onKeyDown={onKey}>
      <div class="date-pop-head">
        <button type="button" class="ghost small" aria-label={w.previous} onClick={() => setAt(addMonths(at, -1))}>
          ‹
        </button>
        <strong class="date-pop-title" aria-live="polite">
          {monthTitle(p.y, p.m, props.lang)}
        </strong>
        <button type="button" class="ghost small" aria-label={w.next} onClick={() => setAt(addMonths(at, 1))}>
          ›
        </button>
      </div>
      <table class="date-pop-grid" role="grid" ref={grid}>
        <thead>
          <tr>
            {weekdayNames(props.lang).map((d) => (
              <th key={d.long} scope="col" abbr={d.long}>
                {d.short}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {monthWeeks(p.y, p.m, props.lang).map((week, i) => (
            <tr key={i}>
              {week.map((d) => (
                <td key={d.iso}>
                  <button
                    type="button"
                    data-day={d.iso}
                    class={[
                      "date-day",
                      d.inMonth ? "" : "other",
                      d.iso === today ? "today" : "",
                      d.iso === props.value ? "chosen" : "",
                    ]
                      .filter(Boolean)
                      .join(" ")}
                    tabIndex={d.iso === at ? 0 : -1}
                    aria-label={longDay(d.iso, props.lang)}
                    aria-pressed={d.iso === props.value}
                    onClick={() => props.pick(d.iso)}
                  >
                    {d.day}
                  </button>
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <div class="date-pop-foot">
        <button type="button" class="ghost small" onClick={() => props.pick(today)}>
          {w.today}
        </button>
        {!props.required && (
          <button type="button" class="ghost small" onClick={() => props.pick("")}>
            {w.clear}
          </button>
        )}
      </div>
    </div>
  );
}

export function DateInput(props: DateInputProps) {
  const lang = props.lang ?? "fr";
  const w = words[lang];
  const [typed, setTyped] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [wrong, setWrong] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const field = useRef<HTMLInputElement>(null);

  // A click or a focus anywhere else closes the calendar.
  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away, true);
    document.addEventListener("focusin", away, true);
    return () => {
      document.removeEventListener("mousedown", away, true);
      document.removeEventListener("focusin", away, true);
    };
  }, [open]);

  /**
   * What the box holds (read from it: a blur or an Enter can come before the page has drawn the
   * last key), taken as the value when it is a date; left shown and marked when not.
   */
  const commit = (text: string) => {
    if (text === shownDay(props.value, lang)) {
      setWrong(false);
      return setTyped(null);
    }
    const v = readTypedDay(text, lang);
    if (v === null || (v === "" && props.required)) {
      setWrong(true);
      return;
    }
    setWrong(false);
    setTyped(null);
    if (v !== props.value) props.onValue(v);
  };
  const pick = (iso: string) => {
    setOpen(false);
    setTyped(null);
    setWrong(false);
    if (iso !== props.value) props.onValue(iso);
    field.current?.focus();
  };

  const shown = typed ?? shownDay(props.value, lang);
  return (
    // The field's own title is the box's, not the whole span's: over the calendar it would cover the month.
    <span class={props.class ? `date-field ${props.class}` : "date-field"} ref={box}>
      <input
        type="text"
        ref={field}
        id={props.id}
        class="date-text"
        inputMode="numeric"
        autoComplete="off"
        value={shown}
        placeholder={props.placeholder}
        aria-label={props["aria-label"]}
        aria-invalid={wrong || undefined}
        title={wrong ? w.wrong : props.title}
        size={10}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setTyped(text);
          setWrong(false);
          // A whole date is taken at once (a form sent next has it); a shorter one ("21/12") when
          // the field is left or with Enter.
          const v = isWholeDay(text) ? readTypedDay(text, lang) : null;
          if (v && v !== props.value) props.onValue(v);
        }}
        onBlur={(e) => commit(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            // The value is taken here; a form around the field is not sent by it.
            e.preventDefault();
            keepKeys(e);
            commit(e.currentTarget.value);
          } else if (e.key === "ArrowDown" && e.altKey) {
            e.preventDefault();
            setOpen(true);
          } else if (e.key === "Escape" && typed !== null) {
            e.stopPropagation();
            setTyped(null);
            setWrong(false);
          }
        }}
      />
      <button
        type="button"
        class="ghost date-open"
        aria-label={w.open}
        // Its tooltip would come up over the calendar it just opened, on the month's name.
        title={open ? undefined : w.open}
        aria-expanded={open}
        onClick={() => {
          if (field.current) commit(field.current.value);
          setOpen(!open);
        }}
      >
        <Icon name="calendar" size={16} />
      </button>
      {open && (
        <MonthPanel
          value={props.value}
          lang={lang}
          pick={pick}
          close={() => {
            setOpen(false);
            field.current?.focus();
          }}
          required={props.required}
        />
      )}
    </span>
  );
}
