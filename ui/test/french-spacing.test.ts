// The interface's French texts keep their punctuation on the line of the word before it.

import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { looseSpaces, tightened } from "./frenchSpacing";

function sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? sources(p) : /\.tsx?$/.test(e.name) ? [p] : [];
  });
}

describe("French spacing", () => {
  it.each([
    ['const a = "La créer ?";', 'const a = "La créer\\u202f?";'],
    ["const a = `Supprimer « ${n} » ? Oui !`;", "const a = `Supprimer «\\u00a0${n}\\u00a0»\\u202f? Oui\\u202f!`;"],
    ['const a = "Enregistré : " + p + " ; fait";', 'const a = "Enregistré\\u00a0: " + p + "\\u202f; fait";'],
    // Code and texts that are not prose stay as they are.
    ['const a = x ? "hh:mm" : ":scope > p, :scope > li";', 'const a = x ? "hh:mm" : ":scope > p, :scope > li";'],
    ['const a = "a\\u202f?";', 'const a = "a\\u202f?";'],
  ])("in a string: %s", (source, want) => {
    expect(tightened("a.ts", source)).toBe(want);
  });

  it("in JSX text, with entities, leaving what is put in it alone", () => {
    const source = 'const v = <p title="Qui ?">{who} : {what ? "oui" : "non"} « ici »</p>;';
    expect(tightened("a.tsx", source)).toBe(
      'const v = <p title="Qui\\u202f?">{who}&nbsp;: {what ? "oui" : "non"} «&nbsp;ici&nbsp;»</p>;',
    );
  });

  it("is kept in every text of the interface", () => {
    const loose = sources(path.join(__dirname, "../src")).flatMap((f) =>
      looseSpaces(f, fs.readFileSync(f, "utf8")).map(
        (l) => `${path.relative(path.join(__dirname, ".."), f)}:${l.line}: ${l.text}`,
      ),
    );
    expect(loose).toEqual([]);
    // Every source of the interface is parsed: seconds on a loaded machine.
  }, 60_000);
});
