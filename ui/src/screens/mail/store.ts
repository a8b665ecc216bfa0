// The mail screen's state and the actions that call the core: the accounts and their settings
// (added, edited, tested), the folders of the account chosen, the local copy of a folder shown at
// once then synchronised, conversations, the message open (its HTML made inert, its remote images
// blocked, its attachments saved), flags, moves and deletes, searches here and on
// the server, and the message being written (reply, reply to all, forward, attachments, drafts).
// The views read the signals and call the actions; nothing here draws.

import { batch, signal, type Signal } from "@preact/signals";
import { invoke } from "../../core/client";
import { saveToChosenFile } from "../../core/files";
import { t } from "../../core/i18n";
import type {
  MailFolder,
  MailItem,
  MailMessage,
  MailSearchReach,
  MailSecurity,
  OauthProviderInfo,
  OutgoingAttachment,
  MailSignature,
  OutgoingMail,
  PostelAccount,
} from "../../core/records";
import type { Node } from "prosemirror-model";
import { decodeHeader, failureWords, mailError } from "./words";
import { LastError } from "../../app/lastError";
import { onSessionEnd } from "../../app/session";
import * as ed from "./mailEditor";
import { sanitizeMail } from "./sanitize";

export const FLAG_SEEN = 1;
export const FLAG_ANSWERED = 2;
export const FLAG_FLAGGED = 4;

export interface AccountForm {
  id: string | null;
  email: string;
  displayName: string;
  username: string;
  imapHost: string;
  imapPort: string;
  imapSecurity: MailSecurity;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: MailSecurity;
  password: string;
  /** How the account logs in: its password, or OAuth2 in the browser with `provider` (an id of the
   *  table, or "other" with `issuer` and `clientId`). */
  auth: "password" | "oauth2";
  provider: string;
  issuer: string;
  clientId: string;
  /** The account's signature as edited (null until read), and whether it changed. */
  signature: Node | null;
  signatureChanged: boolean;
}

/** A sign-in in the browser under way: confirmed by the user before the browser opens, then waited for. */
export interface SignIn {
  flow: string;
  provider: string;
  host: string;
  waiting: boolean;
}

export interface Draft {
  to: string;
  cc: string;
  bcc: string;
  replyTo: string;
  subject: string;
  body: string;
  replyOf?: number;
  mode?: string;
  attachments: OutgoingAttachment[];
  draftId?: number;
  /** The formatted text as edited; without it the message is a text alone, `body`. */
  doc?: Node;
  /** Changes when the text is replaced from outside (a new draft, a mode changed): the editor
   *  starts again from `doc`. */
  edition: number;
}

/** A conversation of the list: its messages newest first. */
export interface Thread {
  id: string;
  items: MailItem[];
}

export const accounts = signal<PostelAccount[]>([]);
export const current = signal<PostelAccount | null>(null);
export const folders = signal<MailFolder[]>([]);
export const folder = signal<MailFolder | null>(null);
export const items = signal<MailItem[]>([]);
export const searchText = signal("");
export const searchHits = signal<MailItem[] | null>(null);
/** How far the last local search reached: the messages whose text is not here were not read. */
export const searchReach = signal<MailSearchReach | null>(null);
export const opened = signal<MailMessage | null>(null);
export const form = signal<AccountForm | null>(null);
export const checked = signal<{ ok: boolean; text: string } | null>(null);
export const draft = signal<Draft | null>(null);
export const busy = signal<string | null>(null);
export const providers = signal<OauthProviderInfo[]>([]);
export const signIn = signal<SignIn | null>(null);
/** The signatures of the accounts as read, by account id. */
const signatures = new Map<string, MailSignature>();
let editions = 0;
/** The last failure of the mail screen's actions, until one succeeds. */
const line = new LastError(mailError);
export const error = line.text;
export const info = signal<string | null>(null);

/** Everything shown forgotten (the session ends, or a test starts again). */
export function clearMailState(): void {
  batch(() => {
    accounts.value = [];
    current.value = null;
    folders.value = [];
    folder.value = null;
    items.value = [];
    searchText.value = "";
    searchHits.value = null;
    searchReach.value = null;
    opened.value = null;
    form.value = null;
    checked.value = null;
    draft.value = null;
    busy.value = null;
    signIn.value = null;
    signatures.clear();
    error.value = null;
    info.value = null;
  });
}
onSessionEnd(clearMailState);

