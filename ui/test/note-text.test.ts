// A note's plain-text copy, which the core makes from the Markdown and search indexes beside the
// title, holds the words the preview shows: the core's reading is checked against this table, and
// the table here against markdown-it's reading of each note, the one the preview draws.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { noteTokens } from "../src/screens/notes/markdown";

const cases = JSON.parse(readFileSync(resolve(__dirname, "../../tests/nuvra/note_text_cases.json"), "utf8")) as {
  markdown: string;
  text: string;
}[];

/** The words of the preview's tokens: one line per block, a link as its text, code as written. */
function previewWords(markdown: string): string {
  const lines: string[] = [];
  let line = "";
  const end = () => {
    const l = line.trim();
    if (l) lines.push(l);
    line = "";
  };
  for (const tok of noteTokens(markdown)) {
    if (tok.type === "inline") {
      for (const c of tok.children ?? []) {
        if (c.type === "text" || c.type === "code_inline") line += c.content;
        else if (c.type === "softbreak" || c.type === "hardbreak") line += "\n";
        else if (c.type === "image") line += c.content;
        else if (c.type === "note_embed") line += (c.meta as { label: string }).label;
      }
    } else if (tok.type === "fence" || tok.type === "code_block") {
      end();
      line = tok.content;
      end();
    } else if (tok.nesting === -1 && tok.block) {
      end();
    }
  }
  end();
  return lines.join("\n");
}

describe("the plain-text copy the core makes", () => {
  it("holds a table of notes in every form", () => {
    expect(cases.length).toBeGreaterThan(20);
  });
  it.each(cases.map((c) => [c.markdown, c.text]))("%j → %j", (md, text) => {
    expect(previewWords(md)).toBe(text);
  });
});
