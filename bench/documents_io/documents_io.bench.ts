// Documents in and out against LibreOffice headless converting the same files in the same run.
// Run by run.sh with vite-node under jsdom's document (see README.md).

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { createRequire } from "node:module";

// jsdom is the interface's (ui/node_modules), as for its tests.
const { JSDOM } = createRequire(new URL("../../ui/package.json", import.meta.url))("jsdom") as typeof import("jsdom");

const dom = new JSDOM("<!DOCTYPE html><html><body></body></html>");
Object.assign(globalThis, {
  window: dom.window,
  document: dom.window.document,
  DOMParser: dom.window.DOMParser,
  Node: dom.window.Node,
  NodeFilter: dom.window.NodeFilter,
  HTMLElement: dom.window.HTMLElement,
  DocumentFragment: dom.window.DocumentFragment,
  Element: dom.window.Element,
});

const { docSchema } = await import("../../ui/src/screens/documents/schema");
const { toDocx } = await import("../../ui/src/screens/documents/io/exportDocx");
const { importDocument } = await import("../../ui/src/screens/documents/io/importDoc");
const { readPage } = await import("../../ui/src/screens/documents/io/page");

const ROUNDS = 3;
const dir = mkdtempSync(join(tmpdir(), "valtrix-docbench-"));
const at = (n: string) => join(dir, n);

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}
async function time(fn: () => Promise<unknown> | unknown): Promise<number> {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}
async function rounds(fn: () => Promise<unknown> | unknown): Promise<number> {
  const out: number[] = [];
  for (let i = 0; i < ROUNDS; i++) out.push(await time(fn));
  return median(out);
}
function soffice(to: string, file: string) {
  execFileSync(
    "soffice",
    [`-env:UserInstallation=file://${at("lo")}`, "--headless", "--norestore", "--convert-to", to, "--outdir", at("out"), file],
    { stdio: "pipe" },
  );
}

// A picture of noise (it does not compress): a PNG of `side` x `side` pixels.
function noisePng(side: number, seed: number): string {
  const crc = (buf: Buffer) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((side * 3 + 1) * side);
  let x = seed;
  for (let i = 0; i < raw.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    raw[i] = i % (side * 3 + 1) === 0 ? 0 : x >>> 24;
  }
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

const SENTENCE = "Le rapport annuel présente les résultats, les comptes et les perspectives de la société. ";
function documentOf(pages: number, pictures: number) {
  const blocks: unknown[] = [];
  for (let p = 0; p < pages; p++) {
    blocks.push({ type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: `Partie ${p + 1}` }] });
    for (let i = 0; i < 6; i++) {
      blocks.push({ type: "paragraph", content: [{ type: "text", text: SENTENCE.repeat(5) }] });
    }
    if (p % 10 === 0) {
      const row = (t: string) => ({
        type: "table_row",
        content: [1, 2, 3].map((c) => ({ type: t, content: [{ type: "paragraph", content: [{ type: "text", text: `c${c}` }] }] })),
      });
      blocks.push({ type: "table", content: [row("table_header"), row("table_cell"), row("table_cell")] });
    }
    if (p < pictures) {
      blocks.push({
        type: "paragraph",
        content: [{ type: "image", attrs: { src: noisePng(360, p + 1), alt: `image ${p}`, title: null } }],
      });
    }
  }
  return docSchema.nodeFromJSON({ type: "doc", content: blocks });
}

const page = readPage(JSON.stringify({ header: "Rapport", footer: "Valtrix", showPageNumbers: true }));
const results: [string, number, number][] = [];
try {
  // Import: a .docx of about 5 MB.
  const big = await toDocx(documentOf(60, 12), page, "Import");
  writeFileSync(at("import.docx"), big);
  const mb = (statSync(at("import.docx")).size / 1e6).toFixed(1);
  const ours = await rounds(() => importDocument("import.docx", big, { worker: false }));
  const lo = await rounds(() => soffice("odt", at("import.docx")));
  results.push([`import_docx_${mb}MB`, ours, lo]);

  // Export: a document of about 200 pages (text, headings, tables).
  const long = documentOf(375, 0); // about 200 A4 pages, as LibreOffice lays it out
  const docx = await toDocx(long, page, "Long");
  writeFileSync(at("long.docx"), docx);
  const oursDocx = await rounds(() => toDocx(long, page, "Long"));
  const loDocx = await rounds(() => soffice("docx:MS Word 2007 XML", at("long.docx")));
  const docxAt = results.length;
  results.push(["export_docx", oursDocx, loDocx]);

  // The page count as LibreOffice lays the document out. (The PDF itself is measured in the
  // window: bench_documents_pdf_window.)
  soffice("pdf", at("long.docx"));
  const pages = execFileSync("pdfinfo", [at("out/long.pdf")]).toString().match(/Pages:\s+(\d+)/)?.[1] ?? "?";
  results[docxAt]![0] = `export_${pages}_pages_docx`;
} finally {
  rmSync(dir, { recursive: true, force: true });
}
for (const [path, ours, base] of results) {
  console.log(`${path} ${ours.toFixed(0)}ms ${base.toFixed(0)}ms ratio ${(ours / base).toFixed(2)}`);
}
