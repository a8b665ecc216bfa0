// A document as an OpenDocument text (.odt), written here with jszip: the styles LibreOffice
// knows by name (headings, title, subtitle, quotations, preformatted text, list paragraphs), an
// automatic style for each paragraph look (alignment, line spacing, indent, a page break before)
// and each run look (bold, italic, underline, strike, font, size, colour, highlight, code), lists
// (bulleted, numbered, nested), tables with merged cells and header rows, pictures, links,
// footnotes, comments (office:annotation, answers after the comment they answer), suggestions as
// tracked changes, and the page: its size, margins, header, footer and page numbers.

import type { Mark, Node } from "prosemirror-model";
import { ODF_NAMESPACES, odfPackage, xmlEscape } from "../../../app/archive/odf";
import { commentsOf, type CommentThread } from "../schema";
import { pictureOf } from "./images";
import { BODY_AFTER_PT, BODY_FONT, BODY_PT, MARGIN_MM, PAGE_MM, type Page } from "./page";
import { tio } from "./text";

const NS = ODF_NAMESPACES;

const MONO = "Liberation Mono";
const MAX_PICTURE_CM = 16;

const esc = xmlEscape;

/** Text with its tabs and runs of spaces as OpenDocument keeps them. */
function textOf(s: string): string {
  return esc(s)
    .replace(/\t/g, "<text:tab/>")
    .replace(/ {2,}/g, (m) => ` <text:s text:c="${m.length - 1}"/>`)
    .replace(/^ /, "<text:s/>");
}

interface Look {
  key: string;
  props: string;
}

/** Automatic styles, one per distinct look, named in the order they are first used. */
class Styles {
  private byKey = new Map<string, string>();
  readonly xml: string[] = [];
  constructor(
    private prefix: string,
    private family: "paragraph" | "text",
  ) {}
  name(look: Look, parent?: string): string {
    const key = `${parent ?? ""}|${look.key}`;
    let n = this.byKey.get(key);
    if (!n) {
      n = `${this.prefix}${this.byKey.size + 1}`;
      this.byKey.set(key, n);
      const p = parent ? ` style:parent-style-name="${parent}"` : "";
      this.xml.push(`<style:style style:name="${n}" style:family="${this.family}"${p}>${look.props}</style:style>`);
    }
    return n;
  }
}

function runLook(marks: readonly Mark[], code: boolean): Look | null {
  const attrs: string[] = [];
  const get = (n: string) => marks.find((m) => m.type.name === n);
  if (get("strong"))
    attrs.push('fo:font-weight="bold" style:font-weight-asian="bold" style:font-weight-complex="bold"');
  if (get("em")) attrs.push('fo:font-style="italic" style:font-style-asian="italic" style:font-style-complex="italic"');
  if (get("underline"))
    attrs.push(
      'style:text-underline-style="solid" style:text-underline-width="auto" style:text-underline-color="font-color"',
    );
  if (get("strike")) attrs.push('style:text-line-through-style="solid" style:text-line-through-type="single"');
  const font = get("font");
  if ((get("code") && !code) || font) {
    const name = font ? String(font.attrs.family) : MONO;
    attrs.push(`style:font-name="${esc(name)}" fo:font-family="${esc(name)}"`);
  }
  const size = get("size");
  if (size) attrs.push(`fo:font-size="${Number(size.attrs.pt)}pt"`);
  const color = get("color");
  if (color) attrs.push(`fo:color="${esc(String(color.attrs.color))}"`);
  const hl = get("highlight");
  if (hl) attrs.push(`fo:background-color="${esc(String(hl.attrs.color))}"`);
  if (!attrs.length) return null;
  return { key: attrs.join(" "), props: `<style:text-properties ${attrs.join(" ")}/>` };
}

