// Numbers where the function library rounds or reads otherwise than desktop spreadsheets: TRUNC
// to a number of digits, CEILING.MATH towards zero for negative numbers unless told, NPV over
// ranges with empty cells, and Student's t inverted to the last digit (Newton's steps on the
// distribution, where the function library's own inverse stops at 1e-8).

import { int, num, numbers, omitted, stop, type Arg } from "./values";

type Fn = (...args: Arg[]) => unknown;

/** ln Γ(x) for x > 0 (Lanczos, g = 7). */
function lnGamma(x: number): number {
  const c = [
    0.99999999999980993, 676.5203681218851, -1259.1392167224028, 771.32342877765313, -176.61502916214059,
    12.507343278686905, -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7,
  ];
  if (x < 0.5) return Math.log(Math.PI / Math.sin(Math.PI * x)) - lnGamma(1 - x);
  const z = x - 1;
  let a = c[0]!;
  const t = z + 7.5;
  for (let i = 1; i < 9; i++) a += c[i]! / (z + i);
  return 0.5 * Math.log(2 * Math.PI) + (z + 0.5) * Math.log(t) - t + Math.log(a);
}

/** The regularised incomplete beta function I_x(a, b), by its continued fraction. */
function betaInc(x: number, a: number, b: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const front = Math.exp(lnGamma(a + b) - lnGamma(a) - lnGamma(b) + a * Math.log(x) + b * Math.log(1 - x));
  const cf = (x: number, a: number, b: number) => {
    const tiny = 1e-300;
    let c = 1;
    let d = 1 - ((a + b) * x) / (a + 1);
    if (Math.abs(d) < tiny) d = tiny;
    d = 1 / d;
    let h = d;
    for (let m = 1; m <= 300; m++) {
      const m2 = 2 * m;
      let aa = (m * (b - m) * x) / ((a + m2 - 1) * (a + m2));
      d = 1 + aa * d;
      if (Math.abs(d) < tiny) d = tiny;
      c = 1 + aa / c;
      if (Math.abs(c) < tiny) c = tiny;
      d = 1 / d;
      h *= d * c;
      aa = (-(a + m) * (a + b + m) * x) / ((a + m2) * (a + m2 + 1));
      d = 1 + aa * d;
      if (Math.abs(d) < tiny) d = tiny;
      c = 1 + aa / c;
      if (Math.abs(c) < tiny) c = tiny;
      d = 1 / d;
      const del = d * c;
      h *= del;
      if (Math.abs(del - 1) < 1e-16) break;
    }
    return h;
  };
  return x < (a + 1) / (a + b + 2) ? (front * cf(x, a, b)) / a : 1 - (front * cf(1 - x, b, a)) / b;
}

/** Student's t distribution with df degrees of freedom: its cumulative and its density. */
const tCdf = (t: number, df: number) => {
  const tail = 0.5 * betaInc(df / (df + t * t), df / 2, 0.5);
  return t > 0 ? 1 - tail : tail;
};
const tPdf = (t: number, df: number) =>
  Math.exp(
    lnGamma((df + 1) / 2) - lnGamma(df / 2) - 0.5 * Math.log(df * Math.PI) - ((df + 1) / 2) * Math.log1p((t * t) / df),
  );

/** x rounded to `digits` places towards zero (digits may be negative). */
function truncate(x: number, digits: number): number {
  const f = 10 ** digits;
  const r = Math.trunc(Number((x * f).toPrecision(15))) / f;
  return Object.is(r, -0) ? 0 : r;
}

/** The x where a continuous distribution `cdf` reaches p, from an interval that holds it. */
function invert(cdf: (x: number) => number, pdf: (x: number) => number, p: number, lo: number, hi: number): number {
  while (cdf(lo) > p) lo *= 2;
  while (cdf(hi) < p) hi *= 2;
  let x = (lo + hi) / 2;
  for (let i = 0; i < 200; i++) {
    const f = cdf(x) - p;
    if (f === 0) break;
    if (f > 0) hi = x;
    else lo = x;
    const d = pdf(x);
    let next = d > 0 ? x - f / d : (lo + hi) / 2;
    if (!(next > lo && next < hi)) next = (lo + hi) / 2;
    if (Math.abs(next - x) <= 1e-15 * Math.max(1, Math.abs(x))) {
      x = next;
      break;
    }
    x = next;
  }
  return x;
}

function tInverse(p: number, df: number): number {
  if (p <= 0 || p >= 1 || df < 1) return stop("#NUM!");
  return invert(
    (x) => tCdf(x, df),
    (x) => tPdf(x, df),
    p,
    -1,
    1,
  );
}

export const MATH_FUNCTIONS: Record<string, Fn> = {
  TRUNC: (x, d) => truncate(num(x), int(d, 0)),
  "CEILING.MATH": (x, s, m) => {
    const v = num(x);
    const sig = Math.abs(num(s, 1));
    if (sig === 0 || v === 0) return 0;
    const awayFromZero = !omitted(m) && num(m) !== 0;
    const q = v / sig;
    const r = (v < 0 && awayFromZero ? Math.floor(q) : Math.ceil(Number(q.toPrecision(15)))) * sig;
    return Object.is(r, -0) ? 0 : r;
  },
  NPV: (rate, ...values) => {
    const r = num(rate);
    if (r === -1) return stop("#DIV/0!");
    return numbers(values).reduce((acc, v, i) => acc + v / (1 + r) ** (i + 1), 0);
  },
  "T.INV": (p, df) => tInverse(num(p), Math.trunc(num(df))),
  "T.INV.2T": (p, df) => {
    const v = num(p);
    if (v <= 0 || v > 1) return stop("#NUM!");
    return Math.abs(tInverse(v / 2, Math.trunc(num(df))));
  },
};
