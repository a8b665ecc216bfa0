// A save dialog starts in the folder the file was imported from, else in the folder the last file
// was saved to, until the session ends.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { forgetSaveFolder, keepSourceFolder, saveToChosenFile } from "../src/core/files";
import { DocumentsStore } from "../src/screens/documents/store";
import { exportDocument } from "../src/screens/documents/io/exportDoc";
import { readPage } from "../src/screens/documents/io/page";
import { docSchema } from "../src/screens/documents/schema";

/** A bridge whose save dialog answers `answers` in turn; the folders it was opened at, in order. */
function dialogs(answers: (string | null)[], more: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const asked: unknown[] = [];
  setBridgeForTests({
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      if (cmd === "plugin:dialog|save") {
        asked.push((a as { options: { defaultPath?: string } }).options.defaultPath);
        return answers.shift();
      }
      return more[cmd]?.(a) ?? null;
    },
    listen: () => () => {},
  });
  return asked;
}

describe("the save dialog", () => {
  afterEach(() => {
    forgetSaveFolder();
    setBridgeForTests(undefined);
  });

  it("starts where the last file was saved, with the name suggested, and at home after the session", async () => {
    const asked = dialogs(["/home/camille/Rapports/phare.pptx", "/home/camille/Rapports/phare.pdf", null]);
    expect(await saveToChosenFile("a", { suggestedName: "phare.pptx" })).toBe("/home/camille/Rapports/phare.pptx");
    await saveToChosenFile("b", { suggestedName: "phare.pdf" });
    forgetSaveFolder();
    expect(await saveToChosenFile("c", { suggestedName: "budget.xlsx" })).toBeNull();
    expect(asked).toEqual(["phare.pptx", "/home/camille/Rapports/phare.pdf", "budget.xlsx"]);
  });

  it("starts in the folder an item was imported from, before the folder last saved to, until the session ends", async () => {
    const asked = dialogs(["/home/camille/Bureau/autre.pdf", null, null, null, null]);
    keepSourceFolder("budget", "/home/camille/Comptes/2026/budget.xlsx");
    await saveToChosenFile("a", { suggestedName: "autre.pdf" });
    await saveToChosenFile("b", { suggestedName: "budget.ods", from: "budget" });
    // Another item, never imported: the folder last saved to.
    await saveToChosenFile("c", { suggestedName: "notes.ods", from: "notes" });
    forgetSaveFolder();
    await saveToChosenFile("d", { suggestedName: "budget.ods", from: "budget" });
    expect(asked).toEqual([
      "autre.pdf",
      "/home/camille/Comptes/2026/budget.ods",
      "/home/camille/Bureau/notes.ods",
      "budget.ods",
    ]);
  });

  it("exports an imported document beside the file it came from", async () => {
    const asked = dialogs([null], {
      "plugin:dialog|open": () => "/home/camille/Courrier/lettre.md",
      "plugin:fs|read_file": () => btoa("# Lettre\n\nBonjour."),
      cmd_scribo_create_document: () => ({ id: "doc-1" }),
    });
    const store = new DocumentsStore();
    const id = await store.importChosen();
    expect(id).toBe("doc-1");
    const doc = docSchema.node("doc", null, [docSchema.node("paragraph", null, [docSchema.text("Bonjour.")])]);
    await exportDocument(doc, "Lettre", readPage(null), "docx", id!);
    expect(asked).toEqual(["/home/camille/Courrier/Lettre.docx"]);
  });
});
