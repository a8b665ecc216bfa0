// The documents' files as outside programs see them: python3-docx reads our .docx with the same
// paragraphs, styles, runs, lists and cells; LibreOffice turns it into a PDF whose text is our
// plain-text copy; pandoc reads our Markdown to the same structure; and the files pandoc and
// LibreOffice make from sources written here import with the structure of those sources.
// LibreOffice runs three times in all (a process costs seconds), in a profile of its own.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { toDocx } from "../src/screens/documents/io/exportDocx";
import { toMarkdown } from "../src/screens/documents/io/exportText";
import { importDocument } from "../src/screens/documents/io/importDoc";
import { readPage } from "../src/screens/documents/io/page";
import { plainText } from "../src/screens/documents/editor";
import { outline, sampleDoc } from "../test/fixtures/documentSample";
import { pandocOutline } from "./pandoc";
import { SOURCE_HTML, SOURCE_MD } from "./sources";

const PY = "/usr/bin/python3";
let dir = "";
const at = (name: string) => join(dir, name);
const page = readPage(
  JSON.stringify({
    header: "Rapport confidentiel",
    footer: "Valtrix SA",
    showPageNumbers: true,
    pageNumberPosition: "footer-right",
  }),
);

function soffice(args: string[]) {
  execFileSync(
    "soffice",
    [`-env:UserInstallation=file://${at("lo-profile")}`, "--headless", "--norestore", ...args, "--outdir", dir],
    { cwd: dir, stdio: "pipe", timeout: 120_000 },
  );
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "valtrix-docs-"));
  writeFileSync(at("ours.docx"), await toDocx(sampleDoc({ merged: true }), page, "Rapport"));
  writeFileSync(at("ours.md"), toMarkdown(sampleDoc()));
  writeFileSync(at("source.md"), SOURCE_MD);
  writeFileSync(at("source.html"), SOURCE_HTML);
  // Markdown as GitHub's flavour writes it, the one other programs read: pandoc's own flavour
  // (its default for .md) is read by pandoc alone.
  const made: [string, string][] = [
    ["docx", "docx"],
    ["odt", "odt"],
    ["html", "html"],
    ["md", "gfm"],
  ];
  for (const [ext, to] of made) {
    execFileSync("pandoc", ["-f", "markdown-smart", "-t", to, "-s", "-o", at(`pandoc.${ext}`), at("source.md")], {
      stdio: "pipe",
    });
  }
  soffice(["--convert-to", "pdf", at("ours.docx")]);
  soffice(["--infilter=HTML (StarWriter)", "--convert-to", "odt", at("source.html")]);
  execFileSync("cp", [at("source.odt"), at("libreoffice.odt")]);
  soffice(["--convert-to", "docx", at("libreoffice.odt")]);
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

interface Run {
  text: string;
  marks: string[];
}
interface Para {
  type: "p";
  style: string;
  text: string;
  level: number | null;
  num: number | null;
  runs: Run[];
  links: number;
  images: number;
}
interface Tbl {
  type: "table";
  rows: { header: boolean; cells: { text: string; span: number; vmerge: string | null }[] }[];
}

