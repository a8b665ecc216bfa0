// A deck as an OpenDocument presentation (.odp), written here with jszip: each slide at the deck's
// size with its background, its title, its text with its formatting (bold, italic, underline,
// sizes, colours, bulleted and numbered lists at their levels), its picture, its shapes and the
// arrows between them, and the speaker's notes. Everything sits in the boxes the screen draws it
// in, as in the .pptx.

import { connectorEnds } from "../../app/shapes/shapes";
import { ODF_NAMESPACES, odfPackage, xmlEscape } from "../../app/archive/odf";
import { BODY_PT, TITLE_PT, UNITS_PER_INCH, blocksIn, contain, regions, surfaceOf, type Box } from "./geometry";
import { imageSize } from "./imageSize";
import type { DeckDoc, Slide } from "./model";
import type { RichBlock, Run } from "./richtext";

const FONT = "Arial";
const INK = "#1d2330";
const LINE = "#12264a";

const NS = ODF_NAMESPACES;

const MM_PER_UNIT = 25.4 / UNITS_PER_INCH;
const mm = (v: number) => `${(v * MM_PER_UNIT).toFixed(2)}mm`;
const at = (b: Box) => `svg:x="${mm(b.x)}" svg:y="${mm(b.y)}" svg:width="${mm(b.w)}" svg:height="${mm(b.h)}"`;

const esc = xmlEscape;

const textOf = (s: string) =>
  esc(s)
    .replace(/\t/g, "<text:tab/>")
    .replace(/ {2,}/g, (m) => ` <text:s text:c="${m.length - 1}"/>`);

class Writer {
  private styles = new Map<string, string>();
  readonly auto: string[] = [];
  readonly pictures: { path: string; bytes: Uint8Array }[] = [];

  /** An automatic style for `props` of `family`, made once. */
  style(family: "text" | "paragraph" | "graphic" | "drawing-page", props: string, prefix: string): string {
    const key = `${family}|${props}`;
    let name = this.styles.get(key);
    if (!name) {
      name = `${prefix}${this.styles.size + 1}`;
      this.styles.set(key, name);
      this.auto.push(`<style:style style:name="${name}" style:family="${family}">${props}</style:style>`);
    }
    return name;
  }

  run(r: Run, basePt: number): string {
    const attrs = [`fo:font-size="${r.size ?? basePt}pt"`, `fo:color="${r.color ?? INK}"`, `fo:font-family="${FONT}"`];
    if (r.bold) attrs.push('fo:font-weight="bold"');
    if (r.italic) attrs.push('fo:font-style="italic"');
    if (r.underline)
      attrs.push(
        'style:text-underline-style="solid" style:text-underline-width="auto" style:text-underline-color="font-color"',
      );
    const name = this.style("text", `<style:text-properties ${attrs.join(" ")}/>`, "T");
    return `<text:span text:style-name="${name}">${textOf(r.text)}</text:span>`;
  }

  /** The blocks of one text box: paragraphs, list items nested to their levels. */
  blocks(blocks: RichBlock[], basePt: number): string {
    let out = "";
    blocks.forEach((b, bi) => {
      b.paras.forEach((p, pi) => {
        const space = bi > 0 && pi === 0 ? "0.28cm" : "0cm";
        const pstyle = this.style("paragraph", `<style:paragraph-properties fo:margin-top="${space}"/>`, "P");
        const body = `<text:p text:style-name="${pstyle}">${p.runs.map((r) => this.run(r, basePt)).join("")}</text:p>`;
        if (!p.list) {
          out += body;
          return;
        }
        // A list item at its level: lists inside list items, as OpenDocument nests them.
        let item = body;
        for (let l = p.level ?? 0; l > 0; l--) item = `<text:list><text:list-item>${item}</text:list-item></text:list>`;
        out += `<text:list text:style-name="${p.list === "number" ? "LNumbers" : "LBullets"}"><text:list-item>${item}</text:list-item></text:list>`;
      });
    });
    return out;
  }

  picture(dataUrl: string): string | null {
    const m = /^data:image\/(png|jpeg|gif|webp);base64,(.*)$/s.exec(dataUrl);
    if (!m) return null;
    const bin = atob(m[2]!);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const path = `Pictures/image${this.pictures.length + 1}.${m[1] === "jpeg" ? "jpg" : m[1]}`;
    this.pictures.push({ path, bytes });
    return path;
  }

