// The error line every screen shows: a failed action says why, and the next action of the screen
// that succeeds takes the message away — not only a second try of the same action. Each screen's
// store is driven through a fake core where one command refuses until it is mended.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LastError } from "../src/app/lastError";
import { ErrorLine, useAction } from "../src/app/ui";
import { setBridgeForTests } from "../src/core/bridge";
import { UserError } from "../src/core/errors";
import type { Action, BiDashboard, MailItem } from "../src/core/records";
import { AuditPanel } from "../src/screens/assistant/AuditPanel";
import { ChatStore } from "../src/screens/assistant/chatStore";
import { RecoveryPhrase, RestoreBackup } from "../src/screens/auth/AuthScreens";
import { SheetStore } from "../src/screens/sheets/store";
import { CalendarStore } from "../src/screens/calendar/store";
import { SidePanel } from "../src/screens/dashboards/SidePanel";
import { dashboardsStore, DashboardsStore } from "../src/screens/dashboards/store";
import { emptyDeck } from "../src/screens/decks/model";
import { DecksStore } from "../src/screens/decks/store";
import { createFilesStore } from "../src/screens/files/store";
import { MailStore } from "../src/screens/mail/store";
import { NotesStore } from "../src/screens/notes/store";
import { TasksStore } from "../src/screens/tasks/store";

const REFUSED = "Le cœur refuse cette demande.";

/** A fake core: every command answers `answers[cmd]` (null when absent), except the broken one. */
function fakeCore(answers: Record<string, unknown>) {
  const core = {
    broken: null as string | null,
    calls: [] as string[],
  };
  setBridgeForTests({
    invoke: async (cmd) => {
      core.calls.push(cmd);
      if (cmd === core.broken) throw { kind: "InvalidInput", message: REFUSED };
      const a = answers[cmd];
      return typeof a === "function" ? (a as () => unknown)() : (a ?? null);
    },
    listen: () => () => {},
  });
  return core;
}

function action(id: string): Action {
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
  };
}

const letter = { id: "m1", flags: 0, threadId: "", date: 0 } as unknown as MailItem;
const board = { id: "b1", name: "Ventes" } as unknown as BiDashboard;
const pdf = { name: "devis.pdf", path: "/home/u/devis.pdf", folder: false };

interface Case<S> {
  screen: string;
  make: () => S;
  /** The command that refuses, and the action that calls it. */
  broken: string;
  fails: (s: S) => Promise<unknown> | unknown;
  /** Another action of the same screen, run once the core answers again. */
  succeeds: (s: S) => Promise<unknown> | unknown;
  error: (s: S) => string | null;
  answers?: Record<string, unknown>;
}

/** A case of the table, its store's type checked against its own steps. */
const caseOf = <S,>(c: Case<S>) => c as unknown as Case<unknown>;

