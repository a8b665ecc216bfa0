// What every OpenDocument file we write shares: text made safe for XML, and the package (the
// type first and stored, the three parts, the pictures, the manifest that lists them).

import JSZip from "jszip";

// Characters XML 1.0 cannot hold (controls other than tab and line ends) are left out.
const XML_CHAR = (c: string) => {
  const n = c.charCodeAt(0);
  return n >= 0x20 || n === 0x09 || n === 0x0a || n === 0x0d;
};

/** The namespaces our documents' root elements declare, with the version. */
export const ODF_NAMESPACES = [
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"',
  'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"',
  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"',
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"',
  'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"',
  'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"',
  'xmlns:xlink="http://www.w3.org/1999/xlink"',
  'xmlns:dc="http://purl.org/dc/elements/1.1/"',
  'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"',
  'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"',
  'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"',
  'xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"',
  'office:version="1.3"',
].join(" ");

/** `s` as XML text or attribute value. */
export function xmlEscape(s: string): string {
  return [...s]
    .filter(XML_CHAR)
    .join("")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

export interface OdfParts {
  /** "application/vnd.oasis.opendocument.text", "….presentation". */
  mime: string;
  content: string;
  styles: string;
  meta: string;
  pictures: { path: string; bytes: Uint8Array }[];
}

/** The package's bytes. */
export function odfPackage(p: OdfParts): Promise<Uint8Array> {
  const media = (path: string) => `image/${path.endsWith(".jpg") ? "jpeg" : path.split(".").pop()}`;
  const manifest = `<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3"><manifest:file-entry manifest:full-path="/" manifest:media-type="${p.mime}" manifest:version="1.3"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/><manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/><manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>${p.pictures
    .map((x) => `<manifest:file-entry manifest:full-path="${x.path}" manifest:media-type="${media(x.path)}"/>`)
    .join("")}</manifest:manifest>`;
  const zip = new JSZip();
  // The type first and stored, as readers look for it.
  zip.file("mimetype", p.mime, { compression: "STORE" });
  zip.file("content.xml", p.content);
  zip.file("styles.xml", p.styles);
  zip.file("meta.xml", p.meta);
  zip.file("META-INF/manifest.xml", manifest);
  for (const x of p.pictures) zip.file(x.path, x.bytes);
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE", mimeType: p.mime });
}
