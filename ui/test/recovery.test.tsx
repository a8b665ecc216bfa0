// The forgotten-password form: words checked against the list, completed, spread from a paste,
// and the phrase sent to the core once, in the core's canonical form; the core's refusals in French.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { phase, profile } from "../src/app/session";
import { RecoverPassword } from "../src/screens/auth/RecoverPassword";
import {
  checkPhrase,
  completeWord,
  completions,
  recoveryWords,
  spreadWords,
  wordState,
} from "../src/screens/auth/recovery";
import { tr } from "../src/screens/auth/text";

// A phrase of list words (the form checks the words; the checksum is the core's).
const PHRASE =
  "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual";

describe("recovery words", () => {
  it("reads the whole list", () => {
    const w = recoveryWords();
    expect(w.length).toBe(2048);
    expect([w[0], w[2047]]).toEqual(["abandon", "zoo"]);
  });

  it.each([
    ["abandon", "word"],
    ["  Abandon ", "word"],
    ["aba", "partial"],
    ["zzz", "unknown"],
    ["", "empty"],
  ] as const)("judges %j as %s", (typed, state) => {
    expect(wordState(typed)).toBe(state);
  });

  it.each([
    ["aba", "abandon"],
    ["act", "act"], // a word in its own right, though "action" begins with it
    ["ab", "ab"], // several words begin so
    ["ZOO", "zoo"],
    ["qqq", "qqq"],
  ])("completes %j to %j", (typed, done) => {
    expect(completeWord(typed)).toBe(done);
  });

  it("offers the words that begin with what is typed", () => {
    expect(completions("acc")).toEqual(["access", "accident", "account", "accuse"]);
    expect(completions("")).toEqual([]);
  });

  it("spreads a pasted phrase from the box it lands in, in any spacing", () => {
    const boxes = Array.from({ length: 24 }, () => "");
    const pasted = spreadWords(boxes, 0, PHRASE.split(" ").join("\n\t "));
    expect(pasted.join(" ")).toBe(PHRASE);
    const later = spreadWords(boxes, 22, "zoo  wrist   extra");
    expect(later.slice(21)).toEqual(["", "zoo", "wrist"]);
  });

  it("says the first word that is not in the list, or how many are missing", () => {
    const words = PHRASE.split(" ");
    expect(checkPhrase(words)).toEqual({ ok: true, phrase: PHRASE });
    expect(checkPhrase(words.map((w, i) => (i === 4 ? "abov" : w)))).toEqual({
      ok: false,
      unknown: { index: 4, word: "abov" },
    });
    expect(checkPhrase(words.map((w, i) => (i > 20 ? "" : w)))).toEqual({ ok: false, missing: 3 });
  });
});

