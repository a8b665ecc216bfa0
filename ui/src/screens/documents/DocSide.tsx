// The side panel of an open document: its versions and lineage, its story bible, its page
// properties and printing.

import type { Node } from "prosemirror-model";
import { t } from "../../core/i18n";
import type { Entity, ScriboDocument } from "../../core/records";
import { navigate } from "../../app/router";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import { NotesHere } from "../../app/links/NotesHere";
import { tp } from "../../app/printText";
import { BiblePanel } from "./BiblePanel";
import { PropertiesPanel } from "./PropertiesPanel";
import { Versions } from "./Versions";
import { ReviewPanel } from "./ReviewPanel";
import { declineDocument, documentTitles } from "./store";
import { tf } from "./formatText";
import type { EditorTicks } from "./Toolbar";
import type { EditorView } from "prosemirror-view";

const T = t.documents;

import type { SideTab } from "./sideTab";
export type { SideTab } from "./sideTab";

export function DocSide(props: {
  side: SideTab;
  setSide: (s: SideTab | null) => void;
  sideWidth: number | null;
  grabSide: (e: MouseEvent) => void;
  doc: ScriboDocument;
  onDocSaved: (d: ScriboDocument) => void;
  printDoc: () => void;
  versionsToken: number;
  flush: () => Promise<void>;
  onRestored: (d: ScriboDocument) => void;
  onEntities: (list: Entity[]) => Promise<void>;
  jumpToMention: (id: string) => Promise<void>;
  whole: () => Node | null;
  viewRef?: { current: EditorView | null };
  ticks?: EditorTicks;
}) {
  const { side, doc } = props;
  return (
    <aside
      class={side === "bible" ? "note-side doc-side wide" : "note-side doc-side"}
      style={props.sideWidth ? { width: `${props.sideWidth}px` } : undefined}
    >
      <span class="side-grip" title={T.sideResize} aria-hidden="true" onMouseDown={props.grabSide} />
      <div class="row side-head">
        <div class="segmented side-tabs" role="tablist">
          {(
            [
              ["versions", T.versions],
              ["bible", t.bible.tab],
              ["properties", T.properties],
              ["review", tf.review],
            ] as const
          ).map(([k, label]) => (
            <button
              type="button"
              key={k}
              role="tab"
              id={`tab-${k}`}
              aria-selected={side === k}
              class={side === k ? "on" : ""}
              onClick={() => props.setSide(k)}
            >
              {label}
            </button>
          ))}
        </div>
        <button
          type="button"
          class="ghost small"
          id="side-close"
          aria-label={T.sideClose}
          title={T.sideClose}
          onClick={() => props.setSide(null)}
        >
          ×
        </button>
      </div>
      {side === "review" ? (
        props.viewRef && props.ticks ? (
          <ReviewPanel viewRef={props.viewRef} ticks={props.ticks} />
        ) : null
      ) : side === "properties" ? (
        <>
          <PropertiesPanel doc={doc} onSaved={props.onDocSaved} />
          <div class="side-block" id="doc-printing">
            <h3>{tp.printing}</h3>
            <button type="button" class="ghost" id="doc-print" onClick={props.printDoc}>
              {tp.print}
            </button>
            <p class="muted small">{tp.shortcut}</p>
          </div>
        </>
      ) : side === "bible" ? (
        <BiblePanel
          documentId={doc.id}
          onEntities={props.onEntities}
          jumpToMention={(id) => void props.jumpToMention(id).catch(() => {})}
          contextAt={(from, to) => {
            const d = props.whole();
            if (!d) return "";
            const size = d.content.size;
            const a = Math.max(0, Math.min(from, size));
            const b = Math.max(a, Math.min(to, size));
            const before = d.textBetween(Math.max(0, a - 24), a, " ", " ");
            const after = d.textBetween(b, Math.min(size, b + 24), " ", " ");
            return `…${before}[${d.textBetween(a, b, " ", " ")}]${after}…`;
          }}
        />
      ) : (
        <>
          <Versions doc={doc} token={props.versionsToken} flush={props.flush} onRestored={props.onRestored} />
          <LineagePanel
            kind="scribo"
            id={doc.id}
            titles={documentTitles}
            open={(id) => navigate({ screen: "documents", docId: id })}
            decline={(audience) => declineDocument(doc.id, audience, props.flush)}
          />
          <NotesHere kind="scribo_document" artefactRef={doc.id} />
        </>
      )}
    </aside>
  );
}
