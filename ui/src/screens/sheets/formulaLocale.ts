// Formulas in the interface's language. A cell stores one canonical form (English function names,
// "," between arguments, "." in numbers), the form the engine, the core and other programs read;
// under a French interface the formula bar shows =SOMME(A1:A3;B1*0,5) for =SUM(A1:A3,B1*0.5),
// and what the user types is read back either way (French or English names, ";" or ",").

import type { SheetLang } from "./lang";

/** Function names as a French desktop spreadsheet writes them. */
const FR: Record<string, string> = {
  ABS: "ABS",
  ADDRESS: "ADRESSE",
  AGGREGATE: "AGREGAT",
  AND: "ET",
  AVERAGE: "MOYENNE",
  AVERAGEA: "AVERAGEA",
  AVERAGEIF: "MOYENNE.SI",
  AVERAGEIFS: "MOYENNE.SI.ENS",
  CEILING: "PLAFOND",
  CHAR: "CAR",
  CHOOSE: "CHOISIR",
  CODE: "CODE",
  COLUMN: "COLONNE",
  COLUMNS: "COLONNES",
  CONCAT: "CONCAT",
  CONCATENATE: "CONCATENER",
  COS: "COS",
  COUNT: "NB",
  COUNTA: "NBVAL",
  COUNTBLANK: "NB.VIDE",
  COUNTIF: "NB.SI",
  COUNTIFS: "NB.SI.ENS",
  DATE: "DATE",
  DATEDIF: "DATEDIF",
  DAY: "JOUR",
  DAYS: "JOURS",
  DAYS360: "JOURS360",
  EDATE: "MOIS.DECALER",
  EOMONTH: "FIN.MOIS",
  "ERROR.TYPE": "TYPE.ERREUR",
  EVEN: "PAIR",
  EXACT: "EXACT",
  EXP: "EXP",
  FACT: "FACT",
  FALSE: "FAUX",
  FILTER: "FILTRE",
  FIND: "TROUVE",
  FLOOR: "PLANCHER",
  FORMULATEXT: "FORMULETEXTE",
  FV: "VC",
  HLOOKUP: "RECHERCHEH",
  HOUR: "HEURE",
  IF: "SI",
  IFERROR: "SIERREUR",
  IFNA: "SI.NON.DISP",
  IFS: "SI.CONDITIONS",
  INDEX: "INDEX",
  INDIRECT: "INDIRECT",
  INT: "ENT",
  IPMT: "INTPER",
  IRR: "TRI",
  ISBLANK: "ESTVIDE",
  ISERR: "ESTERR",
  ISERROR: "ESTERREUR",
  ISEVEN: "EST.PAIR",
  ISFORMULA: "ESTFORMULE",
  ISLOGICAL: "ESTLOGIQUE",
  ISNA: "ESTNA",
  ISNONTEXT: "ESTNONTEXTE",
  ISNUMBER: "ESTNUM",
  ISODD: "EST.IMPAIR",
  ISOWEEKNUM: "NO.SEMAINE.ISO",
  ISREF: "ESTREF",
  ISTEXT: "ESTTEXTE",
  LARGE: "GRANDE.VALEUR",
  LEFT: "GAUCHE",
  LEN: "NBCAR",
  LN: "LN",
  LOG: "LOG",
  LOG10: "LOG10",
  LOOKUP: "RECHERCHE",
  LOWER: "MINUSCULE",
  MATCH: "EQUIV",
  MAX: "MAX",
  MAXIFS: "MAX.SI.ENS",
  MEDIAN: "MEDIANE",
  MID: "STXT",
  MIN: "MIN",
  MINIFS: "MIN.SI.ENS",
  MINUTE: "MINUTE",
  MOD: "MOD",
  MODE: "MODE",
  "MODE.SNGL": "MODE.SIMPLE",
  MONTH: "MOIS",
  NETWORKDAYS: "NB.JOURS.OUVRES",
  "NETWORKDAYS.INTL": "NB.JOURS.OUVRES.INTL",
  NOT: "NON",
  NOW: "MAINTENANT",
  NPER: "NPM",
  NPV: "VAN",
  ODD: "IMPAIR",
  OFFSET: "DECALER",
  OR: "OU",
  PERCENTILE: "CENTILE",
  "PERCENTILE.INC": "CENTILE.INCLURE",
  PI: "PI",
  PMT: "VPM",
  POWER: "PUISSANCE",
  PPMT: "PRINCPER",
  PRODUCT: "PRODUIT",
  PROPER: "NOMPROPRE",
  PV: "VA",
  "QUARTILE.INC": "QUARTILE.INCLURE",
  RAND: "ALEA",
  RANDBETWEEN: "ALEA.ENTRE.BORNES",
  RANK: "RANG",
  RATE: "TAUX",
  REPLACE: "REMPLACER",
  REPT: "REPT",
  RIGHT: "DROITE",
  ROUND: "ARRONDI",
  ROUNDDOWN: "ARRONDI.INF",
  ROUNDUP: "ARRONDI.SUP",
  ROW: "LIGNE",
  ROWS: "LIGNES",
  SEARCH: "CHERCHE",
  SECOND: "SECONDE",
  SEQUENCE: "SEQUENCE",
  SIGN: "SIGNE",
  SIN: "SIN",
  SLN: "AMORLIN",
  SMALL: "PETITE.VALEUR",
  SORT: "TRIER",
  SORTBY: "TRIERPAR",
  SQRT: "RACINE",
  STDEV: "ECARTYPE",
  "STDEV.P": "ECARTYPE.PEARSON",
  "STDEV.S": "ECARTYPE.STANDARD",
  STDEVP: "ECARTYPEP",
  SUBSTITUTE: "SUBSTITUE",
  SUBTOTAL: "SOUS.TOTAL",
  SUM: "SOMME",
  SUMIF: "SOMME.SI",
  SUMIFS: "SOMME.SI.ENS",
  SUMPRODUCT: "SOMMEPROD",
  SUMSQ: "SOMME.CARRES",
  SWITCH: "SI.MULTIPLE",
  TAN: "TAN",
  TEXT: "TEXTE",
  TEXTJOIN: "JOINDRE.TEXTE",
  TIME: "TEMPS",
  TODAY: "AUJOURDHUI",
  TRANSPOSE: "TRANSPOSE",
  TRIM: "SUPPRESPACE",
  TRUE: "VRAI",
  TRUNC: "TRONQUE",
  UNIQUE: "UNIQUE",
  UPPER: "MAJUSCULE",
  VALUE: "CNUM",
  VAR: "VAR",
  VLOOKUP: "RECHERCHEV",
  WEEKDAY: "JOURSEM",
  WEEKNUM: "NO.SEMAINE",
  WORKDAY: "SERIE.JOUR.OUVRE",
  "WORKDAY.INTL": "SERIE.JOUR.OUVRE.INTL",
  XLOOKUP: "RECHERCHEX",
  XOR: "OUX",
  YEAR: "ANNEE",
  YEARFRAC: "FRACTION.ANNEE",
};
const EN_OF_FR = new Map<string, string>();
for (const [en, fr] of Object.entries(FR)) EN_OF_FR.set(fr, en);
// Spellings with accents, as typed on a French keyboard.
for (const [with_, without] of [
  ["ANNÉE", "ANNEE"],
  ["MÉDIANE", "MEDIANE"],
  ["DÉCALER", "DECALER"],
  ["MOIS.DÉCALER", "MOIS.DECALER"],
  ["SÉQUENCE", "SEQUENCE"],
  ["NB.JOURS.OUVRÉS", "NB.JOURS.OUVRES"],
  ["SERIE.JOUR.OUVRÉ", "SERIE.JOUR.OUVRE"],
  ["ÉQUIV", "EQUIV"],
  ["AGRÉGAT", "AGREGAT"],
  ["FRACTION.ANNÉE", "FRACTION.ANNEE"],
  ["NB.JOURS.OUVRÉS.INTL", "NB.JOURS.OUVRES.INTL"],
  ["SERIE.JOUR.OUVRÉ.INTL", "SERIE.JOUR.OUVRE.INTL"],
  ["CONCATÉNER", "CONCATENER"],
] as const)
  EN_OF_FR.set(with_, EN_OF_FR.get(without)!);

