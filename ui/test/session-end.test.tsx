// What a session showed ends with it: one account signs in, opens every screen and its things, and
// signs out; another signs in on the same page (not reloaded) and opens every screen again. Nothing
// of the first account shows, nor stays in what the page keeps beside its screens.

import { Signal } from "@preact/signals";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterAll, describe, expect, it, vi } from "vitest";
import { Frame } from "../src/app/Frame";
import * as linkedTasks from "../src/app/links/tasks";
import * as opened from "../src/app/opened/logic";
import { navigate } from "../src/app/router";
import { ROUTES, type Screen } from "../src/app/routes";
import { enterSession, logout, onSessionEnd, phase, sessionSignal, sessionStore } from "../src/app/session";
import { setBridgeForTests } from "../src/core/bridge";
import * as errors from "../src/core/errors";
import { t } from "../src/core/i18n";
import { chatStore } from "../src/screens/assistant/chatStore";
import { mcpStore } from "../src/app/work/mcp";
import { calendarStore } from "../src/screens/calendar/store";
import { calendarServersStore } from "../src/screens/calendar/servers";
import { dashboardsStore } from "../src/screens/dashboards/store";
import { contactsStore } from "../src/screens/mail/contacts";
import { transferStore } from "../src/screens/mail/transfer";
import { mailStore } from "../src/screens/mail/store";
import { notesStore } from "../src/screens/notes/store";

const FIRST = "Aurélie";
const now = Date.now();
const at = { created_at: now, updated_at: now };

/** What the first account's core holds, each thing named after her; the second's holds nothing. */
function firstAccount(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "cmd_auth_get_profile":
      return { id: "u1", display_name: FIRST, email: "aurelie@example.org" };
    case "cmd_scribo_list_document_heads":
      return [
        {
          id: "d1",
          title: `Rapport ${FIRST}`,
          content_json: "",
          content_text: null,
          color_id: null,
          color_hex: null,
          deleted_at: null,
          page_properties: null,
          ...at,
        },
      ];
    case "cmd_nuvra_list_note_heads":
      return [
        { id: "n1", title: `Carnet ${FIRST}`, color_id: null, color_hex: null, deleted_at: null, pinned: false, ...at },
      ];
    case "cmd_celva_list_spreadsheets":
      return [
        { id: "s1", name: `Budget ${FIRST}`, description: null, last_opened_at: null, active_sheet_id: null, ...at },
      ];
    case "cmd_slidra_list_decks":
      return [{ id: "k1", name: `Exposé ${FIRST}`, size_bytes: 10, ...at }];
    case "cmd_plan_action_list_actions":
      return { actions: [action()], next_cursor: null, has_more: false };
    case "cmd_dayra_list_events":
      return { occurrences: [occurrence()], occurrence_count: 1, truncated: false, cut_short: [] };
    case "cmd_mindro_list_conversations":
      return [{ id: "c1", title: `Question de ${FIRST}`, message_count: 1, ...at }];
    case "cmd_mindro_get_conversation":
      return {
        conversation: { id: "c1", title: `Question de ${FIRST}`, message_count: 1, ...at },
        messages: [message()],
      };
    case "cmd_bi_list_dashboards":
      return [dashboard()];
    case "cmd_postel_list_accounts":
      return [mailAccount()];
    case "cmd_postel_list_folders":
      return [inbox()];
    case "cmd_postel_list_messages":
      return [mailItem()];
    case "cmd_postel_sync_folder":
      return { added: 0, updated: 0, removed: 0, reset: false, more: false, folder: inbox() };
    case "cmd_postel_open_message":
      return {
        item: { ...mailItem(), flags: 1, bodyLocal: true },
        cc: [],
        replyTo: [],
        messageId: "m@x",
        inReplyTo: "",
        references: "",
        text: `Bonjour ${FIRST}`,
        html: "",
        attachments: [],
      };
    case "cmd_carnet_list_books":
      return [{ id: "b1", name: `Contacts ${FIRST}`, kind: "local", url: "", count: 1, syncedAt: 0 }];
    default:
      return secondAccount(cmd, args);
  }
}

