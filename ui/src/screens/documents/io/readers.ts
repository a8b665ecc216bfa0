// Files to HTML, in the worker: each format read within the import's limits, the markup that
// comes out checked before the editor's parser sees it (after DOMPurify, in the page).

import MarkdownIt from "markdown-it";
import footnote from "markdown-it-footnote";
import { IMPORT_LIMITS, ImportRefused } from "../../../app/archive/limits";
import { MarkupScan } from "../../../app/archive/markupScan";
import { tio } from "./text";
import { checkArchive } from "../../../app/archive/zipGuard";
import { odtToHtml } from "./odt";
import { docxToHtml, type ReadPage } from "./docx";
import type { CommentThread } from "../schema";

export type Format = "docx" | "odt" | "md" | "html" | "txt";

export interface ReadResult {
  html: string;
  /** What the reader itself left out, already in the user's words. */
  leftOut: string[];
  /** The comments' threads, whose anchors the HTML holds (`span[data-comment]`). */
  comments?: CommentThread[];
  /** What the file says of its page (size, margins, header, footer, page numbers). */
  page?: ReadPage;
}

export function formatOf(name: string): Format | null {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase();
  if (ext === "docx" || ext === "odt" || ext === "md" || ext === "html" || ext === "txt") return ext;
  if (ext === "markdown") return "md";
  if (ext === "htm") return "html";
  return null;
}

function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function decodeText(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes).replace(/^\uFEFF/, "");
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

function scanned(text: string, html: boolean, depth: number): string {
  new MarkupScan(depth, html).push(new TextEncoder().encode(text));
  return text;
}

/** Plain text: paragraphs between blank lines, the lines inside one kept apart. */
export function textToHtml(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n[ \t]*\n+/)
    .map((p) => p.replace(/^\n+|\n+$/g, ""))
    .filter((p) => p.trim() !== "")
    .map((p) => `<p>${p.split("\n").map(escapeHtml).join("<br>")}</p>`)
    .join("");
}

export async function readToHtml(name: string, bytes: Uint8Array, limits = IMPORT_LIMITS): Promise<ReadResult> {
  const format = formatOf(name);
  if (!format) throw new ImportRefused(tio.unknownFormat);
  if (bytes.byteLength > limits.fileBytes) throw new ImportRefused(tio.tooBig(limits.fileBytes >> 20));
  switch (format) {
    case "docx": {
      await checkArchive(bytes, limits);
      return docxToHtml(bytes).catch(() => {
        throw new ImportRefused(tio.unreadable);
      });
    }
    case "odt": {
      await checkArchive(bytes, limits);
      return odtToHtml(bytes);
    }
    case "md": {
      const md = new MarkdownIt({ html: true, linkify: false }).use(footnote);
      return { html: scanned(md.render(decodeText(bytes)), true, limits.depth), leftOut: [] };
    }
    case "html":
      return { html: scanned(decodeText(bytes), true, limits.depth), leftOut: [] };
    case "txt":
      return { html: textToHtml(decodeText(bytes)), leftOut: [] };
  }
}
