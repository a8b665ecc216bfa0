// The interface's records (src/core/records.ts, generated, and the hand-kept src/core/shapes.ts)
// against the record tables of the built core: each declaration standing for a core record has
// that record's keys in the writer's order, marks optional (`?`) every key the writer may leave out
// and none the reader requires, and a key holding an enumeration allows exactly its texts. A
// declaration that stands for no record is a string union, or a shape the core reads with a codec
// of its own, listed below.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Written by the build's record_table_dump; the build's test run always names it.
const tablePath = process.env.VALTRIX_RECORD_TABLE;

interface CoreField {
  key: string;
  presence: "required" | "optional" | "element" | "clearable";
  omitted_when_none?: boolean;
  texts?: string[];
}

// Declarations named otherwise than their record, so as not to hide the page's own globals.
const renamed: Record<string, string> = {
  ScriboDocument: "Document",
  CalendarEvent: "Event",
  CellFormat: "CellMetadata",
};

// Declarations that are no record of the core, with why.
const ownShapes: Record<string, string> = {
  SearchScope: "tagged {kind, value}, read and written by a codec of the files module",
  BiSource: "tagged by kind, read by a codec of the dashboards module",
  PageProperties: "what the interface keeps inside a document's page_properties text",
  ChatStreamEvent: 'the payload of the "mindro://chat" events, written by the assistant\'s send command',
  OpaqueResults: "what the commands answering free-form JSON answer, by command",
  BiRowsText: "a query's rows as the engine's JSON text, written into the reply as they stand",
  TakenFiles: "the opened files' answer, written by the application's own codec",
  ExternalLink: "tagged by kind, read by a codec of the application",
};

type Decl = ts.InterfaceDeclaration | ts.TypeAliasDeclaration;
const decls = new Map<string, Decl>();
for (const name of ["records.ts", "shapes.ts"]) {
  const file = join(__dirname, "..", "src", "core", name);
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  for (const st of source.statements) {
    if (!ts.isInterfaceDeclaration(st) && !ts.isTypeAliasDeclaration(st)) continue;
    if (st.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)) decls.set(st.name.text, st);
  }
}

/** The properties of a declaration in order, those of the interfaces it extends first; null for
 *  a form this reading does not follow. */
function properties(name: string): ts.PropertySignature[] | null {
  const d = decls.get(name);
  if (!d) return null;
  if (ts.isInterfaceDeclaration(d)) {
    const out: ts.PropertySignature[] = [];
    for (const clause of d.heritageClauses ?? []) {
      for (const base of clause.types) {
        const inherited = properties(base.expression.getText());
        if (!inherited) return null;
        out.push(...inherited);
      }
    }
    for (const m of d.members) {
      if (!ts.isPropertySignature(m)) return null;
      out.push(m);
    }
    return out;
  }
  const t = d.type;
  if (ts.isTypeReferenceNode(t) && t.typeName.getText() === "Omit" && t.typeArguments?.length === 2) {
    const dropped = stringLiterals(t.typeArguments[1]!);
    const base = properties(t.typeArguments[0]!.getText());
    return base && dropped ? base.filter((p) => !dropped.includes(p.name.getText())) : null;
  }
  if (ts.isTypeLiteralNode(t)) {
    return t.members.every(ts.isPropertySignature) ? (t.members as unknown as ts.PropertySignature[]) : null;
  }
  return null;
}

/** The string texts a type allows (null and arrays looked through, aliases of this file
 *  followed); null when it allows anything else. */
function stringLiterals(t: ts.TypeNode): string[] | null {
  if (ts.isUnionTypeNode(t)) {
    const parts = t.types.map(stringLiterals);
    return parts.every((p) => p !== null) ? (parts as string[][]).flat() : null;
  }
  if (ts.isLiteralTypeNode(t)) {
    if (t.literal.kind === ts.SyntaxKind.NullKeyword) return [];
    return ts.isStringLiteral(t.literal) ? [t.literal.text] : null;
  }
  if (ts.isArrayTypeNode(t)) return stringLiterals(t.elementType);
  if (ts.isParenthesizedTypeNode(t)) return stringLiterals(t.type);
  if (ts.isTypeReferenceNode(t)) {
    const alias = decls.get(t.typeName.getText());
    return alias && ts.isTypeAliasDeclaration(alias) ? stringLiterals(alias.type) : null;
  }
  return null;
}

describe.skipIf(!tablePath)("the interface's records", () => {
  const core = tablePath ? (JSON.parse(readFileSync(tablePath, "utf8")) as Record<string, CoreField[]>) : {};
  const recordOf = (name: string) => renamed[name] ?? name;

  it("stand each for a record of the core, or are listed as the interface's own", () => {
    const stray = [...decls.values()]
      .filter((d) => !(recordOf(d.name.text) in core) && !(d.name.text in ownShapes))
      .filter((d) => !(ts.isTypeAliasDeclaration(d) && stringLiterals(d.type)))
      .map((d) => d.name.text);
    expect(stray).toEqual([]);
    const stale = Object.keys(ownShapes).filter((n) => !decls.has(n) || recordOf(n) in core);
    expect(stale).toEqual([]);
  });

  it("have the core's keys in the writer's order", () => {
    const differ: { name: string; interface: string[] | undefined; core: string[] }[] = [];
    for (const name of decls.keys()) {
      const fields = core[recordOf(name)];
      const keys = properties(name)?.map((p) => p.name.getText());
      if (fields && keys?.join() !== fields.map((f) => f.key).join()) {
        differ.push({ name, interface: keys, core: fields.map((f) => f.key) });
      }
    }
    expect(differ).toEqual([]);
  });

  it("mark optional what the writer may leave out, and nothing the reader requires", () => {
    const wrong: string[] = [];
    for (const name of decls.keys()) {
      const fields = core[recordOf(name)];
      const props = new Map((properties(name) ?? []).map((p) => [p.name.getText(), p]));
      for (const f of fields ?? []) {
        const optional = props.get(f.key)?.questionToken !== undefined;
        if (f.omitted_when_none && !optional) wrong.push(`${name}.${f.key} may be left out`);
        if (f.presence === "required" && optional) wrong.push(`${name}.${f.key} is required`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("allow exactly the texts of each enumeration", () => {
    const differ: { field: string; interface: string[] | null; core: string[] }[] = [];
    for (const name of decls.keys()) {
      const fields = core[recordOf(name)];
      const props = new Map((properties(name) ?? []).map((p) => [p.name.getText(), p]));
      for (const f of fields ?? []) {
        const type = props.get(f.key)?.type;
        if (!f.texts || !type) continue;
        const texts = stringLiterals(type);
        if (texts?.sort().join() !== [...f.texts].sort().join())
          differ.push({ field: `${name}.${f.key}`, interface: texts, core: f.texts });
      }
    }
    expect(differ).toEqual([]);
  });
});
