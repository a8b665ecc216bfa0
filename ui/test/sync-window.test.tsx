// Sync in the window: the first launch's join (the folder from the system's dialog, the account's
// password or its recovery phrase, the session opened and sync turned on here, the refusals in
// French), and a text edited on two computers (the note's notice, the other text kept in place or
// beside; the document's, which leads to its versions; the settings' list).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import type { Note, ScriboDocument, SyncConflictView, SyncStatusView } from "../src/core/records";
import { endSession, phase, profile } from "../src/app/session";
import { JoinAccount } from "../src/screens/auth/JoinAccount";
import { tj } from "../src/screens/auth/joinText";
import { ConflictNotice, tc } from "../src/app/conflicts/ConflictNotice";
import { syncConflicts } from "../src/app/conflicts/store";
import { conflictsOf, keepBothTexts, keepOtherText, keepThisText } from "../src/screens/notes/conflicts";
import { notesStore } from "../src/screens/notes/store";
import { DocConflict } from "../src/screens/documents/DocConflict";
import { SyncConflicts } from "../src/screens/settings/SyncConflicts";
import { SyncPanel } from "../src/screens/settings/SyncPanel";
import { syncWords } from "../src/app/syncMessage";

type Call = [string, Record<string, unknown>];
const PROFILE = { user_id: "u", display_name: "Camille", email: "c@example.org", created_at: 0, updated_at: 0 };

let calls: Call[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const names = () => calls.map(([c]) => c);

beforeEach(() => {
  calls = [];
  answers = {};
  setBridgeForTests({
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const answer = answers[cmd];
      return answer ? answer(a) : null;
    },
    listen: () => () => {},
  });
});
afterEach(() => {
  setBridgeForTests(undefined);
  profile.value = null;
  endSession();
});

const flush = async () => {
  for (let i = 0; i < 12; i++) await act(() => Promise.resolve());
};

