// A save dialog starts in the folder the last file was saved to, until the session ends.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { forgetSaveFolder, saveToChosenFile } from "../src/core/files";

describe("the save dialog", () => {
  afterEach(() => {
    forgetSaveFolder();
    setBridgeForTests(undefined);
  });

  it("starts where the last file was saved, with the name suggested, and at home after the session", async () => {
    const asked: unknown[] = [];
    const answers = ["/home/camille/Rapports/phare.pptx", "/home/camille/Rapports/phare.pdf", null];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        if (cmd === "plugin:dialog|save") {
          asked.push((args as { options: { defaultPath?: string } }).options.defaultPath);
          return answers.shift();
        }
        return null;
      },
      listen: () => () => {},
    });
    expect(await saveToChosenFile("a", { suggestedName: "phare.pptx" })).toBe("/home/camille/Rapports/phare.pptx");
    await saveToChosenFile("b", { suggestedName: "phare.pdf" });
    forgetSaveFolder();
    expect(await saveToChosenFile("c", { suggestedName: "budget.xlsx" })).toBeNull();
    expect(asked).toEqual(["phare.pptx", "/home/camille/Rapports/phare.pdf", "budget.xlsx"]);
  });
});
