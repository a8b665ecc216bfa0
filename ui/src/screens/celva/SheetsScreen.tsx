// The spreadsheet screen: the list of spreadsheets with the template gallery, and one
// spreadsheet open: sheet tabs, the formula bar and a grid over the whole address space that
// keeps only the visible cells in the page. Formulas are computed here (engine.ts); the core
// keeps the texts.

import type { JSX } from "preact";
import { SpreadsheetRow } from "./SpreadsheetRow";
import { VersionActions } from "../../app/versions/VersionActions";
import { useSummaries } from "../../app/versions/summaries";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import { tl } from "../../app/lineage/text";
import { printContent, printTable } from "../../app/print";
import { sheetRows } from "./print";
import { ArtefactLinks } from "../../app/links/ArtefactLinks";
import { tasksMade, useTaskCounts } from "../../app/links/tasks";
import { NotesHere } from "../../app/links/NotesHere";
import { TasksHere } from "../../app/links/TasksHere";
import { CELL_TASK, cellRef, cellsWithTasks, markCellsGone, shiftCellAnchors, tc } from "./cellLinks";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { userMessage } from "../../core/errors";
import type { CellRef, RangeRef } from "fast-formula-parser";
import type {
  CellDataType,
  CellFormat,
  CellInput,
  NamedRange,
  Sheet,
  Spreadsheet,
  SpreadsheetSnapshot,
  TemplateSummary,
} from "../../core/records";
import { Busy, ErrorLine } from "../../app/ui";
import { Icon } from "../../app/icons";
import { editorKey, gridKey, spillWidth, type EditMode } from "./cellKeys";
import { editText, plainNumber, storedForm } from "./localeNumber";
import {
  address,
  colName,
  CIRCULAR,
  constant,
  isError,
  PENDING,
  shiftFormula,
  SPILL,
  Workbook,
  type Value,
} from "./engine";
import { BookLoad } from "./loading";
import {
  cellStyle,
  ColumnLayout,
  formatValue,
  type FormatFields,
  fromTsv,
  isPlain,
  layoutAfterColumnChange,
  layoutWithWidth,
  MAX_COL_W,
  MIN_COL_W,
  PALETTE,
  paletteHex,
  parseRangeRef,
  rangeText,
  readLayout,
  renameSheetIn,
  type SheetLayout,
  toTsv,
  withField,
} from "./sheetparts";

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
  if (typeof v === "number") return plainNumber(v);
  return v;
}

export function SheetsScreen(props: { sheetId?: string }): JSX.Element {
  const [id, setId] = useState<string | null>(props.sheetId ?? null);
  useEffect(() => setId(props.sheetId ?? null), [props.sheetId]);
  return id ? (
    <SpreadsheetView id={id} onBack={() => (location.hash = "#/tableur")} />
  ) : (
    <SpreadsheetList onOpen={(s) => (location.hash = `#/tableur/${encodeURIComponent(s)}`)} />
  );
}

