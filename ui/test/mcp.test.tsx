// The window's side of the MCP server: each call gets exactly one answer through
// cmd_mcp_respond, reads at once, changes only after the user's decision and never on a closed
// or edited work; the token stays hidden until asked for and is copied whole.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { t } from "../src/core/i18n";
import { McpPanel } from "../src/screens/assistant/McpPanel";
import { MCP_TOOLS, clientConfig, decideCall, dueDay, mcpStore, remoteClientConfig } from "../src/app/work/mcp";
import { openWork, registerWork, type Change, type OpenWork } from "../src/app/work/openWork";

function fakeWork(id = "d1", sel: { from: number; to: number; text: string } | null = null) {
  const applied: Change[] = [];
  let refuse: string | null = null;
  const w: OpenWork = {
    kind: "document",
    id,
    title: () => "Le phare",
    text: () => "Marie veillait sur la côte.",
    selection: () => sel,
    apply: (c) => {
      if (refuse) return refuse;
      applied.push(c);
      return null;
    },
  };
  return { w, applied, refuseWith: (r: string) => (refuse = r) };
}

describe("answers to the tools", () => {
  const { w } = fakeWork("d1", { from: 1, to: 6, text: "Marie" });
  const { w: bare } = fakeWork("d2");
  it.each<[string, string, unknown, OpenWork | null, string, boolean]>([
    ["nothing open", "read_document", {}, null, "Aucun document ni aucune note n'est ouvert", true],
    ["the document", "read_document", {}, w, "Document «\u00a0Le phare\u00a0»\n\nMarie veillait sur la côte.", false],
    ["the selection", "read_selection", {}, w, "Marie", false],
    ["no selection", "read_selection", {}, bare, "Aucun texte n'est sélectionné.", false],
    ["a text missing", "propose_edit", {}, w, "Argument «\u00a0text\u00a0» manquant ou vide.", true],
    ["a blank text", "propose_edit", { text: "  " }, w, "Argument «\u00a0text\u00a0» manquant ou vide.", true],
    ["arguments as a list", "propose_edit", ["x"], w, "Argument «\u00a0text\u00a0» manquant ou vide.", true],
    [
      "another mode",
      "propose_edit",
      { text: "x", mode: "delete_all" },
      w,
      "Argument «\u00a0mode\u00a0» invalide",
      true,
    ],
    [
      "a replacement with nothing selected",
      "propose_edit",
      { text: "x", mode: "replace_selection" },
      bare,
      "rien à remplacer",
      true,
    ],
    ["another tool", "Read_Document", {}, w, "Outil inconnu\u00a0: Read_Document", true],
  ])("%s", (_, tool, args, work, text, isError) => {
    const d = decideCall(tool, args, work);
    if (!("answer" in d)) throw new Error("expected an answer");
    expect(d.answer.text).toContain(text);
    expect(d.answer.isError).toBe(isError);
  });

  it("holds a change as a proposal placed where it was asked for", () => {
    expect(decideCall("propose_edit", { text: "Fin." }, w)).toMatchObject({
      proposal: { text: "Fin.", placement: { kind: "append" } },
    });
    expect(decideCall("propose_edit", { text: "Jeanne", mode: "replace_selection" }, w)).toMatchObject({
      proposal: { text: "Jeanne", placement: { kind: "replace", from: 1, to: 6, original: "Marie" } },
    });
  });

  it.each<[string, unknown, string]>([
    ["no title", {}, "Argument «\u00a0title\u00a0» manquant ou vide."],
    ["a blank title", { title: "  " }, "Argument «\u00a0title\u00a0» manquant ou vide."],
    ["a due day that is no day", { title: "t", due_date: "2026-02-30" }, "Argument «\u00a0due_date\u00a0» invalide"],
    ["a due day in another form", { title: "t", due_date: "30/01/2026" }, "Argument «\u00a0due_date\u00a0» invalide"],
  ])("refuses a task with %s", (_, args, text) => {
    const d = decideCall("propose_task", args, null);
    if (!("answer" in d)) throw new Error("expected an answer");
    expect(d.answer.text).toContain(text);
    expect(d.answer.isError).toBe(true);
  });

  it("holds a task as a proposal, with nothing open in the window", () => {
    expect(
      decideCall("propose_task", { title: " Relire ", description: "le chapitre 2", due_date: "2026-05-14" }, null),
    ).toMatchObject({
      task: { title: "Relire", description: "le chapitre 2", due_date: new Date(2026, 4, 14).getTime() },
      summary: "Créer la tâche\u00a0: «\u00a0Relire\u00a0» (échéance 2026-05-14)",
    });
    expect(dueDay("2024-02-29")).toBe(new Date(2024, 1, 29).getTime());
    expect(dueDay("2023-02-29")).toBeNull();
  });

  it("offers tools the server accepts: names of letters, digits, _ and -, each with an object schema", () => {
    for (const tool of MCP_TOOLS) {
      expect(tool.name).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
      expect(typeof tool.inputSchema).toBe("object");
    }
  });
});

