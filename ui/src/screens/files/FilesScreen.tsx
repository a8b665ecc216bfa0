// The file manager: disks, synchronised folders, category views and the trash on the left; the
// open folder (or a category view, search hits grouped by folder, or the trash) in the middle; the
// chosen item's actions on the right. The state is the store's (store.ts); this file lays out the
// views and hears the core's events.

import { useEffect, useMemo } from "preact/hooks";
import { t } from "../../core/i18n";
import { fileToShow } from "../../app/search/targets";
import { Busy, ErrorLine } from "../../app/ui";
import { PdfViewer } from "./PdfViewer";
import { FirstLaunch } from "./extras";
import { createFilesStore } from "./store";
import { createIndexedStore } from "./indexedStore";
import { IndexedFolders } from "./IndexedFolders";
import { FilesSide } from "./FilesSide";
import { ClipBar, FilesBars, InfoWithUndo, TransferBar } from "./FilesBars";
import { FlatList, FolderList } from "./FolderList";
import { SearchHits } from "./SearchHits";
import { TrashList } from "./TrashList";
import { Detail } from "./Detail";
import { ConflictDialog } from "./ConflictDialog";

export function FilesScreen() {
  const store = useMemo(createFilesStore, []);
  const indexed = useMemo(createIndexedStore, []);
  const view = store.view.value;

  useEffect(() => {
    store.start();
    // The indexed folders of a new session start their reading and their watch at the first look.
    indexed.start();
    const stopFollowing = store.follow();
    return () => {
      indexed.stop();
      stopFollowing();
    };
  }, [store, indexed]);

  // A file or folder the search box asked to show.
  const toShow = fileToShow.value;
  useEffect(() => {
    if (!toShow) return;
    fileToShow.value = null;
    if (toShow.folder) void store.openFolder(toShow.path);
    else store.showInFolder(toShow.path);
  }, [toShow, store]);

  // A change on disk in the open folder lists it again.
  useEffect(() => {
    if (view.kind !== "folder") return;
    return store.followFolder(view.path);
  }, [view, store]);

  const indexing = store.indexing.value;
  const pdf = store.pdf.value;
  return (
    <div class="files">
      <FilesSide store={store} />
      <section class="files-main">
        <FirstLaunch indexed={indexed} />
        <FilesBars store={store} />
        <ErrorLine error={store.error.value} />
        {store.busy.value && <Busy>{t.files.scanning}</Busy>}
        {/* The chosen item's column stands over the right of the list, under the bars above it. */}
        <div class="files-body">
          {view.kind === "none" && !store.busy.value && <p class="muted">{t.files.pickFolder}</p>}
          {view.kind === "folder" && <FolderList store={store} path={view.path} />}
          {view.kind === "flat" && <FlatList store={store} category={view.category} />}
          {view.kind === "search" && <SearchHits store={store} />}
          {view.kind === "trash" && <TrashList store={store} />}
          {view.kind === "indexed" && <IndexedFolders store={indexed} />}
          <Detail store={store} />
        </div>
        {/* What waits, what was done and the indexing under way float over the list's foot: the list does not move. */}
        <div class="files-float">
          <ClipBar store={store} />
          <InfoWithUndo store={store} />
          <TransferBar store={store} />
          {indexing && (
            <p class="muted small" id="files-indexing">
              {t.files.indexing(indexing.done, indexing.total)}
            </p>
          )}
        </div>
      </section>
      <ConflictDialog store={store} />
      {pdf && (
        <div class="pdf-overlay">
          <PdfViewer data={pdf.data} name={pdf.name} onClose={() => (store.pdf.value = null)} />
        </div>
      )}
    </div>
  );
}
