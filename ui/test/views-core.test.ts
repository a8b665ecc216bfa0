// The views still calling the core themselves, as the lint lets them: each listed view still does
// (one cleaned of its calls leaves the list), and the list never grows past what it was.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { VIEWS_CALLING_THE_CORE } from "../lint/viewsCallingCore.js";

const MOST = 0;

describe("the views calling the core", () => {
  it("are each still calling it, and no more of them than before", () => {
    const root = resolve(__dirname, "..");
    const stale = VIEWS_CALLING_THE_CORE.filter(
      (f) => !/from "(\.\.\/)+core\/client"/.test(readFileSync(resolve(root, f), "utf8")),
    );
    expect(stale).toEqual([]);
    expect(VIEWS_CALLING_THE_CORE.length).toBeLessThanOrEqual(MOST);
  });
});
