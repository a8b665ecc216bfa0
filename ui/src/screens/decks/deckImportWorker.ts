// The deck import's worker: a presentation file's bytes in, the deck it gives (or the refusal, in
// the user's words) out. The page ends the worker when it takes longer than the import's limit.

import { UserError } from "../../core/errors";
import { readDeckFile, tdi } from "./deckImport";

self.onmessage = async (e: MessageEvent<{ name: string; bytes: ArrayBuffer }>) => {
  try {
    self.postMessage({ ok: true, ...(await readDeckFile(e.data.name, new Uint8Array(e.data.bytes))) });
  } catch (err) {
    self.postMessage({ ok: false, message: err instanceof UserError ? err.message : tdi.unreadable });
  }
};
