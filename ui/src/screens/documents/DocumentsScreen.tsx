// Documents: the lists (recent and trash) with search beside the open document. The state and
// the calls to the core are the store's (store.ts); the open document is DocView.

import { memo } from "../../app/memo";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { t } from "../../core/i18n";
import { navigate } from "../../app/router";
import { useLastError } from "../../app/lastError";
import { Busy, ErrorLine, useAction } from "../../app/ui";
import { afterPaint } from "./editor";
import { DocList } from "./DocList";
import { DocView } from "./DocView";
import { DocumentsStore } from "./store";
import { tio } from "./io/text";
import "prosemirror-view/style/prosemirror.css";

const T = t.documents;

// The open document's view is drawn again only when the document itself changes, not each time
// the list beside it does (or the list's busy state, right after a document is opened).
const OpenDocument = memo(DocView);

export function DocumentsScreen({ docId, trash = false }: { docId?: string; trash?: boolean }) {
  const store = useMemo(() => new DocumentsStore(), []);
  // The list's actions share one error line: a failure stays only until one of them works.
  const listLine = useLastError();
  const list = useAction(() => store.list(trash), listLine);
  const open = useAction((id: string) => store.open(id));
  // Asked before the first paint, not one frame after it: the document is what the screen waits for.
  const opening = useRef<Promise<unknown>>(Promise.resolve());
  const runOpen = open.run;
  useLayoutEffect(() => {
    if (docId) opening.current = runOpen(docId);
    else store.close();
  }, [store, docId, runOpen]);
  // The list once the document asked for is shown: it does not compete with it for the first frame.
  const runList = list.run;
  useEffect(() => {
    void opening.current.then(() => afterPaint(() => void runList()));
  }, [trash, runList]);
  const search = useAction((q: string) => store.search(q), listLine);
  const query = store.query.value;
  const runSearch = search.run;
  useEffect(() => {
    // An empty query only puts the list back: it is no action whose success says anything.
    const h = window.setTimeout(() => void (query.trim() ? runSearch(query) : store.search("")), 200);
    return () => window.clearTimeout(h);
  }, [store, query, runSearch]);
  const create = useAction(async () => navigate({ screen: "documents", docId: await store.create() }), listLine);
  const importing = useAction(async () => {
    const id = await store.importChosen();
    if (id) navigate({ screen: "documents", docId: id });
  }, listLine);
  const onSaved = useCallback((d: Parameters<DocumentsStore["saved"]>[0]) => store.saved(d), [store]);
  const reload = useRef(list.run);
  reload.current = list.run;
  const onGone = useCallback(() => {
    store.close();
    void reload.current();
    navigate({ screen: "documents" });
  }, [store]);
  const docs = store.docs.value;
  const doc = store.doc.value;
  return (
    <section class="page notes documents">
      <div class="notes-list">
        <div class="list-head">
          <h1>{trash ? T.trash : T.title}</h1>
          {!trash && (
            <button type="button" id="doc-new" disabled={create.busy} onClick={() => void create.run()}>
              {T.newDocument}
            </button>
          )}
          {!trash && (
            <button
              type="button"
              class="ghost"
              id="doc-import"
              disabled={importing.busy}
              onClick={() => void importing.run()}
            >
              {importing.busy ? tio.importing : tio.menuImport}
            </button>
          )}
        </div>
        {!trash && (
          <input
            type="search"
            id="doc-search"
            value={query}
            placeholder={T.search}
            aria-label={T.search}
            onInput={(e) => (store.query.value = e.currentTarget.value)}
          />
        )}
        {/* Over the window's corner: an import refused does not push the list down. */}
        <ErrorLine error={listLine.text.value} float />
        {store.notice.value && (
          <p class="muted small" id="doc-import-notice" role="status">
            {store.notice.value}
          </p>
        )}
        {list.busy && docs.length === 0 ? (
          <Busy>{t.app.loading}</Busy>
        ) : (
          <DocList
            docs={store.shown()}
            current={docId}
            trash={trash}
            searching={!!query.trim() && !!store.hits.value}
          />
        )}
        <div class="list-foot">
          <button
            type="button"
            class="link"
            id={trash ? "docs-back" : "docs-trash"}
            onClick={() => navigate(trash ? { screen: "documents" } : { screen: "documents", trash: true })}
          >
            {trash ? T.backToList : T.trash}
          </button>
        </div>
      </div>
      <div class="notes-main">
        <ErrorLine error={open.error} />
        {doc ? (
          // Keyed by its state too: the live view's editor is made when the view is.
          <OpenDocument
            key={doc.deleted_at == null ? doc.id : `trash:${doc.id}`}
            doc={doc}
            onSaved={onSaved}
            onGone={onGone}
          />
        ) : (
          !open.busy && <p class="muted pick">{T.pick}</p>
        )}
      </div>
    </section>
  );
}
