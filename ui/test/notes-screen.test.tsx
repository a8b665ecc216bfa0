// The notes screen as a person uses it: a folder brought in (its progress and its report in
// words), the notes taken out, a rename that offers to rewrite the links, front matter typed into
// a note, a link to a heading, and the graph of all notes.

import { EditorView } from "@codemirror/view";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests, type BridgeEvent } from "../src/core/bridge";
import type { Note, NoteNeighbor } from "../src/core/records";
import { route } from "../src/app/router";
import { NotesScreen } from "../src/screens/notes/NotesScreen";
import { layoutNeighbours } from "../src/screens/notes/NeighbourGraph";
import { headOf, notesStore, tagQuery } from "../src/screens/notes/store";

type Handler = (args: Record<string, unknown>) => unknown;

let root: HTMLDivElement;
const calls: [string, Record<string, unknown>][] = [];
let handlers: Record<string, Handler> = {};
const listeners = new Map<string, (e: BridgeEvent) => void>();

const note = (id: string, title: string, content_md = ""): Note => ({
  id,
  title,
  content_md,
  content_text: null,
  color_id: null,
  color_hex: null,
  created_at: 1,
  updated_at: 1,
  deleted_at: null,
  pinned: false,
});

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  calls.length = 0;
  listeners.clear();
  notesStore().reset();
  const notes = [note("n1", "Plan", "# Plan\n\n## Étapes\n\nSemer."), note("n2", "Journal", "voir [[Plan#Étapes]]")];
  handlers = {
    cmd_nuvra_list_notes: () => notes,
    cmd_nuvra_list_note_heads: (a) => notes.slice(0, (a.limit as number | undefined) ?? notes.length).map(headOf),
    cmd_nuvra_list_aliases_for_note: () => [],
    cmd_nuvra_get_note: (a) => notes.find((n) => n.id === a.id),
    cmd_nuvra_list_backlinks: () => [],
    cmd_nuvra_list_neighbors: () => [],
    cmd_nuvra_list_tags_for_note: () => [],
    cmd_nuvra_list_all_tags: () => [],
    cmd_nuvra_list_attachments: () => [],
    cmd_nuvra_count_title_links: () => ({ notes: 0, links: 0 }),
    cmd_nuvra_list_bridges_for_note: () => [],
    cmd_scribo_list_document_heads: () => [],
    cmd_sync_conflicts: () => [],
  };
  setBridgeForTests({
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const h = handlers[cmd];
      return h ? h(a) : null;
    },
    listen: <P,>(name: string, cb: (e: BridgeEvent<P>) => void) => {
      listeners.set(name, cb as (e: BridgeEvent) => void);
      return () => {
        listeners.delete(name);
      };
    },
  });
});
afterEach(() => {
  render(null, root);
  root.remove();
  setBridgeForTests(undefined);
  notesStore().reset();
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const $ = (s: string) => root.querySelector(s) as HTMLElement;
const click = async (s: string) => {
  await act(() => $(s).click());
  await flush();
};
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

async function show(props: { noteId?: string; heading?: string; graph?: boolean } = {}) {
  await act(() => render(<NotesScreen trash={false} {...props} />, root));
  await flush();
}

describe("a folder brought in", () => {
  it("asks for the folder, shows the progress, then what was done and what was left aside", async () => {
    let finish: (v: unknown) => void = () => {};
    handlers["plugin:dialog|open"] = (a) => {
      expect((a.options as { directory?: boolean }).directory).toBe(true);
      return "/home/camille/jardin";
    };
    handlers.cmd_nuvra_import_folder = () => new Promise((r) => (finish = r));
    await show();
    await click("#notes-import");
    expect(sent("cmd_nuvra_import_folder")).toEqual([{ path: "/home/camille/jardin" }]);
    await act(() =>
      listeners.get("nuvra:transfer:progress")!({
        event: "nuvra:transfer:progress",
        payload: { phase: "write", done: 250, total: 9000 },
      }),
    );
    expect($("#transfer-progress").textContent).toContain("Écriture des notes\u00a0: 250 sur 9000");
    await act(() =>
      finish({
        folder: "/home/camille/jardin",
        files: 9,
        created: 8,
        updated: 0,
        unchanged: 0,
        links: 12,
        links_resolved: 11,
        attachments: 2,
        missing_targets: ["Note absente"],
        issues: [
          { path: "Ancien.md", reason: "not_utf8", detail: "1" },
          { path: "Secret.md", reason: "symlink", detail: null },
          { path: "Gros.md", reason: "too_large", detail: "5" },
        ],
      }),
    );
    await flush();
    expect($("#import-summary").textContent).toBe("8 notes créées, 0 mise à jour, 0 inchangée.");
    const panel = $("#notes-transfer").textContent ?? "";
    expect(panel).toContain("12 liens, dont 11 vers une note du carnet\u202f; 2 fichiers joints.");
    expect(panel).toContain("Note absente");
    expect(panel).toContain("Secret.md\u00a0: lien symbolique, non suivi");
    expect(panel).toContain("Gros.md\u00a0: trop grand (5 Mo au plus)");
    expect(panel).toContain("Ancien.md\u00a0: texte qui n'est pas en UTF-8, non importé (octet 1)");
    expect(panel).not.toContain("symlink");
    expect(listeners.has("nuvra:transfer:progress")).toBe(false);
    expect(sent("cmd_nuvra_list_note_heads").length).toBeGreaterThan(1);
  });

  it("says a refusal in the core's French sentence", async () => {
    handlers["plugin:dialog|open"] = () => "/home/camille/.local/share/valtrix";
    handlers.cmd_nuvra_import_folder = () => {
      throw {
        kind: "InvalidInput",
        message: "VALTRIX ne peut pas utiliser ce dossier : il contient ses propres données.",
      };
    };
    await show();
    await click("#notes-import");
    expect($("#notes-transfer .error").textContent).toContain("VALTRIX ne peut pas utiliser ce dossier");
  });

  it("takes the notes out with the folder rule chosen", async () => {
    handlers["plugin:dialog|open"] = () => "/home/camille/export";
    handlers.cmd_nuvra_export_folder = () => ({
      folder: "/home/camille/export",
      notes: 2,
      attachments: 0,
      files: ["Plan.md", "Journal.md"],
      issues: [],
    });
    await show();
    await click("#notes-export");
    await act(() => (root.querySelector("input[value=tags]") as HTMLInputElement).click());
    await click("#export-go");
    expect(sent("cmd_nuvra_export_folder")).toEqual([{ path: "/home/camille/export", layout: "tags" }]);
    expect($("#export-summary").textContent).toBe("2 notes écrites, 0 fichier joint.");
  });
});

describe("a rename", () => {
  const typeTitle = async (v: string) => {
    const box = $("#note-title") as HTMLInputElement;
    await act(() => {
      box.value = v;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => {
      box.dispatchEvent(new Event("blur"));
    });
    await flush();
  };

  it("offers to rewrite the links naming the note, with their count, and rewrites them", async () => {
    handlers.cmd_nuvra_count_title_links = () => ({ notes: 2, links: 3 });
    handlers.cmd_nuvra_rename_note = (a) => ({
      note: { ...note("n1", a.title as string) },
      notes_rewritten: 2,
      links_rewritten: 3,
      rewritten_note_ids: ["n2", "n3"],
    });
    handlers.cmd_nuvra_set_note_text = () => true;
    const open = handlers.cmd_nuvra_get_note!;
    handlers.cmd_nuvra_get_note = (a) => open(a) ?? note(a.id as string, "Troisième", "[[Plan du jardin]]");
    await show({ noteId: "n1" });
    await typeTitle("Plan du jardin");
    expect(sent("cmd_nuvra_update_note")).toEqual([]);
    expect($("#rename-offer").textContent).toContain(
      "3 liens dans 2 notes nomment «\u00a0Plan\u00a0». Les réécrire avec «\u00a0Plan du jardin\u00a0»\u202f?",
    );
    await click("#rename-rewrite");
    expect(sent("cmd_nuvra_rename_note")).toEqual([{ id: "n1", title: "Plan du jardin", rewriteLinks: true }]);
    // The rewritten notes are read again; their plain-text copies are the core's.
    expect(sent("cmd_nuvra_get_note").map((a) => a.id)).toEqual(expect.arrayContaining(["n2", "n3"]));
    expect(sent("cmd_nuvra_set_note_text")).toEqual([]);
    expect($("#rename-offer")).toBeNull();
    expect(($("#note-title") as HTMLInputElement).value).toBe("Plan du jardin");
  });

  it("renames without the rewrite when asked, and puts the old title back on cancel", async () => {
    handlers.cmd_nuvra_count_title_links = () => ({ notes: 1, links: 1 });
    handlers.cmd_nuvra_rename_note = (a) => ({
      note: note("n1", a.title as string),
      notes_rewritten: 0,
      links_rewritten: 0,
      rewritten_note_ids: [],
    });
    await show({ noteId: "n1" });
    await typeTitle("Autre");
    await click("#rename-cancel");
    expect(($("#note-title") as HTMLInputElement).value).toBe("Plan");
    await typeTitle("Autre");
    await click("#rename-keep");
    expect(sent("cmd_nuvra_rename_note")).toEqual([{ id: "n1", title: "Autre", rewriteLinks: false }]);
  });

  it("saves the title as before when no link names the note", async () => {
    handlers.cmd_nuvra_update_note = (a) => note("n1", (a.patch as { title: string }).title);
    await show({ noteId: "n1" });
    await typeTitle("Plan B");
    expect($("#rename-offer")).toBeNull();
    await act(() => notesStore().flush());
    expect(sent("cmd_nuvra_update_note")).toEqual([{ id: "n1", patch: { title: "Plan B" } }]);
  });
});

describe("the open note", () => {
  it("shows the text the core kept when front matter gave the note its tags", async () => {
    const typed = "---\ntags: [jardin]\n---\nSemer.";
    handlers.cmd_nuvra_update_note = () => note("n1", "Plan", "Semer.");
    await show({ noteId: "n1" });
    const view = EditorView.findFromDOM(root.querySelector(".cm-editor") as HTMLElement)!;
    await act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: typed } }));
    await act(() => notesStore().flush());
    await flush();
    expect(sent("cmd_nuvra_update_note")[0]).toMatchObject({ id: "n1", patch: { content_md: typed } });
    // The editor held what was sent: the core's text takes its place.
    expect(view.state.doc.toString()).toBe("Semer.");
  });

  it("follows a link to a heading: the note opens there", async () => {
    handlers.cmd_nuvra_resolve_link = (a) => (a.target === "Plan" ? "n1" : null);
    await show({ noteId: "n2" });
    await click("#mode-preview");
    const link = root.querySelector("#note-preview a.wikilink") as HTMLElement;
    expect(link.getAttribute("data-heading")).toBe("Étapes");
    await act(() => link.click());
    await flush();
    // Asked once when drawn (to show whether the note exists), once when followed.
    expect(sent("cmd_nuvra_resolve_link")).toEqual([
      { sourceId: "n2", target: "Plan" },
      { sourceId: "n2", target: "Plan" },
    ]);
    expect(route.value).toEqual({ screen: "notes", noteId: "n1", heading: "Étapes" });
  });

  it("lists a note linking here twice once, its excerpt as the note reads", async () => {
    const link = (id: string, context: string) => ({
      link_id: id,
      source_note_id: "n2",
      source_title: "Journal",
      target_title: "Plan",
      context,
      created_at: 1,
    });
    handlers.cmd_nuvra_list_backlinks = () => [
      link("l1", "## Semis - [ ] revoir le **grand** [[Plan|plan du jardin]] avec `Marie` et [la carte](carte.md)"),
      link("l2", "encore [[Plan]]"),
    ];
    await show({ noteId: "n1" });
    const items = [...root.querySelectorAll("#backlinks li")];
    expect(items.length).toBe(1);
    expect(items[0]!.querySelector("a")!.textContent).toBe("Journal");
    expect(items[0]!.textContent).toContain("2 liens");
    expect(items[0]!.querySelector(".context")!.textContent).toBe(
      "Semis revoir le grand plan du jardin avec Marie et la carte",
    );
  });

  it("goes on in the text when Enter ends a new note's title", async () => {
    handlers.cmd_nuvra_get_note = () => note("n3", "Sans titre");
    handlers.cmd_nuvra_update_note = (a) => note("n3", String((a.patch as { title?: string }).title ?? ""));
    await show({ noteId: "n3" });
    const title = $("#note-title") as HTMLInputElement;
    expect(document.activeElement).toBe(title);
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    await act(() => {
      title.dispatchEvent(enter);
    });
    expect(enter.defaultPrevented).toBe(true);
    expect(root.querySelector(".cm-editor")!.contains(document.activeElement)).toBe(true);
  });

  it("draws every note and link in the graph", async () => {
    handlers.cmd_nuvra_list_all_links = () => [{ source_note_id: "n2", target_note_id: "n1" }];
    await show({ graph: true });
    expect(root.querySelectorAll("#notes-graph g.node").length).toBe(2);
    expect(root.querySelectorAll("#notes-graph line.edge").length).toBe(1);
  });
});

