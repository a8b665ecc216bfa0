// French punctuation holds to its word: a line never begins with "?", "!", ";", ":" or "»", nor
// ends with "«". The interface's texts therefore write a no-break space there: a narrow one
// (U+202F) before "?", "!" and ";", an ordinary one (U+00A0) before ":" and inside guillemets, as
// the documents' editor does for guillemets typed.
//
// `looseSpaces` finds the breakable spaces left in the literal texts of a source file (strings,
// template parts, JSX text; never code nor what is put into a template), `tightened` writes the
// file with them mended. Run by hand to mend the sources:
//   npx vite-node test/frenchSpacing.ts -- src/some/file.ts …

import fs from "node:fs";
import ts from "typescript";

export interface Loose {
  line: number;
  text: string;
}

const NARROW = "\u202f";
const NBSP = "\u00a0";

// A mark counts when it ends a phrase: followed by a space, the end of the literal, a closing mark
// or an escape. So ":scope" in a selector or "hh:mm" are left alone.
const AFTER = String.raw`(?=[\s.,)…»"'\x60$<\\}]|$)`;
const BEFORE_MARK = new RegExp(String.raw` ([?!;:»])${AFTER}`, "g");
const AFTER_OPENING = /« /g;

interface Piece {
  start: number;
  end: number;
  jsx: boolean;
  line: number;
}

function literals(file: string, source: string): Piece[] {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const sf = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, kind);
  const out: Piece[] = [];
  const K = ts.SyntaxKind;
  const textual = new Set([
    K.StringLiteral,
    K.NoSubstitutionTemplateLiteral,
    K.TemplateHead,
    K.TemplateMiddle,
    K.TemplateTail,
    K.JsxText,
  ]);
  const visit = (node: ts.Node): void => {
    if (textual.has(node.kind)) {
      // JSX text has no trivia: its spaces are its own.
      const jsx = node.kind === K.JsxText;
      const start = jsx ? node.pos : node.getStart(sf);
      out.push({ start, end: node.getEnd(), jsx, line: sf.getLineAndCharacterOfPosition(start).line + 1 });
    } else ts.forEachChild(node, visit);
  };
  visit(sf);
  return out;
}

function mend(raw: string, jsx: boolean): string {
  const narrow = jsx ? "&#x202F;" : "\\u202f";
  const nbsp = jsx ? "&nbsp;" : "\\u00a0";
  return raw
    .replace(BEFORE_MARK, (_, mark: string) => `${mark === ":" || mark === "»" ? nbsp : narrow}${mark}`)
    .replace(AFTER_OPENING, `«${nbsp}`);
}

/** The literal texts of `source` that still hold a breakable space beside a French mark. */
export function looseSpaces(file: string, source: string): Loose[] {
  return literals(file, source).flatMap((n) => {
    const raw = source.slice(n.start, n.end);
    return mend(raw, n.jsx) === raw ? [] : [{ line: n.line, text: raw.trim() }];
  });
}

/** `source` with every such space made a no-break one, as an escape in strings, an entity in JSX. */
export function tightened(file: string, source: string): string {
  let out = "";
  let at = 0;
  for (const n of literals(file, source)) {
    out += source.slice(at, n.start) + mend(source.slice(n.start, n.end), n.jsx);
    at = n.end;
  }
  return out + source.slice(at);
}

export { NARROW, NBSP };

if (process.argv[1]?.endsWith("vite-node")) {
  for (const f of process.argv.slice(2).filter((a) => a !== "--")) {
    const before = fs.readFileSync(f, "utf8");
    const after = tightened(f, before);
    if (after !== before) fs.writeFileSync(f, after);
  }
}
