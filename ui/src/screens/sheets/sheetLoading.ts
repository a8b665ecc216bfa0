// The loading of an open spreadsheet, and its automatic versions (part of store.ts's SheetStore).

import { invoke } from "../../core/client";
import type { Cell, CellDataType } from "../../core/records";
import { Workbook } from "./engine";
import { BookLoad } from "./loading";
import { readLayout, withField, type FormatFields } from "./sheetparts";
import { namedRefs, ROW_H } from "./sheetModel";
import { SheetState } from "./sheetState";
import { BookRowMap, KeyedRowMap } from "./byRow";

const AUTO_VERSION_MS = 5_000;

/**
 * The sheet last chosen in each spreadsheet, while its write to the core is under way: the
 * spreadsheet opened again (from the list, at once) reads the sheet to show once it is written,
 * not the one before it.
 */
const choosing = new Map<string, Promise<unknown>>();

/** Stores `sheetId` as the sheet `spreadsheetId` opens on; a refusal leaves the one before it. */
export function storeActiveSheet(spreadsheetId: string, sheetId: string): void {
  const before = choosing.get(spreadsheetId) ?? Promise.resolve();
  const written = before
    .then(() => invoke("cmd_celva_set_active_sheet", { spreadsheetId, sheetId }))
    .catch(() => undefined)
    .finally(() => {
      if (choosing.get(spreadsheetId) === written) choosing.delete(spreadsheetId);
    });
  choosing.set(spreadsheetId, written);
}

/** The spreadsheet's loads: the whole book, its bands of cells, the sheet on screen's formats and
 * settings; and the automatic versions. */
export abstract class SheetLoading extends SheetState {
  /** The screen is left: the loading stops, and changes not yet kept are kept as a version. */
  dispose(): void {
    this.stopped = true;
    this.bookLoad?.stop();
    if (this.autoTimer) {
      clearTimeout(this.autoTimer);
      this.autoTimer = null;
      void invoke("cmd_celva_auto_snapshot", { spreadsheetId: this.id }).catch(() => undefined);
    }
  }

  // Changes are kept as an automatic version a few seconds after the last one (the core skips it
  // when nothing changed since the latest version), and when the spreadsheet is left.
  autoVersion(): void {
    if (this.autoTimer) clearTimeout(this.autoTimer);
    this.autoTimer = setTimeout(() => {
      this.autoTimer = null;
      invoke("cmd_celva_auto_snapshot", { spreadsheetId: this.id }).then(
        (s) => {
          if (s) this.versionsTick.value++;
        },
        () => undefined,
      );
    }, AUTO_VERSION_MS);
  }

  // ---- loading ----

  /** Opens (or opens again) the whole spreadsheet; its cells come in by bands after the first frame (loading.ts). */
  async loadAll(): Promise<void> {
    this.loading.value = true;
    this.bookLoad?.stop();
    await this.attempt(async () => {
      const choice = choosing.get(this.id);
      if (choice) await choice;
      const [opened, ranges] = await Promise.all([
        invoke("cmd_celva_get_spreadsheet", { id: this.id }),
        invoke("cmd_celva_list_named_ranges", { spreadsheetId: this.id }),
      ]);
      if (!opened) throw { kind: "NotFound" };
      if (this.stopped) return;
      const next = new Workbook();
      next.setNames(namedRefs(ranges, opened.sheets));
      const types = new BookRowMap<CellDataType>();
      this.types = types;
      const known = new Set(opened.sheets.map((s) => s.id));
      const was = this.active.peek();
      const shownId = was && known.has(was) ? was : (opened.spreadsheet.active_sheet_id ?? null);
      // The cells come in with their stored types, which an undo writes back.
      const loadable = {
        addLoaded: (sheet: string, cells: readonly Cell[]) => {
          for (const c of cells) {
            if (c.value !== null && !types.has(sheet, c.row + 1, c.col + 1))
              types.set(sheet, c.row + 1, c.col + 1, c.data_type as CellDataType);
          }
          next.addLoaded(sheet, cells);
        },
        setLoaded: (f: Parameters<Workbook["setLoaded"]>[0]) => next.setLoaded(f),
      };
      const load = new BookLoad(
        loadable,
        opened.sheets,
        (sheetId, [from, to]) =>
          invoke("cmd_celva_list_cells", {
            sheetId,
            range: { row_from: from, row_to: to, col_from: 0, col_to: Number.MAX_SAFE_INTEGER },
          }),
        {
          changed: () => this.bump(),
          done: () => (this.cellsIn.value = true),
          error: this.fail,
        },
      );
      this.bookLoad = load;
      this.cellsIn.value = false;
      load.start(shownId, [0, Math.ceil((window.innerHeight || 800) / ROW_H) + 2]);
      this.book.value = opened.spreadsheet;
      this.sheets.value = opened.sheets;
      this.names.value = ranges;
      this.wb.value = next;
      this.loadedAt.value++;
      const a = this.active.peek();
      const stored = opened.spreadsheet.active_sheet_id;
      this.active.value = a && known.has(a) ? a : stored && known.has(stored) ? stored : (opened.sheets[0]?.id ?? null);
      this.bump();
    });
    this.loading.value = false;
  }

  /** Rewrites that read the whole book wait for every cell: a partly loaded sheet is never written back. */
  whenAllIn(): Promise<void> {
    return this.bookLoad?.whenComplete() ?? Promise.resolve();
  }

  /** The rows the grid shows last (from 1), with its frozen ones: what a change reads back. */
  protected onScreen: { sheetId: string; r1: number; r2: number; frozen: number } | null = null;

  /** The rows on screen of the sheet shown come before the background bands. */
  want(sheetId: string, r1: number, r2: number, frozen: number): void {
    this.onScreen = { sheetId, r1, r2, frozen };
    if (frozen) this.bookLoad?.want(sheetId, 0, frozen);
    this.bookLoad?.want(sheetId, r1 - 1, r2);
  }

  /** The formats and settings of the sheet on screen. */
  async loadSheetExtras(sheetId: string): Promise<void> {
    await this.attempt(async () => {
      const [meta, settings] = await Promise.all([
        invoke("cmd_celva_get_cell_metadata", { sheetId }),
        invoke("cmd_celva_get_sheet_settings", { sheetId }),
      ]);
      this.formats.value = KeyedRowMap.of(
        meta.map((f): [number, number, FormatFields] => {
          const { sheet_id: _s, row, col, ...fields } = f;
          return [row + 1, col + 1, withField(fields, "color_id", fields.color_id)];
        }),
      );
      this.settings.value = settings;
      this.layout.value = readLayout(settings);
    });
  }
}
