// A sheet's conditional formats ("cond_format") and data validation ("validation") as the files
// write them, both ways. A conditional format is a rule on a range: a comparison with a value or
// a text, a formula (written for the range's first cell and moved along it, as the files mean
// it), a colour scale or a data bar, with the colours it gives. A validation is a list of values
// (or of the cells of a range), bounds on a number, or the file's own condition kept as written,
// with what a wrong entry does (refused, warned, told).

import type ExcelJS from "exceljs";
import { offsetFormula } from "../refs";
import { parseRangeRef } from "../sheetparts";
import type { RawValidation } from "./xlsxParts";

export interface CondRule {
  id?: string;
  range: string;
  op: string;
  threshold?: unknown;
  scaleMin?: number;
  scaleMax?: number;
  bgColor?: string;
  fgColor?: string;
  barColor?: string;
  /** The cell a formula rule is written for; without it, "cell" in the formula stands for each cell. */
  anchor?: string;
}

export interface Validation {
  id?: string;
  range: string;
  /** "list", "number", or the file's own kind kept as written ("date", "textLength", "custom"…). */
  type: string;
  mode?: "reject" | "warn" | "info";
  values?: string[];
  /** The cells a list takes its values from ("$F$1:$F$5"). */
  source?: string;
  min?: number;
  max?: number;
  integer?: boolean;
  operator?: string;
  formulae?: string[];
  allowBlank?: boolean;
}

const HEX = /^#[0-9a-fA-F]{6}$/;
const hexOfArgb = (c: { argb?: string } | undefined): string | undefined =>
  c?.argb && /^[0-9a-fA-F]{8}$/.test(c.argb) ? `#${c.argb.slice(2).toLowerCase()}` : undefined;
const argbOf = (hex: unknown): string | undefined =>
  typeof hex === "string" && HEX.test(hex) ? `FF${hex.slice(1).toUpperCase()}` : undefined;

/** The first cell of a range text ("B2:D9" → "B2"); the text itself for a cell. */
export const firstCell = (range: string): string => range.split(" ")[0]!.split(":")[0]!.replace(/\$/g, "");

const number = (f: string | undefined): number | undefined => {
  if (f === undefined || !/^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i.test(f)) return undefined;
  return Number(f);
};
const quoted = (f: string | undefined): string | undefined =>
  f !== undefined && /^"(?:[^"]|"")*"$/.test(f) ? f.slice(1, -1).replace(/""/g, '"') : undefined;
const quote = (s: string) => `"${s.replace(/"/g, '""')}"`;

const COMPARISONS: Record<string, [string, string]> = {
  greaterThan: ["gt", ">"],
  greaterThanOrEqual: ["gte", ">="],
  lessThan: ["lt", "<"],
  lessThanOrEqual: ["lte", "<="],
  equal: ["eq", "="],
  notEqual: ["", "<>"],
};

/** A conditional format's rule as exceljs reads it. */
type XlsxRule = {
  type: string;
  formulae?: string[];
  operator?: string;
  text?: string;
  cfvo?: { type: string; value?: number }[];
  color?: { argb?: string }[] | { argb?: string };
  style?: { fill?: { bgColor?: { argb?: string }; fgColor?: { argb?: string } }; font?: { color?: { argb?: string } } };
};

