"""What python-docx reads in a .docx, as JSON on standard output: each block of the body in order
(paragraphs with their style, list level and runs; tables with their cells and spans), and the
header and footer texts of the first section."""

import json
import sys

import docx
import docx.table
import docx.text.paragraph
from docx.oxml.ns import qn


def runs_of(p):
    out = []
    for r in p.runs:
        marks = []
        if r.bold:
            marks.append("strong")
        if r.italic:
            marks.append("em")
        if r.underline:
            marks.append("underline")
        if r.font.strike:
            marks.append("strike")
        if r.style is not None and r.style.name == "Verbatim Char":
            marks.append("code")
        out.append({"text": r.text, "marks": marks})
    return out


def paragraph(p):
    ppr = p._p.pPr
    level = None
    kind = None
    if ppr is not None and ppr.numPr is not None and ppr.numPr.ilvl is not None:
        level = int(ppr.numPr.ilvl.val)
        kind = int(ppr.numPr.numId.val)
    links = [h.get(qn("r:id")) for h in p._p.iter(qn("w:hyperlink"))]
    return {
        "type": "p",
        "style": p.style.name,
        "text": "".join(t.text or "" for t in p._p.iter(qn("w:t"))),
        "level": level,
        "num": kind,
        "runs": runs_of(p),
        "links": len(links),
        "images": len(p._p.findall(".//" + qn("w:drawing"))),
    }


def table(t):
    rows = []
    for tr in t._tbl.tr_lst:
        cells = []
        for tc in tr.tc_lst:
            vmerge = tc.tcPr.vMerge if tc.tcPr is not None else None
            cells.append(
                {
                    "text": "\n".join(p.text for p in docx.table._Cell(tc, t).paragraphs),
                    "span": tc.grid_span,
                    "vmerge": None if vmerge is None else (vmerge.val or "continue"),
                }
            )
        header = tr.trPr is not None and tr.trPr.find(qn("w:tblHeader")) is not None
        rows.append({"header": header, "cells": cells})
    return {"type": "table", "rows": rows}


def main():
    d = docx.Document(sys.argv[1])
    blocks = []
    for child in d.element.body.iterchildren():
        if child.tag == qn("w:p"):
            blocks.append(paragraph(docx.text.paragraph.Paragraph(child, d)))
        elif child.tag == qn("w:tbl"):
            blocks.append(table(docx.table.Table(child, d)))
    s = d.sections[0]
    out = {
        "blocks": blocks,
        "header": "\n".join(p.text for p in s.header.paragraphs),
        "footer": "\n".join(p.text for p in s.footer.paragraphs),
        "page": {"width": s.page_width, "height": s.page_height},
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
