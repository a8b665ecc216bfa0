// The mail screen's state and the actions that call the core: the accounts and their settings
// (added, edited, tested), the folders of the account chosen, the local copy of a folder shown at
// once then synchronised, conversations, the message open (its HTML made inert, its remote images
// blocked, its attachments saved), flags, moves and deletes, searches here and on
// the server, and the message being written (reply, reply to all, forward, attachments, drafts).
// The views read the signals and call the actions; nothing here draws. One store a session: an
// answer still on its way when the session ends lands in the dropped store, not in the next one's.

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
import { sessionStore } from "../../app/session";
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

export class MailStore {
  readonly accounts = signal<PostelAccount[]>([]);
  readonly current = signal<PostelAccount | null>(null);
  readonly folders = signal<MailFolder[]>([]);
  readonly folder = signal<MailFolder | null>(null);
  readonly items = signal<MailItem[]>([]);
  readonly searchText = signal("");
  readonly searchHits = signal<MailItem[] | null>(null);
  /** How far the last local search reached: the messages whose text is not here were not read. */
  readonly searchReach = signal<MailSearchReach | null>(null);
  readonly opened = signal<MailMessage | null>(null);
  readonly form = signal<AccountForm | null>(null);
  readonly checked = signal<{ ok: boolean; text: string } | null>(null);
  readonly draft = signal<Draft | null>(null);
  readonly busy = signal<string | null>(null);
  readonly providers = signal<OauthProviderInfo[]>([]);
  readonly signIn = signal<SignIn | null>(null);
  /** The signatures of the accounts as read, by account id. */
  private readonly signatures = new Map<string, MailSignature>();
  private editions = 0;
  /** The last failure of the mail screen's actions, until one succeeds. */
  private readonly line = new LastError(mailError);
  readonly error = this.line.text;
  readonly info = signal<string | null>(null);

  private readonly waitFor = <T>(what: string, work: () => Promise<T>) =>
    busyWith({ errors: this.line, busy: this.busy, info: this.info }, what, work);

  readonly loadAccounts = async (): Promise<void> => {
    try {
      const list = await invoke("cmd_postel_list_accounts", {});
      this.accounts.value = list;
      if (list.length && !this.current.value) await this.pickAccount(list[0]!);
    } catch (e) {
      this.line.fail(e);
    }
  };

  readonly pickAccount = async (a: PostelAccount): Promise<void> => {
    batch(() => {
      this.current.value = a;
      this.checked.value = null;
      this.opened.value = null;
      this.searchHits.value = null;
      this.items.value = [];
    });
    // What is kept here shows at once; the server's list follows.
    try {
      this.folders.value = await invoke("cmd_postel_list_folders", { id: a.id, refresh: false });
    } catch {
      this.folders.value = [];
    }
    if (this.folders.value.length) await this.pickFolder(this.folders.value[0]!, false);
    const listed = await this.waitFor(t.mail.listingFolders, () => invoke("cmd_postel_list_folders", { id: a.id }));
    if (listed) {
      this.folders.value = listed;
      if (!this.folder.value || !listed.some((f) => f.id === this.folder.value!.id)) {
        if (listed.length) await this.pickFolder(listed[0]!);
      } else {
        await this.syncFolder();
      }
    }
  };

  private async showFolder(f: MailFolder): Promise<void> {
    this.items.value = await invoke("cmd_postel_list_messages", { folderId: f.id, limit: 300 });
  }

  readonly pickFolder = async (f: MailFolder, sync = true): Promise<void> => {
    batch(() => {
      this.folder.value = f;
      this.opened.value = null;
      this.searchHits.value = null;
    });
    try {
      await this.showFolder(f);
    } catch (e) {
      this.line.fail(e);
    }
    if (sync) await this.syncFolder();
  };

  readonly syncFolder = async (): Promise<void> => {
    const f = this.folder.value;
    if (!f) return;
    const report = await this.waitFor(t.mail.syncing, () => invoke("cmd_postel_sync_folder", { folderId: f.id }));
    if (!report || this.folder.value?.id !== f.id) return;
    this.folders.value = this.folders.value.map((x) => (x.id === f.id ? report.folder : x));
    await this.showFolder(f).catch(this.line.fail);
  };

