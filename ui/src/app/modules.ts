// The modules of the suite as the sidebar and the home page show them, in the catalogue's order.
// A module opens the screen the route table gives it; one whose screen is not in this build opens
// its "bientôt disponible" page.

import { t } from "../core/i18n";
import { moduleRoute, type ModuleKey, type Route } from "./routes";

export interface ModuleEntry {
  key: ModuleKey;
  name: string;
  /** What the module is, in a word or two: "Documents", "Tableur". */
  label: string;
  what: string;
  /** Its icon in the interface's set. */
  icon: string;
  route: Route;
  ready: boolean;
}

// Drawn for a module not in this build, which has no route and so no icon of its own.
const LATER_ICON = "Boxes";

export const MODULES: ModuleEntry[] = (Object.keys(t.modules) as ModuleKey[]).map((key) => {
  const [name, label, what] = t.modules[key];
  const opens = moduleRoute(key);
  return {
    key,
    name,
    label,
    what,
    icon: opens?.icon ?? LATER_ICON,
    ready: opens !== undefined,
    route: opens?.route ?? { screen: "soon", module: key },
  };
});

export function moduleByKey(key: string): ModuleEntry | undefined {
  return MODULES.find((m) => m.key === key);
}
