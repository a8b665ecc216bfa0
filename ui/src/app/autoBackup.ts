// Automatic backups: the user's settings, kept in the window's own storage, and the daily run at
// the opening of a session.

import { invoke } from "../core/client";
import type { AutoBackupCreated } from "../core/records";

export interface AutoBackupSettings {
  enabled: boolean;
  dir: string;
  keep: number;
  lastRun: number | null;
}

const KEY = "valtrix.autoBackup";
export const DAY_MS = 24 * 60 * 60 * 1000;
export const DEFAULT_KEEP = 7;

export function readSettings(storage: Storage = localStorage): AutoBackupSettings {
  try {
    const v = JSON.parse(storage.getItem(KEY) ?? "null") as Partial<AutoBackupSettings> | null;
    if (v && typeof v === "object") {
      return {
        enabled: v.enabled === true,
        dir: typeof v.dir === "string" ? v.dir : "",
        keep: clampKeep(Number(v.keep)),
        lastRun: typeof v.lastRun === "number" ? v.lastRun : null,
      };
    }
  } catch {
    // Unreadable settings read as the defaults.
  }
  return { enabled: false, dir: "", keep: DEFAULT_KEEP, lastRun: null };
}

export function writeSettings(s: AutoBackupSettings, storage: Storage = localStorage): void {
  storage.setItem(KEY, JSON.stringify(s));
}

export function clampKeep(n: number): number {
  return Number.isFinite(n) ? Math.min(60, Math.max(1, Math.round(n))) : DEFAULT_KEEP;
}

export function isDue(s: AutoBackupSettings, now: number): boolean {
  return s.enabled && s.dir.trim() !== "" && (s.lastRun === null || now - s.lastRun >= DAY_MS || now < s.lastRun);
}

export async function backupNow(s: AutoBackupSettings, now = Date.now()): Promise<AutoBackupCreated> {
  const r = await invoke("cmd_backup_auto", { dir: s.dir.trim(), keep: s.keep });
  writeSettings({ ...s, lastRun: now });
  return r;
}

/** Runs the day's backup when it is due; a failure waits for the next session. */
export async function runIfDue(now = Date.now()): Promise<void> {
  const s = readSettings();
  if (!isDue(s, now)) return;
  try {
    await backupNow(s, now);
  } catch (e) {
    console.warn("sauvegarde automatique non faite", e);
  }
}
