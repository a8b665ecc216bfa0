// The mail screen's files and the truth of its search: a message saved as .eml through the
// chosen-file command, a folder exported to .mbox with its progress shown, an .mbox imported into
// a new folder named after the file, and a local search that says which bodies it could not read
// and adds the server's results on demand.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { MailScreen } from "../src/screens/mail/MailScreen";
import { endSession } from "../src/app/session";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

describe("mail files and search reach", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  let finishExport: (() => void) | null = null;
  let listeners: Record<string, (payload: unknown) => void> = {};
  const account = { id: "a1", email: "camille@example.org", displayName: "Camille" };
  const folder = (id: string, name: string, specialUse = "") => ({
    id,
    name,
    displayName: name,
    delimiter: "/",
    specialUse,
    total: 2,
    unseen: 0,
    complete: true,
    syncedAt: 0,
  });
  const inbox = folder("f1", "INBOX", "inbox");
  let folders = [inbox];
  const item = (id: number, subject: string) => ({
    id,
    folderId: "f1",
    uid: id,
    threadId: `t${id}`,
    subject,
    fromName: "Élodie",
    fromEmail: "elodie@example.org",
    to: [],
    date: 1000 * id,
    flags: 1,
    hasAttachments: id === 2,
    snippet: "",
    bodyLocal: false,
  });
  const items = [item(1, "Budget"), item(2, "Facture")];

  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    listeners = {};
    finishExport = null;
    folders = [inbox];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        switch (cmd) {
          case "cmd_postel_list_accounts":
            return [account];
          case "cmd_postel_list_folders":
            return folders;
          case "cmd_postel_list_messages":
            return items;
          case "cmd_postel_sync_folder":
            return { added: 0, updated: 0, removed: 0, reset: false, more: false, folder: inbox };
          case "cmd_postel_open_message":
            return {
              item: items[1],
              cc: [],
              replyTo: [],
              messageId: "m@x",
              inReplyTo: "",
              references: "",
              text: "Bonjour",
              html: "",
              attachments: [],
            };
          case "cmd_postel_search":
            return [items[0]];
          case "cmd_postel_search_reach":
            return { messages: 2, withoutBody: 2 };
          case "cmd_postel_search_server":
            // The folder shown finds the local result again; another folder, one more.
            return (args as { folderId: string }).folderId === "f1"
              ? [items[0]]
              : [{ ...item(3, "Facture 2019"), folderId: "f3" }];
          case "cmd_postel_message_source":
            return { saveName: "Facture.eml", data: btoa("Subject: Facture\r\n\r\nx\r\n") };
          case "plugin:dialog|save":
            return `/home/camille/${(args as { options: { defaultPath: string } }).options.defaultPath}`;
          case "plugin:dialog|open":
            return "/home/camille/Archives 2023.mbox";
          case "cmd_postel_export_mbox":
            listeners["postel:transfer:progress"]?.({ phase: "export", done: 5, total: 10 });
            await new Promise<void>((r) => (finishExport = r));
            return { messages: 10, skipped: 0, bytes: 100, folderId: "f1" };
          case "cmd_postel_import_mbox":
            folders = [inbox, folder("f2", "Archives 2023")];
            return { messages: 3, skipped: 1, bytes: 100, folderId: "f2" };
          default:
            return null;
        }
      },
      listen: (name, cb) => {
        listeners[name] = (payload) => cb({ event: name, payload } as never);
        return () => {
          delete listeners[name];
        };
      },
    });
  });
  afterEach(() => {
    render(null, root);
    // New mail, address book and transfer stores for each case, as for each session.
    endSession();
    root.remove();
    setBridgeForTests(undefined);
  });

  const button = (label: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;

  it("says which bodies the local search could not read, and adds the server's results", async () => {
    folders = [inbox, folder("f3", "Archives"), { ...folder("f4", "Vide"), total: 0 }];
    await act(() => render(<MailScreen />, root));
    await flush();
    const input = root.querySelector("#mail-search") as HTMLInputElement;
    await act(() => {
      input.value = "facture";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector(".mail-search") as HTMLFormElement).requestSubmit());
    await flush();
    expect(root.querySelector("#mail-search-reach")!.textContent).toContain(t.mail.searchNotAll(2));
    expect(root.textContent).toContain(t.mail.results(1));
    await act(() => (root.querySelector("#mail-search-server-too") as HTMLElement).click());
    await flush();
    // Every folder of the account that holds messages, on the server.
    expect(calls.filter(([c]) => c === "cmd_postel_search_server").map(([, a]) => a)).toEqual([
      { folderId: "f1", text: "facture" },
      { folderId: "f3", text: "facture" },
    ]);
    // The local result once, the server's other one added.
    expect(root.textContent).toContain(t.mail.results(2));
    expect(root.querySelector("#mail-search-reach")).toBeNull();
  });

  it("saves a message as .eml through the chosen-file command, named by the core", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    await act(() => button(t.mail.files.saveEml).click());
    await flush();
    const dialog = calls.find(([c]) => c === "plugin:dialog|save")![1] as { options: { defaultPath: string } };
    expect(dialog.options.defaultPath).toBe("Facture.eml");
    const written = calls.find(([c]) => c === "cmd_filra_write_chosen_file")![1];
    expect(written).toEqual({ path: "/home/camille/Facture.eml", data: btoa("Subject: Facture\r\n\r\nx\r\n") });
    expect(root.textContent).toContain(t.mail.savedTo("/home/camille/Facture.eml"));
  });

  it("exports a folder with its progress, then imports an .mbox into a new folder named after the file", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => button(t.mail.files.exportMbox).click());
    await flush();
    // Told while it runs, the buttons waiting.
    expect(root.textContent).toContain(t.mail.files.exporting(5, 10));
    expect(button(t.mail.files.importMbox).disabled).toBe(true);
    await act(() => finishExport!());
    await flush();
    expect(calls.find(([c]) => c === "cmd_postel_export_mbox")![1]).toEqual({
      folderId: "f1",
      path: "/home/camille/Boîte de réception.mbox",
    });
    expect(root.textContent).toContain(t.mail.files.exported(10, 0, "/home/camille/Boîte de réception.mbox"));

    await act(() => button(t.mail.files.importMbox).click());
    await flush();
    const name = root.querySelector("#mail-import-name") as HTMLInputElement;
    expect(name.value).toBe("Archives 2023");
    await act(() => (root.querySelector("#mail-import-choice") as HTMLFormElement).requestSubmit());
    await flush();
    expect(calls.find(([c]) => c === "cmd_postel_import_mbox")![1]).toEqual({
      path: "/home/camille/Archives 2023.mbox",
      accountId: "a1",
      newFolder: "Archives 2023",
    });
    expect(root.textContent).toContain(t.mail.files.imported(3, 1));
    // The new folder listed and shown.
    expect(root.querySelector("#mail-folders")!.textContent).toContain("Archives 2023");
    expect(root.querySelector(".mail-list h2")!.textContent).toBe("Archives 2023");
  });
});
