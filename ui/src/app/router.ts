// Screens are addressed by the location's hash ("#/notes/<id>"), so the shell's one page serves
// them all and the back button of a mouse works.

import { signal } from "@preact/signals";

export type Route =
  | { screen: "home" }
  | { screen: "notes"; noteId?: string; trash?: boolean; heading?: string; graph?: boolean }
  | { screen: "documents"; docId?: string; trash?: boolean }
  | { screen: "settings" }
  | { screen: "shortcuts" }
  | { screen: "soon"; module: string }
  | { screen: "files" }
  | { screen: "dashboards" }
  | { screen: "decks" }
  | { screen: "assistant" }
  | { screen: "mail" }
  | { screen: "tasks" }
  | { screen: "calendar" }
  | { screen: "sheets"; sheetId?: string };

export function parseRoute(hash: string): Route {
  const parts = hash
    .replace(/^#\/?/, "")
    .split("/")
    .filter(Boolean)
    .map((p) => decodeURIComponent(p));
  const [head, arg] = parts;
  switch (head) {
    case "notes":
      if (arg === "corbeille") return { screen: "notes", trash: true };
      if (arg === "graphe") return { screen: "notes", graph: true };
      if (arg && parts[2]) return { screen: "notes", noteId: arg, heading: parts[2] };
      return arg ? { screen: "notes", noteId: arg } : { screen: "notes" };
    case "documents":
      if (arg === "corbeille")
        return parts[2] ? { screen: "documents", docId: parts[2], trash: true } : { screen: "documents", trash: true };
      return arg ? { screen: "documents", docId: arg } : { screen: "documents" };
    case "compte":
      return { screen: "settings" };
    case "raccourcis":
      return { screen: "shortcuts" };
    case "fichiers":
      return { screen: "files" };
    case "tableaux":
      return { screen: "dashboards" };
    case "presentations":
      return { screen: "decks" };
    case "assistant":
      return { screen: "assistant" };
    case "courrier":
      return { screen: "mail" };
    case "module":
      return arg ? { screen: "soon", module: arg } : { screen: "home" };
    case "taches":
      return { screen: "tasks" };
    case "agenda":
      return { screen: "calendar" };
    case "tableur":
      return arg ? { screen: "sheets", sheetId: arg } : { screen: "sheets" };
    default:
      return { screen: "home" };
  }
}

export function routeHash(r: Route): string {
  switch (r.screen) {
    case "home":
      return "#/";
    case "notes":
      if (r.trash) return "#/notes/corbeille";
      if (r.graph) return "#/notes/graphe";
      if (r.noteId && r.heading) return `#/notes/${encodeURIComponent(r.noteId)}/${encodeURIComponent(r.heading)}`;
      return r.noteId ? `#/notes/${encodeURIComponent(r.noteId)}` : "#/notes";
    case "documents": {
      const base = r.trash ? "#/documents/corbeille" : "#/documents";
      return r.docId ? `${base}/${encodeURIComponent(r.docId)}` : base;
    }
    case "settings":
      return "#/compte";
    case "shortcuts":
      return "#/raccourcis";
    case "soon":
      return `#/module/${encodeURIComponent(r.module)}`;
    case "files":
      return "#/fichiers";
    case "dashboards":
      return "#/tableaux";
    case "decks":
      return "#/presentations";
    case "assistant":
      return "#/assistant";
    case "mail":
      return "#/courrier";
    case "tasks":
      return "#/taches";
    case "calendar":
      return "#/agenda";
    case "sheets":
      return r.sheetId ? `#/tableur/${encodeURIComponent(r.sheetId)}` : "#/tableur";
  }
}

export const route = signal<Route>(parseRoute(typeof location === "undefined" ? "" : location.hash));

export function navigate(r: Route): void {
  const h = routeHash(r);
  if (location.hash !== h) location.hash = h;
  route.value = r;
}

export function startRouter(): void {
  window.addEventListener("hashchange", () => {
    route.value = parseRoute(location.hash);
  });
}
