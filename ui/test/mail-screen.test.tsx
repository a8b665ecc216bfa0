// The mail screen reads a hostile mail through the fake core and shows it inert; the password of
// a new account goes to the core once and leaves the form; an attachment too large for the
// application is said so.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import type { PostelAccount } from "../src/core/records";
import { MailScreen } from "../src/screens/mail/MailScreen";
import { sanitizeMail } from "../src/screens/mail/sanitize";
import { Compose } from "../src/screens/mail/Compose";
import { MessageView } from "../src/screens/mail/MessageView";
import { mailStore } from "../src/screens/mail/store";
import { endSession } from "../src/app/session";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

describe("mail screen", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  let sendFailure: unknown = null;
  let testFailure: unknown = null;
  const account: PostelAccount = {
    id: "a1",
    email: "camille@example.org",
    displayName: "Camille",
    imapHost: "127.0.0.1",
    imapPort: 993,
    smtpHost: "127.0.0.1",
    smtpPort: 465,
    useTls: true,
    username: "camille@example.org",
    imapSecurity: "tls",
    smtpSecurity: "tls",
    auth: "password",
  };
  const inbox = {
    id: "f1",
    name: "INBOX",
    displayName: "INBOX",
    delimiter: "/",
    specialUse: "inbox",
    total: 3,
    unseen: 1,
    complete: true,
    syncedAt: 0,
  };
  const item = (id: number, subject: string, threadId: string, date: number) => ({
    id,
    folderId: "f1",
    uid: id,
    threadId,
    subject,
    fromName: "Élodie",
    fromEmail: "elodie@example.org",
    to: [{ name: "", email: "camille@example.org" }],
    date,
    flags: 0,
    hasAttachments: false,
    snippet: "Bonjour",
    bodyLocal: false,
  });
  const items = [
    item(7, "=?UTF-8?Q?R=C3=A9union_d'=C3=A9t=C3=A9?=", "t7", 3000),
    item(8, "Re: Budget", "budget@x", 2000),
    item(9, "Budget", "budget@x", 1000),
  ];
  const hostile =
    '<p>Rendez-vous à <b>Quimper</b>.</p><script>window.__pwned=1</script><img src="https://evil.example/p.gif" onerror="window.__pwned=2"><a href="javascript:window.__pwned=3">ici</a><form action="https://evil.example/"><input name=p></form>';
  let checkOutcome: unknown = null;
  let openedAttachments: unknown[] = [];
  beforeEach(() => {
    openedAttachments = [];
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    sendFailure = null;
    testFailure = null;
    checkOutcome = {
      imap: { ok: true, kind: "", message: "" },
      smtp: { ok: true, kind: "", message: "" },
    };
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        switch (cmd) {
          case "cmd_postel_list_accounts":
            return [account];
          case "cmd_postel_list_folders":
            return [inbox];
          case "cmd_postel_list_messages":
            return items;
          case "cmd_postel_sync_folder":
            return { added: 0, updated: 0, removed: 0, reset: false, more: false, folder: inbox };
          case "cmd_postel_open_message": {
            const it = items.find((m) => m.id === (args as { id: number }).id)!;
            return {
              item: { ...it, flags: 1, bodyLocal: true },
              cc: [],
              replyTo: [],
              messageId: "m@x",
              inReplyTo: "",
              references: "",
              text: "Bonjour",
              html: it.id === 7 ? hostile : "",
              attachments:
                it.id === 9
                  ? [
                      {
                        index: 0,
                        name: "../../.config/autostart/x.desktop",
                        contentType: "",
                        contentId: "",
                        inline: false,
                        size: 3,
                      },
                    ]
                  : openedAttachments,
            };
          }
          case "cmd_postel_get_attachment":
            return {
              name: "../../.config/autostart/x.desktop",
              saveName: "x.desktop",
              contentType: "",
              data: btoa("abc"),
            };
          case "plugin:dialog|save":
            return null;
          case "cmd_postel_answer":
            return {
              to: ['"Élodie" <elodie@example.org>'],
              cc: [],
              subject: "Re: Budget",
              body: "\n\nÉlodie a écrit :\n> Bonjour\n",
              replyOf: (args as { id: number }).id,
              mode: "reply",
              attachments: [],
            };
          case "cmd_postel_save_account":
            return account;
          case "cmd_postel_open_draft":
            return {
              to: ["elodie@example.org"],
              cc: [],
              subject: "Brouillon",
              body: "Bonjour",
              html: '<p><strong>Bonjour</strong></p><p><img src="data:image/png;base64,iVBORw0KGgo=" alt="plan"></p>',
              attachments: [],
              replyOf: 9,
              mode: "reply",
              draftId: (args as { id: number }).id,
            };
          case "cmd_postel_get_signature":
            return { text: "Camille, service courrier", html: "" };
          case "cmd_postel_send_message":
            if (sendFailure) throw sendFailure;
            return { sentCopy: true, sentCopyError: "" };
          case "cmd_postel_check_account":
            if (testFailure) throw testFailure;
            return checkOutcome;
          case "cmd_postel_oauth_providers":
            return [
              {
                id: "google",
                name: "Google",
                available: false,
                imapHost: "imap.gmail.com",
                imapPort: 993,
                imapSecurity: "tls",
                smtpHost: "smtp.gmail.com",
                smtpPort: 465,
                smtpSecurity: "tls",
              },
            ];
          case "cmd_postel_oauth_start":
            return {
              flow: "f1",
              url: "https://id.example.org/authorize?state=s",
              redirectUri: "http://127.0.0.1:5555/",
              providerName: "https://id.example.org",
            };
          case "cmd_postel_oauth_finish":
            return { ...account, auth: "oauth2" };
          case "cmd_carnet_complete":
            return (args as { text: string }).text === "ele"
              ? [
                  {
                    contactId: "c1",
                    name: "Élodie Müller",
                    email: "elodie@example.org",
                    mailbox: "Élodie Müller <elodie@example.org>",
                    group: false,
                    members: [],
                  },
                  {
                    contactId: "g1",
                    name: "Équipe",
                    email: "",
                    mailbox: "Équipe",
                    group: true,
                    members: ["Élodie Müller <elodie@example.org>", "jean@example.com"],
                  },
                ]
              : [];
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    // New mail and address book stores for each case, as for each session.
    endSession();
    root.remove();
    setBridgeForTests(undefined);
    delete (window as { __pwned?: number }).__pwned;
  });

  it("shows a hostile mail without running or fetching anything", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    const msg = root.querySelector("#mail-message")!;
    expect(msg.textContent).toContain("Rendez-vous à Quimper.");
    expect(msg.textContent).toContain(t.mail.blocked(1));
    for (const a of msg.querySelectorAll("a")) (a as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 20));
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    expect(msg.querySelectorAll("script, form, input, img[src], [onerror], a[href]").length).toBe(0);
  });

  it("groups a conversation and opens each of its messages", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    const list = root.querySelector("#mail-messages")!;
    expect(list.querySelectorAll(".mail-thread").length).toBe(1);
    expect(list.querySelector(".mail-thread")!.textContent).toContain(t.mail.threadCount(2));
    expect(list.querySelectorAll(".mail-item").length).toBe(2);
    await act(() => (list.querySelector(".mail-thread > button") as HTMLElement).click());
    expect(list.querySelectorAll(".mail-item").length).toBe(3);
  });

  it("answers a message with its quote and an attachment", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    const rows = root.querySelectorAll("#mail-messages .mail-item");
    await act(() => (rows[1] as HTMLElement).click());
    await flush();
    await act(() => (root.querySelector("#mail-reply") as HTMLElement).click());
    await flush();
    const f = root.querySelector("#mail-compose-form") as HTMLFormElement;
    expect((f.elements.namedItem("to") as HTMLInputElement).value).toBe('"Élodie" <elodie@example.org>');
    // Quoted in a quote block of the formatted text, under the signature.
    const editor = root.querySelector("#mail-body-editor")!;
    expect(editor.querySelector("blockquote")!.textContent).toBe("Bonjour");
    expect(editor.textContent).toContain("-- Camille, service courrier");
    await act(() => mailStore().attachFiles([new File(["été"], "notes été.txt", { type: "text/plain" })]));
    expect(root.querySelector("#mail-compose-attachments")!.textContent).toContain("notes été.txt");
    await act(() => f.requestSubmit());
    await flush();
    const sent = calls.find(([c]) => c === "cmd_postel_send_message")![1] as { mail: Record<string, unknown> };
    expect(sent.mail.html).toContain("<blockquote>");
    expect(sent.mail.body).toContain("-- \nCamille, service courrier\n\nÉlodie a écrit\u00a0:\n> ");
    expect(sent.mail).toMatchObject({
      to: ['"Élodie" <elodie@example.org>'],
      subject: "Re: Budget",
      replyOf: 8,
      mode: "reply",
      attachments: [{ name: "notes été.txt", contentType: "text/plain", data: btoa("\xc3\xa9t\xc3\xa9") }],
    });
    expect(root.textContent).toContain(t.mail.sent);
  });

  it("quotes a hostile HTML mail inert, and what it sends stays inert in its own view", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    await act(() => (root.querySelector("#mail-reply") as HTMLElement).click());
    await flush();
    const quote = root.querySelector("#mail-body-editor blockquote")!;
    expect(quote.innerHTML).toBe("<p>Rendez-vous à <strong>Quimper</strong>.</p><p>ici</p>");
    const editor = root.querySelector("#mail-body-editor")!;
    expect(editor.querySelectorAll("script, img, form, input, [onerror], a").length).toBe(0);
    await act(() => (root.querySelector("#mail-compose-form") as HTMLFormElement).requestSubmit());
    await flush();
    const sent = calls.find(([c]) => c === "cmd_postel_send_message")![1] as { mail: { html: string } };
    for (const bad of ["script", "evil.example", "onerror", "javascript:", "<form", "<img", "__pwned"]) {
      expect(sent.mail.html).not.toContain(bad);
    }
    // Shown again (its copy in Sent), it has nothing left to block and runs nothing.
    const shown = sanitizeMail(sent.mail.html);
    expect(shown.blockedImages).toBe(0);
    expect(shown.html).toBe(sent.mail.html);
    await new Promise((r) => setTimeout(r, 20));
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("takes a draft up again with its format and sends it in its place", async () => {
    const drafts = { ...inbox, id: "d1", name: "Drafts", specialUse: "drafts" };
    mailStore().current.value = account;
    mailStore().folders.value = [inbox, drafts];
    mailStore().opened.value = {
      item: { ...item(50, "Brouillon", "t50", 1), folderId: "d1", flags: 17, bodyLocal: true },
      cc: [],
      replyTo: [],
      messageId: "d@x",
      inReplyTo: "m@x",
      references: "",
      text: "Bonjour",
      html: "<p><strong>Bonjour</strong></p>",
      attachments: [],
    };
    await act(() =>
      render(
        <>
          <MessageView />
          <Compose />
        </>,
        root,
      ),
    );
    await act(() => (root.querySelector("#mail-resume-draft") as HTMLElement).click());
    await flush();
    const editor = root.querySelector("#mail-body-editor")!;
    expect(editor.querySelector("strong")!.textContent).toBe("Bonjour");
    expect(editor.querySelector("img[alt=plan]")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    await act(() => (root.querySelector("#mail-compose-form") as HTMLFormElement).requestSubmit());
    await flush();
    const sent = calls.find(([c]) => c === "cmd_postel_send_message")![1] as { mail: Record<string, unknown> };
    expect(sent.mail).toMatchObject({
      to: ["elodie@example.org"],
      subject: "Brouillon",
      body: "Bonjour\n[plan]",
      html: '<p><strong>Bonjour</strong></p><p><img src="data:image/png;base64,iVBORw0KGgo=" alt="plan"></p>',
      draftId: 50,
      replyOf: 9,
      mode: "reply",
    });
  });

  it("proposes only the core's plain name when an attachment is saved", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-messages .mail-thread > button") as HTMLElement).click());
    const rows = root.querySelectorAll("#mail-messages .mail-item");
    await act(() => (rows[rows.length - 1] as HTMLElement).click());
    await flush();
    const save = root.querySelector("#mail-attachments button") as HTMLElement;
    await act(() => save.click());
    await flush();
    const dialog = calls.find(([c]) => c === "plugin:dialog|save")![1] as { options: { defaultPath: string } };
    expect(dialog.options.defaultPath).toBe("x.desktop");
  });

  it("completes a recipient from the address books, a group as its members", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-compose") as HTMLElement).click());
    await flush();
    const f = root.querySelector("#mail-compose-form") as HTMLFormElement;
    const type = async (name: string, value: string) => {
      const i = f.elements.namedItem(name) as HTMLInputElement;
      i.value = value;
      await act(() => {
        i.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await flush();
      return i;
    };
    const key = async (i: HTMLInputElement, k: string) =>
      act(() => {
        i.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
      });
    // Typed after an address already there: only the word being written is completed.
    const to = await type("to", "paul@example.net, ele");
    expect(calls.at(-1)).toEqual(["cmd_carnet_complete", { text: "ele", limit: 8 }]);
    const options = root.querySelectorAll("#mail-suggest-to [role=option]");
    expect(options.length).toBe(2);
    expect(options[0]!.textContent).toContain("Élodie Müller");
    expect(options[1]!.textContent).toContain(t.mail.book.members(2));
    await key(to, "Enter");
    expect(to.value).toBe("paul@example.net, Élodie Müller <elodie@example.org>, ");
    expect(root.querySelector("#mail-suggest-to")).toBeNull();

    const cc = await type("cc", "ele");
    await key(cc, "ArrowDown");
    expect(root.querySelector("#mail-suggest-cc [aria-selected=true]")!.textContent).toContain("Équipe");
    await key(cc, "Enter");
    expect(cc.value).toBe("Élodie Müller <elodie@example.org>, jean@example.com, ");
    // Nothing known: no list; Escape closes one.
    await type("bcc", "zz");
    expect(root.querySelector("#mail-suggest-bcc")).toBeNull();
    const again = await type("bcc", "ele");
    await key(again, "Escape");
    expect(root.querySelector("#mail-suggest-bcc")).toBeNull();
  });

  it("sends the password of a new account once and clears it from the form", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-add") as HTMLElement).click());
    const f = root.querySelector("#mail-account-form") as HTMLFormElement;
    for (const [n, v] of [
      ["email", "camille@example.org"],
      ["imapHost", "127.0.0.1"],
      ["smtpHost", "127.0.0.1"],
      ["password", "mot-de-passe"],
    ]) {
      const i = f.elements.namedItem(n!) as HTMLInputElement;
      i.value = v!;
      await act(() => {
        i.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    const before = calls.length;
    await act(() => f.requestSubmit());
    for (let i = 0; i < 4; i++) await flush();
    // The account saved is picked once: one listing of its folders, one synchronisation.
    const after = calls.slice(before).map(([c]) => c);
    expect(after.filter((c) => c === "cmd_postel_sync_folder").length).toBe(1);
    const save = calls.find(([c]) => c === "cmd_postel_save_account")![1];
    expect(save.password).toBe("mot-de-passe");
    expect(save.input).toEqual({
      email: "camille@example.org",
      displayName: "",
      imapHost: "127.0.0.1",
      imapPort: 993,
      smtpHost: "127.0.0.1",
      smtpPort: 587,
      useTls: true,
      username: "",
      imapSecurity: "tls",
      smtpSecurity: "starttls",
    });
    expect(root.innerHTML).not.toContain("mot-de-passe");
  });

  it("shows the encoded subject decoded, and a refused send in the user's words with the message kept", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    expect(root.querySelector("#mail-messages")!.textContent).toContain("Réunion d'été");
    const compose = async (to: string) => {
      await act(() => (root.querySelector("#mail-compose") as HTMLElement).click());
      await flush();
      // A text alone, typed in its box.
      await act(() => (root.querySelector("#mail-format-mode") as HTMLElement).click());
      const f = root.querySelector("#mail-compose-form") as HTMLFormElement;
      for (const [n, v] of [
        ["to", to],
        ["subject", "Été"],
        ["body", "Bonjour à tous"],
      ]) {
        const i = f.elements.namedItem(n!) as HTMLInputElement;
        i.value = v!;
        await act(() => {
          i.dispatchEvent(new Event("input", { bubbles: true }));
        });
      }
      await act(() => f.requestSubmit());
      await flush();
    };
    sendFailure = { kind: "Smtp", message: "to: not one mailbox" };
    await compose("a@example.org, pas une adresse");
    expect(root.querySelector(".error")!.textContent).toBe(t.mail.errors.to);
    const kept = root.querySelector("#mail-compose-form") as HTMLFormElement;
    expect((kept.elements.namedItem("body") as HTMLTextAreaElement).value).toBe("Bonjour à tous");
    // Cut after the message went out: said as perhaps sent, not as refused, and the message kept.
    sendFailure = { kind: "Smtp", message: "may have been sent: Connection Lost: operation timed out" };
    await act(() => kept.requestSubmit());
    await flush();
    expect(root.querySelector(".error")!.textContent).toBe(t.mail.errors.maybeSent);
    expect((kept.elements.namedItem("body") as HTMLTextAreaElement).value).toBe("Bonjour à tous");
    sendFailure = null;
    (kept.elements.namedItem("to") as HTMLInputElement).value = " elodie@example.org ";
    await act(() => {
      (kept.elements.namedItem("to") as HTMLInputElement).dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => kept.requestSubmit());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_postel_send_message").at(-1)![1]).toMatchObject({
      id: "a1",
      mail: { to: ["elodie@example.org"], cc: [], bcc: [], subject: "Été", body: "Bonjour à tous" },
    });
    expect(root.querySelector("#mail-compose-form")).toBeNull();
    expect(root.textContent).toContain(t.mail.sent);
    expect(root.querySelector(".error")!.textContent).toBe("");
  });

  it("keeps every field typed before the next redraw", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-add") as HTMLElement).click());
    const f = root.querySelector("#mail-account-form") as HTMLFormElement;
    const c = (form: HTMLFormElement, values: [string, string][]) => {
      for (const [n, v] of values) {
        const i = form.elements.namedItem(n) as HTMLInputElement;
        i.value = v;
        i.dispatchEvent(new Event("input", { bubbles: true }));
      }
    };
    // All in one go, as a paste or an autofill does.
    await act(() =>
      c(f, [
        ["email", "camille@example.org"],
        ["imapHost", "imap.example.org"],
        ["imapPort", "1993"],
        ["smtpHost", "smtp.example.org"],
        ["password", "pw"],
      ]),
    );
    await act(() => f.requestSubmit());
    await flush();
    expect(calls.find(([k]) => k === "cmd_postel_save_account")![1].input).toMatchObject({
      email: "camille@example.org",
      imapHost: "imap.example.org",
      imapPort: 1993,
      smtpHost: "smtp.example.org",
    });
    await act(() => (root.querySelector("#mail-compose") as HTMLElement).click());
    await flush();
    await act(() => (root.querySelector("#mail-format-mode") as HTMLElement).click());
    const m = root.querySelector("#mail-compose-form") as HTMLFormElement;
    await act(() =>
      c(m, [
        ["to", "elodie@example.org; Bob <bob@example.org>"],
        ["cc", '"Dupont, Jean" <jean@example.org>'],
        ["subject", "Été"],
        ["body", "Bonjour"],
      ]),
    );
    await act(() => m.requestSubmit());
    await flush();
    expect(calls.find(([k]) => k === "cmd_postel_send_message")![1]).toMatchObject({
      id: "a1",
      mail: {
        to: ["elodie@example.org", "Bob <bob@example.org>"],
        cc: ['"Dupont, Jean" <jean@example.org>'],
        subject: "Été",
        body: "Bonjour",
      },
    });
  });

  it("counts a message read, unread again or deleted in its folder's badge", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    const badge = () => root.querySelector("#mail-folders .badge")?.textContent ?? "";
    expect(badge()).toBe("1");
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    expect(badge()).toBe("");
    const unread = [...root.querySelectorAll("#mail-message button")].find((b) => b.textContent === t.mail.markUnread);
    await act(() => (unread as HTMLElement).click());
    await flush();
    expect(badge()).toBe("1");
    const del = root.querySelector("#mail-delete") as HTMLElement;
    // Deleting is one action among the others, not the screen's main one.
    expect(del.classList.contains("ghost")).toBe(true);
    await act(() => del.click());
    await flush();
    expect(badge()).toBe("");
  });

  it("titles the form after what it writes: a new message or a reply", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    const title = () => root.querySelector("#mail-compose-form h2")?.textContent;
    await act(() => (root.querySelector("#mail-compose") as HTMLElement).click());
    await flush(); // the account's signature is asked for first
    expect(title()).toBe("Nouveau message");
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    await act(() => (root.querySelector("#mail-reply") as HTMLElement).click());
    await flush();
    expect(title()).toBe("Réponse");
  });

  it("says the connection test's outcome beside its button, success or failure", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-test") as HTMLElement).click());
    await flush();
    expect(root.querySelector(".mail-side #mail-test-result")?.textContent).toBe(t.mail.tested);
    checkOutcome = {
      imap: { ok: false, kind: "Imap", message: "login: NO [AUTHENTICATIONFAILED]" },
      smtp: { ok: true, kind: "", message: "" },
    };
    await act(() => (root.querySelector("#mail-test") as HTMLElement).click());
    await flush();
    const r = root.querySelector(".mail-side #mail-test-result")!;
    expect(r.classList.contains("error")).toBe(true);
    expect(r.textContent).toBe(t.mail.errors.login);
  });

  it("says an attachment left on the server is too large, with nothing to save", async () => {
    const part = { contentId: "", inline: false, contentType: "application/octet-stream" };
    openedAttachments = [
      { ...part, index: 0, name: "petit.png", size: 10, tooLarge: false },
      { ...part, index: 1, name: "plans.bin", size: 62914560, tooLarge: true },
    ];
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-messages .mail-item") as HTMLElement).click());
    await flush();
    const rows = [...root.querySelectorAll("#mail-attachments li")];
    expect(rows.map((r) => r.querySelectorAll("button").length)).toEqual([1, 0]);
    const large = rows[1]?.textContent ?? "";
    expect(large).toContain("plans.bin");
    expect(large).toContain("60.0 Mo");
    expect(large).toContain(t.mail.attachment_too_large);
  });

  it("signs in with OAuth2 only once the user agreed to open the browser", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-add") as HTMLElement).click());
    const f = root.querySelector("#mail-account-form") as HTMLFormElement;
    const auth = f.elements.namedItem("auth") as HTMLSelectElement;
    auth.value = "oauth2";
    await act(() => {
      auth.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    // No password asked; the table's provider without a client id cannot be chosen.
    expect(f.elements.namedItem("password")).toBeNull();
    const google = [...(f.elements.namedItem("provider") as HTMLSelectElement).options].find(
      (o) => o.value === "google",
    )!;
    expect(google.disabled).toBe(true);
    for (const [n, v] of [
      ["issuer", "https://id.example.org"],
      ["clientId", "client-1"],
      ["email", "camille@example.org"],
      ["imapHost", "127.0.0.1"],
      ["smtpHost", "127.0.0.1"],
    ]) {
      const i = f.elements.namedItem(n!) as HTMLInputElement;
      i.value = v!;
      await act(() => {
        i.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    await act(() => f.requestSubmit());
    await flush();
    expect(calls.find(([c]) => c === "cmd_postel_oauth_start")![1]).toEqual({
      provider: "other",
      email: "camille@example.org",
      issuer: "https://id.example.org",
      clientId: "client-1",
    });
    // Asked first, the provider's host named; the browser not opened yet.
    expect(root.querySelector("#mail-sign-in")!.textContent).toContain("id.example.org");
    expect(calls.some(([c]) => c === "cmd_postel_oauth_open")).toBe(false);
    await act(() => (root.querySelector("#mail-open-browser") as HTMLElement).click());
    await flush();
    const names = calls.map(([c]) => c);
    expect(names.indexOf("cmd_postel_oauth_open")).toBeLessThan(names.indexOf("cmd_postel_oauth_finish"));
    expect(calls.find(([c]) => c === "cmd_postel_oauth_finish")![1]).toMatchObject({
      flow: "f1",
      input: { email: "camille@example.org", imapHost: "127.0.0.1" },
    });
    expect(root.querySelector("#mail-account-form")).toBeNull();
  });
});
