// A deck as a PowerPoint file (pptxgenjs): each slide at the deck's aspect with its background,
// its title, its text with its formatting (bold, italic, underline, sizes, colours, bulleted and
// numbered lists at their levels), its picture, its shapes and arrows, and the speaker's notes.
// Everything sits in the boxes the screen draws it in.

import JSZip from "jszip";
import PptxGenJS from "pptxgenjs";
import { connectorEnds } from "../../app/shapes/shapes";
import { BODY_PT, TITLE_PT, UNITS_PER_INCH, blocksIn, contain, regions, type Box } from "./geometry";
import { imageSize } from "./imageSize";
import type { DeckDoc, Slide } from "./model";
import type { RichBlock } from "./richtext";

export const FONT = "Arial";
const INK = "1D2330";
const LINE = "12264A";
/** Space between two blocks of one text box, in points. */
const BLOCK_GAP_PT = 8;

type TextRun = PptxGenJS.TextProps;

const inch = (v: number) => v / UNITS_PER_INCH;
const hex = (c: string) => c.replace(/^#/, "").toUpperCase();
const at = (b: Box) => ({ x: inch(b.x), y: inch(b.y), w: inch(b.w), h: inch(b.h) });

/**
 * The runs of the blocks given, one paragraph each of theirs, for one text box. A paragraph's
 * own settings (its bullet, level, space before) ride on its first run only: the writer starts a
 * new paragraph at every run that carries a bullet.
 */
export function textRuns(blocks: RichBlock[]): TextRun[] {
  const out: TextRun[] = [];
  blocks.forEach((b, bi) => {
    b.paras.forEach((p, pi) => {
      const para: PptxGenJS.TextPropsOptions = {
        ...(p.list ? { bullet: p.list === "number" ? { type: "number" } : true } : {}),
        ...(p.list && (p.level ?? 0) > 0 ? { indentLevel: p.level } : {}),
        ...(bi > 0 && pi === 0 ? { paraSpaceBefore: BLOCK_GAP_PT } : {}),
      };
      const runs = p.runs.length ? p.runs : [{ text: "" }];
      runs.forEach((r, ri) => {
        const options: PptxGenJS.TextPropsOptions = ri === 0 ? { ...para } : {};
        if (r.bold) options.bold = true;
        if (r.italic) options.italic = true;
        if (r.underline) options.underline = { style: "sng" };
        if (r.size) options.fontSize = r.size;
        if (r.color) options.color = hex(r.color);
        if (ri === runs.length - 1) options.breakLine = true;
        out.push({ text: r.text, options });
      });
    });
  });
  // The last paragraph ends the box: no empty line after it.
  const last = out[out.length - 1];
  if (last?.options) delete last.options.breakLine;
  return out;
}

function addSlide(pptx: PptxGenJS, doc: DeckDoc, slide: Slide) {
  const s = pptx.addSlide();
  s.background = { color: hex(slide.background) };
  const r = regions(slide.layout, doc.aspect);
  const titled = slide.layout === "title";
  if (slide.title.trim()) {
    s.addText(slide.title, {
      ...at(r.title),
      fontFace: FONT,
      fontSize: titled ? TITLE_PT.title : TITLE_PT.other,
      bold: true,
      color: INK,
      align: titled ? "center" : "left",
      valign: titled ? "middle" : "top",
      margin: 0,
    });
  }
  blocksIn(slide.layout, slide.blocks.length).forEach((group, k) => {
    const box = r.text[k];
    const blocks = group.map((i) => slide.blocks[i]!).filter((b) => b.paras.some((p) => p.runs.length));
    if (!box || blocks.length === 0) return;
    s.addText(textRuns(blocks), {
      ...at(box),
      fontFace: FONT,
      fontSize: BODY_PT,
      color: INK,
      valign: "top",
      margin: 0,
    });
  });
  if (r.image && slide.image) {
    const size = imageSize(slide.image);
    const box = size ? contain(r.image, size.w, size.h) : r.image;
    s.addImage({ data: slide.image, ...at(box) });
  }
  for (const sh of slide.shapes) {
    s.addShape(sh.kind === "rect" ? "roundRect" : "ellipse", {
      ...at(sh),
      fill: { color: hex(sh.color), transparency: 65 },
      line: { color: hex(sh.color), width: 2.25 },
      ...(sh.kind === "rect" ? { rectRadius: 8 / Math.min(sh.w, sh.h) } : {}),
    });
  }
  for (const c of slide.connectors) {
    const e = connectorEnds({ shapes: slide.shapes, connectors: slide.connectors }, c);
    if (!e) continue;
    s.addShape("line", {
      x: inch(Math.min(e.x1, e.x2)),
      y: inch(Math.min(e.y1, e.y2)),
      w: inch(Math.abs(e.x2 - e.x1)),
      h: inch(Math.abs(e.y2 - e.y1)),
      flipH: e.x2 < e.x1,
      flipV: e.y2 < e.y1,
      line: { color: LINE, width: 2.25, endArrowType: "triangle" },
    });
  }
  if (slide.notes.trim()) s.addNotes(slide.notes);
}

/**
 * The writer puts a paragraph's settings (`<a:pPr>`) before each of its runs, where only one may
 * stand, first; the later ones (which would say "no bullet" for a run after the first) are taken
 * out, so that a paragraph of several runs keeps the bullet and level of its first.
 */
export function oneParagraphSetting(xml: string): string {
  return xml.replace(/<a:p>(.*?)<\/a:p>/gs, (para: string, inner: string) => {
    let seen = false;
    const kept = inner.replace(/<a:pPr\b[^>]*?(?:\/>|>.*?<\/a:pPr>)/gs, (p: string) => {
      if (seen) return "";
      seen = true;
      return p;
    });
    return kept === inner ? para : `<a:p>${kept}</a:p>`;
  });
}

async function withOneParagraphSetting(bytes: Uint8Array): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  const slides = Object.keys(zip.files).filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n));
  for (const name of slides) zip.file(name, oneParagraphSetting(await zip.file(name)!.async("string")));
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

/** The deck as the bytes of a .pptx file. */
export async function toPptx(doc: DeckDoc, name: string): Promise<Uint8Array> {
  const pptx = new PptxGenJS();
  pptx.layout = doc.aspect === "4:3" ? "LAYOUT_4x3" : "LAYOUT_16x9";
  pptx.title = name;
  pptx.author = "VALTRIX";
  for (const slide of doc.slides) addSlide(pptx, doc, slide);
  const out = await pptx.write({ outputType: "uint8array" });
  return withOneParagraphSetting(out instanceof Uint8Array ? out : new Uint8Array(out as ArrayBuffer));
}
