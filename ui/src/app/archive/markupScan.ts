// A pass over markup (XML or HTML) as it streams, byte by byte, that refuses what no document
// needs and what would hurt the parser after it: a document type declaration (entities, the
// external ones among them, live there) and elements nested deeper than the limit.

import { IMPORT_LIMITS, ImportRefused } from "./limits";

const LT = 0x3c;
const GT = 0x3e;
const SLASH = 0x2f;
const BANG = 0x21;
const QUESTION = 0x3f;

export const TOO_DEEP = "fichier refusé\u00a0: ses éléments sont imbriqués trop profondément";
export const DOCTYPE_REFUSED =
  "fichier refusé\u00a0: il déclare des entités (DOCTYPE), qu'un document n'a pas à contenir";

export class MarkupScan {
  private depth = 0;
  private inTag = false;
  private tagStart = false; // the byte after "<"
  private closing = false;
  private special = false; // <!…> or <?…?>
  private prev = 0;
  private quote = 0;
  private bang = ""; // the first letters after "<!"
  private name = ""; // the element's name, up to 12 letters
  private naming = false;

  constructor(
    private readonly maxDepth = IMPORT_LIMITS.depth,
    private readonly html = false,
  ) {}

  push(bytes: Uint8Array): void {
    for (let i = 0; i < bytes.length; i++) {
      const c = bytes[i]!;
      if (!this.inTag) {
        if (c === LT) {
          this.inTag = true;
          this.tagStart = true;
          this.closing = false;
          this.special = false;
          this.quote = 0;
          this.bang = "";
          this.name = "";
        }
        this.prev = c;
        continue;
      }
      if (this.tagStart) {
        this.tagStart = false;
        if (c === SLASH) this.closing = true;
        else if (c === BANG || c === QUESTION) this.special = true;
        else if (!isNameStart(c)) {
          this.inTag = false; // "<" in text (HTML is lenient)
          this.prev = c;
          continue;
        } else {
          this.name = String.fromCharCode(c | 0x20);
          this.naming = true;
        }
        this.prev = c;
        continue;
      }
      if (this.special) {
        if (this.bang.length < 8 && c !== GT) {
          this.bang += String.fromCharCode(c).toUpperCase();
          if (this.bang.startsWith("DOCTYPE") || this.bang.startsWith("ENTITY")) {
            // An HTML page's own "<!DOCTYPE html>" is harmless: HTML has no entity declarations.
            if (!this.html || this.bang.startsWith("ENTITY")) throw new ImportRefused(DOCTYPE_REFUSED);
          }
        }
        if (c === GT) this.inTag = false;
        this.prev = c;
        continue;
      }
      if (this.naming) {
        if (isNameStart(c) || (c >= 0x30 && c <= 0x39) || c === 0x2d) {
          if (this.name.length < 12) this.name += String.fromCharCode(c < 0x80 ? c | 0x20 : c);
        } else {
          this.naming = false;
        }
      }
      if (this.quote) {
        if (c === this.quote) this.quote = 0;
      } else if (c === 0x22 || c === 0x27) {
        this.quote = c;
      } else if (c === GT) {
        this.inTag = false;
        if (this.closing) this.depth = Math.max(0, this.depth - 1);
        else if (this.prev !== SLASH && !(this.html && this.voidTag)) {
          this.depth += 1;
          if (this.depth > this.maxDepth) throw new ImportRefused(TOO_DEEP);
        }
      }
      this.prev = c;
    }
  }

  // HTML's elements without an end tag never count as open.
  private get voidTag(): boolean {
    return VOID.has(this.name);
  }
}

const VOID = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "param",
  "source",
  "track",
  "wbr",
]);

function isNameStart(c: number): boolean {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x3a || c >= 0x80;
}
