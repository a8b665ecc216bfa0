// The local MCP server in the window: start and stop it, its address and token for the outside
// client, the calls it received, and the proposals tied to no open work. What the editors show of
// it is app/work/McpInEditor.tsx.

import { useEffect, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import { useLastError } from "../../app/lastError";
import { Busy, ErrorLine, useLoad } from "../../app/ui";
import {
  CORE_TOOLS,
  MCP_TOOLS,
  clientConfig,
  copyText,
  maskToken,
  mcpStore,
  remoteClientConfig,
} from "../../app/work/mcp";
import { McpProposals, mcpTime as time } from "../../app/work/McpInEditor";

const M = t.mcp;

export function McpPanel() {
  const mcp = mcpStore();
  const [busy, setBusy] = useState(false);
  const line = useLastError();
  const [info, setInfo] = useState<string | null>(null);
  const [reveal, setReveal] = useState(false);
  const [shownConfig, setShownConfig] = useState<string | null>(null);
  const [confirmToken, setConfirmToken] = useState(false);
  const status = mcp.status.value;

  useLoad([mcp], () => mcp.refresh().catch(line.fail));
  // A new run has a new token: it starts hidden again.
  useEffect(() => setReveal(false), [status?.token]);

  const act = async (fn: () => Promise<void>) => {
    setBusy(true);
    setInfo(null);
    await line.attempt(fn);
    setBusy(false);
  };
  const copy = async (text: string, isToken: boolean) => {
    const ok = await copyText(text);
    setInfo(ok ? M.copied : null);
    line.say(ok || !isToken ? null : M.copyFailed);
    if (!ok && isToken) setReveal(true);
  };
  // A configuration holds the token: when it cannot be copied it is shown to be copied by hand.
  const copyConfig = async (text: string) => {
    const ok = await copyText(text);
    setInfo(ok ? M.configCopied : null);
    line.say(ok ? null : M.configFailed);
    setShownConfig(ok ? null : text);
  };

  return (
    <section class="mcp panel" id="mcp-panel">
      <p class="muted">{M.intro}</p>
      <div class="row">
        {status ? (
          <button type="button" id="mcp-stop" disabled={busy} onClick={() => void act(mcp.stop)}>
            {M.stop}
          </button>
        ) : (
          <button type="button" id="mcp-start" disabled={busy} onClick={() => void act(mcp.start)}>
            {M.start}
          </button>
        )}
        {busy && <Busy>{M.starting}</Busy>}
      </div>
      <p id="mcp-state" role="status">
        {status ? M.running(status.tools) : M.stopped}
      </p>
      {status?.moved_from_port != null && (
        <p class="warning" id="mcp-moved" role="alert">
          {M.moved(status.moved_from_port, status.port_held_by ?? "", status.port)}
        </p>
      )}
      {status && (
        <dl class="mcp-access">
          <dt>{M.address}</dt>
          <dd>
            <code id="mcp-url">{status.url}</code>
            <button type="button" class="ghost small" id="mcp-copy-url" onClick={() => void copy(status.url, false)}>
              {M.copyUrl}
            </button>
          </dd>
          <dt>{M.token}</dt>
          <dd>
            <code id="mcp-token" class={reveal ? "token" : "token masked"}>
              {reveal ? status.token : maskToken(status.token)}
            </code>
            <button type="button" class="ghost small" id="mcp-reveal" onClick={() => setReveal((v) => !v)}>
              {reveal ? M.hide : M.show}
            </button>
            <button type="button" class="ghost small" id="mcp-copy-token" onClick={() => void copy(status.token, true)}>
              {M.copyToken}
            </button>
          </dd>
        </dl>
      )}
      {status && (
        <div class="row">
          <button type="button" id="mcp-copy-config" onClick={() => void copyConfig(clientConfig(status))}>
            {M.copyConfig}
          </button>
          <button
            type="button"
            class="ghost"
            id="mcp-copy-remote-config"
            onClick={() => void copyConfig(remoteClientConfig(status))}
          >
            {M.copyConfig} (mcp-remote)
          </button>
          {confirmToken ? (
            <span class="small">
              {M.newTokenConfirm}{" "}
              <button
                type="button"
                class="small"
                id="mcp-new-token-yes"
                onClick={() => {
                  setConfirmToken(false);
                  void act(async () => {
                    await mcp.newToken();
                    setInfo(M.newTokenDone);
                  });
                }}
              >
                {t.assistant.confirm}
              </button>
            </span>
          ) : (
            <button type="button" class="ghost" id="mcp-new-token" onClick={() => setConfirmToken(true)}>
              {M.newToken}
            </button>
          )}
        </div>
      )}
      {shownConfig && <pre class="mcp-config">{shownConfig}</pre>}
      {status && (
        <p class="muted small" id="mcp-token-hint">
          {status.token_kept ? M.tokenHint : M.tokenNotKept(status.token_store_error ?? "")}
        </p>
      )}
      <McpProposals workId="" />
      <ErrorLine error={line.text.value} />
      {info && (
        <p class="info" id="mcp-info" role="status">
          {info}
        </p>
      )}
      <h2>{M.tools}</h2>
      <ul class="mcp-tools">
        {[...MCP_TOOLS.map((tool) => tool.name), ...CORE_TOOLS].map((name) => (
          <li key={name}>
            <code>{name}</code> — {M.toolNames[name]}
          </li>
        ))}
      </ul>
      <h2>{M.log}</h2>
      {mcp.log.value.length === 0 ? (
        <p class="muted">{M.logEmpty}</p>
      ) : (
        <ol class="mcp-log" id="mcp-log">
          {mcp.log.value.map((e) => (
            <li key={e.id} data-outcome={e.outcome}>
              <span class="muted">{time(e.at)}</span> <code>{e.tool}</code> {e.title && `«\u00a0${e.title}\u00a0»`} —{" "}
              {M.outcomes[e.outcome]}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
