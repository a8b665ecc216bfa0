// The interface's command declarations against the command table of the built executable: every
// command it calls exists, and its argument keys are the core's, required and optional alike.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { commands } from "../src/core/commands";

// Written by the build's command_table_dump; the build's test run always names it.
const tablePath = process.env.VALTRIX_COMMAND_TABLE;

describe.skipIf(!tablePath)("command declarations", () => {
  const core = tablePath
    ? (JSON.parse(readFileSync(tablePath, "utf8")) as Record<string, Record<string, "arg" | "opt">>)
    : {};

  it("name only commands of the core", () => {
    const unknown = Object.keys(commands).filter((n) => !(n in core));
    expect(unknown).toEqual([]);
  });

  it("give each command exactly the core's argument keys", () => {
    for (const [name, decl] of Object.entries(commands)) {
      expect({ name, args: decl.args }).toEqual({ name, args: core[name] ?? {} });
    }
  });
});

