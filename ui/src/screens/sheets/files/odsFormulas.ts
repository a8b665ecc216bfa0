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

/**
 * Walks a formula's text: texts in quotes copied as they are, the depth of array constants kept;
 * `step` answers what to write for the text at `i` and where to go on, or null to copy one
 * character. `word` is the name that starts at `i`, if any.
 */
function walk(
  src: string,
  step: (i: number, array: number, word: string | undefined) => { out: string; next: number } | null,
): string {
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
    if (ch === "{") array++;
    if (ch === "}") array--;
    const m = /^[A-Za-z_][A-Za-z0-9_.]*/.exec(src.slice(i));
    const word = m && !/[A-Za-z0-9_.$]/.test(src[i - 1] ?? "") ? m[0] : undefined;
    const r = step(i, array, word);
    if (r) {
      out += r.out;
      i = r.next;
    } else {
      out += ch;
      i++;
    }
  }
  return out;
}

/** A stored formula ("=SUM(A1:A3)") as an OpenDocument file writes it ("of:=SUM([.A1:.A3])"). */
export function toOdfFormula(formula: string): string {
  const src = formula.startsWith("=") ? formula.slice(1) : formula;
  const refs = findRefs(src) ?? [];
  let r = 0;
  const out = walk(src, (i, array, word) => {
    while (refs[r] && refs[r]!.start < i) r++;
    const ref = refs[r];
    if (ref && ref.start === i) return { out: odfRef(ref), next: ref.end };
    const ch = src[i];
    if (ch === ",") return { out: ";", next: i + 1 };
    if (ch === ";" && array > 0) return { out: "|", next: i + 1 };
    if (!word) return null;
    const up = word.toUpperCase();
    const call = /^\s*\(/.test(src.slice(i + word.length));
    const text = call ? (ODF_NAMES[up] ?? word) : up === "TRUE" || up === "FALSE" ? `${up}()` : word;
    return { out: text, next: i + word.length };
  });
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
  const out = walk(src, (i, array, word) => {
    const ch = src[i];
    if (ch === "[") {
      let j = i + 1;
      while (j < src.length && src[j] !== "]") j = src[j] === "'" ? quotedEnd(src, j, "'") : j + 1;
      return { out: storedRef(src.slice(i + 1, j)), next: j + 1 };
    }
    if (ch === ";") return { out: ",", next: i + 1 };
    if (ch === "|" && array > 0) return { out: ";", next: i + 1 };
    if (!word) return null;
    const up = word.toUpperCase();
    const call = src.slice(i + word.length).match(/^\s*\(\s*\)/);
    if ((up === "TRUE" || up === "FALSE") && call) return { out: up, next: i + word.length + call[0].length };
    return { out: STORED_NAMES.get(up) ?? word, next: i + word.length };
  });
  return `=${out}`;
}