function paraLook(node: Node, breakBefore: boolean): Look | null {
  const a = node.attrs as { align?: string | null; lineHeight?: number | null; indent?: number | null };
  const attrs: string[] = [];
  if (a.align) attrs.push(`fo:text-align="${a.align === "left" ? "start" : a.align === "right" ? "end" : a.align}"`);
  if (a.lineHeight) attrs.push(`fo:line-height="${Math.round(a.lineHeight * 100)}%"`);
  if (a.indent) attrs.push(`fo:margin-left="${a.indent}mm"`);
  if (breakBefore) attrs.push('fo:break-before="page"');
  if (!attrs.length) return null;
  return { key: attrs.join(" "), props: `<style:paragraph-properties ${attrs.join(" ")}/>` };
}

interface Ctx {
  parent: string;
  list?: boolean;
}

class Writer {
  readonly paras = new Styles("P", "paragraph");
  readonly texts = new Styles("T", "text");
  readonly pictures: { path: string; bytes: Uint8Array }[] = [];
  readonly changes: string[] = [];
  private changeIds = new Map<string, string>();
  private notes = 0;
  private breakNext = false;
  private threads: Map<string, CommentThread>;
  private commentOpen = new Set<string>();
  private commentLast = new Map<string, number>();
  private seq = 0;

  constructor(doc: Node) {
    this.threads = new Map(commentsOf(doc).map((t) => [t.id, t]));
    let seq = 0;
    doc.descendants((n) => {
      if (!n.isInline) return true;
      seq++;
      for (const m of n.marks) if (m.type.name === "comment") this.commentLast.set(String(m.attrs.id), seq);
      return false;
    });
  }

  private annotation(t: CommentThread, name: string): string {
    const one = (author: string, date: string, text: string, extra = "") =>
      `<office:annotation${extra}><dc:creator>${esc(author)}</dc:creator>${
        date && !Number.isNaN(Date.parse(date))
          ? `<dc:date>${esc(new Date(date).toISOString().slice(0, 19))}</dc:date>`
          : ""
      }${text
        .split("\n")
        .map((l) => `<text:p>${textOf(l)}</text:p>`)
        .join("")}</office:annotation>`;
    const resolved = t.resolved ? ' loext:resolved="true"' : "";
    return (
      one(t.author, t.date, t.text, ` office:name="${name}"${resolved}`) +
      t.replies
        .map((r, i) => one(r.author, r.date, r.text, ` office:name="${name}r${i + 1}" loext:parent-name="${name}"`))
        .join("")
    );
  }

  private change(kind: "insertion" | "deletion", m: Mark, content: string): string {
    const key = `${kind}:${String(m.attrs.id)}`;
    let id = this.changeIds.get(key);
    if (!id && kind === "insertion") {
      id = `ct${this.changeIds.size + 1}`;
      this.changeIds.set(key, id);
      this.changes.push(
        `<text:changed-region text:id="${id}" xml:id="${id}"><text:insertion>${this.changeInfo(m)}</text:insertion></text:changed-region>`,
      );
    }
    if (kind === "insertion")
      return `<text:change-start text:change-id="${id}"/>${content}<text:change-end text:change-id="${id}"/>`;
    // A deletion keeps its text in its region; the place it was is marked in the text.
    const did = `ct${this.changeIds.size + 1}`;
    this.changeIds.set(`${key}:${did}`, did);
    this.changes.push(
      `<text:changed-region text:id="${did}" xml:id="${did}"><text:deletion>${this.changeInfo(m)}<text:p>${content}</text:p></text:deletion></text:changed-region>`,
    );
    return `<text:change text:change-id="${did}"/>`;
  }

  private changeInfo(m: Mark): string {
    const date = String(m.attrs.date ?? "");
    const when = date && !Number.isNaN(Date.parse(date)) ? new Date(date) : new Date();
    return `<office:change-info><dc:creator>${esc(String(m.attrs.author || "VALTRIX"))}</dc:creator><dc:date>${when
      .toISOString()
      .slice(0, 19)}</dc:date></office:change-info>`;
  }

