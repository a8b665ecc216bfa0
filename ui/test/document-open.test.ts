// Opening a long document: the editor starts with about a screen of it and takes the rest in over
// the next frames, and the whole document is what is read and saved all along.

import { undo } from "prosemirror-history";
import { Fragment } from "prosemirror-model";
import { TextSelection } from "prosemirror-state";
import { describe, expect, it } from "vitest";
import {
  FIRST_PART,
  createDocEditor,
  loadRest,
  openContent,
  plainText,
  splitForOpening,
} from "../src/screens/documents/editor";
import { docSchema, parseContent } from "../src/screens/documents/schema";

function longDoc(blocks: number, text = (i: number) => `Paragraphe ${i}`) {
  return docSchema.node(
    "doc",
    null,
    Array.from({ length: blocks }, (_, i) => docSchema.node("paragraph", null, [docSchema.text(text(i))])),
  );
}

function opened(blocks: number | string) {
  const full = typeof blocks === "number" ? longDoc(blocks) : null;
  const { head, rest } = openContent(typeof blocks === "number" ? JSON.stringify(full!.toJSON()) : blocks);
  const host = document.createElement("div");
  document.body.appendChild(host);
  const changes: number[] = [];
  const view = createDocEditor(
    host,
    head,
    (d) => changes.push(d.childCount),
    () => {},
  );
  const queue: (() => void)[] = [];
  let done = 0;
  let unreadable = 0;
  const load = loadRest(
    view,
    rest,
    () => (done += 1),
    () => (unreadable += 1),
    (fn) => queue.push(fn),
  );
  const close = () => {
    view.destroy();
    host.remove();
  };
  return { full: full!, head, view, load, queue, changes, done: () => done, unreadable: () => unreadable, close };
}

describe("the part of a document its first frame shows", () => {
  const long = "x".repeat(1000);
  it.each([
    ["a short document, whole", longDoc(10), 10],
    ["short blocks, up to the block limit", longDoc(500), FIRST_PART.blocks],
    ["long blocks, up to about a screen of text", longDoc(50, () => long), 3],
    ["one block over the limit still shows", longDoc(5, () => "y".repeat(10000)), 1],
  ])("%s", (_what, doc, headBlocks) => {
    const { head, rest } = splitForOpening(doc);
    expect(head.childCount).toBe(headBlocks);
    expect(rest.length).toBe(doc.childCount - headBlocks);
    // Nothing lost, nothing reordered.
    expect(head.content.append(Fragment.from(rest)).eq(doc.content)).toBe(true);
  });
});

describe("stored content read for the first frame", () => {
  const block = (text: string) => ({ type: "paragraph", content: [{ type: "text", text }] });
  const stored = (blocks: unknown[]) => JSON.stringify({ type: "doc", content: blocks });
  // Text that looks like the structure around it.
  const tricky = (i: number) => `N° ${i} : "guillemets" \\ ] } [ { ,`;
  const many = Array.from({ length: 300 }, (_, i) => block(tricky(i)));
  it.each([
    ["as the editor stores it", stored(many), FIRST_PART.blocks, true],
    [
      "with the keys in another order, read whole",
      JSON.stringify({ content: many, type: "doc" }),
      FIRST_PART.blocks,
      true,
    ],
    ["a short document, read whole", stored(many.slice(0, 12)), 12, false],
    [
      "formatted blocks",
      stored(
        Array.from({ length: 300 }, (_, i) => ({
          type: "paragraph",
          content: [
            { type: "text", text: `gras ${i}`, marks: [{ type: "strong" }] },
            {
              type: "text",
              text: " et lien",
              marks: [{ type: "link", attrs: { href: "https://exemple.fr/a]b", title: null } }],
            },
          ],
        })),
      ),
      null,
      true,
    ],
  ])("%s: the first blocks, then exactly the others", (_what, json, headBlocks, more) => {
    const whole = parseContent(json);
    const opened = openContent(json);
    // Formatting takes room in the stored form: fewer blocks may be read first, never more.
    if (headBlocks === null) expect(opened.head.childCount).toBeGreaterThan(10);
    expect(opened.head.childCount).toBeLessThanOrEqual(FIRST_PART.blocks);
    if (headBlocks !== null) expect(opened.head.childCount).toBe(headBlocks);
    expect(opened.more).toBe(more);
    const rest = opened.rest()!;
    expect(opened.head.content.append(Fragment.from(rest)).eq(whole.content)).toBe(true);
  });

  it.each([
    ["a block of no known kind further on", stored([...many.slice(0, 200), { type: "diagramme" }, ...many.slice(200)])],
    ["content cut short further on", stored(many).slice(0, -40)],
  ])("has no rest to give when the content holds %s", (_what, json) => {
    const opened = openContent(json);
    expect(opened.head.childCount).toBe(FIRST_PART.blocks);
    expect(opened.rest()).toBeNull();
  });
});

