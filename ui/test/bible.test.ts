// The story bible's pure parts: mentions found in the editor's text with their positions, and
// findings put into sentences.

import { describe, expect, it } from "vitest";
import { factPatch, findingText } from "../src/screens/documents/BiblePanel";
import { findMentions } from "../src/screens/documents/mentions";
import { docSchema } from "../src/screens/documents/schema";
import type { ContradictionFinding, Entity, EntityFact } from "../src/core/records";

const s = docSchema;
const p = (...parts: (string | "br")[]) =>
  s.node(
    "paragraph",
    null,
    parts.map((x) => (x === "br" ? s.node("hard_break") : s.text(x))),
  );

describe("mentions", () => {
  const entities = [
    { id: "m", name: "Marie" },
    { id: "mc", name: "Marie Curie" },
    { id: "p", name: "Paris" },
  ];

  it("carry the positions of their text in the document", () => {
    const doc = s.node("doc", null, [
      s.node("heading", { level: 1 }, [s.text("Marie")]),
      p("À Paris, Marie Curie lit."),
    ]);
    const found = findMentions(doc, entities);
    expect(found.map((f) => [f.entity_id, doc.textBetween(f.position_from, f.position_to)])).toEqual([
      ["m", "Marie"],
      ["p", "Paris"],
      ["mc", "Marie Curie"],
    ]);
  });

  it("count an inline break as one position", () => {
    const doc = s.node("doc", null, [p("Ligne", "br", "Paris")]);
    const [f] = findMentions(doc, entities);
    expect(doc.textBetween(f!.position_from, f!.position_to)).toBe("Paris");
  });

  it("take whole words only", () => {
    const doc = s.node("doc", null, [p("Mariette, Parisien et Marie2 ne sont pas des mentions ; Marie, si.")]);
    expect(findMentions(doc, entities).map((f) => f.entity_id)).toEqual(["m"]);
  });
});

describe("findings", () => {
  const fact = (over: Partial<EntityFact>): EntityFact => ({
    id: "f",
    entity_id: "m",
    fact_kind: "attribute",
    attribute_key: null,
    value_text: null,
    value_ref_id: null,
    narrative_time_id: "t",
    is_transition: false,
    source_mention_id: null,
    origin: "manual",
    created_at: 0,
    updated_at: 0,
    deleted_at: null,
    ...over,
  });
  const entity = (id: string, name: string): [string, Entity] => [
    id,
    {
      id,
      name,
      document_id: null,
      type: "character",
      description: null,
      properties_json: null,
      color_id: null,
      color_hex: null,
      created_at: 0,
      updated_at: 0,
      deleted_at: null,
    },
  ];
  const entities = new Map([entity("m", "Marie"), entity("a", "le phare"), entity("b", "le port")]);
  const finding = (
    kind: ContradictionFinding["kind"],
    a: Partial<EntityFact>,
    b: Partial<EntityFact>,
  ): ContradictionFinding => ({
    kind,
    fact_a: fact({ fact_kind: kind, ...a }),
    fact_b: fact({ fact_kind: kind, ...b }),
    narrative_label_a: "Chapitre 1",
    narrative_label_b: "Chapitre 2",
    mention_id_a: null,
    mention_id_b: null,
    message_key: `scribo.bible.contradiction.${kind}`,
  });
  it.each([
    [
      finding(
        "attribute",
        { attribute_key: "yeux", value_text: "bleus" },
        { attribute_key: "yeux", value_text: "verts" },
      ),
      "Marie\u00a0: «\u00a0yeux\u00a0» vaut «\u00a0bleus\u00a0» (Chapitre 1) puis «\u00a0verts\u00a0» (Chapitre 2) sans transition.",
    ],
    [
      finding("presence", { value_ref_id: "a" }, { value_ref_id: "b" }),
      "Marie se trouve à deux endroits au même moment (Chapitre 1)\u00a0: «\u00a0le phare\u00a0» et «\u00a0le port\u00a0».",
    ],
    [
      finding("possession", { value_ref_id: "a" }, { value_ref_id: "zz" }),
      "Marie\u00a0: possesseur «\u00a0le phare\u00a0» (Chapitre 1) puis «\u00a0?\u00a0» (Chapitre 2) sans transition.",
    ],
    [
      finding("order", {}, { is_transition: true }),
      "Marie\u00a0: un fait daté Chapitre 1 précède le moment où l'événement a lieu (Chapitre 2).",
    ],
  ])("%#", (f, text) => {
    expect(findingText(f, entities)).toBe(text);
  });
});

describe("fact edits", () => {
  const base: EntityFact = {
    id: "f",
    entity_id: "m",
    fact_kind: "attribute",
    attribute_key: "yeux",
    value_text: "bleus",
    value_ref_id: null,
    narrative_time_id: "t1",
    is_transition: false,
    source_mention_id: null,
    origin: "manual",
    created_at: 0,
    updated_at: 0,
    deleted_at: null,
  } as EntityFact;

  it("patch only what changed", () => {
    const cases: [Record<string, string>, object][] = [
      [{ key: "yeux", value: "bleus", time: "t1" }, {}],
      [{ key: "yeux", value: "verts", time: "t1" }, { value_text: "verts" }],
      [
        { key: "cheveux", value: "bleus", time: "t2", transition: "on" },
        { attribute_key: "cheveux", narrative_time_id: "t2", is_transition: true },
      ],
    ];
    for (const [form, patch] of cases) expect(factPatch(base, form)).toEqual(patch);
    const presence = {
      ...base,
      fact_kind: "presence",
      attribute_key: null,
      value_text: null,
      value_ref_id: "p",
    } as EntityFact;
    expect(factPatch(presence, { ref: "q", time: "t1" })).toEqual({ value_ref_id: "q" });
    expect(factPatch({ ...base, is_transition: true }, { key: "yeux", value: "bleus", time: "t1" })).toEqual({
      is_transition: false,
    });
  });
});
