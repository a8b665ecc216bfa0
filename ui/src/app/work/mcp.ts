// The window's side of the local MCP server: the tools it offers an outside AI client, the
// answer to each "mcp://call" (reads answered at once and shown; changes held as proposals
// until the user accepts or refuses them), and the server's state for the screens.
//
// The listener lives with the page, not with a screen: calls are answered whichever screen is
// shown, against the document or note open at that moment, by the store of the session signed in
// (made when first asked for, dropped when the session ends with what it was shown).

import { copyText as shellCopyText } from "../../core/shell";
import { signal } from "@preact/signals";
import { sessionStore } from "../session";
import { invoke, listen } from "../../core/client";
import { t } from "../../core/i18n";
import type { McpStatus, McpToolCall } from "../../core/records";
import { openWork, type Change, type OpenWork } from "./openWork";

const T = () => t.mcp;

const NO_ARGS = { type: "object", properties: {}, additionalProperties: false };

/** The tools handed to the server when it starts; each call is answered by decideCall. */
export const MCP_TOOLS = [
  {
    name: "read_document",
    title: "Lire le document ouvert",
    description:
      "Renvoie le titre et le texte du document ou de la note ouverte dans VALTRIX. La lecture est montrée à l'utilisateur.",
    inputSchema: NO_ARGS,
  },
  {
    name: "read_selection",
    title: "Lire la sélection",
    description: "Renvoie le texte sélectionné dans le document ou la note ouverte dans VALTRIX.",
    inputSchema: NO_ARGS,
  },
  {
    name: "propose_edit",
    title: "Proposer une modification",
    description:
      "Propose à l'utilisateur d'ajouter un texte à la fin du document ouvert (mode append) ou de remplacer la sélection (mode replace_selection). " +
      "Rien n'est écrit sans son accord\u00a0: la réponse dit s'il a accepté ou refusé.",
    inputSchema: {
      type: "object",
      properties: {
        text: { type: "string", description: "Le texte proposé." },
        mode: {
          type: "string",
          enum: ["append", "replace_selection"],
          description: "append (par défaut) ou replace_selection.",
        },
      },
      required: ["text"],
      additionalProperties: false,
    },
  },
  {
    name: "propose_task",
    title: "Proposer une tâche",
    description:
      "Propose à l'utilisateur de créer une tâche dans VALTRIX. Rien n'est créé sans son accord\u00a0: la réponse dit s'il a accepté (avec l'identifiant de la tâche) ou refusé.",
    inputSchema: {
      type: "object",
      properties: {
        title: { type: "string", description: "Le titre de la tâche." },
        description: { type: "string", description: "Le détail, facultatif." },
        due_date: { type: "string", description: "L'échéance, facultative\u00a0: AAAA-MM-JJ." },
      },
      required: ["title"],
      additionalProperties: false,
    },
  },
] as const;

/** The tools the core answers itself, over the user's data (served beside the window's). */
export const CORE_TOOLS = [
  "search_notes_documents",
  "read_note_document",
  "list_events",
  "list_tasks",
  "search_all",
] as const;

/** A task the outside AI proposes, as the tasks module takes it. */
export interface TaskProposal {
  title: string;
  description?: string;
  /** Epoch milliseconds of local midnight of the due day. */
  due_date?: number;
}

/** A due day "YYYY-MM-DD" as local midnight in epoch milliseconds; null when it is no such day. */
export function dueDay(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (d.getFullYear() !== Number(m[1]) || d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[3]))
    return null;
  return d.getTime();
}

export interface Answer {
  text: string;
  isError: boolean;
}

export type Decision =
  { answer: Answer } | { proposal: Change; summary: string } | { task: TaskProposal; summary: string };

const err = (text: string): Decision => ({ answer: { text, isError: true } });

/** What a call gets: an answer now, or a change to put before the user. Pure. */
export function decideCall(tool: string, args: unknown, work: OpenWork | null): Decision {
  if (tool === "propose_task") return decideTask(args);
  if (!work) return err(T().noWork);
  const what = work.kind === "note" ? T().kindNote : T().kindDocument;
  switch (tool) {
    case "read_document":
      return { answer: { text: `${what} «\u00a0${work.title()}\u00a0»\n\n${work.text()}`, isError: false } };
    case "read_selection": {
      const sel = work.selection();
      return { answer: { text: sel ? sel.text : T().noSelection, isError: false } };
    }
    case "propose_edit": {
      const a = args && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : null;
      const text = a && typeof a.text === "string" ? a.text : "";
      if (!text.trim()) return err(T().badText);
      const mode = a?.mode ?? "append";
      if (mode === "append") return { proposal: { text, placement: { kind: "append" } }, summary: T().proposeAppend };
      if (mode !== "replace_selection") return err(T().badMode);
      const sel = work.selection();
      if (!sel) return err(T().nothingToReplace);
      return {
        proposal: { text, placement: { kind: "replace", from: sel.from, to: sel.to, original: sel.text } },
        summary: T().proposeReplace(sel.text),
      };
    }
    default:
      return err(T().unknownTool(tool));
  }
}