describe("the list", () => {
  it("is drawn from the notes' heads: no note's text is asked for until it opens", async () => {
    await show();
    expect(sent("cmd_nuvra_list_note_heads")).toEqual([{ filterDeleted: false, limit: 200 }]);
    expect(sent("cmd_nuvra_list_notes")).toEqual([]);
    expect(sent("cmd_nuvra_get_note")).toEqual([]);
    expect([...root.querySelectorAll(".note-list .item strong")].map((e) => e.textContent)).toEqual([
      "Plan",
      "Journal",
    ]);
    await act(() => notesStore().open("n1"));
    expect(sent("cmd_nuvra_get_note")).toEqual([{ id: "n1" }]);
  });

  it("draws its first rows before the rest of a long list has come", async () => {
    const many = Array.from({ length: 450 }, (_, i) => headOf(note(`m${i}`, `Note ${i}`)));
    let rest: (v: unknown) => void = () => {};
    handlers.cmd_nuvra_list_note_heads = (a) =>
      a.limit === undefined ? new Promise((r) => (rest = r)) : many.slice(0, a.limit as number);
    await show();
    expect(sent("cmd_nuvra_list_note_heads")).toEqual([{ filterDeleted: false, limit: 200 }, { filterDeleted: false }]);
    expect(root.querySelectorAll(".note-list .item").length).toBe(200);
    expect(root.querySelector(".note-list .count")).toBeNull();
    await act(() => rest(many));
    await flush();
    expect(root.querySelectorAll(".note-list .item").length).toBe(200);
    expect(root.querySelector(".note-list .count")).not.toBeNull(); // more to come as the list scrolls
    expect(notesStore().heads.value.length).toBe(450);
  });
});

