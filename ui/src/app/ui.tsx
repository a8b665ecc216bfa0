// Small building blocks shared by the screens: fields, the error line and actions with a busy state.

import { Fragment, type ComponentChildren, type JSX } from "preact";
import { useCallback, useState } from "preact/hooks";
import { userMessage } from "../core/errors";

export function Field(props: { label: string } & JSX.InputHTMLAttributes<HTMLInputElement>) {
  const { label, ...input } = props;
  return (
    <label class="field">
      {label}
      <input {...input} />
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

export function ErrorLine({ error }: { error: string | null }) {
  return (
    <p class="error" role="alert">
      {error ? withCode(error) : ""}
    </p>
  );
}

/**
 * Runs one action at a time: `busy` is true while it runs, and `error` holds its failure in the
 * user's words until the next run.
 */
export function useAction<A extends unknown[]>(fn: (...a: A) => Promise<unknown>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    async (...a: A) => {
      setBusy(true);
      setError(null);
      try {
        await fn(...a);
        return true;
      } catch (e) {
        setError(userMessage(e));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [fn],
  );
  return { busy, error, run, setError };
}

export function Busy({ children }: { children?: ComponentChildren }) {
  return (
    <span class="busy" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" />
      {children}
    </span>
  );
}
