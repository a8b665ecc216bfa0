// An .xlsx made ready for exceljs, whatever program wrote it. Two of its parts are read here and
// kept from exceljs: the cell comments, which exceljs finds only under the names Excel gives
// their parts (it stops on a file that names them otherwise, as openpyxl does with
// xl/comments/comment1.xml) and reads only when written as rich text runs — their links are taken
// out of the sheet's relationships once read; and the data validations, which exceljs unfolds
// into one entry per cell (a rule over a whole column is a million of them) — taken out of the
// sheet once read. A file that has neither is handed over as it came.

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
  /** The comments of each sheet, by "row,col" from 0. */
  comments: Record<string, string>[];
}

/** An attribute's value; null when the element has none (xmldom answers "" for those). */
const attr = (e: Element, name: string): string | null => (e.hasAttribute(name) ? e.getAttribute(name) : null);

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
    targets.set(attr(r, "Id") ?? "", resolve("xl/workbook.xml", attr(r, "Target") ?? ""));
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
      sqref: attr(v, "sqref") ?? "",
      type: attr(v, "type") ?? "any",
      operator: attr(v, "operator") ?? undefined,
      formula1: text("formula1"),
      formula2: text("formula2"),
      allowBlank: attr(v, "allowBlank") === "1" || attr(v, "allowBlank") === "true",
      errorStyle: attr(v, "errorStyle") ?? undefined,
    });
  }
  return { xml: xml.slice(0, start.index) + xml.slice(stop), found };
}

/** A cell's place from its address ("B3"), from 0. */
function placeOf(a: string): string | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(a.trim());
  if (!m) return null;
  let col = 0;
  for (const ch of m[1]!.toUpperCase()) col = col * 26 + ch.charCodeAt(0) - 64;
  return `${Number(m[2]) - 1},${col - 1}`;
}

/**
 * The comments a sheet links to, and the sheet's relationships without the comments and their
 * drawing; null when it has none.
 */
async function takeComments(
  zip: JSZip,
  sheet: string,
): Promise<{ found: Record<string, string>; rels: string } | null> {
  const relsPath = relsOf(sheet);
  const relsXml = await zip.file(relsPath)?.async("string");
  if (!relsXml || !relsXml.includes(COMMENTS)) return null;
  const found: Record<string, string> = {};
  for (const r of elements(parse(relsXml), "Relationship")) {
    if (attr(r, "Type") !== COMMENTS) continue;
    const xml = await zip.file(resolve(sheet, attr(r, "Target") ?? ""))?.async("string");
    if (!xml) continue;
    for (const c of elements(parse(xml), "comment")) {
      const at = placeOf(attr(c, "ref") ?? "");
      // Plain or in runs: every text of the comment, in order.
      const text = elements(c as unknown as Document, "t")
        .map((t) => t.textContent ?? "")
        .join("");
      if (at && text !== "") found[at] = text;
    }
  }
  const rels = relsXml.replace(/<(\w+:)?Relationship\b[^>]*?\/>/g, (m) =>
    m.includes(`"${COMMENTS}"`) || m.includes(`"${VML}"`) ? "" : m,
  );
  return { found, rels };
}

export async function prepareXlsx(bytes: Uint8Array): Promise<PreparedXlsx> {
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return { bytes, validations: [], comments: [] };
  }
  const sheets = await sheetParts(zip);
  const validations: RawValidation[][] = [];
  const comments: Record<string, string>[] = [];
  let changed = false;
  for (const [i, path] of sheets.entries()) {
    comments[i] = {};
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
      const notes = await takeComments(zip, path);
      if (notes) {
        zip.file(relsOf(path), notes.rels);
        changed = true;
      }
      comments[i] = notes?.found ?? {};
    }
    validations.push(found);
  }
  if (!changed) return { bytes, validations, comments };
  const out = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
  return { bytes: out, validations, comments };
}
