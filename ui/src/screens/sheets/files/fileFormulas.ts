// Formulas as .xlsx files write them: the functions newer than the first .xlsx files are written
// "_xlfn." before their name (and the dynamic-array ones "_xlfn._xlws."), or another program
// reads them as unknown names. Read back without the prefixes.

const NEWER = new Set(
  (
    "ACOT ACOTH AGGREGATE ARABIC BASE BETA.DIST BETA.INV BINOM.DIST BINOM.INV BITAND BITLSHIFT BITOR BITRSHIFT " +
    "BITXOR CEILING.MATH CEILING.PRECISE CHISQ.DIST CHISQ.DIST.RT CHISQ.INV CHISQ.INV.RT CHISQ.TEST CHOOSECOLS " +
    "CHOOSEROWS COMBINA CONCAT CONFIDENCE.NORM CONFIDENCE.T COT COTH COVARIANCE.P COVARIANCE.S CSC CSCH DAYS " +
    "DECIMAL DROP ERF.PRECISE ERFC.PRECISE EXPAND EXPON.DIST F.DIST F.DIST.RT F.INV F.INV.RT F.TEST FLOOR.MATH " +
    "FLOOR.PRECISE FORECAST.LINEAR FORMULATEXT GAMMA GAMMA.DIST GAMMA.INV GAMMALN.PRECISE GAUSS HSTACK " +
    "HYPGEOM.DIST IFNA IFS ISFORMULA ISOWEEKNUM LET LOGNORM.DIST LOGNORM.INV MAXIFS MINIFS MODE.MULT MODE.SNGL " +
    "MUNIT NEGBINOM.DIST NORM.DIST NORM.INV NORM.S.DIST NORM.S.INV NUMBERVALUE PDURATION PERCENTILE.EXC " +
    "PERCENTILE.INC PERCENTRANK.EXC PERCENTRANK.INC PERMUTATIONA PHI POISSON.DIST QUARTILE.EXC QUARTILE.INC " +
    "RANDARRAY RANK.AVG RANK.EQ RRI SEC SECH SEQUENCE SHEET SHEETS SKEW.P STDEV.P STDEV.S SWITCH T.DIST " +
    "T.DIST.2T T.DIST.RT T.INV T.INV.2T T.TEST TAKE TEXTAFTER TEXTBEFORE TEXTJOIN TEXTSPLIT TOCOL TOROW UNICHAR " +
    "UNICODE VAR.P VAR.S VSTACK WEIBULL.DIST WRAPCOLS WRAPROWS XLOOKUP XMATCH XOR Z.TEST"
  ).split(" "),
);
const WORKSHEET = new Set(["FILTER", "SORT", "SORTBY", "UNIQUE"]);

/** Rewrites the function names of a formula's text, texts in quotes and quoted sheet names aside. */
function mapCalls(formula: string, rename: (name: string) => string): string {
  let out = "";
  let i = 0;
  while (i < formula.length) {
    const ch = formula[i]!;
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      while (j < formula.length && !(formula[j] === ch && formula[j + 1] !== ch)) j += formula[j] === ch ? 2 : 1;
      out += formula.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    const m = /^[A-Za-z_][A-Za-z0-9_.]*(?=\()/.exec(formula.slice(i));
    const before = formula[i - 1] ?? "";
    if (m && !/[A-Za-z0-9_.!$]/.test(before)) {
      out += rename(m[0]);
      i += m[0].length;
      continue;
    }
    out += ch;
    i++;
  }
  return out;
}

/** A stored formula (with or without "=") as an .xlsx file writes it. */
export function toFileFormula(formula: string): string {
  return mapCalls(formula, (name) => {
    const up = name.toUpperCase();
    if (WORKSHEET.has(up)) return `_xlfn._xlws.${name}`;
    return NEWER.has(up) ? `_xlfn.${name}` : name;
  });
}

/** A formula read from an .xlsx file, its prefixes taken off. */
export function fromFileFormula(formula: string): string {
  return mapCalls(formula, (name) => name.replace(/^(_xlfn\.)?(_xlws\.)?/i, ""));
}
