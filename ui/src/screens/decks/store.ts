// The decks screen's state: the list, the open deck (its name, its document, the chosen slide),
// the saving, the versions, the presentation and the files out, with the actions that call the
// core. The views read the signals and call the actions.
//
// Edits are saved a moment after the last one. Automatic versions are grouped: one for a few
// minutes of work (taken when that time has passed since the first edit after the last one), and
// one when the deck is left or a version is restored over it, so that no work is lost.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { focusSoon } from "../../app/focus";
import { LastError } from "../../app/lastError";
import { keepSourceFolder, saveToChosenFile } from "../../core/files";
import { t } from "../../core/i18n";
import type { DeckSnapshot, DeckSummary } from "../../core/records";
import { deckPdf, printDeck } from "./deckPrint";
import { emptyDeck, move, newSlide, presentKey, readDeck, writeDeck, type DeckDoc, type Slide } from "./model";
import { toPptx } from "./pptx";
import { toOdp } from "./odp";
import { readDeckInWorker, tdi } from "./deckImport";
import { pickFile, readFile } from "../../core/shell";
import { td } from "./text";
import { tl } from "../../app/lineage/text";

export const SAVE_DELAY = 600;
/** Work between two automatic versions. */
export const AUTO_VERSION_EVERY = 5 * 60_000;

export type Presenting = { mode: "audience" | "presenter"; index: number; startedAt: number; pausedAt: number | null };

/** A file name from the deck's name, without what a file system refuses. */
export function fileNameOf(name: string, ext: string): string {
  const base =
    [...name]
      .map((c) => (c < " " || '\\/:*?"<>|'.includes(c) ? " " : c))
      .join("")
      .replace(/\s+/g, " ")
      .trim() || t.decks.defaultName;
  return `${base}.${ext}`;
}

export class DecksStore {
  readonly decks = signal<DeckSummary[]>([]);
  readonly openId = signal<string | null>(null);
  readonly name = signal("");
  readonly doc = signal<DeckDoc | null>(null);
  readonly index = signal(0);
  readonly saveState = signal<"idle" | "saving" | "saved">("idle");
  /** The last failure of an action on the decks, until one succeeds. */
  private readonly line = new LastError();
  readonly error = this.line.text;
  readonly info = signal<string | null>(null);
  readonly versions = signal<DeckSnapshot[]>([]);
  readonly presenting = signal<Presenting | null>(null);
  readonly busy = signal<"pptx" | "odp" | "pdf" | "print" | "import" | null>(null);

  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private pending: { id: string; name: string; doc: DeckDoc } | null = null;
  private autoTimer: ReturnType<typeof setTimeout> | null = null;
  /** The deck saved since its last automatic version, when there is one. */
  private worked: string | null = null;

  private readonly attempt = this.line.attempt;

  slide(): Slide | undefined {
    return this.doc.value?.slides[this.index.value];
  }

  async refreshList(): Promise<void> {
    await this.attempt(async () => {
      this.decks.value = await invoke("cmd_slidra_list_decks", {});
    });
  }

  async refreshVersions(id: string): Promise<void> {
    try {
      this.versions.value = await invoke("cmd_slidra_list_deck_snapshots", { deckId: id });
    } catch {
      this.versions.value = [];
    }
  }

  // ---- saving and automatic versions ----

  async flush(): Promise<void> {
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    const saved = await this.line.tried(() =>
      invoke("cmd_slidra_update_deck", {
        id: p.id,
        patch: { name: p.name.trim() || t.decks.defaultName, deck_json: writeDeck(p.doc) },
      }),
    );
    if (!saved) {
      this.saveState.value = "idle";
      return;
    }
    this.saveState.value = "saved";
    this.worked = p.id;
    this.autoTimer ??= setTimeout(() => void this.autoVersion(), AUTO_VERSION_EVERY);
    void this.refreshList();
  }

  /** An automatic version of the deck worked on, when it was saved since the last one. */
  async autoVersion(): Promise<void> {
    if (this.autoTimer !== null) {
      clearTimeout(this.autoTimer);
      this.autoTimer = null;
    }
    const id = this.worked;
    if (!id) return;
    this.worked = null;
    try {
      await invoke("cmd_slidra_auto_deck_snapshot", { deckId: id });
      if (this.openId.value === id) await this.refreshVersions(id);
    } catch {
      // A version not taken is taken with the next one.
      this.worked = id;
    }
  }

  /** The deck left (another opened, the screen closed): its edits saved and kept in a version. */
  async leave(): Promise<void> {
    await this.flush();
    await this.autoVersion();
  }

