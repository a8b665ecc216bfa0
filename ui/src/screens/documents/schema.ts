// The document schema: paragraphs, headings, lists (and check lists), block quotes, code blocks,
// tables (cells that may span rows and columns, header cells), images (kept inline as data URLs),
// page breaks and footnotes; the marks bold, italic, underline, strike, code, link, font, size,
// colour and highlight; the paragraphs' alignment, line spacing, indent and named style; comments
// anchored on text and suggested insertions and deletions, kept until accepted or rejected.
// Stored as the editor's JSON tree: a document written before any of these opens unchanged.

import { Schema, type AttributeSpec, type MarkSpec, type NodeSpec, type Node } from "prosemirror-model";
import { schema as basic } from "prosemirror-schema-basic";
import { addListNodes } from "prosemirror-schema-list";
import { tableNodes } from "prosemirror-tables";

const underline: MarkSpec = {
  parseDOM: [{ tag: "u" }, { style: "text-decoration=underline" }],
  toDOM: () => ["u", 0],
};

// Links keep web and mail addresses only, pasted ones included.
const SAFE_HREF = /^(https?:|mailto:)/i;
const link: MarkSpec = {
  attrs: { href: {}, title: { default: null } },
  inclusive: false,
  parseDOM: [
    {
      tag: "a[href]",
      getAttrs: (dom) => {
        const href = (dom as HTMLElement).getAttribute("href") ?? "";
        return SAFE_HREF.test(href.trim())
          ? { href: href.trim(), title: (dom as HTMLElement).getAttribute("title") }
          : false;
      },
    },
  ],
  toDOM: (mark) => {
    const href = String(mark.attrs.href ?? "");
    return ["a", { href: SAFE_HREF.test(href) ? href : "#", title: mark.attrs.title, rel: "noopener noreferrer" }, 0];
  },
};

const strike: MarkSpec = {
  parseDOM: [{ tag: "s" }, { tag: "del" }, { tag: "strike" }, { style: "text-decoration=line-through" }],
  toDOM: () => ["s", 0],
};

export type Align = "left" | "center" | "right" | "justify";
export const ALIGNS: Align[] = ["left", "center", "right", "justify"];
/** The named paragraph styles beside the headings: "Titre" and "Sous-titre". */
export type ParaStyle = "title" | "subtitle";
export const PARA_STYLES: ParaStyle[] = ["title", "subtitle"];

/** A paragraph's layout as stored: each null when the paragraph has the default. */
export interface BlockLook {
  align: Align | null;
  /** Line spacing as a multiple of the font's line (1, 1.15, 1.5, 2). */
  lineHeight: number | null;
  /** Left indent in millimetres. */
  indent: number | null;
}

const blockAttrs: Record<keyof BlockLook, AttributeSpec> = {
  align: { default: null },
  lineHeight: { default: null },
  indent: { default: null },
};

const COLOR = /^#[0-9a-f]{6}$/i;
const num = (v: string | undefined, unit: RegExp): number | null => {
  const m = unit.exec(v ?? "");
  const n = m ? Number(m[1]) : NaN;
  return Number.isFinite(n) ? n : null;
};

/** A block's look read from its element's inline style (HTML pasted or imported). */
export function lookOf(dom: HTMLElement): BlockLook {
  const st = dom.style;
  const a = (st?.textAlign || dom.getAttribute("align") || "").toLowerCase();
  const align = ALIGNS.includes(a as Align) ? (a as Align) : a === "start" ? null : a === "end" ? "right" : null;
  const lh = num(st?.lineHeight, /^([\d.]+)$/);
  const mm = num(st?.marginLeft, /^([\d.]+)mm$/) ?? (num(st?.marginLeft, /^([\d.]+)pt$/) ?? NaN) * 0.3528;
  return {
    align,
    lineHeight: lh && lh > 0 && lh <= 4 ? lh : null,
    indent: Number.isFinite(mm) && mm > 0 && mm < 300 ? Math.round(mm * 10) / 10 : null,
  };
}

/** The inline style that shows a block's look. */
export function lookStyle(attrs: Record<string, unknown>): string {
  const parts: string[] = [];
  if (ALIGNS.includes(attrs.align as Align)) parts.push(`text-align: ${String(attrs.align)}`);
  if (typeof attrs.lineHeight === "number" && attrs.lineHeight > 0) parts.push(`line-height: ${attrs.lineHeight}`);
  if (typeof attrs.indent === "number" && attrs.indent > 0) parts.push(`margin-left: ${attrs.indent}mm`);
  return parts.join("; ");
}

const withStyle = (attrs: Record<string, unknown>, extra: Record<string, string> = {}) => {
  const style = lookStyle(attrs);
  return style ? { ...extra, style } : extra;
};