  /** The bodies of the folder's messages kept here, for reading offline and searching their text. */
  readonly keepOffline = async (): Promise<void> => {
    const f = this.folder.value;
    if (!f) return;
    const n = await this.waitFor(t.mail.keepingOffline, () => invoke("cmd_postel_keep_bodies", { folderId: f.id }));
    if (n === undefined) return;
    this.info.value = t.mail.keptOffline(n);
    await this.showFolder(f).catch(this.line.fail);
  };

  /**
   * A kept message asked for from outside (a hit of the search box): its account and folder as kept
   * here, without asking the server, then the message.
   */
  readonly openFound = async (asked: { accountId: string; folderId: string; id: number }): Promise<void> => {
    try {
      const list = this.accounts.value.length ? this.accounts.value : await invoke("cmd_postel_list_accounts", {});
      this.accounts.value = list;
      const a = list.find((x) => x.id === asked.accountId) ?? list[0];
      if (!a) return;
      if (this.current.value?.id !== a.id) {
        batch(() => {
          this.current.value = a;
          this.opened.value = null;
          this.searchHits.value = null;
          this.items.value = [];
        });
        this.folders.value = await invoke("cmd_postel_list_folders", { id: a.id, refresh: false });
      }
      const f = this.folders.value.find((x) => x.id === asked.folderId);
      if (f && this.folder.value?.id !== f.id) await this.pickFolder(f, false);
    } catch (e) {
      this.line.fail(e);
    }
    const found = this.items.value.find((m) => m.id === asked.id);
    await this.open(found ?? { id: asked.id });
  };

  /** Keeps a folder's unread count with a message that was `before` and is now `after` (null: gone). */
  private countUnread(before: MailItem, after: MailItem | null): void {
    const was = (before.flags & FLAG_SEEN) === 0 ? 1 : 0;
    const now = after && (after.flags & FLAG_SEEN) === 0 ? 1 : 0;
    if (was === now) return;
    this.folders.value = this.folders.value.map((f) =>
      f.id === before.folderId ? { ...f, unseen: Math.max(0, f.unseen - was + now) } : f,
    );
  }

  readonly open = async (m: Pick<MailItem, "id">): Promise<void> => {
    const message = await this.waitFor(t.mail.opening, () => invoke("cmd_postel_open_message", { id: m.id }));
    if (!message) return;
    const before = this.items.value.find((x) => x.id === m.id);
    batch(() => {
      if (before) this.countUnread(before, message.item);
      this.opened.value = message;
      this.draft.value = null;
      this.items.value = this.items.value.map((x) => (x.id === m.id ? message.item : x));
    });
  };

  readonly toggleFlag = async (m: MailItem, bit: number): Promise<void> => {
    const on = (m.flags & bit) !== 0;
    const told = await this.waitFor(t.mail.flagging, () =>
      invoke("cmd_postel_set_flags", { ids: [m.id], add: on ? 0 : bit, remove: on ? bit : 0 }),
    );
    if (told === undefined) return;
    const flags = on ? m.flags & ~bit : m.flags | bit;
    this.countUnread(m, { ...m, flags });
    this.items.value = this.items.value.map((x) => (x.id === m.id ? { ...x, flags } : x));
    if (this.opened.value?.item.id === m.id)
      this.opened.value = { ...this.opened.value, item: { ...this.opened.value.item, flags } };
    if (!told) this.info.value = t.mail.flagsLater;
  };

  readonly remove = async (m: MailItem): Promise<void> => {
    const done = await this.waitFor(t.mail.deleting, () => invoke("cmd_postel_delete", { ids: [m.id] }));
    if (done === undefined) return;
    batch(() => {
      this.countUnread(m, null);
      this.items.value = this.items.value.filter((x) => x.id !== m.id);
      if (this.opened.value?.item.id === m.id) this.opened.value = null;
    });
  };

  readonly moveTo = async (m: MailItem, target: MailFolder): Promise<void> => {
    const done = await this.waitFor(t.mail.moving, () =>
      invoke("cmd_postel_move", { ids: [m.id], folderId: target.id }),
    );
    if (done === undefined) return;
    batch(() => {
      this.countUnread(m, null);
      this.folders.value = this.folders.value.map((f) =>
        f.id === target.id && (m.flags & FLAG_SEEN) === 0 ? { ...f, unseen: f.unseen + 1 } : f,
      );
      this.items.value = this.items.value.filter((x) => x.id !== m.id);
      if (this.opened.value?.item.id === m.id) this.opened.value = null;
      this.info.value = t.mail.movedTo(target.displayName);
    });
  };

