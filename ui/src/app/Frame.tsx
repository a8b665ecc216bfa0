// The frame around every screen once signed in: the sidebar of modules and the current screen.

import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { invoke } from "../core/client";
import { t } from "../core/i18n";
import { Icon } from "./icons";
import { MODULES, moduleByKey } from "./modules";
import { navigate, route, type Route } from "./router";
import { logout, profile } from "./session";
import { lazyScreen } from "./lazy";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { OpenedFiles } from "./opened/OpenedFiles";
import { ExternalLinks } from "./links/ExternalLinks";

// The editors are large; each screen's code loads when the screen is first opened.
const NotesScreen = lazyScreen(() => import("../screens/notes/NotesScreen").then((m) => m.NotesScreen));
const FilesScreen = lazyScreen(() => import("../screens/files/FilesScreen").then((m) => m.FilesScreen));
const DashboardsScreen = lazyScreen(() =>
  import("../screens/dashboards/DashboardsScreen").then((m) => m.DashboardsScreen),
);
const DecksScreen = lazyScreen(() => import("../screens/decks/DecksScreen").then((m) => m.DecksScreen));
const AssistantScreen = lazyScreen(() => import("../screens/assistant/AssistantScreen").then((m) => m.AssistantScreen));
const MailScreen = lazyScreen(() => import("../screens/mail/MailScreen").then((m) => m.MailScreen));
const DocumentsScreen = lazyScreen(() => import("../screens/documents/DocumentsScreen").then((m) => m.DocumentsScreen));
const CalendarScreen = lazyScreen(() => import("../screens/calendar/CalendarScreen").then((m) => m.CalendarScreen));
const SheetsScreen = lazyScreen(() => import("../screens/sheets/SheetsScreen").then((m) => m.SheetsScreen));
const TasksScreen = lazyScreen(() => import("../screens/tasks/TasksScreen").then((m) => m.TasksScreen));

export function openHelp(page = ""): void {
  void invoke("cmd_help_open", page ? { page } : {}).catch((e) => console.warn(e));
}

// The same orderly end as the tray's "Quitter": the page is told and gets its moment to finish.
function quit(): void {
  void invoke("cmd_app_quit", {}).catch((e) => console.warn(e));
}

function isActive(r: Route, target: Route): boolean {
  if (r.screen !== target.screen) return false;
  if (r.screen === "soon" && target.screen === "soon") return r.module === target.module;
  if (r.screen === "notes" || r.screen === "documents") return true;
  return true;
}

function NavLink({ to, children, id }: { to: Route; children?: ComponentChildren; id?: string }) {
  const active = isActive(route.value, to);
  return (
    <button
      type="button"
      id={id}
      class={active ? "nav active" : "nav"}
      aria-current={active ? "page" : undefined}
      onClick={() => navigate(to)}
    >
      {children}
    </button>
  );
}

function Sidebar() {
  return (
    <nav class="sidebar" aria-label="Modules">
      <div class="brand">{t.app.name}</div>
      <NavLink to={{ screen: "home" }} id="nav-home">
        <Icon name="house" />
        {t.nav.home}
      </NavLink>
      <div class="nav-group">
        {MODULES.map((m) => (
          <NavLink to={m.route} key={m.key} id={`nav-${m.key}`}>
            <Icon name={m.icon} />
            <span class="nav-words">
              <span class="nav-label">{m.label}</span>
              {m.name !== m.label && <span class="nav-name">{m.name}</span>}
            </span>
            {!m.ready && <span class="soon-dot" title={t.app.soonTitle} />}
          </NavLink>
        ))}
      </div>
      <div class="nav-bottom">
        <NavLink to={{ screen: "settings" }} id="nav-settings">
          <Icon name="user-cog" />
          {t.nav.settings}
        </NavLink>
        <NavLink to={{ screen: "shortcuts" }} id="nav-shortcuts">
          <Icon name="keyboard" />
          {t.nav.shortcuts}
        </NavLink>
        <button type="button" class="nav" onClick={() => openHelp()}>
          <Icon name="circle-question-mark" />
          {t.app.help}
        </button>
        <button type="button" class="nav" id="nav-logout" onClick={() => void logout()}>
          <Icon name="log-out" />
          {t.app.logout}
        </button>
        <button type="button" class="nav" id="nav-quit" title={t.app.quitTitle} onClick={quit}>
          <Icon name="power" />
          {t.app.quit}
        </button>
      </div>
    </nav>
  );
}

function Home() {
  const p = profile.value;
  return (
    <section class="page home">
      <h1>{t.home.hello(p?.display_name ?? "")}</h1>
      <p class="muted">{t.home.pick}</p>
      <ul class="modules">
        {MODULES.map((m) => (
          <li key={m.key}>
            <button
              type="button"
              class={m.ready ? "tile" : "tile later"}
              id={`tile-${m.key}`}
              onClick={() => navigate(m.route)}
            >
              <Icon name={m.icon} size={26} />
              <strong>{m.label}</strong>
              <span class="tile-name">{m.name}</span>
              <span>{m.what}</span>
              {!m.ready && <em>{t.app.soonTitle}</em>}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Soon({ module }: { module: string }) {
  const m = moduleByKey(module);
  return (
    <section class="page soon">
      <h1>
        {m ? m.name : module} — {t.app.soonTitle}
      </h1>
      <p>{t.app.soonBody}</p>
      <button type="button" onClick={() => navigate({ screen: "home" })}>
        {t.app.backHome}
      </button>
    </section>
  );
}

function Shortcuts() {
  return (
    <section class="page">
      <h1>{t.shortcuts.title}</h1>
      {t.shortcuts.groups.map(([where, list]) => (
        <section key={where} class="shortcut-group">
          <h2>{where}</h2>
          <table class="shortcuts">
            <tbody>
              {list.map(([k, what]) => (
                <tr key={k}>
                  <td>
                    <kbd>{k}</kbd>
                  </td>
                  <td>{what}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </section>
  );
}

function Screen() {
  const r = route.value;
  switch (r.screen) {
    case "home":
      return <Home />;
    case "notes":
      return <NotesScreen noteId={r.noteId} trash={r.trash === true} heading={r.heading} graph={r.graph === true} />;
    case "documents":
      return <DocumentsScreen docId={r.docId} trash={r.trash === true} />;
    case "settings":
      return <SettingsScreen />;
    case "shortcuts":
      return <Shortcuts />;
    case "soon":
      return <Soon module={r.module} />;
    case "files":
      return <FilesScreen />;
    case "dashboards":
      return <DashboardsScreen />;
    case "decks":
      return <DecksScreen />;
    case "assistant":
      return <AssistantScreen />;
    case "mail":
      return <MailScreen />;
    case "tasks":
      return <TasksScreen />;
    case "calendar":
      return <CalendarScreen />;
    case "sheets":
      return <SheetsScreen sheetId={r.sheetId} />;
  }
}

export function Frame() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        openHelp();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div class="frame">
      <Sidebar />
      <main class="content">
        <Screen />
      </main>
      <OpenedFiles />
      <ExternalLinks />
    </div>
  );
}
