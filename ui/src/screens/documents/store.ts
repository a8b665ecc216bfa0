// The documents screen's state: the list (live or trash), the search's hits and the open
// document, with the actions that call the core. The views read the signals and call the actions.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import type { ArgsOf, CommandName } from "../../core/commands";
import { t } from "../../core/i18n";
import type { Node } from "prosemirror-model";
import type { Entity, MentionInput, NarrativeTime, ScriboDocument, WritingProfile } from "../../core/records";
import { tl } from "../../app/lineage/text";
import { docSchema } from "./schema";
import { plainText } from "./editor";
import { pickFile, readFile } from "../../core/shell";
import { keepSourceFolder } from "../../core/files";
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
  private searchSeq = 0;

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

  /** The hits of `q`; an older search answered after a newer one is dropped, not shown over it. */
  async search(q: string): Promise<void> {
    const seq = ++this.searchSeq;
    const hits = q.trim() ? await invoke("cmd_scribo_search_documents", { query: q }) : null;
    if (seq === this.searchSeq) this.hits.value = hits;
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
    keepSourceFolder(id, path);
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

// ---- the versions of a document ----

/** A document's versions: milestones, automatic versions and variants, restored over it. */
export const versions = {
  list: (documentId: string) => invoke("cmd_scribo_list_snapshots", { documentId }),
  /** A milestone, named when a label is given. */
  make: (documentId: string, label: string) =>
    invoke("cmd_scribo_create_snapshot", {
      input: { document_id: documentId, kind: "manual", ...(label ? { label } : {}) },
    }),
  variant: (documentId: string) =>
    invoke("cmd_scribo_create_snapshot", { input: { document_id: documentId, kind: "variant" } }),
  /** The version put back over the document; the text it replaces is kept first as an automatic version. */
  async restore(documentId: string, snapshotId: string): Promise<ScriboDocument> {
    await invoke("cmd_scribo_create_snapshot", { input: { document_id: documentId, kind: "auto" } });
    return invoke("cmd_scribo_restore_snapshot", { snapshotId });
  },
  rename: (id: string, label?: string) => invoke("cmd_scribo_rename_snapshot", { id, ...(label ? { label } : {}) }),
  remove: (id: string) => invoke("cmd_scribo_delete_snapshot", { id }),
};

// ---- an entity of the bible, on its own page ----

export const entityPage = {
  /** The entity, its facts and where it is mentioned. */
  read: (id: string) =>
    Promise.all([
      invoke("cmd_scribo_get_entity", { id }),
      invoke("cmd_scribo_list_facts_by_entity", { entityId: id }),
      invoke("cmd_scribo_list_mentions_by_entity", { entityId: id }),
    ]),
  update: (id: string, patch: { name: string; description: string | null; color_id: number | null }) =>
    invoke("cmd_scribo_update_entity", { id, patch }),
  /** The document's entities in the bible's trash. */
  async deleted(documentId: string): Promise<Entity[]> {
    const all = await invoke("cmd_scribo_list_entities", { filterDocId: documentId, includeDeleted: true });
    return (all ?? []).filter((e) => e.deleted_at != null);
  },
  restore: (id: string) => invoke("cmd_scribo_restore_entity", { id }),
};

// ---- the document as slides ----

export const slideOverlays = {
  /** The overlays drawn over the slides, and the master chosen. */
  read: (documentId: string) =>
    Promise.all([
      invoke("cmd_slidra_list_slide_overlays", { documentId }),
      invoke("cmd_slidra_load_settings", { documentId }),
    ]),
  /** A slide's overlay kept, or dropped when it is empty (null). */
  keepOverlay: (documentId: string, slideIndex: number, overlayJson: string | null) =>
    overlayJson === null
      ? invoke("cmd_slidra_delete_slide_overlay", { documentId, slideIndex })
      : invoke("cmd_slidra_upsert_slide_overlay", {
          input: { document_id: documentId, slide_index: slideIndex, overlay_json: overlayJson },
        }),
  keepMaster: (documentId: string, masterId: string | null) =>
    invoke("cmd_slidra_save_settings", { input: { document_id: documentId, master_id: masterId } }),
};

// ---- the open document ----

/** The writes of the open document's view: its text and title, its mentions, its trash. */
export const openDocument = {
  /** What changed of the title and the text (the node's JSON and plain text), written. */
  save: (id: string, p: { title?: string; node?: Node }, text?: string) =>
    invoke("cmd_scribo_update_document", {
      id,
      patch: {
        ...(p.title !== undefined ? { title: p.title } : {}),
        ...(p.node ? { content_json: JSON.stringify(p.node.toJSON()), content_text: text ?? plainText(p.node) } : {}),
      },
    }),
  autoVersion: (documentId: string) =>
    invoke("cmd_scribo_create_snapshot", { input: { document_id: documentId, kind: "auto" } }),
  reindexMentions: (documentId: string, mentions: MentionInput[]) =>
    invoke("cmd_scribo_reindex_mentions", { documentId, mentions }),
  mentions: (documentId: string) => invoke("cmd_scribo_list_mentions_by_document", { documentId }),
  /** The spell checker follows the document's language (nothing to do without a window). */
  spellIn: (lang: string) => void invoke("cmd_app_set_spell_language", { lang }).catch(() => {}),
  restore: (id: string) => invoke("cmd_scribo_restore_document", { id }),
  toTrash: (id: string) => invoke("cmd_scribo_delete_document", { id }),
};

// ---- the bible of a document ----

type Input<N extends CommandName> = ArgsOf<N> extends { input: infer I } ? I : never;
type Patch<N extends CommandName> = ArgsOf<N> extends { patch: infer P } ? P : never;

/** The document's bible: its entities, the narrative times in the story's order, the facts. */
export const bible = {
  /** Entities, times, facts and the contradictions found between them. */
  read: (documentId: string) =>
    Promise.all([
      invoke("cmd_scribo_list_entities", { filterDocId: documentId }),
      invoke("cmd_scribo_list_narrative_times", { documentId }),
      invoke("cmd_scribo_list_facts_by_document", { documentId }),
      invoke("cmd_scribo_detect_contradictions", { documentId }),
    ]),
  mentions: (documentId: string) => invoke("cmd_scribo_list_mentions_by_document", { documentId }),
  createEntity: (input: Input<"cmd_scribo_create_entity">) => invoke("cmd_scribo_create_entity", { input }),
  deleteEntity: (id: string) => invoke("cmd_scribo_delete_entity", { id }),
  createTime: (input: Input<"cmd_scribo_create_narrative_time">) =>
    invoke("cmd_scribo_create_narrative_time", { input }),
  updateTime: (id: string, patch: Patch<"cmd_scribo_update_narrative_time">) =>
    invoke("cmd_scribo_update_narrative_time", { id, patch }),
  deleteTime: (id: string) => invoke("cmd_scribo_delete_narrative_time", { id }),
  /** Two narrative times trade their places in the story's order. */
  async swapOrder(a: NarrativeTime, b: NarrativeTime): Promise<void> {
    await invoke("cmd_scribo_update_narrative_time", { id: a.id, patch: { story_order: b.story_order } });
    await invoke("cmd_scribo_update_narrative_time", { id: b.id, patch: { story_order: a.story_order } });
  },
  createFact: (input: Input<"cmd_scribo_create_fact">) => invoke("cmd_scribo_create_fact", { input }),
  updateFact: (id: string, patch: Patch<"cmd_scribo_update_fact">) => invoke("cmd_scribo_update_fact", { id, patch }),
  deleteFact: (id: string) => invoke("cmd_scribo_delete_fact", { id }),
};

// ---- the side panel: declinations, properties, the writing assistant ----

/** The titles of every live document, by id (the declinations panel names them). */
export async function documentTitles(): Promise<Map<string, string>> {
  return new Map(((await invoke("cmd_scribo_list_document_heads", {})) ?? []).map((d) => [d.id, d.title]));
}

/** A copy of the document as saved now, titled for `audience`, with its page settings: its id. */
export async function declineDocument(id: string, audience: string, flush: () => Promise<void>): Promise<string> {
  await flush();
  const src = await invoke("cmd_scribo_get_document", { id });
  if (!src) throw new Error(`document ${id} not found`);
  const copy = await invoke("cmd_scribo_create_document", {
    input: {
      title: tl.copyName(src.title, audience),
      content_json: src.content_json,
      content_text: src.content_text ?? "",
    },
    requestId: crypto.randomUUID(),
  });
  if (src.page_properties) {
    await invoke("cmd_scribo_update_document", { id: copy.id, patch: { page_properties: src.page_properties } });
  }
  return copy.id;
}

/** A document's properties: its colour, its page, the writing profiles it is checked against. */
export const properties = {
  profiles: (documentId: string) => invoke("cmd_scribo_list_active_profiles", { documentId }),
  setProfiles: (documentId: string, profiles: WritingProfile[]) =>
    invoke("cmd_scribo_set_active_profiles", { documentId, profiles }),
  setColour: (id: string, colorId: number | null) =>
    invoke("cmd_scribo_update_document", { id, patch: { color_id: colorId } }),
  setPage: (id: string, pageProperties: string) =>
    invoke("cmd_scribo_update_document", { id, patch: { page_properties: pageProperties } }),
};

/** A writing task (rewrite, shorten, translate…) run by the assistant on a passage. */
export const runWritingTask = (input: Input<"cmd_mindro_run_task">) => invoke("cmd_mindro_run_task", { input });
