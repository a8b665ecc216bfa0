// An .xlsx made ready for exceljs, whatever program wrote it. Two of its parts are taken in hand
// first: the cell comments, whose parts exceljs finds only under the names Excel gives them
// (xl/commentsN.xml, xl/drawings/vmlDrawingN.vml, named relative to the sheet) and without which
// it stops on a file that names them otherwise (openpyxl writes xl/comments/comment1.xml,
// named from the root) — those parts are renamed and their links written as Excel writes them;
// and the data validations, which exceljs unfolds into one entry per cell (a rule over a whole
// column is a million of them) — those are read here and taken out of the sheet before exceljs
// reads it. A file that needs neither is handed over as it came.

import { DOMParser } from "@xmldom/xmldom";
import JSZip from "jszip";

const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const COMMENTS = `${REL}/comments`;
const VML = `${REL}/vmlDrawing`;

/** One data validation as the sheet writes it. */
export interface RawValidation {
  sqref: string;
  type: string;
  operator?: string;
  formula1?: string;
  formula2?: string;
  allowBlank: boolean;
  errorStyle?: string;
}

export interface PreparedXlsx {
  bytes: Uint8Array;
  /** The data validations of each sheet, by its place in the workbook. */
  validations: RawValidation[][];
}

const quiet = { errorHandler: { warning: () => {}, error: () => {}, fatalError: () => {} } };
const parse = (xml: string) => new DOMParser(quiet).parseFromString(xml, "text/xml");

/** A part named by a link from `from` (a part's path): relative to its folder, or from the root. */
function resolve(from: string, target: string): string {
  if (target.startsWith("/")) return target.slice(1);
  const parts = from.split("/").slice(0, -1);
  for (const p of target.split("/")) {
    if (p === "..") parts.pop();
    else if (p !== "." && p !== "") parts.push(p);
  }
  return parts.join("/");
}

const relsOf = (path: string) => {
  const i = path.lastIndexOf("/");
  return `${path.slice(0, i)}/_rels/${path.slice(i + 1)}.rels`;
};

function elements(doc: Document, name: string): Element[] {
  return Array.from(doc.getElementsByTagName("*")).filter((e) => e.localName === name);
}

/** The sheets' parts in the workbook's order. */
async function sheetParts(zip: JSZip): Promise<string[]> {
  const wb = await zip.file("xl/workbook.xml")?.async("string");
  const rels = await zip.file("xl/_rels/workbook.xml.rels")?.async("string");
  if (!wb || !rels) return [];
  const targets = new Map<string, string>();
  for (const r of elements(parse(rels), "Relationship"))
    targets.set(r.getAttribute("Id") ?? "", resolve("xl/workbook.xml", r.getAttribute("Target") ?? ""));
  return elements(parse(wb), "sheet").map((s) => targets.get(s.getAttributeNS(REL, "id") ?? "") ?? "");
}

/** The data validations of a sheet's text, and the text without them. */
function takeValidations(xml: string): { xml: string; found: RawValidation[] } {
  const start = /<(\w+:)?dataValidations[\s>/]/.exec(xml);
  if (!start) return { xml, found: [] };
  const prefix = start[1] ?? "";
  const open = xml.indexOf(">", start.index);
  const closing = `</${prefix}dataValidations>`;
  const stop = xml[open - 1] === "/" ? open + 1 : xml.indexOf(closing, open) + closing.length;
  if (open < 0 || stop < open) return { xml, found: [] };
  const fragment = xml.slice(start.index, stop);
  const doc = parse(fragment.replace(new RegExp(`<(/?)${prefix}`, "g"), "<$1"));
  const found: RawValidation[] = [];
  for (const v of elements(doc, "dataValidation")) {
    const text = (name: string) => {
      const e = elements(v as unknown as Document, name)[0];
      return e ? (e.textContent ?? "") : undefined;
    };
    found.push({
      sqref: v.getAttribute("sqref") ?? "",
      type: v.getAttribute("type") ?? "any",
      operator: v.getAttribute("operator") ?? undefined,
      formula1: text("formula1"),
      formula2: text("formula2"),
      allowBlank: v.getAttribute("allowBlank") === "1" || v.getAttribute("allowBlank") === "true",
      errorStyle: v.getAttribute("errorStyle") ?? undefined,
    });
  }
  return { xml: xml.slice(0, start.index) + xml.slice(stop), found };
}

/** Renames the comment parts a sheet links to as Excel names them; answers whether it did. */
async function nameComments(zip: JSZip, sheet: string, n: number): Promise<boolean> {
  const relsPath = relsOf(sheet);
  const relsXml = await zip.file(relsPath)?.async("string");
  if (!relsXml) return false;
  let changed = false;
  let out = relsXml;
  for (const r of elements(parse(relsXml), "Relationship")) {
    const type = r.getAttribute("Type");
    const target = r.getAttribute("Target") ?? "";
    const [canonical, want] =
      type === COMMENTS
        ? [/^\.\.\/comments\d+\.xml$/, `comments${9000 + n}.xml`]
        : type === VML
          ? [/^\.\.\/drawings\/vmlDrawing\d+\.vml$/, `drawings/vmlDrawing${9000 + n}.vml`]
          : [null, ""];
    if (!canonical || canonical.test(target)) continue;
    const from = resolve(sheet, target);
    const part = zip.file(from);
    if (!part) continue;
    zip.file(`xl/${want}`, await part.async("uint8array"));
    zip.remove(from);
    out = out.split(`Target="${target}"`).join(`Target="../${want}"`);
    changed = true;
  }
  if (changed) zip.file(relsPath, out);
  return changed;
}

export async function prepareXlsx(bytes: Uint8Array): Promise<PreparedXlsx> {
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return { bytes, validations: [] };
  }
  const sheets = await sheetParts(zip);
  const validations: RawValidation[][] = [];
  let changed = false;
  for (const [i, path] of sheets.entries()) {
    const part = zip.file(path);
    let found: RawValidation[] = [];
    if (part) {
      const xml = await part.async("string");
      if (xml.includes("dataValidations")) {
        const taken = takeValidations(xml);
        found = taken.found;
        if (taken.xml !== xml) {
          zip.file(path, taken.xml);
          changed = true;
        }
      }
      if (await nameComments(zip, path, i)) changed = true;
    }
    validations.push(found);
  }
  if (!changed) return { bytes, validations };
  const out = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
  return { bytes: out, validations };
}
