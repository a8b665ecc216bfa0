// A document as a Word file (.docx), written with the `docx` library: headings, the title and
// subtitle, paragraphs with their alignment, line spacing and indent, runs with their marks, font,
// size, colour and highlight, links, bulleted, numbered and check lists (nested), quotes and code
// (the styles "Quote" and "Source Code"), tables (spans and header rows), pictures, page breaks,
// footnotes, comments with their answers (resolved or not), suggestions as tracked insertions and
// deletions, and the page of the document (size, margins, header, footer and page numbers).

import {
  AlignmentType,
  CommentRangeEnd,
  CommentRangeStart,
  CommentReference,
  DeletedTextRun,
  FootnoteReferenceRun,
  InsertedTextRun,
  LineRuleType,
  PageBreak,
  ShadingType,
  type ICommentOptions,
  type IRunOptions,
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
import { commentsOf } from "../schema";
import { pictureOf } from "./images";
import { BODY_AFTER_PT, BODY_FONT, BODY_PT, MARGIN_MM, PAGE_MM, type Page } from "./page";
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
  /** A check list item's state. */
  checked?: boolean;
}

// Word's highlight colours by their value: another colour is written as the run's shading.
const HIGHLIGHTS: Record<string, string> = {
  "#ffff00": "yellow",
  "#00ff00": "green",
  "#00ffff": "cyan",
  "#ff00ff": "magenta",
  "#0000ff": "blue",
  "#ff0000": "red",
  "#000080": "darkBlue",
  "#008080": "darkCyan",
  "#008000": "darkGreen",
  "#800080": "darkMagenta",
  "#800000": "darkRed",
  "#808000": "darkYellow",
  "#808080": "darkGray",
  "#c0c0c0": "lightGray",
  "#000000": "black",
};

const ALIGNMENTS = {
  center: AlignmentType.CENTER,
  right: AlignmentType.RIGHT,
  justify: AlignmentType.JUSTIFIED,
} as const;

/** The look of a run from its marks, as the library's run options. */
export function runOptions(marks: readonly Mark[], code: boolean): IRunOptions {
  const get = (name: string) => marks.find((m: Mark) => m.type.name === name);
  const has = (name: string) => !!get(name);
  const font = get("font");
  const size = get("size");
  const color = get("color");
  const hl = get("highlight");
  const hlColor = hl ? String(hl.attrs.color).toLowerCase() : "";
  return {
    bold: has("strong") || undefined,
    italics: has("em") || undefined,
    underline: has("underline") ? {} : undefined,
    strike: has("strike") || undefined,
    font: code ? MONO : font ? String(font.attrs.family) : undefined,
    size: size ? Math.round(Number(size.attrs.pt) * 2) : undefined,
    color: color ? String(color.attrs.color).slice(1) : undefined,
    highlight: hl && HIGHLIGHTS[hlColor] ? (HIGHLIGHTS[hlColor] as IRunOptions["highlight"]) : undefined,
    shading:
      hl && !HIGHLIGHTS[hlColor] ? { type: ShadingType.CLEAR, color: "auto", fill: hlColor.slice(1) } : undefined,
    style: has("link") ? "Hyperlink" : has("code") && !code ? "VerbatimChar" : undefined,
  };
}

class Writer {
  private instances = 0;
  /** Footnotes in the order they are met, numbered from 1. */
  readonly footnotes: Record<string, { children: Paragraph[] }> = {};
  private nextNote = 1;
  /** Comment ids as Word numbers them, and the last inline node each one covers. */
  private commentNumber = new Map<string, number>();
  private commentLast = new Map<string, number>();
  private opened = new Set<string>();
  private inlineSeq = 0;
  private changeNumber = new Map<string, number>();
  private readonly now = new Date().toISOString();

  constructor(doc: Node) {
    let seq = 0;
    doc.descendants((n) => {
      if (!n.isInline) return true;
      seq++;
      for (const m of n.marks) {
        if (m.type.name !== "comment") continue;
        const id = String(m.attrs.id);
        if (!this.commentNumber.has(id)) this.commentNumber.set(id, this.commentNumber.size);
        this.commentLast.set(id, seq);
      }
      return false;
    });
  }

  /** The comments' threads as Word writes them: each comment, then its answers. */
  comments(doc: Node): ICommentOptions[] {
    const out: ICommentOptions[] = [];
    let next = this.commentNumber.size;
    for (const t of commentsOf(doc)) {
      const id = this.commentNumber.get(t.id);
      if (id === undefined) continue;
      const when = (d: string) => (d && !Number.isNaN(Date.parse(d)) ? new Date(d) : undefined);
      const paras = (text: string) => text.split("\n").map((l) => new Paragraph({ children: [new TextRun(l)] }));
      out.push({
        id,
        author: t.author,
        date: when(t.date),
        children: paras(t.text),
        resolved: t.resolved || undefined,
      });
      for (const r of t.replies) {
        out.push({ id: next++, author: r.author, date: when(r.date), children: paras(r.text), parentId: id });
      }
    }
    return out;
  }

