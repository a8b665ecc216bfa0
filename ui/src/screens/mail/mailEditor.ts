// The editor of a formatted mail: ProseMirror over what mail clients agree on (paragraphs, quotes,
// bullet and numbered lists, bold, italic, links, pictures). Its HTML is what is sent, and a text
// made from the same document is the message's text part. HTML read into it (a draft, a
// signature, a message quoted) passes through the schema: anything it does not name is left out,
// a link keeps only a web or mail address and a picture only its own bytes (data:), so nothing
// read loads from elsewhere or runs.

import { baseKeymap, lift, toggleMark, wrapIn } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { DOMParser, DOMSerializer, Fragment, Schema, type Node } from "prosemirror-model";
import { liftListItem, sinkListItem, splitListItem, wrapInList } from "prosemirror-schema-list";
import { EditorState, type Command } from "prosemirror-state";

const PICTURE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/;
const ADDRESS = /^(https?:|mailto:)/i;

export const mailSchema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: {
      group: "block",
      content: "inline*",
      parseDOM: [{ tag: "p" }, { tag: "div" }, { tag: "h1" }, { tag: "h2" }, { tag: "h3" }, { tag: "pre" }],
      toDOM: () => ["p", 0],
    },
    blockquote: {
      group: "block",
      content: "block+",
      parseDOM: [{ tag: "blockquote" }],
      toDOM: () => ["blockquote", 0],
    },
    bullet_list: {
      group: "block",
      content: "list_item+",
      parseDOM: [{ tag: "ul" }],
      toDOM: () => ["ul", 0],
    },
    ordered_list: {
      group: "block",
      content: "list_item+",
      parseDOM: [{ tag: "ol" }],
      toDOM: () => ["ol", 0],
    },
    list_item: {
      content: "paragraph block*",
      parseDOM: [{ tag: "li" }],
      toDOM: () => ["li", 0],
      defining: true,
    },
    text: { group: "inline" },
    image: {
      group: "inline",
      inline: true,
      draggable: true,
      attrs: { src: {}, alt: { default: "" } },
      parseDOM: [
        {
          tag: "img[src]",
          getAttrs: (el) => {
            const src = (el as HTMLElement).getAttribute("src") ?? "";
            return PICTURE.test(src) ? { src, alt: (el as HTMLElement).getAttribute("alt") ?? "" } : false;
          },
        },
      ],
      toDOM: (n) => ["img", { src: n.attrs.src as string, alt: n.attrs.alt as string }],
    },
    hard_break: {
      group: "inline",
      inline: true,
      selectable: false,
      parseDOM: [{ tag: "br" }],
      toDOM: () => ["br"],
    },
  },
  marks: {
    link: {
      attrs: { href: {} },
      inclusive: false,
      parseDOM: [
        {
          tag: "a[href]",
          getAttrs: (el) => {
            const href = (el as HTMLElement).getAttribute("href") ?? "";
            return ADDRESS.test(href) ? { href } : false;
          },
        },
      ],
      toDOM: (m) => ["a", { href: m.attrs.href as string }, 0],
    },
    strong: {
      parseDOM: [{ tag: "strong" }, { tag: "b" }, { style: "font-weight=bold" }, { style: "font-weight=700" }],
      toDOM: () => ["strong", 0],
    },
    em: { parseDOM: [{ tag: "em" }, { tag: "i" }, { style: "font-style=italic" }], toDOM: () => ["em", 0] },
  },
});

const S = mailSchema;

/** A document of no window: what is put in it neither loads nor runs. */
function inertDocument(): Document {
  return document.implementation.createHTMLDocument("");
}

/** The document of `html` as the schema reads it. */
export function docFromHtml(html: string): Node {
  const holder = inertDocument().createElement("div");
  holder.innerHTML = html;
  const doc = DOMParser.fromSchema(S).parse(holder);
  return doc.childCount ? doc : S.node("doc", null, [S.node("paragraph")]);
}

/** Paragraphs of a text, one a line (a signature or a message of text alone). */
export function docFromText(text: string): Node {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  return S.node(
    "doc",
    null,
    lines.map((l) => S.node("paragraph", null, l ? [S.text(l)] : [])),
  );
}

/** The paragraphs of a text, to be placed in a document. */
export function blocksFromText(text: string): Node[] {
  return Array.from(docFromText(text).content.content);
}

export function htmlOf(doc: Node): string {
  const holder = inertDocument().createElement("div");
  holder.appendChild(DOMSerializer.fromSchema(S).serializeFragment(doc.content, { document: holder.ownerDocument }));
  return holder.innerHTML;
}

/** The text of a document as the text part of the mail: a line a paragraph, lists with their
 *  marks, quotes behind "> ", a link followed by its address, a picture by its description. */
