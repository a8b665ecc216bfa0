// The tasks screen: the requests its pickers make, pages merged once each, the source an action
// presents, and the list paged through a fake core.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { parseRoute, routeHash } from "../src/app/router";
import { setBridgeForTests } from "../src/core/bridge";
import type { Action, ActionSource, ListActionsRequest } from "../src/core/records";
import {
  appendPage,
  canHaveChildren,
  dayStart,
  EMPTY_LISTING,
  listRequest,
  NO_PICKERS,
  presentedSource,
  sourceHash,
} from "../src/screens/tasks/model";
import { TasksScreen } from "../src/screens/tasks/TasksScreen";

function action(id: string, over: Partial<Action> = {}): Action {
  return {
    id,
    tenant_id: "t",
    parent_id: null,
    title: `Action ${id}`,
    description: null,
    status: "todo",
    priority: "medium",
    due_date: null,
    depth: 0,
    created_at: 0,
    updated_at: 0,
    completed_at: null,
    recurrence_rule: null,
    tzid: null,
    reminder_minutes: null,
    ...over,
  };
}

function source(over: Partial<ActionSource>): ActionSource {
  return {
    action_id: "a",
    source_type: "nuvra_note",
    source_id: "n",
    source_label: "Note",
    source_deep_link: "n",
    source_removed_at: null,
    is_primary: false,
    created_at: 0,
    ...over,
  };
}

describe("requests of the pickers", () => {
  it("restricts nothing without pickers, and lists roots in the tree", () => {
    expect(listRequest(NO_PICKERS, undefined)).toEqual({ filter: {}, limit: 50, sort: "priority_desc" });
    expect(listRequest(NO_PICKERS, null).filter).toEqual({ parent_id: null });
    expect(listRequest(NO_PICKERS, "p1", "cur").after).toBe("cur");
  });
  it("keeps whole days inside the due-date bounds the core compares strictly", () => {
    const r = listRequest({ ...NO_PICKERS, dueAfter: "2026-03-02", dueBefore: "2026-03-04" }, undefined);
    const from = dayStart("2026-03-02")!;
    const to = dayStart("2026-03-04")!;
    expect(r.filter!.due_date_after).toBe(from - 1);
    expect(r.filter!.due_date_before).toBe(to + 86_400_000);
  });
  it.each([
    ["", null],
    ["2026-13-01", null],
    ["hier", null],
  ])("reads the date %j as %j", (d, v) => {
    expect(dayStart(d)).toBe(v);
  });
  it("passes statuses, priorities, tags, orphans and the sort as picked", () => {
    const r = listRequest(
      {
        ...NO_PICKERS,
        status: ["done"],
        priority: ["high", "low"],
        tags: ["x"],
        orphanOnly: true,
        sort: "due_date_asc",
      },
      undefined,
    );
    expect(r).toEqual({
      filter: { status: ["done"], priority: ["high", "low"], tags: ["x"], orphan_only: true },
      limit: 50,
      sort: "due_date_asc",
    });
  });
});

describe("pages", () => {
  it("shows an action once even when two pages both carry it", () => {
    let l = appendPage(EMPTY_LISTING, { actions: [action("a"), action("b")], next_cursor: "c1", has_more: true });
    l = appendPage(l, { actions: [action("b"), action("c")], next_cursor: null, has_more: false });
    expect(l.actions.map((a) => a.id)).toEqual(["a", "b", "c"]);
    expect(l.hasMore).toBe(false);
  });
  it.each([
    [0, true],
    [1, true],
    [2, false],
  ])("an action at depth %i takes sub-actions: %s", (depth, ok) => {
    expect(canHaveChildren({ depth })).toBe(ok);
  });
});

describe("the source an action presents", () => {
  it.each([
    ["none", [], null],
    ["the first live primary", [source({ source_id: "1" }), source({ source_id: "2", is_primary: true })], ["2", true]],
    ["the first live when none is primary", [source({ source_id: "1" }), source({ source_id: "2" })], ["1", true]],
    [
      "a live one before a gone primary",
      [source({ source_id: "1", is_primary: true, source_removed_at: 5 }), source({ source_id: "2" })],
      ["2", true],
    ],
    [
      "the gone primary, inactive, when all are gone",
      [
        source({ source_id: "1", source_removed_at: 5 }),
        source({ source_id: "2", is_primary: true, source_removed_at: 6 }),
      ],
      ["2", false],
    ],
  ] as const)("%s", (_, list, want) => {
    const p = presentedSource([...list]);
    expect(p && [p.source.source_id, p.active]).toEqual(want);
  });
  it.each([
    ["nuvra_note", "#/notes/n%2F1"],
    ["scribo_doc", "#/documents/n%2F1"],
    ["filra_file", null],
  ])("%s opens at %j", (type, hash) => {
    expect(sourceHash(source({ source_type: type, source_deep_link: "n/1" }))).toBe(hash);
  });
  it("has a route of its own", () => {
    expect(parseRoute(routeHash({ screen: "tasks" }))).toEqual({ screen: "tasks" });
  });
});