/** `work` run with `what` shown as busy and the last information cleared; a failure said on `errors`. */
export async function busyWith<T>(
  state: { errors: LastError; busy: Signal<string | null>; info: Signal<string | null> },
  what: string,
  work: () => Promise<T>,
): Promise<T | undefined> {
  batch(() => {
    state.info.value = null;
    state.busy.value = what;
  });
  try {
    return await state.errors.attempt(work);
  } finally {
    state.busy.value = null;
  }
}

const waitFor = <T>(what: string, work: () => Promise<T>) => busyWith({ errors: line, busy, info }, what, work);

/** Messages grouped by conversation, the one with the newest message first. */
export function threadsOf(list: MailItem[]): Thread[] {
  const byId = new Map<string, Thread>();
  const out: Thread[] = [];
  for (const m of [...list].sort((a, b) => b.date - a.date)) {
    const key = m.threadId || `#${m.id}`;
    let th = byId.get(key);
    if (!th) {
      th = { id: key, items: [] };
      byId.set(key, th);
      out.push(th);
    }
    th.items.push(m);
  }
  return out;
}

/** Each address of a field typed with commas or semicolons between them. */
export function addressesOf(text: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quoted = false;
  for (const c of text) {
    if (c === '"') quoted = !quoted;
    if (!quoted && (c === "," || c === ";")) {
      if (cur.trim()) out.push(cur.trim());
      cur = "";
    } else {
      cur += c;
    }
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

export async function loadAccounts(): Promise<void> {
  try {
    const list = await invoke("cmd_postel_list_accounts", {});
    accounts.value = list;
    if (list.length && !current.value) await pickAccount(list[0]!);
  } catch (e) {
    line.fail(e);
  }
}

export async function pickAccount(a: PostelAccount): Promise<void> {
  batch(() => {
    current.value = a;
    checked.value = null;
    opened.value = null;
    searchHits.value = null;
    items.value = [];
  });
  // What is kept here shows at once; the server's list follows.
  try {
    folders.value = await invoke("cmd_postel_list_folders", { id: a.id, refresh: false });
  } catch {
    folders.value = [];
  }
  if (folders.value.length) await pickFolder(folders.value[0]!, false);
  const listed = await waitFor(t.mail.listingFolders, () => invoke("cmd_postel_list_folders", { id: a.id }));
  if (listed) {
    folders.value = listed;
    if (!folder.value || !listed.some((f) => f.id === folder.value!.id)) {
      if (listed.length) await pickFolder(listed[0]!);
    } else {
      await syncFolder();
    }
  }
}

async function showFolder(f: MailFolder): Promise<void> {
  items.value = await invoke("cmd_postel_list_messages", { folderId: f.id, limit: 300 });
}

export async function pickFolder(f: MailFolder, sync = true): Promise<void> {
  batch(() => {
    folder.value = f;
    opened.value = null;
    searchHits.value = null;
  });
  try {
    await showFolder(f);
  } catch (e) {
    line.fail(e);
  }
  if (sync) await syncFolder();
}

export async function syncFolder(): Promise<void> {
  const f = folder.value;
  if (!f) return;
  const report = await waitFor(t.mail.syncing, () => invoke("cmd_postel_sync_folder", { folderId: f.id }));
  if (!report || folder.value?.id !== f.id) return;
  folders.value = folders.value.map((x) => (x.id === f.id ? report.folder : x));
  await showFolder(f).catch(line.fail);
}

/** The bodies of the folder's messages kept here, for reading offline and searching their text. */
export async function keepOffline(): Promise<void> {
  const f = folder.value;
  if (!f) return;
  const n = await waitFor(t.mail.keepingOffline, () => invoke("cmd_postel_keep_bodies", { folderId: f.id }));
  if (n === undefined) return;
  info.value = t.mail.keptOffline(n);
  await showFolder(f).catch(line.fail);
}

/**
 * A kept message asked for from outside (a hit of the search box): its account and folder as kept
 * here, without asking the server, then the message.
 */
export async function openFound(asked: { accountId: string; folderId: string; id: number }): Promise<void> {
  try {
    const list = accounts.value.length ? accounts.value : await invoke("cmd_postel_list_accounts", {});
    accounts.value = list;
    const a = list.find((x) => x.id === asked.accountId) ?? list[0];
    if (!a) return;
    if (current.value?.id !== a.id) {
      batch(() => {
        current.value = a;
        opened.value = null;
        searchHits.value = null;
        items.value = [];
      });
      folders.value = await invoke("cmd_postel_list_folders", { id: a.id, refresh: false });
    }
    const f = folders.value.find((x) => x.id === asked.folderId);
    if (f && folder.value?.id !== f.id) await pickFolder(f, false);
  } catch (e) {
    line.fail(e);
  }
  const found = items.value.find((m) => m.id === asked.id);
  await open(found ?? { id: asked.id });
}

/** Keeps a folder's unread count with a message that was `before` and is now `after` (null: gone). */
function countUnread(before: MailItem, after: MailItem | null): void {
  const was = (before.flags & FLAG_SEEN) === 0 ? 1 : 0;
  const now = after && (after.flags & FLAG_SEEN) === 0 ? 1 : 0;
  if (was === now) return;
  folders.value = folders.value.map((f) =>
    f.id === before.folderId ? { ...f, unseen: Math.max(0, f.unseen - was + now) } : f,
  );
}

export async function open(m: Pick<MailItem, "id">): Promise<void> {
  const message = await waitFor(t.mail.opening, () => invoke("cmd_postel_open_message", { id: m.id }));
  if (!message) return;
  const before = items.value.find((x) => x.id === m.id);
  batch(() => {
    if (before) countUnread(before, message.item);
    opened.value = message;
    draft.value = null;
    items.value = items.value.map((x) => (x.id === m.id ? message.item : x));
  });
}

export async function toggleFlag(m: MailItem, bit: number): Promise<void> {
  const on = (m.flags & bit) !== 0;
  const told = await waitFor(t.mail.flagging, () =>
    invoke("cmd_postel_set_flags", { ids: [m.id], add: on ? 0 : bit, remove: on ? bit : 0 }),
  );
  if (told === undefined) return;
  const flags = on ? m.flags & ~bit : m.flags | bit;
  countUnread(m, { ...m, flags });
  items.value = items.value.map((x) => (x.id === m.id ? { ...x, flags } : x));
  if (opened.value?.item.id === m.id) opened.value = { ...opened.value, item: { ...opened.value.item, flags } };
  if (!told) info.value = t.mail.flagsLater;
}

export async function remove(m: MailItem): Promise<void> {
  const done = await waitFor(t.mail.deleting, () => invoke("cmd_postel_delete", { ids: [m.id] }));
  if (done === undefined) return;
  batch(() => {
    countUnread(m, null);
    items.value = items.value.filter((x) => x.id !== m.id);
    if (opened.value?.item.id === m.id) opened.value = null;
  });
}

export async function moveTo(m: MailItem, target: MailFolder): Promise<void> {
  const done = await waitFor(t.mail.moving, () => invoke("cmd_postel_move", { ids: [m.id], folderId: target.id }));
  if (done === undefined) return;
  batch(() => {
    countUnread(m, null);
    folders.value = folders.value.map((f) =>
      f.id === target.id && (m.flags & FLAG_SEEN) === 0 ? { ...f, unseen: f.unseen + 1 } : f,
    );
    items.value = items.value.filter((x) => x.id !== m.id);
    if (opened.value?.item.id === m.id) opened.value = null;
    info.value = t.mail.movedTo(target.displayName);
  });
}

export async function search(onServer: boolean): Promise<void> {
  const a = current.value;
  const text = searchText.value.trim();
  if (!a || !text) {
    searchHits.value = null;
    return;
  }
  const hits = await waitFor(t.mail.searching, () =>
    onServer && folder.value
      ? invoke("cmd_postel_search_server", { folderId: folder.value.id, text })
      : invoke("cmd_postel_search", { id: a.id, text }),
  );
  if (!hits) return;
  searchHits.value = hits;
  searchReach.value = onServer ? null : await invoke("cmd_postel_search_reach", { id: a.id }).catch(() => null);
}

/** The server's search of each folder of the account added to the local results (the texts not here are read there). */
export async function searchServerToo(): Promise<void> {
  const text = searchText.value.trim();
  const all = folders.value.filter((f) => f.total > 0);
  if (!current.value || !text) return;
  const found = await waitFor(t.mail.searching, async () => {
    const out: MailItem[] = [];
    for (const f of all) out.push(...(await invoke("cmd_postel_search_server", { folderId: f.id, text })));
    return out;
  });
  if (!found) return;
  const known = new Set((searchHits.value ?? []).map((m) => m.id));
  batch(() => {
    searchHits.value = [...(searchHits.value ?? []), ...found.filter((m) => !known.has(m.id))];
    searchReach.value = null;
  });
}

/** The folder an import went into shown, the account's folders listed again (a new one among them). */
export async function showImported(folderId: string): Promise<void> {
  const a = current.value;
  if (!a) return;
  const listed = await line.attempt(() => invoke("cmd_postel_list_folders", { id: a.id, refresh: false }));
  if (!listed) return;
  folders.value = listed;
  const f = listed.find((x) => x.id === folderId);
  if (f) await pickFolder(f, false);
}

export async function saveAttachment(index: number): Promise<void> {
  const m = opened.value;
  if (!m) return;
  const part = await waitFor(t.mail.opening, () => invoke("cmd_postel_get_attachment", { id: m.item.id, index }));
  if (!part) return;
  const bytes = Uint8Array.from(atob(part.data), (c) => c.charCodeAt(0));
  try {
    // The core's plain name for it: the sender's name never chooses where the dialog opens.
    const path = await saveToChosenFile(bytes, { suggestedName: part.saveName });
    if (path) info.value = t.mail.savedTo(path);
  } catch (e) {
    line.fail(e);
  }
}

// ---- writing ----

/** The signature of account `id`, read once; none when it cannot be read (the mail is written
 *  without it). */
async function signatureOf(id: string): Promise<MailSignature> {
  const known = signatures.get(id);
  if (known) return known;
  let sig: MailSignature = { text: "", html: "" };
  try {
    sig = (await invoke("cmd_postel_get_signature", { id })) ?? sig;
  } catch {
    // Written without it: the signature is a convenience, never a reason not to write.
  }
  signatures.set(id, sig);
  return sig;
}

/** The blocks of a signature under its separator line; none for an empty signature. */
export function signatureBlocks(sig: MailSignature): Node[] {
  const doc = sig.html ? ed.docFromHtml(sig.html) : sig.text.trim() ? ed.docFromText(sig.text) : null;
  return doc ? [ed.paragraph("-- "), ...doc.content.content] : [];
}

function signatureText(sig: MailSignature): string {
  return sig.text.trim() ? `\n\n-- \n${sig.text}` : "";
}

/** The document of a message quoted or passed on: its HTML made safe then read by the editor's
 *  schema (nothing of it loads or runs), or its text. */
export function originalDoc(m: MailMessage): Node {
  return m.html ? ed.docFromHtml(sanitizeMail(m.html).html) : ed.docFromText(m.text.replace(/\s+$/, ""));
}

export async function newDraft(): Promise<void> {
  const a = current.value;
  const sig = a ? await signatureOf(a.id) : { text: "", html: "" };
  batch(() => {
    draft.value = {
      to: "",
      cc: "",
      bcc: "",
      replyTo: "",
      subject: "",
      body: signatureText(sig),
      attachments: [],
      doc: ed.docOf([ed.paragraph(), ...signatureBlocks(sig)]),
      edition: ++editions,
    };
    form.value = null;
  });
}

export async function answer(mode: "reply" | "replyAll" | "forward"): Promise<void> {
  const m = opened.value;
  const a = current.value;
  if (!m) return;
  const out = await waitFor(t.mail.opening, () => invoke("cmd_postel_answer", { id: m.item.id, mode }));
  if (!out) return;
  const sig = a ? await signatureOf(a.id) : { text: "", html: "" };
  const original = originalDoc(m);
  const who = decodeHeader(m.item.fromName) || m.item.fromEmail;
  const from = m.item.fromName ? `${decodeHeader(m.item.fromName)} <${m.item.fromEmail}>` : m.item.fromEmail;
  const quoted =
    mode === "forward"
      ? [
          ed.paragraph(t.mail.forwarded),
          ed.paragraph(t.mail.forwardedFrom(from)),
          ed.paragraph(t.mail.forwardedSubject(decodeHeader(m.item.subject))),
          ed.paragraph(),
          ...original.content.content,
        ]
      : [ed.paragraph(t.mail.wrote(who)), ed.quote(original)];
  draft.value = {
    to: out.to.join(", "),
    cc: (out.cc ?? []).join(", "),
    bcc: "",
    replyTo: "",
    subject: out.subject,
    body: signatureText(sig) + out.body,
    replyOf: out.replyOf ?? undefined,
    mode: out.mode,
    attachments: out.attachments ?? [],
    doc: ed.docOf([ed.paragraph(), ...signatureBlocks(sig), ed.paragraph(), ...quoted]),
    edition: ++editions,
  };
}

/** The draft open written on again, with its format. */
export async function resumeDraft(): Promise<void> {
  const m = opened.value;
  if (!m) return;
  const out = await waitFor(t.mail.opening, () => invoke("cmd_postel_open_draft", { id: m.item.id }));
  if (!out) return;
  draft.value = {
    to: out.to.join(", "),
    cc: (out.cc ?? []).join(", "),
    bcc: (out.bcc ?? []).join(", "),
    replyTo: out.replyTo ?? "",
    subject: out.subject,
    body: out.body,
    attachments: out.attachments ?? [],
    replyOf: out.replyOf ?? undefined,
    mode: out.mode,
    draftId: out.draftId ?? undefined,
    doc: out.html ? ed.docFromHtml(out.html) : ed.docFromText(out.body.replace(/\s+$/, "")),
    edition: ++editions,
  };
}

/** The text written edited formatted, or as a text alone (its format then dropped). */
export function setFormatted(on: boolean): void {
  const d = draft.value;
  if (!d || on === !!d.doc) return;
  draft.value = on
    ? { ...d, doc: ed.docFromText(d.body), edition: ++editions }
    : { ...d, body: d.doc ? ed.textOf(d.doc) : d.body, doc: undefined, edition: ++editions };
}

/** A refusal of the editor's (a picture it cannot carry) said on the screen's line. */
export function refuse(text: string): void {
  line.say(text);
}

export function setDoc(doc: Node): void {
  if (draft.value) draft.value = { ...draft.value, doc };
}

/** What is sent: a formatted text as HTML with its text, or a text alone when it holds no format. */
export function outgoing(d: Draft): OutgoingMail {
  const formatted = !!d.doc && ed.isFormatted(d.doc);
  return {
    to: addressesOf(d.to),
    cc: addressesOf(d.cc),
    bcc: addressesOf(d.bcc),
    replyTo: d.replyTo.trim(),
    subject: d.subject,
    body: d.doc ? ed.textOf(d.doc) : d.body,
    ...(formatted && d.doc ? { html: ed.htmlOf(d.doc) } : {}),
    replyOf: d.replyOf,
    mode: d.mode ?? "",
    attachments: d.attachments,
    draftId: d.draftId,
  };
}

function bytesOf(f: File): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error ?? new Error(f.name));
    r.readAsArrayBuffer(f);
  });
}

