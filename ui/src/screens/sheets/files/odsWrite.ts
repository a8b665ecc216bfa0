// A workbook written as an OpenDocument spreadsheet (.ods) with jszip: values typed as the file
// types them (a percentage, an amount, a date), formulas in OpenFormula with the values they
// computed, cell styles (bold, italic, colours, alignment, text size, borders, the number format's
// text), merged cells, column widths, row heights, hidden rows, frozen panes, comments,
// conditional formats, data validation, every sheet and the named ranges. Empty stretches of rows
// are written once with their count, so a rule over a whole column costs one row.

import JSZip from "jszip";
import { colName, constant, isError } from "../engine";
import type { SheetLang } from "../lang";
import { serialText } from "../localeNumber";
import { CodeIndex, codeFor, codeOfKind, drawWithCode } from "../numberCodes";
import { renameInFormula } from "../refs";
import { formatValue, parseRangeRef } from "../sheetparts";
import { shown } from "../sheetModel";
import type { BookModel, FormatOf, SheetModel, ValueAt } from "./model";
import { fromFileFormula } from "./fileFormulas";
import { stylesOfCode } from "./odsNumbers";
import { toOdfFormula } from "./odsFormulas";
import { firstCell, type CondRule, type Validation } from "./rules";

const NAMESPACES = {
  office: "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
  style: "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
  text: "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
  table: "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
  number: "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
  fo: "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
  of: "urn:oasis:names:tc:opendocument:xmlns:of:1.2",
  dc: "http://purl.org/dc/elements/1.1/",
  config: "urn:oasis:names:tc:opendocument:xmlns:config:1.0",
  calcext: "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0",
  meta: "urn:oasis:names:tc:opendocument:xmlns:meta:1.0",
};
const xmlns = Object.entries(NAMESPACES)
  .map(([k, v]) => `xmlns:${k}="${v}"`)
  .join(" ");
const MIME = "application/vnd.oasis.opendocument.spreadsheet";

// eslint-disable-next-line no-control-regex -- the control characters XML 1.0 has no place for
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;
const esc = (s: string) =>
  s
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    // Characters XML 1.0 cannot hold.
    .replace(NOT_XML, "");

/** A text as paragraphs: runs of spaces, tabs and line breaks as OpenDocument writes them. */
function paragraphs(t: string): string {
  return t
    .split("\n")
    .map(
      (line) =>
        `<text:p>${esc(line)
          .replace(/\t/g, "<text:tab/>")
          .replace(/ {2,}/g, (m) => ` <text:s text:c="${m.length - 1}"/>`)
          .replace(/^ /, '<text:s text:c="1"/>')}</text:p>`,
    )
    .join("");
}

