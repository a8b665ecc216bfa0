// The documents' formatting, review and OpenDocument files as outside programs see them.
// LibreOffice prints our .odt as it prints our .docx (PDF, pdftotext), and python3-odf reads its
// blocks, styles and page; python3-docx reads the fonts, sizes, colours and alignment of our
// .docx, python3-odf finds them in our .odt's styles; a page break and a footnote survive
// LibreOffice. A .docx that LibreOffice makes from a flat OpenDocument source written here, with
// two comments and a tracked insertion and deletion, imports with all four kept; accepted and
// rejected, it is written back, and pandoc (--track-changes=all) reads what remains.
// LibreOffice runs twice (a process costs seconds), in a profile of its own.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { EditorState } from "prosemirror-state";
import { toDocx } from "../src/screens/documents/io/exportDocx";
import { toOdt } from "../src/screens/documents/io/exportOdt";
import { importDocument } from "../src/screens/documents/io/importDoc";
import { readPage } from "../src/screens/documents/io/page";
import { commentsOf } from "../src/screens/documents/schema";
import { changesOf, decideAll, decideChange } from "../src/screens/documents/review";
import { plainText } from "../src/screens/documents/editor";
import { docSchema } from "../src/screens/documents/schema";
import { formattedDoc, richOutline, sampleDoc } from "../test/fixtures/documentSample";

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

// Two comments on words of the first paragraph, a tracked insertion and a tracked deletion, as
// LibreOffice writes them in a flat OpenDocument file.
const REVIEW_FODT = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:tracked-changes text:track-changes="true">
 <text:changed-region text:id="ct1"><text:insertion><office:change-info><dc:creator>Claire Martin</dc:creator><dc:date>2026-11-02T09:30:00</dc:date></office:change-info></text:insertion></text:changed-region>
 <text:changed-region text:id="ct2"><text:deletion><office:change-info><dc:creator>Paul Durand</dc:creator><dc:date>2026-11-02T09:31:00</dc:date></office:change-info><text:p>environ </text:p></text:deletion></text:changed-region>
</text:tracked-changes>
<text:p>Le budget de <office:annotation office:name="a1"><dc:creator>Paul Durand</dc:creator><dc:date>2026-11-01T08:00:00</dc:date><text:p>Montant exact\u202f?</text:p></office:annotation>douze mille euros<office:annotation-end office:name="a1"/> est voté <text:change-start text:change-id="ct1"/>à l'unanimité <text:change-end text:change-id="ct1"/>par le <text:change text:change-id="ct2"/>conseil.</text:p>
<text:p>La <office:annotation office:name="a2"><dc:creator>Claire Martin</dc:creator><dc:date>2026-11-01T09:00:00</dc:date><text:p>Quelle date\u202f?</text:p></office:annotation>séance<office:annotation-end office:name="a2"/> est levée.</text:p>
</office:text></office:body></office:document>
`;

function soffice(args: string[], outdir = dir) {
  execFileSync(
    "soffice",
    [`-env:UserInstallation=file://${at("lo-profile")}`, "--headless", "--norestore", ...args, "--outdir", outdir],
    { cwd: dir, stdio: "pipe", timeout: 120_000 },
  );
}

const pdfText = (name: string) => execFileSync("pdftotext", ["-layout", "-enc", "UTF-8", at(name), "-"]).toString();
const pages = (name: string) => Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [at(name)]).toString())![1]);
const odf = (name: string) => JSON.parse(execFileSync(PY, [join(__dirname, "odf_read.py"), at(name)]).toString());
const docxLook = (name: string) =>
  JSON.parse(execFileSync(PY, [join(__dirname, "docx_look.py"), at(name)]).toString()) as {
    style: string;
    alignment: string | null;
    lineSpacing: number | null;
    indentMm: number | null;
    text: string;
    runs: { text: string; font: string | null; size: number | null; color: string | null; highlight: string | null }[];
  }[];

/** Sixty paragraphs of plain text, a few pages at the body's size. */
const longDoc = () =>
  docSchema.nodeFromJSON({
    type: "doc",
    content: Array.from({ length: 60 }, (_, i) => ({
      type: "paragraph",
      content: [
        {
          type: "text",
          text: `Paragraphe ${i + 1}\u00a0: le conseil examine le budget de la commune, ligne par ligne, avant le vote de la séance.`,
        },
      ],
    })),
  });

