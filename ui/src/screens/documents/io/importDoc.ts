// A file brought in as a new document's content: read to HTML in a worker (within the import's
// size, depth and time limits), cleaned by DOMPurify, then parsed by the editor's own parser.
// What the editor cannot hold is dropped and named in one line for the user.

import DOMPurify from "dompurify";
import { DOMParser as PmParser, type Node } from "prosemirror-model";
import { docSchema } from "../schema";
import type { ReadPage } from "./docx";
import { IMPORT_LIMITS, ImportRefused } from "../../../app/archive/limits";
import { readToHtml, type ReadResult } from "./readers";
import { tio } from "./text";

export interface Imported {
  title: string;
  doc: Node;
  /** One line naming what was left out, or null. */
  leftOut: string | null;
  /** What the file says of its page, for the document's page properties. */
  page: ReadPage | null;
}

/** The title a file gives its document: its name without the folder and the extension. */
export function titleOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const stem = name.replace(/\.[^.]+$/, "").trim();
  return stem || name || "Document importé";
}

function inWorker(name: string, bytes: Uint8Array, timeMs: number): Promise<ReadResult> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./importWorker.ts", import.meta.url), { type: "module" });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new ImportRefused(tio.tooLong));
    }, timeMs);
    worker.onmessage = (e: MessageEvent<{ ok: boolean; message?: string } & ReadResult>) => {
      clearTimeout(timer);
      worker.terminate();
      if (e.data.ok)
        resolve({ html: e.data.html, leftOut: e.data.leftOut, comments: e.data.comments, page: e.data.page });
      else reject(new ImportRefused(e.data.message ?? tio.unreadable));
    };
    worker.onerror = () => {
      clearTimeout(timer);
      worker.terminate();
      reject(new ImportRefused(tio.unreadable));
    };
    const copy = bytes.slice().buffer;
    worker.postMessage({ name, bytes: copy }, [copy]);
  });
}

// Elements that may come in and that the editor has no place for, named for the user.
const DROPPED: [RegExp, string][] = [
  [/^(video|audio|source|track)$/, tio.dropped.media],
  [/^(form|input|select|textarea|button|option)$/, tio.dropped.form],
  [/^math$/, tio.dropped.math],
  [/^sub$/, tio.dropped.supsub],
  [/^(iframe|object|embed|frame)$/, tio.dropped.frame],
];

function leftOutOf(root: DocumentFragment, found: Set<string>) {
  const walker = root.ownerDocument.createTreeWalker(root, 1);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const tag = (n as Element).tagName.toLowerCase();
    for (const [re, what] of DROPPED) if (re.test(tag)) found.add(what);
    // A footnote is a footnote; any other raised text is named.
    if (tag === "sup" && !(n as Element).hasAttribute("data-footnote")) found.add(tio.dropped.supsub);
    if (tag === "img") {
      const src = (n as Element).getAttribute("src") ?? "";
      // A picture named by a path or an address is one whose file the import could not read;
      // one given inline in a format the editor does not draw is named as such.
      if (!/^data:/i.test(src)) found.add(tio.dropped.imageUnread);
      else if (!/^data:image\/(png|jpeg|gif|webp);base64,/i.test(src)) found.add(tio.dropped.image);
    }
  }
}

/**
 * Footnotes as Markdown's and pandoc's HTML write them (a numbered link to an item of a list at
 * the end) made the editor's footnotes: the reference holds the note's text, the list goes.
 */
function footnotesIn(root: DocumentFragment): void {
  const refs = Array.from(root.querySelectorAll('a[href^="#"]')).filter((a) =>
    /footnote-ref|doc-noteref/.test(
      `${a.getAttribute("class") ?? ""} ${a.getAttribute("role") ?? ""} ${a.parentElement?.getAttribute("class") ?? ""}`,
    ),
  );
  const items = new Set<Element>();
  for (const a of refs) {
    const id = decodeURIComponent((a.getAttribute("href") ?? "").slice(1));
    const item = Array.from(root.querySelectorAll("li[id]")).find((li) => li.getAttribute("id") === id);
    if (!item) continue;
    items.add(item);
    const copy = item.cloneNode(true) as Element;
    for (const back of Array.from(copy.querySelectorAll("a.footnote-backref, a[role=doc-backlink]"))) back.remove();
    const sup = root.ownerDocument.createElement("sup");
    sup.setAttribute("data-footnote", (copy.textContent ?? "").replace(/\s+/g, " ").trim());
    // The reference's own <sup> (markdown-it) goes with it.
    const outer =
      a.parentElement?.tagName.toLowerCase() === "sup" && a.parentElement.childNodes.length === 1 ? a.parentElement : a;
    outer.replaceWith(sup);
  }
  for (const item of items) {
    const section = item.closest("section.footnotes, section[role=doc-endnotes], div.footnotes");
    if (section) {
      const sep = section.previousElementSibling;
      if (sep?.tagName.toLowerCase() === "hr" && /footnotes-sep/.test(sep.getAttribute("class") ?? "")) sep.remove();
      section.remove();
    } else item.remove();
  }
}

