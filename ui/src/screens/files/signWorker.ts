// The signed copy's worker: the original's bytes and the stamps in, the copy's bytes (or the
// refusal, in the user's words) out. The page ends the worker when it takes too long.

import { UserError } from "../../core/errors";
import { EncryptedPdf, SIGN_TEXTS, signedCopy, type Stamp } from "./signedCopy";

self.onmessage = async (e: MessageEvent<{ bytes: ArrayBuffer; stamps: Stamp[] }>) => {
  try {
    const out = await signedCopy(new Uint8Array(e.data.bytes), e.data.stamps);
    const buf = out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength) as ArrayBuffer;
    (self as unknown as Worker).postMessage({ ok: true, bytes: buf }, [buf]);
  } catch (err) {
    self.postMessage({
      ok: false,
      encrypted: err instanceof EncryptedPdf,
      message: err instanceof UserError ? err.message : SIGN_TEXTS.unreadable,
    });
  }
};