/** A task to propose: its title, and its description and due day when they are sound. */
function decideTask(args: unknown): Decision {
  const a = args && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
  const title = typeof a.title === "string" ? a.title.trim() : "";
  if (!title) return err(T().badTitle);
  const task: TaskProposal = { title };
  if (typeof a.description === "string" && a.description.trim()) task.description = a.description.trim();
  if (a.due_date !== undefined && a.due_date !== null && a.due_date !== "") {
    const due = typeof a.due_date === "string" ? dueDay(a.due_date) : null;
    if (due === null) return err(T().badDue);
    task.due_date = due;
  }
  const when = typeof a.due_date === "string" && task.due_date !== undefined ? ` (${T().due(a.due_date.trim())})` : "";
  return { task, summary: `${T().proposeTask} «\u00a0${title}\u00a0»${when}` };
}

export interface Proposal {
  id: number;
  tool: string;
  /** The work a change belongs to; empty for a task, which belongs to none. */
  workId: string;
  title: string;
  summary: string;
  change?: Change;
  task?: TaskProposal;
}

export interface LogEntry {
  id: number;
  tool: string;
  /** The document or note the call was answered against; empty when none was open. */
  workId: string;
  at: number;
  title: string;
  outcome: "read" | "proposed" | "accepted" | "refused" | "error" | "withdrawn";
}

export class McpStore {
  readonly status = signal<McpStatus | null>(null);
  readonly proposals = signal<Proposal[]>([]);
  readonly log = signal<LogEntry[]>([]);

  // The calls answered, by the id the core gave them (each answered once).
  private readonly answered = new Set<number>();

  private record(e: Omit<LogEntry, "at">) {
    this.log.value = [{ ...e, at: Date.now() }, ...this.log.value.filter((x) => x.id !== e.id)].slice(0, 50);
  }

  /** Every call gets exactly one answer, whatever path it took. */
  private async respond(id: number, a: Answer): Promise<void> {
    if (this.answered.has(id)) return;
    this.answered.add(id);
    try {
      await invoke("cmd_mcp_respond", { id, text: a.text, isError: a.isError });
    } catch {
      // The call may have timed out or the session ended; the client is told by the core.
    }
  }

  readonly handleCall = async (call: McpToolCall): Promise<void> => {
    const work = openWork.value;
    const d = decideCall(call.tool, call.arguments ?? {}, work);
    const title = work?.title() ?? "";
    if ("answer" in d) {
      this.record({
        id: call.id,
        tool: call.tool,
        workId: work?.id ?? "",
        title,
        outcome: d.answer.isError ? "error" : "read",
      });
      await this.respond(call.id, d.answer);
      return;
    }
    if ("task" in d) {
      this.proposals.value = [
        ...this.proposals.value,
        { id: call.id, tool: call.tool, workId: "", title: d.task.title, summary: d.summary, task: d.task },
      ];
      this.record({ id: call.id, tool: call.tool, workId: "", title: d.task.title, outcome: "proposed" });
      return;
    }
    this.proposals.value = [
      ...this.proposals.value,
      { id: call.id, tool: call.tool, workId: work!.id, title, summary: d.summary, change: d.proposal },
    ];
    this.record({ id: call.id, tool: call.tool, workId: work!.id, title, outcome: "proposed" });
  };

  private take(id: number): Proposal | undefined {
    const p = this.proposals.value.find((x) => x.id === id);
    this.proposals.value = this.proposals.value.filter((x) => x.id !== id);
    return p;
  }

  /** The user accepted: applied to the open work, then the client is told. */
  readonly acceptProposal = async (id: number): Promise<void> => {
    const p = this.take(id);
    if (!p) return;
    if (p.task) {
      try {
        const created = await invoke("cmd_plan_action_create_action", { input: p.task });
        this.record({ id, tool: p.tool, workId: "", title: p.title, outcome: "accepted" });
        await this.respond(id, { text: T().taskAccepted(created.id), isError: false });
      } catch {
        this.record({ id, tool: p.tool, workId: "", title: p.title, outcome: "error" });
        await this.respond(id, { text: T().taskFailed, isError: true });
      }
      return;
    }
    const work = openWork.value;
    const problem = !work || work.id !== p.workId || !p.change ? T().closed : work.apply(p.change);
    this.record({ id, tool: p.tool, workId: p.workId, title: p.title, outcome: problem ? "error" : "accepted" });
    await this.respond(id, problem ? { text: problem, isError: true } : { text: T().accepted, isError: false });
  };