/** A sheet's name as the file allows it: none of [ ] * ? : / \ and no quote first. */
export function odsSheetName(name: string): string {
  return (
    name
      .replace(/[[\]*?:/\\]/g, " ")
      .replace(/^'/, " ")
      .trim() || "Feuille"
  );
}

const inches = (px: number) => `${(px / 96).toFixed(4)}in`;

/** An ISO date and time of a serial. */
function isoOf(serial: number): string {
  const ms = Math.round((serial - 25_569) * 86_400_000);
  const d = new Date(ms);
  const date = d.toISOString().slice(0, 10);
  return serial % 1 === 0 ? date : `${date}T${d.toISOString().slice(11, 19)}`;
}

const sheetRef = (name: string) => (/^[A-Za-z_][\w]*$/.test(name) ? name : `'${name.replace(/'/g, "''")}'`);

/** A range text ("B2:C5") of a sheet as the file addresses it ("Budget.B2:Budget.C5"). */
function odsRange(sheet: string, range: string): string | null {
  const ref = parseRangeRef(range, "");
  if (!ref) return null;
  const s = sheetRef(sheet);
  if (!("from" in ref)) return `${s}.${colName(ref.col)}${ref.row}`;
  return `${s}.${colName(ref.from.col)}${ref.from.row}:${s}.${colName(ref.to.col)}${ref.to.row}`;
}

interface StyleKey {
  format?: FormatOf;
  code?: string;
  size?: number;
  borders?: Record<string, string>;
}

const BORDER: Record<string, string> = {
  thin: "0.74pt solid #000000",
  medium: "1.76pt solid #000000",
  thick: "2.5pt solid #000000",
};

/** The styles of a file being written: cell styles and number styles, each once. */
class Styles {
  private cells = new Map<string, string>();
  private numbers = new Map<string, string>();
  readonly automatic: string[] = [];
  readonly named: string[] = [];

  numberStyle(code: string): string | undefined {
    let name = this.numbers.get(code);
    if (name === undefined) {
      const n = `N${this.numbers.size + 1}`;
      const xml = stylesOfCode(code, n);
      name = xml ? n : "";
      this.numbers.set(code, name);
      if (xml) this.automatic.push(xml);
    }
    return name || undefined;
  }

  cell(k: StyleKey): string | undefined {
    const key = JSON.stringify(k);
    let name = this.cells.get(key);
    if (name !== undefined) return name;
    const f = k.format;
    const text: string[] = [];
    const cell: string[] = [];
    const para: string[] = [];
    if (f?.font_weight === "bold") text.push('fo:font-weight="bold"');
    if (f?.font_style === "italic") text.push('fo:font-style="italic"');
    if (f?.color_hex) text.push(`fo:color="${f.color_hex}"`);
    if (k.size) text.push(`fo:font-size="${k.size}pt"`);
    if (f?.bg_color_hex) cell.push(`fo:background-color="${f.bg_color_hex}"`);
    for (const [side, w] of Object.entries(k.borders ?? {}))
      if (BORDER[w]) cell.push(`fo:border-${side}="${BORDER[w]}"`);
    if (f?.text_align)
      para.push(`fo:text-align="${f.text_align === "left" ? "start" : f.text_align === "right" ? "end" : "center"}"`);
    const data = k.code ? this.numberStyle(k.code) : undefined;
    if (!text.length && !cell.length && !para.length && !data) {
      this.cells.set(key, "");
      return undefined;
    }
    name = `ce${this.cells.size + 1}`;
    this.cells.set(key, name);
    this.automatic.push(
      `<style:style style:name="${name}" style:family="table-cell" style:parent-style-name="Default"${data ? ` style:data-style-name="${data}"` : ""}>` +
        (cell.length ? `<style:table-cell-properties ${cell.join(" ")}/>` : "") +
        (para.length ? `<style:paragraph-properties ${para.join(" ")}/>` : "") +
        (text.length ? `<style:text-properties ${text.join(" ")}/>` : "") +
        "</style:style>",
    );
    return name;
  }

  /** A named style a conditional format gives its cells. */
  condStyle(bg?: string, fg?: string): string {
    const name = `VxRule${this.named.length + 1}`;
    this.named.push(
      `<style:style style:name="${name}" style:family="table-cell" style:parent-style-name="Default">` +
        (bg ? `<style:table-cell-properties fo:background-color="${bg}"/>` : "") +
        (fg ? `<style:text-properties fo:color="${fg}"/>` : "") +
        "</style:style>",
    );
    return name;
  }
}

/** A conditional format's rule as Calc writes it; null for one it has no form for. */
function condXml(rule: CondRule, sheet: string, styles: Styles): string | null {
  const base = `${sheetRef(sheet)}.${firstCell(rule.range)}`;
  const t = rule.threshold;
  const cmp: Record<string, string> = { eq: "=", gt: ">", gte: ">=", lt: "<", lte: "<=" };
  const condition = (value: string) =>
    `<calcext:condition calcext:apply-style-name="${styles.condStyle(rule.bgColor, rule.fgColor)}" calcext:value="${esc(value)}" calcext:base-cell-address="${esc(base)}"/>`;
  if (cmp[rule.op] && typeof t === "number") return condition(`${cmp[rule.op]}${t}`);
  if (rule.op === "text_eq" && typeof t === "string") return condition(`="${t.replace(/"/g, '""')}"`);
  if ((rule.op === "between" || rule.op === "not_between") && typeof t === "number")
    return condition(`${rule.op === "between" ? "between" : "not-between"}(${t},${rule.scaleMax ?? t})`);
  if (rule.op === "formula" && typeof t === "string") {
    const body = t.replace(/^=/, "");
    const anchored = rule.anchor ? body : body.replace(/\bcell\b/gi, firstCell(rule.range));
    return condition(`formula-is(${toOdfFormula(`=${anchored}`).slice(4)})`);
  }
  const entry = (tag: string, bound: number | undefined, edge: "minimum" | "maximum", colour?: string) =>
    `<calcext:${tag} calcext:value="${bound ?? 0}" calcext:type="${bound === undefined ? (tag === "data-bar-entry" ? `auto-${edge}` : edge) : "number"}"${colour ? ` calcext:color="${colour}"` : ""}/>`;
  if (rule.op === "color_scale" && rule.bgColor && rule.fgColor)
    return `<calcext:color-scale>${entry("color-scale-entry", rule.scaleMin, "minimum", rule.bgColor)}${entry("color-scale-entry", rule.scaleMax, "maximum", rule.fgColor)}</calcext:color-scale>`;
  if (rule.op === "data_bar" && rule.barColor)
    return `<calcext:data-bar calcext:positive-color="${rule.barColor}" calcext:negative-color="#ff0000" calcext:axis-color="#000000">${entry("data-bar-entry", rule.scaleMin, "minimum")}${entry("data-bar-entry", rule.scaleMax, "maximum")}</calcext:data-bar>`;
  return null;
}

/** A validation's condition as OpenFormula; null for one written in the .xlsx's own terms only. */
function validationCondition(v: Validation): string | null {
  if (v.type === "list" && Array.isArray(v.values))
    return `of:cell-content-is-in-list(${v.values.map((x) => `"${String(x).replace(/"/g, '""')}"`).join(";")})`;
  if (v.type === "list" && typeof v.source === "string")
    return `of:cell-content-is-in-list(${toOdfFormula(`=${fromFileFormula(v.source)}`).slice(4)})`;
  if (v.type === "number" && typeof v.min === "number" && typeof v.max === "number")
    return `of:cell-content-is-${v.integer ? "whole" : "decimal"}-number() and cell-content-is-between(${v.min},${v.max})`;
  return null;
}

