// The people of an invitation in the event editor: the organizer, each attendee with their answer,
// and the user's own answer to give (written back to the calendar it came from).

import type { JSX } from "preact";
import type { CalendarEvent } from "../../core/records";
import { cx } from "./text";

const who = (p: { address: string; name?: string | null }) => p.name ?? p.address.replace(/^mailto:/i, "");

export function People(props: { event: CalendarEvent; onAnswer: (answer: string) => void }): JSX.Element | null {
  const { event: e, onAnswer } = props;
  if (!e.organizer && e.attendees.length === 0) return null;
  return (
    <section class="cal-people" id="cal-people">
      {e.organizer && (
        <p class="small">
          {cx.organizer}&nbsp;: {who(e.organizer)}
        </p>
      )}
      {e.attendees.length > 0 && (
        <>
          <p class="small">{cx.attendees}&nbsp;:</p>
          <ul class="small">
            {e.attendees.map((a) => (
              <li key={a.address} data-attendee={a.address}>
                {who(a)} — {cx.partstats[a.partstat ?? "NEEDS-ACTION"] ?? a.partstat}
              </li>
            ))}
          </ul>
          <p class="row small">
            {cx.answer}&nbsp;:
            {Object.entries(cx.answers).map(([value, label]) => (
              <button key={value} type="button" class="ghost small" data-answer={value} onClick={() => onAnswer(value)}>
                {label}
              </button>
            ))}
          </p>
        </>
      )}
    </section>
  );
}