export async function attachFiles(files: FileList | File[]): Promise<void> {
  const d = draft.value;
  if (!d) return;
  const added: OutgoingAttachment[] = [];
  for (const f of Array.from(files)) {
    const bytes = await bytesOf(f);
    let bin = "";
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    added.push({ name: f.name, contentType: f.type || "application/octet-stream", data: btoa(bin) });
  }
  draft.value = { ...d, attachments: [...d.attachments, ...added] };
}

export async function sendDraft(): Promise<void> {
  const d = draft.value;
  const a = current.value;
  if (!d || !a) return;
  const report = await waitFor(t.mail.sending, () =>
    invoke("cmd_postel_send_message", { id: a.id, mail: outgoing(d) }),
  );
  if (!report) return;
  batch(() => {
    draft.value = null;
    info.value = report.sentCopy ? t.mail.sent : t.mail.sentNoCopy(report.sentCopyError);
  });
}

export async function saveDraft(): Promise<void> {
  const d = draft.value;
  const a = current.value;
  if (!d || !a) return;
  const saved = await waitFor(t.mail.savingDraft, () =>
    invoke("cmd_postel_save_draft", { id: a.id, mail: outgoing(d) }),
  );
  if (saved) info.value = t.mail.draftSaved;
}

// ---- accounts ----

