// Counts in French: the one helper every screen's "how many" goes through.

import { describe, expect, it } from "vitest";
import { count, pluralOf } from "../src/core/plural";
import { t } from "../src/core/i18n";
import { tx } from "../src/screens/tasks/text";
import { cx } from "../src/screens/calendar/text";

describe("count", () => {
  it.each<[number, string, string | undefined, string]>([
    [0, "action", undefined, "0 action"],
    [1, "action", undefined, "1 action"],
    [1.5, "heure", undefined, "1,5 heure"],
    [2, "action", undefined, "2 actions"],
    [1234, "ligne", undefined, "1\u00a0234 lignes"],
    [3, "événement exporté", undefined, "3 événements exportés"],
    [2, "tableau", undefined, "2 tableaux"],
    [2, "jeu", undefined, "2 jeux"],
    [2, "fichier mis à jour", "fichiers mis à jour", "2 fichiers mis à jour"],
    [4, "prix", undefined, "4 prix"],
  ])("%d %s", (n, one, other, out) => {
    expect(count(n, one, other)).toBe(out);
  });
  it("puts every word of a phrase in the plural", () => {
    expect(pluralOf("image distante bloquée")).toBe("images distantes bloquées");
  });
  it("leaves no (s) and no '1 …s' in the screens' counts", () => {
    const texts = [
      tx.stats({ total: 1, overdue: 1, due_this_week: 1, orphan_count: 1 }),
      tx.stats({ total: 3, overdue: 0, due_this_week: 2, orphan_count: 1 }),
      tx.shown(1),
      cx.exported(1, "/tmp/a.ics"),
      cx.imported(1, 2, 0),
      cx.more(1),
      t.settings.autoDone("/tmp/b", 1),
      t.settings.cleanupDone(1),
      t.files.applied(1, 2),
      t.dashboards.result(1, 5),
      t.mail.blocked(1),
      t.mcp.running(1),
    ];
    expect(texts).toEqual([
      "1 action · 1 en retard · 1 à échéance cette semaine · 1 sans projet",
      "3 actions · 0 en retard · 2 à échéance cette semaine · 1 sans projet",
      "1 action affichée",
      "1 événement exporté dans /tmp/a.ics.",
      "1 événement importé, 2 conflits, 0 erreur.",
      "+ 1 autre",
      "Sauvegarde faite\u00a0: /tmp/b (1 ancienne supprimée).",
      "1 élément supprimé.",
      "Couleur appliquée à 1 sous-dossier, 2 laissés tels quels.",
      "1 ligne en 5 ms",
      "1 image distante bloquée.",
      "Le serveur est démarré avec 1 outil.",
    ]);
  });
});
