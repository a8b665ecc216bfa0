// A presentation file (.pptx, .odp) read into a deck: its slide size (16:9 or 4:3), each slide's
// background, title, text (runs with bold, italic, underline, size and colour; bulleted and
// numbered paragraphs at their levels), its first picture, its rectangles and ellipses, and the
// speaker's notes. Each slide takes the layout its content fits: a title slide, one or two text
// boxes, or a picture with its caption. What a deck cannot hold (animations, transitions, charts,
// tables, SmartArt, sounds and videos, further pictures, other shapes) is named for the user.
// The archive passes the import's checks first (sizes, depth, no entity declared).

import { DOMParser as XmlParser } from "@xmldom/xmldom";
import JSZip from "jszip";
import { IMPORT_LIMITS, ImportRefused } from "../../app/archive/limits";
import { checkArchive } from "../../app/archive/zipGuard";
import type { Shape } from "../../app/shapes/shapes";
import { SLIDE_W, surfaceOf, type Aspect, type Box, type Layout } from "./geometry";
import { newSlide, type DeckDoc, type Slide } from "./model";
import type { Para, RichBlock, Run } from "./richtext";
import { readSize } from "./richtext";

export const tdi = {
  importTitle: "Importer une présentation",
  filter: "Présentations (.pptx, .odp)",
  unknownFormat: "format non reconnu\u00a0: choisissez un fichier .pptx ou .odp",
  unreadable: "fichier illisible",
  tooLong: "fichier refusé\u00a0: sa lecture prend trop de temps",
  imported: (name: string) => `Présentation importée\u00a0: ${name}`,
  leftOut: (what: string[]) => `Non repris à l'import\u00a0: ${what.join(", ")}.`,
  dropped: {
    animation: "animations",
    transition: "transitions",
    chart: "graphiques",
    table: "tableaux",
    smartart: "diagrammes SmartArt",
    media: "sons et vidéos",
    pictures: "images au-delà de la première d'une diapositive",
    picture: "images d'un format non pris en charge",
    shapes: "formes autres que rectangles et ellipses",
    text: "zones de texte au-delà de deux par diapositive",
    ole: "objets incorporés",
  },
};

export interface ImportedDeck {
  name: string;
  deck: DeckDoc;
  leftOut: string | null;
}

type El = Element;

const P = "http://schemas.openxmlformats.org/presentationml/2006/main";
const A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

const OD = {
  office: "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
  draw: "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
  pres: "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0",
  text: "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
  style: "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
  fo: "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
  svg: "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
  xlink: "http://www.w3.org/1999/xlink",
  anim: "urn:oasis:names:tc:opendocument:xmlns:animation:1.0",
};

function parse(xml: string): Document {
  return new XmlParser({ errorHandler: { warning: () => {}, error: () => {}, fatalError: () => {} } }).parseFromString(
    xml,
    "text/xml",
  );
}

function kids(e: El | null | undefined, ns?: string, name?: string): El[] {
  const out: El[] = [];
  if (!e) return out;
  for (let n = e.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 1) continue;
    const c = n as El;
    if ((ns === undefined || c.namespaceURI === ns) && (name === undefined || c.localName === name)) out.push(c);
  }
  return out;
}
const first = (e: El | null | undefined, ns: string, name: string) => kids(e, ns, name)[0];
/** The first descendant of `e` named so, at any depth. */
const deep = (e: El | null | undefined, ns: string, name: string): El | undefined =>
  e ? (Array.from(e.getElementsByTagNameNS(ns, name))[0] ?? undefined) : undefined;

/** The aspect nearest a slide of `w` by `h`. */
function aspectOf(w: number, h: number): Aspect {
  if (!(w > 0 && h > 0)) return "16:9";
  return Math.abs(w / h - 4 / 3) < Math.abs(w / h - 16 / 9) ? "4:3" : "16:9";
}

const MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
};

async function picture(zip: JSZip, path: string, leftOut: Set<string>): Promise<string | null> {
  const f = zip.file(path);
  const type = MIME[(/\.([a-z]+)$/i.exec(path)?.[1] ?? "").toLowerCase()];
  if (!f || !type) {
    leftOut.add(tdi.dropped.picture);
    return null;
  }
  return `data:${type};base64,${await f.async("base64")}`;
}

