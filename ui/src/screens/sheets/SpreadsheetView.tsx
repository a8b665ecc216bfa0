// One spreadsheet open: its header, the tools, the formula bar, the grid with a side panel, the
// sheets' tabs and the question being asked. The state and the calls to the core are the store's.

import { useEffect, useLayoutEffect, useMemo, useState } from "preact/hooks";
import { ArtefactLinks } from "../../app/links/ArtefactLinks";
import { NotesHere } from "../../app/links/NotesHere";
import { TasksHere } from "../../app/links/TasksHere";
import { tasksMade } from "../../app/links/tasks";
import { printContent, printTable } from "../../app/print";
import { cellToShow } from "../../app/search/targets";
import { Busy, ErrorLine, useLoad } from "../../app/ui";
import { CELL_TASK, cellRef, cellsWithTasks, tc } from "./cellLinks";
import { Confirm } from "./Dialogs";
import { CellMenu, CommentEditor } from "./CellMenu";
import { address, colName } from "./engine";
import { FormulaBar } from "./FormulaBar";
import { Grid } from "./Grid";
import { ExportDialog, ImportNote } from "./ImportExport";
import { NamesPanel } from "./NamesPanel";
import { sheetRows } from "./print";
import { SheetTabs } from "./SheetTabs";
import { FilterMenu, SortDialog } from "./SortFilter";
import { rangeText } from "./sheetparts";
import { SheetStore, type Panel } from "./store";
import { Toolbar } from "./Toolbar";
import { VersionsPanel } from "./VersionsPanel";

const PANELS: [Panel, string][] = [
  ["names", "Noms"],
  ["versions", "Versions"],
  ["links", "Notes et tâches"],
];

export function SpreadsheetView({ id, onBack }: { id: string; onBack: () => void }) {
  const store = useMemo(() => new SheetStore(id), [id]);
  useEffect(() => () => store.dispose(), [store]);
  // Started with the first render, not after its frame: the request is what the first cells wait on.
  useLayoutEffect(() => void store.loadAll(), [store]);
  const active = store.active.value;
  const loadedAt = store.loadedAt.value;
  // The extras load again when another sheet is active or the workbook loads again.
  useLoad([active, loadedAt], () => active && store.loadSheetExtras(active));
  // A cell the search box asked to show, once the spreadsheet is loaded.
  const toShow = cellToShow.value;
  useEffect(() => {
    if (!toShow || toShow.spreadsheetId !== id || !loadedAt) return;
    cellToShow.value = null;
    const sheet = store.sheets.peek().find((x) => x.id === toShow.sheetId);
    if (sheet) store.goTo(`'${sheet.name.replace(/'/g, "''")}'!${colName(toShow.col + 1)}${toShow.row + 1}`);
  }, [toShow, loadedAt, store, id]);
  useClipboard(store);
  const marked = useTaskMarks(store);

  const book = store.book.value;
  const sheet = store.sheet.value;
  const sel = store.sel.value;
  const range = store.range.value;
  const panel = store.panel.value;
  const asking = store.asking.value;
  const cellsIn = store.cellsIn.value;
  const cellLabel = sheet ? tc.cellLabel(book?.name ?? "", sheet.name, address(sel.row, sel.col)) : "";

  return (
    <div class="page sheet-view" id="sheet-view">
      <header class="row">
        <button type="button" class="ghost" onClick={onBack}>
          ← Classeurs
        </button>
        <h1 id="sheet-title" title={book?.name ?? ""}>
          {book?.name ?? ""}
        </h1>
        {store.loading.value ? <Busy /> : !cellsIn && <Busy>Chargement des cellules…</Busy>}
        <div class="row sheet-tools">
          <button type="button" class="ghost" id="sheet-duplicate" onClick={() => void store.duplicate()}>
            Dupliquer
          </button>
          <button type="button" class="ghost" id="sheet-export" onClick={() => (store.exporting.value = true)}>
            Exporter…
          </button>
          <button
            type="button"
            class="ghost"
            id="sheet-print"
            // A sheet still coming in would print only its part already in.
            disabled={!cellsIn}
            onClick={() =>
              void store.line.attempt(() =>
                printContent(
                  printTable(sheetRows(store.wb.peek(), store.sheetName.peek(), (r, c) => store.shownAt(r, c))),
                  `${book?.name ?? ""} — ${store.sheetName.peek()}`,
                ),
              )
            }
          >
            Imprimer
          </button>
          {PANELS.map(([p, label]) => (
            <button
              type="button"
              key={p}
              class={panel === p ? "on" : "ghost"}
              id={`sheet-${p}-toggle`}
              onClick={() => (store.panel.value = panel === p ? null : p)}
            >
              {label}
            </button>
          ))}
        </div>
      </header>
      <ImportNote id={id} />
      <Toolbar store={store} />
      <FormulaBar store={store} />
      <ErrorLine error={store.error.value} />
      <div class="sheet-body">
        {sheet && (
          <Grid
            key={sheet.id}
            store={store}
            marked={marked.value}
            onCells={marked.onCells}
            onEditKey={(kind, text) =>
              kind === "edit"
                ? store.startEdit("edit", store.editTextAt(store.sel.peek().row, store.sel.peek().col))
                : store.startEdit("replace", text)
            }
          />
        )}
        {panel === "links" && (
          <ArtefactLinks
            id="sheet-links"
            class="side-panel"
            kind="celva_spreadsheet"
            artefactRef={id}
            label={book?.name ?? ""}
            tasks={{ types: ["celva_sheet"], id, label: book?.name ?? "", deepLink: id }}
            title={tc.linksOfBook}
          >
            {sheet && (
              <>
                <h2 class="links-of" id="cell-links-title">
                  {tc.linksOfCell(address(sel.row, sel.col), sheet.name)}
                </h2>
                <NotesHere
                  id="cell-notes-here"
                  kind={CELL_TASK}
                  artefactRef={cellRef(sheet.id, sel.row, sel.col)}
                  label={cellLabel}
                />
                <TasksHere
                  id="cell-tasks-here"
                  source={{
                    types: [CELL_TASK],
                    id: cellRef(sheet.id, sel.row, sel.col),
                    label: cellLabel,
                    deepLink: id,
                  }}
                />
              </>
            )}
          </ArtefactLinks>
        )}
        {panel === "versions" && (
          <VersionsPanel
            id={id}
            tick={store.versionsTick.value}
            onRestored={() => void store.loadAll()}
            take={(c) => store.takeBack(c)}
            ask={(a) => store.ask(a)}
            line={store.line}
          />
        )}
        {panel === "names" && (
          <NamesPanel
            id={id}
            names={store.names.value}
            sheets={store.sheets.value}
            suggestion={rangeText(range.r1, range.c1, range.r2, range.c2)}
            sheetId={sheet?.id ?? null}
            onChanged={() => store.reloadNames().catch(store.fail)}
            ask={(a) => store.ask(a)}
            line={store.line}
          />
        )}
      </div>
      <SheetTabs store={store} />
      {store.sorting.value && <SortDialog store={store} />}
      {store.exporting.value && <ExportDialog store={store} />}
      {store.filterMenu.value !== null && <FilterMenu store={store} col={store.filterMenu.value} />}
      <CellMenu store={store} />
      <CommentEditor store={store} />
      {asking && (
        <Confirm
          text={asking.text}
          yes={asking.yes}
          onNo={() => store.answer(false)}
          onYes={() => store.answer(true)}
        />
      )}
    </div>
  );
}

