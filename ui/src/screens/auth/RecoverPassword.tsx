// "Mot de passe oublié ?": a new password set with the recovery phrase. The core re-wraps the
// database key for the new password and opens the session, as a sign-in does.

import { useRef, useState } from "preact/hooks";
import { CoreError } from "../../core/errors";
import { t } from "../../core/i18n";
import { enterSession, phase } from "../../app/session";
import { Busy, ErrorLine, Field, useAction } from "../../app/ui";
import { checkPhrase, completeWord, completions, PHRASE_WORDS, spreadWords, wordState } from "./recovery";
import { resetWithRecovery } from "./store";
import { tr } from "./text";
import "./recovery.css";

const EMPTY = (): string[] => Array.from({ length: PHRASE_WORDS }, () => "");

export function RecoverPassword() {
  const [boxes, setBoxes] = useState<string[]>(EMPTY);
  const [focus, setFocus] = useState(0);
  const inputs = useRef<(HTMLInputElement | null)[]>([]);

  const goTo = (i: number) => {
    const el = inputs.current[Math.min(i, PHRASE_WORDS - 1)];
    el?.focus();
    el?.select();
  };
  // Every change goes through the latest boxes: a box's blur can fire inside another change.
  const setAt = (i: number, word: string) => setBoxes((prev) => prev.map((w, k) => (k === i ? word : w)));
  const completeAt = (i: number) => setBoxes((prev) => prev.map((w, k) => (k === i ? completeWord(w) : w)));
  const choose = (i: number, word: string) => {
    setAt(i, word);
    goTo(i + 1);
  };

  const action = useAction(async (form: HTMLFormElement) => {
    // The boxes as the page holds them now: a word typed just before the submit counts.
    const typed = boxes.map((_, i) => (form.elements.namedItem(`w${i + 1}`) as HTMLInputElement | null)?.value ?? "");
    const check = checkPhrase(typed.map(completeWord));
    if (!check.ok) {
      if ("unknown" in check) {
        goTo(check.unknown.index);
        throw tr.unknownWord(check.unknown.index + 1, check.unknown.word);
      }
      throw tr.missing(check.missing);
    }
    const pw = form.elements.namedItem("password") as HTMLInputElement;
    const again = form.elements.namedItem("confirm") as HTMLInputElement;
    if (pw.value !== again.value) throw tr.mismatch;
    try {
      await resetWithRecovery(check.phrase, pw.value);
    } catch (e) {
      if (e instanceof CoreError && e.kind === "InvalidRecoveryPhrase") throw tr.wrongPhrase;
      if (e instanceof CoreError && e.kind === "InvalidCredentials") throw tr.noAccount;
      throw e;
    }
    // Nothing of the phrase or the password stays in the page once the session is open.
    pw.value = "";
    again.value = "";
    setBoxes(EMPTY());
    await enterSession();
  });

  const filled = boxes.filter((w) => w.trim()).length;
  const unknown = boxes.flatMap((w, i) => (wordState(w) === "unknown" ? [i] : []));
  const current = boxes[focus] ?? "";
  const offers = wordState(current) === "word" ? [] : completions(current, 6);

  return (
    <div class="auth tall">
      <div class="card wide">
        <div class="brand">{t.app.name}</div>
        <h1>{tr.title}</h1>
        <p class="muted">{tr.intro}</p>
        <form
          id="recover-form"
          onSubmit={(e) => {
            e.preventDefault();
            void action.run(e.currentTarget);
          }}
        >
          <fieldset class="phrase-entry">
            <legend>{tr.phrase}</legend>
            <p class="muted small">{tr.pasteHint}</p>
            <ol class="phrase phrase-inputs">
              {boxes.map((w, i) => (
                <li key={i} class={`state-${wordState(w)}`}>
                  <span class="n">{i + 1}</span>
                  <input
                    ref={(el) => {
                      inputs.current[i] = el;
                    }}
                    type="text"
                    name={`w${i + 1}`}
                    value={w}
                    aria-label={tr.word(i + 1)}
                    aria-invalid={wordState(w) === "unknown"}
                    autocomplete="off"
                    autocapitalize="off"
                    spellcheck={false}
                    onFocus={() => setFocus(i)}
                    onBlur={() => completeAt(i)}
                    onPaste={(e) => {
                      const text = e.clipboardData?.getData("text") ?? "";
                      if (!/\s/.test(text.trim())) return;
                      e.preventDefault();
                      const next = spreadWords(boxes, i, text);
                      setBoxes(next);
                      const gap = next.findIndex((x) => !x.trim());
                      goTo(gap === -1 ? PHRASE_WORDS - 1 : gap);
                    }}
                    onInput={(e) => {
                      const v = e.currentTarget.value;
                      // A space or a line break ends the word: on to the next box.
                      if (/\s/.test(v.trim()) || /\s$/.test(v)) {
                        const next = spreadWords(boxes, i, v);
                        next[i] = completeWord(next[i] ?? "");
                        setBoxes(next);
                        if (v.trim()) goTo(i + Math.max(1, v.trim().split(/\s+/).length));
                        return;
                      }
                      setAt(i, v.toLowerCase());
                    }}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && offers.length === 1 && i < PHRASE_WORDS - 1) {
                        e.preventDefault();
                        choose(i, offers[0]!);
                      }
                    }}
                  />
                </li>
              ))}
            </ol>
            <div class="row phrase-offers" id="recover-offers" aria-live="polite">
              <span class={unknown.length ? "small bad" : "muted small"} id="recover-count">
                {tr.count(filled, unknown)}
              </span>
              {offers.length > 0 && <span class="muted small">{tr.suggestions}&nbsp;:</span>}
              {offers.map((o) => (
                <button
                  type="button"
                  class="ghost small"
                  key={o}
                  // Taken before the box loses its focus, so the box it completes stays the same.
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(focus, o)}
                >
                  {o}
                </button>
              ))}
            </div>
          </fieldset>
          <Field
            label={tr.newPassword}
            name="password"
            type="password"
            required
            minLength={8}
            autocomplete="new-password"
          />
          <Field label={tr.confirm} name="confirm" type="password" required minLength={8} autocomplete="new-password" />
          <ErrorLine error={action.error} />
          <div class="row">
            <button type="submit" id="recover-submit" disabled={action.busy}>
              {tr.submit}
            </button>
            <button type="button" class="ghost" id="recover-back" onClick={() => (phase.value = { kind: "login" })}>
              {tr.back}
            </button>
            {action.busy && <Busy>{tr.working}</Busy>}
          </div>
        </form>
      </div>
    </div>
  );
}