  readonly search = async (onServer: boolean): Promise<void> => {
    const a = this.current.value;
    const text = this.searchText.value.trim();
    if (!a || !text) {
      this.searchHits.value = null;
      return;
    }
    const hits = await this.waitFor(t.mail.searching, () =>
      onServer && this.folder.value
        ? invoke("cmd_postel_search_server", { folderId: this.folder.value.id, text })
        : invoke("cmd_postel_search", { id: a.id, text }),
    );
    if (!hits) return;
    this.searchHits.value = hits;
    this.searchReach.value = onServer ? null : await invoke("cmd_postel_search_reach", { id: a.id }).catch(() => null);
  };

  /** The server's search of each folder of the account added to the local results (the texts not here are read there). */
  readonly searchServerToo = async (): Promise<void> => {
    const text = this.searchText.value.trim();
    const all = this.folders.value.filter((f) => f.total > 0);
    if (!this.current.value || !text) return;
    const found = await this.waitFor(t.mail.searching, async () => {
      const out: MailItem[] = [];
      for (const f of all) out.push(...(await invoke("cmd_postel_search_server", { folderId: f.id, text })));
      return out;
    });
    if (!found) return;
    const known = new Set((this.searchHits.value ?? []).map((m) => m.id));
    batch(() => {
      this.searchHits.value = [...(this.searchHits.value ?? []), ...found.filter((m) => !known.has(m.id))];
      this.searchReach.value = null;
    });
  };

  /** The folder an import went into shown, the account's folders listed again (a new one among them). */
  readonly showImported = async (folderId: string): Promise<void> => {
    const a = this.current.value;
    if (!a) return;
    const listed = await this.line.attempt(() => invoke("cmd_postel_list_folders", { id: a.id, refresh: false }));
    if (!listed) return;
    this.folders.value = listed;
    const f = listed.find((x) => x.id === folderId);
    if (f) await this.pickFolder(f, false);
  };

  readonly saveAttachment = async (index: number): Promise<void> => {
    const m = this.opened.value;
    if (!m) return;
    const part = await this.waitFor(t.mail.opening, () =>
      invoke("cmd_postel_get_attachment", { id: m.item.id, index }),
    );
    if (!part) return;
    const bytes = Uint8Array.from(atob(part.data), (c) => c.charCodeAt(0));
    try {
      // The core's plain name for it: the sender's name never chooses where the dialog opens.
      const path = await saveToChosenFile(bytes, { suggestedName: part.saveName });
      if (path) this.info.value = t.mail.savedTo(path);
    } catch (e) {
      this.line.fail(e);
    }
  };

  // ---- writing ----

  /** The signature of account `id`, read once; none when it cannot be read (the mail is written
   *  without it). */
  private async signatureOf(id: string): Promise<MailSignature> {
    const known = this.signatures.get(id);
    if (known) return known;
    let sig: MailSignature = { text: "", html: "" };
    try {
      sig = (await invoke("cmd_postel_get_signature", { id })) ?? sig;
    } catch {
      // Written without it: the signature is a convenience, never a reason not to write.
    }
    this.signatures.set(id, sig);
    return sig;
  }

  readonly newDraft = async (): Promise<void> => {
    const a = this.current.value;
    const sig = a ? await this.signatureOf(a.id) : { text: "", html: "" };
    batch(() => {
      this.draft.value = {
        to: "",
        cc: "",
        bcc: "",
        replyTo: "",
        subject: "",
        body: signatureText(sig),
        attachments: [],
        doc: ed.docOf([ed.paragraph(), ...signatureBlocks(sig)]),
        edition: ++this.editions,
      };
      this.form.value = null;
    });
  };

  readonly answer = async (mode: "reply" | "replyAll" | "forward"): Promise<void> => {
    const m = this.opened.value;
    const a = this.current.value;
    if (!m) return;
    const out = await this.waitFor(t.mail.opening, () => invoke("cmd_postel_answer", { id: m.item.id, mode }));
    if (!out) return;
    const sig = a ? await this.signatureOf(a.id) : { text: "", html: "" };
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
    this.draft.value = {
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
      edition: ++this.editions,
    };
  };

  /** The draft open written on again, with its format. */
  readonly resumeDraft = async (): Promise<void> => {
    const m = this.opened.value;
    if (!m) return;
    const out = await this.waitFor(t.mail.opening, () => invoke("cmd_postel_open_draft", { id: m.item.id }));
    if (!out) return;
    this.draft.value = {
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
      edition: ++this.editions,
    };
  };