const paragraph: NodeSpec = {
  content: "inline*",
  group: "block",
  attrs: { ...blockAttrs, style: { default: null } },
  parseDOM: [
    {
      tag: "p",
      getAttrs: (dom) => {
        const el = dom as HTMLElement;
        const cls = el.getAttribute("class") ?? "";
        const style = /\bdoc-title\b/.test(cls) ? "title" : /\bdoc-subtitle\b/.test(cls) ? "subtitle" : null;
        return { ...lookOf(el), style };
      },
    },
  ],
  toDOM: (node) => {
    const style = PARA_STYLES.includes(node.attrs.style as ParaStyle) ? `doc-${String(node.attrs.style)}` : null;
    return ["p", withStyle(node.attrs, style ? { class: style } : {}), 0];
  },
};

const heading: NodeSpec = {
  attrs: { level: { default: 1 }, ...blockAttrs },
  content: "inline*",
  group: "block",
  defining: true,
  parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({
    tag: `h${level}`,
    getAttrs: (dom: HTMLElement | string) => ({ level, ...lookOf(dom as HTMLElement) }),
  })),
  toDOM: (node) => [`h${node.attrs.level as number}`, withStyle(node.attrs), 0],
};

/** A page break: what follows starts a new page, in the print and in the files written. */
const page_break: NodeSpec = {
  group: "block",
  atom: true,
  selectable: true,
  parseDOM: [
    { tag: "div[data-page-break]" },
    { tag: "hr[data-page-break]", priority: 60 },
    {
      tag: "p",
      priority: 60,
      getAttrs: (dom) =>
        /page-break-before:\s*always|break-before:\s*page/i.test((dom as HTMLElement).getAttribute("style") ?? "") &&
        !(dom as HTMLElement).textContent?.trim()
          ? {}
          : false,
    },
  ],
  toDOM: () => ["div", { class: "page-break", "data-page-break": "" }],
};

/** A footnote: its text, numbered in the order of the document where it is shown. */
const footnote: NodeSpec = {
  group: "inline",
  inline: true,
  atom: true,
  attrs: { text: { default: "" } },
  parseDOM: [
    {
      tag: "sup[data-footnote]",
      getAttrs: (dom) => ({ text: (dom as HTMLElement).getAttribute("data-footnote") ?? "" }),
    },
  ],
  toDOM: (node) => [
    "sup",
    { class: "footnote", "data-footnote": String(node.attrs.text), title: String(node.attrs.text) },
  ],
};

