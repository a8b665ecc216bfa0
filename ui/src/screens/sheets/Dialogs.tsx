// The spreadsheet screen's small dialogs: a question answered yes or no, and the frame of the
// others (a title, what they ask, their main button and "Annuler").

import type { ComponentChildren } from "preact";

export function Confirm(props: { text: string; yes: string; onYes: () => void; onNo: () => void }) {
  return (
    <div class="modal-back" onClick={props.onNo}>
      <div class="panel modal confirm" role="alertdialog" id="sheet-confirm" onClick={(e) => e.stopPropagation()}>
        <p>{props.text}</p>
        <div class="row">
          <button type="button" id="sheet-confirm-yes" onClick={props.onYes}>
            {props.yes}
          </button>
          <button type="button" class="ghost" onClick={props.onNo}>
            Annuler
          </button>
        </div>
      </div>
    </div>
  );
}

export function Dialog(props: {
  id: string;
  title: string;
  /** The main button's text and action; the dialog closes before it runs. */
  ok: string;
  onOk: () => void;
  onClose: () => void;
  children: ComponentChildren;
  class?: string;
}) {
  return (
    <div class="modal-back" onClick={props.onClose}>
      <div
        class={`panel modal ${props.class ?? ""}`}
        role="dialog"
        aria-label={props.title}
        id={props.id}
        onClick={(e) => e.stopPropagation()}
      >
        <h2>{props.title}</h2>
        {props.children}
        <div class="row">
          <button
            type="button"
            id={`${props.id.replace(/-(dialog|menu)$/, "")}-apply`}
            onClick={() => {
              props.onClose();
              props.onOk();
            }}
          >
            {props.ok}
          </button>
          <button type="button" class="ghost" onClick={props.onClose}>
            Annuler
          </button>
        </div>
      </div>
    </div>
  );
}