/** A core holding actions, paging them by keyset as the real one does for due dates and priorities. */
function fakeCore(all: Action[], tags: Record<string, string[]>) {
  const calls: ListActionsRequest[] = [];
  const rank = { critical: 1, high: 2, medium: 3, low: 4 };
  return {
    calls,
    bridge: {
      listen: () => () => {},
      invoke: async (cmd: string, args?: unknown) => {
        const a = (args ?? {}) as Record<string, unknown>;
        switch (cmd) {
          case "cmd_plan_action_list_actions": {
            const req = a.request as ListActionsRequest;
            calls.push(req);
            const f = req.filter ?? {};
            let rows = all.filter((x) => f.parent_id === undefined || x.parent_id === f.parent_id);
            if (f.tags?.length) rows = rows.filter((x) => (tags[x.id] ?? []).some((t) => f.tags!.includes(t)));
            const key = (x: Action) => (req.sort === "due_date_asc" ? (x.due_date ?? 0) : rank[x.priority]);
            if (req.sort === "due_date_asc") rows = rows.filter((x) => x.due_date !== null);
            rows.sort((x, y) => key(x) - key(y) || x.id.localeCompare(y.id));
            if (req.after) {
              const [v, id] = JSON.parse(req.after) as [number, string];
              rows = rows.filter((x) => key(x) > v || (key(x) === v && x.id > id));
            }
            const page = rows.slice(0, req.limit ?? 50);
            const more = rows.length > page.length;
            const last = page[page.length - 1];
            return {
              actions: page,
              has_more: more,
              next_cursor: more && last ? JSON.stringify([key(last), last.id]) : null,
            };
          }
          case "cmd_plan_action_list_tags_for_action":
            return tags[a.actionId as string] ?? [];
          case "cmd_plan_action_list_sources_for_actions":
            return Object.fromEntries((a.actionIds as string[]).map((id) => [id, []]));
          case "cmd_plan_action_list_all_tags":
            return [...new Set(Object.values(tags).flat())].sort();
          case "cmd_plan_action_get_stats":
            return {
              by_status: { todo: all.length, in_progress: 0, waiting: 0, done: 0, cancelled: 0 },
              by_priority: { critical: 0, high: 0, medium: all.length, low: 0 },
              overdue: 0,
              due_this_week: 0,
              orphan_count: 0,
              total: all.length,
            };
          default:
            throw { kind: "Internal", message: `unexpected ${cmd}` };
        }
      },
    },
  };
}

async function settle() {
  for (let i = 0; i < 40; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

describe("the list", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("pages through 500 actions by due date, each shown once and in order", async () => {
    const all = Array.from({ length: 500 }, (_, i) =>
      // Due dates repeat so that pages end inside a run of equal dates.
      action(`id${String(i).padStart(4, "0")}`, { due_date: 1_700_000_000_000 + Math.floor(i / 7) * 3_600_000 }),
    );
    all.push(action("nodue"));
    const core = fakeCore(all, {});
    setBridgeForTests(core.bridge);
    await act(() => render(<TasksScreen />, root));
    await settle();
    const sort = root.querySelector<HTMLSelectElement>("#tasks-sort")!;
    const tree = root.querySelector<HTMLInputElement>("#tasks-tree")!;
    await act(() => {
      tree.click();
    });
    await settle();
    await act(() => {
      sort.value = "due_date_asc";
      sort.dispatchEvent(new Event("change"));
    });
    // The box does not fill in jsdom (no layout), so the screen keeps asking until the end.
    await settle();
    for (let i = 0; i < 20 && root.querySelector("#tasks-more"); i++) {
      await act(() => root.querySelector<HTMLButtonElement>("#tasks-more")!.click());
      await settle();
    }
    const ids = [...root.querySelectorAll("#tasks-list li.task")].map((li) => li.getAttribute("data-id"));
    expect(ids.length).toBe(500);
    expect(new Set(ids).size).toBe(500);
    expect(ids).toEqual(all.slice(0, 500).map((a) => a.id));
    const byDue = core.calls.filter((c) => c.sort === "due_date_asc");
    expect(byDue.length).toBe(10);
    expect(byDue.every((c) => c.filter?.parent_id === undefined)).toBe(true);
  }, 60_000);

  it("unfolds sub-actions under their parent and shows tags", async () => {
    const all = [
      action("p", { title: "Projet" }),
      action("c1", { parent_id: "p", depth: 1, title: "Enfant" }),
      action("g1", { parent_id: "c1", depth: 2, title: "Petit-enfant" }),
    ];
    setBridgeForTests(fakeCore(all, { c1: ["urgent"] }).bridge);
    await act(() => render(<TasksScreen />, root));
    await settle();
    expect([...root.querySelectorAll("li.task")].map((li) => li.getAttribute("data-id"))).toEqual(["p"]);
    await act(() => root.querySelector<HTMLButtonElement>('li[data-id="p"] .task-toggle')!.click());
    await settle();
    await act(() => root.querySelector<HTMLButtonElement>('li[data-id="c1"] .task-toggle')!.click());
    await settle();
    const g = root.querySelector('li[data-id="p"] li[data-id="c1"] li[data-id="g1"]');
    expect(g).not.toBeNull();
    // The deepest level neither unfolds nor takes a sub-action.
    expect(g!.querySelector("button.task-toggle")).toBeNull();
    expect(root.querySelector('li[data-id="c1"] > .task-row .chips')!.textContent).toBe("urgent");
    expect(root.querySelector("#tasks-tag-filter")!.textContent).toContain("urgent");
  });
});