/** Conditional formats of an .xlsx sheet as the sheet's rules; what has no rule here is named. */
export function condFromXlsx(list: { ref: string; rules: XlsxRule[] }[] | undefined, notKept: Set<string>): CondRule[] {
  const out: CondRule[] = [];
  for (const cf of list ?? []) {
    for (const range of cf.ref.split(/\s+/).filter(Boolean)) {
      const top = firstCell(range);
      for (const r of cf.rules) {
        const style = r.style;
        const colours = {
          bgColor: hexOfArgb(style?.fill?.bgColor ?? style?.fill?.fgColor),
          fgColor: hexOfArgb(style?.font?.color),
        };
        const f = r.formulae ?? [];
        const id = `r${out.length + 1}`;
        const formula = (text: string): CondRule => ({
          id,
          range,
          op: "formula",
          threshold: `=${text}`,
          anchor: top,
          ...colours,
        });
        if (r.type === "cellIs") {
          const op = r.operator ?? "equal";
          if (op === "between" || op === "notBetween") {
            const lo = number(f[0]);
            const hi = number(f[1]);
            if (lo !== undefined && hi !== undefined)
              out.push({
                id,
                range,
                op: op === "between" ? "between" : "not_between",
                threshold: lo,
                scaleMax: hi,
                ...colours,
              });
            else
              out.push(
                formula(
                  op === "between" ? `AND(${top}>=${f[0]},${top}<=${f[1]})` : `OR(${top}<${f[0]},${top}>${f[1]})`,
                ),
              );
            continue;
          }
          const cmp = COMPARISONS[op];
          if (!cmp) continue;
          const n = number(f[0]);
          const t = quoted(f[0]);
          if (cmp[0] && n !== undefined) out.push({ id, range, op: cmp[0], threshold: n, ...colours });
          else if (op === "equal" && t !== undefined) out.push({ id, range, op: "text_eq", threshold: t, ...colours });
          else out.push(formula(`${top}${cmp[1]}${f[0] ?? '""'}`));
        } else if (r.type === "expression" && f[0]) out.push(formula(f[0]));
        else if (r.type === "containsText" && r.text !== undefined) {
          const t = quote(r.text);
          const test =
            r.operator === "beginsWith"
              ? `LEFT(${top},LEN(${t}))=${t}`
              : r.operator === "endsWith"
                ? `RIGHT(${top},LEN(${t}))=${t}`
                : r.operator === "notContains"
                  ? `ISERROR(SEARCH(${t},${top}))`
                  : `ISNUMBER(SEARCH(${t},${top}))`;
          out.push(formula(test));
        } else if (r.type === "colorScale" || r.type === "dataBar") {
          const cfvo = r.cfvo ?? [];
          const bound = (i: number) => (cfvo[i]?.type === "num" ? Number(cfvo[i]!.value) : undefined);
          const colors = Array.isArray(r.color) ? r.color : r.color ? [r.color] : [];
          const rule: CondRule = { id, range, op: r.type === "colorScale" ? "color_scale" : "data_bar" };
          const lo = bound(0);
          const hi = bound(cfvo.length - 1);
          if (lo !== undefined) rule.scaleMin = lo;
          if (hi !== undefined) rule.scaleMax = hi;
          if (r.type === "colorScale") {
            rule.bgColor = hexOfArgb(colors[0]);
            rule.fgColor = hexOfArgb(colors[colors.length - 1]);
            if (colors.length > 2) notKept.add("la couleur du milieu des échelles de trois couleurs");
          } else rule.barColor = hexOfArgb(colors[0]);
          out.push(rule);
        } else notKept.add("certaines mises en forme conditionnelles (les dix premiers, les doublons, les icônes…)");
      }
    }
  }
  return out;
}

/** A rule's formula as the file writes it: for the range's first cell, without its "=". */
function fileFormula(rule: CondRule): string {
  const t = String(rule.threshold ?? "").replace(/^=/, "");
  const top = firstCell(rule.range);
  if (!rule.anchor) return t.replace(/\bcell\b/gi, top);
  const a = parseRangeRef(rule.anchor, "");
  const b = parseRangeRef(top, "");
  if (!a || !b || "from" in a || "from" in b) return t;
  return offsetFormula(`=${t}`, b.row - a.row, b.col - a.col).slice(1);
}

/** The sheet's rules as an .xlsx sheet's conditional formats. */
export function condToXlsx(rules: CondRule[]): { ref: string; rules: ExcelJS.ConditionalFormattingRule[] }[] {
  const out: { ref: string; rules: ExcelJS.ConditionalFormattingRule[] }[] = [];
  rules.forEach((rule, i) => {
    const fill = argbOf(rule.bgColor);
    const ink = argbOf(rule.fgColor);
    const style: Record<string, unknown> = {};
    if (fill) style.fill = { type: "pattern", pattern: "solid", bgColor: { argb: fill } };
    if (ink) style.font = { color: { argb: ink } };
    const priority = i + 1;
    const cmp = Object.entries(COMPARISONS).find(([, [op]]) => op === rule.op)?.[0];
    let r: Record<string, unknown> | null = null;
    const t = rule.threshold;
    if (cmp && typeof t === "number") r = { type: "cellIs", operator: cmp, formulae: [String(t)], style };
    else if (rule.op === "text_eq" && typeof t === "string")
      r = { type: "cellIs", operator: "equal", formulae: [quote(t)], style };
    else if ((rule.op === "between" || rule.op === "not_between") && typeof t === "number")
      r = {
        type: "cellIs",
        operator: rule.op === "between" ? "between" : "notBetween",
        formulae: [String(t), String(rule.scaleMax ?? t)],
        style,
      };
    else if (rule.op === "formula" && typeof t === "string")
      r = { type: "expression", formulae: [fileFormula(rule)], style };
    else if (rule.op === "color_scale") {
      const lo = argbOf(rule.bgColor);
      const hi = argbOf(rule.fgColor);
      if (lo && hi)
        r = {
          type: "colorScale",
          cfvo: [
            rule.scaleMin === undefined ? { type: "min" } : { type: "num", value: rule.scaleMin },
            rule.scaleMax === undefined ? { type: "max" } : { type: "num", value: rule.scaleMax },
          ],
          color: [{ argb: lo }, { argb: hi }],
        };
    } else if (rule.op === "data_bar") {
      const bar = argbOf(rule.barColor);
      if (bar)
        r = {
          type: "dataBar",
          cfvo: [
            rule.scaleMin === undefined ? { type: "min" } : { type: "num", value: rule.scaleMin },
            rule.scaleMax === undefined ? { type: "max" } : { type: "num", value: rule.scaleMax },
          ],
          color: { argb: bar },
        };
    }
    if (r) out.push({ ref: rule.range, rules: [{ ...r, priority } as ExcelJS.ConditionalFormattingRule] });
  });
  return out;
}

