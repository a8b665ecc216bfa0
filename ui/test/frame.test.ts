import { afterEach, describe, expect, it } from "vitest";
import { MODULES } from "../src/app/modules";
import { parseRoute, routeHash, type Route } from "../src/app/router";
import { ROUTES } from "../src/app/routes";
import { setBridgeForTests } from "../src/core/bridge";
import { invoke } from "../src/core/client";
import { CoreError, userMessage } from "../src/core/errors";
import { t } from "../src/core/i18n";

describe("routes", () => {
  const routes: Route[] = [
    { screen: "home" },
    { screen: "notes" },
    { screen: "notes", noteId: "0190a3f2-7b1c-7000-8000-000000000001" },
    { screen: "notes", noteId: "a/b é" },
    { screen: "notes", trash: true },
    { screen: "documents" },
    { screen: "documents", docId: "d1" },
    { screen: "documents", trash: true },
    { screen: "documents", docId: "d1", trash: true },
    { screen: "settings" },
    { screen: "shortcuts" },
    { screen: "notes", noteId: "n/1", heading: "Partie 2 — fin" },
    { screen: "notes", graph: true },
    { screen: "sheets", sheetId: "a b" },
    { screen: "soon", module: "celva" },
  ];
  it.each(routes.map((r) => [routeHash(r), r] as const))("%s reads back", (hash, r) => {
    expect(parseRoute(hash)).toEqual(r);
  });
  it.each(["", "#", "#/", "#/inconnu", "#/module", "#/notes/%E0%A4%A", "#/tableur/%", "#/%ZZ"])(
    "%s is the home page",
    (hash) => {
      expect(parseRoute(hash)).toEqual({ screen: "home" });
    },
  );
  // The addresses saved links and the walkthroughs hold: a screen renamed in the code keeps them.
  it.each([
    ["#/notes/graphe", { screen: "notes", graph: true }],
    ["#/notes/n1/Plan%20du%20livre", { screen: "notes", noteId: "n1", heading: "Plan du livre" }],
    ["#/documents/corbeille/d1", { screen: "documents", docId: "d1", trash: true }],
    ["#/tableur/abc", { screen: "sheets", sheetId: "abc" }],
    ["#/tableur/abc/reste", { screen: "sheets", sheetId: "abc" }],
    ["#/agenda", { screen: "calendar" }],
    ["#/taches", { screen: "tasks" }],
    ["#/fichiers", { screen: "files" }],
    ["#/tableaux", { screen: "dashboards" }],
    ["#/presentations", { screen: "decks" }],
    ["#/assistant", { screen: "assistant" }],
    ["#/courrier", { screen: "mail" }],
    ["#/compte", { screen: "settings" }],
    ["#/raccourcis/x", { screen: "shortcuts" }],
    ["#/module/postel", { screen: "soon", module: "postel" }],
  ] as const)("%s opens %j", (hash, r) => {
    expect(parseRoute(hash)).toEqual(r);
    expect(parseRoute(routeHash(parseRoute(hash)))).toEqual(r);
  });
  it("give every screen an address of its own that leads back to it", () => {
    const screens = Object.keys(ROUTES) as (keyof typeof ROUTES)[];
    const hashes = screens.map((s) => routeHash(s === "soon" ? { screen: s, module: "x" } : ({ screen: s } as Route)));
    expect(new Set(hashes).size).toBe(screens.length);
    hashes.forEach((h, i) => expect(parseRoute(h).screen).toBe(screens[i]));
    const modules = screens.map((s) => ROUTES[s].module).filter(Boolean);
    expect(new Set(modules).size).toBe(modules.length);
  });
  it("lead every module somewhere: its screen, or its coming-soon page", () => {
    for (const m of MODULES) {
      expect(parseRoute(routeHash(m.route))).toEqual(m.route);
      expect(m.route.screen === "soon").toBe(!m.ready);
    }
    expect(MODULES.filter((m) => m.ready).map((m) => m.key)).toEqual([
      "scribo",
      "nuvra",
      "celva",
      "dayra",
      "plan",
      "filra",
      "slidra",
      "mindro",
      "analyse",
      "postel",
    ]);
  });
});

describe("errors in the user's words", () => {
  it.each([
    [{ kind: "InvalidCredentials" }, t.errors.InvalidCredentials],
    [{ kind: "EmailAlreadyExists" }, t.errors.EmailAlreadyExists],
    [{ kind: "SessionRequired" }, t.errors.SessionRequired],
    [{ kind: "NotFound", message: "note abc" }, t.errors.NotFound],
    [{ kind: "DatabaseError", message: "disk I/O error" }, t.errors.DatabaseError],
    [{ kind: "InvalidInput", message: "Format email invalide" }, "Format email invalide"],
    [{ kind: "Internal", message: "not implemented" }, t.errors.unavailable],
    [{ kind: "Internal", message: "boom" }, t.errors.Internal],
    [{ kind: "NotFound", message: "FOLDER_UNAVAILABLE" }, t.errors.codes.FOLDER_UNAVAILABLE],
    [{ kind: "SomethingNew" }, t.errors.unknown],
    ["page d'aide refusée : A", "page d'aide refusée : A"],
    [null, t.errors.Internal],
  ])("%j", async (raw, text) => {
    setBridgeForTests({ invoke: () => Promise.reject(raw), listen: () => () => {} });
    const e = await invoke("cmd_auth_get_profile", {}).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CoreError);
    expect(userMessage(e)).toBe(text);
  });
  afterEach(() => setBridgeForTests(undefined));

  it("pass the arguments through unchanged", async () => {
    const calls: [string, unknown][] = [];
    setBridgeForTests({
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return Promise.resolve(true);
      },
      listen: () => () => {},
    });
    expect(await invoke("cmd_nuvra_set_pinned", { id: "n", pinned: true })).toBe(true);
    expect(calls).toEqual([["cmd_nuvra_set_pinned", { id: "n", pinned: true }]]);
  });
});
