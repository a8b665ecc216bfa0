// Zip archives made by hand for the file tests: entries deflated with node's zlib, and sizes that
// may lie, so that a bomb or an oversized part can be built in a few lines.

import { deflateRawSync, inflateRawSync } from "node:zlib";
import { zipEntries } from "../src/screens/sheets/files/zipCheck";

export interface FixtureEntry {
  name: string;
  data: Uint8Array;
  /** The unpacked size the archive declares, when it lies. */
  declared?: number;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(b: Uint8Array): number {
  let c = 0xffffffff;
  for (const x of b) c = crcTable[(c ^ x) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function makeZip(entries: FixtureEntry[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const dir: Uint8Array[] = [];
  let offset = 0;
  for (const e of entries) {
    const name = new TextEncoder().encode(e.name);
    const packed = deflateRawSync(e.data);
    const size = e.declared ?? e.data.length;
    const crc = crc32(e.data);
    const local = new Uint8Array(30 + name.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, 20, true);
    lv.setUint16(8, 8, true);
    lv.setUint32(14, crc, true);
    lv.setUint32(18, packed.length, true);
    lv.setUint32(22, size, true);
    lv.setUint16(26, name.length, true);
    local.set(name, 30);
    const central = new Uint8Array(46 + name.length);
    const cv = new DataView(central.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, 20, true);
    cv.setUint16(6, 20, true);
    cv.setUint16(10, 8, true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, packed.length, true);
    cv.setUint32(24, size, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, offset, true);
    central.set(name, 46);
    parts.push(local, packed);
    dir.push(central);
    offset += local.length + packed.length;
  }
  const dirSize = dir.reduce((n, d) => n + d.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, entries.length, true);
  ev.setUint16(10, entries.length, true);
  ev.setUint32(12, dirSize, true);
  ev.setUint32(16, offset, true);
  const out = new Uint8Array(offset + dirSize + 22);
  let at = 0;
  for (const p of [...parts, ...dir, end]) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** The entries of a zip, unpacked (every part a test made or exceljs wrote is deflated or stored). */
export function unzip(bytes: Uint8Array): FixtureEntry[] {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return zipEntries(bytes).map((e) => {
    const start = e.offset + 30 + v.getUint16(e.offset + 26, true) + v.getUint16(e.offset + 28, true);
    const raw = bytes.subarray(start, start + e.packed);
    return { name: e.name, data: e.method === 8 ? new Uint8Array(inflateRawSync(raw)) : raw };
  });
}

/** A zip with one part's text changed. */
export function rezip(bytes: Uint8Array, name: string, change: (text: string) => string): Uint8Array {
  return makeZip(
    unzip(bytes).map((e) =>
      e.name === name ? { name, data: new TextEncoder().encode(change(new TextDecoder().decode(e.data))) } : e,
    ),
  );
}
