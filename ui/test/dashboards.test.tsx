// Dashboards: typed-in data, stored definitions read back, chart series, refusals in the user's
// words, and the screen against a fake core (sample data set, query, truncation flag, save).

import { completionStatus, startCompletion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { CoreError } from "../src/core/errors";
import { t } from "../src/core/i18n";
import type { BiQueryResult } from "../src/core/records";
import { DashboardsScreen } from "../src/screens/dashboards/DashboardsScreen";
import {
  cellText,
  columnDecimals,
  dashboardsMessage,
  defaultAxes,
  missingParam,
  paramProblem,
  paramsFor,
  paramsUsed,
  parseInline,
  readDefinition,
  series,
  writeDefinition,
} from "../src/screens/dashboards/logic";
import { createSqlEditor } from "../src/screens/dashboards/sqlEditor";
import { dashboardsStore } from "../src/screens/dashboards/store";

/** The session's dashboards, the one the screen drawn here uses. */
const store = dashboardsStore();

describe("dashboard pieces", () => {
  it.each([
    [
      "ville,n\nLyon,3\nNice,4.5",
      {
        columns: ["ville", "n"],
        rows: [
          ["Lyon", 3],
          ["Nice", 4.5],
        ],
      },
    ],
    [
      'nom,note\n"Dupont, Jean",12\n"Le ""chef""",',
      {
        columns: ["nom", "note"],
        rows: [
          ["Dupont, Jean", 12],
          ['Le "chef"', null],
        ],
      },
    ],
    ["a,b\n1", { columns: ["a", "b"], rows: [[1, null]] }],
    ["code\n007\n1e3", { columns: ["code"], rows: [[7], ["1e3"]] }],
    ["", null],
    ["a,,b\n1,2,3", null],
  ])("reads typed-in data %j", (text, want) => {
    expect(parseInline(text)).toEqual(want);
  });

  it("shows a column's numbers with the decimals of its most precise one", () => {
    const rows = [
      ["Nord", 3682.2, 12, 0.1 + 0.2],
      ["Sud", 3552.36, 7, 1],
      ["Est", null, 3, 2.5],
    ];
    const d = columnDecimals(rows, 4);
    // A sum's binary noise (0.30000000000000004) is no precision.
    expect(d).toEqual([0, 2, 0, 1]);
    expect(rows.map((r) => r.map((v, j) => cellText(v, d[j])))).toEqual([
      ["Nord", "3\u202f682,20", "12", "0,3"],
      ["Sud", "3\u202f552,36", "7", "1,0"],
      ["Est", "", "3", "2,5"],
    ]);
  });

  it("names a new parameter after the first $name of the queries that none gives yet", () => {
    store.reset();
    store.setTileSql(0, "SELECT * FROM ventes WHERE region = $region AND jour BETWEEN $periode_debut AND $periode_fin");
    store.addTile();
    store.setTileSql(1, "SELECT $annee, '$pas_un_nom'");
    store.addParam();
    expect(store.params.value.map((p) => p.name)).toEqual(["region"]);
    // A period gives both its ends.
    store.setParam(0, { name: "periode", type: "date_range" });
    store.addParam();
    store.addParam();
    store.addParam();
    expect(store.params.value.map((p) => p.name)).toEqual(["periode", "region", "annee", "param4"]);
    store.reset();
  });

  it("reads back what it wrote", () => {
    const d = {
      sources: [
        { kind: "csv" as const, name: "ventes", path: "/d/ventes.csv" },
        { kind: "inline" as const, name: "t", columns: ["a"], rows: [[1]] },
      ],
      params: [
        { name: "debut", type: "date" as const, value: "2024-01-01" },
        { name: "ville", type: "text" as const, value: "Brest" },
        { name: "canal", type: "choice" as const, value: "Web", choices: ["Web", "Magasin"] },
        { name: "periode", type: "date_range" as const, value: "2024-01-01/2024-03-31" },
      ],
      tiles: [
        { title: "Ventes", sql: "SELECT 1", chart: { kind: "bar" as const, x: "a", y: "b" } },
        { title: "", sql: "SELECT 2", chart: { kind: "none" as const, x: "", y: "" } },
      ],
    };
    expect(readDefinition(writeDefinition(d))).toEqual(d);
  });

  it("reads a dashboard saved with one query as one tile", () => {
    expect(readDefinition('{"sources":[],"sql":"SELECT 1","chart":{"kind":"pie","x":"a","y":"b"}}')).toEqual({
      sources: [],
      params: [],
      tiles: [{ title: "", sql: "SELECT 1", chart: { kind: "pie", x: "a", y: "b" } }],
    });
  });

  it.each([
    ["SELECT * FROM t WHERE d BETWEEN $debut AND $fin AND x = $debut", ["debut", "fin"]],
    ["SELECT '$pas_un' AS \"$ni_lui\", 1 -- $commentaire\n FROM t WHERE a = $oui", ["oui"]],
    ["SELECT $1, ?", []],
  ])("finds the parameters a statement names in %j", (sql, want) => {
    expect(paramsUsed(sql)).toEqual(want);
  });

  it("reads a choice's list of texts, and no list on another kind", () => {
    const def = readDefinition(
      JSON.stringify({
        params: [
          { name: "c", type: "choice", value: "Nice", choices: ["Lyon", 3, "Brest", null] },
          { name: "d", type: "choice", value: "x" },
          { name: "t", type: "text", value: "a", choices: ["a"] },
          { name: "r", type: "range", value: "2024-01-01/2024-01-02" },
        ],
      }),
    );
    expect(def.params).toEqual([
      { name: "c", type: "choice", value: "", choices: ["Lyon", "Brest"] },
      { name: "d", type: "choice", value: "", choices: [] },
      { name: "t", type: "text", value: "a" },
    ]);
  });

  const params = [
    { name: "a", type: "text" as const, value: "1" },
    { name: "b", type: "number" as const, value: "" },
    { name: "p", type: "date_range" as const, value: "2024-01-01/" },
    { name: "c", type: "choice" as const, value: "Web", choices: ["Web"] },
  ];
  it.each([
    ["SELECT $a", [params[0]], null],
    ["SELECT $b", [params[1]], "b"],
    ["SELECT $c WHERE $a", [params[0], params[3]], null],
    // A range goes with either end; an end not chosen yet is the one missing.
    ["SELECT $p_debut", [params[2]], null],
    ["SELECT $p_debut, $p_fin", [params[2]], "p_fin"],
    // The range itself is no value, nor is an end another kind would have.
    ["SELECT $p", [params[2]], "p"],
    ["SELECT $a_debut", [], "a_debut"],
  ])("sends %j the parameters it names, and names the one without a value", (sql, sent, missing) => {
    expect(paramsFor(sql, params)).toEqual(sent);
    expect(missingParam(sql, params)).toBe(missing);
  });

  it.each([
    [[{ name: "a", type: "text" as const, value: "" }], null],
    [[{ name: "1a", type: "text" as const, value: "" }], "name"],
    [
      [
        { name: "p_fin", type: "date" as const, value: "" },
        { name: "p", type: "date_range" as const, value: "" },
      ],
      "taken",
    ],
    [[{ name: "p", type: "date_range" as const, value: "2024-03-01/2024-02-01" }], "range"],
  ])("finds what is wrong with the first of %j", (list, problem) => {
    expect(paramProblem(list, 0)).toBe(problem);
  });

  it.each([
    "not json",
    "null",
    "[]",
    '{"sources":[{"kind":"shell","name":"x","path":"/bin/sh"},{"kind":"csv","name":1}],"sql":5,"chart":{"kind":"radar"}}',
    '{"params":[{"name":"a b","type":"text","value":"x"},{"name":"a","type":"sql","value":"x"}],"tiles":[null]}',
  ])("falls back to an empty piece for a damaged definition %s", (json) => {
    expect(readDefinition(json)).toEqual({
      sources: [],
      params: [],
      tiles: [{ title: "", sql: "", chart: { kind: "none", x: "", y: "" } }],
    });
  });

  const result: BiQueryResult = {
    columns: [
      { name: "canal", data_type: "VARCHAR" },
      { name: "quantite", data_type: "HUGEINT" },
    ],
    rows: [
      ["Web", 10],
      ["Magasin", "25"],
      ["Click & collect", null],
      [null, 3],
    ],
    row_count: 4,
    truncated: false,
    duration_ms: 3,
  };

  it("draws the rows whose value is a number", () => {
    expect(series(result, "canal", "quantite")).toEqual({ labels: ["Web", "Magasin", ""], values: [10, 25, 3] });
    expect(series(result, "canal", "absent")).toEqual({ labels: [], values: [] });
  });

  it("takes the first text column as labels and the first number as values", () => {
    expect(defaultAxes(result.columns)).toEqual({ x: "canal", y: "quantite" });
    expect(
      defaultAxes([
        { name: "n", data_type: "BIGINT" },
        { name: "m", data_type: "DOUBLE" },
      ]),
    ).toEqual({ x: "m", y: "n" });
  });

  it.each([
    [
      new CoreError("cmd_bi_query", "InvalidInput", "seules les requêtes de lecture (SELECT ou WITH) sont acceptées"),
      "seules les requêtes de lecture (SELECT ou WITH) sont acceptées",
    ],
    [new CoreError("cmd_bi_query", "Timeout", "30000 ms"), t.dashboards.errors.Timeout],
    // The engine's own words: which column, which table.
    [
      new CoreError("cmd_bi_query", "Query", "Binder Error: column x"),
      t.dashboards.queryFailed("Binder Error: column x"),
    ],
    [new CoreError("cmd_bi_query", "Query", ""), t.dashboards.errors.Query],
    [new CoreError("cmd_bi_query", "SessionRequired", ""), t.errors.SessionRequired],
  ])("says %s in the user's words", (e, text) => {
    expect(dashboardsMessage(e)).toBe(text);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("SQL editor", () => {
  it("closes its completion list when Ctrl+Entrée runs the query", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    let runs = 0;
    const editor = createSqlEditor(
      host,
      "SELECT ",
      () => {},
      () => runs++,
    );
    editor.setSchema({ ventes: ["canal", "quantite"] });
    editor.view.dispatch({ selection: { anchor: 7 } });
    startCompletion(editor.view);
    await new Promise((r) => setTimeout(r, 150));
    expect(completionStatus(editor.view.state)).not.toBeNull();
    editor.view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
    expect(runs).toBe(1);
    expect(completionStatus(editor.view.state)).toBeNull();
    editor.destroy();
    host.remove();
  });
});

describe("dashboards screen", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("adds the sample data set, runs the query with its sources, flags a truncated result, and saves", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const rows = Array.from({ length: 5000 }, (_, i) => [`M${i}`, i]);
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_bi_list_dashboards":
            return [];
          case "cmd_bi_create_sample":
            return {
              dir: "/s",
              sales_csv: "/s/ventes.csv",
              products_parquet: "/s/produits.parquet",
              sales_rows: 600000,
              products_rows: 240,
            };
          case "cmd_bi_describe_source":
            return { name: "x", columns: [{ name: "canal", data_type: "VARCHAR" }], row_count: 1, preview_rows: [] };
          case "cmd_bi_query":
            if ((a.input as { sql: string }).sql.includes("inconnue"))
              throw { kind: "Query", message: "Catalog Error: Table with name inconnue does not exist!" };
            return {
              columns: [
                { name: "magasin", data_type: "VARCHAR" },
                { name: "n", data_type: "BIGINT" },
              ],
              rows,
              row_count: 5000,
              truncated: true,
              duration_ms: 12,
            };
          case "cmd_bi_create_dashboard":
            return {
              id: "d1",
              name: (a.input as { name: string }).name,
              definition_json: "{}",
              created_at: 0,
              updated_at: 0,
            };
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
    await act(() => render(<DashboardsScreen />, root));
    await flush();
    await act(() => (root.querySelector("#dash-sample") as HTMLElement).click());
    await flush();
    expect(root.querySelector("#dash-sources")?.textContent).toContain("ventes");
    expect(root.querySelector("#dash-sources")?.textContent).toContain("produits");
    expect(root.querySelector("#dash-sql")?.textContent).toContain("GROUP BY canal");

    await act(() => (root.querySelector("#dash-run") as HTMLElement).click());
    await flush();
    const q = calls.find(([c]) => c === "cmd_bi_query")![1].input as { sources: unknown[]; sql: string };
    expect(q.sources).toEqual([
      { kind: "csv", name: "ventes", path: "/s/ventes.csv" },
      { kind: "parquet", name: "produits", path: "/s/produits.parquet" },
    ]);
    expect(q.sql).toContain("GROUP BY canal");
    expect(root.querySelector("#dash-truncated")?.textContent).toBe(t.dashboards.truncated(5000));
    // Only the rows in view are drawn.
    const drawn = root.querySelectorAll("#dash-result .rrow").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);

    await act(() => (root.querySelector("#dash-save") as HTMLElement).click());
    await flush();
    const saved = calls.find(([c]) => c === "cmd_bi_create_dashboard")![1].input as {
      name: string;
      definition_json: string;
    };
    expect(saved.name).toBe(t.dashboards.untitled);
    expect(readDefinition(saved.definition_json).sources).toHaveLength(2);
    expect(root.textContent).toContain(t.dashboards.savedOk);

    // A query that fails (an unknown table) leaves neither the old rows nor "saved" on screen.
    await act(async () => {
      const cm = EditorView.findFromDOM(root.querySelector("#dash-sql .cm-editor") as HTMLElement)!;
      cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: "SELECT * FROM inconnue" } });
    });
    await act(() => (root.querySelector("#dash-run") as HTMLElement).click());
    await flush();
    const errors = [...root.querySelectorAll(".error")].map((e) => e.textContent).filter(Boolean);
    expect(errors[0]).toBe(t.dashboards.queryFailed("Catalog Error: Table with name inconnue does not exist!"));
    expect(root.querySelectorAll("#dash-result .rrow").length).toBe(0);
    expect(root.querySelector("#dash-truncated")).toBeNull();
    expect(root.textContent).not.toContain(t.dashboards.savedOk);
  });
  it("runs two tiles with a date parameter bound as a value, and exports a tile's whole result", async () => {
    store.reset();
    const calls: [string, Record<string, unknown>][] = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        calls.push([cmd, a]);
        switch (cmd) {
          case "cmd_bi_list_dashboards":
            return [];
          case "cmd_bi_query":
            return {
              columns: [
                { name: "jour", data_type: "DATE" },
                { name: "n", data_type: "BIGINT" },
              ],
              rows: [["2024-03-01", 4]],
              row_count: 1,
              truncated: false,
              duration_ms: 2,
            };
          case "plugin:dialog|save":
            return "/exports/ventes.csv";
          case "cmd_bi_export":
            return { path: "/exports/ventes.csv", row_count: 1000000, bytes: 123, duration_ms: 9 };
          default:
            return null;
        }
      },
      listen: () => () => {},
    });
    await act(() => render(<DashboardsScreen />, root));
    await flush();
    const typeSql = async (sql: string) =>
      act(async () => {
        const cm = EditorView.findFromDOM(root.querySelector("#dash-sql .cm-editor") as HTMLElement)!;
        cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: sql } });
      });
    await typeSql("SELECT jour, count(*) AS n FROM ventes WHERE jour >= $debut GROUP BY jour");
    await act(() => (root.querySelector("#dash-add-tile") as HTMLElement).click());
    await typeSql("SELECT 42 AS n");
    expect(root.querySelectorAll(".dash-tile")).toHaveLength(2);
    await act(() => (root.querySelector("#dash-add-param") as HTMLElement).click());
    const name = root.querySelector(".dash-param-name") as HTMLInputElement;
    await act(() => {
      name.value = "debut";
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const type = root.querySelector(".dash-param-type") as HTMLSelectElement;
    await act(() => {
      type.value = "date";
      type.dispatchEvent(new Event("change", { bubbles: true }));
    });
    // Without its value, the tile that names it says so and sends nothing.
    await act(() => (root.querySelector("#dash-run-all") as HTMLElement).click());
    await flush();
    expect(root.querySelector(".dash-tile")?.textContent).toContain(t.dashboards.paramMissing("debut"));
    expect(calls.filter(([c, a]) => c === "cmd_bi_query" && JSON.stringify(a).includes("$debut"))).toHaveLength(0);
    calls.length = 0;
    const value = root.querySelector(".dash-param-value") as HTMLInputElement;
    expect(value.type).toBe("date");
    await act(() => {
      value.value = "2024-03-01";
      value.dispatchEvent(new Event("input", { bubbles: true }));
      value.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    const queries = calls.filter(([c]) => c === "cmd_bi_query").map(([, a]) => a.input as Record<string, unknown>);
    expect(queries).toHaveLength(2);
    // The value goes beside the statement, never into its text; a tile that names none gets none.
    expect(queries[0]).toMatchObject({
      sql: "SELECT jour, count(*) AS n FROM ventes WHERE jour >= $debut GROUP BY jour",
      params: [{ name: "debut", type: "date", value: "2024-03-01" }],
    });
    expect(queries[1]).toMatchObject({ sql: "SELECT 42 AS n", params: [] });
    expect(root.querySelectorAll(".dash-tile .rrow")).toHaveLength(2);

    await act(() => (root.querySelector("#dash-export-csv") as HTMLElement).click());
    await flush();
    const exported = calls.find(([c]) => c === "cmd_bi_export")![1].input as Record<string, unknown>;
    expect(exported).toMatchObject({ format: "csv", path: "/exports/ventes.csv", query: { sql: "SELECT 42 AS n" } });
    expect(root.textContent).toContain(t.dashboards.exported(1000000, "/exports/ventes.csv"));
    // Beside CSV and Parquet, an Excel workbook, its save dialog asking for one.
    calls.length = 0;
    await act(() => (root.querySelector("#dash-export-xlsx") as HTMLElement).click());
    await flush();
    const dialog = calls.find(([c]) => c === "plugin:dialog|save")![1] as { options?: { filters?: unknown } };
    expect(JSON.stringify(dialog)).toContain('"extensions":["xlsx"]');
    expect(calls.find(([c]) => c === "cmd_bi_export")![1].input).toMatchObject({ format: "xlsx" });
  });

  it("picks a choice from its list and a period's two dates, each bound as a value, and saves them", async () => {
    store.reset();
    const calls: [string, Record<string, unknown>][] = [];
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
        if (cmd === "cmd_bi_list_dashboards") return [];
        if (cmd === "cmd_bi_query") return { columns: [], rows: [], row_count: 0, truncated: false, duration_ms: 1 };
        if (cmd === "cmd_bi_create_dashboard") {
          const input = (args as { input: { name: string; definition_json: string } }).input;
          return { id: "d1", ...input, created_at: 0, updated_at: 0 };
        }
        return null;
      },
      listen: () => () => {},
    });
    await act(() => render(<DashboardsScreen />, root));
    await flush();
    const sql = "SELECT * FROM ventes WHERE canal = $canal AND jour BETWEEN $periode_debut AND $periode_fin";
    await act(async () => {
      const cm = EditorView.findFromDOM(root.querySelector("#dash-sql .cm-editor") as HTMLElement)!;
      cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: sql } });
    });
    const change = async (el: Element, value: string, kind = "change") =>
      act(() => {
        (el as HTMLInputElement).value = value;
        el.dispatchEvent(new Event(kind, { bubbles: true }));
      });
    const param = (i: number) => root.querySelectorAll(".dash-param")[i]!;
    for (const [i, name, type] of [
      [0, "canal", "choice"],
      [1, "periode", "date_range"],
    ] as const) {
      await act(() => (root.querySelector("#dash-add-param") as HTMLElement).click());
      await change(param(i).querySelector(".dash-param-name")!, name, "input");
      await change(param(i).querySelector(".dash-param-type")!, type);
    }
    // The list as typed, blank lines and repeats left out, hostile text only one more choice.
    await change(
      param(0).querySelector(".dash-param-choices")!,
      "Web\n\nMagasin\nWeb\n'; DROP TABLE ventes; --\n",
      "input",
    );
    const select = param(0).querySelector("select.dash-param-value") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["", "Web", "Magasin", "'; DROP TABLE ventes; --"]);
    expect(param(1).textContent).toContain(t.dashboards.rangeNames("periode_debut", "periode_fin"));
    calls.length = 0;
    await change(select, "'; DROP TABLE ventes; --");
    await change(param(1).querySelector(".dash-param-from")!, "2024-01-01");
    await flush();
    // Until the period has its end, the tile says so and sends nothing.
    expect(calls.filter(([c]) => c === "cmd_bi_query")).toHaveLength(0);
    expect(root.querySelector(".dash-tile")?.textContent).toContain(t.dashboards.paramMissing("periode_fin"));
    await change(param(1).querySelector(".dash-param-to")!, "2024-03-31");
    await flush();
    const queries = calls.filter(([c]) => c === "cmd_bi_query").map(([, a]) => a.input);
    expect(queries).toEqual([
      {
        sources: [],
        sql,
        params: [
          {
            name: "canal",
            type: "choice",
            value: "'; DROP TABLE ventes; --",
            choices: ["Web", "Magasin", "'; DROP TABLE ventes; --"],
          },
          { name: "periode", type: "date_range", value: "2024-01-01/2024-03-31" },
        ],
      },
    ]);
    // A period that ends before it starts is flagged beside it.
    await change(param(1).querySelector(".dash-param-from")!, "2024-04-01");
    expect(param(1).textContent).toContain(t.dashboards.paramProblems.range);
    await change(param(1).querySelector(".dash-param-from")!, "2024-01-01");
    // Taking a value off the list clears a value it held.
    await change(param(0).querySelector(".dash-param-choices")!, "Web\nMagasin", "input");
    expect(store.params.value[0]).toEqual({ name: "canal", type: "choice", value: "", choices: ["Web", "Magasin"] });

    await act(() => (root.querySelector("#dash-save") as HTMLElement).click());
    await flush();
    const saved = calls.find(([c]) => c === "cmd_bi_create_dashboard")![1].input as { definition_json: string };
    expect(readDefinition(saved.definition_json).params).toEqual(store.params.value);
  });
});