function secondAccount(cmd: string, _args: Record<string, unknown>): unknown {
  if (cmd === "cmd_auth_get_profile") return { id: "u2", display_name: "Bastien", email: "bastien@example.org" };
  if (cmd === "cmd_app_take_opened_files") return { paths: [], refused: [] };
  if (cmd === "cmd_plan_action_list_actions") return { actions: [], next_cursor: null, has_more: false };
  if (cmd === "cmd_dayra_list_events") return { occurrences: [], occurrence_count: 0, truncated: false, cut_short: [] };
  return /list|search/.test(cmd) ? [] : null;
}

const action = () => ({
  id: "a1",
  tenant_id: "u1",
  parent_id: null,
  title: `Relancer ${FIRST}`,
  description: null,
  status: "todo",
  priority: "medium",
  due_date: null,
  depth: 0,
  completed_at: null,
  recurrence_rule: null,
  tzid: null,
  reminder_minutes: null,
  ...at,
});
const occurrence = () => ({
  event: {
    id: "e1",
    title: `Dîner ${FIRST}`,
    description: null,
    location: null,
    starts_at: now,
    ends_at: now + 3_600_000,
    all_day: false,
    color_id: null,
    color_hex: null,
    recurrence_rule: null,
    recurrence_exceptions: null,
    reminder_minutes: null,
    metadata: null,
    korvan_action_id: null,
    tzid: null,
    source_uid: null,
    series_id: null,
    original_starts_at: null,
    calendar_id: null,
    floating: false,
    attendees: [],
    organizer: null,
    dav_state: null,
    ...at,
  },
  occurrence_starts_at: now,
  occurrence_ends_at: now + 3_600_000,
  is_recurring: false,
  occurrence_id: "e1",
});
const message = () => ({
  id: "m1",
  role: "user",
  content: [{ type: "text", text: `Que sait-on de ${FIRST} ?` }],
  sources: [],
  provider: null,
  model: null,
  stopped: false,
  created_at: now,
  interrupted: false,
});
const dashboard = () => ({
  id: "t1",
  name: `Ventes ${FIRST}`,
  definition_json: JSON.stringify({
    version: 1,
    sources: [],
    params: [],
    tiles: [{ title: `Chiffre ${FIRST}`, sql: "SELECT 1", chart: { kind: "none", x: "", y: "" } }],
  }),
  ...at,
});
const mailAccount = () => ({
  id: "p1",
  email: "aurelie@example.org",
  displayName: FIRST,
  imapHost: "127.0.0.1",
  imapPort: 993,
  smtpHost: "127.0.0.1",
  smtpPort: 465,
  useTls: true,
  username: "aurelie",
  imapSecurity: "tls",
  smtpSecurity: "tls",
  auth: "password",
});
const inbox = () => ({
  id: "f1",
  name: "INBOX",
  displayName: `Reçus ${FIRST}`,
  delimiter: "/",
  specialUse: "inbox",
  total: 1,
  unseen: 0,
  complete: true,
  syncedAt: 0,
});
const mailItem = () => ({
  id: 7,
  folderId: "f1",
  uid: 7,
  threadId: "t7",
  subject: `Pour ${FIRST}`,
  fromName: FIRST,
  fromEmail: "aurelie@example.org",
  to: [],
  date: now,
  flags: 0,
  hasAttachments: false,
  snippet: `Bonjour ${FIRST}`,
  bodyLocal: true,
});

/** Every signal a module exports, by its name: the state the page keeps beside its screens. */
function signalsOf(modules: Record<string, Record<string, unknown>>): Map<string, Signal> {
  const found = new Map<string, Signal>();
  for (const [m, exports] of Object.entries(modules)) {
    for (const [name, value] of Object.entries(exports)) if (value instanceof Signal) found.set(`${m}.${name}`, value);
  }
  return found;
}

const KEPT = signalsOf({
  linkedTasks,
  opened,
  errors,
});

