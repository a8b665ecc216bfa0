// The address books of the mail screen: completion of the recipient being typed in To, Cc or Bcc
// (by name or address, accents ignored; a group gives all its members), the books listed, a .vcf
// imported into one or exported, a CardDAV server's books added and synchronised. The views read
// the signals and call the actions; nothing here draws.

import { batch, signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { CoreError, userMessage } from "../../core/errors";
import { saveToChosenFile } from "../../core/files";
import { t } from "../../core/i18n";
import type { AddressBook, RecipientSuggestion } from "../../core/records";
import { LastError } from "../../app/lastError";
import { onSessionEnd } from "../../app/session";
import { addressesOf, busyWith } from "./store";

export type RecipientField = "to" | "cc" | "bcc";

export interface CardDavForm {
  serverUrl: string;
  username: string;
  password: string;
}

/** The completions of the field being typed in, and which one the arrows chose. */
export const suggestions = signal<{ field: RecipientField; items: RecipientSuggestion[]; chosen: number } | null>(null);
export const books = signal<AddressBook[]>([]);
export const open = signal(false);
export const davForm = signal<CardDavForm | null>(null);
export const busy = signal<string | null>(null);
export const info = signal<string | null>(null);

function contactsError(e: unknown): string {
  if (e instanceof CoreError && e.kind === "Server") return t.mail.book.serverFailed(e.detail);
  if (e instanceof CoreError && e.kind === "InvalidInput") return t.mail.book.invalid(e.detail);
  return userMessage(e);
}
const line = new LastError(contactsError);
export const error = line.text;

/** Everything shown forgotten (the session ends, or a test starts again). */
export function clearContactsState(): void {
  batch(() => {
    suggestions.value = null;
    books.value = [];
    open.value = false;
    davForm.value = null;
    busy.value = null;
    info.value = null;
    error.value = null;
  });
}
onSessionEnd(clearContactsState);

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

let asked = 0;

/** The completions of what is being typed in `field` (none under two characters). */
export async function complete(field: RecipientField, text: string): Promise<void> {
  const { typed } = lastTyped(text);
  const mine = ++asked;
  if (typed.length < 2 || typed.includes("<")) {
    suggestions.value = null;
    return;
  }
  try {
    const items = await invoke("cmd_carnet_complete", { text: typed, limit: 8 });
    // An answer to an older keystroke is dropped.
    if (mine !== asked) return;
    suggestions.value = items.length ? { field, items, chosen: 0 } : null;
  } catch {
    if (mine === asked) suggestions.value = null;
  }
}

/** The field's text with the address being typed replaced by the suggestion (a group: its members). */
export function withSuggestion(text: string, s: RecipientSuggestion): string {
  const { before } = lastTyped(text);
  const chosen = s.group ? s.members : [s.mailbox];
  const kept = addressesOf(before);
  return [...kept, ...chosen].join(", ") + ", ";
}

export function moveChoice(step: number): void {
  const s = suggestions.value;
  if (!s) return;
  suggestions.value = { ...s, chosen: (s.chosen + step + s.items.length) % s.items.length };
}

export function closeSuggestions(): void {
  asked++;
  suggestions.value = null;
}

const waitFor = <T>(what: string, work: () => Promise<T>) => busyWith({ errors: line, busy, info }, what, work);

export async function loadBooks(): Promise<void> {
  const listed = await line.attempt(() => invoke("cmd_carnet_list_books", {}));
  if (listed) books.value = listed;
}

export async function showBooks(): Promise<void> {
  open.value = true;
  await loadBooks();
}

/** The book a .vcf goes into when none is chosen: the first one that is not of collected addresses, made when there is none. */
async function bookForImport(): Promise<string | undefined> {
  const own = books.value.find((b) => !b.collected);
  if (own) return own.id;
  const made = await line.attempt(() => invoke("cmd_carnet_create_book", { name: t.mail.book.localName }));
  return made?.id;
}

export async function importVcf(file: File, bookId?: string): Promise<void> {
  const text = await file.text();
  const target = bookId ?? (await bookForImport());
  if (!target) return;
  const report = await waitFor(t.mail.book.importing, () => invoke("cmd_carnet_import_vcf", { bookId: target, text }));
  if (!report) return;
  info.value = t.mail.book.imported(report.added, report.updated, report.errors.length);
  await loadBooks();
}

export async function exportVcf(book: AddressBook): Promise<void> {
  const text = await waitFor(t.mail.book.exporting, () => invoke("cmd_carnet_export_vcf", { bookId: book.id }));
  if (text === undefined) return;
  try {
    const saved = await saveToChosenFile(text, {
      suggestedName: `${book.name}.vcf`,
      filters: [{ name: "vCard", extensions: ["vcf"] }],
    });
    if (saved) info.value = t.mail.savedTo(saved);
  } catch (e) {
    line.fail(e);
  }
}

export function newCardDav(): void {
  davForm.value = { serverUrl: "", username: "", password: "" };
}

export async function addCardDav(accountId: string | undefined): Promise<void> {
  const f = davForm.value;
  if (!f) return;
  const added = await waitFor(t.mail.book.adding, () =>
    invoke("cmd_carnet_add_carddav", {
      input: { serverUrl: f.serverUrl.trim(), username: f.username.trim(), accountId },
      password: f.password,
    }),
  );
  if (!added) return;
  davForm.value = null;
  for (const b of added) await syncBook(b.id);
  await loadBooks();
}

export async function syncBook(id: string): Promise<void> {
  const report = await waitFor(t.mail.book.syncing, () => invoke("cmd_carnet_sync_book", { id }));
  if (!report) return;
  info.value = t.mail.book.synced(report.received, report.sent, report.errors.length);
  await loadBooks();
}