describe("tags", () => {
  it('asks for a tag in the search as #tag, or tag:"…" when it holds a space', () => {
    const cases: [string, string][] = [
      ["océan", "#océan"],
      ["potager/semis", "#potager/semis"],
      ["mer du nord", 'tag:"mer du nord"'],
      ['dit "x"', 'tag:"dit x"'],
    ];
    for (const [tag, query] of cases) expect(tagQuery(tag)).toBe(query);
  });

  it("a search whose timer fires late for an older text leaves what was typed since", async () => {
    handlers.cmd_nuvra_search_notes = () => [{ ...note("n1", "Réunion d'été"), snippet: "", rank: 0 }];
    const store = notesStore();
    store.query.value = "reunion ete";
    await store.search(""); // the empty box's timer, run after the typing
    await store.search("reunion"); // a text typed on the way
    expect(store.query.value).toBe("reunion ete");
    expect(sent("cmd_nuvra_search_notes")).toEqual([]);
    await store.search("reunion ete");
    expect(sent("cmd_nuvra_search_notes")).toEqual([{ query: "reunion ete", limit: 50 }]);
    expect(store.hits.value?.map((h) => h.title)).toEqual(["Réunion d'été"]);
  });

  it("a click on a tag lists the notes holding it", async () => {
    handlers.cmd_nuvra_list_tags_for_note = () => [{ id: "t1", note_id: "n1", tag: "océan", created_at: 1 }];
    handlers.cmd_nuvra_search_notes = (a) =>
      a.query === "#océan" ? [{ ...note("n1", "Plan"), snippet: "Semer.", rank: 0 }] : [];
    await show({ noteId: "n1" });
    const chip = root.querySelector("#tags .chip .tag-pick") as HTMLElement;
    expect(chip.textContent).toBe("#océan");
    await act(() => chip.click());
    await act(() => new Promise((r) => setTimeout(r, 250)));
    await flush();
    expect(($("#note-search") as HTMLInputElement).value).toBe("#océan");
    expect(sent("cmd_nuvra_search_notes")).toEqual([{ query: "#océan", limit: 50 }]);
    expect([...root.querySelectorAll("#search-results .item strong")].map((e) => e.textContent)).toEqual(["Plan"]);
  });
});

