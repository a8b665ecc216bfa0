// The shell's dialog and clipboard calls as the page makes them, over a fake bridge: the keys and
// argument shapes the shell's entries decode, the cancel answer, and a refusal in the user's words.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { userMessage } from "../src/core/errors";
import { confirmBox, copyText, pickFile, pickFolder, pickSaveFile } from "../src/core/shell";

function fake(answer: (cmd: string, args: unknown) => unknown) {
  const calls: [string, unknown][] = [];
  setBridgeForTests({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
    listen: () => () => {},
  });
  return calls;
}

afterEach(() => setBridgeForTests(undefined));

describe("shell calls", () => {
  it("send the keys and shapes the shell decodes", async () => {
    const calls = fake((cmd) =>
      cmd === "plugin:dialog|message" ? true : cmd === "plugin:clipboard|write_text" ? null : "/home/a/b.vxbak",
    );
    const filters = [{ name: "Sauvegardes", extensions: ["vxbak"] }];
    expect(await pickFile({ title: "T", filters })).toBe("/home/a/b.vxbak");
    expect(await pickFolder()).toBe("/home/a/b.vxbak");
    expect(await pickSaveFile({ defaultPath: "valtrix.vxbak" })).toBe("/home/a/b.vxbak");
    expect(await confirmBox("Sûr ?", { kind: "warning" })).toBe(true);
    await copyText("à copier");
    expect(calls).toEqual([
      ["plugin:dialog|open", { options: { title: "T", filters, multiple: false } }],
      ["plugin:dialog|open", { options: { directory: true } }],
      ["plugin:dialog|save", { options: { defaultPath: "valtrix.vxbak" } }],
      ["plugin:dialog|message", { message: "Sûr ?", kind: "warning", buttons: "okCancel" }],
      ["plugin:clipboard|write_text", { text: "à copier" }],
    ]);
  });

  it("answer null on cancel and fail with the shell's sentence on a refusal", async () => {
    fake(() => null);
    expect(await pickFile()).toBeNull();
    setBridgeForTests({
      invoke: async () => Promise.reject("VALTRIX ne peut pas ouvrir un fichier de cet emplacement"),
      listen: () => () => {},
    });
    const e = await pickSaveFile().catch((x: unknown) => x);
    expect(userMessage(e)).toBe("VALTRIX ne peut pas ouvrir un fichier de cet emplacement");
  });
});
