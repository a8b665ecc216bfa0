// Files to HTML, in the worker: each format read within the import's limits, the markup that
// comes out checked before the editor's parser sees it (after DOMPurify, in the page).

import mammoth from "mammoth";
import MarkdownIt from "markdown-it";
import { IMPORT_LIMITS, ImportRefused } from "./limits";
import { MarkupScan } from "./markupScan";
import { tio } from "./text";
import { checkArchive } from "./zipGuard";
import { odtToHtml } from "./odt";

export type Format = "docx" | "odt" | "md" | "html" | "txt";

export interface ReadResult {
  html: string;
  /** What the reader itself left out, already in the user's words. */
  leftOut: string[];
}

export function formatOf(name: string): Format | null {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase();
  if (ext === "docx" || ext === "odt" || ext === "md" || ext === "html" || ext === "txt") return ext;
  if (ext === "markdown") return "md";
  if (ext === "htm") return "html";
  return null;
}

// Word's paragraph and character styles the editor has a place for, besides mammoth's own
// (headings, lists, tables, bold, italic).
const STYLE_MAP = [
  "u => u",
  "strike => s",
  "p[style-name='Quote'] => blockquote > p:fresh",
  "p[style-name='Intense Quote'] => blockquote > p:fresh",
  "p[style-name='Block Text'] => blockquote > p:fresh",
  "p[style-name='Quotations'] => blockquote > p:fresh",
  "p[style-name='Source Code'] => pre:separator('\\n')",
  "p[style-name='Code'] => pre:separator('\\n')",
  "p[style-name='Preformatted Text'] => pre:separator('\\n')",
  "p[style-name='HTML Preformatted'] => pre:separator('\\n')",
  "r[style-name='Verbatim Char'] => code",
  "r[style-name='Source Text'] => code",
  "r[style-name='HTML Code'] => code",
  "p[style-name='Title'] => h1:fresh",
  "p[style-name='Subtitle'] => h2:fresh",
];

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
      const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
      // The browser build reads `arrayBuffer`, the one the tests run `buffer`: the same bytes.
      const input = { arrayBuffer: buffer, buffer } as unknown as Parameters<typeof mammoth.convertToHtml>[0];
      const r = await mammoth
        .convertToHtml(input, { styleMap: STYLE_MAP, externalFileAccess: false, ignoreEmptyParagraphs: true })
        .catch(() => {
          throw new ImportRefused(tio.unreadable);
        });
      const leftOut = new Set<string>();
      for (const m of r.messages) {
        if (/comment/i.test(m.message)) leftOut.add(tio.dropped.comment);
        else if (/image/i.test(m.message)) leftOut.add(tio.dropped.image);
      }
      return { html: r.value, leftOut: [...leftOut] };
    }
    case "odt": {
      await checkArchive(bytes, limits);
      return odtToHtml(bytes);
    }
    case "md": {
      const md = new MarkdownIt({ html: true, linkify: false });
      return { html: scanned(md.render(decodeText(bytes)), true, limits.depth), leftOut: [] };
    }
    case "html":
      return { html: scanned(decodeText(bytes), true, limits.depth), leftOut: [] };
    case "txt":
      return { html: textToHtml(decodeText(bytes)), leftOut: [] };
  }
}
