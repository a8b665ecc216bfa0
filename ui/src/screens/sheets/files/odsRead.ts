// An OpenDocument spreadsheet (.ods) read into a workbook, on jszip and xmldom: every sheet's
// cells (values by their type, formulas turned from OpenFormula into the stored form), cell
// styles (bold, italic, colours, alignment, text size, borders, the number format's text), merged
// cells, column widths, row heights, hidden rows, comments, conditional formats, data validation,
// frozen panes (settings.xml) and named ranges. The archive is checked part by part before
// anything unpacks it; a part that declares entities, or nests too deep, refuses the file; rows
// and cells repeated many times cost what they hold, not their count. What cannot be kept is listed.

import { DOMParser } from "@xmldom/xmldom";
import JSZip from "jszip";
import { frenchCount } from "../../../core/plural";
import type { CellDataType } from "../../../core/records";
import { colName } from "../engine";
import { canonical } from "../localeNumber";
import { isDefaultCode, kindOfCode, runsOf } from "../numberCodes";
import { rangeText } from "../sheetparts";
import { checkFormula, MAX_CELLS, MAX_COLS, MAX_ROWS, MAX_TEXT, RefusedFile } from "./limits";
import { putSettings, type BookModel, type FormatOf, type SheetModel } from "./model";
import { codeOfStyle } from "./odsNumbers";
import { fromOdfFormula } from "./odsFormulas";
import type { CondRule, Validation } from "./rules";
import { checkUnpacked, zipEntries } from "./zipCheck";

const NS = {
  office: "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
  table: "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
  text: "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
  style: "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
  fo: "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
  number: "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
  calcext: "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0",
  config: "urn:oasis:names:tc:opendocument:xmlns:config:1.0",
};
const MIME = "application/vnd.oasis.opendocument.spreadsheet";
/** Elements nested deeper than this refuse the file (a sheet needs about a dozen). */
const MAX_DEPTH = 128;
const DAY_MS = 86_400_000;
const EPOCH = Date.UTC(1899, 11, 30);
const UNREADABLE = "Ce classeur .ods est abîmé ou d'un format que ce tableur ne lit pas.";

const at = (e: Element, ns: keyof typeof NS, name: string): string | null =>
  e.hasAttributeNS(NS[ns], name) ? e.getAttributeNS(NS[ns], name) : null;

function kids(e: Element): Element[] {
  const out: Element[] = [];
  for (let n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n as Element);
  return out;
}

const named = (e: Element | null | undefined, ns: keyof typeof NS, name: string): Element[] =>
  e ? kids(e).filter((k) => k.namespaceURI === NS[ns] && k.localName === name) : [];

/** Refuses a part that declares entities or nests deeper than the limit, before it is parsed. */
function checkMarkup(xml: string, part: string): void {
  if (/<!DOCTYPE|<!ENTITY/i.test(xml))
    throw new RefusedFile(
      `La partie «\u00a0${part}\u00a0» de ce classeur déclare des entités (DOCTYPE)\u00a0: il est refusé.`,
    );
  let depth = 0;
  for (let i = xml.indexOf("<"); i >= 0; i = xml.indexOf("<", i + 1)) {
    const next = xml[i + 1];
    if (next === "/") depth--;
    else if (next !== "?" && next !== "!") {
      const close = xml.indexOf(">", i);
      if (close < 0) break;
      if (xml[close - 1] !== "/") depth++;
      if (depth > MAX_DEPTH)
        throw new RefusedFile(
          `La partie «\u00a0${part}\u00a0» de ce classeur est imbriquée sur plus de ${MAX_DEPTH} niveaux.`,
        );
      i = close;
    }
  }
}

function parse(xml: string, part: string): Document {
  checkMarkup(xml, part);
  let failed = false;
  const doc = new DOMParser({
    errorHandler: { warning: () => {}, error: () => {}, fatalError: () => void (failed = true) },
  }).parseFromString(xml, "text/xml");
  if (failed || !doc.documentElement) throw new RefusedFile(UNREADABLE);
  return doc;
}

