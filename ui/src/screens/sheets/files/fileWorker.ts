// The worker a spreadsheet file is read in: the page stays responsive while it unpacks and parses,
// and the page stops it when it takes too long (files.ts).

import { RefusedFile } from "./limits";
import { parseBook } from "./parse";
import type { ReadRequest } from "./read";

self.onmessage = async (e: MessageEvent<ReadRequest>) => {
  try {
    const book = await parseBook(e.data);
    self.postMessage({ ok: book });
  } catch (err) {
    self.postMessage({ err: err instanceof RefusedFile ? err.message : null });
  }
};
