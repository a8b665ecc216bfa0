// Files handed to the application: taken from the core once signed in and at each event, then
// opened where each belongs, one at a time; a refused path and an unknown kind said in French.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { OpenedFiles } from "../src/app/opened/OpenedFiles";
import { openedKind, pendingSource, sourceNameFor } from "../src/app/opened/logic";
import { to } from "../src/app/opened/text";
import { route } from "../src/app/router";

vi.mock("../src/screens/files/PdfViewer", () => ({
  PdfViewer: (p: { data: ArrayBuffer; name: string; onClose: () => void }) => (
    <div id="viewer" data-bytes={new Uint8Array(p.data).join(",")}>
      {p.name}
      <button type="button" id="viewer-close" onClick={p.onClose} />
    </div>
  ),
}));

describe("where an opened file goes", () => {
  it.each([
    ["/home/c/Phare.PDF", "pdf"],
    ["/home/c/agenda.ics", "ics"],
    ["/home/c/ventes.csv", "csv"],
    ["/home/c/produits.parquet", "parquet"],
    ["/home/c/lettre.docx", "other"],
    ["/home/c/sans-extension", "other"],
  ])("%s is %s", (path, kind) => {
    expect(openedKind(path)).toBe(kind);
  });

  it.each([
    ["/d/Ventes 2026.csv", "ventes_2026"],
    ["/d/Été.csv", "ete"],
    ["/d/2026.csv", "t_2026"],
  ])("%s becomes the table %s", (path, name) => {
    expect(sourceNameFor(path)).toBe(name);
  });
});

describe("opened files", () => {
  let root: HTMLDivElement;
  const calls: [string, unknown][] = [];
  const listeners = new Map<string, () => void>();
  let waiting: { paths: string[]; refused: string[] };
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    waiting = { paths: [], refused: [] };
    setBridgeForTests({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        switch (cmd) {
          case "cmd_app_take_opened_files": {
            const w = waiting;
            waiting = { paths: [], refused: [] };
            return w;
          }
          case "plugin:fs|read_file":
            return "JVBERg==";
          case "cmd_dayra_import_ical":
            return { count_imported: 3, count_conflicts: 1, count_errors: 0, conflicts: [], errors: [] };
          default:
            return null;
        }
      },
      listen: (name, cb) => {
        listeners.set(name, () => cb({ event: name, payload: null as never }));
        return () => listeners.delete(name);
      },
    });
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
    pendingSource.value = null;
  });
  const flush = async () => {
    for (let i = 0; i < 20; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
  };
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await flush();
  };

  it("opens each file where it belongs, one after the other", async () => {
    waiting = { paths: ["/h/phare.pdf", "/h/agenda.ics"], refused: ["/donnees/valtrix.db"] };
    await act(() => render(<OpenedFiles />, root));
    await flush();
    // The PDF, read through the shell, in the viewer.
    expect(calls.filter(([c]) => c === "plugin:fs|read_file")).toEqual([
      ["plugin:fs|read_file", { path: "/h/phare.pdf" }],
    ]);
    expect(root.querySelector("#viewer")?.getAttribute("data-bytes")).toBe("37,80,68,70");
    // Over the whole window, not in the flow of the screen beneath.
    expect(root.querySelector(".pdf-overlay > #viewer")).not.toBeNull();
    await click("#viewer-close");
    expect(root.querySelector(".pdf-overlay")).toBeNull();
    // The calendar file: asked, imported, reported.
    expect(root.querySelector("#opened-file")?.textContent).toContain(to.icsAsk("agenda.ics"));
    await click("#opened-import");
    expect(calls).toContainEqual(["cmd_dayra_import_ical", { inputPath: "/h/agenda.ics" }]);
    expect(root.querySelector("#opened-report")?.textContent).toBe(
      "«\u00a0agenda.ics\u00a0»\u00a0: 3 événements importés, 1 déjà présent.",
    );
    await click("#opened-close");
    // The refused one, said.
    expect(root.querySelector("#opened-file")?.textContent).toContain(to.refused("valtrix.db"));
    await click("#opened-close");
    expect(root.querySelector("#opened-file")).toBeNull();
  });

  it("takes files again at each event; a data file goes to the dashboards as a source", async () => {
    await act(() => render(<OpenedFiles />, root));
    await flush();
    expect(root.querySelector("#opened-file")).toBeNull();
    waiting = { paths: ["/h/Ventes.csv", "/h/lettre.docx"], refused: [] };
    await act(() => listeners.get("app://open-files")!());
    await flush();
    expect(root.querySelector("#opened-file")?.textContent).toContain(to.sourceAsk("Ventes.csv"));
    await click("#opened-add-source");
    expect(pendingSource.value).toEqual({ kind: "csv", name: "ventes", path: "/h/Ventes.csv" });
    expect(route.value).toEqual({ screen: "dashboards" });
    expect(root.querySelector("#opened-file")?.textContent).toContain(to.unknown("lettre.docx"));
  });
});