function SpreadsheetList({ onOpen }: { onOpen: (id: string) => void }) {
  const [list, setList] = useState<Spreadsheet[] | null>(null);
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [script, setScript] = useState<TemplateSummary | null>(null);
  const [changed, setChanged] = useState(0);
  const summaries = useSummaries("cmd_celva_snapshot_summaries", changed);
  const taskCounts = useTaskCounts(["celva_sheet"], list?.map((s) => s.id) ?? []);
  useEffect(() => {
    invoke("cmd_celva_list_spreadsheets", {}).then(setList, (e) => setError(userMessage(e)));
  }, [changed]);
  useEffect(() => {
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
          if (name.trim())
            void run(() =>
              invoke("cmd_celva_create_spreadsheet", { input: { name: name.trim() }, requestId: crypto.randomUUID() }),
            );
        }}
      >
        <input
          id="sheet-new-name"
          aria-label="Nom du classeur"
          placeholder="Nom du classeur"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="submit" id="sheet-create" disabled={busy || !name.trim()}>
          Nouveau classeur
        </button>
        {busy && <Busy>Création en cours…</Busy>}
      </form>
      <ErrorLine error={error} />
      <ul class="sheet-list" id="sheet-list">
        {list?.map((s) => (
          <SpreadsheetRow
            key={s.id}
            s={s}
            summary={summaries.get(s.id)}
            tasks={taskCounts.get(s.id) ?? 0}
            onOpen={onOpen}
            onChanged={() => setChanged((n) => n + 1)}
          />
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
                  <strong class="tile-title">
                    <Icon name={t.icon} size={20} />
                    {t.name_fr}
                  </strong>
                  {t.featured && <span class="chip">À la une</span>}
                  <p class="muted small">{t.description_fr}</p>
                  <div class="row">
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() =>
                        void run(() =>
                          invoke("cmd_celva_create_from_template", {
                            templateId: t.id,
                            spreadsheetName: t.name_fr,
                            requestId: crypto.randomUUID(),
                          }),
                        )
                      }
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

/** One cell's place in the grid, 1-based. */
interface Pos {
  row: number;
  col: number;
}

/** The rectangle between two corners. */
export function rectOf(a: Pos, b: Pos) {
  return {
    r1: Math.min(a.row, b.row),
    c1: Math.min(a.col, b.col),
    r2: Math.max(a.row, b.row),
    c2: Math.max(a.col, b.col),
  };
}

const KIND: Record<SpreadsheetSnapshot["kind"], string> = {
  manual: "manuelle",
  auto: "automatique",
  variant: "variante",
};
const FORMATS: [NonNullable<FormatFields["number_format"]>, string][] = [
  ["general", "Standard"],
  ["number", "Nombre"],
  ["currency", "Monétaire"],
  ["percent", "Pourcentage"],
  ["date", "Date"],
];
/** Formats are written one cell at a time: a larger selection is refused rather than sent as thousands of writes. */
const MAX_FORMAT_CELLS = 5_000;
const AUTO_VERSION_MS = 5_000;
const fkey = (row: number, col: number) => `${row},${col}`;
/** The side panels, opened and closed from the header, one at a time. */
type Panel = "names" | "versions" | "links";
const PANELS: [Panel, string][] = [
  ["names", "Noms"],
  ["versions", "Versions"],
  ["links", "Notes et tâches"],
];

function Confirm(props: { text: string; yes: string; onYes: () => void; onNo: () => void }) {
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

function SpreadsheetView({ id, onBack }: { id: string; onBack: () => void }) {
  const [book, setBook] = useState<Spreadsheet | null>(null);
  const [sheets, setSheets] = useState<Sheet[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [sel, setSel] = useState<Pos>({ row: 1, col: 1 });
  const [anchor, setAnchor] = useState<Pos>({ row: 1, col: 1 });
  const [draft, setDraft] = useState<string | null>(null);
  /** How the edit under way began, when it is in the cell; null: none, or in the formula bar. */
  const [editMode, setEditMode] = useState<EditMode | null>(null);
  const [tick, setTick] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [wb, setWb] = useState(() => new Workbook());
  const [names, setNames] = useState<NamedRange[]>([]);
  const [formats, setFormats] = useState<Map<string, FormatFields>>(new Map());
  const [layout, setLayout] = useState<SheetLayout>(() => readLayout([]));
  const [panel, setPanel] = useState<Panel | null>(null);
  const [tabMenu, setTabMenu] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ text: string; yes: string; run: () => Promise<void> } | null>(null);
  const [versionsTick, setVersionsTick] = useState(0);
  /** Counts the loads of the whole spreadsheet, after which the formats and settings are read again. */
  const [loadedAt, setLoadedAt] = useState(0);
  const byId = useRef(new Map<string, Sheet>());
  const dragged = useRef<string | null>(null);
  const autoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const fail = (e: unknown) => setError(userMessage(e));

  // Changes are kept as an automatic version a few seconds after the last one (the core skips it
  // when nothing changed since the latest version), and when the spreadsheet is left.
  const autoVersion = () => {
    if (autoTimer.current) clearTimeout(autoTimer.current);
    autoTimer.current = setTimeout(() => {
      autoTimer.current = null;
      invoke("cmd_celva_auto_snapshot", { spreadsheetId: id }).then(
        (s) => s && setVersionsTick((t) => t + 1),
        () => undefined,
      );
    }, AUTO_VERSION_MS);
  };
  useEffect(
    () => () => {
      if (autoTimer.current) {
        clearTimeout(autoTimer.current);
        void invoke("cmd_celva_auto_snapshot", { spreadsheetId: id }).catch(() => undefined);
      }
    },
    [id],
  );

  // The cells come in by bands after the first frame (loading.ts): the rows on screen first.
  const bookLoad = useRef<BookLoad | null>(null);
  const [cellsIn, setCellsIn] = useState(false);
  useEffect(() => () => bookLoad.current?.stop(), [id]);
  const activeNow = useRef(active);
  activeNow.current = active;

  const loadAll = async () => {
    setLoading(true);
    bookLoad.current?.stop();
    try {
      const [opened, ranges] = await Promise.all([
        invoke("cmd_celva_get_spreadsheet", { id }),
        invoke("cmd_celva_list_named_ranges", { spreadsheetId: id }),
      ]);
      if (!opened) throw { kind: "NotFound" };
      const next = new Workbook();
      next.setNames(namedRefs(ranges, opened.sheets));
      byId.current = new Map(opened.sheets.map((s) => [s.id, s]));
      const shownId =
        activeNow.current && byId.current.has(activeNow.current)
          ? activeNow.current
          : (opened.spreadsheet.active_sheet_id ?? null);
      const load = new BookLoad(
        next,
        opened.sheets,
        (sheetId, [from, to]) =>
          invoke("cmd_celva_list_cells", {
            sheetId,
            range: { row_from: from, row_to: to, col_from: 0, col_to: Number.MAX_SAFE_INTEGER },
          }),
        {
          changed: () => setTick((t) => t + 1),
          done: () => setCellsIn(true),
          error: fail,
        },
      );
      bookLoad.current = load;
      setCellsIn(false);
      load.start(shownId, [0, Math.ceil((window.innerHeight || 800) / ROW_H) + 2]);
      setBook(opened.spreadsheet);
      setSheets(opened.sheets);
      setNames(ranges);
      setWb(next);
      setLoadedAt((n) => n + 1);
      setActive((a) =>
        a && byId.current.has(a)
          ? a
          : opened.spreadsheet.active_sheet_id && byId.current.has(opened.spreadsheet.active_sheet_id)
            ? opened.spreadsheet.active_sheet_id
            : (opened.sheets[0]?.id ?? null),
      );
      setTick((t) => t + 1);
    } catch (e) {
      fail(e);
    } finally {
      setLoading(false);
    }
  };
  /** Rewrites that read the whole book wait for every cell: a partly loaded sheet is never written back. */
  const whenAllIn = () => bookLoad.current?.whenComplete() ?? Promise.resolve();
  // Started with the first render, not after its frame: the request is what the first cells wait on.
  useLayoutEffect(() => void loadAll(), [id]);

  const sheet = active ? byId.current.get(active) : undefined;
  const sheetName = sheet?.name ?? "";
  // The cells on screen that have tasks, marked in the grid: counted again as the view moves and
  // whenever a task is made from a cell or a spreadsheet.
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
  }, [viewKey]);
  const cellLabel = sheet ? tc.cellLabel(book?.name ?? "", sheet.name, address(sel.row, sel.col)) : "";
  const raw = sheet ? wb.text(sheetName, sel.row, sel.col) : "";
  const range = rectOf(anchor, sel);

  // The formats and settings of the sheet on screen.
  const loadSheetExtras = async (sheetId: string) => {
    try {
      const [meta, settings] = await Promise.all([
        invoke("cmd_celva_get_cell_metadata", { sheetId }),
        invoke("cmd_celva_get_sheet_settings", { sheetId }),
      ]);
      const m = new Map<string, FormatFields>();
      for (const f of meta) {
        const { sheet_id: _s, row, col, ...fields } = f;
        m.set(fkey(row + 1, col + 1), withField(fields, "color_id", fields.color_id));
      }
      setFormats(m);
      setLayout(readLayout(settings));
    } catch (e) {
      fail(e);
    }
  };
  useEffect(() => {
    if (active) void loadSheetExtras(active);
  }, [active, loadedAt]);

  const select = (p: Pos, extend = false) => {
    setSel(p);
    if (!extend) setAnchor(p);
  };

  const commit = async (typed: string, row = sel.row, col = sel.col) => {
    if (!sheet) return;
    setDraft(null);
    setEditMode(null);
    // "75,5" is stored as the number 75.5; "12 €" also makes the cell an amount if it has no format.
    const form = storedForm(typed);
    const text = form.value;
    if (text === wb.text(sheetName, row, col)) return;
    wb.set(sheetName, row, col, text);
    setTick((t) => t + 1);
    try {
      await invoke("cmd_celva_set_cell", {
        sheetId: sheet.id,
        input:
          text === ""
            ? { row: row - 1, col: col - 1 }
            : { row: row - 1, col: col - 1, value: text, data_type: form.data_type },
      });
      const had = formats.get(fkey(row, col));
      if (form.format && !had?.number_format) {
        const f = withField(had, "number_format", form.format);
        setFormats((m) => new Map(m).set(fkey(row, col), f));
        await invoke("cmd_celva_set_cell_metadata", {
          metadata: { sheet_id: sheet.id, row: row - 1, col: col - 1, ...f },
        });
      }
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };

  const structural = async (axis: "row" | "col", mode: "insert" | "delete") => {
    if (!sheet) return;
    try {
      await whenAllIn();
    } catch (e) {
      return fail(e);
    }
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
      // Column widths are the interface's: they follow their columns here.
      const doc = axis === "col" ? layoutAfterColumnChange(layout.layoutDoc, at, mode) : null;
      if (doc)
        await invoke("cmd_celva_set_sheet_setting", {
          sheetId: sheet.id,
          key: "layout",
          valueJson: JSON.stringify(doc),
        });
      await loadAll();
      autoVersion();
    } catch (e) {
      return fail(e);
    }
    // The cells have moved whatever follows: the tasks follow them once the sheet shows the change.
    const name = sheet.name;
    await shiftCellAnchors(sheet.id, axis, mode, at, (r, c) =>
      tc.cellLabel(book?.name ?? "", name, address(r, c)),
    ).catch(fail);
  };

  // ---- sheets ----

  const addSheet = async () => {
    try {
      let n = sheets.length + 1;
      while (sheets.some((s) => s.name === `Feuille${n}`)) n++;
      const s = await invoke("cmd_celva_create_sheet", {
        spreadsheetId: id,
        name: `Feuille${n}`,
        requestId: crypto.randomUUID(),
      });
      await loadAll();
      setActive(s.id);
    } catch (e) {
      fail(e);
    }
  };

  const openSheet = (sheetId: string) => {
    setActive(sheetId);
    setTabMenu(false);
    select({ row: 1, col: 1 });
    void invoke("cmd_celva_set_active_sheet", { spreadsheetId: id, sheetId }).catch(() => undefined);
  };

  const renameOpen = useRef(false);
  const startRename = (sheetId: string) => {
    renameOpen.current = true;
    setRenaming(sheetId);
  };
  const renameSheet = async (s: Sheet, to: string) => {
    // Enter closes the field, whose blur then comes too: one rename only.
    if (!renameOpen.current) return;
    renameOpen.current = false;
    setRenaming(null);
    const from = s.name;
    const name = to.trim();
    if (!name || name === from) return;
    try {
      await whenAllIn();
      await invoke("cmd_celva_rename_sheet", { sheetId: s.id, newName: name });
      // Formulas that name the sheet follow its new name.
      for (const other of sheets) {
        const cells = wb
          .cellsOf(other.name)
          .filter((c) => c.raw.startsWith("="))
          .map((c) => ({ ...c, next: renameSheetIn(c.raw, from, name) }))
          .filter((c) => c.next !== c.raw);
        if (cells.length)
          await invoke("cmd_celva_set_cells_batch", {
            sheetId: other.id,
            cells: cells.map((c) => ({ row: c.row - 1, col: c.col - 1, value: c.next, data_type: "formula" as const })),
          });
      }
      await loadAll();
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };

  const reorder = async (ids: string[]) => {
    try {
      await invoke("cmd_celva_reorder_sheets", { spreadsheetId: id, orderedSheetIds: ids });
      await loadAll();
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };
  const move = (sheetId: string, by: number) => {
    const ids = sheets.map((s) => s.id);
    const i = ids.indexOf(sheetId);
    const j = i + by;
    if (i < 0 || j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j]!, ids[i]!];
    void reorder(ids);
  };
  const dropOn = (target: string) => {
    const from = dragged.current;
    dragged.current = null;
    if (!from || from === target) return;
    const ids = sheets.map((s) => s.id).filter((x) => x !== from);
    ids.splice(ids.indexOf(target), 0, from);
    void reorder(ids);
  };

  const colour = async (s: Sheet, choice: { id?: number; hex?: string }) => {
    setTabMenu(false);
    try {
      // One colour at a time: a palette entry clears the free colour and the other way round.
      await invoke(
        "cmd_celva_set_sheet_color_hex",
        choice.hex ? { sheetId: s.id, colorHex: choice.hex } : { sheetId: s.id },
      );
      await invoke("cmd_celva_set_sheet_color", choice.id ? { sheetId: s.id, colorId: choice.id } : { sheetId: s.id });
      await loadAll();
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };

  const deleteSheet = (s: Sheet) => {
    setTabMenu(false);
    if (sheets.length <= 1) {
      setError("Un classeur garde au moins une feuille.");
      return;
    }
    setAsking({
      text: `Supprimer la feuille « ${s.name} » et tout son contenu ?`,
      yes: "Supprimer la feuille",
      run: async () => {
        await invoke("cmd_celva_delete_sheet", { sheetId: s.id });
        if (active === s.id) setActive(sheets.find((x) => x.id !== s.id)?.id ?? null);
        await loadAll();
        autoVersion();
        // The sheet is gone whatever follows: the screen shows it first.
        await markCellsGone([s.id]).catch(fail);
      },
    });
  };

  const duplicate = async () => {
    if (!book) return;
    try {
      const copy = await invoke("cmd_celva_duplicate_spreadsheet", {
        id,
        name: `${book.name} (copie)`,
        requestId: crypto.randomUUID(),
      });
      location.hash = `#/tableur/${encodeURIComponent(copy.id)}`;
    } catch (e) {
      fail(e);
    }
  };

  // ---- formats, widths, frozen panes ----

  const current = formats.get(fkey(sel.row, sel.col));
  const applyFormat = async <K extends keyof FormatFields>(k: K, v: FormatFields[K] | "clear") => {
    if (!sheet) return;
    const cells = (range.r2 - range.r1 + 1) * (range.c2 - range.c1 + 1);
    if (cells > MAX_FORMAT_CELLS) {
      setError(`La sélection est trop grande pour la mettre en forme (${MAX_FORMAT_CELLS} cellules au plus).`);
      return;
    }
    const next = new Map(formats);
    const writes: CellFormat[] = [];
    for (let r = range.r1; r <= range.r2; r++)
      for (let c = range.c1; c <= range.c2; c++) {
        const f = v === "clear" ? {} : withField(formats.get(fkey(r, c)), k, v);
        if (isPlain(f)) next.delete(fkey(r, c));
        else next.set(fkey(r, c), f);
        writes.push({ sheet_id: sheet.id, row: r - 1, col: c - 1, ...f });
      }
    setFormats(next);
    try {
      for (let i = 0; i < writes.length; i += 50)
        await Promise.all(
          writes.slice(i, i + 50).map((metadata) => invoke("cmd_celva_set_cell_metadata", { metadata })),
        );
      autoVersion();
    } catch (e) {
      fail(e);
      if (active) void loadSheetExtras(active);
    }
  };

  const setWidth = async (col: number, width: number | null) => {
    if (!sheet) return;
    const doc = layoutWithWidth(layout.layoutDoc, col, width);
    const widths = new Map(layout.widths);
    if (width === null) widths.delete(col);
    else widths.set(col, Math.min(MAX_COL_W, Math.max(MIN_COL_W, Math.round(width))));
    setLayout({ ...layout, widths, layoutDoc: doc });
    try {
      await invoke("cmd_celva_set_sheet_setting", { sheetId: sheet.id, key: "layout", valueJson: JSON.stringify(doc) });
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };

  const frozenNow = layout.frozen.rows > 0 || layout.frozen.cols > 0;
  const freeze = async () => {
    if (!sheet) return;
    const frozen = frozenNow ? { rows: 0, cols: 0 } : { rows: sel.row - 1, cols: sel.col - 1 };
    setLayout({ ...layout, frozen });
    try {
      await invoke("cmd_celva_set_sheet_setting", {
        sheetId: sheet.id,
        key: "frozen",
        valueJson: JSON.stringify(frozen),
      });
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };

  // ---- clipboard: tab-separated text, as other spreadsheets and text editors exchange it ----

  const gridFocused = () => document.activeElement?.id === "grid";
  const copyText = () => {
    const rows: string[][] = [];
    for (let r = range.r1; r <= Math.min(range.r2, range.r1 + 9_999); r++) {
      const line: string[] = [];
      for (let c = range.c1; c <= range.c2; c++)
        line.push(formatValue(wb.get(sheetName, r, c), formats.get(fkey(r, c))?.number_format, shown));
      rows.push(line);
    }
    return toTsv(rows);
  };
  const pasteText = async (text: string) => {
    if (!sheet) return;
    const rows = fromTsv(text);
    if (!rows.length) return;
    const inputs: CellInput[] = [];
    rows.forEach((line, i) =>
      line.forEach((v, j) => {
        const row = sel.row + i;
        const col = sel.col + j;
        if (row > MAX_ROWS || col > MAX_COLS) return;
        const form = storedForm(v);
        wb.set(sheetName, row, col, form.value);
        inputs.push(
          v === ""
            ? { row: row - 1, col: col - 1 }
            : { row: row - 1, col: col - 1, value: form.value, data_type: form.data_type },
        );
      }),
    );
    const width = Math.max(...rows.map((l) => l.length));
    setAnchor(sel);
    setSel({ row: Math.min(MAX_ROWS, sel.row + rows.length - 1), col: Math.min(MAX_COLS, sel.col + width - 1) });
    setTick((t) => t + 1);
    try {
      for (let i = 0; i < inputs.length; i += 1000)
        await invoke("cmd_celva_set_cells_batch", { sheetId: sheet.id, cells: inputs.slice(i, i + 1000) });
      autoVersion();
    } catch (e) {
      fail(e);
    }
  };
  useEffect(() => {
    const onCopy = (e: ClipboardEvent) => {
      if (!gridFocused() || !e.clipboardData) return;
      e.clipboardData.setData("text/plain", copyText());
      e.preventDefault();
    };
    const onPaste = (e: ClipboardEvent) => {
      if (!gridFocused() || !e.clipboardData) return;
      e.preventDefault();
      void pasteText(e.clipboardData.getData("text/plain"));
    };
    document.addEventListener("copy", onCopy);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("copy", onCopy);
      document.removeEventListener("paste", onPaste);
    };
  });

  const reloadNames = async () => {
    const ranges = await invoke("cmd_celva_list_named_ranges", { spreadsheetId: id });
    setNames(ranges);
    wb.setNames(namedRefs(ranges, sheets));
    setTick((t) => t + 1);
  };

  const tabColour = (s: Sheet) => s.color_hex ?? paletteHex(s.color_id);

  // An edit ends with a key: committed, then the selection moves and the grid has the keyboard
  // again, so that the next typed value goes into the next cell.
  const focusGrid = () => document.getElementById("grid")?.focus();
  const onEditorKey = (e: KeyboardEvent & { currentTarget: HTMLInputElement }, mode: EditMode) => {
    const a = editorKey(e, mode);
    if (!a) return;
    e.preventDefault();
    if (a.kind === "cancel") {
      setDraft(null);
      setEditMode(null);
      focusGrid();
      return;
    }
    const from = sel;
    const to = {
      row: Math.min(MAX_ROWS, Math.max(1, from.row + a.dr)),
      col: Math.min(MAX_COLS, Math.max(1, from.col + a.dc)),
    };
    void commit(e.currentTarget.value, from.row, from.col);
    select(to);
    focusGrid();
  };
  const startEdit = (mode: EditMode, text: string) => {
    setEditMode(mode);
    setDraft(text);
  };

  return (
    <div class="page sheet-view" id="sheet-view">
      <header class="row">
        <button type="button" class="ghost" onClick={onBack}>
          ← Classeurs
        </button>
        <h1 id="sheet-title">{book?.name ?? ""}</h1>
        {loading ? <Busy /> : !cellsIn && <Busy>Chargement des cellules…</Busy>}
        <div class="row sheet-tools">
          <button type="button" class="ghost" id="sheet-duplicate" onClick={() => void duplicate()}>
            Dupliquer
          </button>
          <button
            type="button"
            class="ghost"
            id="sheet-print"
            // A sheet still coming in would print only its part already in.
            disabled={!cellsIn}
            onClick={() =>
              void printContent(
                printTable(
                  sheetRows(wb, sheetName, (r, c, v) => formatValue(v, formats.get(fkey(r, c))?.number_format, shown)),
                ),
                `${book?.name ?? ""} — ${sheetName}`,
              ).catch(fail)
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
              onClick={() => setPanel(panel === p ? null : p)}
            >
              {label}
            </button>
          ))}
        </div>
      </header>
      <div class="row sheet-toolbar" id="sheet-toolbar">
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
        <span class="sep" />
        <button
          type="button"
          class={current?.font_weight === "bold" ? "on fmt" : "ghost fmt"}
          id="fmt-bold"
          title="Gras"
          aria-pressed={current?.font_weight === "bold"}
          onClick={() => void applyFormat("font_weight", current?.font_weight === "bold" ? null : "bold")}
        >
          <b>G</b>
        </button>
        <button
          type="button"
          class={current?.font_style === "italic" ? "on fmt" : "ghost fmt"}
          id="fmt-italic"
          title="Italique"
          aria-pressed={current?.font_style === "italic"}
          onClick={() => void applyFormat("font_style", current?.font_style === "italic" ? null : "italic")}
        >
          <i>I</i>
        </button>
        {(["left", "center", "right"] as const).map((a) => (
          <button
            type="button"
            key={a}
            class={current?.text_align === a ? "on fmt" : "ghost fmt"}
            id={`fmt-align-${a}`}
            aria-pressed={current?.text_align === a}
            onClick={() => void applyFormat("text_align", current?.text_align === a ? null : a)}
          >
            {a === "left" ? "Gauche" : a === "center" ? "Centre" : "Droite"}
          </button>
        ))}
        <select
          id="fmt-number"
          aria-label="Format des nombres"
          value={current?.number_format ?? "general"}
          onChange={(e) =>
            void applyFormat(
              "number_format",
              e.currentTarget.value === "general" ? null : (e.currentTarget.value as FormatFields["number_format"]),
            )
          }
        >
          {FORMATS.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
        <label class="colour-pick" title="Couleur du texte">
          A
          <input
            type="color"
            id="fmt-color"
            aria-label="Couleur du texte"
            value={current?.color_hex ?? paletteHex(current?.color_id) ?? "#000000"}
            onChange={(e) => void applyFormat("color_hex", e.currentTarget.value)}
          />
        </label>
        <label class="colour-pick" title="Couleur de fond">
          ▧
          <input
            type="color"
            id="fmt-bg"
            aria-label="Couleur de fond"
            value={current?.bg_color_hex ?? paletteHex(current?.bg_color_id) ?? "#ffffff"}
            onChange={(e) => void applyFormat("bg_color_hex", e.currentTarget.value)}
          />
        </label>
        <button type="button" class="ghost" id="fmt-clear" onClick={() => void applyFormat("color_id", "clear")}>
          Effacer la mise en forme
        </button>
        <span class="sep" />
        <button type="button" class="ghost" id="sheet-freeze" onClick={() => void freeze()}>
          {frozenNow ? "Libérer les volets" : "Figer les volets"}
        </button>
      </div>
      <div class="formula-bar row">
        <span class="cell-name" id="cell-name">
          {range.r1 === range.r2 && range.c1 === range.c2
            ? address(sel.row, sel.col)
            : rangeText(range.r1, range.c1, range.r2, range.c2)}
        </span>
        <input
          id="formula-input"
          aria-label="Barre de formule"
          value={draft ?? editText(raw)}
          placeholder={
            sheet && wb.spillSource(sheetName, sel.row, sel.col)
              ? "Résultat d'une formule au-dessus ou à gauche"
              : undefined
          }
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => onEditorKey(e, "edit")}
        />
      </div>
      <ErrorLine error={error} />
      <div class="sheet-body">
        {sheet && (
          <Grid
            key={sheet.id}
            tick={tick}
            wb={wb}
            sheet={sheetName}
            sel={sel}
            range={range}
            formats={formats}
            widths={layout.widths}
            frozen={layout.frozen}
            onSelect={(row, col, extend) => {
              if (draft !== null) void commit(draft);
              select({ row, col }, extend);
            }}
            editor={
              draft !== null && editMode
                ? { text: draft, onInput: setDraft, onKey: (e) => onEditorKey(e, editMode) }
                : null
            }
            onType={(text) => startEdit("replace", text)}
            onEdit={() => startEdit("edit", editText(raw))}
            onClear={() => void commit("")}
            onResize={(col, w) => void setWidth(col, w)}
            busy={!cellsIn}
            marked={marked}
            onCells={(rows, cols) => setInView({ sheet: sheet.id, rows, cols })}
            onView={(r1, r2, frozen) => {
              if (frozen) bookLoad.current?.want(sheet.id, 0, frozen);
              bookLoad.current?.want(sheet.id, r1 - 1, r2);
            }}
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
          <VersionsPanel id={id} tick={versionsTick} onRestored={() => void loadAll()} ask={setAsking} fail={fail} />
        )}
        {panel === "names" && (
          <NamesPanel
            id={id}
            names={names}
            sheets={sheets}
            suggestion={rangeText(range.r1, range.c1, range.r2, range.c2)}
            sheetId={sheet?.id ?? null}
            onChanged={() => reloadNames().catch(fail)}
            ask={setAsking}
            fail={fail}
          />
        )}
      </div>
      <nav class="sheet-tabs" id="sheet-tabs" role="tablist" aria-label="Feuilles">
        {sheets.map((s) =>
          renaming === s.id ? (
            <input
              key={s.id}
              id="sheet-rename-input"
              aria-label="Nom de la feuille"
              value={s.name}
              ref={(el) => el?.focus()}
              onKeyDown={(e) => {
                if (e.key === "Enter") void renameSheet(s, e.currentTarget.value);
                else if (e.key === "Escape") {
                  renameOpen.current = false;
                  setRenaming(null);
                }
              }}
              onBlur={(e) => void renameSheet(s, e.currentTarget.value)}
            />
          ) : (
            <button
              type="button"
              key={s.id}
              role="tab"
              aria-selected={s.id === active}
              class={s.id === active ? "sheet-tab on" : "sheet-tab"}
              data-sheet={s.name}
              draggable
              style={tabColour(s) ? { borderBottom: `4px solid ${tabColour(s)}` } : undefined}
              onClick={() => (s.id === active ? setTabMenu(!tabMenu) : openSheet(s.id))}
              onDblClick={() => startRename(s.id)}
              onDragStart={(e) => {
                dragged.current = s.id;
                e.dataTransfer?.setData("text/plain", s.name);
              }}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                dropOn(s.id);
              }}
            >
              {s.name}
            </button>
          ),
        )}
        <button
          type="button"
          class="ghost"
          id="sheet-add"
          aria-label="Ajouter une feuille"
          onClick={() => void addSheet()}
        >
          +
        </button>
        {tabMenu && sheet && (
          <div class="tab-menu panel" id="sheet-tab-menu" role="menu">
            <button type="button" id="sheet-rename" onClick={() => (setTabMenu(false), startRename(sheet.id))}>
              Renommer
            </button>
            <button
              type="button"
              id="sheet-left"
              disabled={sheets[0]?.id === sheet.id}
              onClick={() => move(sheet.id, -1)}
            >
              Vers la gauche
            </button>
            <button
              type="button"
              id="sheet-right"
              disabled={sheets[sheets.length - 1]?.id === sheet.id}
              onClick={() => move(sheet.id, 1)}
            >
              Vers la droite
            </button>
            <div class="row swatches" aria-label="Couleur de l'onglet">
              {PALETTE.map((hex, i) => (
                <button
                  type="button"
                  key={hex}
                  class={`swatch${sheet.color_id === i + 1 ? " on" : ""}`}
                  data-color={i + 1}
                  style={{ background: hex }}
                  aria-label={`Couleur ${i + 1}`}
                  onClick={() => void colour(sheet, { id: i + 1 })}
                />
              ))}
              <input
                type="color"
                id="sheet-color-hex"
                aria-label="Autre couleur"
                value={sheet.color_hex ?? "#888888"}
                onChange={(e) => void colour(sheet, { hex: e.currentTarget.value })}
              />
              <button type="button" class="ghost" onClick={() => void colour(sheet, {})}>
                Sans couleur
              </button>
            </div>
            <button type="button" class="danger" id="sheet-delete" onClick={() => deleteSheet(sheet)}>
              Supprimer la feuille
            </button>
          </div>
        )}
      </nav>
      {asking && (
        <Confirm
          text={asking.text}
          yes={asking.yes}
          onNo={() => setAsking(null)}
          onYes={() => {
            const run = asking.run;
            setAsking(null);
            run().catch(fail);
          }}
        />
      )}
    </div>
  );
}

/** Named ranges as the engine reads them: a range scoped to a sheet points into it, the others into the first sheet. */
export function namedRefs(ranges: NamedRange[], sheets: Sheet[]): { name: string; ref: CellRef | RangeRef }[] {
  const first = [...sheets].sort((a, b) => a.order_index - b.order_index)[0];
  const out: { name: string; ref: CellRef | RangeRef }[] = [];
  for (const n of ranges) {
    const sheet = sheets.find((s) => s.id === n.sheet_id) ?? first;
    const ref = sheet ? parseRangeRef(n.range_ref, sheet.name) : null;
    if (ref) out.push({ name: n.name, ref });
  }
  return out;
}

type Ask = (a: { text: string; yes: string; run: () => Promise<void> }) => void;

function VersionsPanel(props: {
  id: string;
  tick: number;
  onRestored: () => void;
  ask: Ask;
  fail: (e: unknown) => void;
}) {
  const [list, setList] = useState<SpreadsheetSnapshot[] | null>(null);
  const [label, setLabel] = useState("");
  const load = () => invoke("cmd_celva_list_snapshots", { spreadsheetId: props.id }).then(setList, props.fail);
  useEffect(() => void load(), [props.id, props.tick]);
  const create = async () => {
    try {
      await invoke("cmd_celva_create_snapshot", {
        input: { spreadsheet_id: props.id, kind: "manual", ...(label.trim() ? { label: label.trim() } : {}) },
        requestId: crypto.randomUUID(),
      });
      setLabel("");
      await load();
    } catch (e) {
      props.fail(e);
    }
  };
  const restore = (s: SpreadsheetSnapshot) =>
    props.ask({
      text: `Restaurer la version du ${new Date(s.snapshot_at).toLocaleString("fr-FR")} ? Le contenu actuel est d'abord gardé comme version automatique.`,
      yes: "Restaurer",
      run: async () => {
        await invoke("cmd_celva_auto_snapshot", { spreadsheetId: props.id });
        await invoke("cmd_celva_restore_snapshot", { snapshotId: s.id });
        props.onRestored();
        await load();
      },
    });
  return (
    <aside class="panel side-panel" id="sheet-versions">
      <h2>Versions</h2>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <input
          id="sheet-version-label"
          aria-label="Nom de la version"
          placeholder="Nom de la version"
          value={label}
          onInput={(e) => setLabel(e.currentTarget.value)}
        />
        <button type="submit" id="sheet-version-create">
          Créer une version
        </button>
      </form>
      <p class="muted small">Une version automatique est gardée quelques secondes après chaque modification.</p>
      {list?.length === 0 && <p class="muted">Aucune version pour l'instant.</p>}
      <ul class="version-list">
        {list?.map((s) => (
          <li key={s.id} data-kind={s.kind}>
            <span>
              <strong>{s.label ?? new Date(s.snapshot_at).toLocaleString("fr-FR")}</strong>
              <span class="muted small">
                {" "}
                · {KIND[s.kind]}
                {s.label ? ` · ${new Date(s.snapshot_at).toLocaleString("fr-FR")}` : ""}
              </span>
            </span>
            <button type="button" class="ghost" onClick={() => restore(s)}>
              Restaurer
            </button>
            <VersionActions
              shownAs={s.label ?? new Date(s.snapshot_at).toLocaleString("fr-FR")}
              label={s.label}
              onRename={(label) =>
                invoke("cmd_celva_rename_snapshot", { id: s.id, ...(label ? { label } : {}) }).then(load)
              }
              onDelete={() => invoke("cmd_celva_delete_snapshot", { id: s.id }).then(load)}
            />
          </li>
        ))}
      </ul>
      <LineagePanel
        kind="celva"
        id={props.id}
        titles={async () =>
          new Map(((await invoke("cmd_celva_list_spreadsheets", {})) ?? []).map((x) => [x.id, x.name]))
        }
        open={(other) => (location.hash = `#/tableur/${encodeURIComponent(other)}`)}
        decline={async (audience) => {
          const book = await invoke("cmd_celva_get_spreadsheet", { id: props.id });
          const copy = await invoke("cmd_celva_duplicate_spreadsheet", {
            id: props.id,
            name: tl.copyName(book?.spreadsheet.name ?? "", audience),
            requestId: crypto.randomUUID(),
          });
          return copy.id;
        }}
      />
    </aside>
  );
}

function NamesPanel(props: {
  id: string;
  names: NamedRange[];
  sheets: Sheet[];
  suggestion: string;
  sheetId: string | null;
  onChanged: () => void;
  ask: Ask;
  fail: (e: unknown) => void;
}) {
  const [editing, setEditing] = useState<NamedRange | null>(null);
  const [form, setForm] = useState({ name: "", ref: props.suggestion, scope: "", description: "" });
  useEffect(() => {
    if (!editing) setForm((f) => ({ ...f, ref: props.suggestion }));
  }, [props.suggestion]);
  const edit = (n: NamedRange | null) => {
    setEditing(n);
    setForm(
      n
        ? { name: n.name, ref: n.range_ref, scope: n.sheet_id ?? "", description: n.description ?? "" }
        : { name: "", ref: props.suggestion, scope: "", description: "" },
    );
  };
  const save = async () => {
    try {
      if (editing)
        await invoke("cmd_celva_update_named_range", {
          id: editing.id,
          patch: {
            name: form.name,
            range_ref: form.ref,
            description: form.description.trim() ? form.description : null,
          },
        });
      else
        await invoke("cmd_celva_create_named_range", {
          input: {
            spreadsheet_id: props.id,
            sheet_id: form.scope || null,
            name: form.name,
            range_ref: form.ref,
            ...(form.description.trim() ? { description: form.description } : {}),
          },
        });
      edit(null);
      props.onChanged();
    } catch (e) {
      props.fail(e);
    }
  };
  const remove = (n: NamedRange) =>
    props.ask({
      text: `Supprimer le nom « ${n.name} » ? Les formules qui l'utilisent afficheront #NAME?.`,
      yes: "Supprimer le nom",
      run: async () => {
        await invoke("cmd_celva_delete_named_range", { id: n.id });
        if (editing?.id === n.id) edit(null);
        props.onChanged();
      },
    });
  const scopeName = (n: NamedRange) => props.sheets.find((s) => s.id === n.sheet_id)?.name ?? "Classeur";
  return (
    <aside class="panel side-panel" id="sheet-names">
      <h2>Plages nommées</h2>
      {props.names.length === 0 && (
        <p class="muted">Aucun nom. Un nom remplace une référence dans les formules, comme =SUM(revenus).</p>
      )}
      <ul class="names-list" id="sheet-names-list">
        {props.names.map((n) => (
          <li key={n.id} data-name={n.name}>
            <span>
              <strong>{n.name}</strong> <code>{n.range_ref}</code> <span class="muted small">({scopeName(n)})</span>
              {n.description && <span class="muted small block">{n.description}</span>}
            </span>
            <span class="row">
              <button type="button" class="ghost" onClick={() => edit(n)}>
                Modifier
              </button>
              <button type="button" class="ghost" onClick={() => remove(n)}>
                Supprimer
              </button>
            </span>
          </li>
        ))}
      </ul>
      <form
        class="stack"
        id="sheet-name-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h3>{editing ? `Modifier « ${editing.name} »` : "Nouveau nom"}</h3>
        <input
          name="name"
          aria-label="Nom"
          placeholder="Nom (lettres, chiffres, _)"
          value={form.name}
          onInput={(e) => setForm({ ...form, name: e.currentTarget.value })}
        />
        <input
          name="ref"
          aria-label="Plage"
          placeholder="A1 ou A1:B10"
          value={form.ref}
          onInput={(e) => setForm({ ...form, ref: e.currentTarget.value })}
        />
        <select
          name="scope"
          aria-label="Portée"
          value={form.scope}
          disabled={!!editing}
          onChange={(e) => setForm({ ...form, scope: e.currentTarget.value })}
        >
          <option value="">Classeur (première feuille)</option>
          {props.sheets.map((s) => (
            <option key={s.id} value={s.id}>
              Feuille {s.name}
            </option>
          ))}
        </select>
        <input
          name="description"
          aria-label="Description"
          placeholder="Description (facultative)"
          value={form.description}
          onInput={(e) => setForm({ ...form, description: e.currentTarget.value })}
        />
        <div class="row">
          <button type="submit" id="sheet-name-save" disabled={!form.name.trim() || !form.ref.trim()}>
            {editing ? "Enregistrer" : "Ajouter le nom"}
          </button>
          {editing && (
            <button type="button" class="ghost" onClick={() => edit(null)}>
              Annuler
            </button>
          )}
        </div>
      </form>
    </aside>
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
  sel: Pos;
  range: { r1: number; c1: number; r2: number; c2: number };
  formats: Map<string, FormatFields>;
  widths: Map<number, number>;
  frozen: { rows: number; cols: number };
  onSelect: (row: number, col: number, extend: boolean) => void;
  /** The edit under way in the selected cell, drawn over it. */
  editor: {
    text: string;
    onInput: (text: string) => void;
    onKey: (e: KeyboardEvent & { currentTarget: HTMLInputElement }) => void;
  } | null;
  onType: (text: string) => void;
  onEdit: () => void;
  onClear: () => void;
  onResize: (col: number, width: number | null) => void;
  /** The cells are still coming in. */
  busy?: boolean;
  /** The rows on screen (1-based, inclusive) and the frozen ones, whenever they change. */
  onView?: (r1: number, r2: number, frozenRows: number) => void;
  /** The cells that have tasks, as "row,col" places (from 1). */
  marked?: Set<string>;
  /** Every row and column drawn (frozen ones included), whenever they change. */
  onCells?: (rows: number[], cols: number[]) => void;
}) {
  const { wb, sheet, sel, range, onSelect } = props;
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, left: 0, height: 600, width: 1000 });
  // A column being widened by its header's edge: the width follows the pointer, stored on release.
  const [dragW, setDragW] = useState<{ col: number; width: number } | null>(null);
  const widths = useMemo(
    () => (dragW ? new Map(props.widths).set(dragW.col, dragW.width) : props.widths),
    [props.widths, dragW],
  );
  const cols = useMemo(() => new ColumnLayout(widths, MAX_COLS), [widths]);
  const fullW = cols.total;
  const spaceW = Math.min(fullW, SPACE_W);
  const fr = Math.min(props.frozen.rows, MAX_ROWS - 1);
  const fc = Math.min(props.frozen.cols, MAX_COLS - 1);
  const frozenH = fr * ROW_H;
  const frozenW = cols.offset(fc + 1);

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
    const top = sheetOffset(el.scrollTop, h, SPACE_H, FULL_H);
    const left = sheetOffset(el.scrollLeft, wd, spaceW, fullW);
    if (sel.row > fr) {
      const y = (sel.row - 1) * ROW_H - frozenH;
      if (y < top) el.scrollTop = scrollFor(y, h, SPACE_H, FULL_H);
      else if (y + 2 * ROW_H + frozenH > top + h)
        el.scrollTop = scrollFor(y + 2 * ROW_H + frozenH - h, h, SPACE_H, FULL_H);
    }
    if (sel.col > fc) {
      const x = cols.offset(sel.col) - frozenW;
      const w = cols.width(sel.col);
      if (x < left) el.scrollLeft = scrollFor(x, wd, spaceW, fullW);
      else if (x + w + HEAD_W + frozenW > left + wd)
        el.scrollLeft = scrollFor(x + w + HEAD_W + frozenW - wd, wd, spaceW, fullW);
    }
  }, [sel.row, sel.col]);

  const top = sheetOffset(view.top, view.height, SPACE_H, FULL_H);
  const left = sheetOffset(view.left, view.width, spaceW, fullW);
  // Rows and columns past the frozen ones scroll under them.
  const r1 = Math.max(fr + 1, Math.floor((top + frozenH) / ROW_H) + 1);
  const r2 = Math.min(MAX_ROWS, r1 + Math.ceil(view.height / ROW_H) + 1);
  const c1 = Math.max(fc + 1, cols.colAt(left + frozenW));
  let c2 = c1;
  while (c2 < MAX_COLS && cols.offset(c2 + 1) - left - frozenW < view.width) c2++;
  useEffect(() => props.onView?.(r1, r2, fr), [r1, r2, fr]);
  const rowList: number[] = [];
  for (let r = 1; r <= fr; r++) rowList.push(r);
  for (let r = r1; r <= r2; r++) rowList.push(r);
  const colList: number[] = [];
  for (let c = 1; c <= fc; c++) colList.push(c);
  for (let c = c1; c <= c2; c++) colList.push(c);
  useEffect(() => props.onCells?.(rowList, colList), [r1, r2, c1, c2, fr, fc]);
  // Each part of the grid sits in its own layer: the scrolling cells, the frozen rows (they follow
  // the horizontal scroll), the frozen columns (the vertical one), the frozen corner, and the heads.
  // A cell keeps its place in its layer, keyed by that place, while the part of a row or column
  // scrolled past moves the whole layer: a scroll changes texts, not the position of every cell.
  const y = (r: number) => ROW_H + (r <= fr ? (r - 1) * ROW_H : frozenH + (r - r1) * ROW_H);
  const c1Left = cols.offset(c1);
  const x = (c: number) => HEAD_W + (c <= fc ? cols.offset(c) : frozenW + cols.offset(c) - c1Left);
  const dy = (r1 - 1) * ROW_H - top - frozenH;
  const dx = c1Left - left - frozenW;
  const slot = (r: number, c: number) => `${r <= fr ? `f${r}` : r - r1}:${c <= fc ? `f${c}` : c - c1}`;

  const cell = (r: number, c: number) => {
    const v = wb.get(sheet, r, c);
    const f = props.formats.get(`${r},${c}`);
    const isSel = r === sel.row && c === sel.col;
    const inRange = r >= range.r1 && r <= range.r2 && c >= range.c1 && c <= range.c2;
    const frozen = r <= fr || c <= fc;
    const spill = wb.spillSource(sheet, r, c);
    const style = cellStyle(f);
    const shownText = v === PENDING ? "…" : formatValue(v, f?.number_format, shown);
    // A text runs on over the empty cells to its right, as in every spreadsheet; it stops at
    // the first filled one and at the frozen columns' edge.
    const runs =
      typeof v === "string" &&
      v !== PENDING &&
      !isError(v) &&
      shownText !== "" &&
      (!f?.text_align || f.text_align === "left");
    const runTo = runs ? spillWidth(cols.width(c), neighboursOf(r, c), view.width) : 0;
    const hasTasks = props.marked?.has(`${r},${c}`) ?? false;
    return (
      <div
        key={slot(r, c)}
        class={`gc${isSel ? " sel" : ""}${inRange && !isSel ? " inrange" : ""}${typeof v === "number" ? " num" : ""}${isError(v) ? " err" : ""}${frozen ? (r <= fr && c <= fc ? " frozen corner-frozen" : " frozen") : ""}${spill ? " spill" : ""}${runTo > cols.width(c) ? " runs" : ""}${hasTasks ? " has-tasks" : ""}`}
        style={{ top: `${y(r)}px`, left: `${x(c)}px`, width: `${cols.width(c)}px`, ...style }}
        data-cell={address(r, c)}
        title={
          v === CIRCULAR
            ? "Référence circulaire"
            : v === SPILL
              ? "Le résultat ne peut pas s'étendre : une cellule de sa zone est remplie"
              : v === PENDING
                ? "Calcul en attente : des cellules lues sont encore en chargement"
                : hasTasks
                  ? tc.hasTasks
                  : undefined
        }
        onMouseDown={(e) => onSelect(r, c, e.shiftKey)}
        onDblClick={() => props.onEdit()}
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
    for (const r of rs) for (const c of cs) out.push(cell(r, c));
    return out;
  };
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
      if (last !== startW) props.onResize(c, last);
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
        title="Glisser pour changer la largeur ; double-clic : largeur par défaut"
        onMouseDown={grip(c)}
        onDblClick={() => props.onResize(c, null)}
      />
    </div>
  );
  const rowHead = (r: number) => (
    <div
      key={r <= fr ? `f${r}` : r - r1}
      class={`gh row${r >= range.r1 && r <= range.r2 ? " on" : ""}${r <= fr ? " frozen" : ""}`}
      style={{ top: `${y(r)}px`, left: "0px" }}
    >
      {r}
    </div>
  );

  const onKey = (e: KeyboardEvent) => {
    // Keys typed into the cell editor bubble here: they are the editor's.
    if (e.target !== e.currentTarget) return;
    const a = gridKey(e);
    if (!a) return;
    e.preventDefault();
    if (a.kind === "move")
      onSelect(
        Math.min(MAX_ROWS, Math.max(1, sel.row + a.dr)),
        Math.min(MAX_COLS, Math.max(1, sel.col + a.dc)),
        a.extend,
      );
    else if (a.kind === "clear") props.onClear();
    else if (a.kind === "edit") props.onEdit();
    else props.onType(a.text);
    // With the cell out of view there is no editor over it: the edit goes on in the formula bar.
    if ((a.kind === "edit" || a.kind === "type") && !(rowList.includes(sel.row) && colList.includes(sel.col)))
      requestAnimationFrame(() => document.getElementById("formula-input")?.focus());
  };
  // The editor sits over the selected cell while that cell is in view.
  const editorAt =
    props.editor && rowList.includes(sel.row) && colList.includes(sel.col)
      ? {
          left: x(sel.col) + (sel.col <= fc ? 0 : dx),
          top: y(sel.row) + (sel.row <= fr ? 0 : dy),
          width: cols.width(sel.col),
        }
      : null;

  return (
    <div
      class="grid-box"
      id="grid"
      ref={box}
      tabIndex={0}
      aria-busy={props.busy ? "true" : undefined}
      onKeyDown={onKey}
      onScroll={(e) => {
        const el = e.currentTarget;
        setView({ top: el.scrollTop, left: el.scrollLeft, ...viewSize(el) });
      }}
    >
      <div class="grid-space" style={{ height: `${SPACE_H}px`, width: `${spaceW}px` }} />
      <div
        class="grid-layer"
        style={{ top: `${view.top}px`, left: `${view.left}px`, width: `${view.width}px`, height: `${view.height}px` }}
      >
        <div class="grid-move" style={{ transform: `translate(${dx}px, ${dy}px)` }}>
          {block(scrollRows, scrollCols)}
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
        {props.editor && editorAt && (
          <CellEditor
            {...editorAt}
            max={view.width - editorAt.left}
            text={props.editor.text}
            onInput={props.editor.onInput}
            onKey={props.editor.onKey}
          />
        )}
      </div>
      <span hidden>{props.tick}</span>
    </div>
  );
}

/** The in-place editor over a cell: it takes the keyboard when it opens, the caret at the end, and widens with its text. */
function CellEditor(props: {
  left: number;
  top: number;
  width: number;
  max: number;
  text: string;
  onInput: (text: string) => void;
  onKey: (e: KeyboardEvent & { currentTarget: HTMLInputElement }) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const width = Math.max(props.width, Math.min(props.max, props.text.length * 8 + 16));
  return (
    <input
      ref={ref}
      id="cell-editor"
      class="cell-editor"
      aria-label="Contenu de la cellule"
      spellcheck={false}
      autoComplete="off"
      style={{ left: `${props.left}px`, top: `${props.top}px`, width: `${width}px` }}
      value={props.text}
      onInput={(e) => props.onInput(e.currentTarget.value)}
      onKeyDown={props.onKey}
    />
  );
}
