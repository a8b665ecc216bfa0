"""The look python3-docx reads in a .docx, as JSON on standard output: for each paragraph its
style, alignment, line spacing and left indent, and for each run its text, font, size in points,
colour, highlight, bold and italic."""

import json
import sys

import docx


def main(path):
    d = docx.Document(path)
    out = []
    for p in d.paragraphs:
        f = p.paragraph_format
        out.append({
            "style": p.style.name,
            "alignment": str(p.alignment).split(".")[-1].split(" ")[0] if p.alignment is not None else None,
            "lineSpacing": f.line_spacing,
            "indentMm": round(f.left_indent.mm, 1) if f.left_indent is not None else None,
            "text": p.text,
            "runs": [{
                "text": r.text,
                "font": r.font.name,
                "size": r.font.size.pt if r.font.size is not None else None,
                "color": str(r.font.color.rgb) if r.font.color is not None and r.font.color.type is not None else None,
                "highlight": str(r.font.highlight_color).split(".")[-1].split(" ")[0] if r.font.highlight_color is not None else None,
            } for r in p.runs if r.text],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
