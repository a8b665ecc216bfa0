// The import's worker: a file's bytes in, its HTML (or the refusal, in the user's words) out.
// The page ends the worker when it takes longer than the import's time limit.

import { ImportRefused } from "../../../app/archive/limits";
import { readToHtml } from "./readers";
import { tio } from "./text";

self.onmessage = async (e: MessageEvent<{ name: string; bytes: ArrayBuffer }>) => {
  try {
    const r = await readToHtml(e.data.name, new Uint8Array(e.data.bytes));
    self.postMessage({ ok: true, ...r });
  } catch (err) {
    const message = err instanceof ImportRefused ? err.message : tio.unreadable;
    self.postMessage({ ok: false, message });
  }
};
