// The documents screen's state: the list (live or trash), the search's hits and the open
// document, with the actions that call the core. The views read the signals and call the actions.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import type { ScriboDocument } from "../../core/records";
import { docSchema } from "./schema";
import { plainText } from "./editor";
import { pickFile, readFile } from "../../core/shell";
import { importDocument } from "./io/importDoc";
import { tio } from "./io/text";
import { readPage } from "./io/page";
import type { ReadPage } from "./io/docx";

/** The page properties an imported file's page gives, or null when it says nothing of its page. */
export function pagePropertiesOf(p: ReadPage | null): string | null {
  if (!p || !Object.keys(p).length) return null;
  return JSON.stringify(readPage(JSON.stringify(p)));
}

export class DocumentsStore {
  readonly docs = signal<ScriboDocument[]>([]);
  readonly query = signal("");
  readonly hits = signal<ScriboDocument[] | null>(null);
  readonly doc = signal<ScriboDocument | null>(null);
  /** What the last import said: the new document's name, and what it left out. */
  readonly notice = signal<string | null>(null);

  /** The list shown: the hits while a search is on, the documents otherwise. */
  shown(): ScriboDocument[] {
    const hits = this.hits.value;
    return this.query.value.trim() && hits ? hits : this.docs.value;
  }

  async list(trash: boolean): Promise<void> {
    this.docs.value = await invoke("cmd_scribo_list_document_heads", { filterDeleted: trash });
  }

  async open(id: string): Promise<void> {
    const d = await invoke("cmd_scribo_get_document", { id });
    this.doc.value = d;
    // A document made elsewhere (a declination) joins the list it is opened from.
    const l = this.docs.value;
    if (d && d.deleted_at == null && l.length > 0 && !l.some((x) => x.id === d.id)) {
      this.docs.value = [{ ...d, content_json: "" }, ...l];
    }
  }

  close(): void {
    this.doc.value = null;
  }

  async search(q: string): Promise<void> {
    this.hits.value = q.trim() ? await invoke("cmd_scribo_search_documents", { query: q }) : null;
  }

  /** A new document, first in the list: its id. */
  async create(title: string = t.documents.untitled, contentJson?: string, contentText = ""): Promise<string> {
    const content = contentJson ?? JSON.stringify(docSchema.topNodeType.createAndFill()!.toJSON());
    const d = await invoke("cmd_scribo_create_document", {
      input: { title, content_json: content, content_text: contentText },
      requestId: crypto.randomUUID(),
    });
    this.docs.value = [d, ...this.docs.value];
    return d.id;
  }

  /**
   * "Importer…": a file chosen in the dialog becomes a new document named after it. Answers the
   * new document's id, or null when the user cancelled. A file refused is the error's message.
   */
  async importChosen(): Promise<string | null> {
    this.notice.value = null;
    const path = await pickFile({
      title: tio.importTitle,
      filters: [
        { name: tio.allDocuments, extensions: ["docx", "odt", "md", "markdown", "html", "htm", "txt"] },
        { name: tio.formats.docx, extensions: ["docx"] },
        { name: tio.formats.odt, extensions: ["odt"] },
        { name: tio.formats.md, extensions: ["md", "markdown"] },
        { name: tio.formats.html, extensions: ["html", "htm"] },
        { name: tio.formats.txt, extensions: ["txt"] },
      ],
    });
    if (!path) return null;
    const bytes = new Uint8Array(await readFile(path));
    const name = path.split(/[\\/]/).pop() ?? path;
    const imported = await importDocument(name, bytes);
    const id = await this.create(imported.title, JSON.stringify(imported.doc.toJSON()), plainText(imported.doc));
    // The source's page (size, margins, header, footer, page numbers) becomes the document's.
    const page = pagePropertiesOf(imported.page);
    if (page) {
      const d = await invoke("cmd_scribo_update_document", { id, patch: { page_properties: page } });
      this.docs.value = this.docs.value.map((x) => (x.id === id ? d : x));
    }
    this.notice.value = [tio.imported(imported.title), imported.leftOut].filter(Boolean).join(" ");
    return id;
  }

  /** A document saved by its view: first in the list, and the open one when it came back from the trash. */
  saved(d: ScriboDocument): void {
    this.docs.value = [{ ...d, content_json: "" }, ...this.docs.value.filter((x) => x.id !== d.id)];
    // A document brought back from the trash is shown as the live one it now is: the route that
    // follows names the same document, so nothing would open it again.
    const cur = this.doc.value;
    if (cur && cur.id === d.id && cur.deleted_at != null && d.deleted_at == null) this.doc.value = d;
  }
}