  private changeId(id: string): number {
    let n = this.changeNumber.get(id);
    if (n === undefined) {
      n = this.changeNumber.size + 1;
      this.changeNumber.set(id, n);
    }
    return n;
  }

  runs(node: Node, code = false): ParagraphChild[] {
    const out: ParagraphChild[] = [];
    node.forEach((child) => {
      const seq = ++this.inlineSeq;
      const comments = child.marks.filter((m) => m.type.name === "comment").map((m) => String(m.attrs.id));
      for (const id of comments) {
        if (this.opened.has(id) || !this.commentNumber.has(id)) continue;
        this.opened.add(id);
        out.push(new CommentRangeStart(this.commentNumber.get(id)!));
      }
      out.push(...this.inline(child, code));
      for (const id of comments) {
        if (this.commentLast.get(id) !== seq) continue;
        const n = this.commentNumber.get(id)!;
        out.push(new CommentRangeEnd(n), new TextRun({ children: [new CommentReference(n)] }));
      }
    });
    return out;
  }

  private inline(child: Node, code: boolean): ParagraphChild[] {
    if (child.type.name === "hard_break") return [new TextRun({ text: "", break: 1 })];
    if (child.type.name === "image") {
      const img = this.picture(child);
      return img ? [img] : [];
    }
    if (child.type.name === "footnote") {
      const n = this.nextNote++;
      this.footnotes[String(n)] = { children: [new Paragraph({ children: [new TextRun(String(child.attrs.text))] })] };
      return [new FootnoteReferenceRun(n)];
    }
    if (!child.isText) return [];
    const marks = child.marks;
    const opts = { ...runOptions(marks, code), text: child.text ?? "" };
    const change = marks.find((m) => m.type.name === "insertion" || m.type.name === "deletion");
    if (change) {
      const attrs = {
        id: this.changeId(`${change.type.name}:${String(change.attrs.id)}`),
        author: String(change.attrs.author || "VALTRIX"),
        date: String(change.attrs.date || this.now),
      };
      return [
        change.type.name === "insertion"
          ? new InsertedTextRun({ ...opts, ...attrs })
          : new DeletedTextRun({ ...opts, ...attrs }),
      ];
    }
    const run = new TextRun(opts);
    const link = marks.find((m: Mark) => m.type.name === "link");
    return [link ? new ExternalHyperlink({ link: String(link.attrs.href), children: [run] }) : run];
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
    const a = node.attrs as { align?: string; lineHeight?: number; indent?: number; style?: string };
    const named = a.style === "title" ? "Title" : a.style === "subtitle" ? "Subtitle" : undefined;
    const children = this.runs(node, ctx.style === "SourceCode");
    // A check list's box, drawn as the character Word's own check boxes show.
    if (ctx.checked !== undefined && !ctx.continued) children.unshift(new TextRun(ctx.checked ? "☑ " : "☐ "));
    const left = a.indent ? Math.round(a.indent * 56.6929) : 0;
    return new Paragraph({
      children,
      heading: heading ? HEADINGS[heading - 1] : undefined,
      style: heading ? undefined : (named ?? ctx.style),
      numbering: ctx.list && !ctx.continued ? ctx.list : undefined,
      indent: ctx.list && ctx.continued ? { left: 720 * (ctx.list.level + 1) + left } : left ? { left } : undefined,
      alignment: a.align ? ALIGNMENTS[a.align as keyof typeof ALIGNMENTS] : undefined,
      spacing: a.lineHeight ? { line: Math.round(a.lineHeight * 240), lineRule: LineRuleType.AUTO } : undefined,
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
            const checked = item.attrs.checked === null ? undefined : item.attrs.checked === true;
            const inner: Context = { ...ctx, list: { reference, level, instance }, continued: !first, checked };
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
      case "page_break":
        return [new Paragraph({ children: [new PageBreak()] })];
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
  const w = new Writer(doc);
  const children = w.blocks(doc, {});
  const comments = w.comments(doc);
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
    footnotes: w.footnotes,
    comments: comments.length ? { children: comments } : undefined,
    styles: {
      // The type a paragraph has unless it says otherwise, the .odt's own: without it a reader
      // falls back to its own (10 pt for LibreOffice) and lays the document out on fewer pages.
      default: {
        document: {
          run: { font: BODY_FONT, size: BODY_PT * 2 },
          paragraph: { spacing: { after: BODY_AFTER_PT * 20 } },
        },
      },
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
          id: "Subtitle",
          name: "Subtitle",
          basedOn: "Normal",
          next: "Normal",
          quickFormat: true,
          run: { size: 30, color: "595959" },
          paragraph: { spacing: { after: 160 } },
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
        children,
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}