/** A length ("1.5752in", "2.5cm", "12pt") in pixels at 96 a inch; null when it is none. */
function px(len: string | null): number | null {
  const m = /^([\d.]+)(in|cm|mm|pt|px)$/.exec(len ?? "");
  if (!m) return null;
  const v = Number(m[1]);
  const per: Record<string, number> = { in: 96, cm: 96 / 2.54, mm: 96 / 25.4, pt: 96 / 72, px: 1 };
  return Math.round(v * per[m[2]!]!);
}

/** The text of a paragraph, its spaces, tabs and line breaks given back; walked without recursion. */
function paragraphText(p: Element): string {
  let out = "";
  const stack: Node[] = [];
  for (let n = p.lastChild; n; n = n.previousSibling) stack.push(n);
  while (stack.length) {
    const n = stack.pop()!;
    if (n.nodeType === 3 || n.nodeType === 4) {
      out += n.nodeValue ?? "";
      continue;
    }
    if (n.nodeType !== 1) continue;
    const e = n as Element;
    if (e.namespaceURI === NS.text && e.localName === "s") out += " ".repeat(Number(at(e, "text", "c") ?? "1"));
    else if (e.namespaceURI === NS.text && e.localName === "tab") out += "\t";
    else if (e.namespaceURI === NS.text && e.localName === "line-break") out += "\n";
    else if (e.namespaceURI === NS.office && e.localName === "annotation") continue;
    else for (let c = e.lastChild; c; c = c.previousSibling) stack.push(c);
  }
  return out;
}

const paragraphs = (e: Element) => named(e, "text", "p").map(paragraphText).join("\n");

interface CellStyle {
  parent?: string;
  data?: string;
  bold?: boolean;
  italic?: boolean;
  color?: string;
  bg?: string;
  align?: "left" | "center" | "right";
  size?: number;
  borders?: Record<string, string>;
  display?: boolean;
}

const HEX = /^#[0-9a-fA-F]{6}$/;

function borderOf(v: string | null): string | undefined {
  if (!v || v === "none") return undefined;
  const w = /([\d.]+)(pt|in|cm|mm)/.exec(v);
  const pt = w ? Number(w[1]) * ({ pt: 1, in: 72, cm: 72 / 2.54, mm: 72 / 25.4 } as Record<string, number>)[w[2]!]! : 1;
  return pt >= 2 ? "thick" : pt >= 1.2 ? "medium" : "thin";
}

function readCellStyle(s: Element): CellStyle {
  const st: CellStyle = {
    parent: at(s, "style", "parent-style-name") ?? undefined,
    data: at(s, "style", "data-style-name") ?? undefined,
  };
  for (const p of kids(s)) {
    if (p.localName === "text-properties") {
      if (at(p, "fo", "font-weight") === "bold") st.bold = true;
      else if (at(p, "fo", "font-weight") === "normal") st.bold = false;
      if (at(p, "fo", "font-style") === "italic") st.italic = true;
      else if (at(p, "fo", "font-style") === "normal") st.italic = false;
      const c = at(p, "fo", "color");
      if (c && HEX.test(c)) st.color = c.toLowerCase();
      const size = /^([\d.]+)pt$/.exec(at(p, "fo", "font-size") ?? "");
      if (size) st.size = Number(size[1]);
    } else if (p.localName === "table-cell-properties") {
      const bg = at(p, "fo", "background-color");
      if (bg && HEX.test(bg)) st.bg = bg.toLowerCase();
      const all = borderOf(at(p, "fo", "border"));
      const b: Record<string, string> = {};
      for (const side of ["top", "bottom", "left", "right"]) {
        const v = borderOf(at(p, "fo", `border-${side}`)) ?? all;
        if (v) b[side] = v;
      }
      if (Object.keys(b).length) st.borders = b;
    } else if (p.localName === "paragraph-properties") {
      const a = at(p, "fo", "text-align");
      st.align =
        a === "center"
          ? "center"
          : a === "end" || a === "right"
            ? "right"
            : a === "start" || a === "left"
              ? "left"
              : undefined;
    } else if (p.localName === "table-properties" && at(p, "table", "display") === "false") st.display = false;
  }
  return st;
}

