// The panels that reach the core's capabilities from the screens where a person looks for them:
// spreadsheet rename and delete, version actions, declinations for another audience, notes and
// tasks beside an artefact, the story bible's entity page, diagnostics, printing and outside links.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { invoke } from "../src/core/client";
import { lastFailure, userMessage } from "../src/core/errors";
import { SpreadsheetRow } from "../src/screens/sheets/SpreadsheetRow";
import { cellPlace, cellRef, cellsWithTasks, shiftCellAnchors, shiftedPlace } from "../src/screens/sheets/cellLinks";
import { VersionActions } from "../src/app/versions/VersionActions";
import { summaryText } from "../src/app/versions/summaries";
import { LineagePanel } from "../src/app/lineage/LineagePanel";
import { NotesHere } from "../src/app/links/NotesHere";
import { TasksHere } from "../src/app/links/TasksHere";
import { outsideLink } from "../src/app/links/ExternalLinks";
import { EntityPage, DeletedEntities } from "../src/screens/documents/EntityPage";
import { DiagnosticsPanel, supportFacts } from "../src/screens/settings/DiagnosticsPanel";
import { printContent, printTable } from "../src/app/print";
import { sheetRows } from "../src/screens/sheets/print";
import { Workbook } from "../src/screens/sheets/engine";
import { diskOf } from "../src/screens/files/logic";

type Handler = (args: Record<string, unknown>) => unknown;

let root: HTMLDivElement;
const calls: [string, Record<string, unknown>][] = [];
let handlers: Record<string, Handler> = {};

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  calls.length = 0;
  handlers = {};
  setBridgeForTests({
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const h = handlers[cmd];
      return h ? h(a) : null;
    },
    listen: () => () => {},
  });
});
afterEach(() => {
  render(null, root);
  root.remove();
  setBridgeForTests(undefined);
});

