// The spreadsheet screen: the list of spreadsheets with the template gallery, and one
// spreadsheet open: sheet tabs, the formula bar and a grid over the whole address space that
// keeps only the visible cells in the page. Formulas are computed here (engine.ts); the core
// keeps the texts.

import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { userMessage } from "../../core/errors";
import type { CellDataType, Sheet, Spreadsheet, TemplateSummary } from "../../core/records";
import { Busy, ErrorLine } from "../../app/ui";
import { address, colName, CIRCULAR, constant, isError, shiftFormula, Workbook, type Value } from "./engine";

export const MAX_ROWS = 1_048_576;
export const MAX_COLS = 16_384;
const ROW_H = 22;
const COL_W = 96;
const HEAD_W = 64;

const CATEGORIES: Record<TemplateSummary["category"], string> = {
  finance: "Finances",
  productivity: "Productivité",
  business: "Entreprise",
  study: "Études",
  science: "Sciences",
  personal: "Personnel",
};

/** Templates by category, featured ones first within each. */
export function gallery(list: TemplateSummary[]): [string, TemplateSummary[]][] {
  const groups = new Map<string, TemplateSummary[]>();
  const sorted = [...list].sort((a, b) => Number(b.featured) - Number(a.featured));
  for (const t of sorted) {
    const g = groups.get(t.category) ?? [];
    g.push(t);
    groups.set(t.category, g);
  }
  return [...groups.entries()].sort((a, b) => Number(b[1][0]!.featured) - Number(a[1][0]!.featured));
}

/** The type a typed text is stored with. */
export function dataType(raw: string): CellDataType {
  if (raw.startsWith("=")) return "formula";
  const v = constant(raw);
  return typeof v === "number" ? "number" : typeof v === "boolean" ? "boolean" : "text";
}

export function shown(v: Value): string {
  if (v === null) return "";
  if (typeof v === "boolean") return v ? "VRAI" : "FAUX";
  if (typeof v === "number") return Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(12)));
  return v;
}

export function SheetsScreen(props: { sheetId?: string }): JSX.Element {
  const [id, setId] = useState<string | null>(props.sheetId ?? null);
  useEffect(() => setId(props.sheetId ?? null), [props.sheetId]);
  return id ? <SpreadsheetView id={id} onBack={() => (location.hash = "#/tableur")} /> : <SpreadsheetList onOpen={(s) => (location.hash = `#/tableur/${encodeURIComponent(s)}`)} />;
}

