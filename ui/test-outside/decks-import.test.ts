// Decks as colleagues send them, and our .odp as Impress reads it. LibreOffice Impress, driven
// over UNO (impress_deck.py), makes a deck of two slides (a title and a bulleted outline on two
// levels, then a title, a picture and a caption; notes on both) at 16:9 and at 4:3, written as
// .pptx and as .odp: each opens with its size, each slide's text in order, its picture and its
// notes. Our .odp of the sample deck opens in Impress, printed with its notes pages: each slide's
// page holds the slide's text, its notes page the notes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { readDeckFile } from "../src/screens/decks/deckImport";
import { toOdp } from "../src/screens/decks/odp";
import { png, sampleDeck, slideWords } from "../test/fixtures/deckSample";

const PY = "/usr/bin/python3";
let dir = "";
const at = (name: string) => join(dir, name);
const deck = sampleDeck();

const words = (s: string) => s.split(/\s+/).filter(Boolean);

function pagesOf(pdf: string): string[] {
  return execFileSync("pdftotext", ["-layout", "-enc", "UTF-8", pdf, "-"]).toString().split("\f").slice(0, -1);
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "valtrix-decks-in-"));
  writeFileSync(
    at("photo.png"),
    png(60, 40, (x) => (x < 30 ? [47, 111, 219] : [240, 173, 78])),
  );
  execFileSync(PY, [join(__dirname, "impress_deck.py"), dir, at("photo.png")], { stdio: "pipe", timeout: 180_000 });
  writeFileSync(at("ours.odp"), await toOdp(deck, "Le phare"));
  execFileSync(
    "soffice",
    [
      `-env:UserInstallation=file://${at("lo-profile")}`,
      "--headless",
      "--norestore",
      "--convert-to",
      'pdf:impress_pdf_Export:{"ExportNotesPages":{"type":"boolean","value":"true"}}',
      "--outdir",
      dir,
      at("ours.odp"),
    ],
    { cwd: dir, stdio: "pipe", timeout: 120_000 },
  );
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("a deck made by Impress", () => {
  it.each([
    ["impress-16x9.pptx", "16:9"],
    ["impress-4x3.pptx", "4:3"],
    ["impress-16x9.odp", "16:9"],
    ["impress-4x3.odp", "4:3"],
  ])("%s opens with its size, each slide's text in order, its picture and its notes", async (name, aspect) => {
    const imported = await readDeckFile(name, new Uint8Array(readFileSync(at(name))));
    const d = imported.deck;
    expect(d.aspect).toBe(aspect);
    expect(slideWords(d)).toEqual([
      ["Bilan 2026", "Ventes en hausse", "Europe", "Marges stables"],
      ["Le site", "Vue du chantier"],
    ]);
    expect(d.slides.map((s) => s.notes)).toEqual(["Rappeler le contexte.", "Montrer la photo."]);
    const outline = d.slides[0]!.blocks[0]!.paras;
    expect(outline.map((p) => `${p.list ?? ""}${p.level ?? 0}`)).toEqual(["bullet0", "bullet1", "bullet0"]);
    expect(outline[0]!.runs.find((r) => r.text === "hausse")).toMatchObject({ bold: true, color: "#c00000" });
    expect(d.slides[1]!.image).toMatch(/^data:image\/png;base64,/);
    expect(d.slides[1]!.layout).toBe("image");
    expect(imported.name).toBe(name.replace(/\.\w+$/, ""));
    expect(imported.leftOut).toBeNull();
  });
});

describe("our .odp", () => {
  it("opens in Impress at 16:9, each slide's page holding its text in order and nothing of another's", () => {
    expect(execFileSync("pdfinfo", [at("ours.pdf")]).toString()).toMatch(/Page size:\s+720(\.\d+)? x 405(\.\d+)? pts/);
    const pages = pagesOf(at("ours.pdf"));
    const n = deck.slides.length;
    expect(pages).toHaveLength(2 * n);
    slideWords(deck).forEach((texts, i) => {
      const page = words(pages[i]!).join(" ");
      let from = 0;
      for (const t of texts) {
        const found = page.indexOf(words(t).join(" "), from);
        expect(found, `slide ${i + 1}: "${t}" in ${page}`).toBeGreaterThanOrEqual(0);
        from = found;
      }
      for (const [j, other] of slideWords(deck).entries()) if (j !== i) expect(page).not.toContain(other[0]);
    });
    expect(pages[1]).toMatch(/•\s+Une tour de granit/);
    expect(pages[1]).toMatch(/1\.\s+Premier gardien[\s\S]*2\.\s+Second gardien/);
  });

  it("holds the notes on the notes page of their slide", () => {
    const notesPages = pagesOf(at("ours.pdf")).slice(deck.slides.length);
    deck.slides.forEach((s, i) => {
      if (s.notes.trim()) expect(words(notesPages[i]!).join(" ")).toContain(words(s.notes).join(" "));
    });
  });

  it("comes back in as the same deck", async () => {
    const back = (await readDeckFile("ours.odp", new Uint8Array(readFileSync(at("ours.odp"))))).deck;
    expect(slideWords(back)).toEqual(slideWords(deck));
    expect(back.slides.map((s) => [s.layout, s.notes, s.background, !!s.image, s.shapes.length])).toEqual(
      deck.slides.map((s) => [s.layout, s.notes, s.background, !!s.image, s.shapes.length]),
    );
  });
});
