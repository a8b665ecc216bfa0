// The assistant: the stored provider configuration, reply text, a key that is sent once and never
// kept by the page (nor asked for a server that takes none), the answer shown as it streams in and
// stopped on request, its sources as links, and the kept conversations.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { AssistantScreen } from "../src/screens/assistant/AssistantScreen";
import { applyChatEvent, chatStore } from "../src/screens/assistant/chatStore";
import { readConfig, replyText, writeConfig } from "../src/screens/assistant/logic";
import type { ChatStreamEvent, ConversationMessage } from "../src/core/records";
import { t } from "../src/core/i18n";

describe("assistant pieces", () => {
  it.each([
    [
      {
        localUrl: "http://127.0.0.1:11434",
        localModel: "mistral",
        provider: "openai_compatible" as const,
        model: "m",
        baseUrl: "http://10.0.0.2:8000/v1",
        noKey: true,
        shareOwnData: true,
      },
    ],
    [
      {
        localUrl: "",
        localModel: "",
        provider: "openrouter" as const,
        model: "",
        baseUrl: "",
        noKey: false,
        shareOwnData: false,
      },
    ],
  ])("reads back the configuration it wrote %#", (c) => {
    const json = writeConfig(c);
    expect(readConfig(json)).toEqual(c.provider === "openai_compatible" ? c : { ...c, baseUrl: "" });
  });

  it("says a server takes no key only for the OpenAI-compatible provider", () => {
    const base = { localUrl: "", localModel: "", model: "m", baseUrl: "http://127.0.0.1:1234/v1", shareOwnData: false };
    expect(JSON.parse(writeConfig({ ...base, provider: "openai_compatible", noKey: true })).openai_compatible).toEqual({
      model: "m",
      base_url: "http://127.0.0.1:1234/v1",
      no_key: true,
    });
    expect(JSON.parse(writeConfig({ ...base, provider: "anthropic", noKey: true })).anthropic).toEqual({ model: "m" });
  });

  it("stores only the chosen provider, so it is the one used", () => {
    const o = JSON.parse(
      writeConfig({
        localUrl: "",
        localModel: "",
        provider: "openrouter",
        model: "x",
        baseUrl: "http://a",
        noKey: true,
        shareOwnData: false,
      }),
    );
    expect(Object.keys(o)).toEqual(["openrouter"]);
    expect(o.openrouter).toEqual({ model: "x" });
  });

  it.each(["", "null", "[1]", "{", '{"ollama":5,"anthropic":{"model":7}}'])(
    "reads a damaged configuration %j as defaults",
    (j) => {
      expect(readConfig(j)).toEqual({
        localUrl: "",
        localModel: "",
        provider: "anthropic",
        model: "",
        baseUrl: "",
        noKey: false,
        shareOwnData: false,
      });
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

describe("the stream of an answer", () => {
  const base = {
    streamId: "s1",
    conversationId: null,
    sources: [],
    ownDataRefused: false,
    text: "",
    seq: 0,
    stopping: false,
  };
  it("takes the pieces of its own stream, in their order", () => {
    const events: ChatStreamEvent[] = [
      { stream_id: "s1", kind: "delta", seq: 1, text: "Le " },
      { stream_id: "s2", kind: "delta", seq: 2, text: "autre " },
      { stream_id: "s1", kind: "delta", seq: 3, text: "hors d'ordre " },
      { stream_id: "s1", kind: "delta", seq: 2, text: "phare" },
    ];
    const end = events.reduce(applyChatEvent, base);
    expect(end).toMatchObject({ text: "Le phare", seq: 2 });
    expect(applyChatEvent(null, events[0]!)).toBeNull();
  });
});

function message(id: string, role: "user" | "assistant", text: string, extra: Partial<ConversationMessage> = {}) {
  return {
    id,
    role,
    content: [{ type: "text", text }],
    sources: [],
    provider: role === "assistant" ? "ollama" : null,
    model: role === "assistant" ? "phare" : null,
    stopped: false,
    created_at: 1,
    interrupted: false,
    ...extra,
  };
}

describe("assistant screen", () => {
  let root: HTMLDivElement;
  const calls: [string, Record<string, unknown>][] = [];
  let emit: (e: ChatStreamEvent) => void = () => {};
  let finishSend: (reply: unknown) => void = () => {};
  let settings = { level: "N2", providers_json: '{"anthropic":{}}', updated_at: 1 };
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    const chat = chatStore();
    chat.conversations.value = [];
    chat.messages.value = [];
    chat.currentId.value = null;
    chat.streaming.value = null;
    settings = { level: "N2", providers_json: '{"anthropic":{}}', updated_at: 1 };
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_mindro_get_settings":
            return settings;
          case "cmd_mindro_has_api_key":
            return false;
          case "cmd_mindro_list_conversations":
            return [{ id: "c1", title: "Le phare", created_at: 1, updated_at: 2, message_count: 2 }];
          case "cmd_mindro_get_conversation":
            return {
              conversation: { id: "c1", title: "Le phare", created_at: 1, updated_at: 2, message_count: 2 },
              messages: [
                message("m1", "user", "Quand ?"),
                message("m2", "assistant", "En 1839."),
                message("m3", "user", "Et son optique ?", { interrupted: true }),
              ],
            };
          case "cmd_mindro_search_conversations":
            return [
              {
                conversation_id: "c1",
                title: "Le phare",
                message_id: "m2",
                snippet: "En \uE0001839\uE001.",
                updated_at: 2,
              },
            ];
          case "cmd_mindro_rename_conversation":
            return { id: "c1", title: a.title, created_at: 1, updated_at: 3, message_count: 2 };
          case "cmd_mindro_chat_send":
            return new Promise((resolve) => (finishSend = resolve));
          default:
            return null;
        }
      },
      listen: (name, cb) => {
        if (name === "mindro://chat") emit = (e) => cb({ event: name, payload: e } as never);
        return () => {};
      },
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await flush();
  };
  const type = async (sel: string, v: string) => {
    const e = root.querySelector(sel) as HTMLInputElement | HTMLTextAreaElement;
    e.value = v;
    await act(() => {
      e.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await flush();
  };

  it("sends a key once and never keeps it in the page", async () => {
    await act(() => render(<AssistantScreen />, root));
    await click("#ai-tab-settings");
    await type("#ai-key", "sk-secret-123");
    await click("#ai-key-save");
    expect(calls.filter(([c]) => c === "cmd_mindro_set_api_key")).toEqual([
      ["cmd_mindro_set_api_key", { provider: "anthropic", apiKey: "sk-secret-123" }],
    ]);
    expect((root.querySelector("#ai-key") as HTMLInputElement).value).toBe("");
    expect(root.innerHTML).not.toContain("sk-secret");
    await click("#ai-save");
    const saved = calls.find(([c]) => c === "cmd_mindro_set_settings")![1] as { input: { providers_json: string } };
    expect(saved.input.providers_json).not.toContain("sk-secret");
  });

  it("never asks the keyring about a server that takes no key", async () => {
    settings = {
      level: "N2",
      providers_json: '{"openai_compatible":{"base_url":"http://127.0.0.1:1234/v1","model":"m","no_key":true}}',
      updated_at: 1,
    };
    await act(() => render(<AssistantScreen />, root));
    await click("#ai-tab-settings");
    expect((root.querySelector("#ai-no-key") as HTMLInputElement).checked).toBe(true);
    expect(root.querySelector("#ai-key")).toBeNull();
    expect(calls.map(([c]) => c)).not.toContain("cmd_mindro_has_api_key");
  });

  it("keeps both local fields filled before a redraw", async () => {
    await act(() => render(<AssistantScreen />, root));
    await click("#ai-tab-settings");
    await click("input[value=N1]");
    const url = root.querySelector("#ai-local-url") as HTMLInputElement;
    const model = root.querySelector("#ai-local-model") as HTMLInputElement;
    await act(() => {
      url.value = "http://127.0.0.1:11434";
      url.dispatchEvent(new Event("input", { bubbles: true }));
      model.value = "phare:7b";
      model.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click("#ai-save");
    const saved = calls.find(([c]) => c === "cmd_mindro_set_settings")![1] as {
      input: { level: string; providers_json: string };
    };
    expect(saved.input.level).toBe("N1");
    expect(JSON.parse(saved.input.providers_json).ollama).toEqual({
      base_url: "http://127.0.0.1:11434",
      model: "phare:7b",
    });
  });

  it("shows the answer as it streams in, its sources as links, and stops it on request", async () => {
    await act(() => render(<AssistantScreen />, root));
    await flush();
    await type("#ai-input", "De quelle couleur est le Zorblax ?");
    await click("#ai-send");
    const sent = calls.find(([c]) => c === "cmd_mindro_chat_send")![1] as {
      input: { text: string; own_data: boolean };
      streamId: string;
    };
    expect(sent.input).toEqual({ text: "De quelle couleur est le Zorblax ?", own_data: true });
    const sources = [{ kind: "note" as const, id: "n/1", title: "Le Zorblax", passage: "Le Zorblax est vert d'eau." }];
    await act(() => {
      emit({
        stream_id: sent.streamId,
        kind: "context",
        conversation_id: "c9",
        question: message("q1", "user", "De quelle couleur est le Zorblax ?"),
        sources,
        own_data_refused: false,
      });
      emit({ stream_id: sent.streamId, kind: "delta", seq: 1, text: "Il est " });
    });
    await flush();
    expect(root.querySelector("#ai-messages")!.textContent).toContain("De quelle couleur est le Zorblax ?");
    expect(root.querySelector("#ai-streaming")!.textContent).toContain("Il est ");
    const link = root.querySelector("#ai-streaming a.ai-source") as HTMLAnchorElement;
    expect(link.getAttribute("href")).toBe("#/notes/n%2F1");
    expect(link.textContent).toBe("[1] Note «\u00a0Le Zorblax\u00a0»");
    expect(root.querySelector("#ai-streaming .ai-sent")!.textContent).toContain("Le Zorblax est vert d'eau.");
    expect(root.querySelector("#ai-send")).toBeNull();
    // Escape stops it as the button does; the button waits for the end meanwhile.
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await flush();
    expect(calls.filter(([c]) => c === "cmd_mindro_chat_stop")).toEqual([
      ["cmd_mindro_chat_stop", { streamId: sent.streamId }],
    ]);
    expect((root.querySelector("#ai-stop") as HTMLButtonElement).disabled).toBe(true);
    await act(() =>
      finishSend({
        conversation_id: "c9",
        question: message("q1", "user", "De quelle couleur est le Zorblax ?"),
        answer: message("a1", "assistant", "Il est ", { stopped: true, sources }),
        stop_reason: "other",
        provider: "ollama",
        model: "phare",
        tokens_in: null,
        tokens_out: null,
        duration_ms: 5,
        stopped: true,
        own_data_refused: false,
      }),
    );
    await flush();
    expect(root.querySelector("#ai-streaming")).toBeNull();
    expect(root.querySelector("#ai-messages")!.textContent).toContain("Réponse arrêtée.");
    expect(root.querySelector("#ai-messages a.ai-source")!.getAttribute("href")).toBe("#/notes/n%2F1");
    expect(root.querySelector("#ai-send")).not.toBeNull();
  });

  it("shows the assistant's own refusals in the core's words", async () => {
    setBridgeForTests({
      invoke: async (cmd) => {
        if (cmd === "cmd_mindro_chat_send")
          throw { kind: "ProviderUnavailable", message: "Le serveur de modèles local ne répond pas." };
        if (cmd === "cmd_mindro_list_conversations") return [];
        return null;
      },
      listen: () => () => {},
    });
    await act(() => render(<AssistantScreen />, root));
    await type("#ai-input", "Bonjour");
    await click("#ai-send");
    expect(root.querySelector(".error")!.textContent).toBe("Le serveur de modèles local ne répond pas.");
  });

  it("takes back a question no answer came for, and sends the user to its settings when it is off", async () => {
    const failures = [
      { kind: "ProviderUnavailable", message: "Ollama injoignable sur http://127.0.0.1:11434." },
      {
        kind: "LevelNotAvailable",
        message: "L'assistant IA n'est pas activé. Ouvrez « Assistant IA » (barre de gauche).",
      },
    ];
    let sends = 0;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        if (cmd === "cmd_mindro_get_settings") return settings;
        if (cmd === "cmd_mindro_list_conversations") return [];
        if (cmd !== "cmd_mindro_chat_send") return null;
        const a = args as { streamId: string; input: { text: string } };
        // The core shows the question it kept, then no answer comes.
        emit({
          stream_id: a.streamId,
          kind: "context",
          conversation_id: "c7",
          question: message(`q${sends}`, "user", a.input.text),
          sources: [],
          own_data_refused: false,
        });
        throw failures[sends++];
      },
      listen: (name, cb) => {
        if (name === "mindro://chat") emit = (e) => cb({ event: name, payload: e } as never);
        return () => {};
      },
    });
    await act(() => render(<AssistantScreen />, root));
    await flush();
    await type("#ai-input", "Le phare est-il allumé ?");
    await click("#ai-send");
    expect(root.querySelector("#ai-messages")!.textContent).toBe("");
    expect(chatStore().currentId.value).toBeNull();
    expect((root.querySelector("#ai-input") as HTMLTextAreaElement).value).toBe("Le phare est-il allumé ?");
    expect(root.querySelector(".error")!.textContent).toBe("Ollama injoignable sur http://127.0.0.1:11434.");
    expect(root.querySelector("#ai-open-settings")).toBeNull();
    // Off: said as on this screen, with the way to its settings.
    await click("#ai-send");
    expect(root.querySelector(".error")!.textContent).toBe(t.assistant.notEnabledHere);
    await type("#ai-input", "Et demain ?");
    await click("#ai-open-settings");
    expect(root.querySelector("#ai-settings")).not.toBeNull();
    // Back from the settings: the question being typed is still there, the old refusal gone.
    await click("#ai-tab-chat");
    expect((root.querySelector("#ai-input") as HTMLTextAreaElement).value).toBe("Et demain ?");
    expect(root.querySelector(".ai-chat .error")?.textContent ?? "").toBe("");
    expect(root.querySelector("#ai-open-settings")).toBeNull();
  });

  it("offers the models found as a choice, and forgets an older failure once they are found", async () => {
    settings = { level: "N1", providers_json: "{}", updated_at: 1 };
    let up = false;
    setBridgeForTests({
      invoke: async (cmd) => {
        if (cmd === "cmd_mindro_get_settings") return settings;
        if (cmd === "cmd_mindro_list_local_models") {
          if (!up) throw { kind: "ProviderUnavailable", message: "Ollama injoignable sur http://127.0.0.1:11434." };
          return ["mistral", "phare:7b"];
        }
        return null;
      },
      listen: () => () => {},
    });
    await act(() => render(<AssistantScreen />, root));
    await click("#ai-tab-settings");
    await click("#ai-list-models");
    expect(root.querySelector("#ai-settings .error")!.textContent).toContain("injoignable");
    up = true;
    await click("#ai-list-models");
    expect(root.querySelector("#ai-settings .error")!.textContent).toBe("");
    const pick = root.querySelector("#ai-model-pick") as HTMLSelectElement;
    expect([...pick.options].map((o) => o.value)).toEqual(["", "mistral", "phare:7b"]);
    pick.value = "phare:7b";
    await act(() => void pick.dispatchEvent(new Event("change", { bubbles: true })));
    expect((root.querySelector("#ai-local-model") as HTMLInputElement).value).toBe("phare:7b");
  });

  it("lists the kept conversations, reopens one, finds it by a word, renames and deletes it", async () => {
    await act(() => render(<AssistantScreen />, root));
    await flush();
    expect(root.querySelector("#ai-conversations")!.textContent).toContain("Le phare");
    await click("#ai-conversations .ai-conv-open");
    expect(root.querySelector("#ai-messages")!.textContent).toContain("En 1839.");
    // A question the program stopped answering (killed) says so, under it alone.
    expect([...root.querySelectorAll(".ai-interrupted")].map((e) => e.closest("li")!.dataset.id)).toEqual(["m3"]);
    expect(root.querySelector(".ai-interrupted")!.textContent).toBe(t.assistant.interrupted);
    await type("#ai-search", "1839");
    expect(root.querySelector("#ai-hits mark")!.textContent).toBe("1839");
    await type("#ai-search", "");
    await click(".ai-conv-rename");
    await type(".ai-conv-title", "Phare de Sein");
    await act(() => (root.querySelector(".ai-conv.editing form") as HTMLFormElement).requestSubmit());
    await flush();
    expect(calls.filter(([c]) => c === "cmd_mindro_rename_conversation")).toEqual([
      ["cmd_mindro_rename_conversation", { id: "c1", title: "Phare de Sein" }],
    ]);
    expect(root.querySelector("#ai-conversations")!.textContent).toContain("Phare de Sein");
    await click(".ai-conv-delete");
    expect(calls.map(([c]) => c)).not.toContain("cmd_mindro_delete_conversation");
    await click(".ai-conv-delete-yes");
    expect(calls.filter(([c]) => c === "cmd_mindro_delete_conversation")).toEqual([
      ["cmd_mindro_delete_conversation", { id: "c1" }],
    ]);
    expect(root.querySelector("#ai-messages")!.textContent).toBe("");
  });
});