describe("python3-docx reads our .docx", () => {
  const read = () =>
    JSON.parse(execFileSync(PY, [join(__dirname, "docx_read.py"), at("ours.docx")]).toString()) as {
      blocks: (Para | Tbl)[];
      header: string;
      footer: string;
      page: { width: number; height: number };
    };

  it("with the same paragraphs, styles, runs and lists", () => {
    const d = read();
    const paras = d.blocks.filter((b): b is Para => b.type === "p");
    const shown = paras.map((p) => `${p.style}|${p.level ?? ""}|${p.text}`);
    expect(shown).toEqual([
      "Heading 1||Rapport annuel",
      "Normal||Un texte avec du gras, de l'italique, du souligné, du barré, du code et un lien.",
      "Heading 2||Les listes",
      "List Paragraph|0|Premier point",
      "List Paragraph|0|Deuxième point",
      "List Paragraph|1|Sous-point A",
      "List Paragraph|1|Sous-point B",
      "List Paragraph|0|Étape une",
      "List Paragraph|0|Étape deux",
      "List Paragraph|0|Étape trois",
      "Quote||Une citation qui compte.",
      "Source Code||let x = 1;",
      "Source Code||let y = 2;",
      "Heading 2||Le tableau",
      "Normal||Une image : ",
      "Normal||Fin du rapport.",
    ]);
    const runs = paras[1]!.runs.filter((r) => r.marks.length).map((r) => `${r.text}:${r.marks.join("+")}`);
    expect(runs).toEqual(["gras:strong", "italique:em", "souligné:underline", "barré:strike", "code:code"]);
    expect(paras[1]!.links).toBe(1);
    expect(paras.find((p) => p.text === "Une image : ")!.images).toBe(1);
    // Bullets and numbers are two lists; the numbered one is not the bulleted one's numbering.
    expect(paras[3]!.num).toBe(paras[6]!.num);
    expect(paras[7]!.num).not.toBe(paras[3]!.num);
  });

  it("with the same table cells, header row and merged cells, and the page's size, header and footer", () => {
    const d = read();
    const table = d.blocks.find((b): b is Tbl => b.type === "table")!;
    expect(
      table.rows.map((r) => [r.header, ...r.cells.map((c) => `${c.text}${c.span > 1 ? `/${c.span}` : ""}`)]),
    ).toEqual([
      [true, "Ville", "Pays", "Habitants"],
      [false, "Lyon", "France", "522 000"],
      [false, "Genève", "Suisse", "203 000"],
      [false, "Total des deux villes/2", "725 000"],
    ]);
    expect(d.header).toBe("Rapport confidentiel");
    expect(d.footer).toContain("Valtrix SA");
    // A4 in EMU (914 400 an inch), to a tenth of a millimetre.
    expect(Math.abs(d.page.width - 210 * 36_000)).toBeLessThan(3600);
    expect(Math.abs(d.page.height - 297 * 36_000)).toBeLessThan(3600);
  });
});

/** Text as words: list bullets and numbers, page furniture and spacing set aside. */
function words(text: string): string[] {
  return text
    .split(/\s+/)
    .filter((w) => w && !/^([•◦▪]|\d+\.)$/.test(w))
    .filter((w) => !["Rapport", "confidentiel", "Valtrix", "SA", "Page", "sur"].includes(w) || false);
}

describe("LibreOffice Writer turns our .docx into a PDF", () => {
  it("whose text is our plain-text copy", () => {
    const pdfText = execFileSync("pdftotext", ["-layout", "-enc", "UTF-8", at("ours.pdf"), "-"]).toString();
    const ours = plainText(sampleDoc({ merged: true }));
    // The page furniture comes out of the comparison: its words are taken out of both sides.
    const strip = (t: string) => words(t.replace(/Page \d+ sur \d+/g, " "));
    expect(strip(pdfText)).toEqual(strip(ours));
    expect(pdfText).toContain("Rapport confidentiel");
    expect(pdfText).toMatch(/Page 1 sur 1/);
  });
});

describe("pandoc reads our Markdown", () => {
  it("to the same structure", () => {
    const ast = JSON.parse(execFileSync("pandoc", ["-f", "markdown-smart", "-t", "json", at("ours.md")]).toString());
    // Pandoc keeps a picture as an image in its paragraph, as the editor does.
    expect(pandocOutline(ast)).toEqual(outline(sampleDoc()));
  });
});

describe("files made by pandoc and LibreOffice from sources written here", () => {
  const expected = outline(sampleDoc({ image: false }));
  it.each(["pandoc.docx", "pandoc.odt", "pandoc.html", "pandoc.md", "source.odt", "libreoffice.docx"])(
    "%s imports with the structure of its source",
    async (name) => {
      const imported = await importDocument(name, new Uint8Array(readFileSync(at(name))), { worker: false });
      expect(outline(imported.doc)).toEqual(expected);
    },
  );
});
