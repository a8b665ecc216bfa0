// The notes screen's state and the actions that call the core: the list (live or trash) and its
// search, the open note with what stands beside it, its saving, renames that offer to rewrite the
// links naming the note, folders brought in and taken out, and the graph of all links. The views
// read the signals and call the actions; nothing here draws.

import { batch, signal } from "@preact/signals";
import { invoke, listen } from "../../core/client";
import { userMessage } from "../../core/errors";
import { LastError } from "../../app/lastError";
import type {
  Backlink,
  ExportLayout,
  LinkEdge,
  Note,
  NoteAttachment,
  NoteExportReport,
  NoteHead,
  NoteImportReport,
  NoteNeighbor,
  NoteSearchHit,
  TitleLinkCount,
  TransferProgress,
} from "../../core/records";
import { navigate } from "../../app/router";
import { sessionStore } from "../../app/session";
import { type DailyChoices, isoDay, isoTime, readDailyChoices, shiftDay, writeDailyChoices } from "./daily";

const SAVE_DELAY_MS = 600;
// Aliases are read per note; past this many notes only titles are offered for completion.
const ALIAS_NOTE_LIMIT = 300;
// The rows asked for first, enough to fill the list's first page and the screen.
const FIRST_ROWS = 200;

export type { NoteHead };

/** What the list draws of a note; its text is read when the note is opened. */
export function headOf(n: Note): NoteHead {
  const { content_md: _md, content_text: _text, ...head } = n;
  return head;
}

export function sortNotes(list: NoteHead[]): NoteHead[] {
  return [...list].sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updated_at - a.updated_at);
}