export function textOf(doc: Node): string {
  const lines: string[] = [];
  const inline = (n: Node): string => {
    let out = "";
    n.forEach((c) => {
      if (c.isText) {
        const text = c.text ?? "";
        const link = c.marks.find((m) => m.type === S.marks.link);
        const href = link ? (link.attrs.href as string) : "";
        const bare = href.replace(/^mailto:/i, "");
        out += link && bare !== text ? `${text} <${href}>` : text;
      } else if (c.type === S.nodes.hard_break) {
        out += "\n";
      } else if (c.type === S.nodes.image) {
        out += `[${(c.attrs.alt as string) || "image"}]`;
      }
    });
    return out;
  };
  const block = (n: Node, prefix: string, first: string) => {
    if (n.type === S.nodes.paragraph) {
      // The signature's separator, whose last space a reading of HTML folds away.
      const text = inline(n);
      (text === "--" ? "-- " : text)
        .split("\n")
        .forEach((l, i) => lines.push(`${i === 0 ? first : prefix}${l}`.replace(/^([> ]*>) +$/, "$1")));
    } else if (n.type === S.nodes.blockquote) {
      let i = 0;
      n.forEach((c) => block(c, `${prefix}> `, `${i++ === 0 ? first : prefix}> `));
    } else if (n.type === S.nodes.bullet_list || n.type === S.nodes.ordered_list) {
      let k = 1;
      n.forEach((item) => {
        const mark = n.type === S.nodes.bullet_list ? "- " : `${k++}. `;
        let at = 0;
        item.forEach((c) => {
          block(c, prefix + " ".repeat(mark.length), at++ === 0 ? prefix + mark : prefix + " ".repeat(mark.length));
        });
      });
    }
  };
  doc.forEach((n) => block(n, "", ""));
  return lines.join("\n").replace(/\s+$/, "");
}

/** Whether the document holds anything a text alone would lose. */
export function isFormatted(doc: Node): boolean {
  let formatted = false;
  doc.descendants((n) => {
    if (formatted) return false;
    if (n.type !== S.nodes.paragraph && n.type !== S.nodes.text && n.type !== S.nodes.hard_break) formatted = true;
    else if (n.marks.length) formatted = true;
    return !formatted;
  });
  return formatted;
}

/** `blocks` placed one after another as a document. */
export function docOf(blocks: Node[]): Node {
  return S.node("doc", null, blocks.length ? blocks : [S.node("paragraph")]);
}

export function paragraph(text = ""): Node {
  return S.node("paragraph", null, text ? [S.text(text)] : []);
}

export function quote(content: Node): Node {
  return S.node("blockquote", null, content.childCount ? content.content : Fragment.from(paragraph()));
}

// ---- commands ----

export const toggleBold: Command = toggleMark(S.marks.strong);
export const toggleItalic: Command = toggleMark(S.marks.em);
export const bulletList: Command = wrapInList(S.nodes.bullet_list);
export const orderedList: Command = wrapInList(S.nodes.ordered_list);
export const quoteBlock: Command = wrapIn(S.nodes.blockquote);
/** Out of the list or the quote the caret is in. */
export const liftBlock: Command = (state, dispatch) =>
  liftListItem(S.nodes.list_item)(state, dispatch) || lift(state, dispatch);

/** The selection made a link to `href` (a web or mail address; an address without its scheme is
 *  taken for a web one), or its link removed when `href` is empty. */
export function setLink(href: string): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    const typed = href.trim();
    if (!typed) {
      if (dispatch) dispatch(state.tr.removeMark(from, to, S.marks.link));
      return true;
    }
    const address = ADDRESS.test(typed) ? typed : typed.includes("@") ? `mailto:${typed}` : `https://${typed}`;
    if (!dispatch) return true;
    const mark = S.marks.link.create({ href: address });
    if (empty) {
      const text = address.replace(/^mailto:/i, "");
      dispatch(state.tr.insert(from, S.text(text, [mark])));
    } else {
      dispatch(state.tr.addMark(from, to, mark));
    }
    return true;
  };
}

/** A picture of its own bytes put at the caret. */
export function insertPicture(src: string, alt: string): Command {
  return (state, dispatch) => {
    if (!PICTURE.test(src)) return false;
    // Not bold or a link because the words before it are.
    if (dispatch) dispatch(state.tr.replaceSelectionWith(S.nodes.image.create({ src, alt }), false));
    return true;
  };
}

export function isActive(state: EditorState, mark: "strong" | "em" | "link"): boolean {
  const type = S.marks[mark];
  const { from, to, empty, $from } = state.selection;
  if (empty) return !!type.isInSet(state.storedMarks ?? $from.marks());
  return state.doc.rangeHasMark(from, to, type);
}

export function mailState(doc: Node): EditorState {
  return EditorState.create({
    doc,
    plugins: [
      history(),
      keymap({
        "Mod-z": undo,
        "Shift-Mod-z": redo,
        "Mod-y": redo,
        "Mod-b": toggleBold,
        "Mod-i": toggleItalic,
        Enter: splitListItem(S.nodes.list_item),
        Tab: sinkListItem(S.nodes.list_item),
        "Shift-Tab": liftListItem(S.nodes.list_item),
      }),
      keymap(baseKeymap),
    ],
  });
}
