// The error line of a screen (or of one panel): the last failure of its actions in the user's
// words, kept only until one of them succeeds. Every action of the screen goes through the same
// line, so a failure never outlives a later success — whichever action that success came from.

import { signal, type Signal } from "@preact/signals";
import { useState } from "preact/hooks";
import { userMessage } from "../core/errors";

export class LastError {
  readonly text: Signal<string | null>;
  /** Failures said so far: a success clears only when none was said while it ran. */
  private said = 0;

  /**
   * `words` turns a failure into what the user reads (a screen with its own vocabulary passes its
   * own); `text` is the signal the views draw, given when a store already exports one.
   */
  constructor(
    private readonly words: (e: unknown) => string = userMessage,
    text: Signal<string | null> = signal<string | null>(null),
  ) {
    this.text = text;
  }

  /** A failure of an action, said until the next success. */
  readonly fail = (e: unknown): void => {
    this.said++;
    this.text.value = this.words(e);
  };

  /** A refusal the screen finds itself (a text already in the user's words), or nothing. */
  readonly say = (text: string | null): void => {
    if (text !== null) this.said++;
    this.text.value = text;
  };

  /** An action that succeeded without going through `attempt`: what failed before is over. */
  readonly clear = (): void => {
    this.text.value = null;
  };

  /**
   * Runs an action: its failure is said, its success clears what an earlier one said. A failure
   * said while it ran stays (an action run inside it, or beside it, that failed): the success of
   * one says nothing of another that ended after it began. Answers the action's value, or
   * undefined when it failed (the failure is then on the line, not thrown).
   */
  readonly attempt = async <T>(fn: () => Promise<T>): Promise<T | undefined> => {
    const before = this.said;
    try {
      const value = await fn();
      if (this.said === before) this.clear();
      return value;
    } catch (e) {
      this.fail(e);
      return undefined;
    }
  };

  /** As `attempt`, answering whether the action succeeded. */
  readonly tried = async (fn: () => Promise<unknown>): Promise<boolean> => {
    let ok = false;
    await this.attempt(async () => {
      await fn();
      ok = true;
    });
    return ok;
  };
}

/** One error line for the actions of a view that keeps no store. */
export function useLastError(words?: (e: unknown) => string): LastError {
  // The words are those of the first drawing; a view does not change vocabulary.
  const [line] = useState(() => new LastError(words));
  return line;
}
