// Screens are addressed by the location's hash ("#/notes/<id>"), so the shell's one page serves
// them all and the back button of a mouse works. The addresses themselves are the route table's.

import { signal } from "@preact/signals";
import { parseRoute, routeHash, type Route } from "./routes";

export { parseRoute, routeHash, type Route };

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
