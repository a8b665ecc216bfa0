// Opening a long document: its text is laid out a part at a time, and the editor still holds all of it.

import { describe, expect, it } from "vitest";
import { createDocEditor, revealGradually, revealSteps } from "../src/screens/documents/editor";
import { docSchema } from "../src/screens/documents/schema";

function longDoc(blocks: number) {
  return docSchema.node(
    "doc",
    null,
    Array.from({ length: blocks }, (_, i) => docSchema.node("paragraph", null, [docSchema.text(`Paragraphe ${i}`)])),
  );
}

const hidingRule = () => [...document.head.querySelectorAll("style")].map((s) => s.textContent ?? "").find((t) => t.includes("doc-editor"));

describe("steps of the layout", () => {
  it.each([
    [0, []],
    [30, []],
    [31, [30]],
    [230, [30]],
    [231, [30, 230]],
    [2000, [30, 230, 430, 630, 830, 1030, 1230, 1430, 1630, 1830]],
  ])("%i blocks are shown by steps %j", (count, steps) => {
    expect(revealSteps(count)).toEqual(steps);
  });
});

describe("opening a long document", () => {
  it("hides the blocks past each step until the last, then shows all and says so once", () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const view = createDocEditor(host, longDoc(500), () => {}, () => {});
    const queue: (() => void)[] = [];
    let done = 0;
    const r = revealGradually(view, () => (done += 1), (fn) => queue.push(fn));
    expect(hidingRule()).toContain("nth-child(n+31)");
    expect(r.shown()).toBe(30);
    queue.shift()!();
    expect(hidingRule()).toContain("nth-child(n+231)");
    queue.shift()!();
    expect(hidingRule()).toContain("nth-child(n+431)");
    expect(done).toBe(0);
    queue.shift()!();
    expect(hidingRule()).toBeUndefined();
    expect(r.done()).toBe(true);
    expect(done).toBe(1);
    // The whole text was in the editor all along.
    expect(view.state.doc.childCount).toBe(500);
    expect(view.dom.childElementCount).toBe(500);
    r.finish();
    expect(done).toBe(1);
    view.destroy();
    host.remove();
  });

  it("shows everything at once when asked, and a short document at once", () => {
    const host = document.createElement("div");
    const view = createDocEditor(host, longDoc(1000), () => {}, () => {});
    const queue: (() => void)[] = [];
    let done = 0;
    const r = revealGradually(view, () => (done += 1), (fn) => queue.push(fn));
    r.finish();
    expect(hidingRule()).toBeUndefined();
    queue.shift()!(); // a step already scheduled changes nothing
    expect(hidingRule()).toBeUndefined();
    expect(done).toBe(1);
    view.destroy();

    const short = createDocEditor(host, longDoc(10), () => {}, () => {});
    let shortDone = 0;
    expect(revealGradually(short, () => (shortDone += 1), () => {}).done()).toBe(true);
    expect(shortDone).toBe(1);
    expect(hidingRule()).toBeUndefined();
    short.destroy();
  });
});
