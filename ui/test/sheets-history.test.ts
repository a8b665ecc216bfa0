// The spreadsheet's undo history on plain steps: a step the core refused is still there to try
// again, and a second undo asked while the first is being written does nothing.

import { describe, expect, it } from "vitest";
import { History, type Step } from "../src/screens/sheets/history";

/** A step whose undo and redo are recorded in `log`; `undo` answers what the core would. */
function step(label: string, log: string[], undo: () => Promise<void> = async () => {}): Step {
  return {
    label,
    undo: async () => {
      log.push(`undo ${label}`);
      await undo();
    },
    redo: async () => {
      log.push(`redo ${label}`);
    },
  };
}

describe("the undo history", () => {
  it("keeps a step the core refused, to try again", async () => {
    const log: string[] = [];
    let refuse = true;
    const h = new History();
    h.push(step("Saisie A1", log));
    h.push(
      step("Saisie B1", log, async () => {
        if (refuse) throw new Error("refusé par le cœur");
      }),
    );
    await expect(h.undo()).rejects.toThrow("refusé par le cœur");
    expect(h.next.value).toEqual({ undo: "Saisie B1", redo: null });
    refuse = false;
    await expect(h.undo()).resolves.toBe(true);
    expect(h.next.value).toEqual({ undo: "Saisie A1", redo: "Saisie B1" });
    expect(log).toEqual(["undo Saisie B1", "undo Saisie B1"]);
  });

  it("does not start a second undo before the first is written", async () => {
    const log: string[] = [];
    let written!: () => void;
    const h = new History();
    h.push(step("Saisie A1", log));
    h.push(step("Saisie B1", log, () => new Promise<void>((r) => (written = r))));
    const first = h.undo();
    await expect(h.undo()).resolves.toBe(false);
    await expect(h.redo()).resolves.toBe(false);
    expect(log).toEqual(["undo Saisie B1"]);
    written();
    await expect(first).resolves.toBe(true);
    expect(h.next.value).toEqual({ undo: "Saisie A1", redo: "Saisie B1" });
    await expect(h.undo()).resolves.toBe(true);
    expect(log).toEqual(["undo Saisie B1", "undo Saisie A1"]);
  });
});
