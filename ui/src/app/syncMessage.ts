// What a sync command's refusal says to the user. The sync commands answer their refusals in
// French already (a place that does not answer, a password that opens nothing, nothing to join):
// those are shown as they come; anything else is said as every other failure is.

import { CoreError, userMessage } from "../core/errors";

const SAID_BY_SYNC = new Set(["Target", "WrongSecret", "NotSetUp", "Refused", "OtherAccount", "AlreadyInitialized"]);

export function syncMessage(e: unknown): string {
  if (e instanceof CoreError && SAID_BY_SYNC.has(e.kind) && e.detail) return e.detail;
  return userMessage(e);
}