  /** The text written edited formatted, or as a text alone (its format then dropped). */
  readonly setFormatted = (on: boolean): void => {
    const d = this.draft.value;
    if (!d || on === !!d.doc) return;
    this.draft.value = on
      ? { ...d, doc: ed.docFromText(d.body), edition: ++this.editions }
      : { ...d, body: d.doc ? ed.textOf(d.doc) : d.body, doc: undefined, edition: ++this.editions };
  };

  /** A refusal of the editor's (a picture it cannot carry) said on the screen's line. */
  readonly refuse = (text: string): void => {
    this.line.say(text);
  };

  readonly setDoc = (doc: Node): void => {
    if (this.draft.value) this.draft.value = { ...this.draft.value, doc };
  };

  readonly attachFiles = async (files: FileList | File[]): Promise<void> => {
    const d = this.draft.value;
    if (!d) return;
    const added: OutgoingAttachment[] = [];
    for (const f of Array.from(files)) {
      const bytes = await bytesOf(f);
      let bin = "";
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      added.push({ name: f.name, contentType: f.type || "application/octet-stream", data: btoa(bin) });
    }
    this.draft.value = { ...d, attachments: [...d.attachments, ...added] };
  };

  readonly sendDraft = async (): Promise<void> => {
    const d = this.draft.value;
    const a = this.current.value;
    if (!d || !a) return;
    const report = await this.waitFor(t.mail.sending, () =>
      invoke("cmd_postel_send_message", { id: a.id, mail: outgoing(d) }),
    );
    if (!report) return;
    batch(() => {
      this.draft.value = null;
      this.info.value = report.sentCopy ? t.mail.sent : t.mail.sentNoCopy(report.sentCopyError);
    });
  };

  readonly saveDraft = async (): Promise<void> => {
    const d = this.draft.value;
    const a = this.current.value;
    if (!d || !a) return;
    const saved = await this.waitFor(t.mail.savingDraft, () =>
      invoke("cmd_postel_save_draft", { id: a.id, mail: outgoing(d) }),
    );
    if (saved) this.info.value = t.mail.draftSaved;
  };

  // ---- accounts ----

  readonly newAccount = (): void => {
    batch(() => {
      this.form.value = { ...EMPTY_FORM, signature: ed.docOf([ed.paragraph()]) };
      this.draft.value = null;
    });
  };

