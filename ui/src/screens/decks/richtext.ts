// The text of a slide's block: paragraphs of runs, each run with its own bold, italic, underline,
// size (points) and colour, each paragraph possibly a bulleted or numbered list item at a level.
// Blocks stored before text had a format were plain strings, one paragraph a line.

export interface Run {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  /** Points, on a slide ten inches wide. */
  size?: number;
  /** "#rrggbb". */
  color?: string;
}

export type ListKind = "bullet" | "number";

export interface Para {
  runs: Run[];
  list?: ListKind;
  /** 0 to MAX_LEVEL, for list items. */
  level?: number;
}

export interface RichBlock {
  paras: Para[];
}

export const MIN_SIZE = 8;
export const MAX_SIZE = 96;
export const MAX_LEVEL = 4;
export const SIZES = [12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 60, 72];

const COLOR = /^#[0-9a-fA-F]{6}$/;

export function isColor(v: unknown): v is string {
  return typeof v === "string" && COLOR.test(v);
}

/** A size kept to what a slide can show, or none. */
export function readSize(v: unknown): number | undefined {
  if (typeof v !== "number" || !Number.isFinite(v)) return undefined;
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, Math.round(v)));
}

export function plainBlock(text: string): RichBlock {
  return { paras: text.split("\n").map((line) => ({ runs: line ? [{ text: line }] : [] })) };
}

export function emptyBlock(): RichBlock {
  return { paras: [{ runs: [] }] };
}

function sameFormat(a: Run, b: Run): boolean {
  return (
    !!a.bold === !!b.bold &&
    !!a.italic === !!b.italic &&
    !!a.underline === !!b.underline &&
    a.size === b.size &&
    a.color === b.color
  );
}

/** The runs with empty ones dropped and neighbours of the same format joined. */
export function joinRuns(runs: Run[]): Run[] {
  const out: Run[] = [];
  for (const r of runs) {
    if (!r.text) continue;
    const last = out[out.length - 1];
    if (last && sameFormat(last, r)) out[out.length - 1] = { ...last, text: last.text + r.text };
    else out.push(r);
  }
  return out;
}

function readRun(raw: unknown): Run | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  if (typeof o.text !== "string") return null;
  const r: Run = { text: o.text.replace(/[\r\n]+/g, " ") };
  if (o.bold === true) r.bold = true;
  if (o.italic === true) r.italic = true;
  if (o.underline === true) r.underline = true;
  const size = readSize(o.size);
  if (size !== undefined) r.size = size;
  if (isColor(o.color)) r.color = o.color.toLowerCase();
  return r;
}

function readPara(raw: unknown): Para | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  const runs = Array.isArray(o.runs) ? o.runs.map(readRun).filter((r): r is Run => r !== null) : [];
  const p: Para = { runs: joinRuns(runs) };
  if (o.list === "bullet" || o.list === "number") {
    p.list = o.list;
    const level = typeof o.level === "number" && Number.isFinite(o.level) ? Math.round(o.level) : 0;
    p.level = Math.min(MAX_LEVEL, Math.max(0, level));
  }
  return p;
}

/** A stored block read back: a plain string (the older form) or paragraphs of runs. */
export function readBlock(raw: unknown): RichBlock | null {
  if (typeof raw === "string") return plainBlock(raw);
  if (!raw || typeof raw !== "object") return null;
  const paras = (raw as { paras?: unknown }).paras;
  if (!Array.isArray(paras)) return null;
  const out = paras.map(readPara).filter((p): p is Para => p !== null);
  return { paras: out.length ? out : [{ runs: [] }] };
}

export function paraText(p: Para): string {
  return p.runs.map((r) => r.text).join("");
}

/** The block's text, a line a paragraph. */
export function blockText(b: RichBlock): string {
  return b.paras.map(paraText).join("\n");
}

export function isBlank(b: RichBlock): boolean {
  return b.paras.every((p) => paraText(p).trim() === "");
}

/**
 * The label before each paragraph: "•" for a bullet, the item's number for a numbered one
 * (counted among the numbered items of its level since the last paragraph that breaks the list:
 * one outside any list, a bullet at that level, or an item above it), "" outside lists.
 */
export function listLabels(paras: Para[]): string[] {
  const counts = new Array<number>(MAX_LEVEL + 1).fill(0);
  return paras.map((p) => {
    if (!p.list) {
      counts.fill(0);
      return "";
    }
    const level = p.level ?? 0;
    for (let l = level + 1; l <= MAX_LEVEL; l++) counts[l] = 0;
    if (p.list === "bullet") {
      counts[level] = 0;
      return "•";
    }
    counts[level] = (counts[level] ?? 0) + 1;
    return `${counts[level]}.`;
  });
}
