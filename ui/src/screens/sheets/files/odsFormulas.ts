// Formulas as OpenDocument spreadsheets write them (OpenFormula, "of:="): references in brackets
// with a point before the cell ([.A1], [.A1:.B3], [$'Mes données'.B4]), ";" between arguments,
// TRUE() and FALSE(), array constants with ";" between columns and "|" between rows, and some
// functions under other names (COM.MICROSOFT.IFS, LEGACY.NORMSDIST…). Turned into the stored
// form (the spreadsheet's, as .xlsx files write it) and back.

import { colName } from "../engine";
import { findRefs, type Part, type Ref } from "../refs";
import { sheetPrefix } from "../sheetparts";

/** Function names that differ (the stored name → the OpenFormula one), as Calc writes them. */
const ODF_NAMES: Record<string, string> = {
  NORMSDIST: "LEGACY.NORMSDIST",
  NORMSINV: "LEGACY.NORMSINV",
  TDIST: "LEGACY.TDIST",
  FDIST: "LEGACY.FDIST",
  FINV: "LEGACY.FINV",
  CHIDIST: "LEGACY.CHIDIST",
  CHIINV: "LEGACY.CHIINV",
  CHITEST: "LEGACY.CHITEST",
  "F.DIST": "FDIST",
  "F.INV": "FINV",
  "SKEW.P": "SKEWP",
  FORMULATEXT: "FORMULA",
  CEILING: "COM.MICROSOFT.CEILING",
  FLOOR: "COM.MICROSOFT.FLOOR",
};
for (const name of (
  "AGGREGATE BAHTTEXT BETA.DIST BETA.INV BINOM.DIST BINOM.INV CEILING.MATH CEILING.PRECISE CHISQ.DIST " +
  "CHISQ.DIST.RT CHISQ.INV CHISQ.INV.RT CHISQ.TEST CONCAT CONFIDENCE.NORM CONFIDENCE.T COVARIANCE.P COVARIANCE.S " +
  "ENCODEURL ERF.PRECISE ERFC.PRECISE EXPON.DIST F.DIST.RT F.INV.RT F.TEST FILTERXML FLOOR.MATH FLOOR.PRECISE " +
  "FORECAST.ETS FORECAST.ETS.CONFINT FORECAST.ETS.SEASONALITY FORECAST.ETS.STAT FORECAST.LINEAR GAMMA.DIST " +
  "GAMMA.INV GAMMALN.PRECISE HYPGEOM.DIST IFS ISO.CEILING LOGNORM.DIST LOGNORM.INV MAXIFS MINIFS MODE.MULT " +
  "MODE.SNGL NEGBINOM.DIST NETWORKDAYS.INTL NORM.DIST NORM.INV NORM.S.DIST NORM.S.INV PERCENTILE.EXC " +
  "PERCENTILE.INC PERCENTRANK.EXC PERCENTRANK.INC POISSON.DIST QUARTILE.EXC QUARTILE.INC RANK.AVG RANK.EQ " +
  "STDEV.P STDEV.S SWITCH T.DIST T.DIST.2T T.DIST.RT T.INV T.INV.2T T.TEST TEXTJOIN VAR.P VAR.S WEBSERVICE " +
  "WEIBULL.DIST WORKDAY.INTL Z.TEST"
).split(" "))
  ODF_NAMES[name] = `COM.MICROSOFT.${name}`;
const STORED_NAMES = new Map(Object.entries(ODF_NAMES).map(([k, v]) => [v, k]));

const partText = (p: Part) =>
  (p.col !== undefined ? `${p.colAbs ? "$" : ""}${colName(p.col)}` : "") +
  (p.row !== undefined ? `${p.rowAbs ? "$" : ""}${p.row}` : "");

const odfSheet = (name: string) => (/^[A-Za-z_][\w]*$/.test(name) ? name : `'${name.replace(/'/g, "''")}'`);

function odfRef(r: Ref): string {
  const sheet = r.sheet ? `$${odfSheet(r.sheet.name)}` : "";
  const [a, b] = r.parts;
  return b ? `[${sheet}.${partText(a!)}:.${partText(b)}]` : `[${sheet}.${partText(a!)}]`;
}

/** Copies a text in quotes from `at`; answers the index past it. */
function quotedEnd(src: string, at: number, q: string): number {
  let j = at + 1;
  while (j < src.length) {
    if (src[j] === q) {
      if (src[j + 1] === q) j += 2;
      else return j + 1;
    } else j++;
  }
  return j;
}