const EMPTY_FORM: AccountForm = {
  id: null,
  email: "",
  displayName: "",
  username: "",
  imapHost: "",
  imapPort: "993",
  imapSecurity: "tls",
  smtpHost: "",
  smtpPort: "587",
  smtpSecurity: "starttls",
  password: "",
  auth: "password",
  provider: "other",
  issuer: "",
  clientId: "",
  signature: null,
  signatureChanged: false,
};

export function newAccount(): void {
  batch(() => {
    form.value = { ...EMPTY_FORM, signature: ed.docOf([ed.paragraph()]) };
    draft.value = null;
  });
}

export function editAccount(a: PostelAccount): void {
  batch(() => {
    form.value = {
      id: a.id,
      email: a.email,
      displayName: a.displayName,
      username: a.username ?? "",
      imapHost: a.imapHost,
      imapPort: String(a.imapPort),
      imapSecurity: a.imapSecurity ?? "tls",
      smtpHost: a.smtpHost,
      smtpPort: String(a.smtpPort),
      smtpSecurity: a.smtpSecurity ?? "tls",
      password: "",
      auth: a.auth ?? "password",
      provider: "other",
      issuer: "",
      clientId: "",
      signature: null,
      signatureChanged: false,
    };
    draft.value = null;
  });
  void (async () => {
    signatures.delete(a.id);
    const sig = await signatureOf(a.id);
    const f = form.value;
    if (f?.id === a.id && f.signature === null) {
      form.value = { ...f, signature: sig.html ? ed.docFromHtml(sig.html) : ed.docFromText(sig.text) };
    }
  })();
}

