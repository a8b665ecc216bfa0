// Word documents (.docx) to HTML: word/document.xml read with xmldom (no entity is ever expanded:
// the archive check refused any DOCTYPE first) with the styles, the numbering, the relations,
// the footnotes and the comments beside it. What comes in: headings (by style or outline level),
// the title and subtitle styles, quotes and code, lists by their numbering, tables with merged
// cells and header rows, pictures, links, page breaks, the runs' bold, italic, underline, strike,
// font, size, colour and highlight, the paragraphs' alignment, line spacing and indent; footnotes
// as footnotes, comments anchored on their text, tracked insertions and deletions as suggestions;
// the first section's page size, margins, header and footer for the document's page.

import { DOMParser as XmlParser } from "@xmldom/xmldom";
import JSZip from "jszip";
import type { CommentThread } from "../schema";
import type { Margins, PageSize } from "./page";
import type { ReadResult } from "./readers";
import { tio } from "./text";
import { ArchivePictures } from "./images";

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
const W15 = "http://schemas.microsoft.com/office/word/2012/wordml";

type El = Element;

/** What the file says of the document's page, for its page properties. */
export interface ReadPage {
  size?: PageSize;
  margins?: Margins;
  header?: string;
  footer?: string;
  showPageNumbers?: boolean;
  pageNumberPosition?: string;
}

interface Style {
  name: string;
  basedOn?: string;
  outline?: number;
  run: RunLook;
  para: ParaLook;
}

interface RunLook {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  font?: string;
  size?: number;
  color?: string;
  highlight?: string;
  mono?: boolean;
  vert?: boolean;
}

interface ParaLook {
  align?: string;
  lineHeight?: number;
  indent?: number;
}

// Word's highlight colours by name.
const HIGHLIGHT: Record<string, string> = {
  yellow: "#ffff00",
  green: "#00ff00",
  cyan: "#00ffff",
  magenta: "#ff00ff",
  blue: "#0000ff",
  red: "#ff0000",
  darkBlue: "#000080",
  darkCyan: "#008080",
  darkGreen: "#008000",
  darkMagenta: "#800080",
  darkRed: "#800000",
  darkYellow: "#808000",
  darkGray: "#808080",
  lightGray: "#c0c0c0",
  black: "#000000",
  white: "#ffffff",
};

const JC: Record<string, string> = {
  left: "left",
  start: "left",
  center: "center",
  right: "right",
  end: "right",
  both: "justify",
  distribute: "justify",
};