describe("taking the rest of a long document in", () => {
  it("adds the rest a part per frame, without reporting a change or an undo step, and says once when all is in", () => {
    const o = opened(700);
    expect(o.view.state.doc.childCount).toBe(FIRST_PART.blocks);
    expect(o.view.dom.childElementCount).toBe(FIRST_PART.blocks);
    expect(o.load.whole().eq(o.full)).toBe(true);
    let frames = 0;
    while (o.queue.length > 0) {
      o.queue.shift()!();
      frames += 1;
    }
    expect(frames).toBeGreaterThan(1);
    expect(o.view.state.doc.eq(o.full)).toBe(true);
    expect(o.view.dom.childElementCount).toBe(700);
    expect(o.load.done()).toBe(true);
    expect(o.done()).toBe(1);
    expect(o.changes).toEqual([]);
    // Nothing to undo: the text came from the store, not from the user.
    expect(undo(o.view.state, o.view.dispatch)).toBe(false);
    o.close();
  });

  it("keeps a change made before the rest is in, with the whole text behind it, and undoes only that change", () => {
    const o = opened(700);
    const { view } = o;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)).insertText("Ajout. "));
    // What the screen saves at this moment: the change followed by every block not in yet.
    const now = o.load.whole();
    expect(now.childCount).toBe(700);
    expect(now.firstChild!.textContent).toBe("Ajout. Paragraphe 0");
    expect(now.lastChild!.textContent).toBe("Paragraphe 699");
    expect(plainText(now)).toBe(plainText(o.full).replace("Paragraphe 0", "Ajout. Paragraphe 0"));
    expect(o.changes).toEqual([FIRST_PART.blocks]);
    while (o.queue.length > 0) o.queue.shift()!();
    expect(view.state.doc.eq(now)).toBe(true);
    undo(view.state, view.dispatch);
    expect(view.state.doc.eq(o.full)).toBe(true);
    o.close();
  });

  it("puts everything in at once when asked, and adds nothing once stopped", () => {
    const o = opened(700);
    o.load.finish();
    expect(o.view.state.doc.eq(o.full)).toBe(true);
    expect(o.done()).toBe(1);
    o.queue.shift()!(); // a step already scheduled changes nothing
    expect(o.view.state.doc.childCount).toBe(700);
    expect(o.done()).toBe(1);
    o.close();

    const s = opened(700);
    s.load.stop();
    s.queue.shift()!();
    s.load.finish();
    expect(s.view.state.doc.childCount).toBe(FIRST_PART.blocks);
    expect(s.done()).toBe(0);
    s.close();
  });

  it("adds nothing and says so once when the rest cannot be read", () => {
    const blocks = Array.from({ length: 300 }, (_, i) => ({
      type: "paragraph",
      content: [{ type: "text", text: `Paragraphe ${i}` }],
    }));
    const o = opened(JSON.stringify({ type: "doc", content: [...blocks, { type: "diagramme" }] }));
    expect(o.load.whole().childCount).toBe(FIRST_PART.blocks);
    expect(o.unreadable()).toBe(1);
    while (o.queue.length > 0) o.queue.shift()!();
    o.load.finish();
    expect(o.view.state.doc.childCount).toBe(FIRST_PART.blocks);
    expect(o.unreadable()).toBe(1);
    expect(o.done()).toBe(0);
    o.close();
  });
});
