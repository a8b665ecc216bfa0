// A zip (an .xlsx is one) looked at before anything unpacks it: its central directory read by
// hand, every part's declared sizes held against the limits, and each part unpacked as a stream
// that stops as soon as it passes its declared size or the limits: a bomb that lies about its
// sizes is caught while it unpacks, not after.

import { frenchCount } from "../../../core/plural";
import {
  MAX_COLS,
  MAX_PART_BYTES,
  MAX_RATIO,
  MAX_ROWS,
  MAX_UNPACKED_BYTES,
  MAX_ZIP_ENTRIES,
  RefusedFile,
} from "./limits";

interface Entry {
  name: string;
  method: number;
  packed: number;
  size: number;
  /** Where its local header starts. */
  offset: number;
}

const u16 = (b: DataView, at: number) => b.getUint16(at, true);
const u32 = (b: DataView, at: number) => b.getUint32(at, true);

const NOT_ZIP = "Ce fichier n'est pas un classeur .xlsx lisible (ce n'est pas une archive zip valable).";

/** The parts a zip's central directory lists. */
export function zipEntries(bytes: Uint8Array): Entry[] {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The end record is within the last 64 KiB and 22 bytes.
  let end = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 65_557); i--)
    if (u32(v, i) === 0x06054b50) {
      end = i;
      break;
    }
  if (end < 0) throw new RefusedFile(NOT_ZIP);
  const count = u16(v, end + 10);
  const dirSize = u32(v, end + 12);
  const dirAt = u32(v, end + 16);
  if (count === 0xffff || dirAt === 0xffffffff)
    throw new RefusedFile(
      "Ce classeur est une archive zip de plus de 4 Gio ou de 65 535 parties\u00a0: il est refusé.",
    );
  if (count > MAX_ZIP_ENTRIES)
    throw new RefusedFile(`Ce classeur a ${count} parties, plus que les ${MAX_ZIP_ENTRIES} acceptées.`);
  if (dirAt + dirSize > end) throw new RefusedFile(NOT_ZIP);
  const out: Entry[] = [];
  let at = dirAt;
  let total = 0;
  const names = new TextDecoder();
  for (let i = 0; i < count; i++) {
    if (at + 46 > end || u32(v, at) !== 0x02014b50) throw new RefusedFile(NOT_ZIP);
    const method = u16(v, at + 10);
    const packed = u32(v, at + 20);
    const size = u32(v, at + 24);
    const nameLen = u16(v, at + 28);
    const extraLen = u16(v, at + 30);
    const commentLen = u16(v, at + 32);
    const offset = u32(v, at + 42);
    const name = names.decode(bytes.subarray(at + 46, at + 46 + nameLen));
    if (packed === 0xffffffff || size === 0xffffffff || offset === 0xffffffff)
      throw new RefusedFile("Ce classeur contient une partie de plus de 4 Gio\u00a0: il est refusé.");
    if (size > MAX_PART_BYTES)
      throw new RefusedFile(
        `La partie «\u00a0${name}\u00a0» de ce classeur se décompresse en ${mib(size)}, plus que les ${mib(MAX_PART_BYTES)} acceptés.`,
      );
    if (size > 1024 * 1024 && size > packed * MAX_RATIO)
      throw new RefusedFile(
        `La partie «\u00a0${name}\u00a0» de ce classeur se décompresse ${Math.round(size / Math.max(1, packed))} fois\u00a0: c'est une bombe de décompression, elle est refusée.`,
      );
    total += size;
    if (total > MAX_UNPACKED_BYTES)
      throw new RefusedFile(`Ce classeur se décompresse en plus de ${mib(MAX_UNPACKED_BYTES)}\u00a0: il est refusé.`);
    out.push({ name, method, packed, size, offset });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

const mib = (n: number) => `${frenchCount(Math.ceil(n / (1024 * 1024)))} Mio`;

/**
 * Unpacks every deflated part as a stream, counting what comes out: a part that gives more than
 * it declared (or than the limits) stops there and the file is refused. Where the page has no
 * stream decompression, the declared sizes checked above stand alone.
 */
export async function checkUnpacked(bytes: Uint8Array, entries: Entry[]): Promise<void> {
  if (typeof DecompressionStream === "undefined") return;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let total = 0;
  for (const e of entries) {
    if (e.method !== 8 || e.packed === 0) continue;
    if (e.offset + 30 > bytes.length || u32(v, e.offset) !== 0x04034b50) throw new RefusedFile(NOT_ZIP);
    const start = e.offset + 30 + u16(v, e.offset + 26) + u16(v, e.offset + 28);
    const data = bytes.subarray(start, Math.min(bytes.length, start + e.packed));
    const cap = Math.min(e.size, MAX_PART_BYTES);
    const source = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(data);
        c.close();
      },
    });
    const reader = source
      .pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>)
      .getReader();
    let got = 0;
    // A worksheet's cells are looked at as they unpack: one past the grid refuses the file.
    const sheet = /^xl\/worksheets\/[^/]+\.xml$/.test(e.name) ? new TextDecoder() : null;
    let tail = "";
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (sheet) {
          const text = tail + sheet.decode(value, { stream: true });
          outsideGrid(text, e.name);
          tail = text.slice(-64);
        }
        got += value.byteLength;
        total += value.byteLength;
        if (got > cap || total > MAX_UNPACKED_BYTES) {
          void reader.cancel().catch(() => undefined);
          throw new RefusedFile(
            `La partie «\u00a0${e.name}\u00a0» de ce classeur se décompresse en plus qu'elle ne le déclare\u00a0: c'est une bombe de décompression, elle est refusée.`,
          );
        }
      }
    } catch (err) {
      if (err instanceof RefusedFile) throw err;
      throw new RefusedFile(`La partie «\u00a0${e.name}\u00a0» de ce classeur est abîmée.`);
    }
  }
}

/** Refuses a worksheet text naming a cell past the grid (a column past XFD, a row past 1,048,576). */
function outsideGrid(text: string, part: string): void {
  for (const m of text.matchAll(/ r="([A-Z]{1,7})(\d{1,9})"/g)) {
    const letters = m[1]!;
    let col = 0;
    for (const ch of letters) col = col * 26 + ch.charCodeAt(0) - 64;
    if (col > MAX_COLS || Number(m[2]) > MAX_ROWS)
      throw new RefusedFile(
        `La partie «\u00a0${part}\u00a0» de ce classeur a une cellule hors de la grille d'un tableur (${letters}${m[2]})\u00a0: il est refusé.`,
      );
  }
}