  readonly refuseProposal = async (id: number): Promise<void> => {
    const p = this.take(id);
    if (!p) return;
    this.record({ id, tool: p.tool, workId: p.workId, title: p.title, outcome: "refused" });
    await this.respond(id, { text: p.task ? T().taskRefused : T().refused, isError: true });
  };

  /** The client of a call hung up: its proposal goes, unanswered. */
  readonly withdrawCall = (id: number): void => {
    const p = this.take(id);
    this.answered.add(id);
    if (p) this.record({ id, tool: p.tool, workId: p.workId, title: p.title, outcome: "withdrawn" });
  };

  /** A proposal belongs to the work it was made on: once that work is closed, its client is told. */
  readonly workChanged = (w: OpenWork | null): void => {
    for (const p of this.proposals.value) {
      if (p.task) continue;
      if (!w || w.id !== p.workId) {
        this.take(p.id);
        this.record({ id: p.id, tool: p.tool, workId: p.workId, title: p.title, outcome: "error" });
        void this.respond(p.id, { text: T().closed, isError: true });
      }
    }
  };

  readonly start = async (): Promise<void> => {
    ensureListening();
    this.status.value = await invoke("cmd_mcp_start", { tools: [...MCP_TOOLS] });
  };

  readonly stop = async (): Promise<void> => {
    await invoke("cmd_mcp_stop", {});
    this.status.value = null;
    // The core dropped the waiting calls with the server.
    this.proposals.value = [];
  };

  /** A new token: a running server goes on at the same address with it. */
  readonly newToken = async (): Promise<void> => {
    const s = await invoke("cmd_mcp_new_token", {});
    if (s) this.status.value = s;
  };

  readonly refresh = async (): Promise<void> => {
    const s = await invoke("cmd_mcp_status", {});
    if (s) ensureListening();
    this.status.value = s;
  };
}

/** The MCP state of the session signed in. */
export const mcpStore = sessionStore(() => new McpStore());

openWork.subscribe((w) => mcpStore().workChanged(w));

let unlisten: (() => void) | null = null;
let unlistenWithdrawn: (() => void) | null = null;
function ensureListening() {
  if (!unlisten) unlisten = listen("mcp://call", (c) => void mcpStore().handleCall(c));
  if (!unlistenWithdrawn) unlistenWithdrawn = listen("mcp://withdrawn", (w) => mcpStore().withdrawCall(w.id));
}

/** The configuration an MCP client that speaks HTTP takes (Claude Code, Cursor, …). */
export function clientConfig(s: McpStatus): string {
  return JSON.stringify(
    { mcpServers: { valtrix: { type: "http", url: s.url, headers: { Authorization: `Bearer ${s.token}` } } } },
    null,
    2,
  );
}

/** The same for a client that only starts servers on its standard input and output, through mcp-remote. */
export function remoteClientConfig(s: McpStatus): string {
  return JSON.stringify(
    {
      mcpServers: {
        valtrix: {
          command: "npx",
          args: ["-y", "mcp-remote", s.url, "--transport", "http-only", "--header", `Authorization: Bearer ${s.token}`],
        },
      },
    },
    null,
    2,
  );
}

/** Copies a text: through the window's own clipboard, else the page's, else a selected field. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await shellCopyText(text);
    return true;
  } catch {
    // no shell clipboard here (a page outside the window): the page's own ways follow
  }
  try {
    if (navigator.clipboard?.writeText) {
      // A clipboard that never answers counts as a failure, not as a copy.
      const late = new Promise<never>((_, reject) => setTimeout(() => reject(new Error("clipboard")), 2000));
      await Promise.race([navigator.clipboard.writeText(text), late]);
      return true;
    }
  } catch {
    // falls through to the older way
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

/** The token as shown while hidden: its last four characters only. */
export function maskToken(token: string): string {
  return token.length <= 4 ? "••••" : `${"•".repeat(12)}${token.slice(-4)}`;
}

// A page reloaded while the server runs (the window closed and opened again) takes the calls
// back as soon as this module loads, instead of letting them time out.
mcpStore()
  .refresh()
  .catch(() => {});