function esc(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function kids(e: El | null | undefined): El[] {
  const out: El[] = [];
  if (!e) return out;
  for (let n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n as El);
  return out;
}

const child = (e: El | null | undefined, name: string): El | undefined =>
  kids(e).find((c) => c.namespaceURI === W && c.localName === name);
const val = (e: El | undefined, name = "val"): string | null => (e ? e.getAttributeNS(W, name) || null : null);

/** A toggle property (w:b, w:i…): present and not switched off. */
function on(e: El | undefined): boolean | undefined {
  if (!e) return undefined;
  const v = val(e);
  return !(v === "0" || v === "false" || v === "off");
}

function runLook(rPr: El | undefined): RunLook {
  const out: RunLook = {};
  if (!rPr) return out;
  const b = on(child(rPr, "b"));
  if (b !== undefined) out.bold = b;
  const i = on(child(rPr, "i"));
  if (i !== undefined) out.italic = i;
  const u = child(rPr, "u");
  if (u) out.underline = !["none", "0", "false"].includes(val(u) ?? "single");
  const st = on(child(rPr, "strike")) ?? on(child(rPr, "dstrike"));
  if (st !== undefined) out.strike = st;
  const fonts = child(rPr, "rFonts");
  const font = fonts ? fonts.getAttributeNS(W, "ascii") || fonts.getAttributeNS(W, "hAnsi") : "";
  if (font) {
    out.font = font;
    if (/mono|courier|consol/i.test(font)) out.mono = true;
  }
  const sz = Number(val(child(rPr, "sz")));
  if (sz > 0) out.size = sz / 2;
  const color = val(child(rPr, "color"));
  if (color && /^[0-9a-f]{6}$/i.test(color)) out.color = `#${color.toLowerCase()}`;
  const hl = val(child(rPr, "highlight"));
  if (hl && HIGHLIGHT[hl]) out.highlight = HIGHLIGHT[hl];
  const shd = child(rPr, "shd")?.getAttributeNS(W, "fill");
  if (!out.highlight && shd && /^[0-9a-f]{6}$/i.test(shd) && shd.toLowerCase() !== "ffffff")
    out.highlight = `#${shd.toLowerCase()}`;
  const va = val(child(rPr, "vertAlign"));
  if (va === "superscript" || va === "subscript") out.vert = true;
  return out;
}

function paraLook(pPr: El | undefined): ParaLook {
  const out: ParaLook = {};
  if (!pPr) return out;
  const jc = val(child(pPr, "jc"));
  if (jc && JC[jc]) out.align = JC[jc];
  const sp = child(pPr, "spacing");
  const line = Number(sp?.getAttributeNS(W, "line"));
  const rule = sp?.getAttributeNS(W, "lineRule") || "auto";
  if (line > 0 && rule === "auto") out.lineHeight = Math.round((line / 240) * 100) / 100;
  const ind = child(pPr, "ind");
  const left = Number(ind?.getAttributeNS(W, "start") || ind?.getAttributeNS(W, "left"));
  if (left > 0) out.indent = Math.round((left / 56.6929) * 10) / 10;
  return out;
}

function parse(xml: string): Document {
  return new XmlParser({ errorHandler: { warning: () => {}, error: () => {}, fatalError: () => {} } }).parseFromString(
    xml,
    "text/xml",
  );
}

const PAGE_SIZES: [PageSize, number, number][] = [
  ["a4", 210, 297],
  ["a5", 148, 210],
  ["letter", 215.9, 279.4],
];

/** The page size and margins the sizes in twips come nearest to. */
function pageOf(sectPr: El | undefined): Pick<ReadPage, "size" | "margins"> {
  const out: Pick<ReadPage, "size" | "margins"> = {};
  const pg = child(sectPr, "pgSz");
  const w = Number(pg?.getAttributeNS(W, "w")) / 56.6929;
  const h = Number(pg?.getAttributeNS(W, "h")) / 56.6929;
  if (w > 0 && h > 0) {
    const short = Math.min(w, h);
    const long = Math.max(w, h);
    let best = PAGE_SIZES[0]!;
    for (const s of PAGE_SIZES)
      if (Math.abs(s[1] - short) + Math.abs(s[2] - long) < Math.abs(best[1] - short) + Math.abs(best[2] - long))
        best = s;
    out.size = best[0];
  }
  const m = child(sectPr, "pgMar");
  const left = Number(m?.getAttributeNS(W, "left")) / 56.6929;
  if (left > 0) out.margins = left < 19 ? "narrow" : left > 38 ? "wide" : "normal";
  return out;
}

export async function docxToHtml(bytes: Uint8Array): Promise<ReadResult> {
  const zip = await JSZip.loadAsync(bytes);
  const read = async (name: string) => (await zip.file(name)?.async("string")) ?? null;
  const mainXml = await read("word/document.xml");
  if (!mainXml) throw new Error(tio.unreadable);
  const leftOut = new Set<string>();

  // Styles: names, the chain of bases, the outline level, the look of runs and paragraphs.
  const styles = new Map<string, Style>();
  const stylesXml = await read("word/styles.xml");
  let defaults: RunLook = {};
  if (stylesXml) {
    const root = parse(stylesXml).documentElement;
    defaults = runLook(child(child(child(root, "docDefaults"), "rPrDefault"), "rPr"));
    for (const s of kids(root).filter((e) => e.localName === "style")) {
      const id = s.getAttributeNS(W, "styleId") ?? "";
      const pPr = child(s, "pPr");
      const outline = val(child(pPr, "outlineLvl"));
      styles.set(id, {
        name: (val(child(s, "name")) ?? id).toLowerCase(),
        basedOn: val(child(s, "basedOn")) ?? undefined,
        outline: outline !== null ? Number(outline) : undefined,
        run: runLook(child(s, "rPr")),
        para: paraLook(pPr),
      });
    }
  }
  const chain = (id: string | null): Style[] => {
    const out: Style[] = [];
    for (let n = id, hops = 0; n && hops < 16; hops++) {
      const s = styles.get(n);
      if (!s) break;
      out.push(s);
      n = s.basedOn ?? null;
    }
    return out;
  };

  // Numbering: whether each list (num id) and level is a bullet.
  const numbering = new Map<string, Map<number, boolean>>();
  const numXml = await read("word/numbering.xml");
  if (numXml) {
    const root = parse(numXml).documentElement;
    const abstract = new Map<string, Map<number, boolean>>();
    for (const a of kids(root).filter((e) => e.localName === "abstractNum")) {
      const levels = new Map<number, boolean>();
      for (const l of kids(a).filter((e) => e.localName === "lvl")) {
        levels.set(Number(l.getAttributeNS(W, "ilvl")), val(child(l, "numFmt")) === "bullet");
      }
      abstract.set(a.getAttributeNS(W, "abstractNumId") ?? "", levels);
    }
    for (const n of kids(root).filter((e) => e.localName === "num")) {
      numbering.set(
        n.getAttributeNS(W, "numId") ?? "",
        abstract.get(val(child(n, "abstractNumId")) ?? "") ?? new Map(),
      );
    }
  }

  // Relations of the main part: pictures, links, header and footer parts.
  const rels = new Map<string, { target: string; external: boolean }>();
  const relXml = await read("word/_rels/document.xml.rels");
  if (relXml) {
    for (const r of Array.from(parse(relXml).getElementsByTagName("Relationship"))) {
      rels.set(r.getAttribute("Id") ?? "", {
        target: r.getAttribute("Target") ?? "",
        external: r.getAttribute("TargetMode") === "External",
      });
    }
  }
  const partPath = (target: string) => (target.startsWith("/") ? target.slice(1) : `word/${target}`);

  const pictures = new ArchivePictures(zip, leftOut, { unread: tio.dropped.imageUnread, format: tio.dropped.image });
  const picture = (rid: string | null): string => {
    const rel = rid ? rels.get(rid) : undefined;
    if (!rel || rel.external) {
      leftOut.add(tio.dropped.imageUnread);
      return "";
    }
    return pictures.add(partPath(rel.target));
  };

  // Footnotes: their text, by id.
  const notes = new Map<string, string>();
  const notesXml = await read("word/footnotes.xml");
  if (notesXml) {
    for (const f of kids(parse(notesXml).documentElement).filter((e) => e.localName === "footnote")) {
      const type = f.getAttributeNS(W, "type");
      if (type && type !== "normal") continue;
      notes.set(f.getAttributeNS(W, "id") ?? "", plain(f));
    }
  }

  // Comments: their threads, answers gathered under the comment they answer.
  const threads: CommentThread[] = [];
  const commentsXml = await read("word/comments.xml");
  if (commentsXml) {
    const byPara = new Map<string, string>();
    const list = kids(parse(commentsXml).documentElement).filter((e) => e.localName === "comment");
    for (const c of list) {
      const paras = kids(c).filter((e) => e.localName === "p");
      const last = paras[paras.length - 1];
      const pid = last?.getAttributeNS(W14, "paraId");
      if (pid) byPara.set(pid, c.getAttributeNS(W, "id") ?? "");
    }
    const parentOf = new Map<string, string>();
    const done = new Map<string, boolean>();
    const extXml = await read("word/commentsExtended.xml");
    if (extXml) {
      for (const x of Array.from(parse(extXml).getElementsByTagNameNS(W15, "commentEx"))) {
        const id = byPara.get(x.getAttributeNS(W15, "paraId") ?? "");
        if (!id) continue;
        const parent = byPara.get(x.getAttributeNS(W15, "paraIdParent") ?? "");
        if (parent) parentOf.set(id, parent);
        if (x.getAttributeNS(W15, "done") === "1") done.set(id, true);
      }
    }
    for (const c of list) {
      const id = c.getAttributeNS(W, "id") ?? "";
      const entry = {
        author: c.getAttributeNS(W, "author") ?? "",
        date: c.getAttributeNS(W, "date") ?? "",
        text: kids(c)
          .filter((e) => e.localName === "p")
          .map(plain)
          .join("\n"),
      };
      const parent = parentOf.get(id);
      const t = parent ? threads.find((x) => x.id === `c${parent}`) : undefined;
      if (t) t.replies.push(entry);
      else threads.push({ id: `c${id}`, ...entry, resolved: done.get(id) === true, replies: [] });
    }
  }

  // ---- the body ----
  // The comments whose range is open at the run being read: each run inside is marked with them.
  // A comment without a range is kept in the list of comments, about no text.
  const openComments: string[] = [];
  let changeSeq = 0;

  interface Ctx {
    change?: { kind: "ins" | "del"; id: string; author: string; date: string };
    link?: string;
    rStyleMono?: boolean;
    paraRun: RunLook;
  }

  const wrapRun = (text: string, look: RunLook, ctx: Ctx): string => {
    if (!text) return "";
    let h = text;
    if (look.vert) leftOut.add(tio.dropped.supsub);
    const css: string[] = [];
    if (look.font && !look.mono && look.font !== defaults.font) css.push(`font-family: &quot;${esc(look.font)}&quot;`);
    if (look.size && look.size !== defaults.size) css.push(`font-size: ${look.size}pt`);
    if (look.color && look.color !== "#000000") css.push(`color: ${look.color}`);
    if (look.highlight) css.push(`background-color: ${look.highlight}`);
    if (css.length) h = `<span style="${css.join("; ")}">${h}</span>`;
    if (look.mono || ctx.rStyleMono) h = `<code>${h}</code>`;
    if (look.strike) h = `<s>${h}</s>`;
    if (look.underline && !ctx.link) h = `<u>${h}</u>`;
    if (look.italic) h = `<em>${h}</em>`;
    if (look.bold) h = `<strong>${h}</strong>`;
    for (const id of openComments) h = `<span data-comment="${esc(id)}">${h}</span>`;
    if (ctx.change) {
      const tag = ctx.change.kind;
      h = `<${tag} data-change="${esc(ctx.change.id)}" data-author="${esc(ctx.change.author)}" data-date="${esc(ctx.change.date)}">${h}</${tag}>`;
    }
    return h;
  };

  const merge = (...looks: RunLook[]): RunLook => Object.assign({}, ...looks) as RunLook;

  const run = (r: El, ctx: Ctx, breaks: string[]): string => {
    const rPr = child(r, "rPr");
    const rStyle = val(child(rPr, "rStyle"));
    // The text's own look: what the run sets, and the toggles of its character style (a style
    // named for links is their look, not the text's). A paragraph style's look stays the style's.
    const styleName = rStyle ? (styles.get(rStyle)?.name ?? "") : "";
    const toggles: RunLook = {};
    if (!/hyperlink|link/.test(styleName)) {
      for (const st of chain(rStyle).reverse()) {
        for (const k of ["bold", "italic", "underline", "strike"] as const)
          if (st.run[k] !== undefined) toggles[k] = st.run[k];
      }
    }
    const look = merge(toggles, runLook(rPr));
    const mono = /verbatim|source text|html code|code/.test(styleName) || !!ctx.paraRun.mono;
    let text = "";
    let out = "";
    const flush = () => {
      out += wrapRun(text, look, { ...ctx, rStyleMono: mono });
      text = "";
    };
    for (const c of kids(r)) {
      switch (c.localName) {
        case "t":
        case "delText":
          text += esc(c.textContent ?? "");
          break;
        case "tab":
          text += "\t";
          break;
        case "noBreakHyphen":
          text += "\u2011";
          break;
        case "br":
        case "cr":
          flush();
          if (val(c, "type") === "page") breaks.push("page");
          else out += "<br>";
          break;
        case "drawing":
          flush();
          for (const blip of Array.from(c.getElementsByTagNameNS("*", "blip")))
            out += picture(blip.getAttributeNS(R, "embed"));
          if (c.getElementsByTagNameNS("*", "chart").length) leftOut.add(tio.dropped.chart);
          break;
        case "pict":
          flush();
          for (const img of Array.from(c.getElementsByTagNameNS("*", "imagedata")))
            out += picture(img.getAttributeNS(R, "id"));
          break;
        case "footnoteReference": {
          flush();
          const note = notes.get(c.getAttributeNS(W, "id") ?? "");
          if (note !== undefined) out += `<sup data-footnote="${esc(note)}"></sup>`;
          break;
        }
        case "endnoteReference":
          leftOut.add(tio.dropped.endnote);
          break;
        case "object":
          leftOut.add(tio.dropped.object);
          break;
        default:
          break;
      }
    }
    flush();
    return out;
  };

  /** A paragraph's inline content, with the page breaks its runs hold noted in `breaks`. */
  const inline = (e: El, ctx: Ctx, breaks: string[]): string => {
    let out = "";
    for (const c of kids(e)) {
      switch (c.localName) {
        case "r":
          out += run(c, ctx, breaks);
          break;
        case "hyperlink": {
          const rel = rels.get(c.getAttributeNS(R, "id") ?? "");
          const inner = inline(c, { ...ctx, link: rel?.external ? rel.target : undefined }, breaks);
          out += rel?.external ? `<a href="${esc(rel.target)}">${inner}</a>` : inner;
          break;
        }
        case "ins":
        case "moveTo":
        case "del":
        case "moveFrom": {
          const kind = c.localName === "ins" || c.localName === "moveTo" ? "ins" : "del";
          const change = {
            kind,
            id: `t${c.getAttributeNS(W, "id") ?? ++changeSeq}`,
            author: c.getAttributeNS(W, "author") ?? "",
            date: c.getAttributeNS(W, "date") ?? "",
          } as const;
          out += inline(c, { ...ctx, change }, breaks);
          break;
        }
        case "commentRangeStart": {
          const id = `c${c.getAttributeNS(W, "id") ?? ""}`;
          if (threads.some((t) => t.id === id)) openComments.push(id);
          break;
        }
        case "commentRangeEnd": {
          const id = `c${c.getAttributeNS(W, "id") ?? ""}`;
          const i = openComments.indexOf(id);
          if (i >= 0) openComments.splice(i, 1);
          break;
        }
        case "smartTag":
        case "customXml":
        case "sdt":
        case "sdtContent":
        case "fldSimple":
          out += inline(c.localName === "sdt" ? (child(c, "sdtContent") ?? c) : c, ctx, breaks);
          break;
        case "oMath":
        case "oMathPara":
          leftOut.add(tio.dropped.math);
          break;
        default:
          break;
      }
    }
    return out;
  };

  interface ListOpen {
    numId: string;
    level: number;
    bullet: boolean;
  }
  const lists: ListOpen[] = [];
  const closeLists = (): string => {
    let out = "";
    while (lists.length) {
      const l = lists.pop()!;
      out += `</li></${l.bullet ? "ul" : "ol"}>`;
    }
    return out;
  };

  const paragraph = (p: El, inCell: boolean): string => {
    const pPr = child(p, "pPr");
    const styleId = val(child(pPr, "pStyle"));
    const styleChain = chain(styleId);
    const names = styleChain.map((s) => s.name);
    const name = names[0] ?? "";
    const look: ParaLook = Object.assign({}, ...styleChain.map((s) => s.para).reverse(), paraLook(pPr)) as ParaLook;
    const paraRun: RunLook = { mono: styleChain.some((st) => st.run.mono) && !/heading|titre/.test(name) };
    const breaks: string[] = [];
    const body = inline(p, { paraRun }, breaks);
    const before = on(child(pPr, "pageBreakBefore")) ? '<div data-page-break=""></div>' : "";
    const after =
      breaks.length || child(pPr, "sectPr") ? '<div data-page-break=""></div>'.repeat(Math.max(1, breaks.length)) : "";
    const css: string[] = [];
    if (look.align && look.align !== "left") css.push(`text-align: ${look.align}`);
    if (look.lineHeight && look.lineHeight !== 1) css.push(`line-height: ${look.lineHeight}`);
    const styleAttr = (indent: boolean) => {
      const all = indent && look.indent ? [...css, `margin-left: ${look.indent}mm`] : css;
      return all.length ? ` style="${all.join("; ")}"` : "";
    };
    // Headings: by style name (English or French) or outline level.
    const h = /^(heading|titre) ([1-9])$/.exec(name);
    const outline =
      styleChain.find((s) => s.outline !== undefined)?.outline ?? Number(val(child(pPr, "outlineLvl")) ?? NaN);
    const level = h ? Number(h[2]) : Number.isFinite(outline) && outline < 9 ? outline + 1 : 0;
    // Lists: a paragraph with numbering, its own or its style's.
    const numPr = child(pPr, "numPr");
    const numId = val(child(numPr, "numId"));
    const ilvl = Number(val(child(numPr, "ilvl")) ?? 0);
    if (!inCell && numId && numId !== "0" && !level) {
      const bullet = numbering.get(numId)?.get(ilvl) ?? true;
      let out = "";
      // Deeper: open a list inside the current item; same level: next item; shallower: close.
      const differs = (l: ListOpen) =>
        l.level > ilvl || (l.level === ilvl && (l.numId !== numId || l.bullet !== bullet));
      while (lists.length && differs(lists[lists.length - 1]!)) {
        const l = lists.pop()!;
        out += `</li></${l.bullet ? "ul" : "ol"}>`;
      }
      const top = lists[lists.length - 1];
      if (top && top.level === ilvl) out += `</li><li>`;
      else {
        out += `<${bullet ? "ul" : "ol"}><li>`;
        lists.push({ numId, level: ilvl, bullet });
      }
      return before + out + `<p${styleAttr(false)}>${body}</p>` + after;
    }
    const out = inCell ? "" : closeLists();
    // A paragraph that holds only a page break (as Word writes one) is the break alone.
    if (breaks.length && !body.replace(/<[^>]+>/g, "").trim() && !/<img/.test(body)) return out + before + after;
    if (level)
      return out + before + `<h${Math.min(6, level)}${styleAttr(true)}>${body}</h${Math.min(6, level)}>` + after;
    if (names.some((n) => n === "title"))
      return out + before + `<p class="doc-title"${styleAttr(true)}>${body}</p>` + after;
    if (names.some((n) => n === "subtitle"))
      return out + before + `<p class="doc-subtitle"${styleAttr(true)}>${body}</p>` + after;
    if (names.some((n) => /quote|block text|quotations/.test(n)))
      return out + before + `<blockquote><p${styleAttr(false)}>${body}</p></blockquote>` + after;
    if (names.some((n) => /^(source code|code|preformatted text|html preformatted)$/.test(n))) {
      return out + before + `<pre><code>${body.replace(/<br>/g, "\n").replace(/<[^>]+>/g, "")}</code></pre>` + after;
    }
    return out + before + `<p${styleAttr(true)}>${body}</p>` + after;
  };

  const table = (t: El): string => {
    // Vertical merges: a cell that restarts one spans the rows whose cell in its column continues it.
    const rows = kids(t).filter((e) => e.localName === "tr");
    const grid: { el: El; col: number; span: number; merge: string | null; header: boolean }[][] = rows.map((tr) => {
      let col = 0;
      const header = !!child(child(tr, "trPr"), "tblHeader");
      return kids(tr)
        .filter((e) => e.localName === "tc")
        .map((tc) => {
          const tcPr = child(tc, "tcPr");
          const span = Number(val(child(tcPr, "gridSpan")) ?? 1) || 1;
          const vm = child(tcPr, "vMerge");
          const cell = { el: tc, col, span, merge: vm ? (val(vm) ?? "continue") : null, header };
          col += span;
          return cell;
        });
    });
    const out: string[] = [];
    grid.forEach((cells, r) => {
      const tds: string[] = [];
      for (const c of cells) {
        if (c.merge === "continue") continue;
        let rowspan = 1;
        if (c.merge === "restart") {
          for (let k = r + 1; k < grid.length; k++) {
            const below = grid[k]!.find((x) => x.col === c.col);
            if (below?.merge === "continue") rowspan++;
            else break;
          }
        }
        const tag = c.header ? "th" : "td";
        const attrs = `${c.span > 1 ? ` colspan="${c.span}"` : ""}${rowspan > 1 ? ` rowspan="${rowspan}"` : ""}`;
        tds.push(`<${tag}${attrs}>${blocks(c.el, true) || "<p></p>"}</${tag}>`);
      }
      out.push(`<tr>${tds.join("")}</tr>`);
    });
    return `<table><tbody>${out.join("")}</tbody></table>`;
  };

  const blocks = (parent: El, inCell: boolean): string => {
    let out = "";
    for (const c of kids(parent)) {
      if (c.localName === "p") out += paragraph(c, inCell);
      else if (c.localName === "tbl") {
        if (!inCell) out += closeLists();
        out += table(c);
      } else if (c.localName === "sdt") out += blocks(child(c, "sdtContent") ?? c, inCell);
      else if (c.localName === "customXml") out += blocks(c, inCell);
      else if (c.localName === "ins" || c.localName === "del") out += blocks(c, inCell);
    }
    return out;
  };

  const doc = parse(mainXml);
  const body = doc.getElementsByTagNameNS(W, "body")[0];
  if (!body) throw new Error(tio.unreadable);
  // Code is a paragraph a line: consecutive ones are one block.
  let html = (blocks(body, false) + closeLists()).replace(/<\/code><\/pre><pre><code>/g, "\n");

  // The page: the last section's size and margins, its default header and footer.
  const sect = child(body, "sectPr");
  const page: ReadPage = { ...pageOf(sect) };
  const headerFooter = async (kind: "headerReference" | "footerReference") => {
    const ref = kids(sect).find(
      (e) => e.localName === kind && (e.getAttributeNS(W, "type") ?? "default") === "default",
    );
    const rel = ref ? rels.get(ref.getAttributeNS(R, "id") ?? "") : undefined;
    const xml = rel ? await read(partPath(rel.target)) : null;
    if (!xml) return null;
    const root = parse(xml).documentElement;
    const paras = kids(root).filter((e) => e.localName === "p");
    const hasPage = /\bPAGE\b/.test(
      Array.from(root.getElementsByTagNameNS(W, "instrText"))
        .map((e) => e.textContent ?? "")
        .join(" ") +
        Array.from(root.getElementsByTagNameNS(W, "fldSimple"))
          .map((e) => e.getAttributeNS(W, "instr") ?? "")
          .join(" "),
    );
    const numberPara = paras.find((p) => /\bPAGE\b/.test(p.toString()));
    const side = JC[val(child(child(numberPara, "pPr"), "jc")) ?? ""] ?? "center";
    const text = paras
      .filter((p) => p !== numberPara)
      .map(plain)
      .filter((s) => s.trim())
      .join(" ");
    return { text, hasPage, side: side === "justify" ? "center" : side };
  };
  const header = await headerFooter("headerReference");
  const footer = await headerFooter("footerReference");
  if (header?.text) page.header = header.text;
  if (footer?.text) page.footer = footer.text;
  const numbered = footer?.hasPage
    ? { at: "footer", side: footer.side }
    : header?.hasPage
      ? { at: "header", side: header.side }
      : null;
  if (numbered) {
    page.showPageNumbers = true;
    page.pageNumberPosition = `${numbered.at}-${numbered.side}`;
  }

  html = await pictures.fill(html);
  if (zip.file("word/endnotes.xml") && /<w:endnoteReference/.test(mainXml)) leftOut.add(tio.dropped.endnote);
  return { html, leftOut: [...leftOut], comments: threads, page };
}

/** The text of a part of the document (a footnote, a comment's paragraph), its runs joined. */
function plain(e: El): string {
  let out = "";
  const walk = (n: El) => {
    for (const c of kids(n)) {
      if (c.namespaceURI === W && (c.localName === "t" || c.localName === "delText")) out += c.textContent ?? "";
      else if (c.namespaceURI === W && c.localName === "tab") out += "\t";
      else if (c.namespaceURI === W && c.localName === "p" && out) {
        out += "\n";
        walk(c);
      } else if (!(c.namespaceURI === W && (c.localName === "footnoteRef" || c.localName === "instrText"))) walk(c);
    }
  };
  walk(e);
  return out.trim();
}