  inline(node: Node, code: boolean): string {
    let out = "";
    node.forEach((c) => {
      const seq = ++this.seq;
      const comments = c.marks.filter((m) => m.type.name === "comment").map((m) => String(m.attrs.id));
      for (const id of comments) {
        const t = this.threads.get(id);
        if (!t || this.commentOpen.has(id)) continue;
        this.commentOpen.add(id);
        out += this.annotation(t, `__Annotation__${id}`);
      }
      out += this.one(c, code);
      for (const id of comments) {
        if (this.threads.has(id) && this.commentLast.get(id) === seq)
          out += `<office:annotation-end office:name="__Annotation__${id}"/>`;
      }
    });
    return out;
  }

  private one(c: Node, code: boolean): string {
    if (c.type.name === "hard_break") return "<text:line-break/>";
    if (c.type.name === "image") return this.picture(c);
    if (c.type.name === "footnote") {
      const n = ++this.notes;
      return `<text:note text:id="ftn${n}" text:note-class="footnote"><text:note-citation>${n}</text:note-citation><text:note-body><text:p text:style-name="Footnote">${textOf(String(c.attrs.text))}</text:p></text:note-body></text:note>`;
    }
    if (!c.isText) return "";
    let h = textOf(c.text ?? "");
    const look = runLook(c.marks, code);
    if (look) h = `<text:span text:style-name="${this.texts.name(look)}">${h}</text:span>`;
    const link = c.marks.find((m) => m.type.name === "link");
    if (link) h = `<text:a xlink:type="simple" xlink:href="${esc(String(link.attrs.href))}">${h}</text:a>`;
    const ins = c.marks.find((m) => m.type.name === "insertion");
    if (ins) return this.change("insertion", ins, h);
    const del = c.marks.find((m) => m.type.name === "deletion");
    if (del) return this.change("deletion", del, h);
    return h;
  }

  picture(node: Node): string {
    const p = pictureOf(String(node.attrs.src ?? ""));
    if (!p) return "";
    const path = `Pictures/image${this.pictures.length + 1}.${p.type === "jpg" ? "jpg" : p.type}`;
    this.pictures.push({ path, bytes: p.bytes });
    const wcm = Math.min(MAX_PICTURE_CM, (p.width / 96) * 2.54);
    const hcm = (wcm * p.height) / p.width;
    const alt = node.attrs.alt ? `<svg:desc>${esc(String(node.attrs.alt))}</svg:desc>` : "";
    return `<draw:frame draw:name="${esc(path)}" text:anchor-type="as-char" svg:width="${wcm.toFixed(3)}cm" svg:height="${hcm.toFixed(3)}cm"><draw:image xlink:href="${path}" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>${alt}</draw:frame>`;
  }

  /** A paragraph or heading, in the named style `parent` with its own look. */
  textblock(node: Node, ctx: Ctx, tag: "p" | "h" = "p", level = 0): string {
    const look = paraLook(node, this.breakNext);
    this.breakNext = false;
    const name = look ? this.paras.name(look, ctx.parent) : ctx.parent;
    const code = ctx.parent === "Preformatted_20_Text";
    const body = this.inline(node, code);
    if (tag === "h") return `<text:h text:style-name="${name}" text:outline-level="${level}">${body}</text:h>`;
    return `<text:p text:style-name="${name}">${body}</text:p>`;
  }

  blocks(node: Node, ctx: Ctx): string {
    let out = "";
    node.forEach((c) => (out += this.block(c, ctx)));
    return out;
  }

