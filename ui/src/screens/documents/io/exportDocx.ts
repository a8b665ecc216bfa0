// A document as a Word file (.docx), written with the `docx` library: headings, paragraphs with
// their marks, links, bulleted and numbered lists (nested), quotes and code (the styles "Quote"
// and "Source Code"), tables (spans and header rows), pictures, and the page of the document
// (size, margins, header, footer and page numbers).

import {
  AlignmentType,
  Document,
  ExternalHyperlink,
  Footer,
  Header,
  HeadingLevel,
  ImageRun,
  LevelFormat,
  Packer,
  PageNumber,
  Paragraph,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
  convertMillimetersToTwip,
  type ParagraphChild,
} from "docx";
import type { Mark, Node } from "prosemirror-model";
import { pictureOf } from "./images";
import { MARGIN_MM, PAGE_MM, type Page } from "./page";
import { tio } from "./text";

type Block = Paragraph | Table;

const HEADINGS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
];

const MONO = "Courier New";
// The widest a picture is drawn, in pixels at 96 per inch (about the text's width on A4).
const MAX_PICTURE_PX = 600;

interface Context {
  style?: string; // "Quote" or "SourceCode"
  list?: { reference: "bullets" | "numbers"; level: number; instance: number };
  /** A list item's paragraphs after its first: indented, without a number. */
  continued?: boolean;
}

class Writer {
  private instances = 0;

  runs(node: Node, code = false): ParagraphChild[] {
    const out: ParagraphChild[] = [];
    node.forEach((child) => {
      if (child.type.name === "hard_break") {
        out.push(new TextRun({ text: "", break: 1 }));
        return;
      }
      if (child.type.name === "image") {
        const img = this.picture(child);
        if (img) out.push(img);
        return;
      }
      if (!child.isText) return;
      const marks = child.marks;
      const has = (name: string) => marks.some((m: Mark) => m.type.name === name);
      const run = new TextRun({
        text: child.text ?? "",
        bold: has("strong") || undefined,
        italics: has("em") || undefined,
        underline: has("underline") ? {} : undefined,
        strike: has("strike") || undefined,
        font: code ? MONO : undefined,
        style: has("link") ? "Hyperlink" : has("code") && !code ? "VerbatimChar" : undefined,
      });
      const link = marks.find((m: Mark) => m.type.name === "link");
      out.push(link ? new ExternalHyperlink({ link: String(link.attrs.href), children: [run] }) : run);
    });
    return out;
  }

  picture(node: Node): ImageRun | null {
    const p = pictureOf(String(node.attrs.src ?? ""));
    if (!p) return null;
    const scale = Math.min(1, MAX_PICTURE_PX / p.width);
    return new ImageRun({
      type: p.type,
      data: p.bytes,
      transformation: { width: Math.round(p.width * scale), height: Math.round(p.height * scale) },
      altText: node.attrs.alt ? { name: String(node.attrs.alt), description: String(node.attrs.alt) } : undefined,
    });
  }

  paragraph(node: Node, ctx: Context, heading?: number): Paragraph {
    return new Paragraph({
      children: this.runs(node, ctx.style === "SourceCode"),
      heading: heading ? HEADINGS[heading - 1] : undefined,
      style: heading ? undefined : ctx.style,
      numbering: ctx.list && !ctx.continued ? ctx.list : undefined,
      indent: ctx.list && ctx.continued ? { left: 720 * (ctx.list.level + 1) } : undefined,
    });
  }

  blocks(node: Node, ctx: Context): Block[] {
    const out: Block[] = [];
    node.forEach((child) => out.push(...this.block(child, ctx)));
    return out;
  }

  block(node: Node, ctx: Context): Block[] {
    switch (node.type.name) {
      case "paragraph":
        return [this.paragraph(node, ctx)];
      case "heading":
        return [this.paragraph(node, ctx, Math.min(6, Math.max(1, Number(node.attrs.level) || 1)))];
      case "code_block":
        // One paragraph a line, as Word keeps code.
        return (node.textContent || "").split("\n").map(
          (line) =>
            new Paragraph({
              style: "SourceCode",
              children: [new TextRun({ text: line, font: MONO })],
            }),
        );
      case "blockquote":
        return this.blocks(node, { ...ctx, style: "Quote" });
      case "horizontal_rule":
        return [
          new Paragraph({ children: [], border: { bottom: { style: "single", size: 6, color: "999999", space: 1 } } }),
        ];
      case "bullet_list":
      case "ordered_list": {
        const reference = node.type.name === "bullet_list" ? "bullets" : "numbers";
        const level = ctx.list ? Math.min(ctx.list.level + 1, 8) : 0;
        // A list of its own restarts the numbering; a list inside an item goes on with its parent's.
        const instance = ctx.list && ctx.list.reference === reference ? ctx.list.instance : ++this.instances;
        const out: Block[] = [];
        node.forEach((item) => {
          let first = true;
          item.forEach((child) => {
            const inner: Context = { ...ctx, list: { reference, level, instance }, continued: !first };
            if (child.type.name === "bullet_list" || child.type.name === "ordered_list") {
              out.push(...this.block(child, { ...ctx, list: { reference, level, instance } }));
            } else {
              out.push(...this.block(child, inner));
              first = false;
            }
          });
        });
        return out;
      }
      case "table":
        return [this.table(node)];
      case "image": {
        const img = this.picture(node);
        return img ? [new Paragraph({ children: [img] })] : [];
      }
      default:
        return node.isTextblock ? [this.paragraph(node, ctx)] : this.blocks(node, ctx);
    }
  }