describe("the neighbourhood", () => {
  const near = (
    note_id: string,
    title: string,
    depth: number,
    direction: "outgoing" | "incoming",
    via: string | null,
  ) => ({ note_id, title, depth, direction, via_note_id: via }) satisfies NoteNeighbor;
  // Plan links to Journal; Semis links to Journal too: Semis is two hops away, not a note linking to Plan.
  const neighbours = [near("n2", "Journal", 1, "outgoing", null), near("n3", "Semis", 2, "incoming", "n2")];

  it("lists a two-hop neighbour by the note it was reached through, without an arrow to this note", async () => {
    handlers.cmd_nuvra_list_neighbors = () => neighbours;
    await show({ noteId: "n1" });
    const rows = [...root.querySelectorAll("#neighbours li")].map((li) => li.textContent);
    expect(rows).toEqual(["→ Journal", "↝ Semis par «\u00a0Journal\u00a0»"]);
  });

  it("draws a two-hop neighbour hanging from the note it was reached through", () => {
    const g = layoutNeighbours({ id: "n1", title: "Plan" }, neighbours);
    expect(g.links.map((l) => [l.source.id, l.target.id])).toEqual([
      ["n1", "n2"],
      ["n2", "n3"],
    ]);
  });
});

describe("the note of a day", () => {
  it("opens today's note from the chosen template, then the days around it, and follows a Markdown link", async () => {
    handlers.cmd_nuvra_list_templates = (a) => (a.folder === "Modèles" ? [headOf(note("m1", "Journal du jour"))] : []);
    let day = 0;
    handlers.cmd_nuvra_open_daily_note = (a) => {
      const input = a.input as { date: string };
      const n = note(`d${++day}`, input.date, "voir [le plan](Projets/Plan%20A.md#%C3%89tapes)");
      handlers.cmd_nuvra_get_note = (g) => (g.id === n.id ? n : null);
      return { note: n, created: true, title: input.date, file: `Journal/${input.date}.md` };
    };
    handlers.cmd_nuvra_resolve_link = () => "n1";
    await show();
    await click("#note-daily-choices");
    const pick = $("#daily-template") as HTMLSelectElement;
    await act(() => {
      pick.value = "m1";
      pick.dispatchEvent(new Event("change"));
    });
    await act(() => notesStore().openDay(undefined, new Date(2026, 11, 31, 9, 5)));
    await flush();
    expect(sent("cmd_nuvra_open_daily_note")).toEqual([
      { input: { date: "2026-12-31", time: "09:05", pattern: "Journal/AAAA-MM-JJ", template_id: "m1" } },
    ]);
    expect(route.value).toEqual({ screen: "notes", noteId: "d1" });
    await show({ noteId: "d1" });
    await click("#note-day-after");
    expect((sent("cmd_nuvra_open_daily_note")[1]!.input as { date: string }).date).toBe("2027-01-01");
    await show({ noteId: "d2" });
    await click("#note-day-before");
    expect((sent("cmd_nuvra_open_daily_note")[2]!.input as { date: string }).date).toBe("2026-12-31");

    // The Markdown link of the day's note is followed as a wikilink is, by its file.
    await show({ noteId: "d3" });
    await click("#mode-preview");
    const link = root.querySelector("#note-preview a.wikilink") as HTMLElement;
    expect(link.getAttribute("data-target")).toBe("Projets/Plan A.md");
    expect(link.getAttribute("data-heading")).toBe("Étapes");
    await act(() => link.click());
    await flush();
    expect(sent("cmd_nuvra_resolve_link").at(-1)).toEqual({ sourceId: "d3", target: "Projets/Plan A.md" });
    expect(route.value).toEqual({ screen: "notes", noteId: "n1", heading: "Étapes" });
  });

  it("makes a new note from a template", async () => {
    handlers.cmd_nuvra_list_templates = () => [headOf(note("m1", "Réunion"))];
    handlers.cmd_nuvra_create_from_template = (a) => note("r1", a.title as string, "# Sans titre");
    await show();
    const select = $("#note-from-template") as HTMLSelectElement;
    await act(() => {
      select.value = "m1";
      select.dispatchEvent(new Event("change"));
    });
    await flush();
    expect(sent("cmd_nuvra_create_from_template")[0]).toMatchObject({ templateId: "m1", title: "Sans titre" });
  });
});