describe("joining a synced account at first launch", () => {
  let root: HTMLDivElement;
  beforeEach(async () => {
    root = document.createElement("div");
    document.body.append(root);
    phase.value = { kind: "join" };
    answers["plugin:dialog|open"] = () => "/media/cle/valtrix";
    answers["cmd_auth_get_profile"] = () => PROFILE;
    await act(() => render(<JoinAccount />, root));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  const set = (name: string, value: string) => {
    const el = root.querySelector(`[name=${name}]`) as HTMLInputElement | HTMLTextAreaElement;
    el.value = value;
  };
  const click = async (sel: string) => {
    await act(() => (root.querySelector(sel) as HTMLElement).click());
    await flush();
  };
  const submit = async () => {
    await act(() => (root.querySelector("#join-form") as HTMLFormElement).requestSubmit());
    await flush();
  };
  const error = () => root.querySelector(".error")?.textContent;

  it("joins from the folder chosen in the dialog, opens the session as the account and turns sync on here", async () => {
    await click("#join-choose");
    expect(root.querySelector("#join-folder")?.textContent).toContain("valtrix");
    set("email", " camille@example.org ");
    set("password", "phare-du-nord-7");
    await submit();
    const target = { kind: "folder", folder: "/media/cle/valtrix" };
    expect(calls.filter(([c]) => c.startsWith("cmd_sync_") || c.startsWith("cmd_auth_login"))).toEqual([
      ["cmd_sync_join", { target, password: undefined, secret: "phare-du-nord-7", recoveryPhrase: false }],
      ["cmd_auth_login", { email: "camille@example.org", password: "phare-du-nord-7" }],
      ["cmd_sync_configure", { target, password: undefined }],
      ["cmd_sync_status", {}],
    ]);
    expect(phase.value).toEqual({ kind: "in" });
  });

  it("joins with the recovery phrase and sets a new password, without asking the address", async () => {
    await click("#join-choose");
    await act(() => (root.querySelectorAll("input[name=join-with]")[1] as HTMLInputElement).click());
    expect(root.querySelector("[name=email]")).toBeNull();
    set("phrase", "  abandon\n ability   able ");
    set("newPassword", "nouveau-secret-9");
    set("confirm", "nouveau-secret-9");
    await submit();
    expect(calls.find(([c]) => c === "cmd_sync_join")?.[1]).toMatchObject({
      secret: "abandon ability able",
      recoveryPhrase: true,
    });
    expect(calls.find(([c]) => c === "cmd_auth_restore_with_recovery")?.[1]).toEqual({
      recoveryPhrase: "abandon ability able",
      newPassword: "nouveau-secret-9",
    });
    expect(names()).not.toContain("cmd_auth_login");
    expect(phase.value).toEqual({ kind: "in" });
  });

  it.each([
    ["WrongSecret", "Ce mot de passe (ou cette phrase) n'ouvre pas le compte de cet emplacement."],
    ["NotSetUp", "Rien à rejoindre ici\u00a0: cet emplacement ne contient aucun compte synchronisé."],
    ["Target", "Le serveur ou le dossier de synchronisation est injoignable."],
  ])("says the core's refusal %s in its own words and stays on the form", async (kind, message) => {
    answers["cmd_sync_join"] = () => {
      throw { kind, message };
    };
    await click("#join-choose");
    set("email", "camille@example.org");
    set("password", "mauvais");
    await submit();
    expect(error()).toBe(message);
    expect(names()).not.toContain("cmd_auth_login");
    expect(phase.value).toEqual({ kind: "join" });
    expect(root.querySelector("[role=status]")).toBeNull();
  });

  it("asks for the folder before anything, and for a server's address, user and password", async () => {
    set("email", "camille@example.org");
    set("password", "phare-du-nord-7");
    await submit();
    expect(error()).toBe(tj.chooseFirst);
    expect(names()).not.toContain("cmd_sync_join");

    await act(() => (root.querySelectorAll("input[name=join-kind]")[1] as HTMLInputElement).click());
    set("address", " https://dav.example.org/valtrix ");
    set("user", "camille");
    set("serverPassword", "mdp-serveur");
    set("email", "camille@example.org");
    set("password", "phare-du-nord-7");
    await submit();
    const target = { kind: "webdav", address: "https://dav.example.org/valtrix", user: "camille" };
    expect(calls.find(([c]) => c === "cmd_sync_join")?.[1]).toMatchObject({ target, password: "mdp-serveur" });
    expect(calls.find(([c]) => c === "cmd_sync_configure")?.[1]).toEqual({ target, password: "mdp-serveur" });
  });

  it("leaves for the sign-in screen when the account arrived but the address opens no session", async () => {
    answers["cmd_auth_login"] = () => {
      throw { kind: "InvalidCredentials" };
    };
    await click("#join-choose");
    set("email", "autre@example.org");
    set("password", "phare-du-nord-7");
    await submit();
    expect(phase.value).toEqual({ kind: "login" });
    expect(names()).not.toContain("cmd_sync_configure");
  });
});

describe("a note edited on two computers", () => {
  const conflict: SyncConflictView = {
    id: "c1",
    table: "nuvra_notes",
    rowId: "n1",
    name: "conflit — portable",
    text: "Version du portable",
    createdAt: 0,
  };
  const note = (content_md: string, id = "n1", title = "Carnet de bord") =>
    ({ id, title, content_md, content_text: content_md, pinned: false, created_at: 0, updated_at: 0 }) as Note;
  beforeEach(async () => {
    answers["cmd_sync_conflicts"] = () => [
      conflict,
      { ...conflict, id: "c2", rowId: "n2" },
      { ...conflict, id: "c3", table: "scribo_documents" },
    ];
    await syncConflicts().load();
  });

  it("lists the note's own conflicts only", () => {
    expect(conflictsOf("n1").map((c) => c.id)).toEqual(["c1"]);
  });

  it("keeps the other text in place of this one, then settles the conflict", async () => {
    answers["cmd_nuvra_update_note"] = (a) => note((a.patch as { content_md: string }).content_md);
    const notes = notesStore();
    notes.note.value = note("Version du bureau");
    expect(await keepOtherText(notes, conflict)).toBe(true);
    expect(calls.slice(-2)).toEqual([
      ["cmd_nuvra_update_note", { id: "n1", patch: { content_md: "Version du portable" } }],
      ["cmd_sync_resolve_conflict", { id: "c1" }],
    ]);
    expect(notes.note.value?.content_md).toBe("Version du portable");
    expect(notes.textFromCore.value).toEqual({ noteId: "n1", sent: "", text: "Version du portable" });
    expect(conflictsOf("n1")).toEqual([]);
  });

  it("keeps both: the other text becomes a note of its own beside this one", async () => {
    answers["cmd_nuvra_create_note"] = (a) => {
      const input = a.input as { title: string; content_md: string };
      return note(input.content_md, "n9", input.title);
    };
    expect(await keepBothTexts(notesStore(), conflict, "Carnet de bord")).toBe(true);
    expect(calls.find(([c]) => c === "cmd_nuvra_create_note")?.[1]).toEqual({
      input: { title: "Carnet de bord (conflit — portable)", content_md: "Version du portable" },
    });
    expect(names()).toContain("cmd_sync_resolve_conflict");
  });

  it("leaves the conflict open when writing the other text fails", async () => {
    answers["cmd_nuvra_update_note"] = () => {
      throw { kind: "DatabaseError", message: "busy" };
    };
    notesStore().note.value = note("Version du bureau");
    expect(await keepOtherText(notesStore(), conflict)).toBe(false);
    expect(names()).not.toContain("cmd_sync_resolve_conflict");
    expect(conflictsOf("n1").map((c) => c.id)).toEqual(["c1"]);
    expect(syncConflicts().error.value).toBe("La base de données n'a pas pu répondre. Réessayez dans un instant.");
    // Keeping this text settles it without writing anything.
    expect(await keepThisText(conflict)).toBe(true);
    expect(names().filter((c) => c === "cmd_nuvra_update_note")).toHaveLength(1);
  });

  it("names the version and shows the other text on demand", async () => {
    const root = document.createElement("div");
    await act(() =>
      render(
        <ConflictNotice conflict={conflict} what={tc.noteWhat} busy={false} keepThis={() => {}} keepOther={() => {}} />,
        root,
      ),
    );
    expect(root.querySelector("strong")?.textContent).toBe("Une version «\u00a0conflit — portable\u00a0» existe");
    expect(root.querySelector("#sync-conflict-text")).toBeNull();
    await act(() => (root.querySelector("#sync-conflict-show") as HTMLElement).click());
    expect(root.querySelector("#sync-conflict-text")?.textContent).toBe("Version du portable");
    render(null, root);
  });
});

describe("conflicts seen from a document and from the settings", () => {
  const conflicts: SyncConflictView[] = [
    { id: "d1", table: "scribo_documents", rowId: "doc1", name: "conflit — bureau", text: "{}", createdAt: 0 },
    { id: "n1", table: "nuvra_notes", rowId: "note1", name: "conflit — portable", text: "Autre", createdAt: 0 },
    { id: "c1", table: "celva_cells", rowId: "'s1', 2, 3", name: "conflit — portable", text: "42", createdAt: 0 },
  ];
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    answers["cmd_sync_conflicts"] = () => conflicts.filter((c) => !names().includes(`resolved:${c.id}`));
    answers["cmd_sync_resolve_conflict"] = (a) => {
      calls.push([`resolved:${String(a.id)}`, {}]);
      return null;
    };
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });
  const click = async (el: Element | null | undefined) => {
    await act(() => (el as HTMLElement).click());
    await flush();
  };

  it("a document's notice opens its versions, where the other text is, and keeping this text settles it", async () => {
    let shown = 0;
    const doc = { id: "doc1", title: "Rapport" } as ScriboDocument;
    await act(() => render(<DocConflict doc={doc} showVersions={() => shown++} />, root));
    await flush();
    expect(root.querySelector("strong")?.textContent).toBe("Une version «\u00a0conflit — bureau\u00a0» existe");
    expect(root.querySelector("#sync-conflict-other")).toBeNull();
    await click(root.querySelector("#sync-conflict-show"));
    expect(shown).toBe(1);
    expect(root.querySelector("#sync-conflict-text")).toBeNull();
    await click(root.querySelector("#sync-conflict-this"));
    expect(calls.find(([c]) => c === "cmd_sync_resolve_conflict")?.[1]).toEqual({ id: "d1" });
    expect(root.querySelector("#sync-conflict")).toBeNull();
  });

  it("the settings list every open conflict, open a note or a document, and mark one settled", async () => {
    await act(() => render(<SyncConflicts open={3} />, root));
    await flush();
    const rows = [...root.querySelectorAll("#sync-conflicts li")];
    expect(rows.map((r) => r.querySelector("span")?.textContent?.split(" · ").slice(0, 2))).toEqual([
      ["Document", "«\u00a0conflit — bureau\u00a0»"],
      ["Note", "«\u00a0conflit — portable\u00a0»"],
      ["Cellule", "«\u00a0conflit — portable\u00a0»"],
    ]);
    // A cell has no screen of its own to open here: only the note and the document offer it.
    expect(rows.map((r) => [...r.querySelectorAll("button")].map((b) => b.textContent))).toEqual([
      [tc.open, tc.settled],
      [tc.open, tc.settled],
      [tc.settled],
    ]);
    await click(rows[1]?.querySelector("button"));
    expect(location.hash).toBe("#/notes/note1");
    await click(rows[2]?.querySelector("button"));
    expect(calls.find(([c]) => c === "cmd_sync_resolve_conflict")?.[1]).toEqual({ id: "c1" });
    expect(root.querySelectorAll("#sync-conflicts li")).toHaveLength(2);
  });
});

