import { describe, expect, it } from "vitest";
import type { SyncStatusView } from "../src/core/records";
import { statusLines } from "../src/screens/settings/SyncPanel";

const base: SyncStatusView = {
  configured: true,
  enabled: true,
  kind: "webdav",
  folder: "",
  address: "https://stockage.example/dav/",
  user: "camille",
  running: false,
  step: "",
  done: 0,
  total: 0,
  lastSyncAt: null,
  message: null,
  nextTryAt: null,
  pendingChanges: 0,
  openConflicts: 0,
  refusedFiles: 0,
};

describe("the sync status, as the settings say it", () => {
  it.each([
    ["not configured", { configured: false }, ["La synchronisation est désactivée sur cet ordinateur."]],
    ["turned off", { enabled: false, pendingChanges: 4 }, ["La synchronisation est désactivée sur cet ordinateur."]],
    ["never synced", {}, ["Dernière synchronisation\u00a0: jamais"]],
    [
      "a pass under way, with what waits",
      { running: true, step: "Envoi des modifications", done: 3, total: 7, pendingChanges: 1, openConflicts: 2 },
      ["Envoi des modifications\u00a0: 3 / 7", "1 modification attend d'être envoyée.", "2 conflits à examiner."],
    ],
    [
      "a pass starting",
      { running: true, step: "Réception des modifications", refusedFiles: 1 },
      ["Réception des modifications…", "1 fichier(s) du serveur refusé(s)\u00a0: ils ne changent rien ici."],
    ],
  ] as const)("%s", (_name, patch, lines) => {
    expect(statusLines({ ...base, ...patch })).toEqual(lines);
  });
});
