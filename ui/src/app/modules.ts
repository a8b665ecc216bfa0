// The modules of the suite as the sidebar and the home page show them. A module whose screen is
// not in this build opens its "bientôt disponible" page.

import type { Route } from "./router";
import { t } from "../core/i18n";

export interface ModuleEntry {
  key: keyof typeof t.modules;
  name: string;
  what: string;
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
};

export const MODULES: ModuleEntry[] = (Object.keys(t.modules) as (keyof typeof t.modules)[]).map((key) => {
  const [name, what] = t.modules[key];
  const ready = READY[key];
  return { key, name, what, ready: ready !== undefined, route: ready ?? { screen: "soon", module: key } };
});

export function moduleByKey(key: string): ModuleEntry | undefined {
  return MODULES.find((m) => m.key === key);
}
