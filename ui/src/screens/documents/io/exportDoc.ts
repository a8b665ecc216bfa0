// A document written to a file the user chooses, in one of the export formats.

import type { Node } from "prosemirror-model";
import { saveToChosenFile } from "../../../core/files";
import type { FileFilter } from "../../../core/shell";
import { toDocx } from "./exportDocx";
import { toOdt } from "./exportOdt";
import { toHtml, toMarkdown, toText } from "./exportText";
import type { Page } from "./page";
import { tio } from "./text";

export type ExportFormat = "docx" | "odt" | "md" | "html" | "txt";
export const EXPORT_FORMATS: ExportFormat[] = ["docx", "odt", "md", "html", "txt"];

export function filterOf(format: ExportFormat | "pdf"): FileFilter {
  return { name: tio.formats[format], extensions: [format] };
}

/** A file name from a title: the characters no file system takes are replaced. */
export function fileNameOf(title: string, ext: string): string {
  const base =
    [...title]
      .map((c) => (c.charCodeAt(0) < 0x20 || '\\/:*?"<>|'.includes(c) ? "-" : c))
      .join("")
      .trim() || "Document";
  return `${base.slice(0, 120)}.${ext}`;
}

export async function bytesOf(doc: Node, title: string, page: Page, format: ExportFormat): Promise<Uint8Array> {
  switch (format) {
    case "docx":
      return toDocx(doc, page, title);
    case "odt":
      return toOdt(doc, page, title);
    case "md":
      return new TextEncoder().encode(toMarkdown(doc));
    case "html":
      return new TextEncoder().encode(toHtml(doc, title, page.lang));
    case "txt":
      return new TextEncoder().encode(toText(doc));
  }
}

/** Asks where to write, then writes: the path, or null when the user cancelled. */
export async function exportDocument(
  doc: Node,
  title: string,
  page: Page,
  format: ExportFormat,
  from?: string,
): Promise<string | null> {
  const bytes = await bytesOf(doc, title, page, format);
  return saveToChosenFile(bytes, {
    suggestedName: fileNameOf(title, format),
    filters: [filterOf(format)],
    title: tio.exportTitle,
    from,
  });
}