export function setSignature(doc: Node): void {
  if (form.value) form.value = { ...form.value, signature: doc, signatureChanged: true };
}

/** The signature edited kept for account `id`: formatted when it holds a format, else its text. */
async function keepSignature(id: string, doc: Node): Promise<void> {
  const text = ed.textOf(doc);
  const sig: MailSignature = { text, html: ed.isFormatted(doc) ? ed.htmlOf(doc) : "" };
  const kept = await waitFor(t.mail.saving, () => invoke("cmd_postel_set_signature", { id, signature: sig }));
  if (kept) signatures.set(id, kept);
}

function inputOf(f: AccountForm) {
  return {
    email: f.email.trim(),
    displayName: f.displayName.trim(),
    imapHost: f.imapHost.trim(),
    imapPort: Number(f.imapPort),
    smtpHost: f.smtpHost.trim(),
    smtpPort: Number(f.smtpPort),
    useTls: true,
    username: f.username.trim(),
    imapSecurity: f.imapSecurity,
    smtpSecurity: f.smtpSecurity,
  };
}

/** The account saved shown, picked once (its folders listed, its inbox synchronised). */
async function showSaved(id: string): Promise<void> {
  try {
    accounts.value = await invoke("cmd_postel_list_accounts", {});
  } catch (e) {
    line.fail(e);
    return;
  }
  const again = accounts.value.find((x) => x.id === id);
  if (again) await pickAccount(again);
}

