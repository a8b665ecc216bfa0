#!/usr/bin/env python3
"""python3-vobject as the other address book program of the contacts' tests.

  vcard_referee.py make OUT        writes a .vcf of several cards made by vobject
  vcard_referee.py read FILE       prints the cards of FILE as vobject reads them, as JSON
"""

import json
import sys

import vobject


def card(uid, fn, family, given, emails, tels=(), org=None, title=None, note=None, bday=None):
    c = vobject.vCard()
    c.add("uid").value = uid
    c.add("fn").value = fn
    c.add("n").value = vobject.vcard.Name(family=family, given=given)
    for value, types in emails:
        e = c.add("email")
        e.value = value
        e.type_paramlist = list(types)
    for value, types in tels:
        t = c.add("tel")
        t.value = value
        t.type_paramlist = list(types)
    if org:
        c.add("org").value = [org]
    if title:
        c.add("title").value = title
    if note:
        c.add("note").value = note
    if bday:
        c.add("bday").value = bday
    return c


def make(out):
    cards = [
        card("elodie-1", "Élodie Müller", "Müller", "Élodie",
             [("elodie@example.org", ["INTERNET", "WORK", "PREF"]), ("elo@maison.example", ["INTERNET", "HOME"])],
             [("+33 6 12 34 56 78", ["CELL"])], org="Ateliers Dupré", title="Ingénieure",
             note="Rencontrée à Lyon, le 3 mars.\nAime le thé; pas le café.", bday="1990-04-12"),
        card("jean-2", "Jean-Luc Picard", "Picard", "Jean-Luc", [("jl.picard@example.com", ["INTERNET"])]),
        card("zoe-3", "Zoë O'Brien, Jr", "O'Brien", "Zoë", [("zoe@example.net", ["INTERNET", "HOME"])],
             [("+44 20 7946 0000", ["WORK", "VOICE"])],
             note="Une note assez longue pour que la ligne soit repliée à soixante-quinze octets, avec des accents : "
                  "é è à ù ç œ, et encore un peu de texte."),
    ]
    with open(out, "w", encoding="utf-8", newline="") as f:
        for c in cards:
            f.write(c.serialize())


def types_of(prop):
    types = set()
    for t in prop.params.get("TYPE", []):
        for part in t.split(","):
            part = part.strip().lower()
            if part and part not in ("internet",):
                types.add(part)
    if prop.params.get("PREF"):
        types.add("pref")
    return sorted(types)


def text(c, name):
    p = getattr(c, name, None)
    if p is None:
        return None
    v = p.value
    if isinstance(v, list):
        return ";".join(v)
    return str(v)


def read(path):
    with open(path, encoding="utf-8") as f:
        data = f.read()
    out = []
    for c in vobject.readComponents(data):
        n = getattr(c, "n", None)
        out.append({
            "uid": text(c, "uid"),
            "fn": text(c, "fn"),
            "n": [n.value.family, n.value.given] if n is not None else None,
            "emails": sorted([e.value, types_of(e)] for e in c.contents.get("email", [])),
            "tels": sorted([t.value, types_of(t)] for t in c.contents.get("tel", [])),
            "org": text(c, "org"),
            "title": text(c, "title"),
            "note": text(c, "note"),
            "bday": text(c, "bday"),
        })
    out.sort(key=lambda x: x["uid"] or "")
    print(json.dumps(out, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        read(sys.argv[2])
