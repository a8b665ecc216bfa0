// The worker a spreadsheet file is read in: the page stays responsive while it unpacks and parses,
// and the page stops it when it takes too long (files.ts).

import { readCsv } from "./csv";
import { RefusedFile } from "./limits";
import { readXlsx } from "./xlsxRead";
import type { ReadRequest } from "./read";

self.onmessage = async (e: MessageEvent<ReadRequest>) => {
  const { kind, bytes, name, lang } = e.data;
  try {
    const book = kind === "xlsx" ? await readXlsx(bytes) : readCsv(bytes, name, lang).book;
    self.postMessage({ ok: book });
  } catch (err) {
    self.postMessage({ err: err instanceof RefusedFile ? err.message : null });
  }
};