/** A stored formula ("=SUM(A1:A3)") as an OpenDocument file writes it ("of:=SUM([.A1:.A3])"). */
export function toOdfFormula(formula: string): string {
  const src = formula.startsWith("=") ? formula.slice(1) : formula;
  const refs = findRefs(src) ?? [];
  let out = "";
  let array = 0;
  let r = 0;
  for (let i = 0; i < src.length;) {
    const ref = refs[r];
    if (ref && ref.start === i) {
      out += odfRef(ref);
      i = ref.end;
      r++;
      continue;
    }
    const ch = src[i]!;
    if (ch === '"') {
      const end = quotedEnd(src, i, '"');
      out += src.slice(i, end);
      i = end;
      continue;
    }
    if (ch === "{") array++;
    if (ch === "}") array--;
    if (ch === ",") {
      out += ";";
      i++;
      continue;
    }
    if (ch === ";" && array > 0) {
      out += "|";
      i++;
      continue;
    }
    const word = /^[A-Za-z_][A-Za-z0-9_.]*/.exec(src.slice(i));
    if (word && !/[A-Za-z0-9_.$]/.test(src[i - 1] ?? "")) {
      const w = word[0];
      const next = src.slice(i + w.length).match(/^\s*\(/);
      const up = w.toUpperCase();
      if (next) out += ODF_NAMES[up] ?? w;
      else if (up === "TRUE" || up === "FALSE") out += `${up}()`;
      else out += w;
      i += w.length;
      continue;
    }
    out += ch;
    i++;
  }
  return `of:=${out}`;
}

/** One side of a bracketed reference: "$Sheet.A1", ".B$3", ".A", "'Mes données'.1". */
function side(text: string): { sheet?: string; cell: string } | null {
  const m = /^(?:\$?('(?:[^']|'')+'|[^.'[\]]+))?\.(\$?[A-Za-z]{0,3}\$?\d*)$/.exec(text.trim());
  if (!m || m[2] === "") return null;
  const raw = m[1];
  const sheet = raw === undefined ? undefined : raw.startsWith("'") ? raw.slice(1, -1).replace(/''/g, "'") : raw;
  return { sheet, cell: m[2]! };
}

/** A bracketed reference as the stored form writes it; "#REF!" when it points nowhere. */
function storedRef(inner: string): string {
  const [a, b] = inner.split(/:(?=(?:[^']*'[^']*')*[^']*$)/);
  const p = side(a!);
  const q = b === undefined ? null : side(b);
  if (!p || (b !== undefined && !q) || /#REF!/i.test(inner)) return "#REF!";
  if (q?.sheet && q.sheet !== p.sheet) return "#REF!";
  const prefix = p.sheet ? sheetPrefix(p.sheet) : "";
  return q ? `${prefix}${p.cell}:${q.cell}` : `${prefix}${p.cell}`;
}

/** A formula as an OpenDocument file writes it, in the stored form; null when it is in no syntax read here. */
export function fromOdfFormula(text: string): string | null {
  const m = /^(?:(of|oooc):)?=?([\s\S]*)$/.exec(text);
  if (!m) return null;
  if (/^[a-z]+:/i.test(text) && !m[1]) return null;
  const src = m[2]!;
  let out = "";
  let array = 0;
  for (let i = 0; i < src.length;) {
    const ch = src[i]!;
    if (ch === '"') {
      const end = quotedEnd(src, i, '"');
      out += src.slice(i, end);
      i = end;
      continue;
    }
    if (ch === "[") {
      let j = i + 1;
      while (j < src.length && src[j] !== "]") j = src[j] === "'" ? quotedEnd(src, j, "'") : j + 1;
      out += storedRef(src.slice(i + 1, j));
      i = j + 1;
      continue;
    }
    if (ch === "{") array++;
    if (ch === "}") array--;
    if (ch === ";") {
      out += ",";
      i++;
      continue;
    }
    if (ch === "|" && array > 0) {
      out += ";";
      i++;
      continue;
    }
    const word = /^[A-Za-z_][A-Za-z0-9_.]*/.exec(src.slice(i));
    if (word && !/[A-Za-z0-9_.$]/.test(src[i - 1] ?? "")) {
      const w = word[0];
      const up = w.toUpperCase();
      const call = src.slice(i + w.length).match(/^\s*\(\s*\)/);
      if ((up === "TRUE" || up === "FALSE") && call) {
        out += up;
        i += w.length + call[0].length;
        continue;
      }
      out += STORED_NAMES.get(up) ?? w;
      i += w.length;
      continue;
    }
    out += ch;
    i++;
  }
  return `=${out}`;
}
