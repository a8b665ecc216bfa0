// The pictures a document keeps as data URLs: their bytes and, read from their own headers, their
// size in pixels (PNG, JPEG, GIF), for the formats that need it.

export interface Picture {
  type: "png" | "jpg" | "gif";
  bytes: Uint8Array;
  width: number;
  height: number;
}

export function dataUrlBytes(src: string): { mime: string; bytes: Uint8Array } | null {
  const m = /^data:([\w/+.-]+);base64,(.*)$/s.exec(src);
  if (!m) return null;
  try {
    const bin = atob(m[2]!);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return { mime: m[1]!.toLowerCase(), bytes };
  } catch {
    return null;
  }
}

function size(type: Picture["type"], b: Uint8Array): { width: number; height: number } | null {
  const be16 = (i: number) => (b[i]! << 8) | b[i + 1]!;
  if (type === "png" && b.length >= 24) {
    return { width: (be16(16) << 16) | be16(18), height: (be16(20) << 16) | be16(22) };
  }
  if (type === "gif" && b.length >= 10) return { width: b[6]! | (b[7]! << 8), height: b[8]! | (b[9]! << 8) };
  if (type === "jpg") {
    for (let i = 2; i + 9 < b.length;) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1]!;
      const len = be16(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { height: be16(i + 5), width: be16(i + 7) };
      }
      i += 2 + len;
    }
  }
  return null;
}

/** The picture of a data URL, or null for a format the exports do not carry (WebP, SVG). */
export function pictureOf(src: string): Picture | null {
  const d = dataUrlBytes(src);
  if (!d) return null;
  const type = d.mime === "image/png" ? "png" : d.mime === "image/jpeg" ? "jpg" : d.mime === "image/gif" ? "gif" : null;
  if (!type) return null;
  const s = size(type, d.bytes);
  if (!s || s.width <= 0 || s.height <= 0) return null;
  return { type, bytes: d.bytes, ...s };
}
