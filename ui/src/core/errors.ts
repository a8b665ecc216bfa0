// Failures from the core, turned into the user's words. The core answers either a bare text
// (argument decoding, a missing state, a shell failure) or {kind, message?} from a module's
// error type.

import { signal } from "@preact/signals";
import { t } from "./i18n";

export class CoreError extends Error {
  constructor(
    readonly command: string,
    readonly kind: string,
    readonly detail: string,
  ) {
    super(`${command}: ${kind}${detail ? `: ${detail}` : ""}`);
    this.name = "CoreError";
  }
}

/** A failure found in the interface itself, whose message is already the user's words. */
export class UserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UserError";
  }
}

/** The last call the core refused in this window: the command and the error's kind, never the
 * detail (it may hold the user's data). The diagnostics panel shows it; the user's message does
 * not name the command. */
export const lastFailure = signal<{ command: string; kind: string } | null>(null);

export function toCoreError(command: string, raw: unknown): CoreError {
  if (raw instanceof CoreError) return raw;
  if (raw && typeof raw === "object" && typeof (raw as { kind?: unknown }).kind === "string") {
    const r = raw as { kind: string; message?: unknown };
    const detail = typeof r.message === "string" ? r.message : r.message === undefined ? "" : JSON.stringify(r.message);
    return new CoreError(command, r.kind, detail);
  }
  if (typeof raw === "string") return new CoreError(command, "Text", raw);
  if (raw instanceof Error) return new CoreError(command, "Internal", raw.message);
  return new CoreError(command, "Internal", "");
}

/** What the user reads for a failure. Input refusals carry the core's own sentence. */
export function userMessage(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof UserError) return e.message;
  if (!(e instanceof CoreError)) return t.errors.unknown;
  if (e.kind === "InvalidInput" || e.kind === "InvalidParams") return e.detail || t.errors.unknown;
  if (e.kind === "Internal" && e.detail === "not implemented") return t.errors.unavailable;
  const coded = (t.errors.codes as Record<string, string>)[e.detail];
  if (coded) return coded;
  const known = (t.errors as unknown as Record<string, unknown>)[e.kind];
  if (typeof known === "string") return known;
  if (e.kind === "Text") return e.detail;
  return t.errors.unknown;
}
