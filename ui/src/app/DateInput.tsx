// A date field that looks empty when it is: the web view draws an empty date input as a grey
// date (today's), which reads as a value. Empty and not being edited, it shows a word instead.

import type { JSX } from "preact";

export function DateInput(
  props: { placeholder: string } & Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "type" | "placeholder">,
) {
  const { placeholder, ...input } = props;
  const empty = input.value === "" || input.value === undefined || input.value === null;
  return (
    <span class="date-field" data-empty={empty ? "" : undefined} data-placeholder={placeholder}>
      <input type="date" {...input} />
    </span>
  );
}