/** Copy and paste while the grid has the keyboard: tab-separated text. */
function useClipboard(store: SheetStore) {
  useEffect(() => {
    const gridFocused = () => document.activeElement?.id === "grid";
    const onCopy = (e: ClipboardEvent) => {
      if (!gridFocused() || !e.clipboardData) return;
      e.clipboardData.setData("text/plain", store.copyText());
      e.preventDefault();
    };
    const onPaste = (e: ClipboardEvent) => {
      if (!gridFocused() || !e.clipboardData) return;
      e.preventDefault();
      void store.pasteText(e.clipboardData.getData("text/plain"));
    };
    document.addEventListener("copy", onCopy);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("copy", onCopy);
      document.removeEventListener("paste", onPaste);
    };
  }, [store]);
}

/**
 * The cells on screen that have tasks, marked in the grid: counted again as the view moves and
 * whenever a task is made from a cell or a spreadsheet.
 */
function useTaskMarks(store: SheetStore) {
  const [inView, setInView] = useState<{ sheet: string; rows: number[]; cols: number[] } | null>(null);
  const [marked, setMarked] = useState<Set<string>>(new Set());
  const viewKey = inView
    ? `${inView.sheet}|${inView.rows[0]}-${inView.rows.at(-1)}|${inView.cols[0]}-${inView.cols.at(-1)}|${inView.rows.length}x${inView.cols.length}|${tasksMade.value}`
    : "";
  useEffect(() => {
    if (!inView) return;
    let live = true;
    const h = window.setTimeout(() => {
      cellsWithTasks(inView.sheet, inView.rows, inView.cols).then(
        (m) => live && setMarked(m),
        () => {},
      );
    }, 150);
    return () => {
      live = false;
      window.clearTimeout(h);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- viewKey spells out inView, a new object on every render
  }, [viewKey]);
  return {
    value: marked,
    onCells: (rows: number[], cols: number[]) => {
      const s = store.sheet.peek();
      if (s) setInView({ sheet: s.id, rows, cols });
    },
  };
}
