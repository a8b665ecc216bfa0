// The frame around every screen once signed in: the sidebar of modules and the current screen.

import type { ComponentChildren, ComponentType } from "preact";
import { useEffect, useMemo } from "preact/hooks";
import { invoke } from "../core/client";
import { t } from "../core/i18n";
import { Icon } from "./icons";
import { MODULES } from "./modules";
import { navigate, route } from "./router";
import { logout } from "./session";
import { lazyScreen } from "./lazy";
import { OpenedFiles } from "./opened/OpenedFiles";
import { ExternalLinks } from "./links/ExternalLinks";
import type { Route, Screen as ScreenName } from "./routes";
import { SCREEN_CODE } from "./screenCode";
import { SearchBox } from "./search/SearchBox";
import { createSearchBox, opensBox, type SearchBoxStore } from "./search/store";
import { st } from "./search/text";

// Each screen's code loads when it is first opened (the editors are large), the frame's own pages
// and the settings as soon as the frame starts.
const VIEWS = {} as Record<ScreenName, ComponentType<object>>;
for (const s of Object.keys(SCREEN_CODE) as ScreenName[]) {
  const entry = SCREEN_CODE[s];
  const view = lazyScreen(entry.load as () => Promise<ComponentType<object>>);
  if (entry.eager) view.preload();
  VIEWS[s] = view;
}

export function openHelp(page = ""): void {
  void invoke("cmd_help_open", page ? { page } : {}).catch((e) => console.warn(e));
}

// The same orderly end as the tray's "Quitter": the page is told and gets its moment to finish.
function quit(): void {
  void invoke("cmd_app_quit", {}).catch((e) => console.warn(e));
}

function isActive(r: Route, target: Route): boolean {
  if (r.screen !== target.screen) return false;
  return r.screen !== "soon" || target.screen !== "soon" || r.module === target.module;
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

function Sidebar({ search }: { search: SearchBoxStore }) {
  return (
    <nav class="sidebar" aria-label="Modules">
      <div class="brand">{t.app.name}</div>
      <button type="button" class="nav" id="nav-search" title={st.shortcut} onClick={() => search.open()}>
        <Icon name="search" />
        <span class="nav-words">
          <span class="nav-label">{st.open}</span>
          <span class="nav-name">{st.shortcut}</span>
        </span>
      </button>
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

function Screen() {
  const { screen, ...fields } = route.value;
  const View = VIEWS[screen];
  return <View {...fields} />;
}

export function Frame() {
  const search = useMemo(() => createSearchBox(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        openHelp();
      } else if (!search.shown.value && opensBox(e, document.activeElement)) {
        e.preventDefault();
        search.open();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [search]);
  return (
    <div class="frame">
      <Sidebar search={search} />
      <main class="content">
        <Screen />
      </main>
      <OpenedFiles />
      <ExternalLinks />
      <SearchBox store={search} />
    </div>
  );
}
