// The document schema: paragraphs, headings, lists, block quotes, code blocks, tables (cells
// that may span rows and columns, header cells), images (kept inline as data URLs), and the marks
// bold, italic, underline, strike, code and link. Stored as the editor's JSON tree.

import { Schema, type MarkSpec, type Node } from "prosemirror-model";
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

export const docSchema = new Schema({
  nodes: addListNodes(basic.spec.nodes, "paragraph block*", "block").append(
    tableNodes({ tableGroup: "block", cellContent: "block+", cellAttributes: {} }),
  ),
  marks: basic.spec.marks.update("link", link).addToEnd("underline", underline).addToEnd("strike", strike),
});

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
