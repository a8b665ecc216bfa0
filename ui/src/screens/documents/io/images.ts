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

const PICTURE_TYPES: [RegExp, string][] = [
  [/\.png$/i, "image/png"],
  [/\.jpe?g$/i, "image/jpeg"],
  [/\.gif$/i, "image/gif"],
  [/\.webp$/i, "image/webp"],
];

/**
 * The pictures of an archive being read (.docx, .odt): each one met is put in the HTML as a
 * placeholder, read meanwhile, and the placeholders filled with data URLs once all are in.
 * A missing file, or one of a type the editor does not draw, is named in `leftOut`.
 */
export class ArchivePictures {
  private jobs: Promise<void>[] = [];
  private urls = new Map<string, string>();

  constructor(
    private zip: { file(path: string): { async(type: "base64"): Promise<string> } | null },
    private leftOut: Set<string>,
    private names: { unread: string; format: string },
  ) {}

  /** The `<img>` of the picture at `path` in the archive, or "" when it is left out. */
  add(path: string): string {
    const f = this.zip.file(path);
    if (!f) {
      this.leftOut.add(this.names.unread);
      return "";
    }
    const type = PICTURE_TYPES.find(([re]) => re.test(path))?.[1];
    if (!type) {
      this.leftOut.add(this.names.format);
      return "";
    }
    const key = `\u0000img${this.urls.size}\u0000`;
    this.urls.set(key, "");
    this.jobs.push(f.async("base64").then((b) => void this.urls.set(key, `data:${type};base64,${b}`)));
    return `<img src="${key}">`;
  }

  /** `html` with every placeholder replaced by its picture. */
  async fill(html: string): Promise<string> {
    await Promise.all(this.jobs);
    let out = html;
    for (const [key, src] of this.urls) out = out.replace(key, src);
    return out;
  }
}
