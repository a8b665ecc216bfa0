// A picture's size in pixels read from the first bytes of its data URL (PNG, JPEG, GIF, WebP),
// without drawing it: the .pptx places a picture whole inside its box, as the screen does.

function bytesOf(dataUrl: string, max: number): Uint8Array {
  const comma = dataUrl.indexOf(",");
  if (comma < 0) return new Uint8Array();
  // Base64 is read four characters at a time: the cut keeps whole groups.
  const b64 = dataUrl.slice(comma + 1, comma + 1 + Math.ceil(max / 3) * 4);
  try {
    const bin = atob(b64.slice(0, b64.length - (b64.length % 4)));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array();
  }
}

const be16 = (b: Uint8Array, i: number) => ((b[i] ?? 0) << 8) | (b[i + 1] ?? 0);
const le16 = (b: Uint8Array, i: number) => (b[i] ?? 0) | ((b[i + 1] ?? 0) << 8);
const be32 = (b: Uint8Array, i: number) => be16(b, i) * 65536 + be16(b, i + 2);
const le24 = (b: Uint8Array, i: number) => le16(b, i) + (b[i + 2] ?? 0) * 65536;

/** Width and height in pixels, or null when the header cannot be read. */
export function imageSize(dataUrl: string): { w: number; h: number } | null {
  const b = bytesOf(dataUrl, 256 * 1024);
  const ok = (w: number, h: number) => (w > 0 && h > 0 ? { w, h } : null);
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) {
    return ok(be32(b, 16), be32(b, 20));
  }
  if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return ok(le16(b, 6), le16(b, 8));
  if (b.length >= 30 && String.fromCharCode(...b.subarray(8, 12)) === "WEBP") {
    const kind = String.fromCharCode(...b.subarray(12, 16));
    if (kind === "VP8 ") return ok(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    if (kind === "VP8L") {
      const v = (b[21] ?? 0) | ((b[22] ?? 0) << 8) | ((b[23] ?? 0) << 16) | ((b[24] ?? 0) << 24);
      return ok((v & 0x3fff) + 1, ((v >>> 14) & 0x3fff) + 1);
    }
    if (kind === "VP8X") return ok(le24(b, 24) + 1, le24(b, 27) + 1);
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // The frame header (SOF0 to SOF15, not DHT, JPG or DAC) holds the size.
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1] ?? 0;
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
        i += 2;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return ok(be16(b, i + 7), be16(b, i + 5));
      }
      i += 2 + be16(b, i + 2);
    }
  }
  return null;
}
