// The check an archive (.docx, .odt, .pptx, .odp) passes before any library reads it: its directory is read
// by hand, and every part is unzipped once as a stream whose bytes are counted and thrown away,
// so that a part that unzips to more than it says, or to more than the limits, is refused before
// it is ever held in memory; the markup parts go through the markup scan on the way.

import { IMPORT_LIMITS, ImportRefused } from "./limits";
import { MarkupScan } from "./markupScan";

export const NOT_AN_ARCHIVE = "fichier illisible\u00a0: ce n'est pas une archive de document valide";
export const TOO_BIG_UNZIPPED =
  "fichier refusé\u00a0: il occupe bien plus de place une fois décompressé que ne le permet l'import";

interface Entry {
  name: string;
  method: number;
  compressed: number;
  size: number;
  offset: number;
}

function u16(b: Uint8Array, at: number): number {
  return b[at]! | (b[at + 1]! << 8);
}
function u32(b: Uint8Array, at: number): number {
  return (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;
}

function entries(b: Uint8Array, limits: typeof IMPORT_LIMITS): Entry[] {
  // The end record: in the last 64 KiB and 22 bytes.
  let end = -1;
  for (let i = b.length - 22; i >= Math.max(0, b.length - 65_557); i--) {
    if (u32(b, i) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new ImportRefused(NOT_AN_ARCHIVE);
  const count = u16(b, end + 10);
  const dirAt = u32(b, end + 16);
  if (count === 0xffff || dirAt === 0xffffffff) throw new ImportRefused(TOO_BIG_UNZIPPED); // zip64: larger than we take
  if (count > limits.entries) throw new ImportRefused(TOO_BIG_UNZIPPED);
  const out: Entry[] = [];
  let at = dirAt;
  let total = 0;
  const decoder = new TextDecoder();
  for (let n = 0; n < count; n++) {
    if (at + 46 > b.length || u32(b, at) !== 0x02014b50) throw new ImportRefused(NOT_AN_ARCHIVE);
    const nameLen = u16(b, at + 28);
    const e: Entry = {
      method: u16(b, at + 10),
      compressed: u32(b, at + 20),
      size: u32(b, at + 24),
      name: decoder.decode(b.subarray(at + 46, at + 46 + nameLen)),
      offset: u32(b, at + 42),
    };
    if (e.size === 0xffffffff || e.compressed === 0xffffffff) throw new ImportRefused(TOO_BIG_UNZIPPED);
    total += e.size;
    if (e.size > limits.partBytes || total > limits.unzippedBytes) throw new ImportRefused(TOO_BIG_UNZIPPED);
    out.push(e);
    at += 46 + nameLen + u16(b, at + 30) + u16(b, at + 32);
  }
  return out;
}

function isMarkup(name: string): boolean {
  return /\.(xml|rels)$/i.test(name);
}

async function drain(e: Entry, data: Uint8Array, limits: typeof IMPORT_LIMITS, seen: { total: number }) {
  const scan = isMarkup(e.name) ? new MarkupScan(limits.depth) : null;
  let got = 0;
  const take = (chunk: Uint8Array) => {
    got += chunk.length;
    seen.total += chunk.length;
    // More than the directory said, or than any limit: a bomb, or a lie about one.
    if (got > e.size || got > limits.partBytes || seen.total > limits.unzippedBytes) {
      throw new ImportRefused(TOO_BIG_UNZIPPED);
    }
    scan?.push(chunk);
  };
  if (e.method === 0) {
    take(data);
    return;
  }
  if (e.method !== 8) throw new ImportRefused(NOT_AN_ARCHIVE);
  const source = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(data);
      c.close();
    },
  });
  const inflate = new DecompressionStream("deflate-raw") as unknown as TransformStream<Uint8Array, Uint8Array>;
  const stream = source.pipeThrough(inflate);
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      take(value);
    }
  } catch (err) {
    if (err instanceof ImportRefused) throw err;
    throw new ImportRefused(NOT_AN_ARCHIVE);
  } finally {
    reader.cancel().catch(() => {});
  }
}

/**
 * Refuses the archive `bytes` (ImportRefused, in the user's words) when it is not one, when it
 * unzips to more than the limits, or when one of its markup parts declares entities or nests too
 * deep. Answers the names of its parts.
 */
export async function checkArchive(bytes: Uint8Array, limits = IMPORT_LIMITS): Promise<string[]> {
  const list = entries(bytes, limits);
  const seen = { total: 0 };
  for (const e of list) {
    const at = e.offset;
    if (at + 30 > bytes.length || u32(bytes, at) !== 0x04034b50) throw new ImportRefused(NOT_AN_ARCHIVE);
    const start = at + 30 + u16(bytes, at + 26) + u16(bytes, at + 28);
    if (start + e.compressed > bytes.length) throw new ImportRefused(NOT_AN_ARCHIVE);
    await drain(e, bytes.subarray(start, start + e.compressed), limits, seen);
  }
  return list.map((e) => e.name);
}