describe("forgotten-password form", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  let refusal: unknown = null;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    refusal = null;
    phase.value = { kind: "recover" };
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        if (cmd === "cmd_auth_restore_with_recovery") {
          if (refusal) throw refusal;
          return { user_id: "u", display_name: "Camille", email: "c@example.org", created_at: 0, updated_at: 0 };
        }
        if (cmd === "cmd_auth_get_profile")
          return { user_id: "u", display_name: "Camille", email: "c@example.org", created_at: 0, updated_at: 0 };
        return null;
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    profile.value = null;
  });

  const flush = async () => {
    for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
  };
  const paste = async (text: string) => {
    const box = root.querySelector("input[name=w1]") as HTMLInputElement;
    const e = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: { getData: () => text } });
    await act(() => {
      box.dispatchEvent(e);
    });
  };
  const submit = async (pw: string, again = pw) => {
    (root.querySelector("input[name=password]") as HTMLInputElement).value = pw;
    (root.querySelector("input[name=confirm]") as HTMLInputElement).value = again;
    await act(() => (root.querySelector("#recover-form") as HTMLFormElement).requestSubmit());
    await flush();
  };
  const typeIn = async (n: number, v: string) => {
    const box = root.querySelector(`input[name=w${n}]`) as HTMLInputElement;
    await act(() => {
      box.value = v;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const restoreCalls = () => calls.filter(([c]) => c === "cmd_auth_restore_with_recovery");

  it("sends the pasted phrase once, lower-cased and single-spaced, and opens the session", async () => {
    await act(() => render(<RecoverPassword />, root));
    await paste(PHRASE.toUpperCase().split(" ").join("  \n"));
    expect(root.querySelectorAll("li.state-word").length).toBe(24);
    await submit("nouveau-secret-9");
    expect(restoreCalls()).toEqual([
      ["cmd_auth_restore_with_recovery", { recoveryPhrase: PHRASE, newPassword: "nouveau-secret-9" }],
    ]);
    expect(phase.value).toEqual({ kind: "in" });
    expect(profile.value?.display_name).toBe("Camille");
    expect((root.querySelector("input[name=password]") as HTMLInputElement | null)?.value ?? "").toBe("");
  });

  it("refuses before asking the core: an unknown word, a missing word, two passwords that differ", async () => {
    await act(() => render(<RecoverPassword />, root));
    await paste(PHRASE.replace("absurd", "absurde"));
    await submit("nouveau-secret-9");
    expect(root.querySelector(".error")?.textContent).toBe(tr.unknownWord(9, "absurde"));
    expect(root.querySelector("li.state-unknown input")?.getAttribute("name")).toBe("w9");
    // The count says the red box too, rather than all 24 words being fine.
    expect(root.querySelector("#recover-count")?.textContent).toBe("24 mots saisis sur 24 · 1 mot inconnu (mot 9)");
    await typeIn(9, "absurd");
    expect(root.querySelector("#recover-count")?.textContent).toBe("24 mots saisis sur 24");
    await typeIn(24, "");
    await submit("nouveau-secret-9");
    expect(root.querySelector(".error")?.textContent).toBe(tr.missing(1));
    await typeIn(24, "actual");
    await submit("nouveau-secret-9", "autre-chose-9");
    expect(root.querySelector(".error")?.textContent).toBe(tr.mismatch);
    expect(restoreCalls()).toEqual([]);
  });

  it("says a phrase the core refuses in French, and keeps the words for a correction", async () => {
    refusal = { kind: "InvalidRecoveryPhrase" };
    await act(() => render(<RecoverPassword />, root));
    await paste(PHRASE);
    await submit("nouveau-secret-9");
    expect(root.querySelector(".error")?.textContent).toBe(tr.wrongPhrase);
    expect(phase.value).toEqual({ kind: "recover" });
    expect((root.querySelector("input[name=w24]") as HTMLInputElement).value).toBe("actual");
    refusal = { kind: "InvalidInput", message: "Nouveau mot de passe obligatoire" };
    await submit("nouveau-secret-9");
    expect(root.querySelector(".error")?.textContent).toBe("Nouveau mot de passe obligatoire");
  });

  it("completes a word when its start leaves no choice, and moves on at a space", async () => {
    await act(() => render(<RecoverPassword />, root));
    const box = (n: number) => root.querySelector(`input[name=w${n}]`) as HTMLInputElement;
    await act(() => {
      box(1).value = "aba ";
      box(1).dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(box(1).value).toBe("abandon");
    expect(document.activeElement).toBe(box(2));
    await act(() => {
      box(2).value = "acc";
      box(2).dispatchEvent(new Event("input", { bubbles: true }));
    });
    const offers = [...root.querySelectorAll("#recover-offers button")].map((b) => b.textContent);
    expect(offers).toEqual(["access", "accident", "account", "accuse"]);
    await act(() => (root.querySelectorAll("#recover-offers button")[2] as HTMLButtonElement).click());
    expect(box(2).value).toBe("account");
    expect(document.activeElement).toBe(box(3));
  });
});
