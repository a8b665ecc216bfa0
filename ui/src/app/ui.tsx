// Small building blocks shared by the screens: fields, the error line and actions with a busy state.

import { Fragment, type ComponentChildren, type JSX } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { userMessage } from "../core/errors";
import { focusBox } from "./focus";
import type { LastError } from "./lastError";

/** A labelled box; `grab` for one that appears after an action and takes the keyboard (see focus.ts). */
export function Field(props: { label: string; grab?: boolean } & JSX.InputHTMLAttributes<HTMLInputElement>) {
  const { label, grab, ...input } = props;
  return (
    <label class="field">
      {label}
      {/* An address is no word: it takes no red squiggle. */}
      <input spellcheck={input.type === "email" ? false : undefined} {...input} {...(grab ? focusBox : {})} />
    </label>
  );
}

/**
 * A sentence that may name a command between backticks, as the core writes them ("lancez
 * `ollama serve`"): the command drawn as code, the backticks never shown.
 */
export function withCode(text: string): ComponentChildren {
  const parts = text.split(/`([^`\n]+)`/);
  return parts.length === 1 ? text : parts.map((p, i) => (i % 2 ? <code key={i}>{p}</code> : p));
}

/**
 * A file or folder path that wraps after its slashes, at a folder's boundary, rather than in the
 * middle of a name; a single name longer than the line still breaks where it must.
 */
export function PathText({ path }: { path: string }) {
  const parts = path.split("/");
  return (
    <code class="path">
      {parts.map((p, i) => (
        <Fragment key={i}>
          {p}
          {i < parts.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </Fragment>
      ))}
    </code>
  );
}

/** A message said as a sentence: its first letter a capital ("format non reconnu : …" → "Format …"). */
export function asSentence(text: string): string {
  return text.charAt(0).toLocaleUpperCase("fr") + text.slice(1);
}

export function ErrorLine({ error, float }: { error: string | null; float?: boolean }) {
  return (
    // `float`: over the window's corner, as the info messages are, so the page does not move.
    <p class={float ? "error float" : "error"} role="alert">
      {error ? withCode(asSentence(error)) : ""}
    </p>
  );
}

/**
 * A form of one text box, sent with Enter or with its button when it has one (the button stays
 * off while the box is blank or the last sending runs). `send` gets the form, so that it reads
 * what the box holds when it is sent; `children` come after the box (a list of offers).
 */
export function OneLineForm(props: {
  name: string;
  value: string;
  onValue: (v: string) => void;
  label: string;
  placeholder?: string;
  maxLength?: number;
  list?: string;
  button?: { label: string; busy: boolean };
  send: (form: HTMLFormElement) => void;
  children?: ComponentChildren;
}) {
  return (
    <form
      class="inline"
      onSubmit={(e) => {
        e.preventDefault();
        props.send(e.currentTarget);
      }}
    >
      <input
        type="text"
        name={props.name}
        maxLength={props.maxLength}
        value={props.value}
        placeholder={props.placeholder ?? props.label}
        aria-label={props.label}
        list={props.list}
        onInput={(e) => props.onValue(e.currentTarget.value)}
      />
      {props.button && (
        <button type="submit" class="ghost" disabled={props.button.busy || !props.value.trim()}>
          {props.button.label}
        </button>
      )}
      {props.children}
    </form>
  );
}

/**
 * What an action did, said once it is done; nothing when there is nothing to say. Shown over the
 * page's corner rather than in its flow, so that the page does not move under the pointer just
 * after the action; it fades after a few seconds (a new message shows afresh).
 */
export function InfoLine({ info }: { info: string | null }) {
  return info ? (
    <p class="info toast" role="status" key={info}>
      {info}
    </p>
  ) : null;
}

/**
 * Runs one action at a time: `busy` is true while it runs, and `error` holds its failure in the
 * user's words until the next run. Several actions of one view share a `line`: each one's failure
 * is said on it and each one's success clears it, so an error never stays past a later success.
 * `run` is the same function for the view's life (it calls the `fn` of the latest drawing), so an
 * effect that runs it names it among its dependencies and runs again only for what it loads.
 */
export function useAction<A extends unknown[]>(fn: (...a: A) => Promise<unknown>, line?: LastError) {
  const [busy, setBusy] = useState(false);
  const [own, setOwn] = useState<string | null>(null);
  const latest = useRef(fn);
  latest.current = fn;
  const run = useCallback(
    async (...a: A) => {
      setBusy(true);
      try {
        if (line) return await line.tried(() => latest.current(...a));
        setOwn(null);
        try {
          await latest.current(...a);
          return true;
        } catch (e) {
          setOwn(userMessage(e));
          return false;
        }
      } finally {
        setBusy(false);
      }
    },
    [line],
  );
  return { busy, error: line ? line.text.value : own, run, setError: line ? line.say : setOwn };
}

/**
 * Runs `load` when the view is first drawn and again whenever one of `key` changes: the key names
 * what is loaded (an id, a token, a flag), and nothing else loads again. The `load` of the latest
 * drawing runs, so a function made anew on every render is no reason to load again.
 */
export function useLoad(key: readonly unknown[], load: () => unknown): void {
  const latest = useRef(load);
  latest.current = load;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names what is loaded; load is read as it is now
  useEffect(() => void latest.current(), key);
}

/**
 * A note or a document in the trash, read only: its title, its text as it was, and the one thing
 * to do with it, bring it back.
 */
export function InTrash(props: {
  title: string;
  notice: string;
  text: string;
  restoreId: string;
  restoreLabel: string;
  restore: () => Promise<unknown>;
}) {
  const act = useAction(props.restore);
  return (
    <div class="note-view">
      <h1>{props.title}</h1>
      <p class="muted">{props.notice}</p>
      <ErrorLine error={act.error} />
      <button type="button" id={props.restoreId} onClick={() => void act.run()}>
        {props.restoreLabel}
      </button>
      <pre class="trash-text">{props.text}</pre>
    </div>
  );
}

export function Busy({ children }: { children?: ComponentChildren }) {
  return (
    <span class="busy" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" />
      {children}
    </span>
  );
}
