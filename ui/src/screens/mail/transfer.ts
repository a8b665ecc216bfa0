// Mail in and out of files: a message saved as .eml (the server's copy, written where the user
// chooses), a folder exported to an .mbox file and an .mbox file imported into a folder of the
// server (the one shown or a new one), with their progress. The views read the signals and call
// the actions; nothing here draws. One store a session, as the mail's.

import { signal } from "@preact/signals";
import { sessionStore } from "../../app/session";
import { invoke, listen } from "../../core/client";
import { fromBase64, saveStart, writeChosenFile } from "../../core/files";
import { t } from "../../core/i18n";
import type { MailFolder, PostelAccount } from "../../core/records";
import { pickFile, pickSaveFile } from "../../core/shell";
import { LastError } from "../../app/lastError";
import { mailStore, type MailStore } from "./store";
import { mailError } from "./words";

export interface Progress {
  what: "export" | "import";
  done: number;
  total: number;
}

/** An .mbox file chosen, waiting for the user to say where it goes. */
export interface ImportChoice {
  path: string;
  into: "new" | "here";
  name: string;
}

const MBOX_FILTERS = [{ name: t.mail.files.mboxKind, extensions: ["mbox", "mbx"] }];

/** The file's name without its folder and its extension. */
export function stemOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name).trim();
}

export class TransferStore {
  /** `mail`: the same session's mail, shown the folder an import went into. */
  constructor(private readonly mail: MailStore) {}

  readonly progress = signal<Progress | null>(null);
  readonly choice = signal<ImportChoice | null>(null);
  readonly info = signal<string | null>(null);
  private readonly line = new LastError(mailError);
  readonly error = this.line.text;

  readonly saveEml = async (id: number): Promise<void> => {
    this.info.value = null;
    await this.line.attempt(async () => {
      const source = await invoke("cmd_postel_message_source", { id });
      const path = await pickSaveFile({
        title: t.mail.files.saveEml,
        defaultPath: saveStart(source.saveName),
        filters: [{ name: t.mail.files.emlKind, extensions: ["eml"] }],
      });
      if (!path) return;
      await writeChosenFile(path, new Uint8Array(fromBase64(source.data)));
      this.info.value = t.mail.savedTo(path);
    });
  };

  /** `work` with the progress of the core's transfer shown as it goes. */
  private async withProgress<T>(what: Progress["what"], work: () => Promise<T>): Promise<T | undefined> {
    this.info.value = null;
    this.progress.value = { what, done: 0, total: 0 };
    const stop = listen("postel:transfer:progress", (p) => {
      if (this.progress.value && p.phase === what) this.progress.value = { what, done: p.done, total: p.total };
    });
    try {
      return await this.line.attempt(work);
    } finally {
      stop();
      this.progress.value = null;
    }
  }

  readonly exportMbox = async (f: MailFolder): Promise<void> => {
    const name = `${(t.mail.folderNames[f.specialUse] ?? f.displayName).replace(/[/\\]/g, "-")}.mbox`;
    let path: string | null = null;
    await this.line.attempt(async () => {
      path = await pickSaveFile({
        title: t.mail.files.exportMbox,
        defaultPath: saveStart(name),
        filters: MBOX_FILTERS,
      });
    });
    if (!path) return;
    const chosen: string = path;
    const report = await this.withProgress("export", () =>
      invoke("cmd_postel_export_mbox", { folderId: f.id, path: chosen }),
    );
    if (report) this.info.value = t.mail.files.exported(report.messages, report.skipped, chosen);
  };

  /** The .mbox file chosen; where it goes is asked next (a new folder named after the file, at first). */
  readonly chooseMbox = async (): Promise<void> => {
    await this.line.attempt(async () => {
      const path = await pickFile({ title: t.mail.files.importMbox, filters: MBOX_FILTERS });
      if (path) this.choice.value = { path, into: "new", name: stemOf(path) || t.mail.files.importedName };
    });
  };

  readonly importMbox = async (a: PostelAccount, here: MailFolder | null): Promise<void> => {
    const c = this.choice.value;
    if (!c) return;
    if (c.into === "new" && !c.name.trim()) {
      this.error.value = t.mail.files.nameNeeded;
      return;
    }
    this.choice.value = null;
    const report = await this.withProgress("import", () =>
      invoke(
        "cmd_postel_import_mbox",
        c.into === "here" && here
          ? { path: c.path, folderId: here.id }
          : { path: c.path, accountId: a.id, newFolder: c.name.trim() },
      ),
    );
    if (!report) return;
    this.info.value = t.mail.files.imported(report.messages, report.skipped);
    // The folder it went into, listed again and shown.
    await this.mail.showImported(report.folderId);
  };
}

/** The transfers of the session signed in. */
export const transferStore = sessionStore(() => new TransferStore(mailStore()));
