// A failed call to the assistant, in the user's words, wherever the assistant is asked (its own
// screen, the documents' writing panel).

import { CoreError, userMessage } from "../core/errors";
import { t } from "../core/i18n";

// The assistant's own refusals are written for the user by the core (a model that does not
// answer, a missing key, the level that forbids the call): they are shown as they come.
const SPOKEN_KINDS = new Set(["LevelNotAvailable", "ProviderUnavailable", "ApiKeyMissing", "CloudProvider"]);

export function aiMessage(e: unknown): string {
  if (e instanceof CoreError && SPOKEN_KINDS.has(e.kind) && e.detail) return e.detail;
  if (e instanceof CoreError && e.kind === "Keyring") return t.assistant.keyring;
  return userMessage(e);
}