/** What one slide holds before it is given a layout. */
interface Found {
  title: string;
  subtitle: boolean;
  boxes: RichBlock[];
  image: string | null;
  shapes: Shape[];
  background: string | null;
  notes: string;
}

function nothingFound(): Found {
  return { title: "", subtitle: false, boxes: [], image: null, shapes: [], background: null, notes: "" };
}

/** The slide a deck keeps of what was found on it. */
function slideOf(f: Found, leftOut: Set<string>): Slide {
  const boxes = f.boxes.filter((b) => b.paras.some((p) => p.runs.some((r) => r.text.trim())));
  let layout: Layout;
  if (f.image) layout = "image";
  else if (boxes.length >= 2) layout = "two";
  else if (f.subtitle || (!boxes.length && f.title)) layout = boxes.length ? "content" : "title";
  else layout = "content";
  const keep = layout === "two" ? 2 : 1;
  let blocks = boxes;
  if (boxes.length > keep) {
    // The text of the boxes beyond what the layout shows joins the last one it shows.
    const kept = boxes.slice(0, keep);
    const last = kept[keep - 1]!;
    kept[keep - 1] = { paras: [...last.paras, ...boxes.slice(keep).flatMap((b) => b.paras)] };
    blocks = kept;
    if (keep === 2) leftOut.add(tdi.dropped.text);
  }
  const s = newSlide(layout);
  return {
    ...s,
    title: f.title,
    blocks: layout === "title" ? [] : blocks.length ? blocks : s.blocks,
    image: f.image,
    background: f.background ?? "#ffffff",
    shapes: f.shapes,
    notes: f.notes,
  };
}

/** A rectangle or an ellipse at `b` (slide units), kept on the slide; none when it has no size. */
function placed(n: number, kind: Shape["kind"], surface: { w: number; h: number }, b: Box): Shape | null {
  if (!(b.w > 0 && b.h > 0)) return null;
  const w = Math.min(b.w, surface.w);
  const h = Math.min(b.h, surface.h);
  return {
    id: `sh${n + 1}${Math.random().toString(36).slice(2, 6)}`,
    kind,
    x: Math.max(0, Math.min(surface.w - w, b.x)),
    y: Math.max(0, Math.min(surface.h - h, b.y)),
    w,
    h,
    color: "#2f6fdb",
  };
}

const hexOf = (v: string | null | undefined) => (v && /^[0-9a-f]{6}$/i.test(v) ? `#${v.toLowerCase()}` : undefined);

// ---- .pptx ----

function pptxRuns(p: El): Run[] {
  const out: Run[] = [];
  for (const c of kids(p, A)) {
    if (c.localName === "br") {
      out.push({ text: " " });
      continue;
    }
    if (c.localName !== "r" && c.localName !== "fld") continue;
    const pr = first(c, A, "rPr");
    const text = first(c, A, "t")?.textContent ?? "";
    if (!text) continue;
    const run: Run = { text };
    const flag = (name: string) => {
      const v = pr?.getAttribute(name);
      return v === "1" || v === "true";
    };
    if (flag("b")) run.bold = true;
    if (flag("i")) run.italic = true;
    const u = pr?.getAttribute("u");
    if (u && u !== "none") run.underline = true;
    const sz = Number(pr?.getAttribute("sz"));
    if (sz > 0) run.size = readSize(sz / 100);
    // Black is the text's own ink, not a colour chosen for it.
    const color = hexOf(first(first(pr, A, "solidFill"), A, "srgbClr")?.getAttribute("val"));
    if (color && color !== "#000000") run.color = color;
    out.push(run);
  }
  return out;
}

function pptxBlock(txBody: El, placeholder: string | null): RichBlock {
  const paras: Para[] = [];
  // Body placeholders are bulleted by the master unless a paragraph says otherwise.
  const bulletedByDefault = placeholder === "body" || placeholder === "obj" || placeholder === "";
  for (const p of kids(txBody, A, "p")) {
    const pPr = first(p, A, "pPr");
    const level = Math.min(4, Number(pPr?.getAttribute("lvl") ?? 0) || 0);
    const none = first(pPr, A, "buNone");
    const num = first(pPr, A, "buAutoNum");
    const char = first(pPr, A, "buChar");
    const para: Para = { runs: pptxRuns(p) };
    if (num) para.list = "number";
    else if (char || (bulletedByDefault && !none)) para.list = "bullet";
    if (para.list && level > 0) para.level = level;
    if (!para.runs.length && !para.list) para.runs = [];
    paras.push(para);
  }
  // Trailing empty paragraphs are no text.
  while (paras.length > 1 && !paras[paras.length - 1]!.runs.length) paras.pop();
  for (const p of paras) if (!p.runs.length) delete p.list;
  return { paras };
}

