// The modules of the suite as the sidebar and the home page show them. A module whose screen is
// not in this build opens its "bientôt disponible" page.

import type { Route } from "./router";
import { t } from "../core/i18n";

export interface ModuleEntry {
  key: keyof typeof t.modules;
  name: string;
  /** What the module is, in a word or two: "Documents", "Tableur". */
  label: string;
  what: string;
  /** Its icon in the interface's set. */
  icon: string;
  route: Route;
  ready: boolean;
}

const READY: Partial<Record<keyof typeof t.modules, Route>> = {
  scribo: { screen: "documents" },
  nuvra: { screen: "notes" },
  filra: { screen: "files" },
  analyse: { screen: "dashboards" },
  slidra: { screen: "decks" },
  mindro: { screen: "assistant" },
  postel: { screen: "mail" },
  plan: { screen: "tasks" },
  dayra: { screen: "calendar" },
  celva: { screen: "sheets" },
};

const ICON: Record<keyof typeof t.modules, string> = {
  scribo: "file-text",
  nuvra: "notebook-pen",
  celva: "sheet",
  dayra: "calendar",
  plan: "list-checks",
  filra: "folder",
  slidra: "presentation",
  mindro: "bot",
  analyse: "chart-column",
  postel: "mail",
};

export const MODULES: ModuleEntry[] = (Object.keys(t.modules) as (keyof typeof t.modules)[]).map((key) => {
  const [name, label, what] = t.modules[key];
  const ready = READY[key];
  return {
    key,
    name,
    label,
    what,
    icon: ICON[key],
    ready: ready !== undefined,
    route: ready ?? { screen: "soon", module: key },
  };
});

export function moduleByKey(key: string): ModuleEntry | undefined {
  return MODULES.find((m) => m.key === key);
}