/** The search that asks for a tag: #tag, or tag:"…" for one holding spaces or quotes. */
export function tagQuery(tag: string): string {
  return /[\s"]/.test(tag) ? `tag:"${tag.replace(/"/g, "")}"` : `#${tag}`;
}

export interface Side {
  backlinks: Backlink[];
  neighbours: NoteNeighbor[];
  tags: string[];
  aliases: string[];
  allTags: string[];
  attachments: NoteAttachment[];
  titleLinks: TitleLinkCount;
}

const emptySide: Side = {
  backlinks: [],
  neighbours: [],
  tags: [],
  aliases: [],
  allTags: [],
  attachments: [],
  titleLinks: { notes: 0, links: 0 },
};

export type Transfer =
  | { kind: "idle" }
  | { kind: "choosing-export" }
  | { kind: "running"; what: "import" | "export"; progress: TransferProgress | null }
  | { kind: "imported"; report: NoteImportReport }
  | { kind: "exported"; report: NoteExportReport }
  | { kind: "failed"; what: "import" | "export"; error: string };

export interface RenameOffer {
  noteId: string;
  from: string;
  to: string;
  count: TitleLinkCount;
}

/** A text the core gave back in place of the one sent (its front matter's tags and aliases taken). */
export interface TextFromCore {
  noteId: string;
  sent: string;
  text: string;
}

export class NotesStore {
  // Each part of the screen has its error line: the list's, the open note's, the rename's, the graph's.
  private readonly listLine = new LastError();
  private readonly noteLine = new LastError();
  private readonly renameLine = new LastError();
  private readonly graphLine = new LastError();
  // ---- the list ----
  readonly heads = signal<NoteHead[]>([]);
  readonly aliases = signal<Map<string, string[]>>(new Map());
  readonly trash = signal(false);
  readonly loading = signal(true);
  readonly listError = this.listLine.text;
  readonly query = signal("");
  readonly hits = signal<NoteSearchHit[] | null>(null);
  // ---- the open note ----
  readonly note = signal<Note | null>(null);
  readonly opening = signal(false);
  readonly noteError = this.noteLine.text;
  readonly side = signal<Side>(emptySide);
  readonly saveState = signal<"idle" | "pending" | "saving">("idle");
  readonly textFromCore = signal<TextFromCore | null>(null);
  readonly missing = signal<string | null>(null);
  readonly renameOffer = signal<RenameOffer | null>(null);
  readonly renameError = this.renameLine.text;
  // ---- folders, graph ----
  readonly transfer = signal<Transfer>({ kind: "idle" });
  readonly graph = signal<{ edges: LinkEdge[] } | null>(null);
  readonly graphError = this.graphLine.text;
  // ---- the note of a day, templates ----
  readonly daily = signal<DailyChoices>(readDailyChoices());
  /** The day whose note is open ("2026-12-20"), while it is. */
  readonly day = signal<{ date: string; noteId: string } | null>(null);
  readonly templates = signal<NoteHead[]>([]);

  private pending: { title?: string; content_md?: string } = {};
  private listSeq = 0;
  private timer: number | undefined;
  private sideOf = "";

  /** Back to the state of a fresh start (a new session, tests). */
  reset(): void {
    window.clearTimeout(this.timer);
    this.pending = {};
    this.sideOf = "";
    batch(() => {
      this.heads.value = [];
      this.aliases.value = new Map();
      this.loading.value = true;
      this.listError.value = null;
      this.query.value = "";
      this.hits.value = null;
      this.note.value = null;
      this.noteError.value = null;
      this.side.value = emptySide;
      this.saveState.value = "idle";
      this.textFromCore.value = null;
      this.missing.value = null;
      this.renameOffer.value = null;
      this.transfer.value = { kind: "idle" };
      this.graph.value = null;
    });
  }

  // ---- the list ----

  async loadList(trash: boolean): Promise<void> {
    const seq = ++this.listSeq;
    batch(() => {
      this.trash.value = trash;
      this.loading.value = true;
    });
    await this.listLine.tried(async () => {
      // Only what the list draws (each note's text is read when it opens): the first rows at once,
      // the rest of the list just after them, both in the core's order (the trash by deletion).
      const first = await invoke("cmd_nuvra_list_note_heads", { filterDeleted: trash, limit: FIRST_ROWS });
      if (seq !== this.listSeq) return;
      if (first.length === FIRST_ROWS) {
        batch(() => {
          this.heads.value = first;
          this.loading.value = false;
        });
      }
      const notes =
        first.length < FIRST_ROWS ? first : await invoke("cmd_nuvra_list_note_heads", { filterDeleted: trash });
      if (seq !== this.listSeq) return;
      const aliases = new Map<string, string[]>();
      if (!trash && notes.length <= ALIAS_NOTE_LIMIT) {
        const lists = await Promise.all(notes.map((n) => invoke("cmd_nuvra_list_aliases_for_note", { noteId: n.id })));
        notes.forEach((n, i) =>
          aliases.set(
            n.id,
            (lists[i] ?? []).map((a) => a.alias),
          ),
        );
      }
      if (seq !== this.listSeq) return;
      batch(() => {
        this.heads.value = notes;
        this.aliases.value = aliases;
      });
    });
    if (seq === this.listSeq) this.loading.value = false;
  }

  /** The list narrowed to the notes holding a tag, as typed in the search box. */
  filterByTag(tag: string): void {
    this.query.value = tagQuery(tag);
  }

  /**
   * The hits of `q`, the search box's text once typing paused. A call for an older text (its
   * timer fired late on a busy machine) changes nothing: above all not the box, which holds what
   * was typed since.
   */
  async search(q: string): Promise<void> {
    if (this.query.value !== q) return;
    await this.listLine.tried(async () => {
      const hits = q.trim() ? await invoke("cmd_nuvra_search_notes", { query: q, limit: 50 }) : null;
      if (this.query.value === q) this.hits.value = hits;
    });
  }

  /** A note written: the open one follows, and the list moves it to its place. */
  saved(n: Note): void {
    batch(() => {
      if (this.note.value?.id === n.id) this.note.value = n;
      this.heads.value = sortNotes([headOf(n), ...this.heads.value.filter((x) => x.id !== n.id)]);
    });
  }

  async create(title: string): Promise<void> {
    await this.listLine.tried(async () => {
      const n = await invoke("cmd_nuvra_create_note", { input: { title, content_md: "" } });
      this.saved(n);
      this.missing.value = null;
      navigate({ screen: "notes", noteId: n.id });
    });
  }

  // ---- the note of a day, templates ----

  /** Opens the note of `date` (today when none), made from the chosen template on first use. */
  async openDay(date?: string, now: Date = new Date()): Promise<void> {
    await this.listLine.tried(async () => {
      const day = date ?? isoDay(now);
      const c = this.daily.value;
      const r = await invoke("cmd_nuvra_open_daily_note", {
        input: { date: day, time: isoTime(now), pattern: c.pattern, template_id: c.templateId },
      });
      if (r.created) this.saved(r.note);
      this.day.value = { date: day, noteId: r.note.id };
      navigate({ screen: "notes", noteId: r.note.id });
    });
  }

  /** The day before (-1) or after (1) the open day's note. */
  async stepDay(by: number): Promise<void> {
    const d = this.day.value;
    if (d) await this.openDay(shiftDay(d.date, by));
  }

  setDaily(c: DailyChoices): void {
    this.daily.value = c;
    writeDailyChoices(c);
  }

  /** The templates of the chosen folder, for the choices and for a new note. */
  async loadTemplates(): Promise<void> {
    await this.listLine.tried(async () => {
      const list = await invoke("cmd_nuvra_list_templates", { folder: this.daily.value.templatesFolder });
      this.templates.value = Array.isArray(list) ? list : [];
    });
  }

  /** A new note made from a template, its placeholders filled. */
  async createFromTemplate(templateId: string, title: string, now: Date = new Date()): Promise<void> {
    await this.listLine.tried(async () => {
      const n = await invoke("cmd_nuvra_create_from_template", {
        templateId,
        title,
        date: isoDay(now),
        time: isoTime(now),
      });
      this.saved(n);
      navigate({ screen: "notes", noteId: n.id });
    });
  }

  // ---- the open note ----

  async open(id: string | undefined): Promise<void> {
    await this.flush();
    if (!id) {
      this.note.value = null;
      return;
    }
    if (this.note.value?.id === id) return;
    this.opening.value = true;
    await this.noteLine.tried(async () => {
      const n = await invoke("cmd_nuvra_get_note", { id });
      batch(() => {
        this.note.value = n;
        this.missing.value = null;
        this.renameOffer.value = null;
      });
      await this.refreshSide();
    });
    this.opening.value = false;
  }

  /** The screen closes: what waits is saved, and the next opening reads the note afresh. */
  async leave(): Promise<void> {
    await this.flush();
    batch(() => {
      this.note.value = null;
      this.side.value = emptySide;
      this.missing.value = null;
      this.renameOffer.value = null;
    });
  }

  async refreshSide(): Promise<void> {
    const n = this.note.value;
    if (!n || n.deleted_at != null) return;
    this.sideOf = n.id;
    const [backlinks, neighbours, tags, aliases, attachments, titleLinks] = await Promise.all([
      invoke("cmd_nuvra_list_backlinks", { noteId: n.id }),
      invoke("cmd_nuvra_list_neighbors", { noteId: n.id, maxDepth: 2 }),
      invoke("cmd_nuvra_list_tags_for_note", { noteId: n.id }),
      invoke("cmd_nuvra_list_aliases_for_note", { noteId: n.id }),
      invoke("cmd_nuvra_list_attachments", { noteId: n.id }),
      invoke("cmd_nuvra_count_title_links", { id: n.id }),
    ]);
    if (this.sideOf !== n.id) return;
    this.side.value = {
      ...this.side.value,
      backlinks,
      neighbours,
      tags: tags.map((x) => x.tag),
      aliases: aliases.map((x) => x.alias),
      attachments,
      titleLinks,
    };
    void invoke("cmd_nuvra_list_all_tags", {}).then(
      (all) => {
        if (this.sideOf === n.id) this.side.value = { ...this.side.value, allTags: all ?? [] };
      },
      () => {},
    );
  }

  /** Keeps a change to save shortly; changes close together go in one save. */
  schedule(patch: { title?: string; content_md?: string }): void {
    this.pending = { ...this.pending, ...patch };
    this.saveState.value = "pending";
    window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => void this.flush(), SAVE_DELAY_MS);
  }

  /** Saves what waits now. */
  async flush(): Promise<void> {
    window.clearTimeout(this.timer);
    const n = this.note.value;
    const patch = this.pending;
    this.pending = {};
    if (!n || (patch.title === undefined && patch.content_md === undefined)) {
      if (this.saveState.value !== "saving") this.saveState.value = "idle";
      return;
    }
    this.saveState.value = "saving";
    await this.noteLine.tried(async () => {
      const saved = await invoke("cmd_nuvra_update_note", { id: n.id, patch });
      if (patch.content_md !== undefined && saved.content_md !== patch.content_md) {
        // Front matter in the text: its tags and aliases went to the note; the editor shows the rest.
        this.textFromCore.value = { noteId: n.id, sent: patch.content_md, text: saved.content_md };
      }
      this.saved(saved);
      await this.refreshSide();
    });
    this.saveState.value = Object.keys(this.pending).length ? "pending" : "idle";
  }

  async act(fn: () => Promise<void>): Promise<boolean> {
    return this.noteLine.tried(async () => {
      await fn();
      await this.refreshSide();
    });
  }

  async setPinned(pinned: boolean): Promise<void> {
    const n = this.note.value;
    if (n) await this.act(async () => this.saved(await invoke("cmd_nuvra_set_pinned", { id: n.id, pinned })));
  }

  async toTrash(): Promise<void> {
    const n = this.note.value;
    if (!n) return;
    const ok = await this.noteLine.tried(async () => {
      await invoke("cmd_nuvra_delete_note", { id: n.id });
    });
    if (!ok) return;
    this.note.value = null;
    navigate({ screen: "notes" });
    await this.loadList(false);
  }

  async restore(): Promise<void> {
    const n = this.note.value;
    if (!n) return;
    await this.noteLine.tried(async () => {
      const back = await invoke("cmd_nuvra_restore_note", { id: n.id });
      this.saved(back);
      navigate({ screen: "notes", noteId: back.id });
    });
  }

  /** Opens the note a link of the open note names, at its heading; offers to create a missing one. */
  async follow(target: string, heading: string): Promise<void> {
    const n = this.note.value;
    if (!target) {
      if (n) navigate({ screen: "notes", noteId: n.id, heading });
      return;
    }
    await this.noteLine.tried(async () => {
      const id = await invoke("cmd_nuvra_resolve_link", { sourceId: n?.id ?? "", target });
      if (id) navigate({ screen: "notes", noteId: id, heading: heading || undefined });
      // A link to a file ("Projets/Plan.md") offers the note that file's name stands for.
      else this.missing.value = /\.md$/i.test(target) ? (target.split("/").pop() ?? target).slice(0, -3) : target;
    });
  }

  // ---- renames ----

  /**
   * A new title typed: saved at once when no link names the note by its title; otherwise the
   * rename waits for the person to say whether those links are rewritten.
   */
  titleTyped(title: string): void {
    const n = this.note.value;
    // A note always has a title: an emptied field keeps the last one until it is filled.
    if (!n || !title.trim()) return;
    if (this.side.value.titleLinks.links === 0) this.schedule({ title });
  }

  titleDone(title: string): void {
    const n = this.note.value;
    const count = this.side.value.titleLinks;
    if (!n || !title.trim() || title.trim() === n.title || count.links === 0) return;
    this.renameError.value = null;
    this.renameOffer.value = { noteId: n.id, from: n.title, to: title.trim(), count };
  }

  async rename(rewrite: boolean): Promise<void> {
    const offer = this.renameOffer.value;
    if (!offer) return;
    await this.flush();
    const ok = await this.renameLine.tried(async () => {
      const r = await invoke("cmd_nuvra_rename_note", { id: offer.noteId, title: offer.to, rewriteLinks: rewrite });
      this.saved(r.note);
      // The rewritten notes come back with their new text (the core made their plain copies).
      for (const id of r.rewritten_note_ids) {
        if (id === offer.noteId) continue;
        const other = await invoke("cmd_nuvra_get_note", { id });
        if (other) this.saved(other);
      }
      if (r.rewritten_note_ids.includes(offer.noteId)) {
        this.textFromCore.value = { noteId: offer.noteId, sent: "", text: r.note.content_md };
      }
    });
    if (!ok) return;
    this.renameOffer.value = null;
    await this.refreshSide();
  }

  cancelRename(): void {
    this.renameOffer.value = null;
  }

  // ---- folders ----

  async importFolder(path: string): Promise<void> {
    this.transfer.value = { kind: "running", what: "import", progress: null };
    const stop = listen("nuvra:transfer:progress", (p) => {
      if (this.transfer.value.kind === "running")
        this.transfer.value = { kind: "running", what: "import", progress: p };
    });
    try {
      const report = await invoke("cmd_nuvra_import_folder", { path });
      this.transfer.value = { kind: "imported", report };
      await this.loadList(false);
      // The folder may hold templates.
      await this.loadTemplates();
    } catch (e) {
      this.transfer.value = { kind: "failed", what: "import", error: userMessage(e) };
    } finally {
      stop();
    }
  }

  async exportFolder(path: string, layout: ExportLayout): Promise<void> {
    await this.flush();
    this.transfer.value = { kind: "running", what: "export", progress: null };
    const stop = listen("nuvra:transfer:progress", (p) => {
      if (this.transfer.value.kind === "running")
        this.transfer.value = { kind: "running", what: "export", progress: p };
    });
    try {
      const report = await invoke("cmd_nuvra_export_folder", { path, layout });
      this.transfer.value = { kind: "exported", report };
    } catch (e) {
      this.transfer.value = { kind: "failed", what: "export", error: userMessage(e) };
    } finally {
      stop();
    }
  }

  closeTransfer(): void {
    this.transfer.value = { kind: "idle" };
  }

  // ---- the graph ----

  async loadGraph(): Promise<void> {
    await this.graphLine.tried(async () => {
      const edges = await invoke("cmd_nuvra_list_all_links", {});
      this.graph.value = { edges };
    });
  }
}

/** The notes screen's store: one a session, kept while the screen is left and opened again. */
export const notesStore = sessionStore(
  () => new NotesStore(),
  (s) => s.reset(),
);
