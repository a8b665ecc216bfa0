// The interface's command declarations (generated into src/core/commands.ts) against the command
// table of the built executable: every command it declares exists, and its argument keys are the
// core's, required and optional alike. And every command of the core is called by some interface
// file, or listed with why it is not in docs/unreached-commands.md, so a new command cannot be left
// out of the window unnoticed.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Written by the build's command_table_dump; the build's test run always names it.
const tablePath = process.env.VALTRIX_COMMAND_TABLE;

interface CoreCommand {
  args: { key: string; sort: "arg" | "opt" }[];
}

/** Per declared command, its argument keys: "opt" for a key marked `?`, "arg" otherwise. */
function declaredCommands(): Record<string, Record<string, "arg" | "opt">> {
  const file = join(__dirname, "..", "src", "core", "commands.ts");
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  const table = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
  if (!table || !ts.isInterfaceDeclaration(table)) throw new Error("commands.ts declares no Commands");
  const out: Record<string, Record<string, "arg" | "opt">> = {};
  for (const m of table.members) {
    if (!ts.isPropertySignature(m) || !m.type || !ts.isTypeLiteralNode(m.type)) throw new Error(m.getText(source));
    const args = m.type.members.find((p) => p.name?.getText(source) === "args");
    const type = args && ts.isPropertySignature(args) ? args.type : undefined;
    const keys: Record<string, "arg" | "opt"> = {};
    if (type && ts.isTypeLiteralNode(type)) {
      for (const p of type.members) keys[p.name!.getText(source)] = p.questionToken ? "opt" : "arg";
    } else if (type?.getText(source) !== "Empty") {
      throw new Error(`${m.name.getText(source)}: arguments of an unread form`);
    }
    out[m.name.getText(source)] = keys;
  }
  return out;
}

describe.skipIf(!tablePath)("command declarations", () => {
  const core = tablePath ? (JSON.parse(readFileSync(tablePath, "utf8")) as Record<string, CoreCommand>) : {};
  const declared = declaredCommands();

  it("name exactly the commands of the core", () => {
    expect(Object.keys(declared).sort()).toEqual(Object.keys(core).sort());
  });

  it("give each command exactly the core's argument keys", () => {
    for (const [name, args] of Object.entries(declared)) {
      const want = Object.fromEntries((core[name]?.args ?? []).map((a) => [a.key, a.sort]));
      expect({ name, args }).toEqual({ name, args: want });
    }
  });
});

// Every "cmd_…" text in the interface's sources other than the declarations themselves.
function calledByTheInterface(dir: string, out = new Set<string>()): Set<string> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) calledByTheInterface(path, out);
    else if (/\.(ts|tsx)$/.test(name) && path !== join(srcDir, "core", "commands.ts")) {
      for (const m of readFileSync(path, "utf8").matchAll(/["'`](cmd_[a-z0-9_]+)["'`]/g)) out.add(m[1]!);
    }
  }
  return out;
}

const srcDir = join(__dirname, "..", "src");
const unreachedDoc = join(__dirname, "..", "..", "docs", "unreached-commands.md");

/** The commands the document lists: the first cell of each table row, in backticks. */
function documentedUnreached(): string[] {
  return [...readFileSync(unreachedDoc, "utf8").matchAll(/^\| `(cmd_[a-z0-9_]+)` \|/gm)].map((m) => m[1]!);
}

describe.skipIf(!tablePath)("commands the window does not reach", () => {
  const core = tablePath ? Object.keys(JSON.parse(readFileSync(tablePath, "utf8")) as object) : [];

  it("are exactly the ones docs/unreached-commands.md lists, each once", () => {
    const called = calledByTheInterface(srcDir);
    const unreached = core.filter((c) => !called.has(c)).sort();
    const listed = documentedUnreached();
    expect(listed).toEqual([...new Set(listed)]);
    expect({ notCalledNorListed: unreached.filter((c) => !listed.includes(c)) }).toEqual({ notCalledNorListed: [] });
    expect({ listedButCalled: listed.filter((c) => called.has(c)).sort() }).toEqual({ listedButCalled: [] });
    expect({ listedButNotInTheCore: listed.filter((c) => !core.includes(c)).sort() }).toEqual({
      listedButNotInTheCore: [],
    });
  });
});
