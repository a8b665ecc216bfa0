"""What python3-odf reads in an .odt, as JSON on standard output: each block of the body in order
(headings with their level, paragraphs with their named style and list level, tables with their
cells and spans), the look of each paragraph and run as its style says (alignment, line height,
indent, a page break before; font, size, colour, highlight, weight), the footnotes, comments and
tracked changes, and the page's size, header and footer."""

import json
import sys

from odf import opendocument, text as T, table as TB, office
from odf.namespaces import FONS, STYLENS, TEXTNS, TABLENS, OFFICENS, DCNS, DRAWNS


def attr(e, ns, name):
    return e.attributes.get((ns, name))


def styles_of(doc):
    out = {}
    for root in (doc.automaticstyles, doc.styles, doc.masterstyles):
        auto = root is doc.automaticstyles
        for s in root.childNodes:
            if s.qname != (STYLENS, "style"):
                continue
            props = {}
            for p in s.childNodes:
                for (ns, name), v in p.attributes.items():
                    if ns in (FONS, STYLENS):
                        props[name] = v
            out[attr(s, STYLENS, "name")] = {
                "parent": attr(s, STYLENS, "parent-style-name"),
                "display": attr(s, STYLENS, "display-name") or attr(s, STYLENS, "name"),
                "automatic": auto,
                "props": props,
            }
    return out


def text_of(e):
    out = []
    for n in e.childNodes:
        if n.nodeType == n.TEXT_NODE:
            out.append(n.data)
        elif n.qname == (TEXTNS, "s"):
            out.append(" " * int(attr(n, TEXTNS, "c") or 1))
        elif n.qname == (TEXTNS, "tab"):
            out.append("\t")
        elif n.qname in ((TEXTNS, "note"), (OFFICENS, "annotation"), (DRAWNS, "frame")):
            continue
        else:
            out.append(text_of(n))
    return "".join(out)


def main(path):
    doc = opendocument.load(path)
    styles = styles_of(doc)

    def named(name):
        # The named style a paragraph's automatic style stands on.
        hops = 0
        while name in styles and styles[name]["automatic"] and styles[name]["parent"] and hops < 8:
            name = styles[name]["parent"]
            hops += 1
        return styles.get(name, {}).get("display", name)

    blocks = []
    runs = []

    def walk(e, level):
        for n in e.childNodes:
            q = getattr(n, "qname", None)
            if q in ((TEXTNS, "p"), (TEXTNS, "h")):
                sname = attr(n, TEXTNS, "style-name")
                blocks.append({
                    "type": "h" if q == (TEXTNS, "h") else "p",
                    "level": int(attr(n, TEXTNS, "outline-level") or 0) if q == (TEXTNS, "h") else level,
                    "style": named(sname),
                    "look": styles.get(sname, {}).get("props", {}),
                    "text": text_of(n),
                })
                for span in n.getElementsByType(T.Span):
                    runs.append({"text": text_of(span), "look": styles.get(attr(span, TEXTNS, "style-name"), {}).get("props", {})})
            elif q == (TEXTNS, "list"):
                for item in n.childNodes:
                    walk(item, level + 1)
            elif q == (TABLENS, "table"):
                rows = []
                for row in n.getElementsByType(TB.TableRow):
                    cells = []
                    for c in row.childNodes:
                        if c.qname == (TABLENS, "table-cell"):
                            cells.append({"text": " ".join(text_of(p) for p in c.getElementsByType(T.P)),
                                          "span": int(attr(c, TABLENS, "number-columns-spanned") or 1),
                                          "rows": int(attr(c, TABLENS, "number-rows-spanned") or 1)})
                    rows.append(cells)
                blocks.append({"type": "table", "rows": rows})
            elif q in ((TEXTNS, "section"), (TEXTNS, "list-item")):
                walk(n, level)

    body = doc.text
    walk(body, 0)
    notes = [text_of(b) for b in body.getElementsByType(T.NoteBody)]
    comments = []
    for a in body.getElementsByType(office.Annotation):
        creator = [c for c in a.childNodes if c.qname == (DCNS, "creator")]
        comments.append({"author": text_of(creator[0]) if creator else "",
                         "text": "\n".join(text_of(p) for p in a.getElementsByType(T.P))})
    changes = []
    for r in body.getElementsByType(T.ChangedRegion):
        for kind in r.childNodes:
            creator = kind.getElementsByType(__import__("odf.dc", fromlist=["Creator"]).Creator)
            changes.append({"kind": kind.qname[1], "author": text_of(creator[0]) if creator else "",
                            "text": " ".join(text_of(p) for p in kind.getElementsByType(T.P))})
    master = doc.masterstyles.childNodes[0]
    def part(name):
        els = [c for c in master.childNodes if c.qname == (STYLENS, name)]
        return " ".join(text_of(p) for p in els[0].getElementsByType(T.P)) if els else ""
    layout = {}
    for pl in doc.automaticstyles.childNodes:
        if pl.qname == (STYLENS, "page-layout"):
            for p in pl.childNodes:
                if p.qname == (STYLENS, "page-layout-properties"):
                    layout = {k[1]: v for k, v in p.attributes.items()}
    json.dump({"blocks": blocks, "runs": runs, "notes": notes, "comments": comments, "changes": changes,
               "header": part("header"), "footer": part("footer"),
               "page": {"width": layout.get("page-width"), "height": layout.get("page-height")}},
              sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
