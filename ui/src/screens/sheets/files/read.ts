// Reading a spreadsheet file the user chose: its kind by its name, its bytes parsed in a worker
// that is stopped past the time limit (a file that takes longer is refused), the same parse in
// the page where there is no worker (the tests).

import type { SheetLang } from "../lang";
import { MAX_FILE_BYTES, READ_TIMEOUT_MS, RefusedFile } from "./limits";
import type { BookModel } from "./model";
import { parseBook } from "./parse";

export type FileKind = "xlsx" | "ods" | "csv";

export interface ReadRequest {
  kind: FileKind;
  bytes: Uint8Array;
  name: string;
  lang: SheetLang;
  /** A .csv's fields beginning with "=" are formulas (else texts). */
  formulas?: boolean;
}

/** The kind of a file by its name's ending; null for one this spreadsheet does not read. */
export function kindOf(path: string): FileKind | null {
  const ext = /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase();
  if (ext === "xlsx" || ext === "xlsm") return "xlsx";
  if (ext === "ods") return "ods";
  if (ext === "csv" || ext === "tsv" || ext === "txt") return "csv";
  return null;
}

/** A file's name without its folder and ending: the new spreadsheet's name. */
export function bookName(path: string): string {
  const base = path.split(/[/\\]/).pop() ?? path;
  return (
    base
      .replace(/\.[^.]+$/, "")
      .trim()
      .slice(0, 200) || "Classeur importé"
  );
}

const UNREADABLE = "Ce fichier n'a pas pu être lu\u00a0: il est abîmé ou d'un format que ce tableur ne lit pas.";

export async function readBook(req: ReadRequest): Promise<BookModel> {
  if (req.bytes.length > MAX_FILE_BYTES) throw new RefusedFile("Ce fichier dépasse 64 Mio.");
  if (typeof Worker === "undefined") {
    return parseBook(req);
  }
  const worker = new Worker(new URL("./fileWorker.ts", import.meta.url), { type: "module" });
  try {
    return await new Promise<BookModel>((ok, ko) => {
      const timer = setTimeout(
        () => ko(new RefusedFile("Ce fichier demande trop de temps à lire\u00a0: il est refusé.")),
        READ_TIMEOUT_MS,
      );
      worker.onmessage = (e: MessageEvent<{ ok?: BookModel; err?: string | null }>) => {
        clearTimeout(timer);
        if (e.data.ok) ok(e.data.ok);
        else ko(new RefusedFile(e.data.err ?? UNREADABLE));
      };
      // A worker that dies (out of memory) refuses the file too.
      worker.onerror = () => {
        clearTimeout(timer);
        ko(new RefusedFile(UNREADABLE));
      };
      worker.postMessage(req, [req.bytes.buffer]);
    });
  } finally {
    worker.terminate();
  }
}
