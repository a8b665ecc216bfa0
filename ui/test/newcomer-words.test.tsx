// What a newcomer reads: core sentences naming a command draw it as code, not as backticks; each
// module says what it is, with an icon, and the assistant's refusal names an entry that exists.

import { render } from "preact";
import { describe, expect, it } from "vitest";
import { ICONS } from "../src/app/icons";
import { MODULES } from "../src/app/modules";
import { ErrorLine } from "../src/app/ui";

describe("a core sentence with a command in it", () => {
  it.each([
    [
      "Ollama injoignable sur http://127.0.0.1:11434. Vérifiez qu'Ollama est lancé (icône dans la barre des tâches, ou `ollama serve`).",
      ["ollama serve"],
    ],
    ["Modèle « m » introuvable côté Ollama. Installez-le : `ollama pull m`.", ["ollama pull m"]],
    ["Rien à montrer.", []],
  ] as const)("%s", (text, codes) => {
    const root = document.createElement("div");
    render(<ErrorLine error={text} />, root);
    expect(root.textContent).toBe(text.replace(/`/g, ""));
    expect([...root.querySelectorAll("code")].map((c) => c.textContent)).toEqual(codes);
  });
});

describe("the modules", () => {
  it("each say what they are beside their name, with an icon of the set", () => {
    expect(MODULES.map((m) => [m.label, m.name])).toEqual([
      ["Documents", "Scribo"],
      ["Notes", "Nuvra"],
      ["Tableur", "Celva"],
      ["Agenda", "Dayra"],
      ["Tâches", "Plan d'action"],
      ["Fichiers", "Filra"],
      ["Présentations", "Slidra"],
      ["Assistant IA", "Mindro"],
      ["Tableaux de bord", "Analyse"],
      ["Courrier", "Postel"],
    ]);
    for (const m of MODULES) expect(ICONS[m.icon], m.key).toBeTruthy();
  });
  it("has the entry the assistant's refusal sends the user to", () => {
    // "Ouvrez « Assistant IA » (barre de gauche)", in the core's words.
    expect(MODULES.some((m) => m.label === "Assistant IA")).toBe(true);
  });
  it("has every icon the spreadsheet templates name", async () => {
    const catalogue = (await import("../../data/celva/templates.json")).default as { icon: string }[];
    expect(catalogue.map((t) => t.icon).filter((i) => !ICONS[i])).toEqual([]);
  });
});

describe("the recovery phrase", () => {
  it("prints through the application's print command, never through the clipboard", async () => {
    const { act } = await import("preact/test-utils");
    const { setBridgeForTests } = await import("../src/core/bridge");
    const { RecoveryPhrase } = await import("../src/screens/auth/AuthScreens");
    const calls: string[] = [];
    setBridgeForTests({ invoke: async (cmd: string) => (calls.push(cmd), null), listen: () => () => {} });
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (s: string) => void written.push(s) },
    });
    const root = document.createElement("div");
    await act(() => render(<RecoveryPhrase phrase={"abandon ".repeat(23) + "art"} />, root));
    expect(root.querySelector("#phrase-print")!.textContent).toContain("Imprimer");
    await act(async () => (root.querySelector("#phrase-print") as HTMLElement).click());
    expect(calls).toEqual(["cmd_app_print"]);
    expect(written).toEqual([]);
    render(null, root);
    setBridgeForTests(undefined);
  });
});