/** What a workbook's export reads of each cell: its stored text, its value and format. */
export async function writeOds(
  book: BookModel,
  valueAt: ValueAt,
  lang: SheetLang,
): Promise<{ bytes: Uint8Array; notKept: string[] }> {
  const notKept = new Set<string>();
  const styles = new Styles();
  const used = new Set<string>();
  const names = book.sheets.map((s) => {
    let n = odsSheetName(s.name);
    for (let i = 2; used.has(n.toLowerCase()); i++) n = `${odsSheetName(s.name)} (${i})`;
    used.add(n.toLowerCase());
    if (n !== s.name) notKept.add(`le nom de la feuille «\u00a0${s.name}\u00a0» (écrit «\u00a0${n}\u00a0»)`);
    return n;
  });
  const renamed = book.sheets.flatMap((s, i) => (s.name !== names[i] ? [[s.name, names[i]!] as const] : []));
  const inFile = (f: string) => renamed.reduce((t, [from, to]) => renameInFormula(t, from, to), f);
  const validations: string[] = [];
  const tables: string[] = [];
  const settings: string[] = [];
  book.sheets.forEach((sheet, si) => {
    tables.push(writeTable(sheet, si, names[si]!));
  });

  function writeTable(sheet: SheetModel, si: number, name: string): string {
    const formats = new Map(sheet.formats.map((f) => [`${f.row},${f.col}`, f]));
    const codes = new CodeIndex(sheet.settings);
    const sizes = (sheet.settings.text_styles ?? {}) as Record<string, { size?: number }>;
    const borders = (sheet.settings.borders ?? {}) as Record<string, Record<string, string>>;
    const comments = (sheet.settings.comments ?? {}) as Record<string, unknown>;
    const layout = (sheet.settings.layout ?? {}) as {
      colWidths?: Record<string, number>;
      rowHeights?: Record<string, number>;
    };
    const hidden = (sheet.settings.hidden_rows ?? {}) as Record<string, boolean>;
    const merges = (sheet.settings.merges ?? []) as { r1: number; r2: number; c1: number; c2: number }[];
    // Cells by row, then column (from 0).
    const rows = new Map<number, Map<number, string>>();
    const put = (r: number, c: number, xml: string) => {
      let line = rows.get(r);
      if (!line) rows.set(r, (line = new Map()));
      line.set(c, xml);
    };
    const covered = new Set<string>();
    const spans = new Map<string, { r: number; c: number }>();
    for (const m of merges) {
      spans.set(`${m.r1},${m.c1}`, { r: m.r2 - m.r1 + 1, c: m.c2 - m.c1 + 1 });
      for (let r = m.r1; r <= m.r2 && r - m.r1 < 10_000; r++)
        for (let c = m.c1; c <= m.c2 && c - m.c1 < 1_000; c++) if (r !== m.r1 || c !== m.c1) covered.add(`${r},${c}`);
    }
    // Validations: a name each, and the rectangles (from 0) whose cells carry it.
    const rects: { r1: number; r2: number; c1: number; c2: number; name: string }[] = [];
    for (const v of (sheet.settings.validation ?? []) as Validation[]) {
      const cond = validationCondition(v);
      const ref = typeof v.range === "string" ? parseRangeRef(v.range, "") : null;
      if (!cond || !ref) {
        notKept.add("certaines validations de données");
        continue;
      }
      const vName = `val${validations.length + 1}`;
      const [r1, c1, r2, c2] =
        "from" in ref ? [ref.from.row, ref.from.col, ref.to.row, ref.to.col] : [ref.row, ref.col, ref.row, ref.col];
      const modes: Record<string, string> = { reject: "stop", warn: "warning", info: "information" };
      validations.push(
        `<table:content-validation table:name="${vName}" table:condition="${esc(cond)}" table:allow-empty-cell="${v.allowBlank === false ? "false" : "true"}" table:base-cell-address="${esc(`${sheetRef(name)}.${colName(c1)}${r1}`)}"><table:error-message table:message-type="${modes[v.mode ?? "reject"] ?? "stop"}" table:display="true"/></table:content-validation>`,
      );
      rects.push({ r1: r1 - 1, r2: r2 - 1, c1: c1 - 1, c2: c2 - 1, name: vName });
    }
    const validationAt = (r: number, c: number) =>
      rects.find((x) => r >= x.r1 && r <= x.r2 && c >= x.c1 && c <= x.c2)?.name;
    const cellAttrs = (r: number, c: number, f: FormatOf | undefined, kindCode: string | undefined) => {
      const k = `${r},${c}`;
      const style = styles.cell({
        ...(f ? { format: { ...f, row: 0, col: 0 } } : {}),
        ...(kindCode ? { code: kindCode } : {}),
        ...(sizes[k]?.size ? { size: sizes[k]!.size } : {}),
        ...(borders[k] ? { borders: borders[k] } : {}),
      });
      const span = spans.get(k);
      const v = validationAt(r, c);
      return (
        (style ? ` table:style-name="${style}"` : "") +
        (span ? ` table:number-columns-spanned="${span.c}" table:number-rows-spanned="${span.r}"` : "") +
        (v ? ` table:content-validation-name="${v}"` : "")
      );
    };
    const noteXml = (k: string) =>
      typeof comments[k] === "string" && comments[k] !== ""
        ? `<office:annotation>${paragraphs(comments[k] as string)}</office:annotation>`
        : "";
    const codeOf = (r: number, c: number, f: FormatOf | undefined, n: number | null) => {
      const kind = f?.number_format;
      const own = codeFor(codes.at(r, c), kind);
      return own ?? codeOfKind(kind, lang, kind === "date" && n !== null && n % 1 !== 0);
    };
    const typed = (v: unknown, kind: FormatOf["number_format"], code: string | undefined) => {
      if (typeof v === "number") {
        const shownText = code
          ? (drawWithCode(v, code, lang) ?? formatValue(v, kind, (x) => shown(x, lang), lang))
          : shown(v, lang);
        if (kind === "percent")
          return {
            attrs: ` office:value-type="percentage" office:value="${v}" calcext:value-type="percentage"`,
            text: shownText,
          };
        if (kind === "currency")
          return {
            attrs: ` office:value-type="currency" office:currency="${lang === "fr" ? "EUR" : "USD"}" office:value="${v}" calcext:value-type="currency"`,
            text: shownText,
          };
        if (kind === "date")
          return {
            attrs: ` office:value-type="date" office:date-value="${isoOf(v)}" calcext:value-type="date"`,
            text: code ? shownText : serialText(v, lang),
          };
        return { attrs: ` office:value-type="float" office:value="${v}" calcext:value-type="float"`, text: shownText };
      }
      if (typeof v === "boolean")
        return {
          attrs: ` office:value-type="boolean" office:boolean-value="${v}" calcext:value-type="boolean"`,
          text: shown(v, lang),
        };
      if (typeof v === "string" && isError(v))
        return { attrs: ` office:value-type="string" office:string-value="" calcext:value-type="error"`, text: v };
      if (v === null || v === undefined) return { attrs: "", text: "" };
      return { attrs: ` office:value-type="string" calcext:value-type="string"`, text: String(v) };
    };
    let maxCol = 0;
    for (const c of sheet.cells) {
      const k = `${c.row},${c.col}`;
      if (covered.has(k)) continue;
      const f = formats.get(k);
      let formula = "";
      // A formula's value is what it computed; any other cell's is its text read as a constant.
      let shownValue: unknown;
      if (c.data_type !== "text" && c.value.startsWith("=")) {
        formula = ` table:formula="${esc(toOdfFormula(inFile(c.value)))}"`;
        shownValue = valueAt(si, c.row + 1, c.col + 1);
      } else shownValue = c.data_type === "text" ? c.value : constant(c.value);
      const n = typeof shownValue === "number" ? shownValue : null;
      const code = codeOf(c.row, c.col, f, n);
      const t = typed(shownValue, f?.number_format ?? (c.data_type === "date" ? "date" : undefined), code);
      put(
        c.row,
        c.col,
        `<table:table-cell${cellAttrs(c.row, c.col, f ?? (c.data_type === "date" ? { row: 0, col: 0, number_format: "date" } : undefined), code)}${formula}${t.attrs}>${noteXml(k)}${t.text ? paragraphs(t.text) : ""}</table:table-cell>`,
      );
      maxCol = Math.max(maxCol, c.col);
    }
    // Cells with only a format, a comment or a merge.
    const extra = new Set<string>([
      ...sheet.formats.map((f) => `${f.row},${f.col}`),
      ...Object.keys(comments),
      ...spans.keys(),
    ]);
    for (const k of extra) {
      const [r, c] = k.split(",").map(Number) as [number, number];
      if (rows.get(r)?.has(c) || covered.has(k)) continue;
      const f = formats.get(k);
      put(r, c, `<table:table-cell${cellAttrs(r, c, f, codeOf(r, c, f, null))}>${noteXml(k)}</table:table-cell>`);
      maxCol = Math.max(maxCol, c);
    }
    for (const k of covered) {
      const [r, c] = k.split(",").map(Number) as [number, number];
      put(r, c, "<table:covered-table-cell/>");
    }
    for (const rk of Object.keys(layout.rowHeights ?? {})) if (!rows.has(Number(rk))) rows.set(Number(rk), new Map());
    for (const [rk, on] of Object.entries(hidden)) if (on && !rows.has(Number(rk))) rows.set(Number(rk), new Map());
    for (const x of rects) maxCol = Math.max(maxCol, Math.min(x.c2, 1_023));

    // Columns and their widths.
    const widths = layout.colWidths ?? {};
    for (const c of Object.keys(widths)) maxCol = Math.max(maxCol, Number(c));
    const colXml: string[] = [];
    const colStyles = new Map<number, string>();
    const colStyle = (w: number) => {
      let s = colStyles.get(w);
      if (!s) {
        s = `co${colStyles.size + 1}_${si}`;
        colStyles.set(w, s);
        styles.automatic.push(
          `<style:style style:name="${s}" style:family="table-column"><style:table-column-properties style:column-width="${inches(w)}"/></style:style>`,
        );
      }
      return s;
    };
    const defaultWidth = 96;
    for (let c = 0; c <= maxCol;) {
      const w = widths[String(c)] ?? defaultWidth;
      let n = 1;
      while (c + n <= maxCol && (widths[String(c + n)] ?? defaultWidth) === w) n++;
      colXml.push(
        `<table:table-column table:style-name="${colStyle(w)}"${n > 1 ? ` table:number-columns-repeated="${n}"` : ""} table:default-cell-style-name="Default"/>`,
      );
      c += n;
    }

    // Rows: each row with something, and the stretches between them at once.
    const rowStyles = new Map<number, string>();
    const rowStyle = (h: number | undefined) => {
      const key = h ?? 0;
      let s = rowStyles.get(key);
      if (!s) {
        s = `ro${rowStyles.size + 1}_${si}`;
        rowStyles.set(key, s);
        styles.automatic.push(
          h === undefined
            ? `<style:style style:name="${s}" style:family="table-row"><style:table-row-properties style:use-optimal-row-height="true"/></style:style>`
            : `<style:style style:name="${s}" style:family="table-row"><style:table-row-properties style:row-height="${inches(h)}" style:use-optimal-row-height="false"/></style:style>`,
        );
      }
      return s;
    };
    const rowXml = (r: number, repeat: number): string => {
      const line = rows.get(r) ?? new Map<number, string>();
      const items = [...line.entries()].sort((a, b) => a[0] - b[0]);
      let out = "";
      let col = 0;
      const gap = (to: number) => {
        // Empty cells up to `to`, with the validations that cover them.
        while (col < to) {
          const v = validationAt(r, col);
          let n = 1;
          while (col + n < to && validationAt(r, col + n) === v) n++;
          out += `<table:table-cell${n > 1 ? ` table:number-columns-repeated="${n}"` : ""}${v ? ` table:content-validation-name="${v}"` : ""}/>`;
          col += n;
        }
      };
      for (const [c, xml] of items) {
        gap(c);
        out += xml;
        col = c + 1;
      }
      gap(Math.max(col, maxCol + 1));
      if (out === "") out = "<table:table-cell/>";
      const h = layout.rowHeights?.[String(r)];
      return `<table:table-row table:style-name="${rowStyle(h)}"${repeat > 1 ? ` table:number-rows-repeated="${repeat}"` : ""}${hidden[String(r)] ? ' table:visibility="collapse"' : ""}>${out}</table:table-row>`;
    };
    const marks = new Set<number>(rows.keys());
    for (const x of rects) {
      marks.add(x.r1);
      if (x.r2 + 1 < 1_048_576) marks.add(x.r2 + 1);
    }
    const ordered = [...marks].sort((a, b) => a - b);
    const rowsXml: string[] = [];
    let at = 0;
    for (let i = 0; i < ordered.length; i++) {
      const r = ordered[i]!;
      if (r > at) rowsXml.push(rowXml(at, r - at));
      if (rows.has(r)) {
        rowsXml.push(rowXml(r, 1));
        at = r + 1;
      } else at = r;
    }
    if (rects.some((x) => x.r2 >= at)) {
      const end = Math.max(...rects.map((x) => x.r2 + 1));
      if (end > at) rowsXml.push(rowXml(at, end - at));
    }
    if (!rowsXml.length) rowsXml.push(rowXml(0, 1));

    // Conditional formats.
    const cond: string[] = [];
    for (const rule of (sheet.settings.cond_format ?? []) as CondRule[]) {
      const target = typeof rule.range === "string" ? odsRange(name, rule.range) : null;
      const xml = target ? condXml(rule, name, styles) : null;
      if (!target || !xml) {
        notKept.add("certaines mises en forme conditionnelles");
        continue;
      }
      cond.push(
        `<calcext:conditional-format calcext:target-range-address="${esc(target)}">${xml}</calcext:conditional-format>`,
      );
    }
    const frozen = sheet.settings.frozen as { rows?: number; cols?: number } | undefined;
    if (frozen && ((frozen.rows ?? 0) > 0 || (frozen.cols ?? 0) > 0)) {
      const item = (n: string, t: string, v: string | number) =>
        `<config:config-item config:name="${n}" config:type="${t}">${v}</config:config-item>`;
      settings.push(
        `<config:config-item-map-entry config:name="${esc(name)}">` +
          item("HorizontalSplitMode", "short", (frozen.cols ?? 0) > 0 ? 2 : 0) +
          item("VerticalSplitMode", "short", (frozen.rows ?? 0) > 0 ? 2 : 0) +
          item("HorizontalSplitPosition", "int", frozen.cols ?? 0) +
          item("VerticalSplitPosition", "int", frozen.rows ?? 0) +
          item("ActiveSplitRange", "short", 2) +
          item("PositionLeft", "int", 0) +
          item("PositionRight", "int", frozen.cols ?? 0) +
          item("PositionTop", "int", 0) +
          item("PositionBottom", "int", frozen.rows ?? 0) +
          "</config:config-item-map-entry>",
      );
    }
    return (
      `<table:table table:name="${esc(name)}">` +
      colXml.join("") +
      rowsXml.join("") +
      (cond.length ? `<calcext:conditional-formats>${cond.join("")}</calcext:conditional-formats>` : "") +
      "</table:table>"
    );
  }

  const namedRanges = book.names.flatMap((n) => {
    const sheet = names[n.sheet];
    const ref = parseRangeRef(n.ref, "");
    if (!sheet || !ref) return [];
    const s = `$${sheetRef(sheet)}`;
    const [a, b] =
      "from" in ref
        ? [`$${colName(ref.from.col)}$${ref.from.row}`, `$${colName(ref.to.col)}$${ref.to.row}`]
        : [`$${colName(ref.col)}$${ref.row}`, null];
    return [
      `<table:named-range table:name="${esc(n.name)}" table:base-cell-address="${esc(`${s}.$A$1`)}" table:cell-range-address="${esc(b ? `${s}.${a}:.${b}` : `${s}.${a}`)}"/>`,
    ];
  });
  for (const s of book.sheets) {
    if (Array.isArray(s.settings.charts) && s.settings.charts.length) notKept.add("les graphiques");
  }

  const content =
    `<?xml version="1.0" encoding="UTF-8"?><office:document-content ${xmlns} office:version="1.3">` +
    `<office:automatic-styles>${styles.automatic.join("")}</office:automatic-styles>` +
    "<office:body><office:spreadsheet>" +
    (validations.length ? `<table:content-validations>${validations.join("")}</table:content-validations>` : "") +
    tables.join("") +
    (namedRanges.length ? `<table:named-expressions>${namedRanges.join("")}</table:named-expressions>` : "") +
    "</office:spreadsheet></office:body></office:document-content>";
  const stylesXml =
    `<?xml version="1.0" encoding="UTF-8"?><office:document-styles ${xmlns} office:version="1.3"><office:styles>` +
    '<style:default-style style:family="table-cell"><style:paragraph-properties style:tab-stop-distance="0.5in"/></style:default-style>' +
    '<style:style style:name="Default" style:family="table-cell"/>' +
    styles.named.join("") +
    "</office:styles></office:document-styles>";
  const settingsXml =
    `<?xml version="1.0" encoding="UTF-8"?><office:document-settings ${xmlns} office:version="1.3"><office:settings>` +
    '<config:config-item-set config:name="ooo:view-settings"><config:config-item-map-indexed config:name="Views"><config:config-item-map-entry>' +
    '<config:config-item config:name="ViewId" config:type="string">view1</config:config-item>' +
    (settings.length
      ? `<config:config-item-map-named config:name="Tables">${settings.join("")}</config:config-item-map-named>`
      : "") +
    `<config:config-item config:name="ActiveTable" config:type="string">${esc(names[0] ?? "")}</config:config-item>` +
    "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set></office:settings></office:document-settings>";
  const meta =
    `<?xml version="1.0" encoding="UTF-8"?><office:document-meta ${xmlns} office:version="1.3"><office:meta>` +
    "<meta:generator>VALTRIX</meta:generator></office:meta></office:document-meta>";
  const manifest =
    '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">' +
    `<manifest:file-entry manifest:full-path="/" manifest:version="1.3" manifest:media-type="${MIME}"/>` +
    ["content.xml", "styles.xml", "settings.xml", "meta.xml"]
      .map((p) => `<manifest:file-entry manifest:full-path="${p}" manifest:media-type="text/xml"/>`)
      .join("") +
    "</manifest:manifest>";
  const zip = new JSZip();
  // The kind of the file first, uncompressed, as the format asks.
  zip.file("mimetype", MIME, { compression: "STORE" });
  zip.file("META-INF/manifest.xml", manifest);
  zip.file("content.xml", content);
  zip.file("styles.xml", stylesXml);
  zip.file("settings.xml", settingsXml);
  zip.file("meta.xml", meta);
  const bytes = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE", mimeType: MIME });
  return { bytes, notKept: [...notKept] };
}