const plainOf = (b: RichBlock) => b.paras.map((p) => p.runs.map((r) => r.text).join("")).join("\n");

async function readPptx(zip: JSZip, leftOut: Set<string>): Promise<DeckDoc> {
  const read = async (path: string) => (await zip.file(path)?.async("string")) ?? null;
  const presXml = await read("ppt/presentation.xml");
  if (!presXml) throw new ImportRefused(tdi.unreadable);
  const pres = parse(presXml).documentElement;
  const size = first(pres, P, "sldSz");
  const cx = Number(size?.getAttribute("cx"));
  const cy = Number(size?.getAttribute("cy"));
  const aspect = aspectOf(cx, cy);
  const k = cx > 0 ? SLIDE_W / cx : SLIDE_W / 12192000;
  const rels = async (part: string) => {
    const dir = part.slice(0, part.lastIndexOf("/"));
    const name = part.slice(part.lastIndexOf("/") + 1);
    const xml = await read(`${dir}/_rels/${name}.rels`);
    const out = new Map<string, { target: string; type: string }>();
    if (!xml) return out;
    for (const r of Array.from(parse(xml).getElementsByTagName("Relationship"))) {
      const target = r.getAttribute("Target") ?? "";
      const resolved = r.getAttribute("TargetMode") === "External" ? "" : resolvePath(dir, target);
      out.set(r.getAttribute("Id") ?? "", { target: resolved, type: r.getAttribute("Type") ?? "" });
    }
    return out;
  };
  const presRels = await rels("ppt/presentation.xml");
  const slides: Slide[] = [];
  const surface = surfaceOf(aspect);
  for (const id of kids(first(pres, P, "sldIdLst"), P, "sldId")) {
    const path = presRels.get(id.getAttributeNS(R, "id") ?? "")?.target;
    const xml = path ? await read(path) : null;
    if (!path || !xml) continue;
    const slide = parse(xml).documentElement;
    const slideRels = await rels(path);
    const found = nothingFound();
    if (first(slide, P, "transition")) leftOut.add(tdi.dropped.transition);
    if (first(slide, P, "timing")) leftOut.add(tdi.dropped.animation);
    const bg = deep(first(slide, P, "cSld"), P, "bg");
    found.background = hexOf(deep(bg, A, "srgbClr")?.getAttribute("val")) ?? null;
    const walk = async (tree: El) => {
      for (const c of kids(tree)) {
        if (c.namespaceURI === P && c.localName === "grpSp") await walk(c);
        else if (c.localName === "AlternateContent") {
          const fallback = kids(c).find((x) => x.localName === "Fallback");
          if (fallback) await walk(fallback);
        } else if (c.namespaceURI === P && c.localName === "sp") {
          const ph = deep(first(c, P, "nvSpPr"), P, "ph");
          const type = ph ? (ph.getAttribute("type") ?? "") : null;
          const body = first(c, P, "txBody");
          const block = body ? pptxBlock(body, type) : null;
          const text = block ? plainOf(block).trim() : "";
          if (type === "title" || type === "ctrTitle") {
            found.title = found.title ? `${found.title} ${text}` : text.replace(/\n/g, " ");
            continue;
          }
          if (type === "subTitle") found.subtitle = true;
          if (type === "sldNum" || type === "dt" || type === "ftr") continue;
          if (block && text) {
            found.boxes.push(block);
            continue;
          }
          // A shape without text: a rectangle or an ellipse is kept where it was.
          const geom = deep(c, A, "prstGeom")?.getAttribute("prst") ?? "";
          const xfrm = deep(first(c, P, "spPr"), A, "xfrm");
          const off = first(xfrm, A, "off");
          const ext = first(xfrm, A, "ext");
          if (!off || !ext) continue;
          const kind = /^(rect|roundRect|snipRect|square)$/.test(geom) ? "rect" : geom === "ellipse" ? "ellipse" : null;
          if (!kind) {
            if (geom && geom !== "line" && !/connector/i.test(geom)) leftOut.add(tdi.dropped.shapes);
            continue;
          }
          const shape = placed(found.shapes.length, kind, surface, {
            x: Number(off.getAttribute("x")) * k,
            y: Number(off.getAttribute("y")) * k,
            w: Number(ext.getAttribute("cx")) * k,
            h: Number(ext.getAttribute("cy")) * k,
          });
          const color = hexOf(deep(deep(first(c, P, "spPr"), A, "solidFill"), A, "srgbClr")?.getAttribute("val"));
          if (shape) found.shapes.push({ ...shape, color: color ?? shape.color });
        } else if (c.namespaceURI === P && c.localName === "pic") {
          if (deep(c, A, "videoFile") || deep(c, A, "audioFile") || deep(c, "*", "media")) {
            leftOut.add(tdi.dropped.media);
            continue;
          }
          const rid = deep(c, A, "blip")?.getAttributeNS(R, "embed") ?? "";
          const target = slideRels.get(rid)?.target;
          if (!target) continue;
          if (found.image) {
            leftOut.add(tdi.dropped.pictures);
            continue;
          }
          found.image = await picture(zip, target, leftOut);
        } else if (c.namespaceURI === P && c.localName === "graphicFrame") {
          const uri = deep(c, A, "graphicData")?.getAttribute("uri") ?? "";
          if (/chart/.test(uri)) leftOut.add(tdi.dropped.chart);
          else if (/table/.test(uri)) leftOut.add(tdi.dropped.table);
          else if (/diagram/.test(uri)) leftOut.add(tdi.dropped.smartart);
          else leftOut.add(tdi.dropped.ole);
        } else if (c.namespaceURI === P && c.localName === "cxnSp") {
          // A line between shapes, not bound to them here: left out with the other shapes.
          leftOut.add(tdi.dropped.shapes);
        }
      }
    };
    const tree = deep(first(slide, P, "cSld"), P, "spTree");
    if (tree) await walk(tree);
    const notesPath = [...slideRels.values()].find((r) => /notesSlide$/.test(r.type))?.target;
    const notesXml = notesPath ? await read(notesPath) : null;
    if (notesXml) {
      for (const sp of Array.from(parse(notesXml).getElementsByTagNameNS(P, "sp"))) {
        if (deep(first(sp, P, "nvSpPr"), P, "ph")?.getAttribute("type") !== "body") continue;
        const body = first(sp, P, "txBody");
        if (body)
          found.notes = kids(body, A, "p")
            .map((p) =>
              pptxRuns(p)
                .map((r) => r.text)
                .join(""),
            )
            .join("\n")
            .trim();
      }
    }
    slides.push(slideOf(found, leftOut));
  }
  return { version: 2, aspect, slides: slides.length ? slides : [newSlide("title")] };
}

