// A time field that reads what a person types: "1400", "14h", "9h30", "14:30" all mean the time
// they say, shown back as 14:00. The web view's own time field took "1400" as 00:00.

import { useRef, useState } from "preact/hooks";
import { keepKeys } from "./focus";
import { readTypedTime } from "./dates";

const wrongText = "Heure non reconnue\u00a0: écrivez-la hh:mm (14:00, 14h, 1400).";

export function TimeInput(props: {
  /** "HH:MM", or "" for none. */
  value: string;
  onValue: (hhmm: string) => void;
  id?: string;
  "aria-label"?: string;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const [wrong, setWrong] = useState(false);
  // A time is typed over, not into: the field selects what it holds when it takes the focus, and
  // the click that gave it keeps that selection.
  const focusedByClick = useRef(false);
  // The value follows each key (a time not understood is none, which the form refuses), so a form
  // sent with Enter has what is shown; leaving the field shows it back as hh:mm.
  const follow = (text: string) => {
    setTyped(text);
    setWrong(false);
    const v = readTypedTime(text) ?? "";
    if (v !== props.value) props.onValue(v);
  };
  // From the box itself: a blur can come before the page has drawn the last key.
  const leave = (text: string) => {
    if (readTypedTime(text) === null) return setWrong(true);
    setTyped(null);
  };
  return (
    <input
      type="text"
      id={props.id}
      class="time-text"
      inputMode="numeric"
      autoComplete="off"
      size={5}
      placeholder="hh:mm"
      value={typed ?? props.value}
      aria-label={props["aria-label"]}
      aria-invalid={wrong || undefined}
      title={wrong ? wrongText : undefined}
      onInput={(e) => follow(e.currentTarget.value)}
      onMouseDown={(e) => {
        focusedByClick.current = document.activeElement !== e.currentTarget;
      }}
      onFocus={(e) => e.currentTarget.select()}
      onMouseUp={(e) => {
        if (focusedByClick.current) e.preventDefault();
        focusedByClick.current = false;
      }}
      onBlur={(e) => leave(e.currentTarget.value)}
      onKeyDown={keepKeys}
    />
  );
}
