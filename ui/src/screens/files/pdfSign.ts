// The signed copy made away from the page, in a worker given a time limit: a PDF that takes too
// long to read is given up rather than holding the window. An original encrypted with an owner
// password only is first given to the core, which answers the same document without its
// encryption (where its permissions allow changes); the copy is made from that.

import { invoke } from "../../core/client";
import { CoreError, UserError } from "../../core/errors";
import { bytesArgs, fromBase64 } from "../../core/files";
import { tpdf } from "./pdfText";
import { EncryptedPdf, SIGN_TEXTS, signedCopy, type Stamp } from "./signedCopy";

export const SIGN_TIME_MS = 60_000;

export function signInWorker(original: ArrayBuffer, stamps: Stamp[], timeMs = SIGN_TIME_MS): Promise<Uint8Array> {
  if (typeof Worker === "undefined") return signedCopy(new Uint8Array(original), stamps);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./signWorker.ts", import.meta.url), { type: "module" });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new UserError(tpdf.tooLong));
    }, timeMs);
    worker.onmessage = (
      e: MessageEvent<{ ok: boolean; encrypted?: boolean; bytes?: ArrayBuffer; message?: string }>,
    ) => {
      clearTimeout(timer);
      worker.terminate();
      if (e.data.ok && e.data.bytes) resolve(new Uint8Array(e.data.bytes));
      else if (e.data.encrypted) reject(new EncryptedPdf());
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

/**
 * `original` without its encryption, from the core (qpdf in a child with limits): the
 * encrypted-file refusal when a password is needed to open it or its permissions forbid changes.
 */
export async function unlockPdf(original: ArrayBuffer): Promise<ArrayBuffer> {
  try {
    return fromBase64(await invoke("cmd_filra_unlock_pdf", await bytesArgs(new Uint8Array(original))));
  } catch (e) {
    if (e instanceof CoreError && e.detail.startsWith("encrypted:")) throw new EncryptedPdf();
    if (e instanceof CoreError && e.kind === "InvalidInput") throw new UserError(SIGN_TEXTS.unreadable);
    throw e;
  }
}

/** The signed copy's bytes; an encrypted original is signed from its unlocked copy (`unlock`). */
export async function signCopy(
  original: ArrayBuffer,
  stamps: Stamp[],
  unlock: (bytes: ArrayBuffer) => Promise<ArrayBuffer> = unlockPdf,
  timeMs = SIGN_TIME_MS,
): Promise<Uint8Array> {
  try {
    return await signInWorker(original, stamps, timeMs);
  } catch (e) {
    if (!(e instanceof EncryptedPdf)) throw e;
  }
  const open = await unlock(original);
  return signInWorker(open, stamps, timeMs);
}
