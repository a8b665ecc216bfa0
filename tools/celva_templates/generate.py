#!/usr/bin/env python3
"""Writes the built-in spreadsheet template catalogue.

    generate.py            write data/celva/templates.json and data/celva/template_functions.txt
    generate.py --check    exit 1 when the committed files differ from what this script writes

The catalogue is a JSON array of templates (pretty-printed, two-space indentation). The
functions file lists every formula function the templates use, one a line: the interface's
formula engine must evaluate them all. The core stores formulas and scripts as text; it never
evaluates or runs them.
"""

import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CATALOGUE = ROOT / "data" / "celva" / "templates.json"
FUNCTIONS = ROOT / "data" / "celva" / "template_functions.txt"
CHART = "__VALTRIX_CHART_V1__:"

# Palette of the catalogue (lower-case hex only).
HEAD_BG, HEAD_FG = "#1f3a5f", "#ffffff"
SUB_BG = "#e8eef6"
GOOD, WARN, BAD = "#d9f2e3", "#fff1cc", "#f9d6d5"
ACCENT = "#2e7d32"
MUTED = "#6b7280"


def col(n):
    """0 -> A, 25 -> Z, 26 -> AA."""
    s = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def addr(r, c):
    return f"{col(c)}{r + 1}"


def compact(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


class Sheet:
    def __init__(self, name, color_id):
        self.name = name
        self.color_id = color_id
        self.cells = {}
        self.meta = {}
        self.settings = []

    def c(self, a, value, data_type=None):
        if isinstance(value, bool):
            value, dt = ("TRUE" if value else "FALSE"), "boolean"
        elif isinstance(value, (int, float)):
            value, dt = repr(value) if isinstance(value, float) else str(value), "number"
        elif value.startswith("="):
            dt = "formula"
        else:
            dt = "text"
        self.cells[a] = {"address": a, "value": value, "data_type": data_type or dt}
        return self

    def row(self, r, c0, values):
        for i, v in enumerate(values):
            if v is not None:
                self.c(addr(r, c0 + i), v)

    def f(self, a, **kw):
        self.meta.setdefault(a, {"address": a}).update(kw)

    def frange(self, r0, c0, r1, c1, **kw):
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                self.f(addr(r, c), **kw)

    def header(self, r, c0, titles):
        self.row(r, c0, titles)
        for i in range(len(titles)):
            self.f(addr(r, c0 + i), font_weight="bold", bg_color_hex=HEAD_BG, color_hex=HEAD_FG, text_align="center")

    def title(self, a, text, subtitle=None):
        self.c(a, text)
        self.f(a, font_weight="bold", color_hex=HEAD_BG)
        if subtitle:
            r = int(re.sub(r"[A-Z]+", "", a))
            self.c(f"A{r + 1}", subtitle)
            self.f(f"A{r + 1}", font_style="italic", color_hex=MUTED)

    def s(self, key, value):
        self.settings.append({"key": key, "value_json": compact(value)})

    def to_json(self):
        def order(a):
            m = re.match(r"([A-Z]+)(\d+)", a)
            letters = 0
            for ch in m.group(1):
                letters = letters * 26 + ord(ch) - 64
            return (int(m.group(2)), letters)

        out = {"name": self.name, "color_id": self.color_id}
        out["cells"] = [self.cells[k] for k in sorted(self.cells, key=order)]
        out["metadata"] = [self.meta[k] for k in sorted(self.meta, key=order)]
        out["settings"] = self.settings
        return out


def chart(kind, sheet_ref, rng, x, series, title, **extra):
    d = {
        "type": kind,
        "source": {"sheetId": sheet_ref, "range": rng, "hasHeaderRow": True},
        "xAxisColumn": x,
        "series": [{"column": c, "label": l, "color": k} for c, l, k in series],
        "title": title,
        "showLegend": True,
        "showGrid": kind != "donut",
        "colorScheme": "valtrix",
    }
    d.update(extra)
    return d


def chart_sheet(name, color_id, config):
    sh = Sheet(name, color_id)
    sh.c("A1", CHART + compact(config))
    return sh


def charts_setting(sheet, index, config, anchor):
    sheet.s("charts", [{"id": f"chart-{index}-1", "config": config, "anchor": anchor, "width": 520, "height": 300}])


def finish_sheet(sheet):
    """Presentation settings every sheet carries: title size, header borders, column widths."""
    keys = {st["key"] for st in sheet.settings}
    if all(c["value"].startswith(CHART) for c in sheet.cells.values()):
        return  # a chart sheet holds its chart cell and nothing else
    if sheet.cells and "text_styles" not in keys:
        styles = {"0,0": {"size": 16, "wrap": False}}
        for a, m in sheet.meta.items():
            if m.get("font_style") == "italic" and len(styles) < 8:
                r, c = cell_index(a)
                styles[f"{r},{c}"] = {"size": 11, "wrap": True}
        sheet.s("text_styles", styles)
    heads = [cell_index(a) for a, m in sheet.meta.items() if m.get("bg_color_hex") == HEAD_BG]
    if heads and "borders" not in keys:
        sheet.s("borders", {f"{r},{c}": {"bottom": "medium"} for r, c in sorted(heads)})
    if sheet.cells and "layout" not in keys:
        longest = {}
        for a, cell in sheet.cells.items():
            if cell["value"].startswith(CHART):
                continue
            r, c = cell_index(a)
            if cell["data_type"] != "formula":
                longest[c] = max(longest.get(c, 0), len(cell["value"]))
        sheet.s("layout", {"colWidths": {str(c): min(320, 40 + 7 * n) for c, n in sorted(longest.items())}})


def cell_index(a):
    m = re.match(r"([A-Z]+)(\d+)", a)
    letters = 0
    for ch in m.group(1):
        letters = letters * 26 + ord(ch) - 64
    return int(m.group(2)) - 1, letters - 1


def template(tid, name_fr, name_en, desc_fr, desc_en, category, icon, sheets, featured=False, script=None):
    for sh in sheets:
        finish_sheet(sh)
    t = {
        "id": tid,
        "name_fr": name_fr,
        "name_en": name_en,
        "description_fr": desc_fr,
        "description_en": desc_en,
        "category": category,
        "icon": icon,
        "sheets": [s.to_json() for s in sheets],
    }
    if script is not None:
        t["python_script"] = script
    t["featured"] = featured
    return t


def widths(sheet, cols, rows=None):
    layout = {"colWidths": {str(i): w for i, w in enumerate(cols)}}
    if rows:
        layout["rowHeights"] = rows
    sheet.s("layout", layout)


def money(sheet, r0, c0, r1, c1):
    sheet.frange(r0, c0, r1, c1, number_format="currency", text_align="right")


# ---------------------------------------------------------------------------------------------
# 1. Project tracker
# ---------------------------------------------------------------------------------------------

TEAM = ["Awa", "Bastien", "Chloé", "David", "Élise", "Farid"]
TASKS = ["Cadrage", "Ateliers besoins", "Cahier des charges", "Choix des outils", "Maquettes", "Validation maquettes",
         "Architecture", "Base de données", "Écrans de saisie", "Tableaux de bord", "Import des données",
         "Tests unitaires", "Recette interne", "Corrections", "Documentation", "Formation", "Recette client",
         "Mise en production", "Accompagnement", "Bilan"]

PROJECT_SCRIPT = '''# Simulation du risque de retard, a lancer depuis l'onglet Script.
# Le module celva donne acces aux cellules : get("B5:F24") rend une liste de lignes,
# set("J3", valeur) ecrit une cellule. Rien n'est modifie sans votre accord.
import random

import celva

TIRAGES = 2000  # nombre de projets simules


def lire_taches():
    """Lit les taches du planning : nom, duree prevue (jours) et avancement (0 a 1)."""
    lignes = celva.get("A5:F24")
    taches = []
    for ligne in lignes:
        nom, _resp, _debut, duree, _fin, avancement = ligne[:6]
        if not nom:
            continue
        try:
            duree = float(duree)
            avancement = float(avancement or 0)
        except (TypeError, ValueError):
            continue
        taches.append((nom, duree, avancement))
    return taches


def duree_aleatoire(duree, avancement):
    """Le reste a faire suit une loi triangulaire : souvent un peu plus long que prevu."""
    reste = duree * (1 - avancement)
    if reste <= 0:
        return 0.0
    return random.triangular(reste * 0.8, reste * 1.9, reste * 1.1)


def simuler(taches):
    totaux = []
    for _ in range(TIRAGES):
        totaux.append(sum(duree_aleatoire(d, a) for _, d, a in taches))
    totaux.sort()
    return totaux


def centile(valeurs, p):
    rang = min(len(valeurs) - 1, max(0, int(round(p * (len(valeurs) - 1)))))
    return valeurs[rang]


def main():
    taches = lire_taches()
    if not taches:
        print("Aucune tache lisible dans A5:F24.")
        return
    prevu = sum(d * (1 - a) for _, d, a in taches)
    totaux = simuler(taches)
    p50, p80, p95 = (centile(totaux, p) for p in (0.5, 0.8, 0.95))
    retard = sum(1 for t in totaux if t > prevu) / len(totaux)
    # Resultats ecrits a cote du planning, en jours ouvres.
    celva.set("J3", round(p50, 1))
    celva.set("J4", round(p80, 1))
    celva.set("J5", round(p95, 1))
    celva.set("J6", round(retard, 3))
    print(f"Reste prevu : {prevu:.1f} j ; mediane simulee : {p50:.1f} j")
    print(f"Probabilite de depasser le plan : {retard:.0%}")


main()
'''


def project_tracker():
    plan = Sheet("Planning", 5)
    plan.title("A1", "Suivi de projet", "Saisissez les tâches, les dates se calculent et le Gantt se colore.")
    plan.c("A3", "Début du projet")
    plan.c("B3", "=DATE(2027,1,4)")
    plan.f("B3", number_format="date")
    plan.header(3, 0, ["Tâche", "Responsable", "Début", "Durée (j)", "Fin", "Avancement", "Statut", "Retard (j)"])
    days = 30
    for d in range(days):
        a = addr(3, 9 + d)
        plan.c(a, f"=WORKDAY($B$3,{d})")
        plan.f(a, number_format="date", font_weight="bold", bg_color_hex=SUB_BG, text_align="center")
    for i, task in enumerate(TASKS):
        r = 4 + i
        n = r + 1
        plan.c(f"A{n}", task)
        plan.c(f"B{n}", TEAM[i % len(TEAM)])
        plan.c(f"C{n}", "=$B$3" if i == 0 else f"=WORKDAY(E{n - 1},1)")
        plan.c(f"D{n}", [3, 2, 4, 2, 5, 1, 3, 4, 6, 5, 3, 4, 3, 2, 3, 2, 3, 1, 4, 1][i])
        plan.c(f"E{n}", f"=WORKDAY(C{n},D{n}-1)")
        plan.c(f"F{n}", [1, 1, 1, 1, 0.8, 0.5, 0.4, 0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0][i])
        plan.c(f"G{n}", f'=IF(F{n}>=1,"Terminé",IF(TODAY()>E{n},"En retard",IF(F{n}>0,"En cours","À venir")))')
        plan.c(f"H{n}", f"=IF(AND(F{n}<1,TODAY()>E{n}),NETWORKDAYS(E{n},TODAY())-1,0)")
        plan.f(f"C{n}", number_format="date")
        plan.f(f"E{n}", number_format="date")
        plan.f(f"F{n}", number_format="percent", text_align="right")
        plan.f(f"G{n}", text_align="center")
        for d in range(days):
            c = addr(r, 9 + d)
            plan.c(c, f"=IF(AND({col(9 + d)}$4>=$C{n},{col(9 + d)}$4<=$E{n}),1,\"\")")
            plan.f(c, text_align="center", color_hex="#ffffff")
    last = 4 + len(TASKS)
    plan.c(f"A{last + 2}", "Avancement global")
    plan.c(f"F{last + 2}", f"=SUMPRODUCT(D5:D{last},F5:F{last})/SUM(D5:D{last})")
    plan.f(f"F{last + 2}", number_format="percent", font_weight="bold")
    plan.c(f"A{last + 3}", "Tâches en retard")
    plan.c(f"F{last + 3}", f'=COUNTIFS(G5:G{last},"En retard")')
    plan.c(f"A{last + 4}", "Fin prévue")
    plan.c(f"F{last + 4}", f"=MAX(E5:E{last})")
    plan.f(f"F{last + 4}", number_format="date")
    plan.c("I3", "Simulation (j)")
    for k, lab in enumerate(["Médiane", "80 %", "95 %", "Risque de retard"]):
        plan.c(f"I{3 + k}", lab)
    plan.f("J6", number_format="percent")
    plan.s("frozen", {"rows": 4, "cols": 1})
    plan.s("cond_format", [
        {"id": "gantt", "range": f"J5:{col(9 + days - 1)}{last}", "op": "eq", "threshold": 1, "bgColor": "#4f86c6",
         "fgColor": "#4f86c6"},
        {"id": "late", "range": f"G5:G{last}", "op": "text_eq", "threshold": "En retard", "bgColor": BAD,
         "fgColor": "#9b1c1c"},
        {"id": "done", "range": f"G5:G{last}", "op": "text_eq", "threshold": "Terminé", "bgColor": GOOD,
         "fgColor": ACCENT},
        {"id": "progress", "range": f"F5:F{last}", "op": "data_bar", "barColor": "#7fb77e", "scaleMin": 0,
         "scaleMax": 1},
    ])
    plan.s("validation", [
        {"id": "who", "range": f"B5:B{last}", "type": "list", "mode": "reject", "values": TEAM},
        {"id": "pct", "range": f"F5:F{last}", "type": "number", "mode": "reject", "min": 0, "max": 1},
    ])
    widths(plan, [180, 110, 95, 80, 95, 95, 95, 80, 20] + [34] * days)
    plan.s("comments", {"3,1": "Premier jour ouvré du projet."})

    budget = Sheet("Budget", 3)
    budget.title("A1", "Budget du projet", "Coût des jours de chacun, comparé à l'enveloppe.")
    budget.c("A3", "Enveloppe")
    budget.c("B3", 48000)
    money(budget, 2, 1, 2, 1)
    budget.c("D3", "Scénario")
    budget.c("E3", "Réaliste")
    budget.header(4, 0, ["Personne", "Taux jour", "Jours prévus", "Jours réalisés", "Coût prévu", "Coût réel",
                         "Écart", "Part du budget"])
    for i, who in enumerate(TEAM):
        n = 6 + i
        budget.c(f"A{n}", who)
        budget.c(f"B{n}", [520, 480, 610, 450, 560, 500][i])
        budget.c(f"C{n}", f"=SUMIFS(Planning!D$5:D${last},Planning!B$5:B${last},A{n})")
        budget.c(f"D{n}", f"=SUMPRODUCT((Planning!B$5:B${last}=A{n})*Planning!D$5:D${last}*Planning!F$5:F${last})")
        budget.c(f"E{n}", f"=B{n}*C{n}*XLOOKUP($E$3,$J$5:$J$7,$K$5:$K$7)")
        budget.c(f"F{n}", f"=B{n}*D{n}")
        budget.c(f"G{n}", f"=E{n}-F{n}")
        budget.c(f"H{n}", f"=IFERROR(E{n}/$E$13,0)")
        money(budget, n - 1, 1, n - 1, 1)
        money(budget, n - 1, 4, n - 1, 6)
        budget.f(f"H{n}", number_format="percent")
    budget.c("A13", "Total")
    for c in "CDEFG":
        budget.c(f"{c}13", f"=SUM({c}6:{c}11)")
    budget.frange(12, 0, 12, 7, font_weight="bold", bg_color_hex=SUB_BG)
    money(budget, 12, 4, 12, 6)
    budget.c("A15", "Reste sur l'enveloppe")
    budget.c("E15", "=B3-E13")
    money(budget, 14, 4, 14, 4)
    budget.c("A16", "Alerte")
    budget.c("E16", '=IF(E15<0,"Dépassement",IF(E15<B3*0.1,"Marge faible","OK"))')
    budget.header(3, 9, ["Scénario", "Coefficient"])
    for i, (lab, k) in enumerate([("Optimiste", 0.9), ("Réaliste", 1.0), ("Pessimiste", 1.25)]):
        budget.c(f"J{5 + i}", lab)
        budget.c(f"K{5 + i}", k)
    budget.c("A18", "Points de vigilance")
    budget.f("A18", font_weight="bold")
    for i, (point, seuil) in enumerate([("Recette client", "2 jours de marge"), ("Import des données", "Qualité des fichiers"),
                                        ("Formation", "Disponibilité des équipes")]):
        budget.c(f"A{19 + i}", point)
        budget.c(f"B{19 + i}", seuil)
        budget.c(f"D{19 + i}", True)
    budget.s("scenarios", {"inputs": ["E3"], "outputs": ["E13", "E15"], "scenarios": [
        {"name": "Optimiste", "values": {"E3": "Optimiste"}}, {"name": "Réaliste", "values": {"E3": "Réaliste"}},
        {"name": "Pessimiste", "values": {"E3": "Pessimiste"}}]})
    budget.s("checkboxes", {"18,3": True, "19,3": True, "20,3": True})
    budget.s("cond_format", [{"id": "gap", "range": "G6:G11", "op": "lt", "threshold": 0, "bgColor": BAD,
                              "fgColor": "#9b1c1c"}])
    budget.s("number_styles", {"7,1": {"decimals": 0, "thousands": True}})
    widths(budget, [160, 90, 100, 110, 110, 110, 100, 110, 20, 100, 90])

    charge = chart_sheet("Charge", 7, chart("bar", "{{sheet:1}}", "A5:F11", "A",
                                            [("C", "Jours prévus", "#4f86c6"), ("D", "Jours réalisés", "#7fb77e")],
                                            "Charge par personne"))
    return template("suivi-de-projet", "Suivi de projet (Gantt)", "Project tracker (Gantt)",
                    "Planifiez les tâches d'un projet, suivez leur avancement sur un diagramme de Gantt coloré "
                    "automatiquement, comparez le budget prévu au réalisé et estimez le risque de retard.",
                    "Plan a project's tasks, follow their progress on an automatically coloured Gantt chart, compare "
                    "the planned budget with actual spending and estimate the risk of delay.",
                    "productivity", "GanttChart", [plan, budget, charge], featured=True, script=PROJECT_SCRIPT)


# ---------------------------------------------------------------------------------------------
# 2. Monthly budget
# ---------------------------------------------------------------------------------------------

CATEGORIES = [("Logement", 850), ("Courses", 420), ("Transports", 160), ("Énergie", 120), ("Téléphone et internet", 45),
              ("Santé", 60), ("Loisirs", 150), ("Restaurants", 90), ("Vêtements", 70), ("Cadeaux", 40),
              ("Épargne", 300), ("Divers", 80)]


def monthly_budget():
    b = Sheet("Budget", 5)
    b.title("A1", "Budget du mois", "Les dépenses réelles viennent de l'onglet Opérations.")
    b.c("A3", "Mois")
    b.c("B3", "=DATE(2027,3,1)")
    b.f("B3", number_format="date")
    b.c("A4", "Revenus")
    b.c("B4", "=SUMIFS(Opérations!D:D,Opérations!C:C,\"Revenu\",Opérations!A:A,\">=\"&B3,Opérations!A:A,\"<=\"&EOMONTH(B3,0))")
    money(b, 3, 1, 3, 1)
    b.header(5, 0, ["Catégorie", "Prévu", "Réel", "Reste", "Consommé", "Jauge"])
    for i, (cat, plan) in enumerate(CATEGORIES):
        n = 7 + i
        b.c(f"A{n}", cat)
        b.c(f"B{n}", plan)
        b.c(f"C{n}", f"=SUMIFS(Opérations!D:D,Opérations!C:C,A{n},Opérations!A:A,\">=\"&$B$3,Opérations!A:A,\"<=\"&EOMONTH($B$3,0))")
        b.c(f"D{n}", f"=B{n}-C{n}")
        b.c(f"E{n}", f"=IFERROR(C{n}/B{n},0)")
        b.c(f"F{n}", f"=REPT(\"■\",ROUND(MIN(E{n},1)*10,0))&REPT(\"□\",10-ROUND(MIN(E{n},1)*10,0))")
        money(b, n - 1, 1, n - 1, 3)
        b.f(f"E{n}", number_format="percent")
    end = 6 + len(CATEGORIES)
    b.c(f"A{end + 1}", "Total")
    for c in "BCD":
        b.c(f"{c}{end + 1}", f"=SUM({c}7:{c}{end})")
    b.frange(end, 0, end, 5, font_weight="bold", bg_color_hex=SUB_BG)
    money(b, end, 1, end, 3)
    b.c(f"A{end + 3}", "Solde du mois")
    b.c(f"B{end + 3}", f"=B4-C{end + 1}")
    money(b, end + 2, 1, end + 2, 1)
    b.c(f"A{end + 4}", "Taux d'épargne")
    b.c(f"B{end + 4}", f"=IFERROR((B4-C{end + 1}+C17)/B4,0)")
    b.f(f"B{end + 4}", number_format="percent")
    b.c("H6", "Cinq plus grosses dépenses")
    b.f("H6", font_weight="bold")
    b.c("H7", '=TAKE(SORTBY(FILTER(Opérations!A2:D200,Opérations!C2:C200<>"Revenu"),FILTER(Opérations!D2:D200,Opérations!C2:C200<>"Revenu"),-1),5)')
    # The five rows the formula spills: the dates drawn as dates, the amounts as amounts.
    b.frange(6, 7, 10, 7, number_format="date")
    money(b, 6, 10, 10, 10)
    b.s("cond_format", [
        {"id": "over", "range": f"E7:E{end}", "op": "gt", "threshold": 1, "bgColor": BAD, "fgColor": "#9b1c1c"},
        {"id": "near", "range": f"E7:E{end}", "op": "between", "threshold": 0.85, "scaleMax": 1, "bgColor": WARN,
         "fgColor": "#8a6d00"},
    ])
    b.s("frozen", {"rows": 6, "cols": 0})
    widths(b, [170, 90, 90, 90, 90, 130, 20, 100, 140, 110, 90])
    charts_setting(b, 0, chart("donut", "{{sheet:0}}", f"A6:C{end}", "A", [("C", "Réel", "#4f86c6")],
                               "Répartition des dépenses",
                               sliceColors=["#4f86c6", "#7fb77e", "#f2b84b", "#e07a5f", "#9c89b8", "#5fa8d3"]), "H15")

    o = Sheet("Opérations", 6)
    o.header(0, 0, ["Date", "Libellé", "Catégorie", "Montant", "Moyen de paiement", "Pointé"])
    ops = [("Salaire", "Revenu", 2650), ("Loyer", "Logement", 850), ("Supermarché", "Courses", 96.4),
           ("Abonnement transport", "Transports", 75.2), ("Électricité", "Énergie", 88), ("Box internet", "Téléphone et internet", 29.99),
           ("Pharmacie", "Santé", 18.5), ("Cinéma", "Loisirs", 23), ("Marché", "Courses", 34.8), ("Pizzeria", "Restaurants", 41),
           ("Livre", "Loisirs", 19.9), ("Carburant", "Transports", 62.3), ("Supermarché", "Courses", 112.6),
           ("Mutuelle", "Santé", 39), ("Virement épargne", "Épargne", 300), ("Chaussures", "Vêtements", 65),
           ("Anniversaire Léa", "Cadeaux", 35), ("Boulangerie", "Courses", 12.4), ("Forfait mobile", "Téléphone et internet", 15.99),
           ("Piscine", "Loisirs", 28), ("Remboursement ami", "Revenu", 40), ("Supermarché", "Courses", 88.1),
           ("Brasserie", "Restaurants", 27.5), ("Parking", "Transports", 12), ("Quincaillerie", "Divers", 23.7)]
    for i, (lab, cat, amount) in enumerate(ops):
        n = 2 + i
        o.c(f"A{n}", f"=DATE(2027,3,{1 + (i * 29) // len(ops)})")
        o.c(f"B{n}", lab)
        o.c(f"C{n}", cat)
        o.c(f"D{n}", amount)
        o.c(f"E{n}", ["Carte", "Virement", "Prélèvement"][i % 3])
        o.c(f"F{n}", True)
        o.f(f"A{n}", number_format="date")
        money(o, n - 1, 3, n - 1, 3)
    o.s("validation", [{"id": "cat", "range": "C2:C200", "type": "list", "mode": "reject",
                        "values": ["Revenu"] + [c for c, _ in CATEGORIES]}])
    o.s("checkboxes", {f"{1 + i},5": True for i in range(len(ops))})
    o.s("filter", {"range": "A1:F200", "columns": {}})
    o.s("frozen", {"rows": 1, "cols": 0})
    widths(o, [95, 200, 160, 90, 130, 70])
    return template("budget-personnel", "Budget du mois", "Monthly budget",
                    "Fixez un budget par catégorie, notez vos opérations et voyez d'un coup d'œil ce qu'il reste, "
                    "les plus grosses dépenses et la répartition de votre mois.",
                    "Set a budget per category, record your transactions and see at a glance what is left, the "
                    "largest expenses and how your month is split.",
                    "finance", "PiggyBank", [b, o], featured=True)


# ---------------------------------------------------------------------------------------------
# 3. Invoice
# ---------------------------------------------------------------------------------------------

def invoice():
    f = Sheet("Facture", 6)
    f.c("A1", "=Paramètres!B2")
    f.f("A1", font_weight="bold", color_hex=HEAD_BG)
    for i, k in enumerate(["B3", "B4", "B5", "B6"]):
        f.c(f"A{2 + i}", f"=Paramètres!{k}")
    f.c("E1", "FACTURE")
    f.f("E1", font_weight="bold", text_align="right", color_hex=HEAD_BG)
    labels = [("Numéro", "F2027-014"), ("Date", "=DATE(2027,3,15)"), ("Échéance", "=E3+Paramètres!B9"),
              ("Statut", '=IF(E11>=E31,"Payée",IF(TODAY()>E4,"En retard","À payer"))')]
    for i, (lab, val) in enumerate(labels):
        f.c(f"D{2 + i}", lab)
        f.c(f"E{2 + i}", val)
    f.f("E3", number_format="date")
    f.f("E4", number_format="date")
    f.c("A8", "Client")
    f.f("A8", font_weight="bold")
    for i, line in enumerate(["Atelier Lumière SARL", "12 rue des Tanneurs", "69002 Lyon"]):
        f.c(f"A{9 + i}", line)
    f.c("D11", "Acompte reçu")
    f.c("E11", 300)
    money(f, 10, 4, 10, 4)
    f.header(12, 0, ["Désignation", "Quantité", "Prix unitaire HT", "Remise", "Taux TVA", "Total HT"])
    lines = [("Conception graphique", 3, 450, 0, 0.2), ("Impression affiches A2", 200, 1.8, 0.05, 0.2),
             ("Livraison", 1, 35, 0, 0.2), ("Formation aux outils", 1, 600, 0.1, 0.2), ("Livre blanc", 50, 12, 0, 0.055)]
    for i in range(14):
        n = 14 + i
        if i < len(lines):
            lab, q, pu, rem, tva = lines[i]
            f.row(n - 1, 0, [lab, q, pu, rem, tva])
        f.c(f"F{n}", f'=IF(B{n}="","",B{n}*C{n}*(1-D{n}))')
        money(f, n - 1, 2, n - 1, 2)
        f.f(f"D{n}", number_format="percent")
        f.f(f"E{n}", number_format="percent")
        money(f, n - 1, 5, n - 1, 5)
    totals = [("Total HT", "=SUM(F14:F27)"), ("TVA 20 %", "=SUMIFS(F14:F27,E14:E27,0.2)*0.2"),
              ("TVA 5,5 %", "=SUMIFS(F14:F27,E14:E27,0.055)*0.055"), ("Total TTC", "=E29+E30+E31"),
              ("Reste à payer", "=E32-E11")]
    for i, (lab, formula) in enumerate(totals):
        n = 29 + i
        f.c(f"D{n}", lab)
        f.c(f"E{n}", formula)
        money(f, n - 1, 4, n - 1, 4)
        f.f(f"D{n}", font_weight="bold")
    f.c("A35", "Arrêtée à la somme de")
    f.c("A36", '=TEXT(INT(E32),"0")&" euros et "&TEXT(ROUND(MOD(E32,1)*100,0),"00")&" centimes"')
    f.f("A36", font_style="italic")
    f.c("A38", "=Paramètres!B11")
    f.f("A38", font_style="italic", color_hex=MUTED)
    f.s("merges", [{"r1": 0, "r2": 0, "c1": 0, "c2": 2}, {"r1": 34, "r2": 34, "c1": 0, "c2": 3},
                   {"r1": 35, "r2": 35, "c1": 0, "c2": 5}])
    f.s("borders", {f"{r},{c}": {"bottom": "thin"} for r in range(13, 27) for c in range(6)})
    f.s("cond_format", [{"id": "late", "range": "E5", "op": "text_eq", "threshold": "En retard", "bgColor": BAD,
                         "fgColor": "#9b1c1c"}])
    widths(f, [240, 80, 120, 80, 120, 110])
    p = Sheet("Paramètres", 7)
    params = [("Raison sociale", "Studio Brume"), ("Adresse", "4 place du Marché"), ("Ville", "38000 Grenoble"),
              ("SIRET", "123 456 789 00012"), ("Courriel", "contact@studio-brume.example"),
              ("IBAN", "FR76 3000 1007 9412 3456 7890 185"), ("BIC", "BDFEFRPPXXX"), ("Délai de paiement (j)", 30),
              ("Pénalités", "Taux BCE + 10 points"), ("Mention", "TVA acquittée sur les débits. Indemnité forfaitaire de recouvrement : 40 €.")]
    for i, (k, v) in enumerate(params):
        p.c(f"A{2 + i}", k)
        p.c(f"B{2 + i}", v)
        p.f(f"A{2 + i}", font_weight="bold")
    p.c("A1", "Vos coordonnées")
    p.f("A1", font_weight="bold", color_hex=HEAD_BG)
    widths(p, [180, 360])
    return template("facture", "Facture", "Invoice",
                    "Une facture prête à imprimer : remises par ligne, TVA par taux, acompte, montant en lettres, "
                    "échéance et statut de paiement calculés ; vos coordonnées se règlent une fois pour toutes.",
                    "A print-ready invoice: per-line discounts, VAT by rate, deposit, amount in words, computed due "
                    "date and payment status; your details are set once and for all.",
                    "business", "ReceiptText", [f, p], featured=True)


# ---------------------------------------------------------------------------------------------
# Smaller helpers for list-shaped templates
# ---------------------------------------------------------------------------------------------

def table(sheet, r0, headers, rows, money_cols=(), pct_cols=(), date_cols=()):
    sheet.header(r0, 0, headers)
    for i, row in enumerate(rows):
        r = r0 + 1 + i
        sheet.row(r, 0, row)
        for c in money_cols:
            sheet.f(addr(r, c), number_format="currency", text_align="right")
        for c in pct_cols:
            sheet.f(addr(r, c), number_format="percent")
        for c in date_cols:
            sheet.f(addr(r, c), number_format="date")
    return r0 + 1 + len(rows)


def trip_planner():
    v = Sheet("Voyage", 8)
    v.title("A1", "Voyage à Lisbonne", "Compte à rebours, itinéraire et valise.")
    v.c("A3", "Départ")
    v.c("B3", "=DATE(2027,5,14)")
    v.c("A4", "Retour")
    v.c("B4", "=DATE(2027,5,21)")
    v.c("A5", "Jours restants")
    v.c("B5", '=MAX(0,B3-TODAY())')
    v.f("B3", number_format="date")
    v.f("B4", number_format="date")
    v.f("B5", font_weight="bold", color_hex=ACCENT)
    steps = ["Vol Lyon → Lisbonne", "Alfama et château", "Belém et pastéis", "Sintra", "Cascais et plage",
             "Marché et LX Factory", "Musée des azulejos", "Vol retour"]
    rows = [[f"=B3+{i}", s, ["Hôtel Graça", "Hôtel Graça", "Hôtel Graça", "Chambre d'hôtes Sintra", "Hôtel Graça",
                             "Hôtel Graça", "Hôtel Graça", ""][i], f'=TEXT(A{8 + i},"dddd")'] for i, s in enumerate(steps)]
    end = table(v, 6, ["Date", "Étape", "Hébergement", "Jour"], rows, date_cols=[0])
    v.c(f"A{end + 2}", "Valise")
    v.f(f"A{end + 2}", font_weight="bold")
    items = ["Passeport", "Chargeur", "Adaptateur", "Maillot", "Chaussures de marche", "Crème solaire", "Carnet",
             "Médicaments", "Lunettes", "Parapluie pliant"]
    for i, it in enumerate(items):
        v.c(f"A{end + 3 + i}", it)
        v.c(f"B{end + 3 + i}", True if i < 4 else False)
    v.c(f"D{end + 3}", "Prêt à")
    v.c(f"E{end + 3}", f"=COUNTIF(B{end + 3}:B{end + 2 + len(items)},TRUE)/{len(items)}")
    v.f(f"E{end + 3}", number_format="percent")
    v.s("checkboxes", {f"{end + 2 + i},1": True for i in range(len(items))})
    widths(v, [100, 220, 180, 90, 90])
    d = Sheet("Dépenses", 3)
    d.c("A1", "Taux EUR → devise")
    d.c("B1", 1)
    d.c("C1", "Budget prévu")
    d.c("D1", 1400)
    money(d, 0, 3, 0, 3)
    people = ["Inès", "Marc", "Sofia"]
    rows = []
    spend = [("Vols", 420, "Inès"), ("Hôtel", 560, "Marc"), ("Chambre Sintra", 95, "Sofia"), ("Tram 28", 18, "Marc"),
             ("Dîner Alfama", 84, "Inès"), ("Musée", 30, "Sofia"), ("Train Sintra", 13.5, "Marc"),
             ("Pique-nique", 26, "Inès"), ("Location vélos", 45, "Sofia"), ("Taxi aéroport", 32, "Marc")]
    for i, (lab, amt, who) in enumerate(spend):
        n = 4 + i
        rows.append([lab, amt, who, f"=B{n}*$B$1", f"=B{n}/{len(people)}"])
    end = table(d, 2, ["Dépense", "Montant", "Payé par", "En devise", "Par personne"], rows, money_cols=[1, 4])
    d.c(f"A{end + 1}", "Total")
    d.c(f"B{end + 1}", f"=SUM(B4:B{end})")
    d.c(f"C{end + 1}", f"=D1-B{end + 1}")
    money(d, end, 1, end, 2)
    d.header(end + 2, 0, ["Personne", "A payé", "Doit", "Solde"])
    for i, who in enumerate(people):
        n = end + 4 + i
        d.row(n - 1, 0, [who, f"=SUMIFS(B$4:B${end},C$4:C${end},A{n})", f"=B${end + 1}/{len(people)}", f"=B{n}-C{n}"])
        money(d, n - 1, 1, n - 1, 3)
    d.s("cond_format", [{"id": "owe", "range": f"D{end + 4}:D{end + 6}", "op": "lt", "threshold": 0, "bgColor": WARN,
                         "fgColor": "#8a6d00"}])
    charts_setting(d, 1, chart("bar", "{{sheet:1}}", f"A3:B{end}", "A", [("B", "Montant", "#e07a5f")],
                               "Dépenses du voyage"), "G3")
    widths(d, [170, 90, 100, 100, 110])
    return template("planificateur-voyage", "Planificateur de voyage", "Trip planner",
                    "Préparez un voyage : compte à rebours, itinéraire daté, budget prévu et réel, conversion de "
                    "devise, valise à cocher et qui doit combien à qui.",
                    "Prepare a trip: countdown, dated itinerary, planned and actual budget, currency conversion, a "
                    "packing checklist and who owes whom.",
                    "personal", "Plane", [v, d], featured=True)


MONTHS = ["Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre",
          "Novembre", "Décembre"]


def yearly_calendar():
    c = Sheet("Calendrier", 6)
    c.c("A1", "Année")
    c.c("B1", 2027)
    c.f("B1", font_weight="bold")
    for m in range(12):
        r0 = 2 + (m // 3) * 9
        c0 = (m % 3) * 8
        c.c(addr(r0, c0), MONTHS[m])
        c.f(addr(r0, c0), font_weight="bold", color_hex=HEAD_BG)
        for d, lab in enumerate(["L", "M", "M", "J", "V", "S", "D"]):
            c.c(addr(r0 + 1, c0 + d), lab)
            c.f(addr(r0 + 1, c0 + d), font_weight="bold", text_align="center", bg_color_hex=SUB_BG)
        first = f"DATE($B$1,{m + 1},1)"
        for w in range(6):
            for d in range(7):
                k = w * 7 + d
                a = addr(r0 + 2 + w, c0 + d)
                c.c(a, f"=IF(MONTH({first}-WEEKDAY({first},2)+1+{k})={m + 1},DAY({first}-WEEKDAY({first},2)+1+{k}),\"\")")
                c.f(a, text_align="center")
    c.s("cond_format", [{"id": "weekend", "range": "F5:G55", "op": "formula", "threshold": "WEEKDAY(cell,2)>5",
                         "bgColor": "#f3f4f6", "fgColor": MUTED}])
    widths(c, [28] * 24)
    h = Sheet("Jours fériés", 1)
    feries = [("Jour de l'an", "=DATE(B1,1,1)"), ("Lundi de Pâques", "=C3+1"), ("Fête du travail", "=DATE(B1,5,1)"),
              ("Victoire 1945", "=DATE(B1,5,8)"), ("Ascension", "=C3+39"), ("Lundi de Pentecôte", "=C3+50"),
              ("Fête nationale", "=DATE(B1,7,14)"), ("Assomption", "=DATE(B1,8,15)"), ("Toussaint", "=DATE(B1,11,1)"),
              ("Armistice", "=DATE(B1,11,11)"), ("Noël", "=DATE(B1,12,25)")]
    h.c("A1", "Année")
    h.c("B1", "=Calendrier!B1")
    h.c("A3", "Pâques")
    h.c("C3", "=FLOOR(DATE(B1,5,DAY(MINUTE(B1/38)/2+56)),7)-34")
    h.f("C3", number_format="date")
    h.header(4, 0, ["Férié", "Jour", "Date", "Pont possible"])
    for i, (lab, formula) in enumerate(feries):
        n = 6 + i
        h.row(n - 1, 0, [lab, f'=TEXT(C{n},"dddd")', formula, f'=IF(OR(WEEKDAY(C{n},2)=2,WEEKDAY(C{n},2)=4),"Oui","")'])
        h.f(f"C{n}", number_format="date")
    h.c("A18", "Jours ouvrés de l'année")
    h.c("C18", "=NETWORKDAYS.INTL(DATE(B1,1,1),DATE(B1,12,31),1,C6:C16)")
    e = Sheet("Événements", 4)
    ev = [("Anniversaire Maman", "=DATE(Calendrier!B1,2,12)", "Famille"), ("Vacances d'hiver", "=DATE(Calendrier!B1,2,20)", "Vacances"),
          ("Semi-marathon", "=DATE(Calendrier!B1,4,11)", "Sport"), ("Mariage de Jules", "=DATE(Calendrier!B1,6,19)", "Famille"),
          ("Rentrée", "=DATE(Calendrier!B1,9,1)", "École"), ("Salon du livre", "=DATE(Calendrier!B1,10,8)", "Sortie")]
    rows = [[lab, d, cat, f'=MAX(0,B{3 + i}-TODAY())'] for i, (lab, d, cat) in enumerate(ev)]
    table(e, 1, ["Événement", "Date", "Type", "Dans (jours)"], rows, date_cols=[1])
    e.s("validation", [{"id": "type", "range": "C3:C60", "type": "list", "mode": "warn",
                        "values": ["Famille", "Vacances", "Sport", "École", "Sortie", "Travail"]}])
    return template("calendrier-annuel", "Calendrier annuel", "Yearly calendar",
                    "Les douze mois se recalculent depuis l'année choisie, avec les jours fériés français, les ponts "
                    "possibles, vos événements et le nombre de jours ouvrés.",
                    "The twelve months recompute from the chosen year, with French public holidays, possible bridge "
                    "days, your events and the number of working days.",
                    "productivity", "CalendarDays", [c, h, e], featured=True)


def habit_tracker():
    h = Sheet("Habitudes", 7)
    h.title("A1", "Suivi d'habitudes", "Cochez chaque jour tenu ; les séries et la carte de chaleur suivent.")
    habits = ["Marcher 30 min", "Lire 20 pages", "Boire 1,5 L d'eau", "Pas d'écran après 22 h", "Méditer", "Cuisiner maison",
              "Ranger 10 min", "Appeler un proche"]
    h.header(3, 0, ["Habitude", "Objectif (j)"] + [str(d + 1) for d in range(31)] + ["Tenus", "Taux", "Série"])
    checks = {}
    for i, hab in enumerate(habits):
        r = 4 + i
        n = r + 1
        h.c(f"A{n}", hab)
        h.c(f"B{n}", [25, 20, 28, 15, 12, 18, 20, 8][i])
        for d in range(31):
            if (d * (i + 3)) % 5 != 0 and d < 20:
                h.c(addr(r, 2 + d), True)
                checks[f"{r},{2 + d}"] = True
            h.f(addr(r, 2 + d), text_align="center")
        h.c(f"AH{n}", f"=COUNTIF(C{n}:AG{n},TRUE)")
        h.c(f"AI{n}", f"=AH{n}/B{n}")
        h.c(f"AJ{n}", f"=MAX(SCAN(0,C{n}:AG{n},LAMBDA(a,x,IF(x=TRUE,a+1,0))))")
        h.f(f"AI{n}", number_format="percent")
    h.s("checkboxes", checks)
    h.s("cond_format", [{"id": "heat", "range": "AI5:AI12", "op": "color_scale", "scaleMin": 0, "scaleMax": 1,
                         "bgColor": "#fde2e1", "fgColor": "#2e7d32"}])
    h.s("frozen", {"rows": 4, "cols": 1})
    widths(h, [180, 90] + [26] * 31 + [60, 60, 60])
    g = chart_sheet("Graphique", 2, chart("bar", "{{sheet:0}}", "A4:AI12", "A", [("AI", "Taux tenu", "#7fb77e")],
                                          "Habitudes tenues ce mois"))
    return template("suivi-habitudes", "Suivi d'habitudes", "Habit tracker",
                    "Une grille mensuelle à cocher pour vos habitudes, avec objectifs, taux de réussite, plus longue "
                    "série et un graphique du mois.",
                    "A monthly tick grid for your habits, with goals, success rate, longest streak and a chart of "
                    "the month.",
                    "personal", "CalendarCheck", [h, g])


def tasks_priorities():
    p = Sheet("Priorités", 2)
    p.title("A1", "Matrice urgent / important", "Remplie depuis l'onglet Tâches.")
    quadrants = [("Faire maintenant", "A4", 'TRUE,TRUE'), ("Planifier", "D4", 'FALSE,TRUE'),
                 ("Déléguer", "A16", 'TRUE,FALSE'), ("Abandonner", "D16", 'FALSE,FALSE')]
    for lab, a, flags in quadrants:
        urgent, important = flags.split(",")
        p.c(a, lab)
        p.f(a, font_weight="bold", bg_color_hex=SUB_BG)
        r = int(a[1:]) + 1
        p.c(f"{a[0]}{r}", f'=FILTER(Tâches!A2:A80,(Tâches!F2:F80={urgent})*(Tâches!G2:G80={important})*(Tâches!H2:H80<>"Fait"),"—")')
    p.c("A28", "Tâches du jour")
    p.f("A28", font_weight="bold")
    p.c("A29", '=SORTBY(FILTER(Tâches!A2:C80,(Tâches!C2:C80<=TODAY())*(Tâches!H2:H80<>"Fait"),"Rien"),FILTER(Tâches!C2:C80,(Tâches!C2:C80<=TODAY())*(Tâches!H2:H80<>"Fait"),0),1)')
    # The due dates of the list it spills (up to the twenty rows above the next block).
    p.frange(28, 2, 47, 2, number_format="date")
    p.c("F28", "En retard")
    p.c("G28", '=COUNTIFS(Tâches!C2:C80,"<"&TODAY(),Tâches!H2:H80,"<>Fait")')
    areas = ["Travail", "Maison", "Santé", "Administratif", "Projets perso"]
    p.header(30, 5, ["Domaine", "Faites", "Total", "Avancement"])
    for i, ar in enumerate(areas):
        n = 32 + i
        p.row(n - 1, 5, [ar, f'=COUNTIFS(Tâches!B$2:B$80,F{n},Tâches!H$2:H$80,"Fait")', f"=COUNTIF(Tâches!B$2:B$80,F{n})",
                          f"=IFERROR(G{n}/H{n},0)"])
        p.f(f"I{n}", number_format="percent")
    p.s("merges", [{"r1": 4, "r2": 13, "c1": 0, "c2": 2}, {"r1": 4, "r2": 13, "c1": 3, "c2": 5},
                   {"r1": 16, "r2": 25, "c1": 0, "c2": 2}, {"r1": 16, "r2": 25, "c1": 3, "c2": 5}])
    t = Sheet("Tâches", 6)
    tasks = [("Préparer le point mensuel", "Travail", 1, 3), ("Renouveler l'assurance auto", "Administratif", 2, 3),
             ("Rendez-vous dentiste", "Santé", 5, 2), ("Réparer l'étagère", "Maison", 9, 1), ("Relire le rapport", "Travail", 0, 3),
             ("Déclarer les impôts", "Administratif", 12, 3), ("Trier le garage", "Maison", 20, 1), ("Site du club", "Projets perso", 15, 2),
             ("Réserver les vacances", "Projets perso", 7, 2), ("Former la nouvelle recrue", "Travail", 4, 3),
             ("Changer les ampoules", "Maison", -2, 1), ("Bilan sanguin", "Santé", 30, 2), ("Classer les factures", "Administratif", -1, 1),
             ("Présentation client", "Travail", 2, 3), ("Photos de l'été", "Projets perso", 40, 1)]
    rows = []
    for i, (lab, area, due, imp) in enumerate(tasks):
        n = 2 + i
        rows.append([lab, area, f"=TODAY()+{due}", imp, "", f"=C{n}-TODAY()<=3", f"=D{n}>=2", "À faire" if i % 4 else "Fait"])
    table(t, 0, ["Tâche", "Domaine", "Échéance", "Importance (1-3)", "Notes", "Urgente", "Importante", "État"], rows, date_cols=[2])
    t.s("validation", [{"id": "state", "range": "H2:H80", "type": "list", "mode": "reject", "values": ["À faire", "En cours", "Fait"]},
                       {"id": "imp", "range": "D2:D80", "type": "number", "mode": "reject", "min": 1, "max": 3}])
    t.s("cond_format", [{"id": "done", "range": "A2:H80", "op": "formula", "threshold": '$H2="Fait"', "bgColor": "#f3f4f6",
                         "fgColor": MUTED}])
    t.s("hidden_rows", {})
    return template("taches-priorites", "Tâches et priorités", "Tasks and priorities",
                    "Listez vos tâches avec leur échéance et leur importance : la matrice urgent/important, la liste "
                    "du jour, les retards et l'avancement par domaine se remplissent seuls.",
                    "List your tasks with their due date and importance: the urgent/important matrix, today's list, "
                    "delays and progress by area fill themselves.",
                    "productivity", "ListTodo", [p, t])


def savings_debts():
    s = Sheet("Épargne", 4)
    s.title("A1", "Objectifs d'épargne")
    goals = [("Fonds d'urgence", 6000, 2400, 18), ("Vélo électrique", 1800, 650, 8), ("Voyage au Japon", 4500, 900, 20),
             ("Apport immobilier", 25000, 7300, 48), ("Ordinateur", 1200, 300, 6)]
    rows = []
    for i, (g, target, have, months) in enumerate(goals):
        n = 4 + i
        rows.append([g, target, have, months, f"=MAX(0,(B{n}-C{n})/D{n})", f"=C{n}/B{n}", f'=NPER(0.02/12,-E{n},-C{n},B{n})'])
    end = table(s, 2, ["Objectif", "Montant visé", "Déjà épargné", "Mois restants", "Par mois", "Atteint", "Mois (à 2 %)"], rows,
                money_cols=[1, 2, 4], pct_cols=[5])
    s.c(f"A{end + 1}", "Total mensuel")
    s.c(f"E{end + 1}", f"=SUM(E4:E{end})")
    money(s, end, 4, end, 4)
    s.s("cond_format", [{"id": "bar", "range": f"F4:F{end}", "op": "data_bar", "barColor": "#5fa8d3", "scaleMin": 0, "scaleMax": 1}])
    charts_setting(s, 0, chart("bar", "{{sheet:0}}", f"A3:C{end}", "A", [("B", "Visé", "#9c89b8"), ("C", "Épargné", "#7fb77e")],
                               "Progression des objectifs"), "I3")
    d = Sheet("Dettes", 1)
    d.c("A1", "Méthode")
    d.c("B1", "Avalanche")
    d.c("A2", "Budget mensuel de remboursement")
    d.c("B2", 650)
    money(d, 1, 1, 1, 1)
    debts = [("Carte de crédit", 2300, 0.189, 60), ("Prêt auto", 7800, 0.049, 190), ("Crédit conso", 3400, 0.079, 110),
             ("Découvert", 450, 0.16, 25)]
    rows = []
    for i, (lab, bal, rate, mini) in enumerate(debts):
        n = 5 + i
        rows.append([lab, bal, rate, mini, f'=IF($B$1="Avalanche",RANK(C{n},C$5:C$8),RANK(B{n},B$5:B$8,1))',
                     f"=NPER(C{n}/12,-D{n},B{n})", f"=D{n}*F{n}-B{n}"])
    table(d, 3, ["Dette", "Capital restant", "Taux annuel", "Mensualité min.", "Ordre", "Mois", "Intérêts"], rows,
          money_cols=[1, 3, 6], pct_cols=[2])
    d.header(10, 0, ["Mois", "Versé", "Capital restant total"])
    for m in range(24):
        n = 12 + m
        d.row(n - 1, 0, [m + 1, "=$B$2", f"=MAX(0,{'SUM(B5:B8)' if m == 0 else f'C{n - 1}'}*(1+SUMPRODUCT(B$5:B$8,C$5:C$8)/SUM(B$5:B$8)/12)-B{n})"])
        money(d, n - 1, 1, n - 1, 2)
    d.s("validation", [{"id": "method", "range": "B1", "type": "list", "mode": "reject", "values": ["Avalanche", "Boule de neige"]}])
    return template("epargne-dettes", "Épargne et dettes", "Savings and debts",
                    "Calculez l'épargne mensuelle de chaque objectif et le temps pour l'atteindre, puis planifiez le "
                    "remboursement de vos dettes par la méthode avalanche ou boule de neige.",
                    "Work out the monthly saving for each goal and the time to reach it, then plan your debt "
                    "repayment with the avalanche or snowball method.",
                    "finance", "Wallet", [s, d])


def inventory():
    s = Sheet("Stock", 5)
    s.title("A1", "Inventaire", "Le stock se calcule depuis les mouvements.")
    products = [("P-001", "Carnet A5 ligné", 2.1, 50, 100), ("P-002", "Stylo gel noir", 0.45, 200, 250),
                ("P-003", "Classeur 4 anneaux", 3.2, 30, 40), ("P-004", "Ramette A4", 4.9, 40, 50),
                ("P-005", "Agrafeuse", 7.5, 10, 12), ("P-006", "Post-it jaunes", 1.2, 80, 100),
                ("P-007", "Surligneurs x4", 3.8, 25, 24), ("P-008", "Enveloppes C5", 0.09, 500, 500),
                ("P-009", "Ruban adhésif", 1.1, 60, 48), ("P-010", "Chemises cartonnées", 0.35, 150, 200),
                ("P-011", "Calculatrice", 12.9, 8, 10), ("P-012", "Cahier 96 p", 1.6, 70, 50)]
    rows = []
    for i, (ref, lab, cost, seuil, lot) in enumerate(products):
        n = 5 + i
        rows.append([ref, lab, cost, f'=SUMIFS(Mouvements!D:D,Mouvements!B:B,A{n},Mouvements!C:C,"Entrée")-SUMIFS(Mouvements!D:D,Mouvements!B:B,A{n},Mouvements!C:C,"Sortie")',
                     seuil, lot, f'=IF(D{n}<E{n},CEILING(E{n}*2-D{n},F{n}),0)', f"=D{n}*C{n}",
                     f'=IF(D{n}<=0,"Rupture",IF(D{n}<E{n},"À commander","OK"))'])
    end = table(s, 3, ["Réf.", "Article", "Coût unitaire", "En stock", "Seuil", "Lot", "À commander", "Valeur", "État"], rows,
                money_cols=[2, 7])
    s.c(f"A{end + 1}", "Valeur du stock")
    s.c(f"H{end + 1}", f"=SUM(H5:H{end})")
    money(s, end, 7, end, 7)
    s.s("cond_format", [{"id": "low", "range": f"I5:I{end}", "op": "text_eq", "threshold": "À commander", "bgColor": WARN, "fgColor": "#8a6d00"},
                        {"id": "out", "range": f"I5:I{end}", "op": "text_eq", "threshold": "Rupture", "bgColor": BAD, "fgColor": "#9b1c1c"}])
    charts_setting(s, 0, chart("bar", "{{sheet:0}}", f"B4:E{end}", "B", [("D", "En stock", "#4f86c6"), ("E", "Seuil", "#e07a5f")],
                               "Stock et seuils"), "K4")
    m = Sheet("Mouvements", 2)
    rows = []
    for i in range(48):
        ref = products[i % len(products)][0]
        kind = "Entrée" if i < len(products) or i % 5 == 0 else "Sortie"
        qty = products[i % len(products)][4] if kind == "Entrée" else 3 + (i * 7) % 17
        rows.append([f"=DATE(2027,2,{1 + i % 28})", ref, kind, qty, ["Fournisseur Papeo", "Commande interne", "Boutique"][i % 3]])
    table(m, 0, ["Date", "Réf.", "Type", "Quantité", "Origine / destination"], rows, date_cols=[0])
    m.s("validation", [{"id": "kind", "range": "C2:C500", "type": "list", "mode": "reject", "values": ["Entrée", "Sortie"]},
                       {"id": "ref", "range": "B2:B500", "type": "list", "mode": "warn", "values": [p[0] for p in products]}])
    m.s("frozen", {"rows": 1, "cols": 0})
    return template("inventaire-stock", "Inventaire et stock", "Inventory and stock",
                    "Suivez les entrées et sorties de vos articles : le stock, sa valeur, les seuils d'alerte et les "
                    "quantités à commander, arrondies au lot du fournisseur, se calculent seuls.",
                    "Track incoming and outgoing items: stock, its value, alert thresholds and the quantities to "
                    "order, rounded to the supplier's batch, compute themselves.",
                    "business", "Boxes", [s, m])


def expense_report():
    n = Sheet("Note de frais", 5)
    n.title("A1", "Note de frais", "Mars 2027 — Camille Martin, service commercial")
    n.c("F2", "Puissance fiscale")
    n.c("G2", 5)
    kinds = ["Train", "Repas", "Hôtel", "Kilométrique", "Taxi", "Parking", "Repas", "Kilométrique", "Fournitures", "Hôtel"]
    amounts = [86.5, 23.4, 112, 0, 31, 14, 19.8, 0, 27.6, 98]
    kms = [0, 0, 0, 142, 0, 0, 0, 88, 0, 0]
    rows = []
    for i in range(10):
        r = 5 + i
        rows.append([f"=DATE(2027,3,{2 + i * 2})", kinds[i], ["Client Orion", "Salon Pro", "Client Vega"][i % 3], kms[i],
                     amounts[i] if amounts[i] else f"=D{r}*XLOOKUP($G$2,Barèmes!A$3:A$7,Barèmes!B$3:B$7)",
                     f"=XLOOKUP(B{r},Barèmes!D$3:D$9,Barèmes!E$3:E$9,0)", f"=E{r}-E{r}/(1+F{r})",
                     f'=MIN(E{r},XLOOKUP(B{r},Barèmes!D$3:D$9,Barèmes!F$3:F$9,E{r}))'])
    end = table(n, 3, ["Date", "Nature", "Objet", "Km", "Montant TTC", "Taux TVA", "TVA récupérable", "Remboursé"], rows,
                money_cols=[4, 6, 7], pct_cols=[5], date_cols=[0])
    n.c(f"A{end + 1}", "Totaux")
    for c in "EGH":
        n.c(f"{c}{end + 1}", f"=SUM({c}5:{c}{end})")
    money(n, end, 4, end, 7)
    n.frange(end, 0, end, 7, font_weight="bold", bg_color_hex=SUB_BG)
    n.c(f"A{end + 3}", "Avance reçue")
    n.c(f"H{end + 3}", 150)
    n.c(f"A{end + 4}", "Net à verser")
    n.c(f"H{end + 4}", f"=H{end + 1}-H{end + 3}")
    money(n, end + 2, 7, end + 3, 7)
    n.c(f"A{end + 6}", "Signature du salarié")
    n.c(f"E{end + 6}", "Visa du responsable")
    n.s("borders", {f"{end + 6},{c}": {"top": "thin", "bottom": "thin", "left": "thin", "right": "thin"} for c in (0, 1, 4, 5)})
    n.s("comments", {"4,3": "Kilomètres aller-retour, le barème s'applique."})
    b = Sheet("Barèmes", 3)
    b.c("A1", "Barème kilométrique (€/km)")
    b.f("A1", font_weight="bold")
    b.header(1, 0, ["CV", "€/km"])
    for i, (cv, rate) in enumerate([(3, 0.529), (4, 0.606), (5, 0.636), (6, 0.665), (7, 0.697)]):
        b.row(2 + i, 0, [cv, rate])
    b.header(1, 3, ["Nature", "TVA", "Plafond"])
    for i, (k, tva, cap) in enumerate([("Train", 0.1, 250), ("Repas", 0.1, 25), ("Hôtel", 0.1, 120), ("Taxi", 0.1, 60),
                                       ("Parking", 0.2, 30), ("Fournitures", 0.2, 80), ("Kilométrique", 0, 500)]):
        b.row(2 + i, 3, [k, tva, cap])
        b.f(addr(2 + i, 4), number_format="percent")
    return template("note-de-frais", "Note de frais", "Expense report",
                    "Une note de frais complète : barème kilométrique, TVA récupérable, plafonds par nature de "
                    "dépense, totaux, avance et zone de signature.",
                    "A complete expense report: mileage scale, recoverable VAT, caps per expense type, totals, advance "
                    "and a signature area.",
                    "business", "Receipt", [n, b])


def wedding():
    m = Sheet("Mariage", 8)
    m.title("A1", "Notre mariage", "Date, compte à rebours et rétroplanning.")
    m.c("A3", "Date du mariage")
    m.c("B3", "=DATE(2027,9,18)")
    m.f("B3", number_format="date")
    m.c("A4", "J moins")
    m.c("B4", "=B3-TODAY()")
    steps = [("Fixer le budget", 365), ("Réserver le lieu", 330), ("Choisir le traiteur", 300), ("Envoyer les faire-part", 120),
             ("Essayage tenue", 90), ("Réserver le photographe", 240), ("Musique et DJ", 200), ("Plan de table", 30),
             ("Confirmer les prestataires", 14), ("Répétition", 1)]
    rows = [[s, d, f"=$B$3-B{7 + i}", i < 3] for i, (s, d) in enumerate(steps)]
    table(m, 5, ["Étape", "Jours avant", "À faire avant le", "Fait"], rows, date_cols=[2])
    m.s("checkboxes", {f"{6 + i},3": True for i in range(3)})
    g = Sheet("Invités", 6)
    names = ["Alice", "Bruno", "Claire", "Damien", "Emma", "Fabien", "Gaëlle", "Hugo", "Inès", "Jules", "Karim", "Laura",
             "Mathis", "Nina", "Olivier", "Pauline", "Quentin", "Rose", "Samir", "Théo", "Ulysse", "Valérie", "Wassim", "Yasmine"]
    rows = []
    for i, nm in enumerate(names):
        rows.append([nm, ["Famille", "Amis", "Travail"][i % 3], ["Oui", "Oui", "En attente", "Non"][i % 4], 1 + (i % 7 == 0),
                     1 + i % 6, ["", "Végétarien", "Sans gluten", ""][i % 4]])
    end = table(g, 0, ["Nom", "Côté", "Réponse", "Personnes", "Table", "Régime"], rows)
    g.c("H2", "Confirmés")
    g.c("I2", f'=SUMIFS(D2:D{end},C2:C{end},"Oui")')
    g.c("H3", "En attente")
    g.c("I3", f'=COUNTIF(C2:C{end},"En attente")')
    g.c("H4", "Végétariens")
    g.c("I4", f'=COUNTIFS(F2:F{end},"Végétarien",C2:C{end},"Oui")')
    g.s("validation", [{"id": "rsvp", "range": "C2:C300", "type": "list", "mode": "reject", "values": ["Oui", "Non", "En attente"]}])
    bu = Sheet("Budget", 3)
    items = [("Lieu", 4200, 4200), ("Traiteur", 7800, 3000), ("Photographe", 1600, 500), ("Tenues", 2100, 1400),
             ("Fleurs", 900, 0), ("Musique", 1100, 300), ("Faire-part", 350, 350), ("Alliances", 1300, 1300)]
    rows = [[lab, plan, paid, f"=B{3 + i}-C{3 + i}"] for i, (lab, plan, paid) in enumerate(items)]
    end = table(bu, 1, ["Poste", "Prévu", "Payé", "Reste"], rows, money_cols=[1, 2, 3])
    bu.c(f"A{end + 1}", "Total")
    for c in "BCD":
        bu.c(f"{c}{end + 1}", f"=SUM({c}3:{c}{end})")
    money(bu, end, 1, end, 3)
    gr = chart_sheet("Graphique", 2, chart("donut", "{{sheet:2}}", f"A2:B{end}", "A", [("B", "Prévu", "#e07a5f")],
                                           "Budget du mariage", sliceColors=["#e07a5f", "#f2b84b", "#7fb77e", "#5fa8d3"]))
    return template("organisation-mariage", "Organisation d'un mariage", "Wedding planner",
                    "Tout le mariage en un classeur : compte à rebours, rétroplanning daté, invités et réponses, "
                    "tables et régimes, budget et graphique.",
                    "The whole wedding in one workbook: countdown, backward-dated timeline, guests and replies, "
                    "tables and diets, budget and a chart.",
                    "personal", "Heart", [m, g, bu, gr])


def team_leave():
    p = Sheet("Planning", 6)
    p.title("A1", "Planning d'équipe — avril 2027", "C = congé, M = maladie, F = formation, T = télétravail.")
    staff = ["Anne", "Benoît", "Céline", "Driss", "Estelle", "François", "Gwen", "Hélène", "Ilyes", "Josiane"]
    p.header(3, 0, ["Salarié", "Solde congés"] + [f"=DATE(2027,4,{d + 1})" for d in range(30)] + ["Pris", "Reste"])
    for d in range(30):
        p.f(addr(3, 2 + d), number_format="date")
    codes = "C", "M", "F", "T"
    for i, who in enumerate(staff):
        r = 4 + i
        n = r + 1
        p.c(f"A{n}", who)
        p.c(f"B{n}", 25 - i)
        for d in range(30):
            k = (i * 3 + d * 5) % 23
            if k < 4:
                p.c(addr(r, 2 + d), codes[k])
            p.f(addr(r, 2 + d), text_align="center")
        p.c(f"AG{n}", f'=COUNTIF(C{n}:AF{n},"C")')
        p.c(f"AH{n}", f"=B{n}-AG{n}")
    last = 4 + len(staff)
    p.c(f"A{last + 1}", "Présents")
    p.c(f"A{last + 2}", "Alerte effectif")
    for d in range(30):
        c = col(2 + d)
        p.c(f"{c}{last + 1}", f'={len(staff)}-COUNTIF({c}5:{c}{last},"C")-COUNTIF({c}5:{c}{last},"M")-COUNTIF({c}5:{c}{last},"F")')
        p.c(f"{c}{last + 2}", f'=IF({c}{last + 1}<7,"!","")')
        p.f(f"{c}{last + 2}", color_hex="#9b1c1c", font_weight="bold", text_align="center")
    p.s("cond_format", [
        {"id": "leave", "range": f"C5:AF{last}", "op": "text_eq", "threshold": "C", "bgColor": "#cfe3f5", "fgColor": "#1f3a5f"},
        {"id": "sick", "range": f"C5:AF{last}", "op": "text_eq", "threshold": "M", "bgColor": BAD, "fgColor": "#9b1c1c"},
        {"id": "training", "range": f"C5:AF{last}", "op": "text_eq", "threshold": "F", "bgColor": WARN, "fgColor": "#8a6d00"},
        {"id": "remote", "range": f"C5:AF{last}", "op": "text_eq", "threshold": "T", "bgColor": GOOD, "fgColor": ACCENT},
    ])
    p.s("validation", [{"id": "code", "range": f"C5:AF{last}", "type": "list", "mode": "reject", "values": list(codes)}])
    p.s("frozen", {"rows": 4, "cols": 2})
    widths(p, [120, 90] + [30] * 30 + [50, 50])
    g = chart_sheet("Graphique", 2, chart("line", "{{sheet:0}}", f"C4:AF{last + 1}", "C", [("C", "Présents", "#4f86c6")],
                                          "Présence quotidienne"))
    return template("planning-conges", "Planning d'équipe et congés", "Team schedule and leave",
                    "Une grille mensuelle des absences colorée par type, la présence de chaque jour avec une alerte "
                    "d'effectif, les soldes de congés et un graphique.",
                    "A monthly absence grid coloured by kind, daily attendance with a staffing alert, leave balances "
                    "and a chart.",
                    "business", "Users", [p, g])


ANALYSIS_SCRIPT = '''# Analyse des mesures de l'onglet Mesures, pas a pas.
# Ce script sert aussi de cours : chaque etape explique ce qu'elle calcule.
#
# Le module celva lit et ecrit les cellules du classeur :
#   celva.get("B2:B31")  -> liste des valeurs de la plage
#   celva.set("H2", 3.5) -> ecrit une valeur dans une cellule
# Le module celva_stats fournit quelques outils statistiques :
#   summary, linregress, pearson, pearsonr
import celva
import celva_stats

# 1. Lecture des donnees ---------------------------------------------------------------
# Colonne B : temperature exterieure (degres C), colonne C : consommation (kWh).
temperatures = celva.get("B2:B31")
consommations = celva.get("C2:C31")


def nettoyer(xs, ys):
    """Garde les couples ou les deux valeurs sont des nombres."""
    paires = []
    for x, y in zip(xs, ys):
        try:
            paires.append((float(x), float(y)))
        except (TypeError, ValueError):
            continue
    return [p[0] for p in paires], [p[1] for p in paires]


x, y = nettoyer(temperatures, consommations)
print(f"{len(x)} jours exploitables sur {len(temperatures)}")

# 2. Statistiques descriptives ----------------------------------------------------------
# La moyenne resume le niveau, l'ecart type la dispersion autour de ce niveau.
resume = celva_stats.summary(y)
print("Consommation : moyenne {mean:.2f}, ecart type {stdev:.2f}, min {min}, max {max}".format(**resume))

# 3. Correlation ------------------------------------------------------------------------
# Le coefficient de Pearson va de -1 a 1 : proche de -1, la consommation baisse quand la
# temperature monte. La p-valeur dit si le lien peut etre du au hasard.
r, p = celva_stats.pearsonr(x, y)
print(f"Correlation r = {r:.3f} (p = {p:.4f})")
celva.set("H2", round(r, 4))

# 4. Regression lineaire ----------------------------------------------------------------
# On cherche la droite y = a * x + b qui passe au plus pres des points.
# a (la pente) dit combien de kWh on gagne par degre de plus.
reg = celva_stats.linregress(x, y)
pente, origine = reg["slope"], reg["intercept"]
print(f"Droite : conso = {pente:.3f} x temperature + {origine:.3f}")
celva.set("H3", round(pente, 4))
celva.set("H4", round(origine, 4))
celva.set("H5", round(reg["r_squared"], 4))

# 5. Valeurs atypiques ------------------------------------------------------------------
# Un residu est l'ecart entre la mesure et la droite. Au-dela de deux ecarts types, le jour
# merite un coup d'oeil : erreur de saisie, evenement particulier...
residus = [yi - (pente * xi + origine) for xi, yi in zip(x, y)]
dispersion = celva_stats.summary(residus)["stdev"] or 1.0
atypiques = [i for i, e in enumerate(residus) if abs(e) > 2 * dispersion]
for rang, i in enumerate(atypiques[:5]):
    celva.set(f"J{2 + rang}", f"Jour {i + 1} : ecart {residus[i]:+.2f} kWh")
print(f"{len(atypiques)} jour(s) atypique(s)")

# 6. Prevision --------------------------------------------------------------------------
# Avec la droite, on estime la consommation d'un jour a 5 degres.
prevision = pente * 5 + origine
celva.set("H7", round(prevision, 2))
print(f"Prevision a 5 degres : {prevision:.1f} kWh")
'''


def analysis_python():
    s = Sheet("Mesures", 7)
    s.header(0, 0, ["Jour", "Température (°C)", "Consommation (kWh)", "Résidu", "Écart réduit"])
    temps = [2.1, 3.4, 1.8, 0.5, -1.2, 4.6, 6.3, 7.1, 5.5, 3.9, 2.2, 8.4, 9.7, 10.2, 7.8, 6.1, 4.3, 3.3, 1.1, 0.2, -0.8,
             2.9, 5.2, 6.8, 8.9, 11.4, 12.1, 9.3, 7.2, 5.9]
    for i, t in enumerate(temps):
        n = 2 + i
        cons = round(48.5 - 2.3 * t + ((i * 37) % 11 - 5) * 0.6 + (9 if i == 17 else 0), 1)
        s.row(n - 1, 0, [f"=DATE(2027,1,{1 + i})", t, cons, f"=C{n}-($H$3*B{n}+$H$4)", f"=D{n}/STDEV.S($D$2:$D$31)"])
        s.f(f"A{n}", number_format="date")
    labels = [("Corrélation r", "=CORREL(B2:B31,C2:C31)"), ("Pente", "=SLOPE(C2:C31,B2:B31)"), ("Ordonnée", "=INTERCEPT(C2:C31,B2:B31)"),
              ("R²", "=RSQ(C2:C31,B2:B31)"), ("Moyenne conso", "=AVERAGE(C2:C31)"), ("Prévision à 5 °C", "=FORECAST.LINEAR(5,C2:C31,B2:B31)"),
              ("Jours atypiques", "=COUNTIF(E2:E31,\">2\")+COUNTIF(E2:E31,\"<-2\")")]
    for i, (lab, formula) in enumerate(labels):
        s.c(f"G{2 + i}", lab)
        s.c(f"H{2 + i}", formula)
        s.f(f"G{2 + i}", font_weight="bold")
    s.c("J1", "Remarques du script")
    s.f("J1", font_weight="bold")
    s.s("cond_format", [{"id": "outlier", "range": "E2:E31", "op": "not_between", "threshold": -2, "scaleMax": 2,
                         "bgColor": BAD, "fgColor": "#9b1c1c"}])
    s.s("number_styles", {f"{1 + i},4": {"decimals": 2} for i in range(30)})
    charts_setting(s, 0, chart("scatter", "{{sheet:0}}", "B1:C31", "B", [("C", "Consommation", "#4f86c6")],
                               "Consommation selon la température"), "G10")
    return template("analyse-python", "Analyse avec Python", "Analysis with Python",
                    "Trente jours de mesures analysés deux fois : par des formules (corrélation, régression, valeurs "
                    "atypiques) et par un script Python commenté qui explique chaque étape.",
                    "Thirty days of measurements analysed twice: with formulas (correlation, regression, outliers) and "
                    "with a commented Python script that explains each step.",
                    "science", "Code", [s], featured=True, script=ANALYSIS_SCRIPT)


def sales_dashboard():
    d = Sheet("Tableau de bord", 7)
    d.title("A1", "Ventes 2027", "Chiffres clés, régions et produits.")
    regions = ["Nord", "Est", "Ouest", "Sud", "Île-de-France", "Outre-mer"]
    d.header(3, 0, ["Région"] + MONTHS + ["Total", "Part", "Évolution"])
    for i, reg in enumerate(regions):
        r = 4 + i
        n = r + 1
        d.c(f"A{n}", reg)
        for m in range(12):
            d.c(addr(r, 1 + m), 12000 + (i + 1) * 1500 + ((m * 7 + i * 3) % 9) * 800)
            d.f(addr(r, 1 + m), number_format="currency")
        d.c(f"N{n}", f"=SUM(B{n}:M{n})")
        d.c(f"O{n}", f"=N{n}/SUM($N$5:$N$10)")
        d.c(f"P{n}", f"=M{n}/B{n}-1")
        d.f(f"N{n}", number_format="currency", font_weight="bold")
        d.f(f"O{n}", number_format="percent")
        d.f(f"P{n}", number_format="percent")
    d.c("A12", "Total")
    for m in range(13):
        c = col(1 + m)
        d.c(f"{c}12", f"=SUM({c}5:{c}10)")
        d.f(f"{c}12", number_format="currency", font_weight="bold", bg_color_hex=SUB_BG)
    kpis = [("Chiffre d'affaires", "=N12"), ("Meilleure région", "=INDEX(A5:A10,MATCH(MAX(N5:N10),N5:N10,0))"),
            ("Meilleur mois", "=INDEX(B4:M4,MATCH(MAX(B12:M12),B12:M12,0))"), ("Croissance annuelle", "=M12/B12-1"),
            ("Moyenne mensuelle", "=AVERAGE(B12:M12)")]
    for i, (lab, formula) in enumerate(kpis):
        d.c(addr(13, i * 3), lab)
        d.c(addr(14, i * 3), formula)
        d.f(addr(13, i * 3), font_style="italic", color_hex=MUTED)
        d.f(addr(14, i * 3), font_weight="bold", color_hex=HEAD_BG)
    products = [("Abonnement Solo", 29, 840), ("Abonnement Équipe", 99, 410), ("Formation", 450, 65), ("Support premium", 180, 120),
                ("Licence à vie", 390, 54)]
    d.header(17, 0, ["Produit", "Prix", "Ventes", "CA", "Part"])
    for i, (p, price, qty) in enumerate(products):
        n = 19 + i
        d.row(n - 1, 0, [p, price, qty, f"=B{n}*C{n}", f"=D{n}/SUM($D$19:$D$23)"])
        d.f(f"B{n}", number_format="currency")
        d.f(f"D{n}", number_format="currency")
        d.f(f"E{n}", number_format="percent")
    d.s("cond_format", [{"id": "scale", "range": "B5:M10", "op": "color_scale", "scaleMin": 12000, "scaleMax": 30000,
                         "bgColor": "#fff7e6", "fgColor": "#2e7d32"},
                        {"id": "trend", "range": "P5:P10", "op": "lt", "threshold": 0, "bgColor": BAD, "fgColor": "#9b1c1c"}])
    d.s("frozen", {"rows": 4, "cols": 1})
    charts_setting(d, 0, chart("line", "{{sheet:0}}", "A4:M10", "A", [("B", "Janvier", "#4f86c6"), ("M", "Décembre", "#e07a5f")],
                               "Ventes par région"), "A26")
    return template("tableau-de-bord-ventes", "Tableau de bord des ventes", "Sales dashboard",
                    "Les ventes de l'année par région et par mois, les chiffres clés, une échelle de couleurs, la "
                    "part de chaque produit et un graphique.",
                    "The year's sales by region and month, key figures, a colour scale, each product's share and a "
                    "chart.",
                    "business", "LayoutDashboard", [d])


def forecast():
    p = Sheet("Prévisionnel", 4)
    p.title("A1", "Prévisionnel sur douze mois")
    assumptions = [("Panier moyen", 42), ("Clients au premier mois", 300), ("Croissance mensuelle", 0.04),
                   ("Marge brute", 0.62), ("Charges fixes / mois", 6500), ("Investissement initial", 30000), ("Scénario", "Central")]
    for i, (lab, v) in enumerate(assumptions):
        p.c(f"A{3 + i}", lab)
        p.c(f"B{3 + i}", v)
        p.f(f"A{3 + i}", font_weight="bold")
    p.f("B5", number_format="percent")
    p.f("B6", number_format="percent")
    p.header(2, 3, ["Scénario", "Coef. ventes"])
    for i, (lab, k) in enumerate([("Prudent", 0.8), ("Central", 1.0), ("Ambitieux", 1.2)]):
        p.row(3 + i, 3, [lab, k])
    season = [0.85, 0.8, 0.95, 1.0, 1.05, 1.1, 0.9, 0.75, 1.05, 1.1, 1.2, 1.4]
    p.header(11, 0, ["Mois", "Saisonnalité", "Clients", "Chiffre d'affaires", "Marge", "Charges", "Résultat", "Cumul"])
    for m in range(12):
        n = 13 + m
        p.row(n - 1, 0, [MONTHS[m], season[m], f"=ROUND($B$4*(1+$B$5)^{m}*B{n}*XLOOKUP($B$9,$D$4:$D$6,$E$4:$E$6),0)",
                         f"=C{n}*$B$3", f"=D{n}*$B$6", "=$B$7", f"=E{n}-F{n}", f"={'-$B$8+' if m == 0 else f'H{n - 1}+'}G{n}"])
        for c in range(3, 8):
            p.f(addr(n - 1, c), number_format="currency")
    p.c("A27", "Point mort (CA mensuel)")
    p.c("D27", "=B7/B6")
    p.c("A28", "Mois de retour sur investissement")
    p.c("D28", '=IFERROR(INDEX(A13:A24,MATCH(TRUE,H13:H24>=0,0)),"Au-delà de 12 mois")')
    p.c("A29", "Résultat annuel")
    p.c("D29", "=SUM(G13:G24)")
    money(p, 26, 3, 26, 3)
    money(p, 28, 3, 28, 3)
    p.s("scenarios", {"inputs": ["B9"], "outputs": ["D28", "D29"], "scenarios": [
        {"name": s, "values": {"B9": s}} for s in ("Prudent", "Central", "Ambitieux")]})
    p.s("validation", [{"id": "scen", "range": "B9", "type": "list", "mode": "reject", "values": ["Prudent", "Central", "Ambitieux"]}])
    p.s("cond_format", [{"id": "neg", "range": "H13:H24", "op": "lt", "threshold": 0, "bgColor": BAD, "fgColor": "#9b1c1c"}])
    charts_setting(p, 0, chart("line", "{{sheet:0}}", "A12:H24", "A", [("D", "CA", "#4f86c6"), ("H", "Cumul", "#7fb77e")],
                               "Chiffre d'affaires et cumul"), "J12")
    return template("previsionnel-scenarios", "Prévisionnel avec scénarios", "Forecast with scenarios",
                    "Posez vos hypothèses et obtenez douze mois saisonnalisés, le point mort, le mois de retour sur "
                    "investissement et trois scénarios à comparer.",
                    "Set your assumptions and get twelve seasonal months, the break-even point, the payback month "
                    "and three scenarios to compare.",
                    "business", "TrendingUp", [p])


def loan_simulator():
    e = Sheet("Emprunt", 6)
    e.title("A1", "Simulateur d'emprunt")
    inputs = [("Montant emprunté", 220000), ("Taux annuel", 0.0345), ("Durée (années)", 20), ("Assurance (taux annuel)", 0.0032),
              ("Revenus mensuels du foyer", 5200), ("Date du premier versement", "=DATE(2027,6,5)")]
    for i, (lab, v) in enumerate(inputs):
        e.c(f"A{3 + i}", lab)
        e.c(f"B{3 + i}", v)
    e.f("B3", number_format="currency")
    e.f("B4", number_format="percent")
    e.f("B6", number_format="percent")
    e.f("B7", number_format="currency")
    e.f("B8", number_format="date")
    results = [("Mensualité hors assurance", "=-PMT(B4/12,B5*12,B3)"), ("Assurance par mois", "=B3*B6/12"),
               ("Mensualité totale", "=E3+E4"), ("Coût des intérêts", "=E3*B5*12-B3"), ("Coût de l'assurance", "=E4*B5*12"),
               ("Taux d'endettement", "=E5/B7"), ("Intérêts de la 1re année", "=-CUMIPMT(B4/12,B5*12,B3,1,12,0)"),
               ("Capital remboursé la 1re année", "=-CUMPRINC(B4/12,B5*12,B3,1,12,0)")]
    for i, (lab, formula) in enumerate(results):
        e.c(f"D{3 + i}", lab)
        e.c(f"E{3 + i}", formula)
        e.f(f"E{3 + i}", number_format="percent" if "Taux" in lab else "currency", font_weight="bold")
    e.c("D12", "Avis")
    e.c("E12", '=IF(E8>0.35,"Au-delà de 35 % : dossier difficile","Endettement acceptable")')
    e.header(13, 0, ["N°", "Date", "Capital dû", "Intérêts", "Capital", "Assurance", "Versement", "Reste dû"])
    for k in range(1, 241):
        n = 14 + k
        prev = "$B$3" if k == 1 else f"H{n - 1}"
        e.row(n - 1, 0, [k, f"=EDATE($B$8,{k - 1})", f"={prev}", f"=C{n}*$B$4/12", f"=$E$3-D{n}", "=$E$4", f"=E{n}+D{n}+F{n}",
                         f"=MAX(0,C{n}-E{n})"])
        e.f(f"B{n}", number_format="date")
        for c in range(2, 8):
            e.f(addr(n - 1, c), number_format="currency")
    e.s("frozen", {"rows": 14, "cols": 0})
    e.s("cond_format", [{"id": "debt", "range": "E8", "op": "gt", "threshold": 0.35, "bgColor": BAD, "fgColor": "#9b1c1c"}])
    charts_setting(e, 0, chart("line", "{{sheet:0}}", "A14:H254", "A", [("H", "Reste dû", "#4f86c6"), ("D", "Intérêts", "#e07a5f")],
                               "Amortissement du prêt"), "J3")
    return template("simulateur-emprunt", "Simulateur d'emprunt", "Loan simulator",
                    "Mensualité avec assurance, coût total du crédit, taux d'endettement et tableau d'amortissement "
                    "complet, avec un graphique du capital restant dû.",
                    "Monthly payment with insurance, total cost of the loan, debt ratio and a full amortisation "
                    "table, with a chart of the outstanding capital.",
                    "finance", "Landmark", [e])


def grades():
    b = Sheet("Bulletin", 7)
    b.title("A1", "Bulletin du trimestre", "Notes sur 20, coefficients et moyenne de la classe.")
    subjects = [("Mathématiques", 4), ("Français", 4), ("Histoire-géographie", 3), ("Anglais", 3), ("Physique-chimie", 3),
                ("SVT", 2), ("Espagnol", 2), ("EPS", 2), ("Arts plastiques", 1), ("Musique", 1)]
    b.header(3, 0, ["Matière", "Coef.", "Note 1", "Note 2", "Note 3", "Moyenne", "Classe", "Écart", "Appréciation"])
    for i, (sub, coef) in enumerate(subjects):
        n = 5 + i
        notes = [8 + (i * 3 + k * 5) % 12 for k in range(3)]
        b.row(n - 1, 0, [sub, coef] + notes + [f"=ROUND(AVERAGE(C{n}:E{n}),2)", 11 + (i % 5) * 0.8, f"=F{n}-G{n}",
                                                f'=IF(F{n}>=16,"Excellent",IF(F{n}>=12,"Bon travail",IF(F{n}>=10,"Peut mieux faire","Des efforts sont nécessaires")))'])
    end = 4 + len(subjects)
    b.c(f"A{end + 2}", "Moyenne générale")
    b.c(f"F{end + 2}", f"=SUMPRODUCT(B5:B{end},F5:F{end})/SUM(B5:B{end})")
    b.c(f"A{end + 3}", "Objectif")
    b.c(f"F{end + 3}", 14)
    b.c(f"A{end + 4}", "Note nécessaire au prochain devoir de maths")
    b.c(f"F{end + 4}", f"=MAX(0,MIN(20,(F{end + 3}*SUM(B5:B{end})-SUMPRODUCT(B5:B{end},F5:F{end})+B5*F5)/B5*4-3*F5))")
    b.f(f"F{end + 2}", font_weight="bold")
    b.s("cond_format", [{"id": "low", "range": f"F5:F{end}", "op": "lt", "threshold": 10, "bgColor": BAD, "fgColor": "#9b1c1c"},
                        {"id": "high", "range": f"F5:F{end}", "op": "gte", "threshold": 16, "bgColor": GOOD, "fgColor": ACCENT}])
    b.s("validation", [{"id": "mark", "range": f"C5:E{end}", "type": "number", "mode": "reject", "min": 0, "max": 20}])
    g = chart_sheet("Graphique", 2, chart("bar", "{{sheet:0}}", f"A4:G{end}", "A", [("F", "Moi", "#4f86c6"), ("G", "Classe", "#9c89b8")],
                                          "Mes moyennes et celles de la classe"))
    return template("notes-et-moyenne", "Notes et moyenne", "Grades and average",
                    "Un bulletin avec moyennes pondérées par coefficient, écart à la classe, appréciations, la note "
                    "à viser au prochain devoir et un graphique.",
                    "A report card with coefficient-weighted averages, the gap to the class, comments, the grade to "
                    "aim for next and a chart.",
                    "study", "GraduationCap", [b, g])


def measurements():
    c = Sheet("Chute libre", 5)
    c.title("A1", "Chute libre : mesure de g", "Hauteurs en cm, temps en ms ; incertitudes de type A.")
    c.header(3, 0, ["Essai", "Hauteur (cm)", "Hauteur (m)", "Temps (ms)", "Temps (s)", "g (m/s²)", "Écart à la moyenne"])
    heights = [50, 50, 75, 75, 100, 100, 125, 125, 150, 150, 175, 175, 200, 200]
    for i, h in enumerate(heights):
        n = 5 + i
        t = round((2 * h / 100 / 9.81) ** 0.5 * 1000 + ((i * 13) % 7 - 3) * 1.5, 1)
        c.row(n - 1, 0, [i + 1, h, f"=CONVERT(B{n},\"cm\",\"m\")", t, f"=D{n}/1000", f"=2*C{n}/E{n}^2", f"=F{n}-$C$22"])
    end = 4 + len(heights)
    stats = [("Moyenne de g", "=AVERAGE(F5:F18)"), ("Écart type", "=STDEV.S(F5:F18)"), ("Incertitude type", "=C23/SQRT(COUNT(F5:F18))"),
             ("Incertitude élargie (k=2)", "=2*C24"), ("Écart relatif à 9,81", "=ABS(C22-9.81)/9.81"),
             ("Résultat", '=TEXT(C22,"0.00")&" ± "&TEXT(C25,"0.00")&" m/s²"')]
    for i, (lab, formula) in enumerate(stats):
        c.c(f"A{end + 4 + i}", lab)
        c.c(f"C{end + 4 + i}", formula)
        c.f(f"A{end + 4 + i}", font_weight="bold")
    c.f("C26", number_format="percent")
    c.header(30, 0, ["Conversion", "Valeur", "Unité", "Donne", "Unité"])
    conv = [(1, "in", "cm"), (1, "mi", "km"), (100, "F", "C"), (1, "lbm", "kg"), (1, "atm", "Pa")]
    for i, (v, u1, u2) in enumerate(conv):
        n = 32 + i
        c.row(n - 1, 0, [f"{u1} → {u2}", v, u1, f'=CONVERT(B{n},C{n},E{n})', u2])
    c.s("number_styles", {f"{4 + i},5": {"decimals": 3} for i in range(len(heights))})
    c.s("comments", {"21,2": "Valeur de référence à Paris : 9,81 m/s²."})
    g = chart_sheet("Graphique", 2, chart("scatter", "{{sheet:0}}", f"C4:E{end}", "E", [("C", "Hauteur (m)", "#4f86c6")],
                                          "Hauteur selon le temps de chute"))
    return template("mesures-et-unites", "Mesures et unités", "Measurements and units",
                    "Un cahier de laboratoire : mesures avec unités, conversions, moyenne, écart type et incertitude, "
                    "résultat présenté proprement et graphique.",
                    "A lab notebook: measurements with units, conversions, mean, standard deviation and uncertainty, a "
                    "neatly presented result and a chart.",
                    "science", "FlaskConical", [c, g])


def catalogue():
    return [project_tracker(), monthly_budget(), invoice(), trip_planner(), yearly_calendar(), habit_tracker(),
            tasks_priorities(), savings_debts(), inventory(), expense_report(), wedding(), team_leave(), analysis_python(),
            sales_dashboard(), forecast(), loan_simulator(), grades(), measurements()]


def functions_used(templates):
    names = set()
    for t in templates:
        for s in t["sheets"]:
            for c in s["cells"]:
                if c["data_type"] == "formula":
                    names.update(re.findall(r"([A-Z][A-Z0-9.]*[A-Z0-9])\(", c["value"]))
    return sorted(names)


def render():
    templates = catalogue()
    text = json.dumps(templates, ensure_ascii=False, indent=2) + "\n"
    functions = "\n".join(functions_used(templates)) + "\n"
    return text, functions


def main():
    text, functions = render()
    if "--check" in sys.argv[1:]:
        same = CATALOGUE.read_text(encoding="utf-8") == text and FUNCTIONS.read_text(encoding="utf-8") == functions
        if not same:
            print("data/celva differs from tools/celva_templates/generate.py; run the script", file=sys.stderr)
        return 0 if same else 1
    CATALOGUE.parent.mkdir(parents=True, exist_ok=True)
    CATALOGUE.write_text(text, encoding="utf-8")
    FUNCTIONS.write_text(functions, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
