// Every screen of the frame, once: its name in the code, the first part of its address as the user
// sees it ("#/tableur"), the module whose sidebar entry opens it, that entry's icon and the fields
// the rest of the address carries. The route type, the reading and writing of the address and the
// sidebar come from this table; where each screen's code is, is app/screenCode.ts, apart so that
// the screens can import the router without the router importing them. Adding a screen is adding
// a line in both.
//
// The address words are French and are what saved links hold: change one and old links land on
// the home page.

import type { t } from "../core/i18n";

export type ModuleKey = keyof typeof t.modules;

interface Entry<F extends object> {
  /** The first part of the address, after "#/". */
  slug: string;
  /** The module this screen is the home of: its sidebar entry and tile open it. */
  module?: ModuleKey;
  /** The icon of that entry, by its name in the interface's set. */
  icon?: string;
  /** The route's fields from the parts of the address after the slug (decoded); undefined when
   *  they make no address of this screen. Absent: the route has no fields and ignores the rest. */
  read?: (parts: readonly string[]) => F | undefined;
  /** The parts of the address after the slug for these fields, unencoded. */
  write?: (fields: F) => string[];
}

type NoFields = Record<never, never>;

function entry<F extends object = NoFields>(e: Entry<F>): Entry<F> {
  return e;
}

const TRASH = "corbeille";
const GRAPH = "graphe";

interface NotesFields {
  noteId?: string;
  trash?: boolean;
  heading?: string;
  graph?: boolean;
}

interface DocumentsFields {
  docId?: string;
  trash?: boolean;
}

export const ROUTES = {
  home: entry({ slug: "" }),
  documents: entry<DocumentsFields>({
    slug: "documents",
    module: "scribo",
    icon: "file-text",
    read: ([a, b]) => {
      if (a !== TRASH) return a ? { docId: a } : {};
      return b ? { docId: b, trash: true } : { trash: true };
    },
    write: (f) => [...(f.trash ? [TRASH] : []), ...(f.docId ? [f.docId] : [])],
  }),
  notes: entry<NotesFields>({
    slug: "notes",
    module: "nuvra",
    icon: "notebook-pen",
    read: ([a, b]) => {
      if (a === TRASH) return { trash: true };
      if (a === GRAPH) return { graph: true };
      if (a && b) return { noteId: a, heading: b };
      return a ? { noteId: a } : {};
    },
    write: (f) => {
      if (f.trash) return [TRASH];
      if (f.graph) return [GRAPH];
      if (f.noteId && f.heading) return [f.noteId, f.heading];
      return f.noteId ? [f.noteId] : [];
    },
  }),
  sheets: entry<{ sheetId?: string }>({
    slug: "tableur",
    module: "celva",
    icon: "sheet",
    read: ([a]) => (a ? { sheetId: a } : {}),
    write: (f) => (f.sheetId ? [f.sheetId] : []),
  }),
  calendar: entry({
    slug: "agenda",
    module: "dayra",
    icon: "calendar",
  }),
  tasks: entry({
    slug: "taches",
    module: "plan",
    icon: "list-checks",
  }),
  files: entry({
    slug: "fichiers",
    module: "filra",
    icon: "folder",
  }),
  decks: entry({
    slug: "presentations",
    module: "slidra",
    icon: "presentation",
  }),
  assistant: entry({
    slug: "assistant",
    module: "mindro",
    icon: "bot",
  }),
  dashboards: entry({
    slug: "tableaux",
    module: "analyse",
    icon: "chart-column",
  }),
  mail: entry({
    slug: "courrier",
    module: "postel",
    icon: "mail",
  }),
  settings: entry({ slug: "compte" }),
  shortcuts: entry({ slug: "raccourcis" }),
  // A module whose screen is not in this build.
  soon: entry<{ module: string }>({
    slug: "module",
    read: ([a]) => (a ? { module: a } : undefined),
    write: (f) => [f.module],
  }),
};

export type Screen = keyof typeof ROUTES;
export type FieldsOf<S extends Screen> = (typeof ROUTES)[S] extends Entry<infer F> ? F : never;
export type Route = { [S in Screen]: { screen: S } & FieldsOf<S> }[Screen];

// One entry seen without its own fields' type, for the code that only passes them through.
function entryOf(screen: Screen): Entry<object> {
  return ROUTES[screen] as unknown as Entry<object>;
}

const SCREENS = Object.keys(ROUTES) as Screen[];
const BY_SLUG = new Map<string, Screen>(SCREENS.filter((s) => s !== "home").map((s) => [ROUTES[s].slug, s]));

// A part that is not valid percent-encoding (a link typed or cut by hand) makes no address.
function decodePart(p: string): string | undefined {
  try {
    return decodeURIComponent(p);
  } catch {
    return undefined;
  }
}

export function parseRoute(hash: string): Route {
  const parts = hash.replace(/^#\/?/, "").split("/").filter(Boolean).map(decodePart);
  const screen = parts[0] === undefined ? undefined : BY_SLUG.get(parts[0]);
  if (!screen || parts.includes(undefined)) return { screen: "home" };
  const e = entryOf(screen);
  const fields = e.read ? e.read(parts.slice(1) as string[]) : {};
  return fields ? ({ ...fields, screen } as Route) : { screen: "home" };
}

export function routeHash(r: Route): string {
  const { screen, ...fields } = r;
  const e = entryOf(screen);
  const parts = [e.slug, ...(e.write ? e.write(fields) : [])].filter(Boolean);
  return "#/" + parts.map(encodeURIComponent).join("/");
}

/** The route that opens a module, if its screen is in this build. */
export function moduleRoute(key: ModuleKey): { route: Route; icon: string } | undefined {
  const screen = SCREENS.find((s) => ROUTES[s].module === key);
  if (!screen) return undefined;
  return { route: { screen } as Route, icon: entryOf(screen).icon ?? "" };
}
