// A note's plain-text copy (what the core's search indexes besides the title), and the one pass
// that gives notes saved without it their copy.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { Note } from "../src/core/records";
import { noteText } from "../src/screens/notes/markdown";
import { backfillNoteTexts, resetNoteTextBackfill } from "../src/screens/notes/textBackfill";

describe("plain-text copy of a note", () => {
  it.each([
    ["# Le *décor* du **phare**", "Le décor du phare"],
    ["Voir [[Réunion d'été]] et [[Projet Alpha|le projet]].", "Voir Réunion d'été et le projet."],
    ["[le site](https://example.org/a) et ![une photo du phare](p.png)", "le site et une photo du phare"],
    ["- un\n- deux\n\n1. trois", "un\ndeux\ntrois"],
    ["du `code` en ligne\n\n```\nbloc de code\n```", "du code en ligne\nbloc de code"],
    ["> cité\n\n---\n\nfin", "cité\nfin"],
    ["échappé \\*ici\\* &amp; là", "échappé *ici* & là"],
    ["<b>balise</b> brute", "<b>balise</b> brute"],
    ["| a | b |\n|---|---|\n| c | d |", "a\nb\nc\nd"],
    ["", ""],
  ])("%j → %j", (md, text) => {
    expect(noteText(md)).toBe(text);
  });
});

describe("bringing old notes up to date", () => {
  afterEach(() => {
    setBridgeForTests(undefined);
    resetNoteTextBackfill();
  });

  const note = (id: string, md: string, text: string | null, updated: number, deleted: number | null = null): Note => ({
    id,
    title: id,
    content_md: md,
    content_text: text,
    color_id: null,
    color_hex: null,
    created_at: 0,
    updated_at: updated,
    deleted_at: deleted,
    pinned: false,
  });

  function fakeCore(notes: Note[], afterList: () => void = () => {}) {
    const writes: [string, unknown][] = [];
    setBridgeForTests({
      invoke: async (cmd, raw) => {
        const args = (raw ?? {}) as Record<string, unknown>;
        if (cmd === "cmd_nuvra_list_notes_without_text") {
          // As the core answers: notes with Markdown and no copy, live or in the trash, oldest first.
          const listed = notes
            .filter((n) => n.content_text === null && n.content_md.trim() !== "")
            .sort((a, b) => a.updated_at - b.updated_at)
            .map((n) => n.id);
          afterList();
          return listed;
        }
        if (cmd === "cmd_nuvra_get_note") return notes.find((n) => n.id === args.id) ?? null;
        if (cmd === "cmd_nuvra_set_note_text") {
          writes.push([args.id as string, args.contentText]);
          return notes.find((n) => n.id === args.id)?.content_md === args.contentMd;
        }
        throw new Error(`unexpected ${cmd}`);
      },
      listen: () => () => {},
    });
    return writes;
  }

  it("writes the copy of each note the core lists without one, in its order, once per user", async () => {
    const notes = [
      note("récente", "Le **décor**", null, 30),
      note("déjà", "texte", "texte", 10),
      note("vide", "  ", null, 5),
      note("ancienne", "[[Phare]] de Sein", null, 20),
      note("jetée", "à la corbeille", null, 1, 99),
    ];
    const writes = fakeCore(notes);
    expect(await backfillNoteTexts("u1", 0)).toBe(3);
    expect(writes).toEqual([
      ["jetée", "à la corbeille"],
      ["ancienne", "Phare de Sein"],
      ["récente", "Le décor"],
    ]);
    expect(await backfillNoteTexts("u1", 0)).toBe(0);
    expect(writes.length).toBe(3);
  });

  it("takes the Markdown stored when it writes, not the listed one", async () => {
    const notes = [note("n", "ancien texte", null, 1)];
    // The user edits the note once the list has been read.
    const writes = fakeCore(notes, () => {
      notes[0] = { ...notes[0]!, content_md: "nouveau texte" };
    });
    await backfillNoteTexts("u1", 0);
    expect(writes).toEqual([["n", "nouveau texte"]]);
  });
});