describe("the settings' sync section says a refused set-up in the user's words", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    answers["cmd_sync_status"] = () => ({
      configured: true,
      enabled: false,
      kind: "folder",
      folder: "/media/cle/valtrix",
      address: "",
      user: "",
      running: false,
      step: "",
      done: 0,
      total: 0,
      lastSyncAt: null,
      message: null,
      nextTryAt: null,
      pendingChanges: 0,
      openConflicts: 0,
      refusedFiles: 0,
    });
    answers["cmd_sync_conflicts"] = () => [];
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  const refusedWith = async (refusal: { kind: string; message?: string }) => {
    answers["cmd_sync_configure"] = () => {
      throw refusal;
    };
    await act(() => render(<SyncPanel />, root));
    await flush();
    await act(() => (root.querySelector("#sync-enable") as HTMLElement).click());
    await flush();
    return root.querySelector("#sync-panel [role=alert]")?.textContent ?? "";
  };

  it("reads the status again after sync is turned on until the first pass has ended, then stops", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const off = answers["cmd_sync_status"]!({}) as SyncStatusView;
      let ended = false;
      answers["cmd_sync_status"] = () => ({ ...off, enabled: true, lastSyncAt: ended ? 1_766_300_000_000 : null });
      // The answer comes before the pass has started: nothing says it runs yet.
      answers["cmd_sync_configure"] = () => ({ ...off, enabled: true });
      await act(() => render(<SyncPanel />, root));
      await flush();
      await act(() => (root.querySelector("#sync-enable") as HTMLElement).click());
      await flush();
      const status = () => root.querySelector("#sync-status")?.textContent ?? "";
      expect(status()).toContain("jamais");
      ended = true;
      await act(() => {
        vi.advanceTimersByTime(1000);
      });
      await flush();
      expect(status()).toContain("Dernière synchronisation");
      expect(status()).not.toContain("jamais");
      const reads = names().filter((c) => c === "cmd_sync_status").length;
      await act(() => {
        vi.advanceTimersByTime(5000);
      });
      await flush();
      expect(names().filter((c) => c === "cmd_sync_status").length).toBe(reads);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    // The core's own sentences, shown as they come.
    [
      { kind: "Target", message: "Le serveur a refusé l'identifiant ou le mot de passe." },
      "Le serveur a refusé l'identifiant ou le mot de passe.",
    ],
    [
      { kind: "Target", message: "Le serveur ou le disque de synchronisation est plein." },
      "Le serveur ou le disque de synchronisation est plein.",
    ],
    [
      { kind: "Target", message: "Ce chemin mène à un fichier, pas à un dossier\u00a0: choisissez un dossier." },
      "Ce chemin mène à un fichier, pas à un dossier\u00a0: choisissez un dossier.",
    ],
    [
      { kind: "InvalidInput", message: "Indiquez le mot de passe du serveur WebDAV." },
      "Indiquez le mot de passe du serveur WebDAV.",
    ],
    // The engine's words, for the log, are never shown: each kind has its own sentence.
    [{ kind: "Target", message: "unreachable: connect: Connection refused" }, syncWords.Target],
    [{ kind: "Target" }, syncWords.Target],
    [{ kind: "OtherAccount", message: "the target holds another account" }, syncWords.OtherAccount],
    [{ kind: "Refused", message: "malformed: account/envelope" }, syncWords.Refused],
    [{ kind: "WrongSecret", message: "the secret opens no envelope" }, syncWords.WrongSecret],
    [{ kind: "NotSetUp", message: "sync is not set up" }, syncWords.NotSetUp],
    [{ kind: "AlreadyInitialized", message: "an account is already here" }, syncWords.AlreadyInitialized],
    // A failure of this computer's own, as every screen says it.
    [
      { kind: "DatabaseError", message: "database is locked" },
      "La base de données n'a pas pu répondre. Réessayez dans un instant.",
    ],
  ])("%o", async (refusal, said) => {
    const shown = await refusedWith(refusal);
    expect(shown).toBe(said);
    expect(shown).not.toContain("inattendue");
  });
});