  block(node: Node, ctx: Ctx): string {
    switch (node.type.name) {
      case "paragraph": {
        const style =
          node.attrs.style === "title" ? "Title" : node.attrs.style === "subtitle" ? "Subtitle" : ctx.parent;
        return this.textblock(node, { ...ctx, parent: style });
      }
      case "heading": {
        const level = Math.min(6, Math.max(1, Number(node.attrs.level) || 1));
        return this.textblock(node, { ...ctx, parent: `Heading_20_${level}` }, "h", level);
      }
      case "code_block": {
        const name = this.breakNext
          ? this.paras.name(paraLook(node, true)!, "Preformatted_20_Text")
          : "Preformatted_20_Text";
        this.breakNext = false;
        return (node.textContent || "")
          .split("\n")
          .map((l, i) => `<text:p text:style-name="${i === 0 ? name : "Preformatted_20_Text"}">${textOf(l)}</text:p>`)
          .join("");
      }
      case "blockquote":
        return this.blocks(node, { ...ctx, parent: "Quotations" });
      case "horizontal_rule":
        return '<text:p text:style-name="Horizontal_20_Line"/>';
      case "page_break":
        this.breakNext = true;
        return "";
      case "bullet_list":
      case "ordered_list": {
        const style = node.type.name === "bullet_list" ? "LBullets" : "LNumbers";
        const items: string[] = [];
        node.forEach((item) => {
          const box = item.attrs.checked === null ? "" : item.attrs.checked ? "☑ " : "☐ ";
          let first = true;
          let inner = "";
          item.forEach((c) => {
            if (first && box && c.type.name === "paragraph") {
              const p = this.block(c, { parent: "List_20_Paragraph", list: true });
              inner += p.replace(/(<text:p[^>]*>)/, `$1${box}`);
            } else inner += this.block(c, { parent: "List_20_Paragraph", list: true });
            first = false;
          });
          items.push(`<text:list-item>${inner}</text:list-item>`);
        });
        return `<text:list${ctx.list ? "" : ` text:style-name="${style}"`}>${items.join("")}</text:list>`;
      }
      case "table":
        return this.table(node);
      case "image":
        return `<text:p text:style-name="${ctx.parent}">${this.picture(node)}</text:p>`;
      default:
        return node.isTextblock ? this.textblock(node, ctx) : this.blocks(node, ctx);
    }
  }

  private tables = 0;

  table(node: Node): string {
    const n = ++this.tables;
    // The grid: each cell's place, so that a merged cell's covered places are written as such.
    let width = 0;
    const covered = new Set<string>();
    const rows: string[] = [];
    let header = "";
    node.forEach((row, _o, r) => {
      let col = 0;
      const cells: string[] = [];
      const isHeader = row.childCount > 0 && row.firstChild!.type.name === "table_header";
      row.forEach((cell) => {
        while (covered.has(`${r},${col}`)) {
          cells.push("<table:covered-table-cell/>");
          col++;
        }
        const cs = Math.max(1, Number(cell.attrs.colspan) || 1);
        const rs = Math.max(1, Number(cell.attrs.rowspan) || 1);
        for (let dr = 0; dr < rs; dr++)
          for (let dc = 0; dc < cs; dc++) if (dr || dc) covered.add(`${r + dr},${col + dc}`);
        const span = `${cs > 1 ? ` table:number-columns-spanned="${cs}"` : ""}${rs > 1 ? ` table:number-rows-spanned="${rs}"` : ""}`;
        const inner = this.blocks(cell, { parent: isHeader ? "Table_20_Heading" : "Table_20_Contents" }) || "<text:p/>";
        cells.push(`<table:table-cell office:value-type="string"${span}>${inner}</table:table-cell>`);
        for (let k = 1; k < cs; k++) cells.push("<table:covered-table-cell/>");
        col += cs;
      });
      while (covered.has(`${r},${col}`)) {
        cells.push("<table:covered-table-cell/>");
        col++;
      }
      width = Math.max(width, col);
      const xml = `<table:table-row>${cells.join("")}</table:table-row>`;
      if (isHeader && r === 0) header = xml;
      else rows.push(xml);
    });
    const head = header ? `<table:table-header-rows>${header}</table:table-header-rows>` : "";
    return `<table:table table:name="Tableau${n}"><table:table-column table:number-columns-repeated="${Math.max(1, width)}"/>${head}${rows.join("")}</table:table>`;
  }
}

