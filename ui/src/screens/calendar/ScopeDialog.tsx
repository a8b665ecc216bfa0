// The question a change or a deletion of one occurrence of a series asks, as other calendars do:
// this occurrence, it and the following ones, or the whole series. Its own small dialog over the
// editor, where the eye is.

import type { EditScope } from "../../core/records";
import { cx } from "./text";

const SCOPES: EditScope[] = ["this_only", "this_and_future", "all"];

export function ScopeDialog(props: {
  question: string;
  busy: boolean;
  danger: boolean;
  onChoose: (scope: EditScope) => void;
  onCancel: () => void;
}) {
  return (
    <div class="modal-back" role="presentation" onClick={(e) => (e.stopPropagation(), props.onCancel())}>
      <div
        class="panel modal confirm-scope"
        id="cal-scope"
        role="alertdialog"
        aria-label={props.question}
        onClick={(e) => e.stopPropagation()}
      >
        <p>{props.question}</p>
        <div class="stack">
          {SCOPES.map((s) => (
            <button
              type="button"
              key={s}
              id={`cal-scope-${s}`}
              class={props.danger && s === "all" ? "danger" : ""}
              disabled={props.busy}
              onClick={() => props.onChoose(s)}
            >
              {cx.scopes[s]}
            </button>
          ))}
          <button type="button" class="ghost" onClick={props.onCancel}>
            {cx.cancel}
          </button>
        </div>
      </div>
    </div>
  );
}
