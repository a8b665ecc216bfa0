// The documents' files in and out, in process: every construct through each format and back, the
// import's refusals of hostile files, find and replace, and the counts.

import { describe, expect, it } from "vitest";
import JSZip from "jszip";
import { EditorState } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { search } from "prosemirror-search";
import { importDocument } from "../src/screens/documents/io/importDoc";
import { IMPORT_LIMITS } from "../src/app/archive/limits";
import { DOCTYPE_REFUSED, TOO_DEEP } from "../src/app/archive/markupScan";
import { checkArchive, NOT_AN_ARCHIVE, TOO_BIG_UNZIPPED } from "../src/app/archive/zipGuard";
import { toDocx } from "../src/screens/documents/io/exportDocx";
import { toHtml, toMarkdown, toText } from "../src/screens/documents/io/exportText";
import { readPage } from "../src/screens/documents/io/page";
import { countsOf, findCommands, matchCount, setFind } from "../src/screens/documents/find";
import { docSchema } from "../src/screens/documents/schema";
import { plainText } from "../src/screens/documents/editor";
import { outline, sampleDoc } from "./fixtures/documentSample";

const enc = (s: string) => new TextEncoder().encode(s);
const page = readPage(null);

async function zip(files: Record<string, string>): Promise<Uint8Array> {
  const z = new JSZip();
  for (const [name, body] of Object.entries(files)) z.file(name, body);
  return z.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

// The central directory's entry of `name`: where its declared unzipped size is written.
function declaredSizeAt(bytes: Uint8Array, name: string): number {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i + 46 < bytes.length; i++) {
    if (dv.getUint32(i, true) !== 0x02014b50) continue;
    const len = dv.getUint16(i + 28, true);
    if (new TextDecoder().decode(bytes.subarray(i + 46, i + 46 + len)) === name) return i + 24;
  }
  throw new Error(`no entry ${name}`);
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const docxWith = (body: string, prolog = "") =>
  zip({
    "[Content_Types].xml":
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
    "word/document.xml": `<?xml version="1.0"?>${prolog}<w:document ${W}><w:body>${body}</w:body></w:document>`,
  });

describe("every construct, out and back in", () => {
  it.each([
    ["docx", (d: ReturnType<typeof sampleDoc>) => toDocx(d, page, "Rapport")],
    ["md", async (d: ReturnType<typeof sampleDoc>) => enc(toMarkdown(d))],
    ["html", async (d: ReturnType<typeof sampleDoc>) => enc(toHtml(d, "Rapport"))],
  ])("keeps the structure through .%s", async (ext, write) => {
    const doc = sampleDoc();
    const bytes = await write(doc);
    const back = await importDocument(`Rapport.${ext}`, bytes, { worker: false });
    expect(back.title).toBe("Rapport");
    expect(outline(back.doc)).toEqual(outline(doc));
    expect(plainText(back.doc)).toBe(plainText(doc));
    expect(back.leftOut).toBeNull();
  });

  it("keeps merged cells and header rows through .docx", async () => {
    const doc = sampleDoc({ merged: true });
    const back = await importDocument("t.docx", await toDocx(doc, page, "t"), { worker: false });
    expect(outline(back.doc)).toEqual(outline(doc));
  });

  it("reads plain text as paragraphs, and writes the plain-text copy", async () => {
    const back = await importDocument("notes.txt", enc("Un\ndeux\n\n\nTrois < quatre\n"), { worker: false });
    expect(outline(back.doc)).toEqual(["paragraph: Un<hard_break>deux", "paragraph: Trois < quatre"]);
    expect(toText(sampleDoc())).toBe(`${plainText(sampleDoc())}\n`);
  });

  it("names in one line what the editor cannot hold", async () => {
    const html = "<p>E = mc<sup>2</sup></p><video src='x.mp4'></video><p><img src='data:image/bmp;base64,Qk0='></p>";
    const back = await importDocument("page.html", enc(html), { worker: false });
    expect(back.leftOut).toBe(
      "Non repris à l'import\u00a0: exposants et indices, sons et vidéos, images d'un format non pris en charge.",
    );
    expect(plainText(back.doc).trim()).toBe("E = mc2");
  });

  it.each([
    ["page.html", "<p>Un point <img src='pixel.png'></p>"],
    ["notes.md", "Un point ![pixel](pixel.png)\n"],
    ["page.html", "<p>Un point <img src='https://example.org/pixel.png'></p>"],
  ])("names a picture whose file could not be read as such, not as a format (%s)", async (name, text) => {
    const back = await importDocument(name, enc(text), { worker: false });
    expect(back.leftOut).toBe("Non repris à l'import\u00a0: images dont le fichier n'a pas pu être lu.");
  });
});

describe("hostile files are refused with the user's reason", () => {
  const small = { ...IMPORT_LIMITS, partBytes: 1 << 20, unzippedBytes: 2 << 20 };
  const zeros = "<w:p><w:r><w:t>" + "0".repeat(3 << 20) + "</w:t></w:r></w:p>";
  it.each([
    ["a part that unzips past the limit", () => docxWith(zeros), small, TOO_BIG_UNZIPPED],
    [
      "a part that unzips to more than its entry says",
      async () => {
        const b = await docxWith(zeros);
        new DataView(b.buffer).setUint32(declaredSizeAt(b, "word/document.xml"), 100, true);
        return b;
      },
      IMPORT_LIMITS,
      TOO_BIG_UNZIPPED,
    ],
    [
      "a part of 1 GB, refused by its entry before it is unzipped",
      async () => {
        const b = await docxWith("<w:p/>");
        new DataView(b.buffer).setUint32(declaredSizeAt(b, "word/document.xml"), 1 << 30, true);
        return b;
      },
      IMPORT_LIMITS,
      TOO_BIG_UNZIPPED,
    ],
    [
      "elements nested ten thousand deep",
      () => docxWith("<w:p>".repeat(10_000) + "</w:p>".repeat(10_000)),
      IMPORT_LIMITS,
      TOO_DEEP,
    ],
    [
      "an external entity",
      () =>
        docxWith(
          "<w:p><w:r><w:t>&x;</w:t></w:r></w:p>",
          '<!DOCTYPE w:document [<!ENTITY x SYSTEM "file:///etc/passwd">]>',
        ),
      IMPORT_LIMITS,
      DOCTYPE_REFUSED,
    ],
    ["a file that is no archive", async () => enc("PK pas une archive"), IMPORT_LIMITS, NOT_AN_ARCHIVE],
  ])("%s", async (_what, make, limits, message) => {
    const bytes = await make();
    await expect(importDocument("piege.docx", bytes, { worker: false, limits })).rejects.toThrow(message);
  });

  it("refuses HTML nested too deep, and takes a page's own doctype and its empty elements", async () => {
    await expect(importDocument("p.html", enc("<div>".repeat(5000)), { worker: false })).rejects.toThrow(TOO_DEEP);
    const ok = await importDocument("p.html", enc("<!DOCTYPE html><p>" + "a<br>".repeat(3000) + "</p>"), {
      worker: false,
    });
    expect(plainText(ok.doc).length).toBeGreaterThan(2999);
    await expect(
      importDocument("p.txt", new Uint8Array(IMPORT_LIMITS.fileBytes + 1), { worker: false }),
    ).rejects.toThrow("plus de 64 Mo");
  });
});

describe("find and replace", () => {
  const view = (t: string) => {
    const doc = docSchema.nodeFromJSON({
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "text", text: t }] }],
    });
    return new EditorView(document.createElement("div"), { state: EditorState.create({ doc, plugins: [search()] }) });
  };
  it.each([
    ["Chat, chat et chaton", "chat", false, false, 3],
    ["Chat, chat et chaton", "chat", true, false, 2],
    ["Chat, chat et chaton", "chat", false, true, 2],
    ["Chat, chat et chaton", "chat", true, true, 1],
  ])("%j for %j (case %s, whole word %s): %i", (t, q, caseSensitive, wholeWord, n) => {
    const v = view(t);
    setFind(v, { search: q, replace: "", caseSensitive, wholeWord });
    expect(matchCount(v.state)).toBe(n);
  });
  it("replaces every whole word, keeping the others", () => {
    const v = view("Chat, chat et chaton");
    setFind(v, { search: "chat", replace: "chien", caseSensitive: false, wholeWord: true });
    findCommands.replaceAll(v.state, v.dispatch, v);
    expect(v.state.doc.textContent).toBe("chien, chien et chaton");
  });
});

