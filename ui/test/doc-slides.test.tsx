// A document shown as slides: where the slides break, what of a stored overlay is kept, and the
// drawings and the overlay master written through the core as they change.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { ScriboDocument } from "../src/core/records";
import { DocSlides } from "../src/screens/documents/DocSlides";
import {
  connect,
  edgePoint,
  moveShape,
  parseOverlay,
  removeShape,
  splitSlides,
  type Overlay,
} from "../src/screens/documents/slides";

const p = (text: string) => ({ type: "paragraph", content: [{ type: "text", text }] });
const h = (level: number, text: string) => ({ type: "heading", attrs: { level }, content: [{ type: "text", text }] });
const doc = (...content: unknown[]) => JSON.stringify({ type: "doc", content });

describe("splitSlides", () => {
  it.each([
    ["an empty document is one slide with its title", doc(), [{ title: "Le phare", lines: [] }]],
    [
      "text before the first heading is a slide of its own",
      doc(p("Avant-propos"), h(1, "Un"), p("a")),
      [
        { title: "Le phare", lines: ["Avant-propos"] },
        { title: "Un", lines: ["a"] },
      ],
    ],
    [
      "a second-level heading stays inside its slide",
      doc(h(1, "Un"), h(2, "Détail"), p("b")),
      [{ title: "Un", lines: ["Détail", "b"] }],
    ],
    [
      "list items are lines, empty paragraphs dropped",
      doc(
        h(1, "Liste"),
        { type: "paragraph" },
        {
          type: "bullet_list",
          content: [
            { type: "list_item", content: [p("x")] },
            { type: "list_item", content: [p("y")] },
          ],
        },
      ),
      [{ title: "Liste", lines: ["• x", "• y"] }],
    ],
    ["content that is not JSON still gives a slide", "{", [{ title: "Le phare", lines: [] }]],
  ])("%s", (_, json, want) => expect(splitSlides(json, "Le phare")).toEqual(want));
});

describe("parseOverlay", () => {
  const a = { id: "a", kind: "rect", x: 10, y: 10, w: 100, h: 50, color: "#2f6fdb" };
  const b = { id: "b", kind: "ellipse", x: 300, y: 200, w: 80, h: 80, color: "#d9534f" };
  it.each([
    ["not JSON", "{", 0, 0],
    ["JSON but not an overlay", "42", 0, 0],
    [
      "two shapes and their connector",
      JSON.stringify({ shapes: [a, b], connectors: [{ id: "c", from: "a", to: "b" }] }),
      2,
      1,
    ],
    [
      "an unknown shape kind and a zero-sized shape dropped",
      JSON.stringify({ shapes: [a, { ...b, kind: "star" }, { ...b, id: "z", w: 0 }] }),
      1,
      0,
    ],
    [
      "a connector to a missing shape or to itself dropped",
      JSON.stringify({
        shapes: [a, b],
        connectors: [
          { id: "c", from: "a", to: "q" },
          { id: "d", from: "a", to: "a" },
        ],
      }),
      2,
      0,
    ],
  ])("%s", (_, text, shapes, connectors) => {
    const o = parseOverlay(text);
    expect([o.shapes.length, o.connectors.length]).toEqual([shapes, connectors]);
  });
  it("brings a shape back on the slide and replaces a colour that is not one", () => {
    const [s] = parseOverlay(JSON.stringify({ shapes: [{ ...a, x: -40, y: 900, color: "red;x" }] })).shapes;
    expect(s).toMatchObject({ x: 0, y: 490, color: "#2f6fdb" });
  });
});

