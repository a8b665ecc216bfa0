// A signed copy of a PDF: every signature placed in the viewer drawn as a picture on its page, in
// the box where the viewer showed it (the page as shown: its crop box, turned by its rotation).
// The original's bytes are only read; the copy is new bytes, written elsewhere by the caller.

import { EncryptedPDFError, PDFDocument, degrees, type PDFPage } from "pdf-lib";
import { UserError } from "../../core/errors";
import type { Placement } from "./signature";

/** A placement with the picture it puts and its proportions (width over height). */
export interface Stamp extends Omit<Placement, "key" | "signatureId"> {
  dataUrl: string;
  ratio: number;
}

export interface PageBox {
  /** The shown part of the page, in the page's own units (points). */
  x: number;
  y: number;
  w: number;
  h: number;
  /** The page's rotation, clockwise, a multiple of 90. */
  rotation: number;
}

/** Where pdf-lib draws a picture so that it shows upright at (x, y, w) of the page as shown. */
export function drawBox(
  p: Pick<Stamp, "x" | "y" | "w" | "ratio">,
  page: PageBox,
): { x: number; y: number; width: number; height: number; rotate: number } {
  const r = (((Math.round(page.rotation / 90) * 90) % 360) + 360) % 360;
  const turned = r === 90 || r === 270;
  // The page as shown is w × h, or h × w when it is turned a quarter.
  const shownW = turned ? page.h : page.w;
  const shownH = turned ? page.w : page.h;
  const width = p.w * shownW;
  const height = width / p.ratio;
  // The picture's lower left corner, as fractions of the page as shown (u across, v down).
  const u = p.x;
  const v = p.y + height / shownH;
  const at = (uu: number, vv: number) => {
    switch (r) {
      case 90:
        return { x: page.x + vv * page.w, y: page.y + uu * page.h };
      case 180:
        return { x: page.x + (1 - uu) * page.w, y: page.y + vv * page.h };
      case 270:
        return { x: page.x + (1 - vv) * page.w, y: page.y + (1 - uu) * page.h };
      default:
        return { x: page.x + uu * page.w, y: page.y + (1 - vv) * page.h };
    }
  };
  return { ...at(u, v), width, height, rotate: r };
}

/** The part of `page` a reader shows: its crop box within its media box. */
export function shownBox(page: PDFPage): PageBox {
  const m = page.getMediaBox();
  const c = page.getCropBox();
  const x = Math.max(m.x, c.x);
  const y = Math.max(m.y, c.y);
  const w = Math.min(m.x + m.width, c.x + c.width) - x;
  const h = Math.min(m.y + m.height, c.y + c.height) - y;
  const sound = w > 0 && h > 0;
  return {
    x: sound ? x : m.x,
    y: sound ? y : m.y,
    w: sound ? w : m.width,
    h: sound ? h : m.height,
    rotation: page.getRotation().angle,
  };
}

function pictureBytes(dataUrl: string): { png: boolean; bytes: Uint8Array } {
  const png = dataUrl.startsWith("data:image/png;base64,");
  if (!png && !dataUrl.startsWith("data:image/jpeg;base64,"))
    throw new UserError("image de signature\u00a0: PNG ou JPEG attendu");
  const bin = atob(dataUrl.slice(dataUrl.indexOf(",") + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return { png, bytes };
}

export const SIGN_TEXTS = {
  encrypted: "Ce PDF est protégé par un mot de passe\u00a0: une copie signée ne peut pas en être faite.",
  unreadable: "Ce PDF n'a pas pu être lu pour en faire une copie signée.",
  noPage: (n: number) => `La page ${n} n'existe pas dans ce PDF.`,
};

/**
 * The refusal of an encrypted original: the copy is then made from the same document with its
 * encryption taken off (pdfSign.ts), where its permissions allow it.
 */
export class EncryptedPdf extends UserError {
  constructor() {
    super(SIGN_TEXTS.encrypted);
  }
}

/**
 * Whether a PDF names an encryption dictionary: its trailer, or its cross-reference stream's
 * dictionary (never encrypted itself), holds "/Encrypt" and a reference or a dictionary.
 */
export function looksEncrypted(bytes: Uint8Array): boolean {
  const step = 1 << 20;
  for (let at = 0; at < bytes.length; at += step) {
    // Each window overlaps the next by a few bytes, so a name across the cut is still found.
    const part = new TextDecoder("latin1").decode(bytes.subarray(at, Math.min(bytes.length, at + step + 32)));
    if (/\/Encrypt\s*(\d+\s+\d+\s+R|<<)/.test(part)) return true;
  }
  return false;
}

/** The PDF `original` with each stamp drawn on its page: the new file's bytes. */
export async function signedCopy(original: Uint8Array, stamps: Stamp[]): Promise<Uint8Array> {
  let pdf: PDFDocument;
  try {
    pdf = await PDFDocument.load(original, { updateMetadata: false });
  } catch (e) {
    // An encrypted file's object streams are encrypted too, so the library may fail on them
    // before it looks at the trailer: the file's own words say whether it is encrypted.
    if (e instanceof EncryptedPDFError || looksEncrypted(original)) throw new EncryptedPdf();
    throw new UserError(SIGN_TEXTS.unreadable);
  }
  const pages = pdf.getPages();
  // One picture in the file for each signature, however many times it is placed.
  const pictures = new Map<string, Awaited<ReturnType<PDFDocument["embedPng"]>>>();
  for (const s of stamps) {
    const page = pages[s.page - 1];
    if (!page) throw new UserError(SIGN_TEXTS.noPage(s.page));
    let image = pictures.get(s.dataUrl);
    if (!image) {
      const { png, bytes } = pictureBytes(s.dataUrl);
      image = png ? await pdf.embedPng(bytes) : await pdf.embedJpg(bytes);
      pictures.set(s.dataUrl, image);
    }
    const box = drawBox(s, shownBox(page));
    page.drawImage(image, { x: box.x, y: box.y, width: box.width, height: box.height, rotate: degrees(box.rotate) });
  }
  return pdf.save();
}
