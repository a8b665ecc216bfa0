// The assistant: the stored provider configuration, reply text, a key that is sent once and never
// kept by the page, and a conversation that outlives the screen.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { AssistantScreen } from "../src/screens/assistant/AssistantScreen";
import { readConfig, replyText, writeConfig } from "../src/screens/assistant/logic";

describe("assistant pieces", () => {
  it.each([
    [
      {
        localUrl: "http://127.0.0.1:11434",
        localModel: "mistral",
        provider: "openai_compatible" as const,
        model: "m",
        baseUrl: "http://10.0.0.2:8000/v1",
      },
    ],
    [{ localUrl: "", localModel: "", provider: "openrouter" as const, model: "", baseUrl: "" }],
  ])("reads back the configuration it wrote %#", (c) => {
    const json = writeConfig(c);
    expect(readConfig(json)).toEqual(c.provider === "openai_compatible" ? c : { ...c, baseUrl: "" });
  });

  it("stores only the chosen provider, so it is the one used", () => {
    const o = JSON.parse(
      writeConfig({ localUrl: "", localModel: "", provider: "openrouter", model: "x", baseUrl: "http://a" }),
    );
    expect(Object.keys(o)).toEqual(["openrouter"]);
    expect(o.openrouter).toEqual({ model: "x" });
  });

  it.each(["", "null", "[1]", "{", '{"ollama":5,"anthropic":{"model":7}}'])(
    "reads a damaged configuration %j as defaults",
    (j) => {
      expect(readConfig(j)).toEqual({ localUrl: "", localModel: "", provider: "anthropic", model: "", baseUrl: "" });
    },
  );

  it("joins the text blocks and names the tool calls", () => {
    expect(
      replyText([{ type: "text", text: "Bonjour" }, { type: "tool_use", name: "search_notes", input: {} }, 3, null]),
    ).toBe("Bonjour\n⚙ search_notes");
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("assistant screen", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_mindro_get_settings":
            return { level: "N2", providers_json: '{"anthropic":{}}', updated_at: 1 };
          case "cmd_mindro_has_api_key":
            return false;
          case "cmd_mindro_chat":
            return {
              content: [{ type: "text", text: "Le phare date de 1839." }],
              stop_reason: "end",
              provider: "ollama",
              model: "m",
              tokens_in: null,
              tokens_out: null,
              duration_ms: 5,
            };
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("sends a key once and never keeps it in the page", async () => {
    await act(() => render(<AssistantScreen />, root));
    await act(() => (root.querySelector("#ai-tab-settings") as HTMLElement).click());
    await flush();
    const input = root.querySelector("#ai-key") as HTMLInputElement;
    input.value = "sk-secret-123";
    await act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#ai-key-save") as HTMLElement).click());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_mindro_set_api_key")).toEqual([
      ["cmd_mindro_set_api_key", { provider: "anthropic", apiKey: "sk-secret-123" }],
    ]);
    expect((root.querySelector("#ai-key") as HTMLInputElement).value).toBe("");
    expect(root.innerHTML).not.toContain("sk-secret");
    await act(() => (root.querySelector("#ai-save") as HTMLElement).click());
    await flush();
    const saved = calls.find(([c]) => c === "cmd_mindro_set_settings")![1] as { input: { providers_json: string } };
    expect(saved.input.providers_json).not.toContain("sk-secret");
  });

  it("keeps both local fields filled before a redraw", async () => {
    await act(() => render(<AssistantScreen />, root));
    await act(() => (root.querySelector("#ai-tab-settings") as HTMLElement).click());
    await flush();
    await act(() => (root.querySelector("input[value=N1]") as HTMLElement).click());
    const url = root.querySelector("#ai-local-url") as HTMLInputElement;
    const model = root.querySelector("#ai-local-model") as HTMLInputElement;
    await act(() => {
      url.value = "http://127.0.0.1:11434";
      url.dispatchEvent(new Event("input", { bubbles: true }));
      model.value = "phare:7b";
      model.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#ai-save") as HTMLElement).click());
    await flush();
    const saved = calls.find(([c]) => c === "cmd_mindro_set_settings")![1] as {
      input: { level: string; providers_json: string };
    };
    expect(saved.input.level).toBe("N1");
    expect(JSON.parse(saved.input.providers_json).ollama).toEqual({
      base_url: "http://127.0.0.1:11434",
      model: "phare:7b",
    });
  });

  it("shows the assistant's own refusals in the core's words", async () => {
    setBridgeForTests({
      invoke: async (cmd) => {
        if (cmd === "cmd_mindro_chat")
          throw { kind: "ProviderUnavailable", message: "Le serveur de modèles local ne répond pas." };
        return null;
      },
      listen: () => () => {},
    });
    await act(() => render(<AssistantScreen />, root));
    const ta = root.querySelector("#ai-input") as HTMLTextAreaElement;
    ta.value = "Bonjour";
    await act(() => {
      ta.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#ai-send") as HTMLElement).click());
    await flush();
    expect(root.querySelector(".error")!.textContent).toBe("Le serveur de modèles local ne répond pas.");
  });

  it("keeps the conversation when the screen is left and opened again", async () => {
    await act(() => render(<AssistantScreen />, root));
    const ta = root.querySelector("#ai-input") as HTMLTextAreaElement;
    ta.value = "Quand a été allumé le phare ?";
    await act(() => {
      ta.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => (root.querySelector("#ai-send") as HTMLElement).click());
    await flush();
    expect(root.querySelector("#ai-messages")?.textContent).toContain("Le phare date de 1839.");
    await act(() => render(null, root));
    await act(() => render(<AssistantScreen />, root));
    expect(root.querySelector("#ai-messages")?.textContent).toContain("Quand a été allumé le phare ?");
    expect(root.querySelector("#ai-messages")?.textContent).toContain("Le phare date de 1839.");
  });
});
