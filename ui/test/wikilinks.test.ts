import { describe, expect, it } from "vitest";
import { extractWikilinks, headingLine, parseWikilink } from "../src/screens/notes/wikilinks";
import { snippetParts } from "../src/app/snippet";

describe("wikilink targets", () => {
  it.each([
    ["Titre", { target: "Titre", heading: "", label: "Titre" }],
    ["  Titre  ", { target: "Titre", heading: "", label: "Titre" }],
    ["Titre|texte affiché", { target: "Titre", heading: "", label: "texte affiché" }],
    ["Titre|", { target: "Titre", heading: "", label: "Titre" }],
    ["a|b|c", { target: "a", heading: "", label: "b|c" }],
    ["Plan#Étapes", { target: "Plan", heading: "Étapes", label: "Plan › Étapes" }],
    ["Plan # Étapes |voir", { target: "Plan", heading: "Étapes", label: "voir" }],
    ["Plan|voir#ici", { target: "Plan", heading: "", label: "voir#ici" }],
    [" ", null],
    ["|seul", null],
    ["#Ici", null],
  ])("[[%s]]", (inner, expected) => {
    expect(parseWikilink(inner)).toEqual(expected);
  });

  it("are found left to right, repeats kept", () => {
    expect(extractWikilinks("[[A]] puis [[B|b]] et [[A]] mais pas [[ ]]").map((l) => l.target)).toEqual([
      "A",
      "B",
      "A",
    ]);
  });
});

describe("headings", () => {
  const md = "# Plan\n\n```\n## Étapes\n```\n\n## Étapes ##\ntexte\n### Budget 2024\n";
  it.each([
    ["Étapes", 6],
    ["étapes", 6],
    ["  Budget 2024 ", 8],
    ["Plan", 0],
    ["Absent", -1],
  ])("%s is on line %i, code blocks aside", (heading, line) => {
    expect(headingLine(md, heading)).toBe(line);
  });
  it("an embedded image is no link, an embedded note is", () => {
    expect(extractWikilinks("![[photo.png]] ![[Plan]] [[Plan#Étapes]]").map((l) => l.target)).toEqual(["Plan", "Plan"]);
  });
});

describe("search snippets", () => {
  it("split into highlighted and plain parts", () => {
    expect(snippetParts("…la \uE000réunion\uE001 d'\uE000été\uE001")).toEqual([
      { text: "…la ", hit: false },
      { text: "réunion", hit: true },
      { text: " d'", hit: false },
      { text: "été", hit: true },
    ]);
  });
  it("keep a snippet without markers whole", () => {
    expect(snippetParts("rien")).toEqual([{ text: "rien", hit: false }]);
    expect(snippetParts("")).toEqual([]);
  });
});

describe("neighbour graph", () => {
  it("places the note and each distinct neighbour inside the picture, the same way every time", async () => {
    const { layoutNeighbours } = await import("../src/screens/notes/NeighbourGraph");
    const neighbours = [
      { note_id: "a", title: "A", depth: 1, direction: "outgoing" as const, via_note_id: null },
      { note_id: "a", title: "A", depth: 1, direction: "incoming" as const, via_note_id: null },
      { note_id: "b", title: "B", depth: 2, direction: "outgoing" as const, via_note_id: "a" },
      { note_id: "c", title: "C", depth: 1, direction: "incoming" as const, via_note_id: null },
    ];
    const one = layoutNeighbours({ id: "n", title: "N" }, neighbours);
    const two = layoutNeighbours({ id: "n", title: "N" }, neighbours);
    expect(one.nodes.map((n) => n.id)).toEqual(["n", "a", "b", "c"]);
    expect(one.links).toHaveLength(3);
    for (const n of one.nodes) {
      expect(n.x).toBeGreaterThanOrEqual(12);
      expect(n.x).toBeLessThanOrEqual(248);
      expect(n.y).toBeGreaterThanOrEqual(12);
      expect(n.y).toBeLessThanOrEqual(188);
    }
    expect(two.nodes.map((n) => [n.x, n.y])).toEqual(one.nodes.map((n) => [n.x, n.y]));
  });
});