/** The stores made for the session signed in, by screen. */
const sessionStores = () => ({
  notes: notesStore(),
  calendar: calendarStore(),
  calendarServers: calendarServersStore(),
  dashboards: dashboardsStore(),
  chat: chatStore(),
  mcp: mcpStore(),
  mail: mailStore(),
  contacts: contactsStore(),
  transfer: transferStore(),
});

/** Every signal the session's stores hold. */
const signalsOfStores = (stores: object) => signalsOf(stores as Record<string, Record<string, unknown>>);

/** The names of the signals whose value still tells of the first account. */
function firstAccountLeft(signals: Map<string, Signal>): string[] {
  return [...signals].filter(([, s]) => JSON.stringify(s.peek() ?? null).includes(FIRST)).map(([name]) => name);
}

function App() {
  return phase.value.kind === "in" ? <Frame /> : <p id="signed-out">{t.app.logout}</p>;
}

const root = document.createElement("div");
document.body.append(root);
const main = () => root.querySelector("main")?.textContent ?? "";

async function openEveryScreen(): Promise<Map<Screen, string>> {
  const shown = new Map<Screen, string>();
  for (const s of Object.keys(ROUTES) as Screen[]) {
    if (s === "soon") continue;
    await act(() => navigate({ screen: s } as never));
    // The screens' code comes in by dynamic import, then their lists from the core.
    await vi.waitFor(
      async () => {
        await act(() => new Promise((r) => setTimeout(r, 0)));
        expect(main()).not.toBe("");
        expect(main()).not.toContain(t.app.loading);
      },
      { timeout: 20_000, interval: 5 },
    );
    // Some lists are asked for after the first frame is painted.
    for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 25)));
    shown.set(s, main());
  }
  return shown;
}

describe("the end of a session", () => {
  afterAll(() => {
    render(null, root);
    setBridgeForTests(undefined);
  });

  it("leaves nothing of one account to the next one signed in on the same page", async () => {
    let core = firstAccount;
    setBridgeForTests({
      invoke: (cmd, args) => Promise.resolve(core(cmd, (args ?? {}) as Record<string, unknown>)),
      listen: () => () => {},
    });
    await act(() => enterSession());
    render(<App />, root);

    // The first account's things, shown: each list, and an opened message, dashboard, conversation and note.
    const first = await openEveryScreen();
    for (const s of [
      "documents",
      "notes",
      "sheets",
      "calendar",
      "tasks",
      "decks",
      "assistant",
      "dashboards",
      "mail",
    ] as Screen[])
      expect(first.get(s), s).toContain(FIRST);
    await act(async () => {
      await mailStore().open(mailItem() as never);
      dashboardsStore().load(dashboard());
      await chatStore().openConversation("c1");
      await contactsStore().showBooks();
      // An .mbox file chosen for an import, its destination not yet said.
      transferStore().choice.value = { path: `/home/${FIRST}.mbox`, into: "new", name: FIRST };
      await notesStore().open("n1");
      linkedTasks.taskToOpen.value = "a1";
      opened.pendingSource.value = { name: `Fichier ${FIRST}`, path: "/x.csv", kind: "csv" } as never;
    });
    const firstStores = sessionStores();
    expect(firstStores.mail.opened.value?.text).toContain(FIRST);
    expect(firstStores.dashboards.current.value.name).toContain(FIRST);
    expect(firstStores.chat.messages.value).toHaveLength(1);
    expect(firstStores.notes.note.value?.title ?? firstStores.notes.heads.value[0]?.title).toContain(FIRST);
    expect(JSON.stringify(firstStores.calendar.occurrences.value)).toContain(FIRST);
    expect(firstAccountLeft(KEPT).length).toBeGreaterThan(0);
    expect(firstAccountLeft(signalsOfStores(firstStores)).length).toBeGreaterThan(0);

    await act(() => logout());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(root.querySelector("#signed-out")).not.toBeNull();
    expect(root.textContent).not.toContain(FIRST);
    // Signed out, behind the sign-in screen: nothing kept.
    expect(firstAccountLeft(KEPT)).toEqual([]);
    const after = sessionStores();
    for (const [name, store] of Object.entries(after))
      expect(store, name).not.toBe(firstStores[name as keyof typeof firstStores]);

    core = secondAccount;
    await act(() => enterSession());
    const second = await openEveryScreen();
    for (const [s, text] of second) expect(text, s).not.toContain(FIRST);
    expect(firstAccountLeft(KEPT)).toEqual([]);
    expect(firstAccountLeft(signalsOfStores(sessionStores()))).toEqual([]);
  }, 90_000);
});

