// The signed copy made away from the page, in a worker given a time limit: a PDF that takes too
// long to read is given up rather than holding the window.

import { UserError } from "../../core/errors";
import { tpdf } from "./pdfText";
import { SIGN_TEXTS, signedCopy, type Stamp } from "./signedCopy";

export const SIGN_TIME_MS = 60_000;

export function signInWorker(original: ArrayBuffer, stamps: Stamp[], timeMs = SIGN_TIME_MS): Promise<Uint8Array> {
  if (typeof Worker === "undefined") return signedCopy(new Uint8Array(original), stamps);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./signWorker.ts", import.meta.url), { type: "module" });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new UserError(tpdf.tooLong));
    }, timeMs);
    worker.onmessage = (e: MessageEvent<{ ok: boolean; bytes?: ArrayBuffer; message?: string }>) => {
      clearTimeout(timer);
      worker.terminate();
      if (e.data.ok && e.data.bytes) resolve(new Uint8Array(e.data.bytes));
      else reject(new UserError(e.data.message ?? SIGN_TEXTS.unreadable));
    };
    worker.onerror = () => {
      clearTimeout(timer);
      worker.terminate();
      reject(new UserError(SIGN_TEXTS.unreadable));
    };
    const copy = original.slice(0);
    worker.postMessage({ bytes: copy, stamps }, [copy]);
  });
}
