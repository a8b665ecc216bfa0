// The assistant: the conversation (kept for the window's life), the settings with the keys kept
// in the system's credential store, and the log of the calls that left the computer.

import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { userMessage } from "../../core/errors";
import { t } from "../../core/i18n";
import type { AiLevel, AuditRecord, ChatMessage } from "../../core/records";
import { Busy, ErrorLine, Field, InfoLine } from "../../app/ui";
import { McpPanel } from "./McpPanel";
import { aiMessage, readConfig, replyText, writeConfig, type AiConfig, type Provider } from "./logic";

// The conversation lives as long as the window, not the screen.
const conversation = signal<ChatMessage[]>([]);

type Tab = "chat" | "settings" | "audit" | "mcp";

export function AssistantScreen() {
  const [tab, setTab] = useState<Tab>("chat");
  return (
    <div class="page assistant">
      <h1>{t.assistant.title}</h1>
      <div class="segmented" role="tablist">
        {(["chat", "settings", "audit", "mcp"] as const).map((k) => (
          <button
            type="button"
            key={k}
            id={`ai-tab-${k}`}
            role="tab"
            aria-selected={tab === k}
            class={tab === k ? "" : "ghost"}
            onClick={() => setTab(k)}
          >
            {k === "mcp" ? t.mcp.tab : t.assistant.tabs[k]}
          </button>
        ))}
      </div>
      {tab === "chat" && <Chat />}
      {tab === "settings" && <Settings />}
      {tab === "audit" && <Audit />}
      {tab === "mcp" && <McpPanel />}
    </div>
  );
}

