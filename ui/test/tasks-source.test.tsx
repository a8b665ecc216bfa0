// Linking a task to its source by picking it by its title; the filters folded away.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { SourcePicker, type SourceChoice } from "../src/screens/tasks/SourcePicker";
import { sourceItems } from "../src/screens/tasks/store";
import { activeFilters } from "../src/screens/tasks/TasksScreen";
import { NO_PICKERS } from "../src/screens/tasks/model";

const DAY = 86_400_000;

function fake() {
  const now = Date.now();
  const occ = (id: string, title: string, at: number) => ({
    occurrence_id: `${id}@${at}`,
    event: { id, title },
    occurrence_starts_at: at,
    occurrence_ends_at: at + 3600_000,
  });
  setBridgeForTests({
    listen: () => () => {},
    invoke: async (cmd: string) => {
      switch (cmd) {
        case "cmd_nuvra_list_note_heads":
          return [
            { id: "n2", title: "Zèbre" },
            { id: "n1", title: "Âne" },
            { id: "n3", title: "" },
          ];
        case "cmd_scribo_list_document_heads":
          return [{ id: "d1", title: "Le phare" }];
        case "cmd_dayra_list_events":
          return {
            occurrences: [
              occ("e1", "Cours", now - 7 * DAY),
              occ("e1", "Cours", now + 7 * DAY),
              occ("e1", "Cours", now + 14 * DAY),
              occ("e2", "Passé", now - DAY),
            ],
            occurrence_count: 4,
            truncated: false,
            cut_short: [],
          };
        default:
          return [];
      }
    },
  });
  return now;
}

describe("the source picker", () => {
  afterEach(() => setBridgeForTests(undefined));
  it("lists the user's items by title, each event once at its next date", async () => {
    const now = fake();
    expect((await sourceItems("nuvra_note")).map((i) => i.label)).toEqual(["Âne", "Sans titre", "Zèbre"]);
    const events = await sourceItems("dayra_event");
    expect(events.map((e) => [e.id, e.label])).toEqual([
      ["e2", "Passé"],
      ["e1", "Cours"],
    ]);
    expect(events[1]!.hint).toBe(
      new Date(now + 7 * DAY).toLocaleDateString("fr-FR", { day: "numeric", month: "short", year: "numeric" }),
    );
  });
  it("links the document chosen by its title", async () => {
    fake();
    const root = document.createElement("div");
    document.body.appendChild(root);
    const picked: SourceChoice[] = [];
    await act(() =>
      render(
        <SourcePicker
          onPick={(c) => picked.push(c)}
          fail={(e) => {
            throw e;
          }}
        />,
        root,
      ),
    );
    const type = root.querySelector<HTMLSelectElement>("#task-source-type")!;
    type.value = "scribo_doc";
    await act(async () => void type.dispatchEvent(new Event("change", { bubbles: true })));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const item = root.querySelector<HTMLSelectElement>("#task-source-item")!;
    expect([...item.options].map((o) => o.textContent)).toEqual(["Choisir…", "Le phare"]);
    item.value = "d1";
    await act(async () => void item.dispatchEvent(new Event("change", { bubbles: true })));
    await act(async () => void root.querySelector<HTMLFormElement>("#task-source-form")!.requestSubmit());
    expect(picked).toEqual([{ type: "scribo_doc", id: "d1", label: "Le phare" }]);
    expect(root.querySelector("input")).toBeNull();
    render(null, root);
    root.remove();
  });
  it("counts the filters that narrow the list, not the order", () => {
    expect(activeFilters(NO_PICKERS)).toBe(0);
    expect(
      activeFilters({
        ...NO_PICKERS,
        status: ["todo", "done"],
        dueAfter: "2026-01-01",
        sort: "due_date_asc",
        tree: true,
      }),
    ).toBe(2);
  });
});
