// The address books of the mail screen: completion of the recipient being typed in To, Cc or Bcc
// (by name or address, accents ignored; a group gives all its members), the books listed, a .vcf
// imported into one or exported, a CardDAV server's books added and synchronised. The views read
// the signals and call the actions; nothing here draws. One store a session, as the mail's.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { CoreError, userMessage } from "../../core/errors";
import { saveToChosenFile } from "../../core/files";
import { t } from "../../core/i18n";
import type { AddressBook, RecipientSuggestion } from "../../core/records";
import { LastError } from "../../app/lastError";
import { sessionStore } from "../../app/session";
import { addressesOf, busyWith } from "./store";

export type RecipientField = "to" | "cc" | "bcc";

export interface CardDavForm {
  serverUrl: string;
  username: string;
  password: string;
}

function contactsError(e: unknown): string {
  if (e instanceof CoreError && e.kind === "Server") return t.mail.book.serverFailed(e.detail);
  if (e instanceof CoreError && e.kind === "InvalidInput") return t.mail.book.invalid(e.detail);
  return userMessage(e);
}

/** What is typed after the field's last comma or semicolon (outside quotes): the address being written. */
export function lastTyped(text: string): { before: string; typed: string } {
  let quoted = false;
  let cut = -1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    if (!quoted && (c === "," || c === ";")) cut = i;
  }
  return { before: text.slice(0, cut + 1), typed: text.slice(cut + 1).trim() };
}

/** The field's text with the address being typed replaced by the suggestion (a group: its members). */
export function withSuggestion(text: string, s: RecipientSuggestion): string {
  const { before } = lastTyped(text);
  const chosen = s.group ? s.members : [s.mailbox];
  const kept = addressesOf(before);
  return [...kept, ...chosen].join(", ") + ", ";
}

export class ContactsStore {
  /** The completions of the field being typed in, and which one the arrows chose. */
  readonly suggestions = signal<{ field: RecipientField; items: RecipientSuggestion[]; chosen: number } | null>(null);
  readonly books = signal<AddressBook[]>([]);
  readonly open = signal(false);
  readonly davForm = signal<CardDavForm | null>(null);
  readonly busy = signal<string | null>(null);
  readonly info = signal<string | null>(null);

  private readonly line = new LastError(contactsError);
  readonly error = this.line.text;

  private asked = 0;

  /** The completions of what is being typed in `field` (none under two characters). */
  readonly complete = async (field: RecipientField, text: string): Promise<void> => {
    const { typed } = lastTyped(text);
    const mine = ++this.asked;
    if (typed.length < 2 || typed.includes("<")) {
      this.suggestions.value = null;
      return;
    }
    try {
      const items = await invoke("cmd_carnet_complete", { text: typed, limit: 8 });
      // An answer to an older keystroke is dropped.
      if (mine !== this.asked) return;
      this.suggestions.value = items.length ? { field, items, chosen: 0 } : null;
    } catch {
      if (mine === this.asked) this.suggestions.value = null;
    }
  };

  readonly moveChoice = (step: number): void => {
    const s = this.suggestions.value;
    if (!s) return;
    this.suggestions.value = { ...s, chosen: (s.chosen + step + s.items.length) % s.items.length };
  };

  readonly closeSuggestions = (): void => {
    this.asked++;
    this.suggestions.value = null;
  };

  private readonly waitFor = <T>(what: string, work: () => Promise<T>) =>
    busyWith({ errors: this.line, busy: this.busy, info: this.info }, what, work);

  readonly loadBooks = async (): Promise<void> => {
    const listed = await this.line.attempt(() => invoke("cmd_carnet_list_books", {}));
    if (listed) this.books.value = listed;
  };

  readonly showBooks = async (): Promise<void> => {
    this.open.value = true;
    await this.loadBooks();
  };

  /** The book a .vcf goes into when none is chosen: the first one that is not of collected addresses, made when there is none. */
  private async bookForImport(): Promise<string | undefined> {
    const own = this.books.value.find((b) => !b.collected);
    if (own) return own.id;
    const made = await this.line.attempt(() => invoke("cmd_carnet_create_book", { name: t.mail.book.localName }));
    return made?.id;
  }

  readonly importVcf = async (file: File, bookId?: string): Promise<void> => {
    const text = await file.text();
    const target = bookId ?? (await this.bookForImport());
    if (!target) return;
    const report = await this.waitFor(t.mail.book.importing, () =>
      invoke("cmd_carnet_import_vcf", { bookId: target, text }),
    );
    if (!report) return;
    this.info.value = t.mail.book.imported(report.added, report.updated, report.errors.length);
    await this.loadBooks();
  };

  readonly exportVcf = async (book: AddressBook): Promise<void> => {
    const text = await this.waitFor(t.mail.book.exporting, () => invoke("cmd_carnet_export_vcf", { bookId: book.id }));
    if (text === undefined) return;
    try {
      const saved = await saveToChosenFile(text, {
        suggestedName: `${book.name}.vcf`,
        filters: [{ name: "vCard", extensions: ["vcf"] }],
      });
      if (saved) this.info.value = t.mail.savedTo(saved);
    } catch (e) {
      this.line.fail(e);
    }
  };

  readonly newCardDav = (): void => {
    this.davForm.value = { serverUrl: "", username: "", password: "" };
  };

  readonly addCardDav = async (accountId: string | undefined): Promise<void> => {
    const f = this.davForm.value;
    if (!f) return;
    const added = await this.waitFor(t.mail.book.adding, () =>
      invoke("cmd_carnet_add_carddav", {
        input: { serverUrl: f.serverUrl.trim(), username: f.username.trim(), accountId },
        password: f.password,
      }),
    );
    if (!added) return;
    this.davForm.value = null;
    for (const b of added) await this.syncBook(b.id);
    await this.loadBooks();
  };

  readonly syncBook = async (id: string): Promise<void> => {
    const report = await this.waitFor(t.mail.book.syncing, () => invoke("cmd_carnet_sync_book", { id }));
    if (!report) return;
    this.info.value = t.mail.book.synced(report.received, report.sent, report.errors.length);
    await this.loadBooks();
  };
}

/** The address books of the session signed in. */
export const contactsStore = sessionStore(() => new ContactsStore());