/** What a .docx says a paragraph has unless it says otherwise, as python3-docx reads it. */
const docxDefaults = (name: string) =>
  JSON.parse(
    execFileSync(PY, [
      "-c",
      `import docx, json, sys
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1]).styles.element.find(qn("w:docDefaults"))
r = d.find(qn("w:rPrDefault")).find(qn("w:rPr"))
p = d.find(qn("w:pPrDefault")).find(qn("w:pPr"))
json.dump({"font": r.find(qn("w:rFonts")).get(qn("w:ascii")), "halfPoints": int(r.find(qn("w:sz")).get(qn("w:val"))),
           "afterTwips": int(p.find(qn("w:spacing")).get(qn("w:after")))}, sys.stdout)`,
      at(name),
    ]).toString(),
  ) as { font: string; halfPoints: number; afterTwips: number };

/** Text as words: list bullets and numbers, page furniture and the boxes set aside. */
function words(text: string): string[] {
  return text
    .replace(/Page \d+ sur \d+/g, " ")
    .split(/\s+/)
    .filter((w) => w && !/^([•◦▪☐☑]|\d+\.)$/.test(w))
    .filter((w) => !["Rapport", "confidentiel", "Valtrix", "SA"].includes(w));
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "valtrix-docs-format-"));
  mkdirSync(at("lo"));
  writeFileSync(at("ours-odt.odt"), await toOdt(sampleDoc({ merged: true }), page, "Rapport"));
  writeFileSync(at("ours-docx.docx"), await toDocx(sampleDoc({ merged: true }), page, "Rapport"));
  writeFileSync(at("letter-odt.odt"), await toOdt(formattedDoc(), page, "Lettre"));
  writeFileSync(at("letter-docx.docx"), await toDocx(formattedDoc(), page, "Lettre"));
  writeFileSync(at("review.fodt"), REVIEW_FODT);
  writeFileSync(at("long-docx.docx"), await toDocx(longDoc(), readPage(null), "Long"));
  writeFileSync(at("long-odt.odt"), await toOdt(longDoc(), readPage(null), "Long"));
  soffice([
    "--convert-to",
    "pdf",
    at("long-docx.docx"),
    at("long-odt.odt"),
    at("ours-odt.odt"),
    at("ours-docx.docx"),
    at("letter-odt.odt"),
    at("letter-docx.docx"),
  ]);
  // LibreOffice's own .docx: of the review source, and of our letter read and written again.
  soffice(["--convert-to", "docx", at("review.fodt"), at("letter-docx.docx"), at("letter-odt.odt")], at("lo"));
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("our .odt", () => {
  it("is printed by LibreOffice with the words of our .docx, on as many pages", () => {
    expect(words(pdfText("ours-odt.pdf"))).toEqual(words(pdfText("ours-docx.pdf")));
    expect(words(pdfText("ours-odt.pdf")).join(" ")).toBe(words(plainText(sampleDoc({ merged: true }))).join(" "));
    expect(pages("ours-odt.pdf")).toBe(pages("ours-docx.pdf"));
    expect(pdfText("ours-odt.pdf")).toMatch(/Rapport confidentiel[\s\S]*Valtrix SA[\s\S]*Page 1 sur 1/);
  });

  it("is read by python3-odf with its headings, styles, lists, table spans and page", () => {
    const d = odf("ours-odt.odt");
    const shown = (d.blocks as { type: string; level: number; style: string; text: string; rows?: unknown }[])
      .filter((b) => b.type !== "table")
      .map((b) => `${b.style}|${b.level}|${b.text}`);
    expect(shown).toEqual([
      "Heading 1|1|Rapport annuel",
      "Text body|0|Un texte avec du gras, de l'italique, du souligné, du barré, du code et un lien.",
      "Heading 2|2|Les listes",
      "List Paragraph|1|Premier point",
      "List Paragraph|1|Deuxième point",
      "List Paragraph|2|Sous-point A",
      "List Paragraph|2|Sous-point B",
      "List Paragraph|1|Étape une",
      "List Paragraph|1|Étape deux",
      "List Paragraph|1|Étape trois",
      "Quotations|0|Une citation qui compte.",
      "Preformatted Text|0|let x = 1;",
      "Preformatted Text|0|let y = 2;",
      "Heading 2|2|Le tableau",
      "Text body|0|Une image : ",
      "Text body|0|Fin du rapport.",
    ]);
    const table = (d.blocks as { type: string; rows: { text: string; span: number }[][] }[]).find(
      (b) => b.type === "table",
    )!;
    expect(table.rows.map((r) => r.map((c) => `${c.text}${c.span > 1 ? `/${c.span}` : ""}`))).toEqual([
      ["Ville", "Pays", "Habitants"],
      ["Lyon", "France", "522 000"],
      ["Genève", "Suisse", "203 000"],
      ["Total des deux villes/2", "725 000"],
    ]);
    expect(d.header).toBe("Rapport confidentiel");
    expect(d.footer).toContain("Valtrix SA");
    expect(d.page).toEqual({ width: "210mm", height: "297mm" });
  });
});