const LIST_STYLES = (() => {
  const bullets = ["•", "◦", "▪"];
  const level = (i: number, body: string) =>
    `${body}<style:list-level-properties text:list-level-position-and-space-mode="label-alignment"><style:list-level-label-alignment text:label-followed-by="listtab" fo:text-indent="-0.635cm" fo:margin-left="${(
      1.27 *
      (i + 1)
    ).toFixed(3)}cm"/></style:list-level-properties>`;
  const b = Array.from(
    { length: 10 },
    (_, i) =>
      `<text:list-level-style-bullet text:level="${i + 1}" text:bullet-char="${bullets[i % 3]}">${level(i, "")}</text:list-level-style-bullet>`,
  ).join("");
  const n = Array.from(
    { length: 10 },
    (_, i) =>
      `<text:list-level-style-number text:level="${i + 1}" style:num-suffix="." style:num-format="1">${level(i, "")}</text:list-level-style-number>`,
  ).join("");
  return `<text:list-style style:name="LBullets">${b}</text:list-style><text:list-style style:name="LNumbers">${n}</text:list-style>`;
})();

function namedStyles(): string {
  const para = (name: string, display: string, props: string, parent = "Standard", cls = "text") =>
    `<style:style style:name="${name}" style:display-name="${display}" style:family="paragraph" style:parent-style-name="${parent}" style:class="${cls}">${props}</style:style>`;
  const headings = [1, 2, 3, 4, 5, 6]
    .map((l) =>
      para(
        `Heading_20_${l}`,
        `Heading ${l}`,
        `<style:paragraph-properties fo:margin-top="${l < 3 ? "0.423cm" : "0.212cm"}" fo:margin-bottom="0.212cm" fo:keep-with-next="always"/><style:text-properties fo:font-size="${[20, 16, 14, 12, 11, 10][l - 1]}pt" fo:font-weight="bold"/>`,
        "Heading",
      ).replace("<style:style ", `<style:style style:default-outline-level="${l}" `),
    )
    .join("");
  return [
    `<style:default-style style:family="paragraph"><style:paragraph-properties fo:hyphenation-ladder-count="no-limit"/><style:text-properties style:font-name="${BODY_FONT}" fo:font-family="${BODY_FONT}" fo:font-size="${BODY_PT}pt" fo:language="fr" fo:country="FR"/></style:default-style>`,
    '<style:style style:name="Standard" style:family="paragraph" style:class="text"/>',
    para("Text_20_body", "Text body", `<style:paragraph-properties fo:margin-bottom="${BODY_AFTER_PT}pt"/>`),
    para(
      "Heading",
      "Heading",
      '<style:text-properties style:font-name="Liberation Sans" fo:font-family="Liberation Sans"/>',
      "Standard",
    ),
    headings,
    para(
      "Title",
      "Title",
      '<style:paragraph-properties fo:text-align="center"/><style:text-properties fo:font-size="28pt" fo:font-weight="bold"/>',
      "Heading",
      "chapter",
    ),
    para(
      "Subtitle",
      "Subtitle",
      '<style:paragraph-properties fo:text-align="center"/><style:text-properties fo:font-size="18pt"/>',
      "Heading",
      "chapter",
    ),
    para(
      "Quotations",
      "Quotations",
      '<style:paragraph-properties fo:margin-left="1cm" fo:margin-right="1cm"/><style:text-properties fo:font-style="italic"/>',
    ),
    para(
      "Preformatted_20_Text",
      "Preformatted Text",
      `<style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0cm"/><style:text-properties style:font-name="${MONO}" fo:font-family="${MONO}" fo:font-size="10pt"/>`,
    ),
    para("List_20_Paragraph", "List Paragraph", "", "Text_20_body", "list"),
    para("Table_20_Contents", "Table Contents", "", "Standard", "extra"),
    para(
      "Table_20_Heading",
      "Table Heading",
      '<style:text-properties fo:font-weight="bold"/>',
      "Table_20_Contents",
      "extra",
    ),
    para("Footnote", "Footnote", '<style:text-properties fo:font-size="10pt"/>', "Standard", "extra"),
    para("Header", "Header", "", "Standard", "extra"),
    para("Footer", "Footer", "", "Standard", "extra"),
    para(
      "Horizontal_20_Line",
      "Horizontal Line",
      '<style:paragraph-properties fo:border-bottom="0.06pt solid #808080"/>',
    ),
    LIST_STYLES,
  ].join("");
}