describe("an answer of the first account's core that comes after its session ended", () => {
  afterAll(() => setBridgeForTests(undefined));

  it("lands in the store it was asked for, not in the next session's", async () => {
    render(null, root);
    // The answers the first account's core gives, while they are held; the second account's come at once.
    const firstLate: Record<string, unknown> = {
      cmd_bi_list_dashboards: [dashboard()],
      cmd_mindro_list_conversations: [{ id: "c1", title: `Question de ${FIRST}`, message_count: 1, ...at }],
      cmd_mindro_chat_send: {
        conversation_id: "c1",
        question: message(),
        answer: { ...message(), id: "m2", role: "assistant" },
        own_data_refused: false,
      },
      cmd_postel_list_accounts: [mailAccount()],
      cmd_mcp_status: {
        url: "http://127.0.0.1:4000/mcp",
        port: 4000,
        token: `jeton-${FIRST}`,
        tools: 4,
        token_kept: true,
        token_store_error: null,
        moved_from_port: null,
        port_held_by: null,
      },
    };
    const held: (() => void)[] = [];
    let first = true;
    setBridgeForTests({
      invoke: (cmd, args) => {
        if (first && cmd in firstLate) return new Promise((r) => held.push(() => r(firstLate[cmd])));
        return Promise.resolve((first ? firstAccount : secondAccount)(cmd, (args ?? {}) as Record<string, unknown>));
      },
      listen: () => () => {},
    });
    await act(() => enterSession());
    const asked = [
      dashboardsStore().refreshSaved(),
      chatStore().loadConversations(),
      chatStore().send(`Que sait-on de ${FIRST} ?`),
      mcpStore().refresh(),
      mailStore().loadAccounts(),
    ];
    const firstStores = sessionStores();
    expect(held).toHaveLength(asked.length);

    await act(() => logout());
    first = false;
    await act(() => enterSession());
    const secondStores = sessionStores();
    await act(async () => {
      for (const answer of held) answer();
      await Promise.all(asked);
    });

    expect(firstAccountLeft(KEPT)).toEqual([]);
    expect(firstAccountLeft(signalsOfStores(secondStores))).toEqual([]);
    expect(secondStores.mcp.status.value).toBeNull();
    // Where they went: the first session's stores, no longer reachable from the page.
    expect(firstAccountLeft(signalsOfStores(firstStores))).toEqual(
      expect.arrayContaining(["dashboards.saved", "chat.messages", "mcp.status", "mail.accounts"]),
    );
  });
});

describe("the session's own state", () => {
  it("gives each session a fresh value and store, and runs every end even when one fails", () => {
    const list = sessionSignal<string[]>(() => []);
    list.value = ["kept"];
    let made = 0;
    const store = sessionStore(() => ({ n: ++made }));
    const before = store();
    expect(store()).toBe(before);
    const ran: string[] = [];
    const stopA = onSessionEnd(() => {
      throw new Error("a broken end");
    });
    const stopB = onSessionEnd(() => ran.push("b"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setBridgeForTests({ invoke: () => Promise.resolve(null), listen: () => () => {} });
    return logout().then(() => {
      expect(list.value).toEqual([]);
      expect(store()).not.toBe(before);
      expect(store().n).toBe(2);
      expect(ran).toEqual(["b"]);
      stopA();
      stopB();
      warn.mockRestore();
      setBridgeForTests(undefined);
    });
  });
});