const cases: Case<unknown>[] = [
  caseOf({
    screen: "tasks: a refused creation, then a change of another action",
    make: () => new TasksStore(),
    broken: "cmd_plan_action_create_action",
    fails: (s: TasksStore) => s.create("Relancer le devis"),
    succeeds: (s: TasksStore) => s.patch("a1", { title: "Relancer" }),
    error: (s: TasksStore) => s.error.value,
    answers: { cmd_plan_action_update_action: action("a1"), cmd_plan_action_list_all_tags: [] },
  }),
  caseOf({
    screen: "notes: a refused new note, then a search",
    make: () => new NotesStore(),
    broken: "cmd_nuvra_create_note",
    fails: (s: NotesStore) => s.create("Océan"),
    succeeds: (s: NotesStore) => ((s.query.value = "mer"), s.search("mer")),
    error: (s: NotesStore) => s.listError.value,
    answers: { cmd_nuvra_search_notes: [] },
  }),
  caseOf({
    screen: "spreadsheet: a refused new sheet, then a cell edit",
    make: () => new SheetStore("b1"),
    broken: "cmd_celva_create_sheet",
    fails: (s: SheetStore) => s.addSheet(),
    succeeds: (s: SheetStore) => s.writeStep("Saisie", { cell_writes: [] }, { cell_writes: [] }),
    error: (s: SheetStore) => s.error.value,
  }),
  caseOf({
    screen: "decks: a refused save, then a version made",
    make: () => {
      const s = new DecksStore();
      s.openId.value = "d1";
      return s;
    },
    broken: "cmd_slidra_update_deck",
    fails: (s: DecksStore) => (s.change(emptyDeck(), "Bilan"), s.flush()),
    succeeds: (s: DecksStore) => s.createVersion("Avant la réunion"),
    error: (s: DecksStore) => s.error.value,
    answers: { cmd_slidra_list_deck_snapshots: [] },
  }),
  caseOf({
    screen: "files: a refused rename, then a PDF's text read",
    make: () => createFilesStore(),
    broken: "cmd_filra_rename",
    fails: (s: ReturnType<typeof createFilesStore>) => s.rename(pdf, "offre.pdf"),
    succeeds: (s: ReturnType<typeof createFilesStore>) => s.readPdfText(pdf),
    error: (s: ReturnType<typeof createFilesStore>) => s.error.value,
    answers: { cmd_filra_extract_pdf_text: "Devis n° 12" },
  }),
  caseOf({
    screen: "calendar: colours not read, then the month listed",
    make: () => new CalendarStore(),
    broken: "cmd_dayra_list_colors",
    fails: (s: CalendarStore) => (s.start(), Promise.resolve()),
    succeeds: (s: CalendarStore) => s.load(0, 86_400_000),
    error: (s: CalendarStore) => s.error.value,
    answers: { cmd_dayra_list_events: { occurrences: [], truncated: false, occurrence_count: 0, cut_short: [] } },
  }),
  caseOf({
    screen: "mail: a refused deletion, then a flag set",
    make: () => new MailStore(),
    broken: "cmd_postel_delete",
    fails: (s: MailStore) => s.remove(letter),
    succeeds: (s: MailStore) => s.toggleFlag(letter, 1),
    error: (s: MailStore) => s.error.value,
    answers: { cmd_postel_set_flags: true },
  }),
  caseOf({
    screen: "dashboards: a refused save, then a dashboard deleted",
    make: () => new DashboardsStore(),
    broken: "cmd_bi_create_dashboard",
    fails: (s: DashboardsStore) => s.save(),
    succeeds: (s: DashboardsStore) => s.deleteDashboard(board),
    error: (s: DashboardsStore) => s.error.value,
    answers: { cmd_bi_list_dashboards: [] },
  }),
  caseOf({
    screen: "assistant: a refused rename, then a search of the conversations",
    make: () => new ChatStore(),
    broken: "cmd_mindro_rename_conversation",
    fails: (s: ChatStore) => s.rename("c1", "Budget"),
    succeeds: (s: ChatStore) => s.search("budget"),
    error: (s: ChatStore) => s.chatError.value,
    answers: { cmd_mindro_search_conversations: [] },
  }),
];

describe("a screen's error after a later success", () => {
  afterEach(() => setBridgeForTests(undefined));

  it.each(cases.map((c) => [c.screen, c] as const))("%s", async (_, c) => {
    const core = fakeCore(c.answers ?? {});
    const s = c.make();
    core.broken = c.broken;
    await c.fails(s);
    // A failure reported by a promise the action did not wait for arrives a moment later.
    await new Promise((r) => setTimeout(r, 0));
    expect(core.calls).toContain(c.broken);
    // Each screen says it in its own words, around the core's sentence.
    expect(c.error(s)).toContain(REFUSED);
    core.broken = null;
    await c.succeeds(s);
    expect(c.error(s)).toBeNull();
  });
});

/** A screen drawn against the fake core, and the steps a user takes on it. */
interface Drawn {
  screen: string;
  draw: () => preact.JSX.Element;
  broken: string;
  /** The steps that fail, one drawing after another (none: the drawing's own first reading fails). */
  fails?: ((root: HTMLElement) => void)[];
  succeeds: (root: HTMLElement) => void;
  line: string;
  answers?: Record<string, unknown>;
}

const DashboardsSide = () => (
  <>
    <SidePanel sampleSql="" onSampleSql={() => {}} />
    <ErrorLine error={dashboardsStore().error.value} />
  </>
);

const click = (id: string) => (root: HTMLElement) => root.querySelector<HTMLElement>(id)!.click();
const typed = (box: HTMLInputElement, value: string) => {
  box.value = value;
  box.dispatchEvent(new Event("input", { bubbles: true }));
};