function SpreadsheetList({ onOpen }: { onOpen: (id: string) => void }) {
  const [list, setList] = useState<Spreadsheet[] | null>(null);
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [script, setScript] = useState<TemplateSummary | null>(null);
  useEffect(() => {
    invoke("cmd_celva_list_spreadsheets", {}).then(setList, (e) => setError(userMessage(e)));
    invoke("cmd_celva_list_templates", {}).then(setTemplates, (e) => setError(userMessage(e)));
  }, []);
  const run = async (fn: () => Promise<Spreadsheet>) => {
    setBusy(true);
    setError(null);
    try {
      onOpen((await fn()).id);
    } catch (e) {
      setError(userMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="page sheets-home" id="sheets-home">
      <h1>Celva</h1>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim()) void run(() => invoke("cmd_celva_create_spreadsheet", { input: { name: name.trim() }, requestId: crypto.randomUUID() }));
        }}
      >
        <input id="sheet-new-name" aria-label="Nom du classeur" placeholder="Nom du classeur" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        <button type="submit" id="sheet-create" disabled={busy || !name.trim()}>
          Nouveau classeur
        </button>
        {busy && <Busy>Création en cours…</Busy>}
      </form>
      <ErrorLine error={error} />
      <ul class="sheet-list" id="sheet-list">
        {list?.map((s) => (
          <li key={s.id}>
            <button type="button" class="link" onClick={() => onOpen(s.id)}>
              {s.name}
            </button>
          </li>
        ))}
      </ul>
      <h2>Modèles</h2>
      <div id="template-gallery">
        {gallery(templates).map(([cat, items]) => (
          <section key={cat}>
            <h3>{CATEGORIES[cat as TemplateSummary["category"]] ?? cat}</h3>
            <div class="tiles">
              {items.map((t) => (
                <div class="tile card" key={t.id} data-template={t.id}>
                  <strong>
                    {t.icon} {t.name_fr}
                  </strong>
                  {t.featured && <span class="chip">À la une</span>}
                  <p class="muted small">{t.description_fr}</p>
                  <div class="row">
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void run(() => invoke("cmd_celva_create_from_template", { templateId: t.id, spreadsheetName: t.name_fr, requestId: crypto.randomUUID() }))}
                    >
                      Utiliser ce modèle
                    </button>
                    {t.python_script && (
                      <button type="button" class="ghost" onClick={() => setScript(t)}>
                        Script Python
                      </button>
                    )}
                  </div>
                </div>
              ))}
            </div>
          </section>
        ))}
      </div>
      {script && (
        <div class="modal-back" onClick={() => setScript(null)}>
          <div class="panel modal" onClick={(e) => e.stopPropagation()}>
            <h2>{script.name_fr} : script Python</h2>
            <p class="muted small">Le script est montré tel quel ; cette version ne l'exécute pas.</p>
            <pre class="script">{script.python_script}</pre>
            <button type="button" onClick={() => setScript(null)}>
              Fermer
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

function SpreadsheetView({ id, onBack }: { id: string; onBack: () => void }) {
  const [book, setBook] = useState<Spreadsheet | null>(null);
  const [sheets, setSheets] = useState<Sheet[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [sel, setSel] = useState({ row: 1, col: 1 });
  const [draft, setDraft] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const wb = useMemo(() => new Workbook(), [id]);
  const byId = useRef(new Map<string, Sheet>());

  const fail = (e: unknown) => setError(userMessage(e));

  const loadAll = async () => {
    setLoading(true);
    try {
      const opened = await invoke("cmd_celva_get_spreadsheet", { id });
      if (!opened) throw { kind: "NotFound" };
      setBook(opened.spreadsheet);
      setSheets(opened.sheets);
      byId.current = new Map(opened.sheets.map((s) => [s.id, s]));
      const all = await Promise.all(opened.sheets.map((s) => invoke("cmd_celva_list_cells", { sheetId: s.id })));
      for (const s of opened.sheets) wb.clearSheet(s.name);
      wb.load(
        all.flatMap((cells, i) =>
          cells.filter((c) => c.value !== null).map((c) => ({ sheet: opened.sheets[i]!.name, row: c.row + 1, col: c.col + 1, raw: c.value! })),
        ),
      );
      setActive((a) => (a && byId.current.has(a) ? a : (opened.spreadsheet.active_sheet_id ?? opened.sheets[0]?.id ?? null)));
      setTick((t) => t + 1);
    } catch (e) {
      fail(e);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void loadAll(), [id]);

  const sheet = active ? byId.current.get(active) : undefined;
  const sheetName = sheet?.name ?? "";
  const raw = sheet ? wb.text(sheetName, sel.row, sel.col) : "";

  const commit = async (text: string, row = sel.row, col = sel.col) => {
    if (!sheet) return;
    setDraft(null);
    if (text === wb.text(sheetName, row, col)) return;
    wb.set(sheetName, row, col, text);
    setTick((t) => t + 1);
    try {
      await invoke("cmd_celva_set_cell", {
        sheetId: sheet.id,
        input: text === "" ? { row: row - 1, col: col - 1 } : { row: row - 1, col: col - 1, value: text, data_type: dataType(text) },
      });
    } catch (e) {
      fail(e);
    }
  };

  const structural = async (axis: "row" | "col", mode: "insert" | "delete") => {
    if (!sheet) return;
    const at = axis === "row" ? sel.row : sel.col;
    // Formulas of every sheet that point into the changed one are rewritten with the change.
    const writes: { sheet_id: string; row: number; col: number; value: string; data_type: CellDataType }[] = [];
    for (const s of sheets) {
      for (const c of wb.cellsOf(s.name)) {
        if (!c.raw.startsWith("=")) continue;
        const next = shiftFormula(c.raw, axis, mode, at, 1, s.name, sheetName);
        if (next === c.raw) continue;
        let { row, col } = c;
        if (s.id === sheet.id) {
          const v = axis === "row" ? row : col;
          if (mode === "insert" && v >= at) axis === "row" ? (row += 1) : (col += 1);
          if (mode === "delete" && v === at) continue;
          if (mode === "delete" && v > at) axis === "row" ? (row -= 1) : (col -= 1);
        }
        writes.push({ sheet_id: s.id, row: row - 1, col: col - 1, value: next, data_type: "formula" });
      }
    }
    try {
      await invoke("cmd_celva_apply_structural_change", {
        input: { sheet_id: sheet.id, axis, mode, index: at - 1, count: 1, cell_writes: writes },
      });
      await loadAll();
    } catch (e) {
      fail(e);
    }
  };

  const addSheet = async () => {
    try {
      const s = await invoke("cmd_celva_create_sheet", { spreadsheetId: id, name: `Feuille${sheets.length + 1}`, requestId: crypto.randomUUID() });
      await loadAll();
      setActive(s.id);
    } catch (e) {
      fail(e);
    }
  };

  return (
    <div class="page sheet-view" id="sheet-view">
      <header class="row">
        <button type="button" class="ghost" onClick={onBack}>
          ← Classeurs
        </button>
        <h1 id="sheet-title">{book?.name ?? ""}</h1>
        {loading && <Busy />}
        <div class="row sheet-tools">
          <button type="button" class="ghost" id="row-insert" onClick={() => void structural("row", "insert")}>
            Insérer une ligne au-dessus
          </button>
          <button type="button" class="ghost" id="row-delete" onClick={() => void structural("row", "delete")}>
            Supprimer la ligne
          </button>
          <button type="button" class="ghost" id="col-insert" onClick={() => void structural("col", "insert")}>
            Insérer une colonne à gauche
          </button>
          <button type="button" class="ghost" id="col-delete" onClick={() => void structural("col", "delete")}>
            Supprimer la colonne
          </button>
        </div>
      </header>
      <div class="formula-bar row">
        <span class="cell-name" id="cell-name">
          {address(sel.row, sel.col)}
        </span>
        <input
          id="formula-input"
          aria-label="Barre de formule"
          value={draft ?? raw}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commit(e.currentTarget.value).then(() => setSel((s) => ({ ...s, row: Math.min(MAX_ROWS, s.row + 1) })));
            } else if (e.key === "Escape") setDraft(null);
          }}
        />
      </div>
      <ErrorLine error={error} />
      {sheet && (
        <Grid
          key={sheet.id}
          tick={tick}
          wb={wb}
          sheet={sheetName}
          sel={sel}
          onSelect={(row, col) => {
            if (draft !== null) void commit(draft);
            setSel({ row, col });
          }}
          onType={(text) => setDraft(text)}
          onCommitDraft={() => draft !== null && void commit(draft).then(() => setSel((s) => ({ ...s, row: Math.min(MAX_ROWS, s.row + 1) })))}
          onClear={() => void commit("")}
        />
      )}
      <nav class="sheet-tabs" id="sheet-tabs">
        {sheets.map((s) => (
          <button
            type="button"
            key={s.id}
            class={s.id === active ? "on" : ""}
            style={s.color_hex ? { borderBottom: `3px solid ${s.color_hex}` } : undefined}
            onClick={() => setActive(s.id)}
          >
            {s.name}
          </button>
        ))}
        <button type="button" class="ghost" aria-label="Ajouter une feuille" onClick={() => void addSheet()}>
          +
        </button>
      </nav>
    </div>
  );
}

// The page never holds a box as tall as the sheet (23 million pixels): the scroll space is capped
// and a scroll position stands for a proportional place in the sheet.
const FULL_H = MAX_ROWS * ROW_H;
const FULL_W = MAX_COLS * COL_W;
export const SPACE_H = Math.min(FULL_H, 4_000_000);
export const SPACE_W = Math.min(FULL_W, 1_000_000);

/** The place in the sheet a scroll position stands for, in sheet pixels. */
export function sheetOffset(scroll: number, view: number, space: number, full: number): number {
  if (space - view <= 0) return 0;
  return Math.round((Math.min(scroll, space - view) * (full - view)) / (space - view));
}

/** The scroll position that shows a place of the sheet. */
export function scrollFor(offset: number, view: number, space: number, full: number): number {
  if (full - view <= 0) return 0;
  return Math.round((offset * (space - view)) / (full - view));
}

/** The cells a view shows from a place of the sheet (in sheet pixels), one more each way for the part-shown ones. */
export function visibleWindow(top: number, left: number, height: number, width: number) {
  const r1 = Math.max(1, Math.floor(top / ROW_H) + 1);
  const c1 = Math.max(1, Math.floor(left / COL_W) + 1);
  const r2 = Math.min(MAX_ROWS, r1 + Math.ceil(height / ROW_H) + 1);
  const c2 = Math.min(MAX_COLS, c1 + Math.ceil(width / COL_W) + 1);
  return { r1, c1, r2, c2, dy: top - (r1 - 1) * ROW_H, dx: left - (c1 - 1) * COL_W };
}

/**
 * The part of the grid box on screen. The box is never taller or wider than the window: were the
 * layout to let it grow to its scroll space, the grid would otherwise put millions of cells in
 * the page.
 */
export function viewSize(el: HTMLElement): { height: number; width: number } {
  const height = Math.min(el.clientHeight || 600, window.innerHeight || 600);
  const width = Math.min(el.clientWidth || 1000, window.innerWidth || 1000);
  return { height, width };
}

function Grid(props: {
  tick: number;
  wb: Workbook;
  sheet: string;
  sel: { row: number; col: number };
  onSelect: (row: number, col: number) => void;
  onType: (text: string) => void;
  onCommitDraft: () => void;
  onClear: () => void;
}) {
  const { wb, sheet, sel, onSelect } = props;
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, left: 0, height: 600, width: 1000 });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, left: el.scrollLeft, ...viewSize(el) });
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  // Keep the selection in sight when the keyboard moves it.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const { height: h, width: wd } = viewSize(el);
    const top = sheetOffset(el.scrollTop, h, SPACE_H, FULL_H);
    const left = sheetOffset(el.scrollLeft, wd, SPACE_W, FULL_W);
    const y = (sel.row - 1) * ROW_H;
    const x = (sel.col - 1) * COL_W;
    if (y < top) el.scrollTop = scrollFor(y, h, SPACE_H, FULL_H);
    else if (y + 2 * ROW_H > top + h) el.scrollTop = scrollFor(y + 2 * ROW_H - h, h, SPACE_H, FULL_H);
    if (x < left) el.scrollLeft = scrollFor(x, wd, SPACE_W, FULL_W);
    else if (x + COL_W + HEAD_W > left + wd) el.scrollLeft = scrollFor(x + COL_W + HEAD_W - wd, wd, SPACE_W, FULL_W);
  }, [sel.row, sel.col]);

  const w = visibleWindow(
    sheetOffset(view.top, view.height, SPACE_H, FULL_H),
    sheetOffset(view.left, view.width, SPACE_W, FULL_W),
    view.height,
    view.width,
  );
  // Cells are placed in a layer the size of the view that follows the scroll position. Each keeps
  // its place in the layer while the part of a row or column scrolled past moves the whole layer:
  // a scroll changes texts, not the position of every cell.
  const y = (r: number) => (r - w.r1) * ROW_H + ROW_H;
  const x = (c: number) => (c - w.c1) * COL_W + HEAD_W;
  const cells: JSX.Element[] = [];
  for (let r = w.r1; r <= w.r2; r++) {
    for (let c = w.c1; c <= w.c2; c++) {
      const v = wb.get(sheet, r, c);
      const isSel = r === sel.row && c === sel.col;
      const text = shown(v);
      // Keyed by place in the view, not by address: a scroll reuses the same boxes with new texts.
      cells.push(
        <div
          key={`${r - w.r1}:${c - w.c1}`}
          class={`gc${isSel ? " sel" : ""}${typeof v === "number" ? " num" : ""}${isError(v) ? " err" : ""}`}
          style={{ top: `${y(r)}px`, left: `${x(c)}px` }}
          data-cell={address(r, c)}
          title={v === CIRCULAR ? "Référence circulaire" : undefined}
          onMouseDown={() => onSelect(r, c)}
        >
          {text}
        </div>,
      );
    }
  }
  const colHeads: JSX.Element[] = [];
  const rowHeads: JSX.Element[] = [];
  for (let c = w.c1; c <= w.c2; c++)
    colHeads.push(
      <div key={`c${c - w.c1}`} class={`gh col${c === sel.col ? " on" : ""}`} style={{ left: `${x(c)}px`, top: "0px" }}>
        {colName(c)}
      </div>,
    );
  for (let r = w.r1; r <= w.r2; r++)
    rowHeads.push(
      <div key={`r${r - w.r1}`} class={`gh row${r === sel.row ? " on" : ""}`} style={{ top: `${y(r)}px`, left: "0px" }}>
        {r}
      </div>,
    );

  const onKey = (e: KeyboardEvent) => {
    const move = (dr: number, dc: number) => {
      e.preventDefault();
      onSelect(Math.min(MAX_ROWS, Math.max(1, sel.row + dr)), Math.min(MAX_COLS, Math.max(1, sel.col + dc)));
    };
    if (e.key === "ArrowDown") move(1, 0);
    else if (e.key === "ArrowUp") move(-1, 0);
    else if (e.key === "ArrowRight" || e.key === "Tab") move(0, 1);
    else if (e.key === "ArrowLeft") move(0, -1);
    else if (e.key === "Enter") {
      e.preventDefault();
      document.getElementById("formula-input")?.focus();
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      props.onClear();
    } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      props.onType(e.key);
      document.getElementById("formula-input")?.focus();
    }
  };

  return (
    <div
      class="grid-box"
      id="grid"
      ref={box}
      tabIndex={0}
      onKeyDown={onKey}
      onScroll={(e) => {
        const el = e.currentTarget;
        setView({ top: el.scrollTop, left: el.scrollLeft, ...viewSize(el) });
      }}
    >
      <div class="grid-space" style={{ height: `${SPACE_H}px`, width: `${SPACE_W}px` }} />
      <div class="grid-layer" style={{ top: `${view.top}px`, left: `${view.left}px`, width: `${view.width}px`, height: `${view.height}px` }}>
        <div class="grid-move" style={{ transform: `translate(${-w.dx}px, ${-w.dy}px)` }}>
          {cells}
        </div>
        <div class="grid-move" style={{ transform: `translateX(${-w.dx}px)` }}>
          {colHeads}
        </div>
        <div class="grid-move" style={{ transform: `translateY(${-w.dy}px)` }}>
          {rowHeads}
        </div>
        <div class="gh corner" style={{ top: "0px", left: "0px" }} />
      </div>
      <span hidden>{props.tick}</span>
    </div>
  );
}