  slide(doc: DeckDoc, slide: Slide, n: number): string {
    const bg = this.style(
      "drawing-page",
      `<style:drawing-page-properties draw:fill="solid" draw:fill-color="${slide.background}" presentation:background-visible="true" presentation:background-objects-visible="true"/>`,
      "dp",
    );
    const r = regions(slide.layout, doc.aspect);
    const titled = slide.layout === "title";
    let out = `<draw:page draw:name="Diapo${n}" draw:style-name="${bg}" draw:master-page-name="Default">`;
    if (slide.title.trim()) {
      const frame = this.style(
        "graphic",
        `<style:graphic-properties draw:stroke="none" draw:fill="none" draw:textarea-vertical-align="${titled ? "middle" : "top"}" fo:padding="0cm"/><style:paragraph-properties fo:text-align="${titled ? "center" : "start"}"/>`,
        "gr",
      );
      const run = this.run({ text: slide.title, bold: true }, titled ? TITLE_PT.title : TITLE_PT.other);
      out += `<draw:frame presentation:class="title" presentation:user-transformed="true" draw:style-name="${frame}" draw:layer="layout" ${at(r.title)}><draw:text-box><text:p>${run}</text:p></draw:text-box></draw:frame>`;
    }
    const textFrame = this.style(
      "graphic",
      '<style:graphic-properties draw:stroke="none" draw:fill="none" draw:textarea-vertical-align="top" fo:padding="0cm" draw:auto-grow-height="false"/>',
      "gr",
    );
    blocksIn(slide.layout, slide.blocks.length).forEach((group, k) => {
      const box = r.text[k];
      const blocks = group.map((i) => slide.blocks[i]!).filter((b) => b.paras.some((p) => p.runs.length));
      if (!box || !blocks.length) return;
      out += `<draw:frame draw:style-name="${textFrame}" draw:layer="layout" ${at(box)}><draw:text-box>${this.blocks(blocks, BODY_PT)}</draw:text-box></draw:frame>`;
    });
    if (r.image && slide.image) {
      const path = this.picture(slide.image);
      if (path) {
        const size = imageSize(slide.image);
        const box = size ? contain(r.image, size.w, size.h) : r.image;
        out += `<draw:frame draw:layer="layout" ${at(box)}><draw:image xlink:href="${path}" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>`;
      }
    }
    for (const sh of slide.shapes) {
      const style = this.style(
        "graphic",
        `<style:graphic-properties draw:fill="solid" draw:fill-color="${sh.color}" draw:opacity="35%" draw:stroke="solid" svg:stroke-color="${sh.color}" svg:stroke-width="0.08cm"/>`,
        "gr",
      );
      out += `<draw:custom-shape draw:style-name="${style}" draw:layer="layout" ${at(sh)}><draw:enhanced-geometry svg:viewBox="0 0 21600 21600" draw:type="${sh.kind === "rect" ? "round-rectangle" : "ellipse"}"/></draw:custom-shape>`;
    }
    const line = this.style(
      "graphic",
      `<style:graphic-properties draw:stroke="solid" svg:stroke-color="${LINE}" svg:stroke-width="0.08cm" draw:marker-end="Arrow" draw:marker-end-width="0.35cm"/>`,
      "gr",
    );
    for (const c of slide.connectors) {
      const e = connectorEnds({ shapes: slide.shapes, connectors: slide.connectors }, c);
      if (!e) continue;
      out += `<draw:line draw:style-name="${line}" draw:layer="layout" svg:x1="${mm(e.x1)}" svg:y1="${mm(e.y1)}" svg:x2="${mm(e.x2)}" svg:y2="${mm(e.y2)}"/>`;
    }
    if (slide.notes.trim()) {
      const paras = slide.notes
        .split("\n")
        .map((l) => `<text:p>${textOf(l)}</text:p>`)
        .join("");
      out += `<presentation:notes><draw:frame presentation:class="notes" presentation:placeholder="false" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box>${paras}</draw:text-box></draw:frame></presentation:notes>`;
    }
    return `${out}</draw:page>`;
  }
}

const LISTS = (() => {
  const level = (i: number) =>
    `<style:list-level-properties text:space-before="${(0.6 * i).toFixed(2)}cm" text:min-label-width="0.6cm"/>`;
  const bullets = ["•", "–", "•", "–", "•"];
  const b = bullets
    .map(
      (c, i) =>
        `<text:list-level-style-bullet text:level="${i + 1}" text:bullet-char="${c}">${level(i)}</text:list-level-style-bullet>`,
    )
    .join("");
  const n = bullets
    .map(
      (_, i) =>
        `<text:list-level-style-number text:level="${i + 1}" style:num-format="1" style:num-suffix=".">${level(i)}</text:list-level-style-number>`,
    )
    .join("");
  return `<text:list-style style:name="LBullets">${b}</text:list-style><text:list-style style:name="LNumbers">${n}</text:list-style>`;
})();

/** The deck as the bytes of an .odp file. */
export async function toOdp(doc: DeckDoc, name: string): Promise<Uint8Array> {
  const w = new Writer();
  const pages = doc.slides.map((s, i) => w.slide(doc, s, i + 1)).join("");
  const surface = surfaceOf(doc.aspect);
  const content = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-content ${NS}><office:automatic-styles>${w.auto.join("")}${LISTS}</office:automatic-styles><office:body><office:presentation>${pages}</office:presentation></office:body></office:document-content>`;
  const styles = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles ${NS}><office:styles><draw:marker draw:name="Arrow" svg:viewBox="0 0 20 30" svg:d="M10 0l-10 30h20z"/>${LISTS}</office:styles><office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="${mm(surface.w)}" fo:page-height="${mm(surface.h)}" style:print-orientation="landscape"/></style:page-layout><style:style style:name="Mdp1" style:family="drawing-page"><style:drawing-page-properties draw:background-size="full" draw:fill="solid" draw:fill-color="#ffffff"/></style:style></office:automatic-styles><office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1" draw:style-name="Mdp1"/></office:master-styles></office:document-styles>`;
  const meta = `<?xml version="1.0" encoding="UTF-8"?>
<office:document-meta ${NS}><office:meta><dc:title>${esc(name)}</dc:title><meta:generator>VALTRIX</meta:generator></office:meta></office:document-meta>`;
  return odfPackage({
    mime: "application/vnd.oasis.opendocument.presentation",
    content,
    styles,
    meta,
    pictures: w.pictures,
  });
}
