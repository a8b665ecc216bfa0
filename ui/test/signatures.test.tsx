// Saved PDF signatures: what is drawn is cut to the strokes with its proportions inside the core's
// bounds, a click puts it whole on the page, and the panel saves, refuses and deletes through the
// core.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import type { SavedSignature } from "../src/core/records";
import { SignaturePanel } from "../src/screens/files/SignaturePanel";
import { drawnBox, placeAt, ratioOf } from "../src/screens/files/signature";

describe("drawn signature geometry", () => {
  it.each([
    ["nothing drawn", [], null],
    [
      "one stroke, margin added",
      [
        [
          { x: 50, y: 40 },
          { x: 150, y: 60 },
        ],
      ],
      { x: 41, y: 31, w: 118, h: 38 },
    ],
    [
      "kept inside the pad",
      [
        [
          { x: 1, y: 1 },
          { x: 359, y: 139 },
        ],
      ],
      { x: 0, y: 0, w: 360, h: 140 },
    ],
    ["a single dot still has a size", [[{ x: 100, y: 100 }]], { x: 91, y: 91, w: 18, h: 18 }],
  ])("%s", (_, strokes, want) => expect(drawnBox(strokes, 360, 140)).toEqual(want));

  it.each([
    [{ x: 0, y: 0, w: 300, h: 100 }, 3],
    [{ x: 0, y: 0, w: 1, h: 140 }, 0.011],
    [{ x: 0, y: 0, w: 5000, h: 1 }, 100],
  ])("ratio of %o is %d", (box, want) => expect(ratioOf(box)).toBeCloseTo(want));

  it.each([
    ["centred on the click", 300, 400, { x: 0.4, y: 0.475 }],
    ["a click at the left edge keeps it whole", 0, 400, { x: 0, y: 0.475 }],
    ["a click at the bottom right keeps it whole", 600, 800, { x: 0.8, y: 0.95 }],
  ])("%s", (_, cx, cy, want) => {
    // A 600 × 800 page and a signature three times as wide as high: 120 × 40 px.
    const p = placeAt(cx, cy, 600, 800, 3);
    expect(p.w).toBeCloseTo(0.2);
    expect(p.x).toBeCloseTo(want.x);
    expect(p.y).toBeCloseTo(want.y);
  });
});

describe("signature panel", () => {
  let root: HTMLDivElement;
  let stored: SavedSignature[];
  let refusal: unknown;
  const calls: [string, Record<string, unknown>][] = [];
  const flush = async () => {
    for (let i = 0; i < 10; i++) await act(() => Promise.resolve());
  };
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    refusal = null;
    stored = [{ id: "s1", name: "Paraphe", dataUrl: "data:image/png;base64,AAAA", ratio: 2, createdAt: 1 }];
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,iVBORw0KGgo=");
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        if (cmd === "cmd_pdf_signatures_list") return stored;
        if (cmd === "cmd_pdf_signature_save") {
          if (refusal) throw refusal;
          const input = a.input as { name: string; dataUrl: string; ratio: number };
          const s = { id: "s2", createdAt: 2, ...input };
          stored = [s, ...stored];
          return s;
        }
        if (cmd === "cmd_pdf_signature_delete") {
          stored = stored.filter((s) => s.id !== a.id);
          return null;
        }
        return null;
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    vi.restoreAllMocks();
  });

  const draw = async () => {
    const pad = root.querySelector("#sig-pad") as HTMLCanvasElement;
    const at = (type: string, x: number, y: number) =>
      pad.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));
    await act(() => {
      at("pointerdown", 40, 50);
      at("pointermove", 120, 70);
      at("pointermove", 200, 60);
      at("pointerup", 200, 60);
    });
  };
  const name = async (v: string) => {
    const i = root.querySelector("#sig-name") as HTMLInputElement;
    i.value = v;
    await act(() => {
      i.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };

  it("saves a drawing cut to its strokes under its trimmed name, then lists it first", async () => {
    const lists: SavedSignature[][] = [];
    await act(() => render(<SignaturePanel placing={null} onPlace={() => {}} onList={(l) => lists.push(l)} />, root));
    await flush();
    expect((root.querySelector("#sig-save") as HTMLButtonElement).disabled).toBe(true);
    await draw();
    await name("  Camille Martin ");

    await act(() => (root.querySelector("#sig-save") as HTMLButtonElement).click());
    await flush();
    const save = calls.find(([c]) => c === "cmd_pdf_signature_save")![1];
    const input = save.input as { name: string; dataUrl: string; ratio: number };
    expect(input.name).toBe("Camille Martin");
    expect(input.dataUrl).toBe("data:image/png;base64,iVBORw0KGgo=");
    // Strokes from (40, 50) to (200, 70), with the margin: 178 × 38.
    expect(input.ratio).toBeCloseTo(178 / 38);
    expect(save.requestId).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect([...root.querySelectorAll("#sig-list .sig-name")].map((e) => e.textContent)).toEqual([
      "Camille Martin",
      "Paraphe",
    ]);
    expect(lists.at(-1)!.map((s) => s.id)).toEqual(["s2", "s1"]);
    expect((root.querySelector("#sig-name") as HTMLInputElement).value).toBe("");
  });

  it("shows the core's refusal and keeps the drawing", async () => {
    refusal = { kind: "InvalidInput", message: "10 signatures au plus : supprimez-en une" };
    await act(() => render(<SignaturePanel placing={null} onPlace={() => {}} onList={() => {}} />, root));
    await flush();
    await draw();
    await name("Encore une");
    await act(() => (root.querySelector("#sig-save") as HTMLButtonElement).click());
    await flush();
    expect(root.querySelector(".error")!.textContent).toBe("10 signatures au plus : supprimez-en une");
    expect((root.querySelector("#sig-save") as HTMLButtonElement).disabled).toBe(false);
  });

  it("deletes only after the confirmation, and gives up placing the deleted one", async () => {
    const placed: (SavedSignature | null)[] = [];
    await act(() => render(<SignaturePanel placing="s1" onPlace={(s) => placed.push(s)} onList={() => {}} />, root));
    await flush();
    await act(() => (root.querySelector("#sig-list .sig-delete") as HTMLButtonElement).click());
    expect(root.querySelector("#sig-confirm")!.textContent).toContain(t.files.sigDeleteConfirm("Paraphe"));
    expect(calls.some(([c]) => c === "cmd_pdf_signature_delete")).toBe(false);
    await act(() => (root.querySelector("#sig-confirm-yes") as HTMLButtonElement).click());
    await flush();
    expect(calls.find(([c]) => c === "cmd_pdf_signature_delete")![1]).toEqual({ id: "s1" });
    expect(placed).toEqual([null]);
    expect(root.textContent).toContain(t.files.sigNone);
  });
});