/** A style with what its parents give it (the chain followed a few steps at most). */
function resolved(name: string | null | undefined, styles: ReadonlyMap<string, CellStyle>): CellStyle {
  const chain: CellStyle[] = [];
  let n = name ?? undefined;
  for (let i = 0; n && i < 16; i++) {
    const s = styles.get(n);
    if (!s) break;
    chain.unshift(s);
    n = s.parent;
  }
  return Object.assign(
    {},
    ...chain.map((s) => Object.fromEntries(Object.entries(s).filter(([, v]) => v !== undefined))),
  );
}

/** A cell address of a file ("Budget.B2", "$'Mes données'.$B$2") as its sheet and place (from 0). */
function cellOf(text: string): { sheet?: string; row: number; col: number } | null {
  const m = /^(?:\$?('(?:[^']|'')+'|[^.']+))?\.\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(text.trim());
  if (!m) return null;
  let col = 0;
  for (const ch of m[2]!.toUpperCase()) col = col * 26 + ch.charCodeAt(0) - 64;
  const sheet = m[1] === undefined ? undefined : m[1].startsWith("'") ? m[1].slice(1, -1).replace(/''/g, "'") : m[1];
  return { sheet, row: Number(m[3]) - 1, col: col - 1 };
}

/** A range of a file ("Budget.B2:Budget.B3", "$Budget.$B$2:.$B$3") as the sheet's range text and its sheet. */
function rangeOf(text: string): { sheet?: string; range: string } | null {
  const [a, b] = text.split(/:(?=(?:[^']*'[^']*')*[^']*$)/);
  const p = cellOf(a!);
  const q = b === undefined ? p : cellOf(b);
  if (!p || !q) return null;
  return { sheet: p.sheet, range: rangeText(p.row + 1, p.col + 1, q.row + 1, q.col + 1) };
}

// ---- data validation ----

const MODES: Record<string, Validation["mode"]> = { stop: "reject", warning: "warn", information: "info" };

/** A validation's condition ("of:cell-content-is-in-list(…)") as the sheet's rule; null when it is none read here. */
function validationOf(v: Element): Omit<Validation, "range"> | null {
  const cond = (at(v, "table", "condition") ?? "").replace(/^(of|oooc):/, "");
  const msg = named(v, "table", "error-message")[0];
  const mode = MODES[msg ? (at(msg, "table", "message-type") ?? "stop") : "stop"] ?? "reject";
  const base = { mode, ...(at(v, "table", "allow-empty-cell") !== "false" ? { allowBlank: true } : {}) };
  let m = /^cell-content-is-in-list\(([\s\S]*)\)$/.exec(cond);
  if (m) {
    const items = m[1]!.split(";").map((x) => x.trim());
    if (items.every((x) => /^"(?:[^"]|"")*"$/.test(x)))
      return { ...base, type: "list", values: items.map((x) => x.slice(1, -1).replace(/""/g, '"')) };
    const source = fromOdfFormula(m[1]!);
    return source ? { ...base, type: "list", source: source.slice(1) } : null;
  }
  m =
    /^cell-content-is-(whole|decimal)-number\(\)\s+and\s+cell-content-is-(not-)?between\(([^,;]+)[,;]([^,;]+)\)$/.exec(
      cond,
    );
  if (m && !m[2] && !Number.isNaN(Number(m[3])) && !Number.isNaN(Number(m[4])))
    return {
      ...base,
      type: "number",
      min: Number(m[3]),
      max: Number(m[4]),
      ...(m[1] === "whole" ? { integer: true } : {}),
    };
  return null;
}

// ---- conditional formats ----

const COMPARE: Record<string, string> = { ">": "gt", ">=": "gte", "<": "lt", "<=": "lte", "=": "eq" };

function condOf(c: Element, range: string, named: ReadonlyMap<string, CellStyle>, id: string): CondRule | null {
  if (c.localName === "condition") {
    const style = resolved(at(c, "calcext", "apply-style-name"), named);
    const colours = { ...(style.bg ? { bgColor: style.bg } : {}), ...(style.color ? { fgColor: style.color } : {}) };
    const value = at(c, "calcext", "value") ?? "";
    const base = cellOf(at(c, "calcext", "base-cell-address") ?? "");
    const anchor = base ? `${colName(base.col + 1)}${base.row + 1}` : range.split(":")[0]!;
    let m = /^(>=|<=|!=|<|>|=)(.*)$/.exec(value);
    if (m) {
      const n = Number(m[2]);
      const t = /^"((?:[^"]|"")*)"$/.exec(m[2]!.trim());
      if (m[1] !== "!=" && m[2]!.trim() !== "" && !Number.isNaN(n))
        return { id, range, op: COMPARE[m[1]!]!, threshold: n, ...colours };
      if (m[1] === "=" && t) return { id, range, op: "text_eq", threshold: t[1]!.replace(/""/g, '"'), ...colours };
      const f = fromOdfFormula(m[2]!);
      if (!f) return null;
      return {
        id,
        range,
        op: "formula",
        threshold: `=${anchor}${m[1] === "!=" ? "<>" : m[1]}${f.slice(1)}`,
        anchor,
        ...colours,
      };
    }
    m = /^(not-)?between\(([^,;]+)[,;]([^,;]+)\)$/.exec(value);
    if (m && !Number.isNaN(Number(m[2])) && !Number.isNaN(Number(m[3])))
      return {
        id,
        range,
        op: m[1] ? "not_between" : "between",
        threshold: Number(m[2]),
        scaleMax: Number(m[3]),
        ...colours,
      };
    m = /^formula-is\(([\s\S]*)\)$/.exec(value);
    if (m) {
      const f = fromOdfFormula(m[1]!);
      return f ? { id, range, op: "formula", threshold: f, anchor, ...colours } : null;
    }
    return null;
  }
  if (c.localName === "color-scale" || c.localName === "data-bar") {
    const entries = kids(c).filter((k) => /-entry$/.test(k.localName ?? ""));
    const bound = (e: Element | undefined) =>
      e && at(e, "calcext", "type") === "number" ? Number(at(e, "calcext", "value")) : undefined;
    const rule: CondRule = { id, range, op: c.localName === "color-scale" ? "color_scale" : "data_bar" };
    const lo = bound(entries[0]);
    const hi = bound(entries[entries.length - 1]);
    if (lo !== undefined) rule.scaleMin = lo;
    if (hi !== undefined) rule.scaleMax = hi;
    if (rule.op === "color_scale") {
      rule.bgColor = at(entries[0]!, "calcext", "color")?.toLowerCase() ?? undefined;
      rule.fgColor = at(entries[entries.length - 1]!, "calcext", "color")?.toLowerCase() ?? undefined;
    } else rule.barColor = at(c, "calcext", "positive-color")?.toLowerCase() ?? undefined;
    return rule;
  }
  return null;
}

// ---- the file ----

/** The time of an ISO duration ("PT12H30M15S") as the fraction of a day. */
function durationDays(t: string): number | null {
  const m = /^-?P(?:(\d+)D)?T(?:(\d+)H)?(?:(\d+)M)?(?:([\d.]+)S)?$/.exec(t);
  if (!m) return null;
  const secs = Number(m[1] ?? 0) * 86_400 + Number(m[2] ?? 0) * 3600 + Number(m[3] ?? 0) * 60 + Number(m[4] ?? 0);
  return (t.startsWith("-") ? -secs : secs) / 86_400;
}

/** An ISO date or date and time as its serial. */
function dateSerial(t: string): number | null {
  const m = /^(-?\d{4,})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?)?/.exec(t);
  if (!m) return null;
  const d = new Date(0);
  d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  d.setUTCHours(Number(m[4] ?? 0), Number(m[5] ?? 0), 0, 0);
  const serial = (d.getTime() - EPOCH) / DAY_MS + Number(m[6] ?? 0) / 86_400;
  return Math.round(serial * 86_400_000) / 86_400_000;
}

interface Rect {
  r1: number;
  r2: number;
  c1: number;
  c2: number;
}

export async function readOds(bytes: Uint8Array): Promise<BookModel> {
  const entries = zipEntries(bytes);
  await checkUnpacked(bytes, entries);
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    throw new RefusedFile(UNREADABLE);
  }
  const mime = (await zip.file("mimetype")?.async("string"))?.trim();
  if (mime && mime !== MIME) throw new RefusedFile("Ce fichier OpenDocument n'est pas un classeur (.ods).");
  const contentXml = await zip.file("content.xml")?.async("string");
  if (!contentXml) throw new RefusedFile(UNREADABLE);
  const content = parse(contentXml, "content.xml");
  const stylesXml = await zip.file("styles.xml")?.async("string");
  const stylesDoc = stylesXml ? parse(stylesXml, "styles.xml") : null;
  const settingsXml = await zip.file("settings.xml")?.async("string");
  const settingsDoc = settingsXml ? parse(settingsXml, "settings.xml") : null;
  const notKept = new Set<string>();

  // Styles: number formats, cell styles (named ones in styles.xml, automatic ones in both), columns and rows.
  const numberStyles = new Map<string, Element>();
  const cellStyles = new Map<string, CellStyle>();
  const colWidths = new Map<string, number>();
  const rowHeights = new Map<string, number>();
  const tableHidden = new Set<string>();
  for (const doc of [stylesDoc, content]) {
    if (!doc) continue;
    for (const holder of [
      ...Array.from(doc.getElementsByTagNameNS(NS.office, "styles")),
      ...Array.from(doc.getElementsByTagNameNS(NS.office, "automatic-styles")),
    ])
      for (const s of kids(holder)) {
        const name = at(s, "style", "name") ?? "";
        if (s.namespaceURI === NS.number) numberStyles.set(name, s);
        else if (s.localName === "style") {
          const family = at(s, "style", "family");
          if (family === "table-cell") cellStyles.set(name, readCellStyle(s));
          else if (family === "table-column") {
            const p = named(s, "style", "table-column-properties")[0];
            const w = px(p ? at(p, "style", "column-width") : null);
            if (w !== null) colWidths.set(name, w);
          } else if (family === "table-row") {
            const p = named(s, "style", "table-row-properties")[0];
            const h = px(p ? at(p, "style", "row-height") : null);
            if (p && h !== null && at(p, "style", "use-optimal-row-height") !== "true") rowHeights.set(name, h);
          } else if (family === "table" && readCellStyle(s).display === false) tableHidden.add(name);
        }
      }
  }
  const codeCache = new Map<string, string | undefined>();
  const codeOf = (dataStyle: string | undefined) => {
    if (!dataStyle) return undefined;
    if (!codeCache.has(dataStyle)) {
      const s = numberStyles.get(dataStyle);
      codeCache.set(dataStyle, s ? codeOfStyle(s, numberStyles) : undefined);
    }
    return codeCache.get(dataStyle);
  };
  const styleCache = new Map<string, CellStyle>();
  const styleOf = (name: string | null | undefined) => {
    const key = name ?? "";
    let s = styleCache.get(key);
    if (!s) styleCache.set(key, (s = resolved(key || "Default", cellStyles)));
    return s;
  };

  const spreadsheet = content.getElementsByTagNameNS(NS.office, "spreadsheet")[0];
  if (!spreadsheet) throw new RefusedFile(UNREADABLE);
  const validations = new Map<string, Omit<Validation, "range"> | null>();
  for (const v of Array.from(spreadsheet.getElementsByTagNameNS(NS.table, "content-validation"))) {
    const name = at(v, "table", "name") ?? "";
    const rule = validationOf(v);
    validations.set(name, rule);
    if (!rule) notKept.add("certaines validations de données (leur condition)");
  }

  // Frozen panes, by sheet name.
  const frozenOf = new Map<string, { rows: number; cols: number }>();
  if (settingsDoc)
    for (const map of Array.from(settingsDoc.getElementsByTagNameNS(NS.config, "config-item-map-named")))
      if (at(map, "config", "name") === "Tables")
        for (const entry of named(map, "config", "config-item-map-entry")) {
          const items = new Map(
            named(entry, "config", "config-item").map((i) => [at(i, "config", "name"), i.textContent ?? ""]),
          );
          const cols = items.get("HorizontalSplitMode") === "2" ? Number(items.get("HorizontalSplitPosition") ?? 0) : 0;
          const rows = items.get("VerticalSplitMode") === "2" ? Number(items.get("VerticalSplitPosition") ?? 0) : 0;
          if (cols > 0 || rows > 0) frozenOf.set(at(entry, "config", "name") ?? "", { rows, cols });
        }

  let cells = 0;
  let formatted = 0;
  const sheets: SheetModel[] = [];
  const tables = named(spreadsheet, "table", "table");
  for (const table of tables) {
    const rawName = at(table, "table", "name") ?? "";
    const name = rawName.trim().slice(0, 100) || `Feuille ${sheets.length + 1}`;
    if (tableHidden.has(at(table, "table", "style-name") ?? ""))
      notKept.add(`le masquage de la feuille «\u00a0${name}\u00a0» (elle est montrée)`);
    const sheet: SheetModel = { name, cells: [], formats: [], settings: {} };
    const codes = new Map<string, string>();
    const borders: Record<string, Record<string, string>> = {};
    const textStyles: Record<string, { size: number }> = {};
    const comments: Record<string, string> = {};
    const merges: Rect[] = [];
    const hidden: Record<string, boolean> = {};
    const heights: Record<string, number> = {};
    const widths: Record<string, number> = {};
    const dv = new Map<string, Rect[]>();
    const columnDefaults: (string | null)[] = [];

    // Columns: their widths and the cell style of their empty cells.
    let col = 0;
    const columns = [
      ...named(table, "table", "table-column"),
      ...named(table, "table", "table-columns").flatMap((g) => named(g, "table", "table-column")),
      ...named(table, "table", "table-header-columns").flatMap((g) => named(g, "table", "table-column")),
    ];
    for (const c of columns) {
      const n = Math.min(Number(at(c, "table", "number-columns-repeated") ?? "1") || 1, MAX_COLS - col);
      const w = colWidths.get(at(c, "table", "style-name") ?? "");
      const def = at(c, "table", "default-cell-style-name");
      for (let i = 0; i < n && col < MAX_COLS; i++, col++) {
        if (w !== undefined && Math.abs(w - 85) > 1 && i < 1024) widths[String(col)] = w;
        if (i < 1024) columnDefaults[col] = def;
      }
    }

    // Rows, inside their groups and header rows, walked in order.
    const rows: Element[] = [];
    const stack = kids(table).reverse();
    while (stack.length) {
      const e = stack.pop()!;
      if (e.namespaceURI !== NS.table) continue;
      if (e.localName === "table-row") rows.push(e);
      else if (/^table-(header-rows|rows|row-group)$/.test(e.localName ?? "")) stack.push(...kids(e).reverse());
    }
    let row = 0;
    for (const tr of rows) {
      if (row >= MAX_ROWS) break;
      const repeat = Math.min(Number(at(tr, "table", "number-rows-repeated") ?? "1") || 1, MAX_ROWS - row);
      const tds = kids(tr).filter(
        (k) => k.namespaceURI === NS.table && /^(covered-)?table-cell$/.test(k.localName ?? ""),
      );
      const rowStyle = at(tr, "table", "style-name") ?? "";
      const h = rowHeights.get(rowStyle);
      const collapsed = at(tr, "table", "visibility") === "collapse" || at(tr, "table", "visibility") === "filter";
      // A repeated row without anything in it only moves the row on.
      const empty = tds.every(
        (td) =>
          !td.hasChildNodes() && Array.from(td.attributes).every((a) => a.localName === "number-columns-repeated"),
      );
      if (h !== undefined && repeat < 1024) for (let i = 0; i < repeat; i++) heights[String(row + i)] = h;
      if (collapsed && repeat < 1024) for (let i = 0; i < repeat; i++) hidden[String(row + i)] = true;
      if (empty) {
        row += repeat;
        continue;
      }
      for (let copy = 0; copy < repeat && row < MAX_ROWS; copy++, row++) {
        let c = 0;
        for (const td of tds) {
          if (c >= MAX_COLS) break;
          const n = Math.min(Number(at(td, "table", "number-columns-repeated") ?? "1") || 1, MAX_COLS - c);
          const covered = td.localName === "covered-table-cell";
          const validation = at(td, "table", "content-validation-name");
          if (validation && validations.get(validation)) {
            const list = dv.get(validation) ?? [];
            const last = list[list.length - 1];
            if (last && last.c1 === c && last.c2 === c + n - 1 && last.r2 === row - 1) last.r2 = row;
            else list.push({ r1: row, r2: row, c1: c, c2: c + n - 1 });
            dv.set(validation, list);
          }
          const formula = at(td, "table", "formula");
          const type = at(td, "office", "value-type") ?? at(td, "calcext", "value-type");
          const hasText = named(td, "text", "p").length > 0;
          const styleName = at(td, "table", "style-name") ?? columnDefaults[c] ?? null;
          const style = styleOf(styleName);
          const note = named(td, "office", "annotation")[0];
          const content = formula !== null || type !== null || hasText || note !== undefined;
          const looks =
            style.bold ||
            style.italic ||
            style.color ||
            style.bg ||
            style.align ||
            style.size ||
            style.borders ||
            style.data;
          // Cells with nothing to keep, or only a format once the formats are counted out, cost nothing.
          if (covered || (!content && (!looks || formatted > MAX_CELLS))) {
            c += n;
            continue;
          }
          const spanC = Number(at(td, "table", "number-columns-spanned") ?? "1");
          const spanR = Number(at(td, "table", "number-rows-spanned") ?? "1");
          if (spanC > 1 || spanR > 1) merges.push({ r1: row, r2: row + spanR - 1, c1: c, c2: c + spanC - 1 });
          // The value, once for the repeated cells.
          let value: string | null = null;
          let data: CellDataType = "text";
          let kind: FormatOf["number_format"];
          const where = `${name}!${colName(c + 1)}${row + 1}`;
          if (formula !== null) {
            const f = fromOdfFormula(formula);
            if (f) {
              checkFormula(f, where);
              value = f;
              data = "formula";
            } else notKept.add("les formules d'une autre syntaxe que OpenFormula (leur résultat est gardé)");
          }
          if (type === "float" || type === "percentage" || type === "currency") {
            const v = Number(at(td, "office", "value"));
            if (value === null && Number.isFinite(v)) {
              value = canonical(v);
              data = "number";
            }
            kind = type === "percentage" ? "percent" : type === "currency" ? "currency" : undefined;
          } else if (type === "date" || type === "time") {
            const v =
              type === "date"
                ? dateSerial(at(td, "office", "date-value") ?? "")
                : durationDays(at(td, "office", "time-value") ?? "");
            if (value === null && v !== null) {
              value = canonical(v);
              data = "date";
            }
            kind = "date";
          } else if (type === "boolean") {
            if (value === null) {
              value = at(td, "office", "boolean-value") === "true" ? "TRUE" : "FALSE";
              data = "boolean";
            }
          } else if (value === null && (type === "string" || hasText)) {
            value = at(td, "office", "string-value") ?? paragraphs(td);
            data = "text";
          }
          if (value !== null && value.length > MAX_TEXT)
            throw new RefusedFile(`La cellule ${where} contient plus de ${frenchCount(MAX_TEXT)} caractères.`);
          const code = codeOf(style.data);
          const codeKind = kindOfCode(code);
          if (codeKind) kind = codeKind;
          const noteText = note ? paragraphs(note).slice(0, MAX_TEXT) : "";
          for (let i = 0; i < n && c < MAX_COLS; i++, c++) {
            const k = `${row},${c}`;
            if (value !== null && value !== "") {
              if (++cells > MAX_CELLS)
                throw new RefusedFile(`Ce classeur a plus de ${frenchCount(MAX_CELLS)} cellules remplies.`);
              sheet.cells.push({ row, col: c, value, data_type: data === "number" && kind === "date" ? "date" : data });
            }
            if (noteText) comments[k] = noteText;
            const f: FormatOf = { row, col: c };
            if (style.bold) f.font_weight = "bold";
            if (style.italic) f.font_style = "italic";
            if (style.color && style.color !== "#000000") f.color_hex = style.color;
            if (style.bg) f.bg_color_hex = style.bg;
            if (style.align) f.text_align = style.align;
            if (kind) f.number_format = kind;
            if (Object.keys(f).length > 2 && ++formatted <= MAX_CELLS) sheet.formats.push(f);
            if (code && kind && !isDefaultCode(code, kind)) codes.set(k, code);
            if (style.borders) borders[k] = style.borders;
            if (style.size && style.size !== 10) textStyles[k] = { size: style.size };
          }
        }
      }
    }
    if (formatted > MAX_CELLS) notKept.add(`la mise en forme au-delà de ${frenchCount(MAX_CELLS)} cellules`);
    putSettings(sheet, { merges, borders, textStyles, hidden, codes: runsOf(codes), comments, widths, heights });
    const frozen = frozenOf.get(rawName);
    if (frozen) sheet.settings.frozen = frozen;
    const rules: Validation[] = [];
    for (const [vName, rects] of dv)
      for (const r of rects)
        rules.push({
          id: `v${rules.length + 1}`,
          range: rangeText(r.r1 + 1, r.c1 + 1, r.r2 + 1, r.c2 + 1),
          ...validations.get(vName)!,
        });
    if (rules.length) sheet.settings.validation = rules;
    // Conditional formats (Calc's own elements, beside the table's rows).
    const cond: CondRule[] = [];
    for (const group of Array.from(table.getElementsByTagNameNS(NS.calcext, "conditional-format"))) {
      for (const target of (at(group, "calcext", "target-range-address") ?? "").split(/\s+/).filter(Boolean)) {
        const r = rangeOf(target);
        if (!r) continue;
        for (const c of kids(group)) {
          const rule = condOf(c, r.range, cellStyles, `r${cond.length + 1}`);
          if (rule) cond.push(rule);
          else notKept.add("certaines mises en forme conditionnelles (les doublons, les icônes, les dates…)");
        }
      }
    }
    if (cond.length) sheet.settings.cond_format = cond;
    sheets.push(sheet);
  }
  if (!sheets.length) throw new RefusedFile("Ce classeur n'a aucune feuille.");

  const names: BookModel["names"] = [];
  for (const n of Array.from(spreadsheet.getElementsByTagNameNS(NS.table, "named-range"))) {
    const r = rangeOf(at(n, "table", "cell-range-address") ?? "");
    const sheet = r?.sheet === undefined ? -1 : tables.findIndex((t) => at(t, "table", "name") === r.sheet);
    const name = at(n, "table", "name") ?? "";
    if (!r || sheet < 0) notKept.add(`le nom «\u00a0${name}\u00a0» (il ne désigne pas une plage d'une feuille)`);
    else names.push({ name, sheet, ref: r.range });
  }
  for (const n of Array.from(spreadsheet.getElementsByTagNameNS(NS.table, "named-expression")))
    notKept.add(`le nom «\u00a0${at(n, "table", "name") ?? ""}\u00a0» (il désigne une expression)`);
  if (zip.file(/^Pictures\//).length || zip.file(/^Object \d+\//).length)
    notKept.add("les images, les dessins et les graphiques");
  return { sheets, names, notKept: [...notKept] };
}
