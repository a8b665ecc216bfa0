// The interface's command declarations against the command table of the built executable: every
// command it calls exists, and its argument keys are the core's, required and optional alike. And
// every command of the core is called by some interface file, or listed with why it is not in
// docs/unreached-commands.md, so a new command cannot be left out of the window unnoticed.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commands } from "../src/core/commands";

// Written by the build's command_table_dump; the build's test run always names it.
const tablePath = process.env.VALTRIX_COMMAND_TABLE;

describe.skipIf(!tablePath)("command declarations", () => {
  const core = tablePath
    ? (JSON.parse(readFileSync(tablePath, "utf8")) as Record<string, { args: { key: string; sort: "arg" | "opt" }[] }>)
    : {};

  it("name only commands of the core", () => {
    const unknown = Object.keys(commands).filter((n) => !(n in core));
    expect(unknown).toEqual([]);
  });

  it("give each command exactly the core's argument keys", () => {
    for (const [name, decl] of Object.entries(commands)) {
      const want = Object.fromEntries((core[name]?.args ?? []).map((a) => [a.key, a.sort]));
      expect({ name, args: decl.args }).toEqual({ name, args: want });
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
