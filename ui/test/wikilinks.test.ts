import { describe, expect, it } from "vitest";
import { extractWikilinks, parseWikilink, TitleIndex } from "../src/screens/notes/wikilinks";
import { snippetParts } from "../src/screens/notes/snippet";

describe("wikilink targets", () => {
  it.each([
    ["Titre", { target: "Titre", label: "Titre" }],
    ["  Titre  ", { target: "Titre", label: "Titre" }],
    ["Titre|texte affiché", { target: "Titre", label: "texte affiché" }],
    ["Titre|", { target: "Titre", label: "Titre" }],
    ["a|b|c", { target: "a", label: "b|c" }],
    [" ", null],
    ["|seul", null],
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

describe("title index", () => {
  const index = new TitleIndex([
    { id: "n1", names: ["Réunion d'été"] },
    { id: "n2", names: ["Projet Alpha"] },
    { id: "n2", names: ["alpha"] },
    { id: "n3", names: ["Alpha"] },
  ]);
  it.each([
    ["Réunion d'été", "n1"],
    ["RÉUNION D'ÉTÉ", undefined], // only A–Z fold, as the store compares
    ["réunion d'été", "n1"],
    ["  projet alpha ", "n2"],
    ["ALPHA", "n2"], // the first entry holding a name keeps it
    ["Inconnue", undefined],
  ])("%s resolves to %s", (target, id) => {
    expect(index.resolve(target)).toBe(id);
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
      { note_id: "a", title: "A", depth: 1, direction: "outgoing" as const },
      { note_id: "a", title: "A", depth: 1, direction: "incoming" as const },
      { note_id: "b", title: "B", depth: 2, direction: "outgoing" as const },
      { note_id: "c", title: "C", depth: 1, direction: "incoming" as const },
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