  table(node: Node): Table {
    const rows: TableRow[] = [];
    node.forEach((row) => {
      const header = row.childCount > 0 && row.firstChild!.type.name === "table_header";
      const cells: TableCell[] = [];
      row.forEach((cell) => {
        const children = this.blocks(cell, {});
        cells.push(
          new TableCell({
            children: children.length ? children : [new Paragraph({ children: [] })],
            columnSpan: Number(cell.attrs.colspan) > 1 ? Number(cell.attrs.colspan) : undefined,
            rowSpan: Number(cell.attrs.rowspan) > 1 ? Number(cell.attrs.rowspan) : undefined,
          }),
        );
      });
      rows.push(new TableRow({ children: cells, tableHeader: header || undefined }));
    });
    return new Table({ rows, width: { size: 100, type: WidthType.PERCENTAGE } });
  }
}

const ALIGN = { left: AlignmentType.LEFT, center: AlignmentType.CENTER, right: AlignmentType.RIGHT } as const;

function pageParagraphs(text: string, numbers: "left" | "center" | "right" | null): Paragraph[] {
  const out: Paragraph[] = [];
  if (text.trim()) out.push(new Paragraph({ children: [new TextRun(text)], alignment: AlignmentType.CENTER }));
  if (numbers) {
    const [before, between] = tio.pageNumber(0, 0).split("0");
    out.push(
      new Paragraph({
        alignment: ALIGN[numbers],
        children: [
          new TextRun({ children: [before ?? "", PageNumber.CURRENT, between ?? "", PageNumber.TOTAL_PAGES] }),
        ],
      }),
    );
  }
  return out;
}

/** The document `doc` on the page `page`, as the bytes of a .docx file. */
export async function toDocx(doc: Node, page: Page, title: string): Promise<Uint8Array> {
  const w = new Writer();
  const size = PAGE_MM[page.size];
  const m = MARGIN_MM[page.margins];
  const [where, side] = page.pageNumberPosition.split("-") as ["header" | "footer", "left" | "center" | "right"];
  const headerParas = pageParagraphs(page.header, page.showPageNumbers && where === "header" ? side : null);
  const footerParas = pageParagraphs(page.footer, page.showPageNumbers && where === "footer" ? side : null);
  const levels = (format: (typeof LevelFormat)[keyof typeof LevelFormat], text: (l: number) => string) =>
    Array.from({ length: 9 }, (_, level) => ({
      level,
      format,
      text: text(level),
      alignment: AlignmentType.LEFT,
      style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
    }));
  const document = new Document({
    title,
    creator: "VALTRIX",
    styles: {
      characterStyles: [{ id: "VerbatimChar", name: "Verbatim Char", run: { font: MONO } }],
      paragraphStyles: [
        {
          id: "Quote",
          name: "Quote",
          basedOn: "Normal",
          next: "Normal",
          quickFormat: true,
          run: { italics: true },
          paragraph: { indent: { left: 720, right: 720 } },
        },
        {
          id: "SourceCode",
          name: "Source Code",
          basedOn: "Normal",
          quickFormat: true,
          run: { font: MONO, size: 20 },
          paragraph: { spacing: { before: 0, after: 0 } },
        },
      ],
    },
    numbering: {
      config: [
        { reference: "bullets", levels: levels(LevelFormat.BULLET, (l) => ["•", "◦", "▪"][l % 3]!) },
        { reference: "numbers", levels: levels(LevelFormat.DECIMAL, (l) => `%${l + 1}.`) },
      ],
    },
    sections: [
      {
        properties: {
          page: {
            size: { width: convertMillimetersToTwip(size.width), height: convertMillimetersToTwip(size.height) },
            margin: {
              top: convertMillimetersToTwip(m.top),
              right: convertMillimetersToTwip(m.right),
              bottom: convertMillimetersToTwip(m.bottom),
              left: convertMillimetersToTwip(m.left),
              header: convertMillimetersToTwip(Math.min(12.5, m.top / 2)),
              footer: convertMillimetersToTwip(Math.min(12.5, m.bottom / 2)),
            },
          },
        },
        headers: headerParas.length ? { default: new Header({ children: headerParas }) } : undefined,
        footers: footerParas.length ? { default: new Footer({ children: footerParas }) } : undefined,
        children: w.blocks(doc, {}),
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}
