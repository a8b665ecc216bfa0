// A record whose text was edited on two computers at once: the version « conflit — <appareil> »
// named, its text shown on demand, and the choices to keep this text, the other, or both.

import { useState } from "preact/hooks";
import type { SyncConflictView } from "../../core/records";
import { formatDate } from "../format";

export const tc = {
  title: (name: string) => `Une version «\u00a0${name}\u00a0» existe`,
  why: (what: string) =>
    `${what} a été modifié sur deux ordinateurs avant qu'ils se synchronisent. Le texte affiché est le plus récent\u00a0; l'autre est gardé à part.`,
  show: "Voir l'autre texte",
  hide: "Masquer l'autre texte",
  keepThis: "Garder ce texte",
  keepOther: "Garder l'autre texte",
  keepBoth: "Garder les deux",
  keptAt: (at: string) => `Version gardée le ${at}`,
  settings: (n: number) =>
    n === 1 ? "1 texte modifié sur deux ordinateurs" : `${n} textes modifiés sur deux ordinateurs`,
  open: "Ouvrir",
  settled: "Marquer comme réglé",
  kinds: {
    nuvra_notes: "Note",
    scribo_documents: "Document",
    celva_cells: "Cellule",
  } as Record<string, string>,
  other: "Élément",
  noteWhat: "Le texte de cette note",
  noteBoth: "Garder les deux (l'autre en nouvelle note)",
  docWhat: "Le texte de ce document",
  docShow: "Voir l'autre texte dans les versions",
  docKept:
    "L'autre texte est une version du document : restaurez-la pour la garder (le texte actuel reste alors lui aussi dans les versions).",
};

export function ConflictNotice(props: {
  conflict: SyncConflictView;
  /** "Le texte de cette note", "Le texte de ce document". */
  what: string;
  busy: boolean;
  keepThis: () => void;
  /** Where the other text is seen elsewhere (a version panel): this replaces showing it here. */
  showOther?: () => void;
  showLabel?: string;
  keepOther?: () => void;
  keepBoth?: () => void;
  bothLabel?: string;
}) {
  const c = props.conflict;
  const [open, setOpen] = useState(false);
  return (
    <div class="confirm conflict" role="region" aria-live="polite" id="sync-conflict" aria-label={tc.title(c.name)}>
      <p>
        <strong>{tc.title(c.name)}</strong>
      </p>
      <p class="small">{props.what && tc.why(props.what)}</p>
      {open && (
        <>
          <p class="muted small">{tc.keptAt(formatDate(c.createdAt))}</p>
          <pre class="conflict-text" id="sync-conflict-text">
            {c.text}
          </pre>
        </>
      )}
      <div class="row wrap">
        <button
          type="button"
          class="ghost"
          id="sync-conflict-show"
          onClick={() => (props.showOther ? props.showOther() : setOpen(!open))}
        >
          {props.showOther ? (props.showLabel ?? tc.show) : open ? tc.hide : tc.show}
        </button>
        <button type="button" id="sync-conflict-this" disabled={props.busy} onClick={props.keepThis}>
          {tc.keepThis}
        </button>
        {props.keepOther && (
          <button type="button" class="ghost" id="sync-conflict-other" disabled={props.busy} onClick={props.keepOther}>
            {tc.keepOther}
          </button>
        )}
        {props.keepBoth && (
          <button type="button" class="ghost" id="sync-conflict-both" disabled={props.busy} onClick={props.keepBoth}>
            {props.bothLabel ?? tc.keepBoth}
          </button>
        )}
      </div>
    </div>
  );
}
