// Mentions of the story bible's entities in a document, found in the editor's text with their
// ProseMirror positions: every whole-word occurrence of an entity's name.

import type { Node } from "prosemirror-model";

export interface FoundMention {
  entity_id: string;
  position_from: number;
  position_to: number;
  text_snippet: string;
}

const WORD = /[\p{L}\p{N}_]/u;

export function findMentions(doc: Node, entities: { id: string; name: string }[]): FoundMention[] {
  const names = entities.map((e) => ({ id: e.id, name: e.name.trim() })).filter((e) => e.name.length > 0);
  // Longer names first, so that "Marie Curie" is taken before "Marie" at the same place.
  names.sort((a, b) => b.name.length - a.name.length);
  const out: FoundMention[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    // One character per position: text as it is (ProseMirror counts UTF-16 units too), any inline
    // leaf (a line break, an image) as one placeholder. The block's content starts at pos + 1.
    let text = "";
    node.forEach((child) => {
      text += child.isText ? (child.text ?? "") : "\uFFFC";
    });
    const taken: [number, number][] = [];
    for (const n of names) {
      let from = 0;
      for (;;) {
        const i = text.indexOf(n.name, from);
        if (i < 0) break;
        const j = i + n.name.length;
        from = j;
        const before = i > 0 ? text[i - 1]! : "";
        const after = j < text.length ? text[j]! : "";
        if ((before && WORD.test(before)) || (after && WORD.test(after))) continue;
        if (taken.some(([a, b]) => i < b && a < j)) continue;
        taken.push([i, j]);
        out.push({ entity_id: n.id, position_from: pos + 1 + i, position_to: pos + 1 + j, text_snippet: n.name });
      }
    }
    return false;
  });
  out.sort((a, b) => a.position_from - b.position_from);
  return out;
}