describe("shape editing", () => {
  const o: Overlay = {
    shapes: [
      { id: "a", kind: "rect", x: 0, y: 0, w: 100, h: 50, color: "#2f6fdb" },
      { id: "b", kind: "ellipse", x: 300, y: 0, w: 100, h: 50, color: "#2f6fdb" },
    ],
    connectors: [],
  };
  it("connects two shapes once, in either direction, never a shape to itself", () => {
    const one = connect(o, "a", "b", "c1");
    expect(one.connectors).toHaveLength(1);
    expect(connect(one, "b", "a", "c2")).toBe(one);
    expect(connect(o, "a", "a", "c3")).toBe(o);
  });
  it("takes a shape's connectors away with it", () => {
    expect(removeShape(connect(o, "a", "b", "c1"), "b")).toEqual({ shapes: [o.shapes[0]], connectors: [] });
  });
  it.each([
    ["moved", 50, 20, { x: 50, y: 20 }],
    ["kept whole at the left and top", -80, -30, { x: 0, y: 0 }],
    ["kept whole at the right and bottom", 2000, 2000, { x: 860, y: 490 }],
  ])("a dragged shape is %s", (_, dx, dy, want) => {
    const moved = moveShape(o, "a", dx, dy);
    expect(moved.shapes[0]).toMatchObject(want);
    expect(moved.shapes[1]).toBe(o.shapes[1]);
  });
  it("leaves a box and an ellipse on their edge", () => {
    expect(edgePoint(o.shapes[0]!, { x: 500, y: 25 })).toEqual({ x: 100, y: 25 });
    expect(edgePoint(o.shapes[1]!, { x: 350, y: 500 })).toEqual({ x: 350, y: 50 });
  });
});

describe("slides screen", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  const flush = async () => {
    for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
  };
  const scribo: ScriboDocument = {
    id: "d1",
    title: "Le phare",
    content_json: doc(h(1, "Sein"), p("Allumé en 1839"), h(1, "Les marins")),
    content_text: null,
    color_id: null,
    color_hex: null,
    created_at: 0,
    updated_at: 0,
    deleted_at: null,
    page_properties: null,
  };
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        if (cmd === "cmd_slidra_list_slide_overlays")
          return [
            {
              id: "o1",
              document_id: "d1",
              slide_index: 1,
              overlay_json: JSON.stringify({
                shapes: [{ id: "k", kind: "rect", x: 1, y: 1, w: 50, h: 50, color: "#2e9d5b" }],
                connectors: [],
              }),
              created_at: 0,
              updated_at: 0,
            },
          ];
        if (cmd === "cmd_slidra_load_settings") return { document_id: "d1", master_id: "frame", updated_at: 0 };
        return null;
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("shows the stored drawings and master, writes a new shape, and deletes the overlay once the slide is cleared", async () => {
    await act(() => render(<DocSlides doc={scribo} onClose={() => {}} />, root));
    await flush();
    expect((root.querySelector("#slides-master") as HTMLSelectElement).value).toBe("frame");
    expect(root.querySelectorAll("#slides-list > li")).toHaveLength(2);
    // The second slide's thumbnail carries its stored rectangle.
    expect(root.querySelectorAll("#slides-list > li")[1]!.querySelectorAll("[data-shape]")).toHaveLength(1);
    const stage = root.querySelector(".doc-slides-main svg.dslide-draw") as SVGSVGElement;
    await act(() => {
      stage.dispatchEvent(new MouseEvent("click", { clientX: 480, clientY: 270, bubbles: true }));
    });
    await flush();
    const up = calls.find(([c]) => c === "cmd_slidra_upsert_slide_overlay")![1].input as {
      document_id: string;
      slide_index: number;
      overlay_json: string;
    };
    expect(up.document_id).toBe("d1");
    expect(up.slide_index).toBe(0);
    expect(parseOverlay(up.overlay_json).shapes).toMatchObject([{ kind: "rect", x: 370, y: 215, w: 220, h: 110 }]);
    await act(() => (root.querySelector("#slides-clear") as HTMLButtonElement).click());
    await flush();
    expect(calls.find(([c]) => c === "cmd_slidra_delete_slide_overlay")![1]).toEqual({
      documentId: "d1",
      slideIndex: 0,
    });
    expect(root.querySelector("#slides-state")!.textContent).toBe("Enregistré");
  });

  it("saves the master chosen, and no master as null", async () => {
    await act(() => render(<DocSlides doc={scribo} onClose={() => {}} />, root));
    await flush();
    const sel = root.querySelector("#slides-master") as HTMLSelectElement;
    for (const v of ["titleBar", ""]) {
      sel.value = v;
      await act(() => {
        sel.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await flush();
    }
    expect(calls.filter(([c]) => c === "cmd_slidra_save_settings").map(([, a]) => a.input)).toEqual([
      { document_id: "d1", master_id: "titleBar" },
      { document_id: "d1", master_id: null },
    ]);
  });
});
