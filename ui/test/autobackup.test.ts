import { describe, expect, it } from "vitest";
import { DAY_MS, clampKeep, isDue, readSettings, writeSettings } from "../src/app/autoBackup";

describe("automatic backup settings", () => {
  it("read back as written, and as the defaults when missing or unreadable", () => {
    localStorage.clear();
    expect(readSettings()).toEqual({ enabled: false, dir: "", keep: 7, lastRun: null });
    writeSettings({ enabled: true, dir: "/b", keep: 3, lastRun: 10 });
    expect(readSettings()).toEqual({ enabled: true, dir: "/b", keep: 3, lastRun: 10 });
    localStorage.setItem("valtrix.autoBackup", "{pas du json");
    expect(readSettings().enabled).toBe(false);
  });

  it.each([
    [0, 1],
    [-5, 1],
    [3.6, 4],
    [1000, 60],
    [Number.NaN, 7],
  ])("keep %s becomes %s", (n, k) => {
    expect(clampKeep(n)).toBe(k);
  });

  const base = { enabled: true, dir: "/b", keep: 7, lastRun: null as number | null };
  it.each([
    ["never run", base, 1000, true],
    ["disabled", { ...base, enabled: false }, 1000, false],
    ["no folder", { ...base, dir: "  " }, 1000, false],
    ["run less than a day ago", { ...base, lastRun: 1000 }, 1000 + DAY_MS - 1, false],
    ["run a day ago", { ...base, lastRun: 1000 }, 1000 + DAY_MS, true],
    ["clock moved back", { ...base, lastRun: 5000 }, 1000, true],
  ])("%s", (_n, s, now, due) => {
    expect(isDue(s, now)).toBe(due);
  });
});