/** The French name of a function, or the name itself when it has none. */
export function frenchName(en: string): string {
  return FR[en.toUpperCase()] ?? en;
}

/** The canonical (English) name of a typed function name, French or English. */
export function canonicalName(name: string): string {
  const up = name.toUpperCase();
  return EN_OF_FR.get(up) ?? up;
}

/** Every French name, for the hint of an unknown one. */
export const FRENCH_NAMES = Object.values(FR);

type Piece = { kind: "text" | "string" | "sheet" | "name" | "number" | "sep" | "brace"; text: string };

const NAME_START = /[A-Za-z_\u00C0-\u024F]/;
const NAME_PART = /[A-Za-z0-9_.\u00C0-\u024F]/;

/**
 * A formula's body cut into what localising changes: texts in quotes and quoted sheet names are
 * kept whole, names (functions when "(" follows), numbers, argument separators and array braces.
 * `decimalComma` says a comma between digits of a number is its decimal sign.
 */
function pieces(src: string, decimalComma: boolean): Piece[] {
  const out: Piece[] = [];
  let i = 0;
  const push = (kind: Piece["kind"], text: string) => out.push({ kind, text });
  while (i < src.length) {
    const ch = src[i]!;
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      for (; j < src.length; j++) {
        if (src[j] === ch) {
          if (src[j + 1] === ch) j++;
          else break;
        }
      }
      push(ch === '"' ? "string" : "sheet", src.slice(i, j + 1));
      i = j + 1;
      continue;
    }
    if (NAME_START.test(ch) || ch === "$") {
      let j = i;
      while (j < src.length && (NAME_PART.test(src[j]!) || src[j] === "$")) j++;
      push("name", src.slice(i, j));
      i = j;
      continue;
    }
    if (/[0-9]/.test(ch) || (ch === "." && /[0-9]/.test(src[i + 1] ?? ""))) {
      let j = i;
      while (/[0-9]/.test(src[j] ?? "")) j++;
      const sep = src[j];
      if ((sep === "." || (decimalComma && sep === ",")) && /[0-9]/.test(src[j + 1] ?? "")) {
        j++;
        while (/[0-9]/.test(src[j] ?? "")) j++;
      }
      if (/[eE]/.test(src[j] ?? "") && /[+-]?[0-9]/.test(src.slice(j + 1, j + 3))) {
        j += /[+-]/.test(src[j + 1]!) ? 2 : 1;
        while (/[0-9]/.test(src[j] ?? "")) j++;
      }
      push("number", src.slice(i, j));
      i = j;
      continue;
    }
    if (ch === "," || ch === ";") push("sep", ch);
    else if (ch === "{" || ch === "}") push("brace", ch);
    else push("text", ch);
    i++;
  }
  return out;
}

