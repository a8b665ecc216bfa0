// The assistant's pure pieces: the provider settings the screen edits, read from and written to
// the stored configuration, and the text of a reply's content blocks.

import { aiMessage } from "../../app/aiMessage";
import { CoreError } from "../../core/errors";
import { t } from "../../core/i18n";

export type Provider = "anthropic" | "openrouter" | "openai_compatible";

export interface AiConfig {
  localUrl: string;
  localModel: string;
  provider: Provider;
  model: string;
  baseUrl: string;
  /** The OpenAI-compatible server takes no key: none is sent, the keyring is never asked. */
  noKey: boolean;
  /** Passages of the user's notes and documents may go to the online provider with a question. */
  shareOwnData: boolean;
}

const PROVIDERS: Provider[] = ["anthropic", "openrouter", "openai_compatible"];

export function readConfig(json: string | null): AiConfig {
  let o: Record<string, unknown> = {};
  try {
    const v = json ? JSON.parse(json) : {};
    if (v && typeof v === "object" && !Array.isArray(v)) o = v as Record<string, unknown>;
  } catch {
    o = {};
  }
  const str = (obj: unknown, k: string) =>
    obj && typeof obj === "object" && typeof (obj as Record<string, unknown>)[k] === "string"
      ? ((obj as Record<string, unknown>)[k] as string)
      : "";
  // The first provider present is the one the program uses.
  const provider = PROVIDERS.find((p) => p in o) ?? "anthropic";
  const compatible = o.openai_compatible;
  return {
    localUrl: str(o.ollama, "base_url"),
    localModel: str(o.ollama, "model"),
    provider,
    model: str(o[provider], "model"),
    baseUrl: str(compatible, "base_url"),
    noKey:
      provider === "openai_compatible" &&
      !!compatible &&
      typeof compatible === "object" &&
      (compatible as Record<string, unknown>).no_key === true,
    shareOwnData: o.share_own_data === true,
  };
}

/** The stored configuration: only the chosen provider is present, so it is the one used. Never a key. */
export function writeConfig(c: AiConfig): string {
  const out: Record<string, unknown> = {};
  const ollama: Record<string, string> = {};
  if (c.localUrl.trim()) ollama.base_url = c.localUrl.trim();
  if (c.localModel.trim()) ollama.model = c.localModel.trim();
  if (Object.keys(ollama).length) out.ollama = ollama;
  const p: Record<string, string | boolean> = {};
  if (c.model.trim()) p.model = c.model.trim();
  if (c.provider === "openai_compatible" && c.baseUrl.trim()) p.base_url = c.baseUrl.trim();
  if (c.provider === "openai_compatible" && c.noKey) p.no_key = true;
  out[c.provider] = p;
  if (c.shareOwnData) out.share_own_data = true;
  return JSON.stringify(out);
}

/** The text blocks of a reply, joined; tool calls are named. */
export function replyText(content: unknown[]): string {
  const parts: string[] = [];
  for (const b of content) {
    if (!b || typeof b !== "object") continue;
    const o = b as Record<string, unknown>;
    if (o.type === "text" && typeof o.text === "string") parts.push(o.text);
    else if (o.type === "tool_use" && typeof o.name === "string") parts.push(`⚙ ${o.name}`);
  }
  return parts.join("\n").trim();
}

/** The same as aiMessage, on the assistant's own screen: its being off points to the screen's settings tab. */
export function aiMessageHere(e: unknown): string {
  return e instanceof CoreError && e.kind === "LevelNotAvailable" ? t.assistant.notEnabledHere : aiMessage(e);
}