  readonly editAccount = (a: PostelAccount): void => {
    batch(() => {
      this.form.value = {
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
      this.draft.value = null;
    });
    void (async () => {
      this.signatures.delete(a.id);
      const sig = await this.signatureOf(a.id);
      const f = this.form.value;
      if (f?.id === a.id && f.signature === null) {
        this.form.value = { ...f, signature: sig.html ? ed.docFromHtml(sig.html) : ed.docFromText(sig.text) };
      }
    })();
  };

  readonly setSignature = (doc: Node): void => {
    if (this.form.value) this.form.value = { ...this.form.value, signature: doc, signatureChanged: true };
  };

  /** The signature edited kept for account `id`: formatted when it holds a format, else its text. */
  private async keepSignature(id: string, doc: Node): Promise<void> {
    const text = ed.textOf(doc);
    const sig: MailSignature = { text, html: ed.isFormatted(doc) ? ed.htmlOf(doc) : "" };
    const kept = await this.waitFor(t.mail.saving, () => invoke("cmd_postel_set_signature", { id, signature: sig }));
    if (kept) this.signatures.set(id, kept);
  }

  /** The account saved shown, picked once (its folders listed, its inbox synchronised). */
  private async showSaved(id: string): Promise<void> {
    try {
      this.accounts.value = await invoke("cmd_postel_list_accounts", {});
    } catch (e) {
      this.line.fail(e);
      return;
    }
    const again = this.accounts.value.find((x) => x.id === id);
    if (again) await this.pickAccount(again);
  }

  readonly saveAccount = async (): Promise<void> => {
    const f = this.form.value;
    if (!f) return;
    // A new account signs in; an account signed in already keeps its access (its settings saved).
    if (f.auth === "oauth2" && !f.id) return this.beginSignIn();
    const input = inputOf(f);
    const password = f.password;
    // The password leaves the page's state at once.
    this.form.value = { ...f, password: "" };
    const saved = await this.waitFor(t.mail.saving, () =>
      f.id
        ? invoke("cmd_postel_update_account", { id: f.id, input, ...(password ? { password } : {}) })
        : invoke("cmd_postel_save_account", { input, password }),
    );
    if (!saved) return;
    if (f.signatureChanged && f.signature) await this.keepSignature(saved.id, f.signature);
    this.form.value = null;
    await this.showSaved(saved.id);
  };

  // ---- OAuth2 sign-in ----

  /** The providers of the table, for the form. */
  readonly loadProviders = async (): Promise<void> => {
    if (this.providers.value.length) return;
    try {
      this.providers.value = await invoke("cmd_postel_oauth_providers", {});
    } catch (e) {
      this.line.fail(e);
    }
  };

  /** The form switched to OAuth2 with `id` (a provider of the table: its servers filled in, or "other"). */
  readonly chooseProvider = (id: string): void => {
    const f = this.form.value;
    if (!f) return;
    const p = this.providers.value.find((x) => x.id === id);
    this.form.value = p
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
  };

  /** The sign-in prepared (a listener made ready for the browser's return); the user confirms next. */
  readonly beginSignIn = async (): Promise<void> => {
    const f = this.form.value;
    if (!f) return;
    const email = f.email.trim();
    const args = f.id
      ? { provider: "account", email, accountId: f.id }
      : f.provider === "other"
        ? { provider: "other", email, issuer: f.issuer.trim(), clientId: f.clientId.trim() }
        : { provider: f.provider, email };
    const r = await this.waitFor(t.mail.signInStarting, () => invoke("cmd_postel_oauth_start", args));
    if (!r) return;
    let host = "";
    try {
      host = new URL(r.url).host;
    } catch {
      host = r.url;
    }
    this.signIn.value = { flow: r.flow, provider: r.providerName, host, waiting: false };
  };

  /** The user agreed: the browser opened on the provider's page, its return waited for, the account kept. */
  readonly confirmSignIn = async (): Promise<void> => {
    const s = this.signIn.value;
    const f = this.form.value;
    if (!s || !f) return;
    this.signIn.value = { ...s, waiting: true };
    const saved = await this.waitFor(t.mail.signInWaiting, async () => {
      await invoke("cmd_postel_oauth_open", { flow: s.flow });
      return invoke("cmd_postel_oauth_finish", {
        flow: s.flow,
        input: inputOf(f),
        ...(f.id ? { accountId: f.id } : {}),
      });
    });
    this.signIn.value = null;
    if (!saved) return;
    this.form.value = null;
    await this.showSaved(saved.id);
  };

  readonly cancelSignIn = async (): Promise<void> => {
    const s = this.signIn.value;
    if (!s) return;
    this.signIn.value = null;
    await this.line.attempt(() => invoke("cmd_postel_oauth_cancel", { flow: s.flow }));
  };

  /** An OAuth2 account signing in again with the provider it kept: its form opened, the sign-in prepared. */
  readonly signInAgain = async (a: PostelAccount): Promise<void> => {
    this.editAccount(a);
    await this.beginSignIn();
  };

  readonly checkAccount = async (): Promise<void> => {
    const a = this.current.value;
    if (!a) return;
    this.checked.value = null;
    const r = await this.waitFor(t.mail.testing, () => invoke("cmd_postel_check_account", { id: a.id }));
    if (!r) return;
    const say = (c: { ok: boolean; kind: string; message: string }) =>
      c.ok ? "" : (failureWords(c.kind, c.message) ?? c.message);
    this.checked.value =
      r.imap.ok && r.smtp.ok
        ? { ok: true, text: t.mail.tested }
        : { ok: false, text: [say(r.imap), say(r.smtp)].filter(Boolean).join(" ") };
  };

  readonly removeAccount = async (): Promise<void> => {
    const a = this.current.value;
    if (!a) return;
    const done = await this.waitFor(t.mail.saving, () => invoke("cmd_postel_delete_account", { id: a.id }));
    if (done === undefined) return;
    batch(() => {
      this.current.value = null;
      this.folders.value = [];
      this.folder.value = null;
      this.items.value = [];
      this.opened.value = null;
    });
    await this.loadAccounts();
  };
}

/** The mail of the session signed in: made when the screen is first shown, dropped when the session ends. */
export const mailStore = sessionStore(() => new MailStore());
