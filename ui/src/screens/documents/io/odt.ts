// OpenDocument text (.odt) to HTML: content.xml read with xmldom (no entity is ever expanded:
// the archive check refused any DOCTYPE first), pictures from the archive kept as data URLs.
// Paragraph and text styles give bold, italic, underline, strike and code; list styles tell
// numbered lists from bulleted ones; table cells keep their spans and header rows.

import { DOMParser as XmlParser } from "@xmldom/xmldom";
import JSZip from "jszip";
import type { CommentThread } from "../schema";
import type { ReadPage } from "./docx";
import type { ReadResult } from "./readers";
import { tio } from "./text";
import { ArchivePictures } from "./images";

const TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
const TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
const STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
const FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
const XLINK = "http://www.w3.org/1999/xlink";
const OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
const DC = "http://purl.org/dc/elements/1.1/";
const LOEXT = "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0";

type El = Element;

interface TextStyle {
  font?: string;
  size?: number;
  color?: string;
  highlight?: string;
  align?: string;
  lineHeight?: number;
  indent?: number;
  breakBefore?: boolean;
  title?: boolean;
  subtitle?: boolean;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  mono?: boolean;
  parent?: string;
  quote?: boolean;
  code?: boolean;
}

function esc(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

const PAGE_BREAK = '<div data-page-break=""></div>';

/** A paragraph's alignment, line spacing and indent as the style attribute the editor reads. */
function lookAttr(s: TextStyle): string {
  const css: string[] = [];
  if (s.align) css.push(`text-align: ${s.align}`);
  if (s.lineHeight) css.push(`line-height: ${s.lineHeight}`);
  if (s.indent) css.push(`margin-left: ${s.indent}mm`);
  return css.length ? ` style="${css.join("; ")}"` : "";
}

function children(e: El): El[] {
  const out: El[] = [];
  for (let n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n as El);
  return out;
}

function readStyles(
  root: El | null,
  into: Map<string, TextStyle>,
  lists: Map<string, boolean>,
  automatic?: Set<string>,
) {
  if (!root) return;
  for (const s of Array.from(root.getElementsByTagNameNS(STYLE, "style"))) {
    const name = s.getAttributeNS(STYLE, "name") ?? "";
    const display = (s.getAttributeNS(STYLE, "display-name") ?? name).toLowerCase();
    const t: TextStyle = { parent: s.getAttributeNS(STYLE, "parent-style-name") ?? undefined };
    const props = s.getElementsByTagNameNS(STYLE, "text-properties")[0];
    if (props) {
      if (props.getAttributeNS(FO, "font-weight") === "bold") t.bold = true;
      if (props.getAttributeNS(FO, "font-style") === "italic") t.italic = true;
      const u = props.getAttributeNS(STYLE, "text-underline-style");
      if (u && u !== "none") t.underline = true;
      const l = props.getAttributeNS(STYLE, "text-line-through-style");
      if (l && l !== "none") t.strike = true;
      const fontName = props.getAttributeNS(STYLE, "font-name") || props.getAttributeNS(FO, "font-family") || "";
      const font = fontName.toLowerCase();
      if (/mono|courier|consol/.test(font)) t.mono = true;
      else if (fontName && automatic) t.font = fontName.replace(/^'|'$/g, "");
      const size = /^([\d.]+)pt$/.exec(props.getAttributeNS(FO, "font-size") ?? "");
      if (size && automatic) t.size = Number(size[1]);
      const color = props.getAttributeNS(FO, "color") ?? "";
      if (/^#[0-9a-f]{6}$/i.test(color) && color.toLowerCase() !== "#000000" && automatic)
        t.color = color.toLowerCase();
      const bg = props.getAttributeNS(FO, "background-color") ?? "";
      if (/^#[0-9a-f]{6}$/i.test(bg) && automatic) t.highlight = bg.toLowerCase();
    }
    const pp = s.getElementsByTagNameNS(STYLE, "paragraph-properties")[0];
    if (pp && automatic) {
      const a = pp.getAttributeNS(FO, "text-align") ?? "";
      const align = { start: "left", left: "left", center: "center", end: "right", right: "right", justify: "justify" }[
        a
      ];
      if (align && align !== "left") t.align = align;
      const lh = /^([\d.]+)%$/.exec(pp.getAttributeNS(FO, "line-height") ?? "");
      if (lh && Number(lh[1]) !== 100) t.lineHeight = Number(lh[1]) / 100;
      const ml = /^([\d.]+)(mm|cm|in|pt)$/.exec(pp.getAttributeNS(FO, "margin-left") ?? "");
      if (ml) {
        const mm = Number(ml[1]) * ({ mm: 1, cm: 10, in: 25.4, pt: 0.3528 } as Record<string, number>)[ml[2]!]!;
        if (mm > 0.5) t.indent = Math.round(mm * 10) / 10;
      }
      if (pp.getAttributeNS(FO, "break-before") === "page") t.breakBefore = true;
    }
    if (display === "title") t.title = true;
    if (display === "subtitle") t.subtitle = true;
    if (/quotations|quote/.test(display)) t.quote = true;
    if (/preformatted|source|code/.test(display)) t.code = true;
    into.set(name, t);
    automatic?.add(name);
  }
  for (const l of Array.from(root.getElementsByTagNameNS(TEXT, "list-style"))) {
    const first = children(l)[0];
    lists.set(l.getAttributeNS(STYLE, "name") ?? "", first?.localName === "list-level-style-number");
  }
}

export async function odtToHtml(bytes: Uint8Array): Promise<ReadResult> {
  const zip = await JSZip.loadAsync(bytes);
  const content = await zip.file("content.xml")?.async("string");
  if (!content) throw new Error(tio.unreadable);
  const stylesXml = await zip.file("styles.xml")?.async("string");
  const parser = new XmlParser({ errorHandler: { warning: () => {}, error: () => {}, fatalError: () => {} } });
  const doc = parser.parseFromString(content, "text/xml");
  const styles = new Map<string, TextStyle>();
  const lists = new Map<string, boolean>();
  if (stylesXml) readStyles(parser.parseFromString(stylesXml, "text/xml").documentElement, styles, lists);
  // The document's own automatic styles, the ones a paragraph's marks are read from: a named
  // paragraph style's weight (a table's heading cells) is the style's look, not the text's.
  const automatic = new Set<string>();
  readStyles(doc.documentElement, styles, lists, automatic);
  const leftOut = new Set<string>();

  const style = (name: string | null, paragraph = false): TextStyle => {
    const out: TextStyle = {};
    for (let n = name, hops = 0; n && hops < 16; hops++) {
      // Named styles are known by their names too, written in the file or not.
      const shown = n.replace(/_20_/g, " ").toLowerCase();
      if (/quotations|quote/.test(shown)) out.quote = true;
      if (/preformatted|source text|source code/.test(shown)) out.code = true;
      const s = styles.get(n);
      if (!s) break;
      for (const k of [
        "bold",
        "italic",
        "underline",
        "strike",
        "mono",
        "quote",
        "code",
        "breakBefore",
        "title",
        "subtitle",
      ] as const) {
        const look = !["quote", "code", "breakBefore", "title", "subtitle"].includes(k);
        if (look && paragraph && !automatic.has(n)) continue;
        if (s[k] && out[k] === undefined) out[k] = true;
      }
      for (const k of ["font", "size", "color", "highlight", "align", "lineHeight", "indent"] as const) {
        if (s[k] !== undefined && out[k] === undefined) (out as Record<string, unknown>)[k] = s[k];
      }
      n = s.parent ?? null;
    }
    return out;
  };
  const wrap = (html: string, s: TextStyle) => {
    let h = html;
    const css: string[] = [];
    if (s.font) css.push(`font-family: &quot;${esc(s.font)}&quot;`);
    if (s.size) css.push(`font-size: ${s.size}pt`);
    if (s.color) css.push(`color: ${s.color}`);
    if (s.highlight) css.push(`background-color: ${s.highlight}`);
    if (css.length) h = `<span style="${css.join("; ")}">${h}</span>`;
    if (s.mono) h = `<code>${h}</code>`;
    if (s.strike) h = `<s>${h}</s>`;
    if (s.underline) h = `<u>${h}</u>`;
    if (s.italic) h = `<em>${h}</em>`;
    if (s.bold) h = `<strong>${h}</strong>`;
    return h;
  };
  const pictures = new ArchivePictures(zip, leftOut, { unread: tio.dropped.imageUnread, format: tio.dropped.image });
  const picture = (href: string) => pictures.add(href);

  // Tracked changes: each region's kind, author, date and (for a deletion) its text.
  const regions = new Map<string, { kind: string; author: string; date: string; html: string }>();
  for (const r of Array.from(doc.getElementsByTagNameNS(TEXT, "changed-region"))) {
    const id = r.getAttributeNS(TEXT, "id") || r.getAttribute("xml:id") || "";
    const kind = children(r)[0];
    if (!kind) continue;
    const info = kind.getElementsByTagNameNS(OFFICE, "change-info")[0];
    const creator = info?.getElementsByTagNameNS(DC, "creator")[0]?.textContent ?? "";
    const date = info?.getElementsByTagNameNS(DC, "date")[0]?.textContent ?? "";
    regions.set(id, { kind: kind.localName ?? "", author: creator, date, html: "" });
  }
  // Comments: their threads (an answer names the comment it answers), and the ones whose range
  // is open at the text being read.
  const threads: CommentThread[] = [];
  const openComments: string[] = [];
  let openChange: { id: string; author: string; date: string } | null = null;
  const marked = (html: string) => {
    if (!html) return html;
    let h = html;
    for (const id of openComments) h = `<span data-comment="${esc(id)}">${h}</span>`;
    if (openChange) {
      const c = openChange;
      h = `<ins data-change="${esc(c.id)}" data-author="${esc(c.author)}" data-date="${esc(c.date)}">${h}</ins>`;
    }
    return h;
  };
  const annotation = (c: El) => {
    const creator = c.getElementsByTagNameNS(DC, "creator")[0]?.textContent ?? "";
    const date = c.getElementsByTagNameNS(DC, "date")[0]?.textContent ?? "";
    const text = children(c)
      .filter((x) => x.localName === "p")
      .map((x) => x.textContent ?? "")
      .join("\n");
    const name = c.getAttributeNS(OFFICE, "name") ?? "";
    const parent = c.getAttributeNS(LOEXT, "parent-name");
    const t = parent ? threads.find((x) => x.id === `c${parent}`) : undefined;
    if (t) {
      t.replies.push({ author: creator, date, text });
      return;
    }
    const id = `c${name || threads.length + 1}`;
    threads.push({
      id,
      author: creator,
      date,
      text,
      resolved: c.getAttributeNS(LOEXT, "resolved") === "true",
      replies: [],
    });
    if (name) openComments.push(id);
  };

  const inline = (e: El): string => {
    let out = "";
    for (let n = e.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        out += marked(esc(n.nodeValue ?? ""));
        continue;
      }
      if (n.nodeType !== 1) continue;
      const c = n as El;
      switch (c.localName) {
        case "span":
          out += wrap(inline(c), style(c.getAttributeNS(TEXT, "style-name")));
          break;
        case "a": {
          const href = c.getAttributeNS(XLINK, "href") ?? "";
          out += `<a href="${esc(href)}">${inline(c)}</a>`;
          break;
        }
        case "s":
          out += " ".repeat(Math.min(Number(c.getAttributeNS(TEXT, "c") ?? "1") || 1, 1000));
          break;
        case "tab":
          out += "\t";
          break;
        case "line-break":
          out += "<br>";
          break;
        case "frame":
          for (const img of Array.from(c.getElementsByTagNameNS("*", "image"))) {
            out += picture(img.getAttributeNS(XLINK, "href") ?? "");
          }
          break;
        case "note": {
          if (c.getAttributeNS(TEXT, "note-class") === "endnote") {
            leftOut.add(tio.dropped.endnote);
            break;
          }
          const body = c.getElementsByTagNameNS(TEXT, "note-body")[0];
          const text = body
            ? children(body)
                .map((x) => x.textContent ?? "")
                .join("\n")
                .trim()
            : "";
          out += `<sup data-footnote="${esc(text)}"></sup>`;
          break;
        }
        case "annotation":
          annotation(c);
          break;
        case "annotation-end": {
          const i = openComments.indexOf(`c${c.getAttributeNS(OFFICE, "name") ?? ""}`);
          if (i >= 0) openComments.splice(i, 1);
          break;
        }
        case "change-start": {
          const id = c.getAttributeNS(TEXT, "change-id") ?? "";
          const r = regions.get(id);
          if (r?.kind === "insertion") openChange = { id: `t${id}`, author: r.author, date: r.date };
          else if (r) leftOut.add(tio.dropped.formatChange);
          break;
        }
        case "change-end":
          openChange = null;
          break;
        case "change": {
          const id = c.getAttributeNS(TEXT, "change-id") ?? "";
          const r = regions.get(id);
          const region = Array.from(doc.getElementsByTagNameNS(TEXT, "changed-region")).find(
            (x) => (x.getAttributeNS(TEXT, "id") || x.getAttribute("xml:id")) === id,
          );
          const deletion = region?.getElementsByTagNameNS(TEXT, "deletion")[0];
          if (r && deletion) {
            const text = children(deletion)
              .filter((x) => x.localName === "p" || x.localName === "h")
              .map((x) => x.textContent ?? "")
              .join(" ");
            if (text) {
              out += `<del data-change="t${esc(id)}" data-author="${esc(r.author)}" data-date="${esc(r.date)}">${esc(text)}</del>`;
            }
          }
          break;
        }
        case "soft-page-break":
        case "bookmark":
        case "bookmark-start":
        case "bookmark-end":
        case "sequence-decls":
          break;
        default:
          out += inline(c);
      }
    }
    return out;
  };

  const block = (e: El, listOrdered?: boolean): string => {
    switch (e.localName) {
      case "h": {
        const level = Math.min(Math.max(Number(e.getAttributeNS(TEXT, "outline-level") ?? "1") || 1, 1), 6);
        const s = style(e.getAttributeNS(TEXT, "style-name"), true);
        return `${s.breakBefore ? PAGE_BREAK : ""}<h${level}${lookAttr(s)}>${inline(e)}</h${level}>`;
      }
      case "p": {
        const s = style(e.getAttributeNS(TEXT, "style-name"), true);
        const body = inline(e);
        const br = s.breakBefore ? PAGE_BREAK : "";
        if (s.code) return `${br}<pre><code>${body}</code></pre>`;
        // A paragraph holding only its page break before is that break.
        if (br && !body.trim()) return br;
        const cls = s.title ? ' class="doc-title"' : s.subtitle ? ' class="doc-subtitle"' : "";
        const p = `<p${cls}${lookAttr(s)}>${wrap(body, { ...s, mono: false })}</p>`;
        return br + (s.quote ? `<blockquote>${p}</blockquote>` : p);
      }
      case "list": {
        const name = e.getAttributeNS(TEXT, "style-name");
        const ordered = name != null && lists.has(name) ? lists.get(name)! : (listOrdered ?? false);
        const tag = ordered ? "ol" : "ul";
        const items = children(e)
          .filter((c) => c.localName === "list-item" || c.localName === "list-header")
          .map(
            (li) =>
              `<li>${children(li)
                .map((c) => block(c, ordered))
                .join("")}</li>`,
          );
        return `<${tag}>${items.join("")}</${tag}>`;
      }
      case "table": {
        const rows: string[] = [];
        const walk = (parent: El, header: boolean) => {
          for (const c of children(parent)) {
            if (c.localName === "table-header-rows") walk(c, true);
            else if (c.localName === "table-rows" || c.localName === "table-row-group") walk(c, header);
            else if (c.localName === "table-row") {
              const cells = children(c)
                .filter((x) => x.localName === "table-cell")
                .map((x) => {
                  const cs = Number(x.getAttributeNS(TABLE, "number-columns-spanned") ?? "1") || 1;
                  const rs = Number(x.getAttributeNS(TABLE, "number-rows-spanned") ?? "1") || 1;
                  const tag = header ? "th" : "td";
                  const attrs = `${cs > 1 ? ` colspan="${cs}"` : ""}${rs > 1 ? ` rowspan="${rs}"` : ""}`;
                  const inner =
                    children(x)
                      .map((b) => block(b))
                      .join("") || "<p></p>";
                  return `<${tag}${attrs}>${inner}</${tag}>`;
                });
              rows.push(`<tr>${cells.join("")}</tr>`);
            }
          }
        };
        walk(e, false);
        return `<table><tbody>${rows.join("")}</tbody></table>`;
      }
      case "section":
      case "index-body":
        return children(e)
          .map((c) => block(c))
          .join("");
      case "table-of-content":
      case "sequence-decls":
      case "tracked-changes":
        return "";
      default:
        return "";
    }
  };

  const body = doc.getElementsByTagNameNS("urn:oasis:names:tc:opendocument:xmlns:office:1.0", "text")[0];
  if (!body) throw new Error(tio.unreadable);
  let html = children(body)
    .map((c) => block(c))
    .join("");
  // Code is a paragraph a line: consecutive ones are one block.
  html = html.replace(/<\/code><\/pre><pre><code>/g, "\n");
  html = await pictures.fill(html);
  return {
    html,
    leftOut: [...leftOut],
    comments: threads,
    page: stylesXml ? odtPage(parser.parseFromString(stylesXml, "text/xml")) : {},
  };
}

/** The first master page's header, footer and page numbers, and its layout's size and margins. */
function odtPage(styles: Document): ReadPage {
  const page: ReadPage = {};
  const master = styles.getElementsByTagNameNS(STYLE, "master-page")[0];
  if (!master) return page;
  const part = (name: string) => {
    const el = children(master).find((c) => c.localName === name);
    if (!el) return null;
    const paras = children(el).filter((c) => c.localName === "p");
    const numbered = paras.find((p) => p.getElementsByTagNameNS(TEXT, "page-number").length > 0);
    const text = paras
      .filter((p) => p !== numbered)
      .map((p) => (p.textContent ?? "").trim())
      .filter(Boolean)
      .join(" ");
    return { text, numbered: !!numbered };
  };
  const header = part("header");
  const footer = part("footer");
  if (header?.text) page.header = header.text;
  if (footer?.text) page.footer = footer.text;
  if (footer?.numbered || header?.numbered) {
    page.showPageNumbers = true;
    page.pageNumberPosition = `${footer?.numbered ? "footer" : "header"}-right`;
  }
  const layoutName = master.getAttributeNS(STYLE, "page-layout-name");
  const layout = Array.from(styles.getElementsByTagNameNS(STYLE, "page-layout")).find(
    (l) => l.getAttributeNS(STYLE, "name") === layoutName,
  );
  const props = layout?.getElementsByTagNameNS(STYLE, "page-layout-properties")[0];
  const mm = (v: string | null) => {
    const m = /^([\d.]+)(mm|cm|in)$/.exec(v ?? "");
    return m ? Number(m[1]) * ({ mm: 1, cm: 10, in: 25.4 } as Record<string, number>)[m[2]!]! : NaN;
  };
  const w = mm(props?.getAttributeNS(FO, "page-width") ?? null);
  const h = mm(props?.getAttributeNS(FO, "page-height") ?? null);
  if (w > 0 && h > 0) {
    const short = Math.min(w, h);
    page.size = Math.abs(short - 148) < 3 ? "a5" : Math.abs(short - 215.9) < 3 ? "letter" : "a4";
  }
  return page;
}