describe("fonts, sizes, colours and alignment", () => {
  it("are read back by python3-docx from our .docx", () => {
    const ps = docxLook("letter-docx.docx");
    const by = (start: string) => ps.find((p) => p.text.startsWith(start))!;
    expect(ps.slice(0, 2).map((p) => p.style)).toEqual(["Title", "Subtitle"]);
    expect(by("Lyon").alignment).toBe("RIGHT");
    const centred = by("Un mot");
    expect([centred.alignment, centred.lineSpacing, centred.indentMm]).toEqual(["CENTER", 1.5, 25]);
    const run = (t: string) => centred.runs.find((r) => r.text === t)!;
    expect(run("Liberation Serif").font).toBe("Liberation Serif");
    expect(run("18 points").size).toBe(18);
    expect(run("rouge").color).toBe("C00000");
    expect(run("surligné").highlight).toBe("YELLOW");
    expect(by("La réunion").alignment).toBe("JUSTIFY");
  });

  it("of the body text, unless a paragraph says otherwise, are the .odt's in our .docx", () => {
    expect(docxDefaults("long-docx.docx")).toEqual({ font: "Georgia", halfPoints: 24, afterTwips: 140 });
    // LibreOffice lays both files out on as many pages.
    expect(pages("long-docx.pdf")).toBeGreaterThan(1);
    expect(pages("long-docx.pdf")).toBe(pages("long-odt.pdf"));
  });

  it("are found in our .odt's styles by python3-odf", () => {
    const d = odf("letter-odt.odt");
    const by = (start: string) =>
      (d.blocks as { text: string; style: string; look: Record<string, string> }[]).find((b) =>
        b.text.startsWith(start),
      )!;
    expect(by("Lettre").style).toBe("Title");
    expect(by("Exercice").style).toBe("Subtitle");
    expect(by("Lyon").look["text-align"]).toBe("end");
    expect(by("Un mot").look).toMatchObject({ "text-align": "center", "line-height": "150%", "margin-left": "25mm" });
    const run = (t: string) =>
      (d.runs as { text: string; look: Record<string, string> }[]).find((r) => r.text === t)!.look;
    expect(run("Liberation Serif")["font-name"]).toBe("Liberation Serif");
    expect(run("18 points")["font-size"]).toBe("18pt");
    expect(run("rouge").color).toBe("#c00000");
    expect(run("surligné")["background-color"]).toBe("#ffff00");
    expect(d.notes).toEqual(["Montant voté en conseil."]);
    expect(by("Annexe").look["break-before"]).toBe("page");
  });

  it("and a page break and a footnote: two pages, the note on the first, from both files", () => {
    for (const name of ["letter-odt.pdf", "letter-docx.pdf"]) {
      expect(pages(name)).toBe(2);
      const [first] = pdfText(name).split("\f");
      expect(first).toContain("Montant voté en conseil.");
      expect(first).not.toContain("Annexe");
    }
  });

  it.each(["lo/letter-docx.docx"])(
    "come back from LibreOffice's %s with the page break and the footnote",
    async (name) => {
      const back = await importDocument(name, new Uint8Array(readFileSync(at(name))), { worker: false });
      const lines = richOutline(back.doc);
      expect(lines).toContain("<page break>");
      expect(lines.join("\n")).toContain("<note: Montant voté en conseil.>");
      expect(lines).toContain("paragraph(align=right): Lyon, le 2 novembre");
      expect(lines.find((l) => l.includes("Un mot en"))).toContain("rouge[color=#c00000]");
      expect(lines.find((l) => l.includes("Un mot en"))).toContain("18 points[size=18]");
    },
  );
});

