// The spreadsheet screen's pure parts: the template gallery's order, the stored types of typed
// texts, the cells a scroll position shows, and values as cells show them.

import { describe, expect, it } from "vitest";
import { parseRoute, routeHash } from "../src/app/router";
import type { TemplateSummary } from "../src/core/records";
import {
  dataType,
  gallery,
  MAX_COLS,
  MAX_ROWS,
  scrollFor,
  sheetOffset,
  shown,
  SPACE_H,
  viewSize,
  visibleWindow,
} from "../src/screens/sheets/sheetModel";

const tpl = (id: string, category: TemplateSummary["category"], featured: boolean) =>
  ({ id, category, featured }) as TemplateSummary;

describe("spreadsheet screen", () => {
  it("groups templates by category, featured first", () => {
    const g = gallery([
      tpl("a", "finance", false),
      tpl("b", "study", true),
      tpl("c", "finance", true),
      tpl("d", "personal", false),
    ]);
    expect(g.map(([cat, items]) => [cat, items.map((t) => t.id)])).toEqual([
      ["study", ["b"]],
      ["finance", ["c", "a"]],
      ["personal", ["d"]],
    ]);
  });
  it.each([
    ["=SUM(A1:A3)", "formula"],
    ["42", "number"],
    ["-0.5", "number"],
    ["VRAI", "boolean"],
    ["bonjour", "text"],
    ["12 rue", "text"],
  ] as const)("stores %j as %s", (raw, type) => {
    expect(dataType(raw)).toBe(type);
  });
  it("shows only the cells in view, up to the last row and column", () => {
    expect(visibleWindow(0, 0, 220, 480)).toEqual({ r1: 1, c1: 1, r2: 12, c2: 7, dy: 0, dx: 0 });
    const end = visibleWindow((MAX_ROWS - 5) * 22, (MAX_COLS - 3) * 96, 600, 1000);
    expect(end.r2).toBe(MAX_ROWS);
    expect(end.c2).toBe(MAX_COLS);
    expect((end.r2 - end.r1 + 1) * (end.c2 - end.c1 + 1)).toBeLessThan(200);
  });
  it("measures a grid box stretched to its scroll space as no larger than the window", () => {
    const stretched = { clientHeight: SPACE_H, clientWidth: 1_000_000 } as HTMLElement;
    const v = viewSize(stretched);
    expect(v.height).toBeLessThanOrEqual(window.innerHeight);
    expect(v.width).toBeLessThanOrEqual(window.innerWidth);
    const w = visibleWindow(0, 0, v.height, v.width);
    expect((w.r2 - w.r1 + 1) * (w.c2 - w.c1 + 1)).toBeLessThan(2000);
    expect(viewSize({ clientHeight: 300, clientWidth: 500 } as HTMLElement)).toEqual({ height: 300, width: 500 });
  });

  it("reaches the last row from the end of the capped scroll space, and back", () => {
    const full = MAX_ROWS * 22;
    expect(sheetOffset(0, 600, SPACE_H, full)).toBe(0);
    expect(sheetOffset(SPACE_H - 600, 600, SPACE_H, full)).toBe(full - 600);
    const w = visibleWindow(sheetOffset(SPACE_H - 600, 600, SPACE_H, full), 0, 600, 1000);
    expect(w.r2).toBe(MAX_ROWS);
    const mid = 500_000 * 22;
    expect(Math.abs(sheetOffset(scrollFor(mid, 600, SPACE_H, full), 600, SPACE_H, full) - mid)).toBeLessThan(22 * 3);
  });
  it.each([
    [null, ""],
    [60, "60"],
    [0.1 + 0.2, "0,3"],
    [true, "VRAI"],
    ["#DIV/0!", "#DIV/0!"],
  ] as const)("shows %j as %j", (v, s) => {
    expect(shown(v)).toBe(s);
  });
  it.each([{ screen: "sheets" }, { screen: "sheets", sheetId: "abc" }, { screen: "calendar" }] as const)(
    "route %j reads back",
    (r) => {
      expect(parseRoute(routeHash(r))).toEqual(r);
    },
  );
});