  change(doc: DeckDoc, name = this.name.value): void {
    const id = this.openId.value;
    if (!id) return;
    this.doc.value = doc;
    this.name.value = name;
    this.saveState.value = "saving";
    this.pending = { id, name, doc };
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => void this.flush(), SAVE_DELAY);
  }

  // ---- decks ----

  async open(id: string): Promise<void> {
    await this.leave();
    this.info.value = null;
    await this.attempt(async () => {
      const d = await invoke("cmd_slidra_get_deck", { id });
      if (!d) {
        this.line.say(t.errors.NotFound);
        return;
      }
      this.openId.value = d.id;
      this.name.value = d.name;
      this.doc.value = readDeck(d.deck_json);
      this.index.value = 0;
      this.saveState.value = "idle";
      void this.refreshVersions(d.id);
    });
  }

  async create(): Promise<void> {
    await this.attempt(async () => {
      await this.leave();
      const d = await invoke("cmd_slidra_create_deck", {
        input: { name: t.decks.defaultName, deck_json: writeDeck(emptyDeck()) },
        requestId: crypto.randomUUID(),
      });
      await this.refreshList();
      await this.open(d.id);
      focusSoon("deck-name");
    });
  }

  /**
   * "Importer…": a .pptx or .odp chosen in the dialog becomes a new deck named after it, opened;
   * the line below says what it left out.
   */
  async importChosen(): Promise<void> {
    if (this.busy.value) return;
    this.info.value = null;
    this.busy.value = "import";
    await this.attempt(async () => {
      const path = await pickFile({
        title: tdi.importTitle,
        filters: [
          { name: tdi.filter, extensions: ["pptx", "odp"] },
          { name: "PowerPoint (.pptx)", extensions: ["pptx"] },
          { name: "OpenDocument (.odp)", extensions: ["odp"] },
        ],
      });
      if (!path) return;
      const bytes = new Uint8Array(await readFile(path));
      const imported = await readDeckInWorker(path.split(/[\\/]/).pop() ?? path, bytes);
      await this.leave();
      const d = await invoke("cmd_slidra_create_deck", {
        input: { name: imported.name, deck_json: writeDeck(imported.deck) },
        requestId: crypto.randomUUID(),
      });
      keepSourceFolder(d.id, path);
      await this.refreshList();
      await this.open(d.id);
      this.info.value = [tdi.imported(imported.name), imported.leftOut].filter(Boolean).join(" ");
    });
    this.busy.value = null;
  }

  async deleteDeck(): Promise<void> {
    const id = this.openId.value;
    if (!id) return;
    this.pending = null;
    this.worked = null;
    await this.attempt(async () => {
      await invoke("cmd_slidra_delete_deck", { id });
      this.openId.value = null;
      this.doc.value = null;
      await this.refreshList();
    });
  }

  // ---- slides ----

  select(i: number): void {
    this.index.value = i;
  }

  setSlide(patch: Partial<Slide>): void {
    this.updateSlide(this.index.value, (s) => ({ ...s, ...patch }));
  }

  updateSlide(at: number, fn: (s: Slide) => Slide): void {
    const d = this.doc.value;
    if (!d || !d.slides[at]) return;
    this.change({ ...d, slides: d.slides.map((s, i) => (i === at ? fn(s) : s)) });
  }

  setDoc(patch: Partial<DeckDoc>): void {
    const d = this.doc.value;
    if (d) this.change({ ...d, ...patch });
  }

  addSlide(): void {
    const d = this.doc.value;
    if (!d) return;
    const at = this.index.value + 1;
    this.change({ ...d, slides: [...d.slides.slice(0, at), newSlide(), ...d.slides.slice(at)] });
    this.select(at);
  }

  removeSlide(): void {
    const d = this.doc.value;
    if (!d || d.slides.length <= 1) return;
    const at = this.index.value;
    this.change({ ...d, slides: d.slides.filter((_, i) => i !== at) });
    this.select(Math.max(0, Math.min(at, d.slides.length - 2)));
  }

  reorder(from: number, to: number): void {
    const d = this.doc.value;
    if (!d) return;
    this.change({ ...d, slides: move(d.slides, from, to) });
    this.select(to);
  }

  // ---- versions ----

  async createVersion(label: string): Promise<boolean> {
    const id = this.openId.value;
    if (!id) return false;
    return this.line.tried(async () => {
      await this.flush();
      await invoke("cmd_slidra_create_deck_snapshot", {
        input: { deck_id: id, label: label.trim() || undefined, kind: "manual" },
      });
      await this.refreshVersions(id);
    });
  }

  /** The version put over the deck, the deck's state first kept in an automatic version. */
  async restore(snapshotId: string): Promise<void> {
    const id = this.openId.value;
    if (!id) return;
    await this.attempt(async () => {
      await this.flush();
      if (this.autoTimer !== null) clearTimeout(this.autoTimer);
      this.autoTimer = null;
      this.worked = null;
      await invoke("cmd_slidra_auto_deck_snapshot", { deckId: id });
      await invoke("cmd_slidra_restore_deck_snapshot", { snapshotId });
      await this.open(id);
      this.info.value = t.decks.restored;
    });
  }

  /** Each deck's name by its id, for the declinations' panel. */
  async deckNames(): Promise<Map<string, string>> {
    return new Map(((await invoke("cmd_slidra_list_decks", {})) ?? []).map((x) => [x.id, x.name]));
  }

  /** A copy of deck `id` (the open one, saved first) for another audience; answers the copy's id. */
  async decline(id: string, audience: string): Promise<string> {
    await this.flush();
    const d = await invoke("cmd_slidra_get_deck", { id });
    if (!d) throw t.errors.NotFound;
    const copy = await invoke("cmd_slidra_create_deck", {
      input: { name: tl.copyName(d.name, audience), deck_json: d.deck_json },
      requestId: crypto.randomUUID(),
    });
    return copy.id;
  }

  async renameVersion(versionId: string, label: string | null): Promise<void> {
    await invoke("cmd_slidra_rename_deck_snapshot", { id: versionId, ...(label ? { label } : {}) });
    const id = this.openId.value;
    if (id) await this.refreshVersions(id);
  }

  async deleteVersion(versionId: string): Promise<void> {
    await invoke("cmd_slidra_delete_deck_snapshot", { id: versionId });
    const id = this.openId.value;
    if (id) await this.refreshVersions(id);
  }

  // ---- presenting ----

  present(mode: Presenting["mode"], index = this.index.value): void {
    this.presenting.value = { mode, index, startedAt: Date.now(), pausedAt: null };
  }

  /** A key in the presentation: the slide it leads to, or the end; false when the key is not ours. */
  presentKey(key: string): boolean {
    const p = this.presenting.value;
    const d = this.doc.value;
    if (!p || !d) return false;
    const next = presentKey(key, p.index, d.slides.length);
    if (next === null) return false;
    if (next === "exit") this.presenting.value = null;
    else this.presenting.value = { ...p, index: next };
    return true;
  }

  goTo(index: number): void {
    const p = this.presenting.value;
    const d = this.doc.value;
    if (p && d) this.presenting.value = { ...p, index: Math.max(0, Math.min(d.slides.length - 1, index)) };
  }

  /** The presenter's clock stopped, or going again from where it stopped. */
  togglePause(now = Date.now()): void {
    const p = this.presenting.value;
    if (!p) return;
    this.presenting.value =
      p.pausedAt === null
        ? { ...p, pausedAt: now }
        : { ...p, startedAt: p.startedAt + (now - p.pausedAt), pausedAt: null };
  }

  restartClock(now = Date.now()): void {
    const p = this.presenting.value;
    if (p) this.presenting.value = { ...p, startedAt: now, pausedAt: p.pausedAt === null ? null : now };
  }

  stopPresenting(): void {
    this.presenting.value = null;
  }

  // ---- files out ----

  private async out(kind: "pptx" | "odp" | "pdf" | "print", work: (d: DeckDoc) => Promise<string | null | void>) {
    const d = this.doc.value;
    if (!d || this.busy.value) return;
    this.info.value = null;
    this.busy.value = kind;
    await this.attempt(async () => {
      await this.flush();
      const path = await work(d);
      if (path) this.info.value = td.exported(path);
    });
    this.busy.value = null;
  }

  exportPptx(): Promise<void> {
    return this.out("pptx", async (d) =>
      saveToChosenFile(await toPptx(await withPptxPictures(d), this.name.value), {
        suggestedName: fileNameOf(this.name.value, "pptx"),
        filters: [{ name: td.pptxFilter, extensions: ["pptx"] }],
        title: td.exportTitle,
        from: this.openId.value,
      }),
    );
  }

  exportOdp(): Promise<void> {
    return this.out("odp", async (d) =>
      saveToChosenFile(await toOdp(await withPptxPictures(d), this.name.value), {
        suggestedName: fileNameOf(this.name.value, "odp"),
        filters: [{ name: td.odpFilter, extensions: ["odp"] }],
        title: td.exportTitle,
        from: this.openId.value,
      }),
    );
  }

  exportPdf(): Promise<void> {
    return this.out("pdf", async (d) =>
      saveToChosenFile(await deckPdf(d), {
        suggestedName: fileNameOf(this.name.value, "pdf"),
        filters: [{ name: td.pdfFilter, extensions: ["pdf"] }],
        title: td.exportTitle,
        from: this.openId.value,
      }),
    );
  }

  print(): Promise<void> {
    return this.out("print", (d) => printDeck(d));
  }
}

/** The deck with its WebP pictures drawn again as PNG, a kind every presentation program reads. */
export async function withPptxPictures(d: DeckDoc): Promise<DeckDoc> {
  if (!d.slides.some((s) => s.image?.startsWith("data:image/webp"))) return d;
  const slides = await Promise.all(
    d.slides.map(async (s) => (s.image?.startsWith("data:image/webp") ? { ...s, image: await asPng(s.image) } : s)),
  );
  return { ...d, slides };
}

/** A picture drawn again as a PNG data URL (null when it cannot be drawn). */
export async function asPng(dataUrl: string): Promise<string | null> {
  try {
    const img = new Image();
    img.src = dataUrl;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    c.getContext("2d")?.drawImage(img, 0, 0);
    return c.toDataURL("image/png");
  } catch {
    return null;
  }
}