export async function saveAccount(): Promise<void> {
  const f = form.value;
  if (!f) return;
  // A new account signs in; an account signed in already keeps its access (its settings saved).
  if (f.auth === "oauth2" && !f.id) return beginSignIn();
  const input = inputOf(f);
  const password = f.password;
  // The password leaves the page's state at once.
  form.value = { ...f, password: "" };
  const saved = await waitFor(t.mail.saving, () =>
    f.id
      ? invoke("cmd_postel_update_account", { id: f.id, input, ...(password ? { password } : {}) })
      : invoke("cmd_postel_save_account", { input, password }),
  );
  if (!saved) return;
  if (f.signatureChanged && f.signature) await keepSignature(saved.id, f.signature);
  form.value = null;
  await showSaved(saved.id);
}

// ---- OAuth2 sign-in ----

/** The providers of the table, for the form. */
export async function loadProviders(): Promise<void> {
  if (providers.value.length) return;
  try {
    providers.value = await invoke("cmd_postel_oauth_providers", {});
  } catch (e) {
    line.fail(e);
  }
}

/** The form switched to OAuth2 with `id` (a provider of the table: its servers filled in, or "other"). */
export function chooseProvider(id: string): void {
  const f = form.value;
  if (!f) return;
  const p = providers.value.find((x) => x.id === id);
  form.value = p
    ? {
        ...f,
        provider: id,
        imapHost: p.imapHost,
        imapPort: String(p.imapPort),
        imapSecurity: p.imapSecurity,
        smtpHost: p.smtpHost,
        smtpPort: String(p.smtpPort),
        smtpSecurity: p.smtpSecurity,
      }
    : { ...f, provider: id };
}

