// A signed copy of a protected PDF, through the real core: a PDF that qpdf encrypted with an owner
// password only (AES-256, as banks and administrations send) is signed from the copy the core's
// unlocker answers: qpdf's check passes, poppler lists the stamp on the placed page, the text is
// the original's, and the original's bytes are never changed. One that needs a password to open,
// or whose permissions forbid changes, gets the encrypted-file message.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { setBridgeForTests } from "../src/core/bridge";
import { signCopy } from "../src/screens/files/pdfSign";
import { SIGN_TEXTS, signedCopy, type Stamp } from "../src/screens/files/signedCopy";
import { dataUrl, png } from "../test/fixtures/deckSample";
import { EXE, HeadlessCore } from "./headless";

let dir = "";
let core: HeadlessCore;
const at = (name: string) => join(dir, name);
const sig = dataUrl(png(120, 40, (x, y) => (y > 8 && y < 32 && x > 4 && x < 116 ? [18, 38, 74] : null)));
const stamps: Stamp[] = [{ page: 2, x: 0.5, y: 0.7, w: 0.3, dataUrl: sig, ratio: 3 }];

const text = (pdf: string) => execFileSync("pdftotext", ["-enc", "UTF-8", pdf, "-"]).toString();
const images = (pdf: string) =>
  execFileSync("pdfimages", ["-list", pdf])
    .toString()
    .split("\n")
    .slice(2)
    .filter(Boolean)
    .map((l) => l.trim().split(/\s+/))
    .filter((r) => r[2] === "image")
    .map((r) => [Number(r[0]), Number(r[3]), Number(r[4])]);

/** `plain.pdf` encrypted by qpdf into `name`, with qpdf's own arguments. */
function encrypt(name: string, args: string[]): Uint8Array {
  execFileSync("qpdf", ["--encrypt", ...args, "--", at("plain.pdf"), at(name)]);
  return new Uint8Array(readFileSync(at(name)));
}

beforeAll(async () => {
  if (!EXE) throw new Error("VALTRIX_HEADLESS_EXE is not set");
  dir = mkdtempSync(join(tmpdir(), "valtrix-pdf-protected-"));
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  pdf.addPage([595, 842]).drawText("Relevé de compte", { x: 60, y: 760, size: 24, font });
  pdf.addPage([595, 842]).drawText("Signature du titulaire", { x: 60, y: 400, size: 18, font });
  writeFileSync(at("plain.pdf"), await pdf.save());
  core = await new HeadlessCore().start();
  setBridgeForTests(core.bridge());
});

afterAll(async () => {
  setBridgeForTests(undefined);
  await core?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("a PDF encrypted with an owner password only", () => {
  let original: Uint8Array;
  let before: Buffer;

  beforeAll(async () => {
    original = encrypt("owner.pdf", ["", "proprietaire", "256"]);
    before = Buffer.from(original);
    writeFileSync(at("owner-signed.pdf"), await signCopy(original.slice().buffer, stamps));
  });

  it("is named as encrypted by the copy's own reading, not as unreadable", async () => {
    await expect(signedCopy(original, stamps)).rejects.toThrow(SIGN_TEXTS.encrypted);
  });

  it("is signed from its unlocked copy: qpdf's check passes, the stamp is on its page, the text unchanged", () => {
    expect(execFileSync("qpdf", ["--check", at("owner-signed.pdf")]).toString()).toContain(
      "No syntax or stream encoding errors found",
    );
    expect(images(at("owner-signed.pdf"))).toEqual([[2, 120, 40]]);
    expect(text(at("owner-signed.pdf"))).toBe(text(at("owner.pdf")));
    expect(text(at("owner.pdf"))).toContain("Signature du titulaire");
  });

  it("leaves the original's bytes as they were", () => {
    expect(Buffer.from(original).equals(before)).toBe(true);
    expect(readFileSync(at("owner.pdf")).equals(before)).toBe(true);
  });
});

describe("a PDF the copy cannot be made of", () => {
  it.each([
    ["needs a password to open", ["lecteur", "proprietaire", "256"]],
    ["forbids changes to its pages", ["", "proprietaire", "256", "--modify=none"]],
  ])("%s: the encrypted-file message", async (name, args) => {
    const bytes = encrypt(`${name.replace(/\W+/g, "-")}.pdf`, args);
    await expect(signCopy(bytes.slice().buffer, stamps)).rejects.toThrow(SIGN_TEXTS.encrypted);
  });

  it("is not a PDF: the unreadable message", async () => {
    await expect(signCopy(new TextEncoder().encode("bonjour").buffer, stamps)).rejects.toThrow(SIGN_TEXTS.unreadable);
  });
});
