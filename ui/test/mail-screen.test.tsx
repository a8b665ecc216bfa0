// The mail screen reads a hostile mail through the fake core and shows it inert; the password of
// a new account goes to the core once and leaves the form.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { MailScreen } from "../src/screens/mail/MailScreen";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
};

describe("mail screen", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  let sendFailure: unknown = null;
  let testFailure: unknown = null;
  const account = {
    id: "a1",
    email: "camille@example.org",
    displayName: "Camille",
    imapHost: "127.0.0.1",
    imapPort: 993,
    smtpHost: "127.0.0.1",
    smtpPort: 465,
    useTls: true,
  };
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    sendFailure = null;
    testFailure = null;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        switch (cmd) {
          case "cmd_postel_list_accounts":
            return [account];
          case "cmd_postel_fetch":
            return [
              {
                uid: 7,
                fromName: "Élodie",
                fromEmail: "elodie@example.org",
                subject: "=?UTF-8?Q?R=C3=A9union_d'=C3=A9t=C3=A9?=",
                snippet: "Bonjour",
                date: 0,
              },
            ];
          case "cmd_postel_fetch_body":
            return {
              uid: 7,
              body: '<p>Rendez-vous à <b>Quimper</b>.</p><script>window.__pwned=1</script><img src="https://evil.example/p.gif" onerror="window.__pwned=2"><a href="javascript:window.__pwned=3">ici</a><form action="https://evil.example/"><input name=p></form>',
            };
          case "cmd_postel_save_account":
            return account;
          case "cmd_postel_send":
            if (sendFailure) throw sendFailure;
            return null;
          case "cmd_postel_test":
            // A passed test answers no value at all.
            if (testFailure) throw testFailure;
            return undefined;
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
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
    await act(() => f.requestSubmit());
    await flush();
    const save = calls.find(([c]) => c === "cmd_postel_save_account")![1];
    expect(save.password).toBe("mot-de-passe");
    expect(save.input).toEqual({
      email: "camille@example.org",
      displayName: "",
      imapHost: "127.0.0.1",
      imapPort: 993,
      smtpHost: "127.0.0.1",
      smtpPort: 465,
      useTls: true,
    });
    expect(root.innerHTML).not.toContain("mot-de-passe");
  });

  it("shows the encoded subject decoded, and a refused send in the user's words with the message kept", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    expect(root.querySelector("#mail-messages")!.textContent).toContain("Réunion d'été");
    const compose = async (to: string) => {
      await act(() => (root.querySelector("#mail-compose") as HTMLElement).click());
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
    sendFailure = { kind: "Smtp", message: "to: more than one address" };
    await compose("a@example.org, b@example.org");
    expect(root.querySelector(".error")!.textContent).toBe(t.mail.errors.to);
    const kept = root.querySelector("#mail-compose-form") as HTMLFormElement;
    expect((kept.elements.namedItem("body") as HTMLTextAreaElement).value).toBe("Bonjour à tous");
    sendFailure = null;
    (kept.elements.namedItem("to") as HTMLInputElement).value = " elodie@example.org ";
    await act(() => {
      (kept.elements.namedItem("to") as HTMLInputElement).dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => kept.requestSubmit());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_postel_send").at(-1)![1]).toEqual({
      id: "a1",
      to: "elodie@example.org",
      subject: "Été",
      body: "Bonjour à tous",
    });
    expect(root.querySelector("#mail-compose-form")).toBeNull();
    expect(root.textContent).toContain(t.mail.sentTo("elodie@example.org"));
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
    const m = root.querySelector("#mail-compose-form") as HTMLFormElement;
    await act(() =>
      c(m, [
        ["to", "elodie@example.org"],
        ["subject", "Été"],
        ["body", "Bonjour"],
      ]),
    );
    await act(() => m.requestSubmit());
    await flush();
    expect(calls.find(([k]) => k === "cmd_postel_send")![1]).toEqual({
      id: "a1",
      to: "elodie@example.org",
      subject: "Été",
      body: "Bonjour",
    });
  });

  it("says the connection test's outcome beside its button, success or failure", async () => {
    await act(() => render(<MailScreen />, root));
    await flush();
    await act(() => (root.querySelector("#mail-test") as HTMLElement).click());
    await flush();
    expect(root.querySelector(".mail-side #mail-test-result")?.textContent).toBe(t.mail.tested);
    testFailure = { kind: "Imap", message: "login: NO [AUTHENTICATIONFAILED]" };
    await act(() => (root.querySelector("#mail-test") as HTMLElement).click());
    await flush();
    const r = root.querySelector(".mail-side #mail-test-result")!;
    expect(r.classList.contains("error")).toBe(true);
    expect(r.textContent).toBe(t.mail.errors.login);
  });
});