/** Whether a name piece at `i` is a function's (its "(" follows, spaces aside). */
function isCall(ps: Piece[], i: number): boolean {
  for (let j = i + 1; j < ps.length; j++) {
    if (ps[j]!.kind === "text" && ps[j]!.text.trim() === "") continue;
    return ps[j]!.text === "(";
  }
  return false;
}

/** Whether a name piece at `i` is a sheet's, before its "!". */
const isSheet = (ps: Piece[], i: number) => ps[i + 1]?.text === "!";

/**
 * One way of localising a formula: from the canonical form to the interface's (`shown`), or back
 * (`typed`). What changes is the decimal sign, the argument separator, function names and the
 * two booleans; texts in quotes, sheet names and array constants stay as they are.
 */
interface Way {
  /** A comma between digits of a number is its decimal sign in the text read. */
  decimalComma: boolean;
  number: (t: string) => string;
  sep: string;
  call: (name: string) => string;
  booleans: Record<string, string>;
}

const TYPED: Way = {
  decimalComma: true,
  number: (t) => t.replace(",", "."),
  sep: ",",
  call: canonicalName,
  booleans: { VRAI: "TRUE", FAUX: "FALSE" },
};
const SHOWN: Way = {
  decimalComma: false,
  number: (t) => t.replace(".", ","),
  sep: ";",
  call: frenchName,
  booleans: { TRUE: "VRAI", FALSE: "FAUX" },
};

function localise(text: string, way: Way): string {
  const ps = pieces(text.slice(1), way.decimalComma);
  let depth = 0;
  return (
    "=" +
    ps
      .map((p, i) => {
        if (p.kind === "brace") depth += p.text === "{" ? 1 : -1;
        if (depth > 0) return p.text;
        if (p.kind === "number") return way.number(p.text);
        if (p.kind === "sep") return way.sep;
        if (p.kind === "name" && !isSheet(ps, i)) {
          if (isCall(ps, i)) return way.call(p.text);
          return way.booleans[p.text.toUpperCase()] ?? p.text;
        }
        return p.text;
      })
      .join("")
  );
}

/** A typed formula in its canonical form. */
export function canonicalFormula(typed: string, lang: SheetLang): string {
  return !typed.startsWith("=") || lang === "en" ? typed : localise(typed, TYPED);
}

/** A stored formula as the interface's language shows it. */
export function displayFormula(stored: string, lang: SheetLang): string {
  return !stored.startsWith("=") || lang === "en" ? stored : localise(stored, SHOWN);
}

/** The function names a formula calls, as written. */
export function calledNames(formula: string): string[] {
  if (!formula.startsWith("=")) return [];
  const ps = pieces(formula.slice(1), false);
  return ps.flatMap((p, i) => (p.kind === "name" && isCall(ps, i) ? [p.text] : []));
}

/** The distance between two words in edits of one letter (insert, delete, change). */
export function editDistance(a: string, b: string): number {
  const d = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let prev = d[0]!;
    d[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const cur = d[j]!;
      d[j] = Math.min(d[j]! + 1, d[j - 1]! + 1, prev + (a[i - 1] === b[j - 1] ? 0 : 1));
      prev = cur;
    }
  }
  return d[b.length]!;
}
