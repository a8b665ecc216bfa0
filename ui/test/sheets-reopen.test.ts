// A spreadsheet opens again on the sheet last chosen, even when it is opened again before the core
// has written that choice (the core runs calls side by side: the read can answer first).

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SheetStore } from "../src/screens/sheets/store";
import { sheetRecord } from "./fakeSheetsCore";

/** One spreadsheet of three sheets whose writes of the active sheet wait until `release`. */
function slowChoiceCore(refuse = false) {
  let active = "s1";
  let release = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const bridge = {
    listen: () => () => {},
    invoke: async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      switch (cmd) {
        case "cmd_celva_get_spreadsheet":
          return {
            spreadsheet: {
              id: "b",
              name: "Budget",
              description: null,
              created_at: 0,
              updated_at: 0,
              last_opened_at: null,
              active_sheet_id: active,
            },
            sheets: [
              sheetRecord("s1", "Feuille 1", 0),
              sheetRecord("s2", "Feuille 2", 1),
              sheetRecord("s3", "Feuille 3", 2),
            ],
          };
        case "cmd_celva_set_active_sheet":
          await gate;
          if (refuse) throw { kind: "Db", message: "database is locked" };
          active = a.sheetId as string;
          return null;
        default:
          return [];
      }
    },
  };
  setBridgeForTests(bridge);
  return { release: () => release(), active: () => active };
}

afterEach(() => setBridgeForTests(undefined));

describe("a spreadsheet opened again", () => {
  it("shows the sheet chosen last, once its choice is written", async () => {
    const core = slowChoiceCore();
    const left = new SheetStore("b");
    await left.loadAll();
    left.openSheet("s2");
    left.openSheet("s3");
    left.dispose();
    const again = new SheetStore("b");
    const opening = again.loadAll();
    setTimeout(core.release, 0);
    await opening;
    expect(again.active.value).toBe("s3");
    expect(core.active()).toBe("s3");
    again.dispose();
  });

  it("opens on the sheet stored before when the choice was refused, without an error", async () => {
    const core = slowChoiceCore(true);
    const left = new SheetStore("b");
    await left.loadAll();
    left.openSheet("s3");
    left.dispose();
    const again = new SheetStore("b");
    const opening = again.loadAll();
    setTimeout(core.release, 0);
    await opening;
    expect(again.active.value).toBe("s1");
    expect(again.error.value).toBeNull();
    again.dispose();
  });
});