function pageParts(text: string, numbers: "left" | "center" | "right" | null): string {
  let out = "";
  if (text.trim()) out += `<text:p text:style-name="PCenter">${textOf(text)}</text:p>`;
  if (numbers) {
    const [before, between] = tio.pageNumber(0, 0).split("0");
    out += `<text:p text:style-name="P${numbers === "left" ? "Left" : numbers === "right" ? "Right" : "Center"}">${esc(before ?? "")}<text:page-number text:select-page="current">1</text:page-number>${esc(between ?? "")}<text:page-count>1</text:page-count></text:p>`;
  }
  return out;
}

/** The document `doc` on the page `page`, as the bytes of an .odt file. */
export async function toOdt(doc: Node, page: Page, title: string): Promise<Uint8Array> {
  const w = new Writer(doc);
  const body = w.blocks(doc, { parent: "Text_20_body" });
  const size = PAGE_MM[page.size];
  const m = MARGIN_MM[page.margins];
  const [where, side] = page.pageNumberPosition.split("-") as ["header" | "footer", "left" | "center" | "right"];
  const header = pageParts(page.header, page.showPageNumbers && where === "header" ? side : null);
  const footer = pageParts(page.footer, page.showPageNumbers && where === "footer" ? side : null);
  const fonts = new Set<string>([BODY_FONT, "Liberation Sans", MONO]);
  doc.descendants((n) => {
    for (const mk of n.marks) if (mk.type.name === "font") fonts.add(String(mk.attrs.family));
    return true;
  });
  const fontDecls = `<office:font-face-decls>${[...fonts]
    .map((f) => `<style:font-face style:name="${esc(f)}" svg:font-family="&apos;${esc(f)}&apos;"/>`)
    .join("")}</office:font-face-decls>`;
  const aligned = ["Left", "Center", "Right"]
    .map(
      (a) =>
        `<style:style style:name="P${a}" style:family="paragraph" style:parent-style-name="${a === "Center" ? "Header" : "Footer"}"><style:paragraph-properties fo:text-align="${a === "Left" ? "start" : a === "Right" ? "end" : "center"}"/></style:style>`,
    )
    .join("");
  const tracked = w.changes.length
    ? `<text:tracked-changes text:track-changes="false">${w.changes.join("")}</text:tracked-changes>`
    : "";
  const content = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-content ${NS}>${fontDecls}<office:automatic-styles>${w.paras.xml.join("")}${w.texts.xml.join("")}</office:automatic-styles><office:body><office:text>${tracked}${body || "<text:p/>"}</office:text></office:body></office:document-content>`;
  const styles = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles ${NS}>${fontDecls}<office:styles>${namedStyles()}</office:styles><office:automatic-styles>${aligned}<style:page-layout style:name="PageLayout"><style:page-layout-properties fo:page-width="${size.width}mm" fo:page-height="${size.height}mm" style:print-orientation="portrait" fo:margin-top="${Math.max(5, m.top - 10)}mm" fo:margin-bottom="${Math.max(5, m.bottom - 10)}mm" fo:margin-left="${m.left}mm" fo:margin-right="${m.right}mm"/><style:header-style><style:header-footer-properties fo:min-height="0mm" fo:margin-bottom="5mm"/></style:header-style><style:footer-style><style:header-footer-properties fo:min-height="0mm" fo:margin-top="5mm"/></style:footer-style></style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="PageLayout">${header ? `<style:header>${header}</style:header>` : ""}${footer ? `<style:footer>${footer}</style:footer>` : ""}</style:master-page></office:master-styles></office:document-styles>`;
  const meta = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-meta ${NS}><office:meta><dc:title>${esc(title)}</dc:title><meta:generator>VALTRIX</meta:generator></office:meta></office:document-meta>`;
  return odfPackage({ mime: "application/vnd.oasis.opendocument.text", content, styles, meta, pictures: w.pictures });
}