function resolvePath(dir: string, target: string): string {
  if (target.startsWith("/")) return target.slice(1);
  const parts = dir.split("/").filter(Boolean);
  for (const seg of target.split("/")) {
    if (seg === "..") parts.pop();
    else if (seg && seg !== ".") parts.push(seg);
  }
  return parts.join("/");
}

// ---- .odp ----

interface OdpStyle {
  parent?: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  size?: number;
  color?: string;
  fill?: string;
  transition?: boolean;
}

function odpStyles(root: El | null, into: Map<string, OdpStyle>) {
  if (!root) return;
  for (const s of Array.from(root.getElementsByTagNameNS(OD.style, "style"))) {
    const t: OdpStyle = { parent: s.getAttributeNS(OD.style, "parent-style-name") ?? undefined };
    const tp = first(s, OD.style, "text-properties");
    if (tp) {
      if (tp.getAttributeNS(OD.fo, "font-weight") === "bold") t.bold = true;
      if (tp.getAttributeNS(OD.fo, "font-style") === "italic") t.italic = true;
      const u = tp.getAttributeNS(OD.style, "text-underline-style");
      if (u && u !== "none") t.underline = true;
      const sz = /^([\d.]+)pt$/.exec(tp.getAttributeNS(OD.fo, "font-size") ?? "");
      if (sz) t.size = readSize(Number(sz[1]));
      const color = tp.getAttributeNS(OD.fo, "color") ?? "";
      if (/^#[0-9a-f]{6}$/i.test(color)) t.color = color.toLowerCase();
    }
    const gp = first(s, OD.style, "graphic-properties") ?? first(s, OD.style, "drawing-page-properties");
    if (gp && gp.getAttributeNS(OD.draw, "fill") === "solid") {
      const c = gp.getAttributeNS(OD.draw, "fill-color") ?? "";
      if (/^#[0-9a-f]{6}$/i.test(c)) t.fill = c.toLowerCase();
    }
    const dp = first(s, OD.style, "drawing-page-properties");
    if (dp?.getAttributeNS(OD.pres, "transition-type") || dp?.getAttributeNS(OD.pres, "transition-style"))
      t.transition = true;
    if (dp && Array.from(dp.getElementsByTagNameNS("*", "transitionFilter")).length) t.transition = true;
    into.set(s.getAttributeNS(OD.style, "name") ?? "", t);
  }
}

function odpRuns(p: El, styles: Map<string, OdpStyle>, inherited: OdpStyle = {}): Run[] {
  const out: Run[] = [];
  const push = (text: string, st: OdpStyle) => {
    if (!text) return;
    const run: Run = { text };
    if (st.bold) run.bold = true;
    if (st.italic) run.italic = true;
    if (st.underline) run.underline = true;
    if (st.size) run.size = st.size;
    if (st.color && st.color !== "#000000") run.color = st.color;
    out.push(run);
  };
  for (let n = p.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3) push(n.nodeValue ?? "", inherited);
    if (n.nodeType !== 1) continue;
    const c = n as El;
    if (c.localName === "span") {
      const st = styles.get(c.getAttributeNS(OD.text, "style-name") ?? "") ?? {};
      out.push(
        ...odpRuns(c, styles, {
          ...inherited,
          ...Object.fromEntries(Object.entries(st).filter(([, v]) => v !== undefined)),
        }),
      );
    } else if (c.localName === "s") push(" ".repeat(Number(c.getAttributeNS(OD.text, "c") ?? 1) || 1), inherited);
    else if (c.localName === "tab") push("\t", inherited);
    else if (c.localName === "line-break") push(" ", inherited);
    else if (c.localName === "a") out.push(...odpRuns(c, styles, inherited));
  }
  return out;
}

function odpBlock(box: El, styles: Map<string, OdpStyle>, outline: boolean): RichBlock {
  const paras: Para[] = [];
  const walk = (e: El, level: number, listed: boolean) => {
    for (const c of kids(e, OD.text)) {
      if (c.localName === "p" || c.localName === "h") {
        const para: Para = { runs: odpRuns(c, styles) };
        if (listed && para.runs.length) {
          para.list = "bullet";
          if (level > 0) para.level = Math.min(4, level);
        }
        paras.push(para);
      } else if (c.localName === "list") {
        // An outline's list is bulleted; a list elsewhere says so by its style's name.
        const styleName = (c.getAttributeNS(OD.text, "style-name") ?? "").toLowerCase();
        walk(c, listed ? level + 1 : 0, outline || listed || !/^$/.test(styleName));
      } else if (c.localName === "list-item" || c.localName === "list-header") walk(c, level, listed);
    }
  };
  walk(box, 0, false);
  while (paras.length > 1 && !paras[paras.length - 1]!.runs.length) paras.pop();
  return { paras: paras.length ? paras : [{ runs: [] }] };
}

const cm = (v: string | null): number => {
  const m = /^(-?[\d.]+)(cm|mm|in|pt)$/.exec(v ?? "");
  if (!m) return NaN;
  return Number(m[1]) * ({ cm: 1, mm: 0.1, in: 2.54, pt: 2.54 / 72 } as Record<string, number>)[m[2]!]!;
};

async function readOdp(zip: JSZip, leftOut: Set<string>): Promise<DeckDoc> {
  const read = async (path: string) => (await zip.file(path)?.async("string")) ?? null;
  const contentXml = await read("content.xml");
  if (!contentXml) throw new ImportRefused(tdi.unreadable);
  const content = parse(contentXml).documentElement;
  const stylesXml = await read("styles.xml");
  const stylesDoc = stylesXml ? parse(stylesXml).documentElement : null;
  const styles = new Map<string, OdpStyle>();
  odpStyles(stylesDoc, styles);
  odpStyles(content, styles);
  // The slides' size: the page layout of the master page the first slide stands on (the notes
  // pages have a layout of their own).
  const pres0 = deep(content, OD.office, "presentation");
  const firstMaster = first(pres0, OD.draw, "page")?.getAttributeNS(OD.draw, "master-page-name") ?? "";
  const masters = stylesDoc ? Array.from(stylesDoc.getElementsByTagNameNS(OD.style, "master-page")) : [];
  const master = masters.find((m) => m.getAttributeNS(OD.style, "name") === firstMaster) ?? masters[0];
  const layoutName = master?.getAttributeNS(OD.style, "page-layout-name") ?? "";
  const layoutEl = stylesDoc
    ? Array.from(stylesDoc.getElementsByTagNameNS(OD.style, "page-layout")).find(
        (l) => l.getAttributeNS(OD.style, "name") === layoutName,
      )
    : undefined;
  const layout = first(layoutEl, OD.style, "page-layout-properties");
  const wcm = cm(layout?.getAttributeNS(OD.fo, "page-width") ?? null);
  const hcm = cm(layout?.getAttributeNS(OD.fo, "page-height") ?? null);
  const aspect = aspectOf(wcm, hcm);
  const k = wcm > 0 ? SLIDE_W / wcm : SLIDE_W / 28;
  const surface = surfaceOf(aspect);
  // The master pages' backgrounds, for slides that set none of their own.
  const masterFill = new Map<string, string>();
  for (const m of stylesDoc ? Array.from(stylesDoc.getElementsByTagNameNS(OD.style, "master-page")) : []) {
    const fill = styles.get(m.getAttributeNS(OD.draw, "style-name") ?? "")?.fill;
    if (fill) masterFill.set(m.getAttributeNS(OD.style, "name") ?? "", fill);
  }
  const slides: Slide[] = [];
  const pres = deep(content, OD.office, "presentation");
  for (const page of kids(pres, OD.draw, "page")) {
    const found = nothingFound();
    const pageStyle = styles.get(page.getAttributeNS(OD.draw, "style-name") ?? "");
    found.background =
      pageStyle?.fill ?? masterFill.get(page.getAttributeNS(OD.draw, "master-page-name") ?? "") ?? null;
    if (pageStyle?.transition) leftOut.add(tdi.dropped.transition);
    if (Array.from(page.getElementsByTagNameNS(OD.anim, "par")).length) leftOut.add(tdi.dropped.animation);
    const walk = async (e: El) => {
      for (const c of kids(e, OD.draw)) {
        if (c.localName === "g") {
          await walk(c);
          continue;
        }
        if (c.localName === "frame") {
          const cls = c.getAttributeNS(OD.pres, "class") ?? "";
          const box = first(c, OD.draw, "text-box");
          const img = first(c, OD.draw, "image");
          const obj = first(c, OD.draw, "object") ?? first(c, OD.draw, "object-ole");
          if (box) {
            const block = odpBlock(box, styles, cls === "outline");
            const text = plainOf(block).trim();
            if (cls === "title") found.title = text.replace(/\n/g, " ");
            else if (text && !["page-number", "footer", "date-time", "header"].includes(cls)) {
              if (cls === "subtitle") found.subtitle = true;
              found.boxes.push(block);
            }
          } else if (img) {
            const href = img.getAttributeNS(OD.xlink, "href") ?? "";
            if (
              /\.(mp4|mov|avi|wmv|mp3|wav|ogg|m4a)$/i.test(href) ||
              c.getElementsByTagNameNS(OD.draw, "plugin").length
            ) {
              leftOut.add(tdi.dropped.media);
            } else if (found.image) leftOut.add(tdi.dropped.pictures);
            else if (href && !/^[a-z]+:/i.test(href))
              found.image = await picture(zip, href.replace(/^\.\//, ""), leftOut);
          } else if (obj) {
            const href = obj.getAttributeNS(OD.xlink, "href") ?? "";
            const sub = href ? await read(`${href.replace(/^\.\//, "")}/content.xml`) : null;
            if (sub && /<chart:chart/.test(sub)) leftOut.add(tdi.dropped.chart);
            else leftOut.add(tdi.dropped.ole);
          } else if (first(c, OD.draw, "plugin")) leftOut.add(tdi.dropped.media);
          else if (
            Array.from(c.getElementsByTagNameNS("urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table")).length
          ) {
            leftOut.add(tdi.dropped.table);
          }
          continue;
        }
        if (c.localName === "rect" || c.localName === "ellipse" || c.localName === "custom-shape") {
          const text = first(c, OD.text, "p") ? odpBlock(c, styles, false) : null;
          if (text && plainOf(text).trim()) {
            found.boxes.push(text);
            continue;
          }
          const geo =
            c.localName === "custom-shape"
              ? (first(c, OD.draw, "enhanced-geometry")?.getAttributeNS(OD.draw, "type") ?? "")
              : c.localName;
          const kind = /^(rect|rectangle|round-rectangle|square)$/.test(geo)
            ? "rect"
            : /^(ellipse|circle)$/.test(geo)
              ? "ellipse"
              : null;
          if (!kind) {
            leftOut.add(tdi.dropped.shapes);
            continue;
          }
          const shape = placed(found.shapes.length, kind, surface, {
            x: cm(c.getAttributeNS(OD.svg, "x")) * k || 0,
            y: cm(c.getAttributeNS(OD.svg, "y")) * k || 0,
            w: cm(c.getAttributeNS(OD.svg, "width")) * k,
            h: cm(c.getAttributeNS(OD.svg, "height")) * k,
          });
          const color = styles.get(c.getAttributeNS(OD.draw, "style-name") ?? "")?.fill;
          if (shape) found.shapes.push({ ...shape, color: color ?? shape.color });
          continue;
        }
        if (c.localName === "line" || c.localName === "connector") leftOut.add(tdi.dropped.shapes);
      }
    };
    await walk(page);
    const notes = first(page, OD.pres, "notes");
    if (notes) {
      for (const f of kids(notes, OD.draw, "frame")) {
        if (f.getAttributeNS(OD.pres, "class") !== "notes") continue;
        const box = first(f, OD.draw, "text-box");
        if (box) found.notes = plainOf(odpBlock(box, styles, false)).trim();
      }
    }
    slides.push(slideOf(found, leftOut));
  }
  return { version: 2, aspect, slides: slides.length ? slides : [newSlide("title")] };
}

/** The deck a presentation file gives; `name` tells its format. Rejects with the user's reason. */
export async function readDeckFile(name: string, bytes: Uint8Array, limits = IMPORT_LIMITS): Promise<ImportedDeck> {
  const ext = /\.([a-z]+)$/i.exec(name)?.[1]?.toLowerCase();
  if (ext !== "pptx" && ext !== "odp") throw new ImportRefused(tdi.unknownFormat);
  await checkArchive(bytes, limits);
  const leftOut = new Set<string>();
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    throw new ImportRefused(tdi.unreadable);
  }
  const deck = ext === "pptx" ? await readPptx(zip, leftOut) : await readOdp(zip, leftOut);
  const base = (name.split(/[\\/]/).pop() ?? name).replace(/\.[^.]+$/, "").trim() || "Présentation importée";
  return { name: base.slice(0, 200), deck, leftOut: leftOut.size ? tdi.leftOut([...leftOut]) : null };
}

/** readDeckFile in a worker with the import's time limit (in the page itself where none runs). */
export function readDeckInWorker(
  name: string,
  bytes: Uint8Array,
  timeMs = IMPORT_LIMITS.timeMs,
): Promise<ImportedDeck> {
  if (typeof Worker === "undefined") return readDeckFile(name, bytes);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./deckImportWorker.ts", import.meta.url), { type: "module" });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new ImportRefused(tdi.tooLong));
    }, timeMs);
    worker.onmessage = (e: MessageEvent<{ ok: boolean; message?: string } & ImportedDeck>) => {
      clearTimeout(timer);
      worker.terminate();
      if (e.data.ok) resolve({ name: e.data.name, deck: e.data.deck, leftOut: e.data.leftOut });
      else reject(new ImportRefused(e.data.message ?? tdi.unreadable));
    };
    worker.onerror = () => {
      clearTimeout(timer);
      worker.terminate();
      reject(new ImportRefused(tdi.unreadable));
    };
    const copy = bytes.slice().buffer;
    worker.postMessage({ name, bytes: copy }, [copy]);
  });
}
