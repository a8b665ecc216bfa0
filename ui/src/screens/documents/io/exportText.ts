// A document as Markdown, as a web page and as plain text.
//
// Markdown is CommonMark with the tables and strike of GitHub's flavour: a table's first row is
// its header row (the flavour has no table without one); a table with merged cells, or with
// lists or tables inside its cells, is written as HTML inside the Markdown. Underline, which
// Markdown has no sign for, is written <u>…</u>.

import { DOMSerializer, type Node } from "prosemirror-model";
import { MarkdownSerializer, defaultMarkdownSerializer, type MarkdownSerializerState } from "prosemirror-markdown";
import { docSchema } from "../schema";
import { plainText } from "../editor";

function simpleTable(table: Node): boolean {
  let simple = true;
  table.descendants((n) => {
    if (n.type.name === "table_cell" || n.type.name === "table_header") {
      if (Number(n.attrs.colspan) > 1 || Number(n.attrs.rowspan) > 1) simple = false;
      n.forEach((b) => {
        if (b.type.name !== "paragraph") simple = false;
      });
      return false;
    }
    return true;
  });
  return simple;
}

function htmlOf(node: Node): string {
  const box = document.createElement("div");
  box.append(DOMSerializer.fromSchema(docSchema).serializeNode(node));
  return box.innerHTML;
}

const md: MarkdownSerializer = new MarkdownSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    table(state: MarkdownSerializerState, node: Node) {
      if (!simpleTable(node)) {
        state.write(htmlOf(node));
        state.closeBlock(node);
        return;
      }
      const rows: string[][] = [];
      node.forEach((row) => {
        const cells: string[] = [];
        row.forEach((cell) => {
          const parts: string[] = [];
          cell.forEach((p) => parts.push(md.serialize(docSchema.topNodeType.create(null, p)).trim()));
          cells.push(parts.join("<br>").replace(/\|/g, "\\|").replace(/\n/g, " "));
        });
        rows.push(cells);
      });
      const width = Math.max(...rows.map((r) => r.length));
      const line = (r: string[]) => `| ${Array.from({ length: width }, (_, i) => r[i] ?? "").join(" | ")} |`;
      const out = [line(rows[0] ?? []), `|${" --- |".repeat(width)}`, ...rows.slice(1).map(line)];
      state.write(out.join("\n"));
      state.closeBlock(node);
    },
    table_row() {},
    table_cell() {},
    table_header() {},
    image(state: MarkdownSerializerState, node: Node) {
      state.write(`![${state.esc(String(node.attrs.alt ?? ""))}](${String(node.attrs.src)})`);
    },
    list_item(state: MarkdownSerializerState, node: Node) {
      if (node.attrs.checked !== null) state.write(node.attrs.checked ? "[x] " : "[ ] ");
      state.renderContent(node);
    },
    // Markdown has no page: a break is the HTML that asks a printer for one.
    page_break(state: MarkdownSerializerState, node: Node) {
      state.write('<div data-page-break="" style="page-break-after: always"></div>');
      state.closeBlock(node);
    },
    footnote(state: MarkdownSerializerState, node: Node) {
      notes.push(String(node.attrs.text));
      state.write(`[^${notes.length}]`);
    },
  },
  {
    ...defaultMarkdownSerializer.marks,
    underline: { open: "<u>", close: "</u>", mixable: true, expelEnclosingWhitespace: true },
    strike: { open: "~~", close: "~~", mixable: true, expelEnclosingWhitespace: true },
    // Markdown has no fonts, sizes, colours or comments: the text is written without them. A
    // suggested deletion is shown struck through, a suggested insertion as text.
    font: { open: "", close: "" },
    size: { open: "", close: "" },
    color: { open: "", close: "" },
    highlight: { open: "", close: "" },
    comment: { open: "", close: "" },
    insertion: { open: "", close: "" },
    deletion: { open: "~~", close: "~~", mixable: true, expelEnclosingWhitespace: true },
  },
);

// The footnotes met while one document is written, in order.
let notes: string[] = [];

export function toMarkdown(doc: Node): string {
  notes = [];
  const body = md.serialize(doc, { tightLists: true });
  if (!notes.length) return body;
  const defs = notes.map((n, i) => `[^${i + 1}]: ${n.replace(/\n/g, " ")}`).join("\n");
  notes = [];
  return `${body}\n\n${defs}\n`;
}

function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** A whole web page: the title, and the document as the editor shows it. */
export function toHtml(doc: Node, title: string, lang = "fr"): string {
  const box = document.createElement("div");
  box.append(DOMSerializer.fromSchema(docSchema).serializeFragment(doc.content));
  return [
    "<!DOCTYPE html>",
    `<html lang="${lang}">`,
    "<head>",
    '<meta charset="utf-8">',
    `<title>${escapeHtml(title)}</title>`,
    "<style>body{font-family:sans-serif;max-width:48em;margin:2em auto;line-height:1.5}" +
      "table{border-collapse:collapse}td,th{border:1px solid #999;padding:.3em .5em}</style>",
    "</head>",
    "<body>",
    box.innerHTML,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

/** The plain text, as the document's plain-text copy holds it. */
export function toText(doc: Node): string {
  return plainText(doc) + "\n";
}