function Chat() {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const messages = conversation.value;
  const send = async () => {
    const q = text.trim();
    if (!q || busy) return;
    const next: ChatMessage[] = [...conversation.value, { role: "user", content: [{ type: "text", text: q }] }];
    conversation.value = next;
    setText("");
    setBusy(true);
    setError(null);
    try {
      const r = await invoke("cmd_mindro_chat", { input: { messages: next, task_type: "chat" } });
      conversation.value = [...next, { role: "assistant", content: r.content }];
    } catch (e) {
      setError(aiMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="ai-chat">
      {messages.length === 0 && <p class="muted">{t.assistant.chatEmpty}</p>}
      <ol class="ai-messages" id="ai-messages">
        {messages.map((m, i) => (
          <li key={i} class={`ai-msg ${m.role}`}>
            <strong>{m.role === "user" ? t.assistant.you : t.assistant.title}</strong>
            <p>{replyText(m.content)}</p>
          </li>
        ))}
      </ol>
      {busy && <Busy>{t.assistant.thinking}</Busy>}
      <ErrorLine error={error} />
      <form
        class="ai-form"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <textarea
          id="ai-input"
          rows={3}
          aria-label={t.assistant.chatInput}
          placeholder={t.assistant.chatInput}
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <div class="row">
          <button type="submit" id="ai-send" disabled={busy}>
            {t.assistant.send}
          </button>
          <button type="button" class="ghost" onClick={() => (conversation.value = [])}>
            {t.assistant.clear}
          </button>
        </div>
      </form>
    </section>
  );
}

function Settings() {
  const [level, setLevel] = useState<AiLevel>("N0");
  const [cfg, setCfg] = useState<AiConfig>(readConfig(null));
  const [models, setModels] = useState<string[] | null>(null);
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const fail = (e: unknown) => setError(aiMessage(e));

  useEffect(() => {
    invoke("cmd_mindro_get_settings", {}).then((s) => {
      setLevel(s.level);
      setCfg(readConfig(s.providers_json));
    }, fail);
  }, []);
  useEffect(() => {
    setHasKey(null);
    invoke("cmd_mindro_has_api_key", { provider: cfg.provider }).then(setHasKey, () => setHasKey(null));
  }, [cfg.provider]);

  // From the state of the moment: two fields filled before a redraw both keep their value.
  const field = (k: keyof AiConfig) => (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement).value;
    setCfg((c) => ({ ...c, [k]: v }));
  };

  return (
    <form
      class="ai-settings panel"
      id="ai-settings"
      onSubmit={(e) => {
        e.preventDefault();
        setError(null);
        setInfo(null);
        invoke("cmd_mindro_set_settings", { input: { level, providers_json: writeConfig(cfg) } }).then(
          () => setInfo(t.assistant.saved),
          fail,
        );
      }}
    >
      <fieldset>
        <legend>{t.assistant.level}</legend>
        {(["N0", "N1", "N2"] as const).map((l) => (
          <label class="check" key={l}>
            <input type="radio" name="level" value={l} checked={level === l} onChange={() => setLevel(l)} />
            {t.assistant.levels[l]}
          </label>
        ))}
      </fieldset>
      {level === "N1" && (
        <fieldset>
          <Field
            label={t.assistant.localUrl}
            type="text"
            id="ai-local-url"
            placeholder="http://localhost:11434"
            value={cfg.localUrl}
            onInput={field("localUrl")}
          />
          <label class="field">
            {t.assistant.localModel}
            <input
              type="text"
              id="ai-local-model"
              placeholder="mistral"
              value={cfg.localModel}
              list="ai-models"
              onInput={field("localModel")}
            />
            <datalist id="ai-models">
              {models?.map((m) => (
                <option key={m} value={m} />
              ))}
            </datalist>
          </label>
          <button
            type="button"
            class="ghost"
            onClick={() =>
              invoke("cmd_mindro_list_local_models", { baseUrl: cfg.localUrl.trim() || undefined }).then(
                setModels,
                fail,
              )
            }
          >
            {t.assistant.listModels}
          </button>
          {models && <p class="muted small">{models.length ? models.join(", ") : t.assistant.noModels}</p>}
        </fieldset>
      )}
      {level === "N2" && (
        <fieldset>
          <label class="field">
            {t.assistant.provider}
            <select
              value={cfg.provider}
              onChange={(e) => setCfg({ ...cfg, provider: (e.currentTarget as HTMLSelectElement).value as Provider })}
            >
              {(["anthropic", "openrouter", "openai_compatible"] as const).map((p) => (
                <option key={p} value={p}>
                  {t.assistant.providers[p]}
                </option>
              ))}
            </select>
          </label>
          <Field label={t.assistant.model} type="text" value={cfg.model} onInput={field("model")} />
          {cfg.provider === "openai_compatible" && (
            <Field label={t.assistant.baseUrl} type="text" value={cfg.baseUrl} onInput={field("baseUrl")} />
          )}
          <Field
            label={t.assistant.key}
            type="password"
            id="ai-key"
            autocomplete="off"
            value={key}
            onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
          />
          <p class="muted small">{t.assistant.keyHint}</p>
          <p id="ai-key-state">{hasKey === null ? "" : hasKey ? t.assistant.keySet : t.assistant.keyNone}</p>
          <div class="row">
            <button
              type="button"
              id="ai-key-save"
              disabled={!key.trim()}
              onClick={() => {
                const k = key.trim();
                // The field empties at once: the key is never kept or shown by the page.
                setKey("");
                invoke("cmd_mindro_set_api_key", { provider: cfg.provider, apiKey: k }).then(() => {
                  setHasKey(true);
                  setInfo(t.assistant.keySaved);
                }, fail);
              }}
            >
              {t.assistant.keySave}
            </button>
            {hasKey && (
              <button
                type="button"
                class="ghost"
                onClick={() =>
                  invoke("cmd_mindro_delete_api_key", { provider: cfg.provider }).then(() => {
                    setHasKey(false);
                    setInfo(t.assistant.keyDeleted);
                  }, fail)
                }
              >
                {t.assistant.keyDelete}
              </button>
            )}
          </div>
        </fieldset>
      )}
      <ErrorLine error={error} />
      <InfoLine info={info} />
      <button type="submit" id="ai-save">
        {t.assistant.save}
      </button>
    </form>
  );
}

function Audit() {
  const [rows, setRows] = useState<AuditRecord[]>([]);
  const [error, setError] = useState<string | null>(null);
  const load = () => invoke("cmd_mindro_list_audit_log", { limit: 200 }).then(setRows, (e) => setError(userMessage(e)));
  useEffect(() => void load(), []);
  return (
    <section class="ai-audit">
      <ErrorLine error={error} />
      {rows.length === 0 ? (
        <p class="muted">{t.assistant.auditEmpty}</p>
      ) : (
        <table class="audit">
          <thead>
            <tr>
              {t.assistant.auditCols.map((c) => (
                <th key={c}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td>{new Date(r.created_at).toLocaleString("fr-FR")}</td>
                <td>{r.provider}</td>
                <td>{r.model}</td>
                <td>{r.task_type}</td>
                <td>{t.assistant.outcome[r.outcome] ?? r.outcome}</td>
                <td>{r.duration_ms} ms</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button
        type="button"
        class="ghost"
        onClick={() => invoke("cmd_mindro_clear_audit_log", {}).then(load, (e) => setError(userMessage(e)))}
      >
        {t.assistant.auditClear}
      </button>
    </section>
  );
}