describe("counts", () => {
  it.each([
    ["", 0, 0],
    ["Bonjour le monde", 3, 16],
    ["Aujourd'hui, c'est peut-être l'été.", 4, 35],
    ["  espaces   multiples  ", 2, 23],
    ["12 345 mots — et 2 tirets", 6, 25],
  ])("%j: %i words, %i characters", (t, words, chars) => {
    const doc = docSchema.nodeFromJSON({
      type: "doc",
      content: [{ type: "paragraph", ...(t ? { content: [{ type: "text", text: t }] } : {}) }],
    });
    expect(countsOf(doc)).toEqual({ words, chars });
  });
  it("counts a selection across blocks without their breaks", () => {
    const doc = sampleDoc();
    const all = countsOf(doc);
    expect(all.words).toBeGreaterThan(50);
    expect(countsOf(doc, 1, 9)).toEqual({ words: 1, chars: 8 }); // "Rapport " of the title
  });
});

describe("the parts an archive may hold", () => {
  // `n` empty parts, stored: their local entries, then the directory naming them.
  const parts = (n: number) => {
    const names = Array.from({ length: n }, (_, i) => enc(`p${i}.txt`));
    const local = names.reduce((s, b) => s + 30 + b.length, 0);
    const dir = names.reduce((s, b) => s + 46 + b.length, 0);
    const out = new Uint8Array(local + dir + 22);
    const v = new DataView(out.buffer);
    let at = 0;
    const offsets = names.map((b) => {
      const start = at;
      v.setUint32(at, 0x04034b50, true);
      v.setUint16(at + 4, 20, true);
      v.setUint16(at + 26, b.length, true);
      out.set(b, at + 30);
      at += 30 + b.length;
      return start;
    });
    names.forEach((b, i) => {
      v.setUint32(at, 0x02014b50, true);
      v.setUint16(at + 4, 20, true);
      v.setUint16(at + 6, 20, true);
      v.setUint16(at + 28, b.length, true);
      v.setUint32(at + 42, offsets[i]!, true);
      out.set(b, at + 46);
      at += 46 + b.length;
    });
    v.setUint32(at, 0x06054b50, true);
    v.setUint16(at + 8, n, true);
    v.setUint16(at + 10, n, true);
    v.setUint32(at + 12, dir, true);
    v.setUint32(at + 16, local, true);
    return out;
  };
  it.each([
    ["as many parts as the limit", 3, { ...IMPORT_LIMITS, entries: 3 }, true],
    ["one part more than the limit", 4, { ...IMPORT_LIMITS, entries: 3 }, false],
    ["one part more than an import takes", IMPORT_LIMITS.entries + 1, IMPORT_LIMITS, false],
  ])("%s", async (_what, n, limits, taken) => {
    const bytes = parts(n);
    if (taken) await expect(checkArchive(bytes, limits)).resolves.toHaveLength(n);
    else await expect(checkArchive(bytes, limits)).rejects.toThrow(TOO_BIG_UNZIPPED);
  });
});