describe("a .docx made by LibreOffice with two comments and tracked changes", () => {
  const load = () =>
    importDocument("review.docx", new Uint8Array(readFileSync(at("lo/review.docx"))), { worker: false });

  /** What pandoc reads of a .docx with every tracked change shown: changes and comments by kind. */
  function pandocReview(bytes: Uint8Array): {
    insertions: string[];
    deletions: string[];
    comments: string[];
    text: string;
  } {
    writeFileSync(at("back.docx"), bytes);
    const ast = JSON.parse(
      execFileSync("pandoc", ["--track-changes=all", "-f", "docx", "-t", "json", at("back.docx")]).toString(),
    );
    const out = { insertions: [] as string[], deletions: [] as string[], comments: [] as string[], text: "" };
    const textOf = (xs: { t: string; c?: unknown }[]): string =>
      xs
        .map((x) =>
          x.t === "Str"
            ? (x.c as string)
            : x.t === "Space"
              ? " "
              : x.t === "Span"
                ? textOf((x.c as [unknown, never[]])[1])
                : "",
        )
        .join("");
    const walk = (v: unknown) => {
      if (Array.isArray(v)) return v.forEach(walk);
      if (!v || typeof v !== "object") return;
      const n = v as { t?: string; c?: unknown };
      if (n.t === "Span") {
        const [[, classes, kv], inner] = n.c as [[string, string[], [string, string][]], { t: string }[]];
        const author = kv.find(([k]) => k === "author")?.[1] ?? "";
        if (classes.includes("insertion")) out.insertions.push(`${author}: ${textOf(inner)}`);
        if (classes.includes("deletion")) out.deletions.push(`${author}: ${textOf(inner)}`);
        if (classes.includes("comment-start")) out.comments.push(`${author}: ${textOf(inner)}`);
      }
      Object.values(n).forEach(walk);
    };
    walk(ast.blocks);
    out.text = execFileSync("pandoc", [
      "--track-changes=accept",
      "-f",
      "docx",
      "-t",
      "plain",
      "--wrap=none",
      at("back.docx"),
    ])
      .toString()
      .trim();
    return out;
  }

  it("comes in with both comments and both changes kept", async () => {
    const back = await load();
    expect(commentsOf(back.doc).map((c) => `${c.author}: ${c.text}`)).toEqual([
      "Paul Durand: Montant exact\u202f?",
      "Claire Martin: Quelle date\u202f?",
    ]);
    expect(richOutline(back.doc)).toEqual([
      "paragraph: Le budget de douze mille euros[comment] est voté à l'unanimité [insertion:Claire Martin]par le environ [deletion:Paul Durand]conseil.",
      "paragraph: La séance[comment] est levée.",
    ]);
    expect(back.leftOut).toBeNull();
  });

  it("goes back out with them, as pandoc reads them", async () => {
    const back = await load();
    const r = pandocReview(await toDocx(back.doc, readPage(null), "Revue"));
    // pandoc trims the spaces that end a change.
    expect(r.insertions).toEqual(["Claire Martin: à l'unanimité"]);
    expect(r.deletions).toEqual(["Paul Durand: environ"]);
    expect(r.comments).toEqual(["Paul Durand: Montant exact\u202f?", "Claire Martin: Quelle date\u202f?"]);
  });

  it.each([
    [
      "the insertion accepted, the deletion rejected",
      [true, false],
      "Le budget de douze mille euros est voté à l'unanimité par le environ conseil.",
    ],
    [
      "the insertion rejected, the deletion accepted",
      [false, true],
      "Le budget de douze mille euros est voté par le conseil.",
    ],
  ])("%s, one by one: written back with no change left", async (_, [ins, del], text) => {
    let s = EditorState.create({ doc: (await load()).doc });
    const [i, d] = changesOf(s.doc);
    expect([i!.kind, d!.kind]).toEqual(["insertion", "deletion"]);
    decideChange(i!.id, ins!)(s, (tr) => (s = s.apply(tr)));
    decideChange(d!.id, del!)(s, (tr) => (s = s.apply(tr)));
    const r = pandocReview(await toDocx(s.doc, readPage(null), "Revue"));
    expect([r.insertions, r.deletions]).toEqual([[], []]);
    expect(r.comments).toHaveLength(2);
    expect(r.text.split("\n")[0]).toBe(text);
  });

  it("all rejected at once: the text as it was before the review", async () => {
    let s = EditorState.create({ doc: (await load()).doc });
    decideAll(false)(s, (tr) => (s = s.apply(tr)));
    expect(pandocReview(await toDocx(s.doc, readPage(null), "Revue")).text.split("\n")[0]).toBe(
      "Le budget de douze mille euros est voté par le environ conseil.",
    );
  });
});