const drawn: Drawn[] = [
  {
    screen: "the assistant's log: not read, then erased",
    draw: () => <AuditPanel />,
    broken: "cmd_mindro_list_audit_log",
    succeeds: (root) => root.querySelector<HTMLButtonElement>(".ai-audit button")!.click(),
    line: ".ai-audit .error",
    answers: { cmd_mindro_list_audit_log: [] },
  },
  {
    screen: "restoring a backup: a typed path refused, then a file picked",
    draw: () => <RestoreBackup />,
    broken: "cmd_backup_restore",
    fails: [
      (root) => {
        typed(root.querySelector<HTMLInputElement>("input[name=path]")!, "/tmp/ancienne.vxbak");
        typed(root.querySelector<HTMLInputElement>("input[name=password]")!, "mot-de-passe");
        root.querySelector("form")!.requestSubmit();
      },
    ],
    succeeds: click("#restore-pick"),
    line: "form .error",
    answers: { "plugin:dialog|open": "/home/u/valtrix.valtrix-backup" },
  },
  {
    screen: "the recovery phrase: the session refused, then the phrase printed",
    draw: () => <RecoveryPhrase phrase={"abandon ".repeat(23) + "art"} />,
    broken: "cmd_auth_get_profile",
    fails: [click("#noted"), click("#phrase-continue")],
    succeeds: click("#phrase-print"),
    line: ".error",
  },
  {
    screen: "dashboards: a typed path refused, then a file picked with « Parcourir… »",
    draw: () => <DashboardsSide />,
    broken: "cmd_bi_describe_source",
    fails: [
      click("#dash-add-file"),
      (root) => {
        const [name, path] = root.querySelectorAll<HTMLInputElement>(".dash-form input[type=text]");
        typed(name!, "ventes");
        typed(path!, "/tmp/ventes.csv");
      },
      (root) => root.querySelector<HTMLFormElement>(".dash-form")!.requestSubmit(),
    ],
    succeeds: click("#dash-browse"),
    line: ".error",
    answers: { "plugin:dialog|open": "/home/u/ventes.csv" },
  },
];

describe("a drawn screen's error after a later success", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    dashboardsStore().reset();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });
  // A step, then what it started: the readings its effects asked for, and their answers drawn.
  const step = async (fn: (root: HTMLElement) => void) => {
    await act(() => fn(root));
    await act(() => new Promise((r) => setTimeout(r, 0)));
  };

  it.each(drawn.map((c) => [c.screen, c] as const))("%s", async (_, c) => {
    const core = fakeCore(c.answers ?? {});
    core.broken = c.broken;
    await step(() => render(c.draw(), root));
    for (const f of c.fails ?? []) await step(f);
    expect(core.calls).toContain(c.broken);
    expect(root.querySelector(c.line)!.textContent).toContain(REFUSED);
    core.broken = null;
    await step(c.succeeds);
    expect(root.querySelector(c.line)!.textContent).toBe("");
  });
});

describe("the error line", () => {
  it.each([
    [
      "format non reconnu\u00a0: choisissez un fichier .pptx ou .odp",
      "Format non reconnu\u00a0: choisissez un fichier .pptx ou .odp",
    ],
    ["échec de la lecture", "Échec de la lecture"],
    ["Déjà une phrase.", "Déjà une phrase."],
    ["`ollama serve` ne répond pas", "`ollama serve` ne répond pas"],
  ])("says %j as a sentence", async (said, shown) => {
    const host = document.createElement("div");
    await act(() => render(<ErrorLine error={said} />, host));
    expect(host.textContent).toBe(shown.replace(/`/g, ""));
    render(null, host);
  });

  it("keeps a failure said while a success was under way: nested or beside it", async () => {
    const line = new LastError();
    line.fail(new Error("avant"));
    let release!: () => void;
    const slow = line.attempt(() => new Promise<void>((r) => (release = r)));
    await line.attempt(() => Promise.reject(new UserError(REFUSED)));
    release();
    await slow;
    expect(line.text.value).toBe(REFUSED);
    // An action that runs a failing one inside and goes on does not hide that failure.
    const inner = () => line.tried(() => Promise.reject(new UserError("Liste illisible.")));
    expect(await line.tried(async () => void (await inner()))).toBe(true);
    expect(line.text.value).toBe("Liste illisible.");
    // The next success that owes nothing to a failure clears the line.
    expect(await line.attempt(async () => 7)).toBe(7);
    expect(line.text.value).toBeNull();
  });

  describe("shared by the actions of a view", () => {
    let root: HTMLElement;
    beforeEach(() => {
      root = document.createElement("div");
      document.body.appendChild(root);
    });
    afterEach(() => {
      render(null, root);
      root.remove();
    });

    it("is cleared by another action's success", async () => {
      const line = new LastError();
      let fail = true;
      function Panel() {
        const load = useAction(async () => {
          if (fail) throw new UserError(REFUSED);
        }, line);
        const save = useAction(async () => {}, line);
        return (
          <div>
            <button id="load" onClick={() => void load.run()} />
            <button id="save" disabled={save.busy} onClick={() => void save.run()} />
            <ErrorLine error={load.error} />
          </div>
        );
      }
      await act(() => render(<Panel />, root));
      const click = (id: string) =>
        act(async () => {
          root.querySelector<HTMLButtonElement>(id)!.click();
          await new Promise((r) => setTimeout(r, 0));
        });
      await click("#load");
      expect(root.querySelector(".error")!.textContent).toBe(REFUSED);
      fail = false;
      await click("#save");
      expect(root.querySelector(".error")!.textContent).toBe("");
    });
  });
});
