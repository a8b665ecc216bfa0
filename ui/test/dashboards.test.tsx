// Dashboards: typed-in data, stored definitions read back, chart series, refusals in the user's
// words, and the screen against a fake core (sample data set, query, truncation flag, save).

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
  dashboardsMessage,
  defaultAxes,
  parseInline,
  readDefinition,
  series,
  writeDefinition,
} from "../src/screens/dashboards/logic";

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

  it("reads back what it wrote", () => {
    const d = {
      sources: [
        { kind: "csv" as const, name: "ventes", path: "/d/ventes.csv" },
        { kind: "inline" as const, name: "t", columns: ["a"], rows: [[1]] },
      ],
      sql: "SELECT 1",
      chart: { kind: "bar" as const, x: "a", y: "b" },
    };
    expect(readDefinition(writeDefinition(d))).toEqual(d);
  });

  it.each([
    "not json",
    "null",
    "[]",
    '{"sources":[{"kind":"shell","name":"x","path":"/bin/sh"},{"kind":"csv","name":1}],"sql":5,"chart":{"kind":"radar"}}',
  ])("falls back to an empty piece for a damaged definition %s", (json) => {
    expect(readDefinition(json)).toEqual({ sources: [], sql: "", chart: { kind: "none", x: "", y: "" } });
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
    [new CoreError("cmd_bi_query", "Query", "Binder Error: column x"), t.dashboards.errors.Query],
    [new CoreError("cmd_bi_query", "SessionRequired", ""), t.errors.SessionRequired],
  ])("says %s in the user's words", (e, text) => {
    expect(dashboardsMessage(e)).toBe(text);
  });
});

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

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
    expect(root.querySelector(".error")?.textContent).toBe(t.dashboards.errors.Query);
    expect(root.querySelectorAll("#dash-result .rrow").length).toBe(0);
    expect(root.querySelector("#dash-truncated")).toBeNull();
    expect(root.textContent).not.toContain(t.dashboards.savedOk);
  });
});