const flush = async () => {
  for (let i = 0; i < 15; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const $ = (s: string) => root.querySelector(s) as HTMLElement;
const click = async (s: string) => {
  await act(() => $(s).click());
  await flush();
};
const submit = async (s: string, values: Record<string, string>) => {
  const f = $(s) as HTMLFormElement;
  for (const [k, v] of Object.entries(values)) {
    const el = f.elements.namedItem(k) as HTMLInputElement;
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }
  await act(() => f.requestSubmit());
  await flush();
};
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

describe("a spreadsheet in the list", () => {
  const book = {
    id: "s1",
    name: "Budget",
    description: null,
    created_at: 0,
    updated_at: 0,
    last_opened_at: null,
    active_sheet_id: null,
  };

  it("is renamed, and deleted only once confirmed, its tasks told", async () => {
    let changed = 0;
    handlers.cmd_plan_action_list_actions_by_source = (a) => (a.sourceType === "celva_sheet" ? [{ id: "t1" }] : []);
    await act(() =>
      render(
        <SpreadsheetRow
          s={book as never}
          tasks={2}
          summary={{ versions: 3, milestones: 1, variants: 0, last_milestone: "Départ", last_at: 0 }}
          onOpen={() => {}}
          onChanged={() => changed++}
        />,
        root,
      ),
    );
    expect(root.textContent).toContain("3 versions · jalon «\u00a0Départ\u00a0»");
    expect(root.textContent).toContain("2 tâches");
    await click("[data-act=rename]");
    await submit("form.rename", { name: "Budget 2027" });
    expect(sent("cmd_celva_update_spreadsheet")).toEqual([{ id: "s1", patch: { name: "Budget 2027" } }]);
    await click("[data-act=delete]");
    expect(sent("cmd_celva_delete_spreadsheet")).toEqual([]);
    expect(root.textContent).toContain("Supprimer définitivement le classeur «\u00a0Budget\u00a0»\u202f?");
    await click("[data-act=delete-yes]");
    expect(sent("cmd_celva_delete_spreadsheet")).toEqual([{ id: "s1" }]);
    expect(sent("cmd_plan_action_mark_source_removed")).toEqual([
      { actionId: "t1", sourceType: "celva_sheet", sourceId: "s1" },
    ]);
    expect(changed).toBe(2);
  });

  it("deleted, tells the tasks of its sheets' cells too, read page by page, and only those", async () => {
    handlers.cmd_celva_get_spreadsheet = () => ({ spreadsheet: book, sheets: [{ id: "sh1" }, { id: "sh2" }] });
    handlers.cmd_plan_action_list_actions = (a) =>
      (a.request as { after?: string }).after === "p2"
        ? { actions: [{ id: "t3" }], next_cursor: null, has_more: false }
        : { actions: [{ id: "t1" }, { id: "t2" }], next_cursor: "p2", has_more: true };
    const src = (
      action_id: string,
      source_type: string,
      source_id: string,
      source_removed_at: number | null = null,
    ) => ({ action_id, source_type, source_id, source_removed_at });
    handlers.cmd_plan_action_list_sources_for_actions = (a) =>
      (a.actionIds as string[]).includes("t3")
        ? { t3: [src("t3", "celva_cell", "sh2:0:0"), src("t3", "celva_cell", "sh2:4:4", 5)] }
        : {
            t1: [
              src("t1", "celva_cell", "sh1:2:1"),
              src("t1", "celva_cell", "sh10:2:1"),
              src("t1", "celva_cell", "sh1:x:1"),
            ],
            t2: [src("t2", "celva_sheet", "sh1:0:0"), src("t2", "celva_cell", "other:0:0")],
          };
    await act(() =>
      render(
        <SpreadsheetRow s={book as never} tasks={0} summary={undefined} onOpen={() => {}} onChanged={() => {}} />,
        root,
      ),
    );
    await click("[data-act=delete]");
    await click("[data-act=delete-yes]");
    const order = calls.map(([c]) => c);
    expect(order.indexOf("cmd_celva_get_spreadsheet")).toBeLessThan(order.indexOf("cmd_celva_delete_spreadsheet"));
    expect(sent("cmd_plan_action_list_actions")).toEqual([
      { request: { limit: 200 } },
      { request: { limit: 200, after: "p2" } },
    ]);
    expect(sent("cmd_plan_action_mark_source_removed")).toEqual([
      { actionId: "t1", sourceType: "celva_cell", sourceId: "sh1:2:1" },
      { actionId: "t3", sourceType: "celva_cell", sourceId: "sh2:0:0" },
    ]);
  });

  it("says its versions in words", () => {
    expect(summaryText(undefined)).toBe("");
    expect(summaryText({ versions: 1, milestones: 0, variants: 2, last_milestone: null, last_at: 0 })).toBe(
      "1 version · 2 variantes",
    );
  });
});

describe("a cell's tasks", () => {
  it("names a cell from 0 as the core stores it, and reads back only this sheet's well-formed references", async () => {
    expect(cellRef("sh1", 3, 2)).toBe("sh1:2:1");
    expect(
      [
        ["sh1:2:1", "3,2"],
        ["sh10:2:1", null],
        ["sh1:2", null],
        ["sh1:-1:0", null],
        ["sh1:2:1:0", null],
        ["x:sh1:2:1", null],
      ].map(([ref]) => [ref, cellPlace("sh1", ref!)]),
    ).toEqual([
      ["sh1:2:1", "3,2"],
      ["sh10:2:1", null],
      ["sh1:2", null],
      ["sh1:-1:0", null],
      ["sh1:2:1:0", null],
      ["x:sh1:2:1", null],
    ]);
    handlers.cmd_plan_action_count_by_sources = (a) =>
      Object.fromEntries((a.sourceIds as string[]).map((id) => [id, id === "sh1:1:0" ? 2 : 0]));
    expect([...(await cellsWithTasks("sh1", [1, 2], [1, 2]))]).toEqual(["2,1"]);
    expect(sent("cmd_plan_action_count_by_sources")).toEqual([
      { sourceType: "celva_cell", sourceIds: ["sh1:0:0", "sh1:0:1", "sh1:1:0", "sh1:1:1"] },
    ]);
    expect(await cellsWithTasks("sh1", [], [1])).toEqual(new Set());
    expect(sent("cmd_plan_action_count_by_sources")).toHaveLength(1);
  });
});

describe("a cell's tasks when rows or columns move", () => {
  it("finds each cell's new place, or none when its row or column goes", () => {
    const cases: [number, number, "row" | "col", "insert" | "delete", number, [number, number] | null][] = [
      [3, 2, "row", "insert", 2, [4, 2]],
      [2, 2, "row", "insert", 2, [3, 2]],
      [1, 2, "row", "insert", 2, [1, 2]],
      [2, 2, "row", "delete", 2, null],
      [3, 2, "row", "delete", 2, [2, 2]],
      [3, 2, "col", "insert", 2, [3, 3]],
      [3, 1, "col", "delete", 2, [3, 1]],
      [3, 2, "col", "delete", 2, null],
    ];
    for (const [r, c, axis, mode, at, want] of cases)
      expect({ r, c, axis, mode, at, got: shiftedPlace(r, c, axis, mode, at) }).toEqual({
        r,
        c,
        axis,
        mode,
        at,
        got: want,
      });
  });

  it("moves the anchors after the deleted row, tells those on it, and keeps one anchor per task and cell", async () => {
    const src = (action_id: string, source_id: string, source_removed_at: number | null = null) => ({
      action_id,
      source_type: "celva_cell",
      source_id,
      source_label: "Budget — Feuille 1, cellule ?",
      source_deep_link: "b1",
      source_removed_at,
      is_primary: true,
      created_at: 7,
    });
    handlers.cmd_plan_action_list_actions = () => ({
      actions: [{ id: "t1" }, { id: "t2" }, { id: "t3" }],
      next_cursor: null,
      has_more: false,
    });
    handlers.cmd_plan_action_list_sources_for_actions = () => ({
      // B2 goes with row 2 while B3 moves onto it: the task keeps the moved anchor only.
      t1: [src("t1", "sh1:1:1"), src("t1", "sh1:2:1")],
      t2: [src("t2", "sh1:1:0"), src("t2", "sh1:0:0")],
      t3: [src("t3", "sh2:1:1"), src("t3", "sh1:4:4", 9)],
    });
    const n = await shiftCellAnchors(
      "sh1",
      "row",
      "delete",
      2,
      (r, c) => `Budget — Feuille 1, cellule ${"ABCDE"[c - 1]}${r}`,
    );
    expect(sent("cmd_plan_action_mark_source_removed")).toEqual([
      { actionId: "t2", sourceType: "celva_cell", sourceId: "sh1:1:0" },
    ]);
    expect(sent("cmd_plan_action_remove_source")).toEqual([
      { actionId: "t1", sourceType: "celva_cell", sourceId: "sh1:2:1" },
      { actionId: "t1", sourceType: "celva_cell", sourceId: "sh1:1:1" },
    ]);
    expect(sent("cmd_plan_action_add_source")).toEqual([
      { source: { ...src("t1", "sh1:1:1"), source_label: "Budget — Feuille 1, cellule B2", created_at: 0 } },
    ]);
    expect(n).toBe(2);
    // Every removal before the first addition.
    const order = calls.map(([c]) => c);
    expect(order.lastIndexOf("cmd_plan_action_remove_source")).toBeLessThan(
      order.indexOf("cmd_plan_action_add_source"),
    );
  });
});

describe("a version's actions", () => {
  it("rename with a label or without one, delete after a confirmation", async () => {
    const done: string[] = [];
    await act(() =>
      render(
        <VersionActions
          shownAs="Premier jet"
          label="Premier jet"
          onRename={async (l) => void done.push(`rename ${l}`)}
          onDelete={async () => void done.push("delete")}
        />,
        root,
      ),
    );
    await click("[data-act=rename]");
    await submit("form.rename", { label: "  " });
    await click("[data-act=rename]");
    await submit("form.rename", { label: "Relu" });
    await click("[data-act=delete]");
    expect(root.textContent).toContain("Supprimer la version «\u00a0Premier jet\u00a0»\u202f?");
    await click("[data-act=delete-yes]");
    expect(done).toEqual(["rename undefined", "rename Relu", "delete"]);
  });
});

describe("declinations for another audience", () => {
  it("shows the origin and the declinations that still exist, and records a new one", async () => {
    const opened: string[] = [];
    handlers.cmd_lineage_list = () => [
      { document_id: "d1", origin_id: "d0", audience: "Lecteurs", created_at: 1 },
      { document_id: "d2", origin_id: "d1", audience: "Conseil", created_at: 2 },
      { document_id: "gone", origin_id: "d1", audience: "Presse", created_at: 3 },
    ];
    const titles = async () =>
      new Map([
        ["d0", "Brouillon"],
        ["d1", "Rapport"],
        ["d2", "Rapport — Conseil"],
      ]);
    await act(() =>
      render(
        <LineagePanel
          kind="scribo"
          id="d1"
          titles={titles}
          open={(id) => opened.push(id)}
          decline={async () => "d3"}
        />,
        root,
      ),
    );
    await flush();
    expect($(".lineage-origin").textContent).toBe("Déclinaison de «\u00a0Brouillon\u00a0» pour «\u00a0Lecteurs\u00a0»");
    expect([...root.querySelectorAll(".lineage-list li")].map((li) => li.textContent)).toEqual([
      "Rapport — Conseil pour «\u00a0Conseil\u00a0»",
    ]);
    await submit(".lineage form", { audience: "  Comité  " });
    expect(sent("cmd_lineage_record")).toEqual([
      { kind: "scribo", documentId: "d3", originId: "d1", audience: "Comité" },
    ]);
    expect(opened).toEqual(["d3"]);
  });
});

describe("notes and tasks beside an artefact", () => {
  it("lists the notes linking here, links another found by search, never one already linked", async () => {
    handlers.cmd_nuvra_list_notes_linking_artefact = () => [
      { bridge_id: "b1", note_id: "n1", note_title: "Idées", label: null, created_at: 0 },
    ];
    handlers.cmd_nuvra_list_bridges_for_artefact = () => [
      { id: "b1", note_id: "n1" },
      { id: "b2", note_id: "n9" },
    ];
    handlers.cmd_nuvra_search_notes = () => [
      { id: "n1", title: "Idées" },
      { id: "n2", title: "Budget" },
      { id: "n9", title: "Jetée" },
    ];
    await act(() => render(<NotesHere kind="celva_spreadsheet" artefactRef="s1" label="Budget" />, root));
    await flush();
    expect($("#notes-here ul").textContent).toContain("Idées");
    expect(root.textContent).toContain("1 note liée est à la corbeille.");
    const box = $("input.link-note") as HTMLInputElement;
    await act(() => {
      box.value = "bu";
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => new Promise((r) => setTimeout(r, 250)));
    await flush();
    expect([...root.querySelectorAll(".link-hits button")].map((b) => b.textContent)).toEqual(["Budget"]);
    await click(".link-hits button");
    expect(sent("cmd_nuvra_create_bridge")).toEqual([
      { input: { note_id: "n2", artefact_kind: "celva_spreadsheet", artefact_ref: "s1", label: "Budget" } },
    ]);
  });

  it("lists the tasks that start here under each source type once, and anchors a new one here", async () => {
    handlers.cmd_plan_action_list_actions_by_source = (a) =>
      a.sourceType === "celva_sheet"
        ? [{ id: "t1", title: "Relancer", status: "todo" }]
        : [
            { id: "t1", title: "Relancer", status: "todo" },
            { id: "t2", title: "Payer", status: "done" },
          ];
    handlers.cmd_plan_action_create_action = () => ({ id: "t3" });
    await act(() =>
      render(
        <TasksHere source={{ types: ["celva_sheet", "celva_cell"], id: "s1", label: "Budget", deepLink: "s1" }} />,
        root,
      ),
    );
    await flush();
    expect($("#tasks-here-count").textContent).toBe("2 tâches");
    await submit("#tasks-here form", {});
    expect(sent("cmd_plan_action_create_action")).toEqual([]);
    const input = $("#tasks-here form input") as HTMLInputElement;
    await act(() => {
      input.value = "Vérifier";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => ($("#tasks-here form") as HTMLFormElement).requestSubmit());
    await flush();
    expect(sent("cmd_plan_action_add_source")).toEqual([
      {
        source: {
          action_id: "t3",
          source_type: "celva_sheet",
          source_id: "s1",
          source_label: "Budget",
          source_deep_link: "s1",
          source_removed_at: null,
          is_primary: true,
          created_at: 0,
        },
      },
    ]);
  });
});

describe("the story bible's entity page", () => {
  const marie = {
    id: "e1",
    document_id: "d1",
    type: "character",
    name: "Marie",
    description: null,
    color_id: 2,
    updated_at: 1,
  };

  it("edits the entity and shows its facts and its mentions in every document", async () => {
    handlers.cmd_scribo_get_entity = () => marie;
    handlers.cmd_scribo_list_facts_by_entity = () => [];
    handlers.cmd_scribo_list_mentions_by_entity = () => [
      { id: "m1", document_id: "d1", entity_id: "e1", text_snippet: "Marie", document_title: "Le phare" },
      { id: "m2", document_id: "d2", entity_id: "e1", text_snippet: "Marie", document_title: "La suite" },
    ];
    handlers.cmd_scribo_update_entity = (a) => ({ ...marie, ...(a.patch as object), updated_at: 2 });
    await act(() =>
      render(
        <EntityPage
          id="e1"
          documentId="d1"
          entities={new Map()}
          times={new Map()}
          jumpToMention={() => {}}
          onBack={() => {}}
        />,
        root,
      ),
    );
    await flush();
    expect([...root.querySelectorAll("#entity-mentions li small")].map((s) => s.textContent)).toEqual([
      "dans ce document",
      "dans «\u00a0La suite\u00a0»",
    ]);
    await act(() => (root.querySelectorAll(".swatch")[4] as HTMLElement).click());
    await submit("#entity-edit", { name: "Marie Le Gall", description: "La gardienne" });
    expect(sent("cmd_scribo_update_entity")).toEqual([
      { id: "e1", patch: { name: "Marie Le Gall", description: "La gardienne", color_id: 5 } },
    ]);
    expect($("h2.entity-title").textContent).toContain("Marie Le Gall");
  });

  it("restores a deleted entity", async () => {
    let restored = 0;
    handlers.cmd_scribo_list_entities = () =>
      restored
        ? []
        : [
            { ...marie, deleted_at: 5 },
            { ...marie, id: "e2", name: "Yann", deleted_at: null },
          ];
    handlers.cmd_scribo_restore_entity = () => (restored++, marie);
    let told = 0;
    await act(() => render(<DeletedEntities documentId="d1" token={0} onRestored={() => told++} />, root));
    await flush();
    expect($("#deleted-entities-toggle").textContent).toBe("1 entité supprimée");
    await click("#deleted-entities-toggle");
    await click("[data-restore=Marie]");
    expect(sent("cmd_scribo_restore_entity")).toEqual([{ id: "e1" }]);
    expect(told).toBe(1);
    expect($("#deleted-entities")).toBeNull();
  });
});

describe("diagnostics", () => {
  beforeEach(() => {
    handlers.cmd_storage_get_diagnostics = () => ({
      dataDir: "/home/c/donnees",
      dbSizeBytes: 8192,
      dbWalSizeBytes: 4096,
      dbShmSizeBytes: 0,
      dbTotalBytes: 12288,
      authDirExists: true,
    });
    handlers.cmd_app_log_dir = () => "/home/c/app/journaux";
    handlers.cmd_app_portable_dir = () => null;
  });

  it("says a database behind the program's schema plainly, and opens the log folder", async () => {
    handlers.cmd_db_health_check = () => ({ schema_version: 39, latest_schema_version: 41, ok: false });
    await act(() => render(<DiagnosticsPanel />, root));
    await flush();
    expect($("#diagnostics-schema").textContent).toContain(
      "en retard\u00a0: version 39, cette version de VALTRIX attend la 41.",
    );
    expect($("#diagnostics-logs").textContent).toBe("/home/c/app/journaux");
    await click("#diagnostics-open-logs");
    expect(sent("cmd_filra_open_in_os_explorer")).toEqual([{ path: "/home/c/app/journaux" }]);
  });

  it("writes to the support with the facts and no path", async () => {
    handlers.cmd_db_health_check = () => ({ schema_version: 41, latest_schema_version: 41, ok: true });
    handlers["plugin:app|version"] = () => "1.0.2";
    await act(() => render(<DiagnosticsPanel />, root));
    await flush();
    expect($("#diagnostics-schema").textContent).toBe("à jour (version 41)");
    await click("#diagnostics-support");
    const [mail] = sent("cmd_app_open_external") as { link: { kind: string; subject: string; body: string } }[];
    expect(mail!.link.kind).toBe("mail");
    expect(mail!.link.subject).toBe("VALTRIX 1.0.2 — demande d'assistance");
    expect(mail!.link.body).toContain("Structure de la base\u00a0: 41 / 41");
    expect(mail!.link.body).not.toContain("/home/c");
    expect(
      supportFacts({
        storage: { dbTotalBytes: 0, dbSizeBytes: 0, authDirExists: false },
        health: { schema_version: 0, latest_schema_version: 41 },
        portable: "/p",
      } as never),
    ).toContain("Mode portable\u00a0: oui");
  });
});

describe("the last refused command", () => {
  beforeEach(() => {
    lastFailure.value = null;
    handlers.cmd_storage_get_diagnostics = () => ({
      dataDir: "/home/c/donnees",
      dbSizeBytes: 0,
      dbWalSizeBytes: 0,
      dbShmSizeBytes: 0,
      dbTotalBytes: 0,
      authDirExists: true,
    });
    handlers.cmd_db_health_check = () => ({ schema_version: 41, latest_schema_version: 41, ok: true });
    handlers.cmd_app_log_dir = () => "/home/c/app/journaux";
    handlers.cmd_app_portable_dir = () => null;
  });

  it("is kept by name and kind, shown in the diagnostics and told to the support, never its detail", async () => {
    await act(() => render(<DiagnosticsPanel />, root));
    await flush();
    expect($("#diagnostics-last-failure").textContent).toBe("aucune depuis l'ouverture");

    handlers.cmd_scribo_get_document = () => {
      throw { kind: "NotFound", message: "/home/c/Lettre à Jeanne.md" };
    };
    const refused = await invoke("cmd_scribo_get_document", { id: "d1" }).catch((e: unknown) => e);
    expect(userMessage(refused)).not.toContain("cmd_scribo_get_document");
    // A later success leaves the failure in place: it is the last refusal, not the last call.
    handlers.cmd_scribo_get_document = () => ({ id: "d1" });
    await invoke("cmd_scribo_get_document", { id: "d1" });
    await click("#diagnostics-check");
    await flush();
    expect($("#diagnostics-last-failure").textContent).toBe("cmd_scribo_get_document (NotFound)");

    handlers["plugin:app|version"] = () => "1.0.2";
    await click("#diagnostics-support");
    const [mail] = sent("cmd_app_open_external") as { link: { body: string } }[];
    expect(mail!.link.body).toContain("Dernière commande refusée\u00a0: cmd_scribo_get_document (NotFound)");
    expect(mail!.link.body).not.toContain("Jeanne");
  });
});

describe("printing", () => {
  it("prints a copy of what is shown, under its title, through the application's print command", async () => {
    const page = document.createElement("div");
    page.setAttribute("contenteditable", "true");
    page.innerHTML = "<p>Chapitre premier</p>";
    await printContent(page, "Le phare");
    const area = document.getElementById("print-area")!;
    expect(area.querySelector("h1")!.textContent).toBe("Le phare");
    expect(area.querySelector("[contenteditable]")).toBeNull();
    expect(area.textContent).toContain("Chapitre premier");
    expect(page.isConnected).toBe(false);
    expect(document.body.classList.contains("printing")).toBe(true);
    expect(sent("cmd_app_print")).toEqual([{}]);
    window.dispatchEvent(new Event("afterprint"));
    expect(document.body.classList.contains("printing")).toBe(false);
  });

  it("prints a sheet's used cells with their letters and numbers, spilled results included", () => {
    const wb = new Workbook();
    wb.set("F1", 1, 1, "Loyer");
    wb.set("F1", 2, 2, "800");
    wb.set("F1", 1, 3, "=B2:B2*2");
    const rows = sheetRows(wb, "F1", (_r, _c, v) => (v === null ? "" : String(v)));
    expect(rows).toEqual([
      ["", "A", "B", "C"],
      ["1", "Loyer", "", "1600"],
      ["2", "", "800", ""],
    ]);
    expect(printTable(rows).rows[1]!.cells[1]!.textContent).toBe("Loyer");
  });
});

describe("links to the outside", () => {
  const link = (href: string, editable = false) => {
    const host = document.createElement("div");
    if (editable) host.setAttribute("contenteditable", "true");
    host.innerHTML = `<a href="${href}"><b>ici</b></a>`;
    return host.querySelector("b")!;
  };
  it.each([
    ["https://example.org/a", false, false, "https://example.org/a"],
    ["mailto:yann@example.org", false, false, "mailto:yann@example.org"],
    ["#", false, false, null],
    ["javascript:alert(1)", false, false, null],
    ["https://example.org/a", true, false, null],
    ["https://example.org/a", true, true, "https://example.org/a"],
  ])("%s (editable %s, ctrl %s) → %s", (href, editable, ctrl, out) => {
    expect(outsideLink(link(href, editable), ctrl)).toBe(out);
  });
});

describe("the disk a category view lists", () => {
  const disks = [{ root_path: "/" }, { root_path: "/media/cle" }, { root_path: "/media/cle-2" }];
  it.each([
    ["/home/camille/Documents", "/"],
    ["/media/cle/photos", "/media/cle"],
    ["/media/cle-2", "/media/cle-2"],
    [null, "/"],
  ])("%s is on %s", (path, root) => {
    expect(diskOf(path, disks)).toBe(root);
  });
});