const MODES: Record<string, Validation["mode"]> = { stop: "reject", warning: "warn", information: "info" };

/** An .xlsx sheet's data validations as the sheet's, one a range. */
export function validationsFromXlsx(raw: RawValidation[]): Validation[] {
  const out: Validation[] = [];
  for (const v of raw) {
    for (const range of v.sqref.split(/\s+/).filter(Boolean)) {
      const base: Validation = {
        id: `v${out.length + 1}`,
        range,
        type: v.type,
        mode: MODES[v.errorStyle ?? "stop"] ?? "reject",
      };
      if (v.allowBlank) base.allowBlank = true;
      const values = quoted(v.formula1);
      if (v.type === "list" && values !== undefined) out.push({ ...base, values: values.split(",") });
      else if (v.type === "list" && v.formula1) out.push({ ...base, source: v.formula1 });
      else if ((v.type === "whole" || v.type === "decimal") && (v.operator ?? "between") === "between") {
        const lo = number(v.formula1);
        const hi = number(v.formula2);
        if (lo !== undefined && hi !== undefined)
          out.push({ ...base, type: "number", min: lo, max: hi, ...(v.type === "whole" ? { integer: true } : {}) });
        else out.push({ ...base, operator: "between", formulae: [v.formula1 ?? "", v.formula2 ?? ""] });
      } else
        out.push({
          ...base,
          ...(v.operator ? { operator: v.operator } : {}),
          formulae: [v.formula1, v.formula2].filter((f): f is string => f !== undefined),
        });
    }
  }
  return out;
}

const STYLES: Record<string, string> = { reject: "stop", warn: "warning", info: "information" };

/** A validation as exceljs adds it to a sheet: its range and what it checks. */
export function validationToXlsx(v: Validation): { range: string; rule: ExcelJS.DataValidation } | null {
  const common = {
    allowBlank: v.allowBlank ?? true,
    showErrorMessage: true,
    errorStyle: STYLES[v.mode ?? "reject"] ?? "stop",
  };
  let rule: Record<string, unknown>;
  if (v.type === "list" && Array.isArray(v.values)) rule = { type: "list", formulae: [quote(v.values.join(","))] };
  else if (v.type === "list" && typeof v.source === "string") rule = { type: "list", formulae: [v.source] };
  else if (v.type === "number" && (typeof v.min === "number" || typeof v.max === "number")) {
    const type = v.integer ? "whole" : "decimal";
    if (typeof v.min === "number" && typeof v.max === "number")
      rule = { type, operator: "between", formulae: [v.min, v.max] };
    else if (typeof v.min === "number") rule = { type, operator: "greaterThanOrEqual", formulae: [v.min] };
    else rule = { type, operator: "lessThanOrEqual", formulae: [v.max] };
  } else if (Array.isArray(v.formulae) && v.formulae.length) {
    // exceljs writes a date's bounds from dates: serials are given as the days they are.
    const dated = v.type === "date" || v.type === "time";
    const formulae = dated
      ? v.formulae.map((f) =>
          number(f) === undefined ? f : new Date(Date.UTC(1899, 11, 30) + number(f)! * 86_400_000),
        )
      : v.formulae;
    if (dated && formulae.some((f) => typeof f === "string")) return null;
    rule = { type: v.type, operator: v.operator ?? "between", formulae };
  } else return null;
  return { range: v.range, rule: { ...common, ...rule } as unknown as ExcelJS.DataValidation };
}