const font: MarkSpec = {
  attrs: { family: {} },
  parseDOM: [
    {
      style: "font-family",
      getAttrs: (v) => {
        const family = String(v)
          .split(",")[0]!
          .trim()
          .replace(/^["']|["']$/g, "");
        return family && !/^(monospace|serif|sans-serif|inherit|initial)$/i.test(family) ? { family } : false;
      },
    },
  ],
  toDOM: (m) => ["span", { style: `font-family: "${String(m.attrs.family).replace(/["\\]/g, "")}"` }, 0],
};

const size: MarkSpec = {
  attrs: { pt: {} },
  parseDOM: [
    {
      style: "font-size",
      getAttrs: (v) => {
        const s = String(v);
        const pt = num(s, /^([\d.]+)pt$/) ?? (num(s, /^([\d.]+)px$/) ?? NaN) * 0.75;
        return Number.isFinite(pt) && pt >= 4 && pt <= 400 ? { pt: Math.round(pt * 2) / 2 } : false;
      },
    },
  ],
  toDOM: (m) => ["span", { style: `font-size: ${Number(m.attrs.pt)}pt` }, 0],
};

/** A colour as #rrggbb from what a style holds (#rgb, #rrggbb or rgb(r, g, b)). */
export function hexColor(v: string): string | null {
  const s = v.trim().toLowerCase();
  if (COLOR.test(s)) return s;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(s);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  const rgb = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(s);
  if (rgb && (rgb[4] === undefined || Number(rgb[4]) > 0)) {
    return `#${[rgb[1], rgb[2], rgb[3]].map((x) => Math.min(255, Number(x)).toString(16).padStart(2, "0")).join("")}`;
  }
  return null;
}

const colorMark = (css: string): MarkSpec => ({
  attrs: { color: {} },
  parseDOM: [
    {
      style: css,
      getAttrs: (v) => {
        const color = hexColor(String(v));
        return color ? { color } : false;
      },
    },
  ],
  toDOM: (m) => [
    "span",
    { style: `${css}: ${COLOR.test(String(m.attrs.color)) ? String(m.attrs.color) : "inherit"}` },
    0,
  ],
});

/** A comment's anchor: the text it is about. The thread itself is in the document's `comments`. */
const comment: MarkSpec = {
  attrs: { id: {} },
  inclusive: false,
  excludes: "",
  parseDOM: [
    { tag: "span[data-comment]", getAttrs: (dom) => ({ id: (dom as HTMLElement).getAttribute("data-comment") }) },
  ],
  toDOM: (m) => ["span", { class: "comment-anchor", "data-comment": String(m.attrs.id) }, 0],
};

const changeAttrs = { id: {}, author: { default: "" }, date: { default: "" } };
const changeDom = (kind: "insertion" | "deletion") => (m: { attrs: Record<string, unknown> }) =>
  [
    kind === "insertion" ? "ins" : "del",
    {
      class: `change change-${kind}`,
      "data-change": String(m.attrs.id),
      "data-author": String(m.attrs.author ?? ""),
      "data-date": String(m.attrs.date ?? ""),
      title: String(m.attrs.author ?? ""),
    },
    0,
  ] as [string, Record<string, string>, 0];
const changeParse = (tag: string) => [
  {
    tag: `${tag}[data-change]`,
    priority: 60,
    getAttrs: (dom: HTMLElement | string) => {
      const el = dom as HTMLElement;
      return {
        id: el.getAttribute("data-change"),
        author: el.getAttribute("data-author") ?? "",
        date: el.getAttribute("data-date") ?? "",
      };
    },
  },
];
/** A suggested insertion: the text is shown marked until the suggestion is accepted or rejected. */
const insertion: MarkSpec = {
  attrs: changeAttrs,
  inclusive: false,
  excludes: "deletion",
  parseDOM: changeParse("ins"),
  toDOM: changeDom("insertion"),
};
/** A suggested deletion: the text stays, struck through, until the suggestion is decided. */
const deletion: MarkSpec = {
  attrs: changeAttrs,
  inclusive: false,
  excludes: "insertion",
  parseDOM: changeParse("del"),
  toDOM: changeDom("deletion"),
};

/** A comment's thread, kept in the document's attributes. */
export interface CommentThread {
  id: string;
  author: string;
  date: string;
  text: string;
  resolved: boolean;
  replies: { author: string; date: string; text: string }[];
}

const listItem: NodeSpec = {
  content: "paragraph block*",
  attrs: { checked: { default: null } },
  defining: true,
  parseDOM: [
    {
      tag: "li",
      getAttrs: (dom: HTMLElement | string) => {
        const el = dom as HTMLElement;
        const v = el.getAttribute("data-checked");
        if (v === "true" || v === "false") return { checked: v === "true" };
        // A task list as Markdown's readers write it: a check box first in the item.
        const box = el.querySelector(":scope > input[type=checkbox], :scope > p:first-child > input[type=checkbox]");
        return { checked: box ? (box as HTMLInputElement).hasAttribute("checked") : null };
      },
    },
  ],
  toDOM: (node: Node) =>
    node.attrs.checked === null ? ["li", 0] : ["li", { class: "task", "data-checked": String(node.attrs.checked) }, 0],
};

const nodes = addListNodes(basic.spec.nodes, "paragraph block*", "block")
  .update("paragraph", paragraph)
  .update("heading", heading)
  .update("list_item", listItem)
  .update("doc", { content: "block+", attrs: { comments: { default: [] } } })
  .addToEnd("page_break", page_break)
  .addToEnd("footnote", footnote)
  .append(tableNodes({ tableGroup: "block", cellContent: "block+", cellAttributes: {} }));

export const docSchema = new Schema({
  nodes,
  marks: basic.spec.marks
    .update("link", link)
    .addToEnd("underline", underline)
    .addToEnd("strike", strike)
    .addToEnd("font", font)
    .addToEnd("size", size)
    .addToEnd("color", colorMark("color"))
    .addToEnd("highlight", colorMark("background-color"))
    .addToEnd("comment", comment)
    .addToEnd("insertion", insertion)
    .addToEnd("deletion", deletion),
});

/** The comment threads a document holds. */
export function commentsOf(doc: Node): CommentThread[] {
  const v = doc.attrs.comments as unknown;
  return Array.isArray(v) ? (v as CommentThread[]) : [];
}

/** The stored content as a tree of this schema, or null when it is not one. */
export function readContent(json: string): Node | null {
  try {
    return docSchema.nodeFromJSON(JSON.parse(json));
  } catch {
    return null;
  }
}

/** The stored content, or an empty document when it is empty or not a tree of this schema. */
export function parseContent(json: string): Node {
  // An unreadable content opens as an empty document; the stored one stays until the next save.
  return (json.trim() ? readContent(json) : null) ?? docSchema.topNodeType.createAndFill()!;
}