describe("calls from the outside client", () => {
  const responds: Record<string, unknown>[] = [];
  let unregister = () => {};
  beforeEach(() => {
    responds.length = 0;
    mcpStore().proposals.value = [];
    mcpStore().log.value = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        if (cmd === "cmd_mcp_respond") responds.push(args as Record<string, unknown>);
        return null;
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    unregister();
    setBridgeForTests(undefined);
  });

  it("answers a read at once and shows it in the log", async () => {
    unregister = registerWork(fakeWork("r1").w);
    await mcpStore().handleCall({ id: 1, tool: "read_document", arguments: {} });
    expect(responds).toEqual([
      { id: 1, text: "Document «\u00a0Le phare\u00a0»\n\nMarie veillait sur la côte.", isError: false },
    ]);
    expect(mcpStore().log.value[0]).toMatchObject({ id: 1, tool: "read_document", outcome: "read", title: "Le phare" });
  });

  it("answers a change only once the user decided, and only once", async () => {
    const f = fakeWork("p1");
    unregister = registerWork(f.w);
    await mcpStore().handleCall({ id: 2, tool: "propose_edit", arguments: { text: "Fin." } });
    await mcpStore().handleCall({ id: 3, tool: "propose_edit", arguments: { text: "Autre." } });
    expect(responds).toEqual([]);
    expect(f.applied).toEqual([]);
    expect(mcpStore().proposals.value.map((p) => p.id)).toEqual([2, 3]);

    await mcpStore().acceptProposal(2);
    await mcpStore().acceptProposal(2);
    await mcpStore().refuseProposal(3);
    expect(f.applied).toEqual([{ text: "Fin.", placement: { kind: "append" } }]);
    expect(responds).toEqual([
      { id: 2, text: "L'utilisateur a accepté la modification\u202f; elle est appliquée.", isError: false },
      { id: 3, text: "L'utilisateur a refusé la modification.", isError: true },
    ]);
    expect(mcpStore().proposals.value).toEqual([]);
  });

  it("tells the client when the accepted change could not be applied", async () => {
    const f = fakeWork("m1");
    f.refuseWith("Le passage a changé depuis la demande : rien n'a été écrit. Relancez la tâche.");
    unregister = registerWork(f.w);
    await mcpStore().handleCall({ id: 4, tool: "propose_edit", arguments: { text: "x" } });
    await mcpStore().acceptProposal(4);
    expect(responds).toEqual([
      {
        id: 4,
        text: "Le passage a changé depuis la demande : rien n'a été écrit. Relancez la tâche.",
        isError: true,
      },
    ]);
  });

  it("creates an accepted task and tells the client its id; a refused one is not created", async () => {
    const created: unknown[] = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        if (cmd === "cmd_mcp_respond") responds.push(args as Record<string, unknown>);
        if (cmd === "cmd_plan_action_create_action") {
          created.push(args);
          return { id: "t-42" };
        }
        return null;
      },
      listen: () => () => {},
    });
    await mcpStore().handleCall({
      id: 7,
      tool: "propose_task",
      arguments: { title: "Relire", due_date: "2026-05-14" },
    });
    await mcpStore().handleCall({ id: 8, tool: "propose_task", arguments: { title: "Jeter" } });
    expect(responds).toEqual([]);
    expect(mcpStore().proposals.value.map((p) => p.id)).toEqual([7, 8]);
    await mcpStore().acceptProposal(7);
    await mcpStore().refuseProposal(8);
    expect(created).toEqual([{ input: { title: "Relire", due_date: new Date(2026, 4, 14).getTime() } }]);
    expect(responds).toEqual([
      { id: 7, text: "L'utilisateur a accepté\u00a0: la tâche est créée (identifiant t-42).", isError: false },
      { id: 8, text: "L'utilisateur a refusé la tâche.", isError: true },
    ]);
  });

  it("drops a proposal whose client hung up, and never answers it", async () => {
    unregister = registerWork(fakeWork("w1").w);
    await mcpStore().handleCall({ id: 9, tool: "propose_edit", arguments: { text: "x" } });
    mcpStore().withdrawCall(9);
    expect(mcpStore().proposals.value).toEqual([]);
    expect(mcpStore().log.value[0]).toMatchObject({ id: 9, outcome: "withdrawn" });
    await mcpStore().acceptProposal(9);
    expect(responds).toEqual([]);
  });

  it("drops the proposals of a work that closes, telling their client", async () => {
    const f = fakeWork("c1");
    unregister = registerWork(f.w);
    await mcpStore().handleCall({ id: 5, tool: "propose_edit", arguments: { text: "x" } });
    unregister();
    expect(openWork.value).toBeNull();
    await Promise.resolve();
    expect(mcpStore().proposals.value).toEqual([]);
    expect(responds).toEqual([{ id: 5, text: expect.stringContaining("Le document a été fermé"), isError: true }]);
    await mcpStore().acceptProposal(5);
    expect(f.applied).toEqual([]);
    expect(responds).toHaveLength(1);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("server panel", () => {
  let root: HTMLDivElement;
  const calls: [string, unknown][] = [];
  const token = "ab".repeat(32);
  const status = {
    url: "http://127.0.0.1:43117/mcp",
    port: 43117,
    token,
    tools: 8,
    token_kept: true,
    token_store_error: null,
    moved_from_port: null as number | null,
    port_held_by: null as string | null,
  };
  let running = false;
  // The window's own clipboard; off, the page is as it would be outside the window.
  let shellClipboard: string[] | null = null;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    running = false;
    shellClipboard = null;
    mcpStore().status.value = null;
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === "plugin:clipboard|write_text") {
          if (!shellClipboard) throw { kind: "Text", message: "commande du shell indisponible" };
          shellClipboard.push((args as { text: string }).text);
          return null;
        }
        if (cmd === "cmd_mcp_start") running = true;
        if (cmd === "cmd_mcp_stop") running = false;
        if (cmd === "cmd_mcp_start" || cmd === "cmd_mcp_status") return running ? status : null;
        return null;
      },
      listen: () => () => {},
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    vi.unstubAllGlobals();
  });
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await flush();
  };

  it("starts with the tools, shows the address, keeps the token hidden until asked, stops", async () => {
    await act(() => render(<McpPanel />, root));
    await flush();
    expect(root.querySelector("#mcp-state")!.textContent).toBe("Le serveur est arrêté.");
    await click("#mcp-start");
    const start = calls.find(([c]) => c === "cmd_mcp_start")!;
    expect((start[1] as { tools: { name: string }[] }).tools.map((x) => x.name)).toEqual([
      "read_document",
      "read_selection",
      "propose_edit",
      "propose_task",
    ]);
    expect(root.querySelector("#mcp-url")!.textContent).toBe("http://127.0.0.1:43117/mcp");
    expect(root.textContent).not.toContain(token);
    expect(root.querySelector("#mcp-token")!.textContent!.endsWith("abab")).toBe(true);
    await click("#mcp-reveal");
    expect(root.querySelector("#mcp-token")!.textContent).toBe(token);
    await click("#mcp-stop");
    expect(calls.map(([c]) => c)).toContain("cmd_mcp_stop");
    expect(root.querySelector("#mcp-token")).toBeNull();
    expect(root.querySelector("#mcp-state")!.textContent).toBe("Le serveur est arrêté.");
  });

  it("says the address changed, what held the old port, and that the clients need the new configuration", async () => {
    running = true;
    await act(() => render(<McpPanel />, root));
    await flush();
    expect(root.querySelector("#mcp-moved")).toBeNull();
    Object.assign(status, { moved_from_port: 47823, port_held_by: "« nc » (processus 4242)" });
    try {
      render(null, root);
      await act(() => render(<McpPanel />, root));
      await flush();
      expect(root.querySelector("#mcp-moved")!.textContent).toBe(t.mcp.moved(47823, "« nc » (processus 4242)", 43117));
    } finally {
      Object.assign(status, { moved_from_port: null, port_held_by: null });
    }
  });

  it("copies a client's configuration holding the address and the token", async () => {
    const writes: string[] = [];
    vi.stubGlobal("navigator", { clipboard: { writeText: async (v: string) => void writes.push(v) } });
    running = true;
    await act(() => render(<McpPanel />, root));
    await flush();
    await click("#mcp-copy-config");
    await click("#mcp-copy-remote-config");
    expect(writes).toEqual([clientConfig(status), remoteClientConfig(status)]);
    expect(JSON.parse(writes[0]!)).toEqual({
      mcpServers: { valtrix: { type: "http", url: status.url, headers: { Authorization: `Bearer ${token}` } } },
    });
    expect(JSON.parse(writes[1]!).mcpServers.valtrix.args).toEqual([
      "-y",
      "mcp-remote",
      status.url,
      "--transport",
      "http-only",
      "--header",
      `Authorization: Bearer ${token}`,
    ]);
    expect(root.textContent).not.toContain(token);
    expect(root.querySelector("#mcp-token-hint")!.textContent).toContain("restent les mêmes");
  });

  it("makes a new token only once the user confirmed", async () => {
    running = true;
    await act(() => render(<McpPanel />, root));
    await flush();
    await click("#mcp-new-token");
    expect(calls.map(([c]) => c)).not.toContain("cmd_mcp_new_token");
    await click("#mcp-new-token-yes");
    expect(calls.map(([c]) => c)).toContain("cmd_mcp_new_token");
  });

  it("copies the token through the window's own clipboard when there is one", async () => {
    const pageWrites: string[] = [];
    vi.stubGlobal("navigator", { clipboard: { writeText: async (v: string) => void pageWrites.push(v) } });
    shellClipboard = [];
    running = true;
    await act(() => render(<McpPanel />, root));
    await flush();
    await click("#mcp-copy-token");
    expect(shellClipboard).toEqual([token]);
    expect(pageWrites).toEqual([]);
    expect(root.querySelector("#mcp-info")!.textContent).toBe("Copié dans le presse-papiers.");
  });

  it("copies the whole token, or shows it when the copy fails", async () => {
    const writes: string[] = [];
    let fail = false;
    vi.stubGlobal("navigator", {
      clipboard: {
        writeText: async (v: string) => {
          if (fail) throw new Error("denied");
          writes.push(v);
        },
      },
    });
    running = true;
    await act(() => render(<McpPanel />, root));
    await flush();
    await click("#mcp-copy-token");
    expect(writes).toEqual([token]);
    expect(root.querySelector("#mcp-info")!.textContent).toBe("Copié dans le presse-papiers.");
    expect(root.textContent).not.toContain(token);
    fail = true;
    document.execCommand = () => false;
    await click("#mcp-copy-token");
    expect(root.querySelector(".error")!.textContent).toContain("La copie n'a pas pu se faire");
    expect(root.querySelector("#mcp-token")!.textContent).toBe(token);
  });
});