/** The sign-in prepared (a listener made ready for the browser's return); the user confirms next. */
export async function beginSignIn(): Promise<void> {
  const f = form.value;
  if (!f) return;
  const email = f.email.trim();
  const args = f.id
    ? { provider: "account", email, accountId: f.id }
    : f.provider === "other"
      ? { provider: "other", email, issuer: f.issuer.trim(), clientId: f.clientId.trim() }
      : { provider: f.provider, email };
  const r = await waitFor(t.mail.signInStarting, () => invoke("cmd_postel_oauth_start", args));
  if (!r) return;
  let host = "";
  try {
    host = new URL(r.url).host;
  } catch {
    host = r.url;
  }
  signIn.value = { flow: r.flow, provider: r.providerName, host, waiting: false };
}

/** The user agreed: the browser opened on the provider's page, its return waited for, the account kept. */
export async function confirmSignIn(): Promise<void> {
  const s = signIn.value;
  const f = form.value;
  if (!s || !f) return;
  signIn.value = { ...s, waiting: true };
  const saved = await waitFor(t.mail.signInWaiting, async () => {
    await invoke("cmd_postel_oauth_open", { flow: s.flow });
    return invoke("cmd_postel_oauth_finish", {
      flow: s.flow,
      input: inputOf(f),
      ...(f.id ? { accountId: f.id } : {}),
    });
  });
  signIn.value = null;
  if (!saved) return;
  form.value = null;
  await showSaved(saved.id);
}

export async function cancelSignIn(): Promise<void> {
  const s = signIn.value;
  if (!s) return;
  signIn.value = null;
  await line.attempt(() => invoke("cmd_postel_oauth_cancel", { flow: s.flow }));
}

/** An OAuth2 account signing in again with the provider it kept: its form opened, the sign-in prepared. */
export async function signInAgain(a: PostelAccount): Promise<void> {
  editAccount(a);
  await beginSignIn();
}

export async function checkAccount(): Promise<void> {
  const a = current.value;
  if (!a) return;
  checked.value = null;
  const r = await waitFor(t.mail.testing, () => invoke("cmd_postel_check_account", { id: a.id }));
  if (!r) return;
  const say = (c: { ok: boolean; kind: string; message: string }) =>
    c.ok ? "" : (failureWords(c.kind, c.message) ?? c.message);
  checked.value =
    r.imap.ok && r.smtp.ok
      ? { ok: true, text: t.mail.tested }
      : { ok: false, text: [say(r.imap), say(r.smtp)].filter(Boolean).join(" ") };
}

export async function removeAccount(): Promise<void> {
  const a = current.value;
  if (!a) return;
  const done = await waitFor(t.mail.saving, () => invoke("cmd_postel_delete_account", { id: a.id }));
  if (done === undefined) return;
  batch(() => {
    current.value = null;
    folders.value = [];
    folder.value = null;
    items.value = [];
    opened.value = null;
  });
  await loadAccounts();
}
