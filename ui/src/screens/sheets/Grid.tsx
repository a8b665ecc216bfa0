// The grid over the whole address space of a sheet: only the cells in view are in the page, each
// part (scrolling cells, frozen rows, frozen columns, the frozen corner, the heads) in its own
// layer, with the in-place editor over the selected cell.

import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { gridKey, spillWidth } from "./cellKeys";
import { tc } from "./cellLinks";
import { CellEditor } from "./CellEditor";
import { ChartBoxes } from "./SheetChart";
import { address, colName, colNumber, CIRCULAR, isError, PENDING, SPILL } from "./engine";
import { cellStyle, ColumnLayout, MAX_COL_W, MIN_COL_W } from "./sheetparts";
import {
  HEAD_W,
  MAX_COLS,
  MAX_ROWS,
  ROW_H,
  scrollFor,
  sheetOffset,
  shown,
  SPACE_H,
  tallPx,
  SPACE_W,
  viewSize,
} from "./sheetModel";
import type { SheetStore } from "./store";

export function Grid(props: {
  store: SheetStore;
  /** The cells that have tasks, as "row,col" places (from 1). */
  marked?: Set<string>;
  /** Every row and column drawn (frozen ones included), whenever they change. */
  onCells?: (rows: number[], cols: number[]) => void;
  /** A key typed on the grid that edits: the selected cell's editor or the formula bar takes it. */
  onEditKey: (kind: "edit" | "type", text: string) => void;
}) {
  const { store } = props;
  const wb = store.wb.value;
  const sheet = store.sheetName.value;
  const sheetId = store.sheet.value?.id ?? "";
  const sel = store.sel.value;
  const range = store.range.value;
  const formats = store.formats.value;
  const layout = store.layout.value;
  const tick = store.tick.value;
  const draft = store.draft.value;
  const editMode = store.editMode.value;
  const busy = !store.cellsIn.value;
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, left: 0, height: 600, width: 1000 });
  // The comment under the pointer, shown beside its cell.
  const [hoverNote, setHoverNote] = useState<{ text: string; x: number; y: number } | null>(null);
  // A column being widened by its header's edge: the width follows the pointer, stored on release.
  const [dragW, setDragW] = useState<{ col: number; width: number } | null>(null);
  const widths = useMemo(
    () => (dragW ? new Map(layout.widths).set(dragW.col, dragW.width) : layout.widths),
    [layout.widths, dragW],
  );
  const cols = useMemo(() => new ColumnLayout(widths, MAX_COLS), [widths]);
  // Row heights, and the rows a filter hides (height 0).
  const hidden = store.hiddenRows.value;
  const filter = store.filter.value;
  const drawing = store.drawing.value;
  const rows = useMemo(() => {
    const h = new Map(layout.heights);
    for (const r of hidden) h.set(r, 0);
    return new ColumnLayout(h, MAX_ROWS, ROW_H);
  }, [layout.heights, hidden]);
  // The scroll bars span the used part of the sheet and a margin, not its million rows: a drag of
  // the bar moves a few rows, and scrolling past the end adds a screenful.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the workbook changes in place; tick counts its edits, so the extent is read again
  const used = useMemo(() => wb.extent(sheet), [wb, sheet, tick]);
  const [more, setMore] = useState({ rows: 0, cols: 0 });
  const screenRows = Math.ceil(view.height / ROW_H);
  const lastRow = Math.min(
    MAX_ROWS,
    Math.max(used.rows, sel.row, layout.frozen.rows, screenRows) + Math.max(50, screenRows) + more.rows,
  );
  const lastCol = Math.min(MAX_COLS, Math.max(used.cols, sel.col, layout.frozen.cols, 26) + 10 + more.cols);
  const fullH = rows.offset(lastRow + 1);
  const fullW = cols.offset(lastCol + 1);
  const spaceW = Math.min(fullW, SPACE_W);
  const spaceH = Math.min(fullH, SPACE_H);
  // A row of another height than the default says so; the default is the style sheet's.
  const tall = (r: number) => tallPx(rows.width(r));
  const fr = Math.min(layout.frozen.rows, MAX_ROWS - 1);
  const fc = Math.min(layout.frozen.cols, MAX_COLS - 1);
  const frozenH = rows.offset(fr + 1);
  const frozenW = cols.offset(fc + 1);

  // The sheet on screen has the keyboard, unless a field of the page has it.
  useEffect(() => {
    const el = box.current;
    const has = document.activeElement;
    if (el && (!has || has === document.body || !has.closest("input, select, textarea, [contenteditable=true]")))
      el.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, left: el.scrollLeft, ...viewSize(el) });
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  // Keep the selection in sight when the keyboard moves it (frozen rows and columns always are).
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const { height: h, width: wd } = viewSize(el);
    const top = sheetOffset(el.scrollTop, h, spaceH, fullH);
    const left = sheetOffset(el.scrollLeft, wd, spaceW, fullW);
    if (sel.row > fr) {
      const y = rows.offset(sel.row) - frozenH;
      const below = y + rows.width(sel.row) + ROW_H + frozenH;
      if (y < top) el.scrollTop = scrollFor(y, h, spaceH, fullH);
      else if (below > top + h) el.scrollTop = scrollFor(below - h, h, spaceH, fullH);
    }
    if (sel.col > fc) {
      const x = cols.offset(sel.col) - frozenW;
      const w = cols.width(sel.col);
      if (x < left) el.scrollLeft = scrollFor(x, wd, spaceW, fullW);
      else if (x + w + HEAD_W + frozenW > left + wd)
        el.scrollLeft = scrollFor(x + w + HEAD_W + frozenW - wd, wd, spaceW, fullW);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the selection only: scrolling or resizing must not pull the view back to it
  }, [sel.row, sel.col]);

  const top = sheetOffset(view.top, view.height, spaceH, fullH);
  const left = sheetOffset(view.left, view.width, spaceW, fullW);
  // Rows and columns past the frozen ones scroll under them.
  const r1 = Math.max(fr + 1, rows.colAt(top + frozenH));
  let r2 = r1;
  while (r2 < MAX_ROWS && rows.offset(r2 + 1) - top - frozenH < view.height) r2++;
  const c1 = Math.max(fc + 1, cols.colAt(left + frozenW));
  let c2 = c1;
  while (c2 < MAX_COLS && cols.offset(c2 + 1) - left - frozenW < view.width) c2++;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the store goes with the workbook shown; cells are asked for when the rows shown change
  useEffect(() => store.want(sheetId, r1, r2, fr), [r1, r2, fr, sheetId]);
  const rowList: number[] = [];
  for (let r = 1; r <= fr; r++) if (rows.width(r) > 0) rowList.push(r);
  for (let r = r1; r <= r2; r++) if (rows.width(r) > 0) rowList.push(r);
  const colList: number[] = [];
  for (let c = 1; c <= fc; c++) colList.push(c);
  for (let c = c1; c <= c2; c++) colList.push(c);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- rowList and colList are new arrays on every render, made from the bounds listed
  useEffect(() => props.onCells?.(rowList, colList), [r1, r2, c1, c2, fr, fc]);
  // Each part of the grid sits in its own layer: the scrolling cells, the frozen rows (they follow
  // the horizontal scroll), the frozen columns (the vertical one), the frozen corner, and the heads.
  // A cell keeps its place in its layer, keyed by that place, while the part of a row or column
  // scrolled past moves the whole layer: a scroll changes texts, not the position of every cell.
  const r1Top = rows.offset(r1);
  const y = (r: number) => ROW_H + (r <= fr ? rows.offset(r) : frozenH + rows.offset(r) - r1Top);
  const c1Left = cols.offset(c1);
  const x = (c: number) => HEAD_W + (c <= fc ? cols.offset(c) : frozenW + cols.offset(c) - c1Left);
  const dy = r1Top - top - frozenH;
  const dx = c1Left - left - frozenW;
  const slot = (r: number, c: number) => `${r <= fr ? `f${r}` : r - r1}:${c <= fc ? `f${c}` : c - c1}`;
  const select = (r: number, c: number, extend: boolean) => {
    const d = store.draft.peek();
    if (d !== null) void store.commit(d);
    // A cell under a merged area stands for the area's first cell.
    const m = drawing.coveredBy(r, c);
    store.select(m && !extend ? { row: m.r1, col: m.c1 } : { row: r, col: c }, extend);
  };

  const cell = (r: number, c: number) => {
    // A cell under a merged area is drawn by the area's first cell.
    if (drawing.coveredBy(r, c)) return null;
    const merged = drawing.mergeAt(r, c);
    const v = wb.get(sheet, r, c);
    const f = formats.at(r, c);
    const isSel = r === sel.row && c === sel.col;
    const inRange = r >= range.r1 && r <= range.r2 && c >= range.c1 && c <= range.c2;
    const frozen = r <= fr || c <= fc;
    const spill = wb.spillSource(sheet, r, c);
    const style = {
      ...cellStyle(f),
      ...drawing.cellStyle(r, c),
      ...drawing.condStyle(
        r,
        c,
        v,
        (t, row, col) => wb.evaluateAt(sheet, row, col, t.replace(/\bcell\b/gi, address(row, col))),
        rangeNumbers,
      ),
    };
    const w = merged ? cols.offset(merged.c2 + 1) - cols.offset(c) : cols.width(c);
    const h = merged ? rows.offset(merged.r2 + 1) - rows.offset(r) : rows.width(r);
    const shownText = v === PENDING ? "…" : drawing.shownValue(v, r, c, f?.number_format, shown, store.lang);
    const note = drawing.comments.get(`${r},${c}`);
    // A text runs on over the empty cells to its right, as in every spreadsheet; it stops at
    // the first filled one and at the frozen columns' edge.
    const runs =
      typeof v === "string" &&
      v !== PENDING &&
      !isError(v) &&
      shownText !== "" &&
      (!f?.text_align || f.text_align === "left");
    const runTo = runs && !merged ? spillWidth(cols.width(c), neighboursOf(r, c), view.width) : 0;
    const hasTasks = props.marked?.has(`${r},${c}`) ?? false;
    const filterHead = filter && r === filter.range.r1 && c >= filter.range.c1 && c <= filter.range.c2;
    return (
      <div
        key={slot(r, c)}
        class={`gc${merged ? " merged" : ""}${isSel ? " sel" : ""}${inRange && !isSel ? " inrange" : ""}${typeof v === "number" ? " num" : ""}${isError(v) ? " err" : ""}${frozen ? (r <= fr && c <= fc ? " frozen corner-frozen" : " frozen") : ""}${spill ? " spill" : ""}${runTo > cols.width(c) ? " runs" : ""}${hasTasks ? " has-tasks" : ""}${note ? " has-note" : ""}`}
        style={{ top: `${y(r)}px`, left: `${x(c)}px`, width: `${w}px`, ...tallPx(h), ...style }}
        data-cell={address(r, c)}
        title={
          v === CIRCULAR
            ? "Référence circulaire"
            : v === SPILL
              ? "Le résultat ne peut pas s'étendre\u00a0: une cellule de sa zone est remplie"
              : v === PENDING
                ? "Calcul en attente\u00a0: des cellules lues sont encore en chargement"
                : note
                  ? note
                  : hasTasks
                    ? tc.hasTasks
                    : undefined
        }
        onMouseDown={(e) => {
          // Shift+click extends the cells chosen, not a selection of the page's text.
          if (e.shiftKey) e.preventDefault();
          select(r, c, e.shiftKey);
        }}
        onMouseEnter={
          note
            ? () => setHoverNote({ text: note, x: x(c) + w + 4 + (c <= fc ? 0 : dx), y: y(r) + (r <= fr ? 0 : dy) })
            : undefined
        }
        onMouseLeave={note ? () => setHoverNote(null) : undefined}
        onDblClick={() => props.onEditKey("edit", "")}
      >
        {runTo > cols.width(c) ? (
          <span
            class="run-text"
            style={{ maxWidth: `${runTo - 8}px`, ...(style.background ? { background: style.background } : {}) }}
          >
            {shownText}
          </span>
        ) : (
          shownText
        )}
        {filterHead && (
          <button
            type="button"
            class={`filter-btn${filter.setting.columns[String(c - 1)]?.hidden?.length ? " on" : ""}`}
            data-filter-col={colName(c)}
            aria-label={`Filtrer la colonne ${colName(c)}`}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => (store.filterMenu.value = c)}
          >
            ▾
          </button>
        )}
      </div>
    );
  };
  // The cells right of one, while they stay in the same layer (frozen or scrolling) and in view.
  function* neighboursOf(r: number, c: number) {
    const last = c <= fc ? fc : c2;
    for (let k = c + 1; k <= last; k++) {
      const n = wb.get(sheet, r, k);
      yield { empty: n === null || n === "", width: cols.width(k) };
    }
  }
  const block = (rs: number[], cs: number[]) => {
    const out: JSX.Element[] = [];
    for (const r of rs)
      for (const c of cs) {
        const e = cell(r, c);
        if (e) out.push(e);
      }
    return out;
  };
  // The numbers of a rule's range, for a colour scale or a data bar without bounds.
  const scales = new Map<string, number[]>();
  function rangeNumbers(rg: { r1: number; c1: number; r2: number; c2: number }): number[] {
    const k = `${rg.r1},${rg.c1},${rg.r2},${rg.c2}`;
    let xs = scales.get(k);
    if (!xs) {
      xs = [];
      for (let r = rg.r1; r <= Math.min(rg.r2, rg.r1 + 10_000); r++)
        for (let c = rg.c1; c <= Math.min(rg.c2, rg.c1 + 100); c++) {
          const n = wb.get(sheet, r, c);
          if (typeof n === "number") xs.push(n);
        }
      scales.set(k, xs);
    }
    return xs;
  }
  const frozenRows = rowList.slice(0, fr);
  const scrollRows = rowList.slice(fr);
  const frozenCols = colList.slice(0, fc);
  const scrollCols = colList.slice(fc);
  const grip = (c: number) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startW = cols.width(c);
    let last = startW;
    const onMove = (m: MouseEvent) => {
      last = Math.min(MAX_COL_W, Math.max(MIN_COL_W, startW + m.clientX - startX));
      setDragW({ col: c, width: last });
    };
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      setDragW(null);
      if (last !== startW) void store.setWidth(c, last);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  const colHead = (c: number) => (
    <div
      key={c <= fc ? `f${c}` : c - c1}
      class={`gh col${c >= range.c1 && c <= range.c2 ? " on" : ""}${c <= fc ? " frozen" : ""}`}
      style={{ left: `${x(c)}px`, top: "0px", width: `${cols.width(c)}px` }}
      data-col={colName(c)}
    >
      {colName(c)}
      <span
        class="col-grip"
        title="Glisser pour changer la largeur\u202f; double-clic\u00a0: largeur par défaut"
        onMouseDown={grip(c)}
        onDblClick={() => void store.setWidth(c, null)}
      />
    </div>
  );
  const rowHead = (r: number) => (
    <div
      key={r <= fr ? `f${r}` : r - r1}
      class={`gh row${r >= range.r1 && r <= range.r2 ? " on" : ""}${r <= fr ? " frozen" : ""}`}
      style={{ top: `${y(r)}px`, left: "0px", ...tall(r) }}
    >
      {r}
    </div>
  );

  const inView = (p: { row: number; col: number }) => rowList.includes(p.row) && colList.includes(p.col);
  const onKey = (e: KeyboardEvent) => {
    // Keys typed into the cell editor bubble here: they are the editor's.
    if (e.target !== e.currentTarget) return;
    const a = gridKey(e);
    if (!a) return;
    e.preventDefault();
    // Keys typed faster than the editor opens are its own: the edit goes on with them.
    const open = store.draft.peek();
    if (open !== null && store.editMode.peek() === "replace" && a.kind === "type") {
      store.draft.value = open + a.text;
      return;
    }
    const at = store.sel.peek();
    switch (a.kind) {
      case "move":
        return store.step(a, a.extend);
      case "page": {
        const screen = Math.max(1, Math.floor(view.height / ROW_H) - 2);
        return store.moveTo({ row: at.row + a.dir * screen, col: at.col }, a.extend);
      }
      case "jump":
        return store.jump(a.dr, a.dc, a.extend);
      case "home":
        return store.moveTo({ row: 1, col: 1 });
      case "end":
        return store.toEnd();
      case "all":
        return store.selectAll();
      case "clear":
        return void store.clearSelection();
      case "undo":
        return void store.undo();
      case "redo":
        return void store.redo();
      case "edit":
      case "type":
        props.onEditKey(a.kind, a.kind === "type" ? a.text : "");
        // With the cell out of view there is no editor over it: the edit goes on in the formula bar.
        if (!inView(at)) requestAnimationFrame(() => document.getElementById("formula-input")?.focus());
    }
  };
  // The editor sits over the selected cell while that cell is in view.
  const editorAt =
    draft !== null && editMode && inView(sel)
      ? {
          left: x(sel.col) + (sel.col <= fc ? 0 : dx),
          top: y(sel.row) + (sel.row <= fr ? 0 : dy),
          width: cols.width(sel.col),
          height: rows.width(sel.row),
        }
      : null;

  return (
    <div
      class="grid-box"
      id="grid"
      ref={box}
      tabIndex={0}
      aria-busy={busy ? "true" : undefined}
      onKeyDown={onKey}
      onContextMenu={(e) => {
        // A cell's menu: the one clicked, or the selected one for the menu key.
        e.preventDefault();
        const hit = (e.target as HTMLElement).closest?.("[data-cell]") as HTMLElement | null;
        const rect = (hit ?? e.currentTarget).getBoundingClientRect();
        const p = hit ? posOfAddress(hit.dataset.cell!) : store.sel.peek();
        if (p) store.notes.openMenu(p.row, p.col, e.clientX || rect.left + 8, e.clientY || rect.top + 8);
      }}
      onScroll={(e) => {
        const el = e.currentTarget;
        const size = viewSize(el);
        setView({ top: el.scrollTop, left: el.scrollLeft, ...size });
        const atBottom = el.scrollTop > 0 && el.scrollTop + size.height >= spaceH - ROW_H;
        const atRight = el.scrollLeft > 0 && el.scrollLeft + size.width >= spaceW - 96;
        if (atBottom || atRight)
          setMore((m) => ({
            rows: m.rows + (atBottom ? Math.ceil(size.height / ROW_H) : 0),
            cols: m.cols + (atRight ? 10 : 0),
          }));
      }}
    >
      <div class="grid-space" style={{ height: `${spaceH}px`, width: `${spaceW}px` }} />
      <div
        class="grid-layer"
        style={{ top: `${view.top}px`, left: `${view.left}px`, width: `${view.width}px`, height: `${view.height}px` }}
      >
        <div class="grid-move" style={{ transform: `translate(${dx}px, ${dy}px)` }}>
          {block(scrollRows, scrollCols)}
          <ChartBoxes store={store} x={x} y={(r) => y(Math.max(r, fr + 1))} tick={tick} />
        </div>
        {fr > 0 && (
          <div class="grid-move" style={{ transform: `translateX(${dx}px)` }}>
            {block(frozenRows, scrollCols)}
          </div>
        )}
        {fc > 0 && (
          <div class="grid-move" style={{ transform: `translateY(${dy}px)` }}>
            {block(scrollRows, frozenCols)}
          </div>
        )}
        {fr > 0 && fc > 0 && <div class="grid-move">{block(frozenRows, frozenCols)}</div>}
        <div class="grid-move" style={{ transform: `translateX(${dx}px)` }}>
          {scrollCols.map(colHead)}
        </div>
        {fc > 0 && <div class="grid-move">{frozenCols.map(colHead)}</div>}
        <div class="grid-move" style={{ transform: `translateY(${dy}px)` }}>
          {scrollRows.map(rowHead)}
        </div>
        {fr > 0 && <div class="grid-move">{frozenRows.map(rowHead)}</div>}
        <div class="gh corner" style={{ top: "0px", left: "0px" }} />
        {(fr > 0 || fc > 0) && (
          <div class="freeze-line" style={{ top: `${ROW_H + frozenH}px`, left: `${HEAD_W + frozenW}px` }} />
        )}
        {hoverNote && (
          <div class="note-pop" role="tooltip" style={{ left: `${hoverNote.x}px`, top: `${hoverNote.y}px` }}>
            {hoverNote.text}
          </div>
        )}
        {editorAt && draft !== null && editMode && (
          <CellEditor {...editorAt} max={view.width - editorAt.left} store={store} text={draft} />
        )}
      </div>
      <span hidden>{tick}</span>
    </div>
  );
}

/** A cell's place from its address ("B3"). */
function posOfAddress(a: string): { row: number; col: number } | null {
  const m = /^([A-Z]+)(\d+)$/.exec(a);
  return m ? { row: Number(m[2]), col: colNumber(m[1]!) } : null;
}