/** Task lists (GitHub's "- [x]"): the item's box or its "[x]" becomes the item's state. */
function taskListsIn(root: DocumentFragment): void {
  for (const li of Array.from(root.querySelectorAll("li"))) {
    const box = li.querySelector(":scope > input[type=checkbox], :scope > p:first-child > input[type=checkbox]");
    if (box) {
      li.setAttribute("data-checked", String(box.hasAttribute("checked")));
      box.remove();
      continue;
    }
    const walker = root.ownerDocument.createTreeWalker(li, 4);
    const first = walker.nextNode() as Text | null;
    const m = first ? /^\s*\[([ xX])\]\s+/.exec(first.data) : null;
    if (!first || !m) continue;
    // The text must be the item's first: not inside a nested list.
    if (first.parentElement?.closest("li") !== li) continue;
    li.setAttribute("data-checked", String(m[1] !== " "));
    first.data = first.data.slice(m[0].length);
  }
}

/** HTML, cleaned, as a document of the editor's schema; what it could not hold added to `found`. */
export function htmlToDoc(html: string, found: Set<string> = new Set()): Node {
  const clean = (DOMPurify.sanitize(html, {
    RETURN_DOM_FRAGMENT: true,
    ADD_TAGS: ["u", "s", "del", "strike"],
    ADD_ATTR: ["colspan", "rowspan"],
    FORBID_TAGS: ["style", "script", "template"],
  }) ?? document.createDocumentFragment()) as DocumentFragment;
  footnotesIn(clean);
  taskListsIn(clean);
  leftOutOf(clean, found);
  // Pictures the editor would refuse go now, so that none is half kept.
  for (const img of Array.from(clean.querySelectorAll("img"))) {
    if (!/^data:image\/(png|jpeg|gif|webp);base64,/i.test(img.getAttribute("src") ?? "")) img.remove();
  }
  // Code as HTML writes it ends with a line break that is no line of the code.
  for (const pre of Array.from(clean.querySelectorAll("pre"))) {
    const walker = pre.ownerDocument.createTreeWalker(pre, 4);
    let last: Text | null = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n as Text;
    if (last?.data.endsWith("\n")) last.data = last.data.slice(0, -1);
  }
  return PmParser.fromSchema(docSchema).parse(clean);
}

/**
 * The document a file gives (`name` tells its format by its extension). Rejects with an
 * ImportRefused whose message is the user's: a format not read, a file too large, an archive
 * that unzips past the limits, markup nested too deep or declaring entities, a reading that takes
 * too long.
 */
export async function importDocument(
  name: string,
  bytes: Uint8Array,
  opts: { worker?: boolean; limits?: typeof IMPORT_LIMITS } = {},
): Promise<Imported> {
  const limits = opts.limits ?? IMPORT_LIMITS;
  if (bytes.byteLength > limits.fileBytes) throw new ImportRefused(tio.tooBig(limits.fileBytes >> 20));
  const useWorker = opts.worker ?? typeof Worker !== "undefined";
  const read = useWorker ? await inWorker(name, bytes, limits.timeMs) : await readToHtml(name, bytes, limits);
  const found = new Set(read.leftOut);
  let doc = htmlToDoc(read.html, found);
  if (read.comments?.length) doc = docSchema.node("doc", { comments: read.comments }, doc.content);
  return { title: titleOf(name), doc, leftOut: found.size ? tio.leftOut([...found]) : null, page: read.page ?? null };
}
