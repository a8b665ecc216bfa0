// The assistant: the kept conversations with answers streamed in, the settings with the keys kept
// in the system's credential store, the log of the calls that left the computer, and the local
// MCP server.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { AuditPanel } from "./AuditPanel";
import { ChatView } from "./ChatView";
import { McpPanel } from "./McpPanel";
import { SettingsPanel } from "./SettingsPanel";

type Tab = "chat" | "settings" | "audit" | "mcp";

export function AssistantScreen() {
  const [on, setTab] = useState<Tab>("chat");
  // The question being typed waits here while another tab is shown.
  const draft = useState("");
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
            aria-selected={on === k}
            class={on === k ? "" : "ghost"}
            onClick={() => setTab(k)}
          >
            {k === "mcp" ? t.mcp.tab : t.assistant.tabs[k]}
          </button>
        ))}
      </div>
      {on === "chat" && <ChatView draft={draft} openSettings={() => setTab("settings")} />}
      {on === "settings" && <SettingsPanel />}
      {on === "audit" && <AuditPanel />}
      {on === "mcp" && <McpPanel />}
    </div>
  );
}
