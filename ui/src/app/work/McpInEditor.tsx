// In the editors, what the outside AI read through the local MCP server and the changes it
// proposes, each waiting for the user's decision.

import { t } from "../../core/i18n";
import { mcpStore } from "./mcp";

const M = t.mcp;

/** The time of day of a call, as the MCP panels show it. */
export const mcpTime = (at: number) => new Date(at).toLocaleTimeString("fr-FR");
const time = mcpTime;

/** The outside AI's pending proposals on one work, each with its decision buttons. */
export function McpProposals(props: { workId: string }) {
  const { proposals: mcpProposals, acceptProposal, refuseProposal } = mcpStore();
  const list = mcpProposals.value.filter((p) => p.workId === props.workId);
  if (list.length === 0) return null;
  return (
    <section class="mcp-proposals" id={props.workId ? "mcp-proposals" : "mcp-task-proposals"} aria-label={M.proposals}>
      {list.map((p) => (
        <div class="proposal" key={p.id} data-call={p.id}>
          <h3>{M.proposalFrom(p.tool)}</h3>
          <p>{p.summary}</p>
          {p.change && <pre class="proposal-text">{p.change.text}</pre>}
          {p.task?.description && <pre class="proposal-text">{p.task.description}</pre>}
          <div class="row">
            <button
              type="button"
              class="mcp-accept"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => void acceptProposal(p.id)}
            >
              {M.accept}
            </button>
            <button type="button" class="ghost mcp-refuse" onClick={() => void refuseProposal(p.id)}>
              {M.refuse}
            </button>
          </div>
        </div>
      ))}
    </section>
  );
}

/** In an editor: the last read by the outside AI, and its proposals for this work. */
export function McpInEditor(props: { workId: string }) {
  const { status: mcpStatus, proposals: mcpProposals, log: mcpLog } = mcpStore();
  if (!mcpStatus.value && mcpProposals.value.length === 0) return null;
  const last = mcpLog.value.find((e) => e.outcome === "read" && e.workId === props.workId);
  return (
    <div class="mcp-in-editor">
      {last && (
        <p class="muted small" id="mcp-activity">
          {M.activity(last.tool, last.title)} <span>{time(last.at)}</span>
        </p>
      )}
      <McpProposals workId={props.workId} />
      <McpProposals workId="" />
    </div>
  );
}
