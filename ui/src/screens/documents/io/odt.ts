// OpenDocument text (.odt) to HTML: content.xml read with xmldom (no entity is ever expanded:
// the archive check refused any DOCTYPE first), pictures from the archive kept as data URLs.
// Paragraph and text styles give bold, italic, underline, strike and code; list styles tell
// numbered lists from bulleted ones; table cells keep their spans and header rows.

import { DOMParser as XmlParser } from "@xmldom/xmldom";
import JSZip from "jszip";
import type { ReadResult } from "./readers";
import { tio } from "./text";

const TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
const TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
const STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
const FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
const XLINK = "http://www.w3.org/1999/xlink";

type El = Element;

interface TextStyle {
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
      const font = (props.getAttributeNS(STYLE, "font-name") ?? "").toLowerCase();
      if (/mono|courier|consol/.test(font)) t.mono = true;
    }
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
      for (const k of ["bold", "italic", "underline", "strike", "mono", "quote", "code"] as const) {
        const look = k !== "quote" && k !== "code";
        if (look && paragraph && !automatic.has(n)) continue;
        if (s[k] && out[k] === undefined) out[k] = true;
      }
      n = s.parent ?? null;
    }
    return out;
  };
  const wrap = (html: string, s: TextStyle) => {
    let h = html;
    if (s.mono) h = `<code>${h}</code>`;
    if (s.strike) h = `<s>${h}</s>`;
    if (s.underline) h = `<u>${h}</u>`;
    if (s.italic) h = `<em>${h}</em>`;
    if (s.bold) h = `<strong>${h}</strong>`;
    return h;
  };
  const images: Promise<void>[] = [];
  const pictures = new Map<string, string>();
  const picture = (href: string) => {
    const f = zip.file(href);
    if (!f) return "";
    const type = /\.png$/i.test(href)
      ? "image/png"
      : /\.jpe?g$/i.test(href)
        ? "image/jpeg"
        : /\.gif$/i.test(href)
          ? "image/gif"
          : null;
    if (!type) {
      leftOut.add(tio.dropped.image);
      return "";
    }
    const key = `\u0000img${pictures.size}\u0000`;
    pictures.set(key, "");
    images.push(f.async("base64").then((b) => void pictures.set(key, `data:${type};base64,${b}`)));
    return `<img src="${key}">`;
  };

  const inline = (e: El): string => {
    let out = "";
    for (let n = e.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        out += esc(n.nodeValue ?? "");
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
        case "note":
          leftOut.add(tio.dropped.note);
          break;
        case "annotation":
          leftOut.add(tio.dropped.comment);
          break;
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
        return `<h${level}>${inline(e)}</h${level}>`;
      }
      case "p": {
        const s = style(e.getAttributeNS(TEXT, "style-name"), true);
        const body = inline(e);
        if (s.code) return `<pre><code>${body}</code></pre>`;
        const p = `<p>${wrap(body, { ...s, mono: false })}</p>`;
        return s.quote ? `<blockquote>${p}</blockquote>` : p;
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
  await Promise.all(images);
  for (const [key, src] of pictures) html = html.replace(key, src);
  return { html, leftOut: [...leftOut] };
}
