// Formatting, comments, suggestions, footnotes, page breaks and check lists through the files
// we write and read: a letter written to .docx comes back the same; comments keep their answers;
// suggestions are accepted and rejected one by one or all at once.

import { describe, expect, it } from "vitest";
import { EditorState } from "prosemirror-state";
import { toDocx } from "../src/screens/documents/io/exportDocx";
import { toOdt } from "../src/screens/documents/io/exportOdt";
import { toMarkdown } from "../src/screens/documents/io/exportText";
import { importDocument } from "../src/screens/documents/io/importDoc";
import { readPage } from "../src/screens/documents/io/page";
import { commentsOf } from "../src/screens/documents/schema";
import { changesOf, decideAll, decideChange } from "../src/screens/documents/review";
import { formattedDoc, richOutline } from "./fixtures/documentSample";

const page = readPage(JSON.stringify({ header: "Cabinet Durand", footer: "Confidentiel", showPageNumbers: true }));

const EXPECTED = [
  "paragraph(style=title): Lettre de mission",
  "paragraph(style=subtitle): Exercice 2026",
  "paragraph(align=right): Lyon, le 2 novembre",
  "paragraph(align=center lineHeight=1.5 indent=25): Un mot en Liberation Serif[font=Liberation Serif], un en 18 points[size=18], un en rouge[color=#c00000] et un surligné[highlight=#ffff00].",
  "paragraph(align=justify): La réunion du 3 décembre[comment] fixe un budget de 12 000 €[comment] hors taxes [insertion:Claire Martin]environ[deletion:Claire Martin], voir la note<note: Montant voté en conseil.>.",
  "<page break>",
  "h1: Annexe",
  "[x]",
  "paragraph: ☑ Devis signé",
  "[ ]",
  "paragraph: ☐ Acompte versé",
];

describe("a formatted letter through .docx", () => {
  it("comes back with its layout, runs, footnote, page break, comments and suggestions", async () => {
    const bytes = await toDocx(formattedDoc(), page, "Lettre");
    const back = await importDocument("Lettre.docx", bytes, { worker: false });
    // Word has no check list: the boxes are written as characters, and read back as text.
    expect(richOutline(back.doc).filter((l) => !/^\[.\]$/.test(l))).toEqual(EXPECTED.filter((l) => !/^\[.\]$/.test(l)));
    expect(commentsOf(back.doc).map((c) => [c.author, c.text, c.replies.map((r) => `${r.author}: ${r.text}`)])).toEqual(
      [
        ["Paul Durand", "Date à confirmer", ["Claire Martin: Confirmée le 3"]],
        ["Paul Durand", "Montant exact ?", []],
      ],
    );
    expect(back.page).toMatchObject({ header: "Cabinet Durand", footer: "Confidentiel", showPageNumbers: true });
    expect(back.leftOut).toBeNull();
  });
});

describe("suggestions", () => {
  const state = () => EditorState.create({ doc: formattedDoc() });
  const para = (s: EditorState) => s.doc.child(4).textContent;
  it.each([
    [
      "the insertion accepted",
      "t1",
      true,
      "La réunion du 3 décembre fixe un budget de 12 000 € hors taxes environ, voir la note.",
    ],
    [
      "the insertion rejected",
      "t1",
      false,
      "La réunion du 3 décembre fixe un budget de 12 000 € environ, voir la note.",
    ],
    [
      "the deletion accepted",
      "t2",
      true,
      "La réunion du 3 décembre fixe un budget de 12 000 € hors taxes , voir la note.",
    ],
    [
      "the deletion rejected",
      "t2",
      false,
      "La réunion du 3 décembre fixe un budget de 12 000 € hors taxes environ, voir la note.",
    ],
  ])("%s", (_, id, accept, text) => {
    let s = state();
    expect(decideChange(id, accept)(s, (tr) => (s = s.apply(tr)))).toBe(true);
    expect(para(s)).toBe(text);
    expect(changesOf(s.doc).map((c) => c.id)).toEqual([id === "t1" ? "t2" : "t1"]);
  });

  it("all accepted, or all rejected, at once", () => {
    let s = state();
    decideAll(true)(s, (tr) => (s = s.apply(tr)));
    expect(para(s)).toBe("La réunion du 3 décembre fixe un budget de 12 000 € hors taxes , voir la note.");
    s = state();
    decideAll(false)(s, (tr) => (s = s.apply(tr)));
    expect(para(s)).toBe("La réunion du 3 décembre fixe un budget de 12 000 € environ, voir la note.");
    expect(changesOf(s.doc)).toEqual([]);
  });
});

describe("Markdown's footnotes and task lists", () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it("come in as footnotes and check list items", async () => {
    const src = "Un fait[^1] établi.\n\n- [x] Devis signé\n- [ ] Acompte versé\n\n[^1]: Source : le registre.\n";
    const back = await importDocument("notes.md", enc(src), { worker: false });
    expect(richOutline(back.doc)).toEqual([
      "paragraph: Un fait<note: Source : le registre.> établi.",
      "[x]",
      "paragraph: Devis signé",
      "[ ]",
      "paragraph: Acompte versé",
    ]);
    expect(back.leftOut).toBeNull();
  });

  it("go out as Markdown's and come back the same", async () => {
    const doc = (
      await importDocument("notes.md", enc("Un fait[^1].\n\n- [x] Fait\n- [ ] À faire\n\n[^1]: La note.\n"), {
        worker: false,
      })
    ).doc;
    const md = toMarkdown(doc);
    expect(md).toBe("Un fait[^1].\n\n* [x] Fait\n* [ ] À faire\n\n[^1]: La note.\n");
    const again = await importDocument("notes.md", enc(md), { worker: false });
    expect(richOutline(again.doc)).toEqual(richOutline(doc));
  });

  it("and pandoc's HTML footnotes come in as footnotes", async () => {
    const html =
      '<p>Un fait<a href="#fn1" class="footnote-ref" id="fnref1" role="doc-noteref"><sup>1</sup></a>.</p>' +
      '<section id="footnotes" class="footnotes footnotes-end-of-document" role="doc-endnotes"><hr /><ol>' +
      '<li id="fn1"><p>La note.<a href="#fnref1" class="footnote-back" role="doc-backlink">↩︎</a></p></li></ol></section>';
    const back = await importDocument("page.html", enc(html), { worker: false });
    expect(richOutline(back.doc)).toEqual(["paragraph: Un fait<note: La note.>."]);
  });
});

describe("a formatted letter through .odt", () => {
  it("comes back with its layout, runs, footnote, page break, comments and suggestions", async () => {
    const bytes = await toOdt(formattedDoc(), page, "Lettre");
    const back = await importDocument("Lettre.odt", bytes, { worker: false });
    expect(richOutline(back.doc).filter((l) => !/^\[.\]$/.test(l))).toEqual(EXPECTED.filter((l) => !/^\[.\]$/.test(l)));
    expect(commentsOf(back.doc).map((c) => [c.author, c.text, c.replies.map((r) => `${r.author}: ${r.text}`)])).toEqual(
      [
        ["Paul Durand", "Date à confirmer", ["Claire Martin: Confirmée le 3"]],
        ["Paul Durand", "Montant exact ?", []],
      ],
    );
    expect(back.page).toMatchObject({ header: "Cabinet Durand", footer: "Confidentiel", showPageNumbers: true });
    expect(back.leftOut).toBeNull();
  });
});
