#!/usr/bin/python3
# LibreOffice Calc, driven headless over UNO, for the spreadsheet tests that hold our files and
# our formulas against it. One Calc process runs a whole batch of jobs (starting it costs
# seconds), then every workbook is read back with openpyxl:
#
#   calc_batch.py <jobs.json> <answer.json>
#
# Jobs, run in order (paths are absolute):
#   {"kind": "change", "input": f, "output": f, "ops": [...]}   open, change, recalculate, save .xlsx
#       ops: {"op": "rows"|"cols", "sheet": name, "mode": "insert"|"delete", "at": n (1-based), "count": n}
#            {"op": "rename", "sheet": name, "to": name}  {"op": "drop", "sheet": name}
#   {"kind": "convert", "input": f, "output": f, "filter": name, "options": text}   open, save as
#   {"kind": "build", "output": f, "filter": name, "sheets": [{"name", "cells": {"A1": {"v"|"f"}},
#       "bold": [...], "fill": {"A1": "#rrggbb"}, "format": {"A1": "0.00%"}, "merge": ["A1:B2"],
#       "width": {"A": 3000}, "freeze": [cols, rows], "comments": {"A1": text}, "hidden": bool,
#       "rich": {"A1": [{"text", "bold"}]},
#       "validation": {"B1:B5": {"type": "list", "values": [...]} | {"type": "whole"|"decimal", "min", "max"}},
#       "cond": {"A1:A5": {"op": "gt"|"formula", "value": text, "style": "Good"}}}],
#       "names": {"total": "$Sheet.$A$1:$A$3"}}
#   {"kind": "read", "input": f}                    openpyxl's reading of an .xlsx (no Calc), comments,
#                                                   conditional formats and validation included
#   {"kind": "openpyxl_build", "output": f, "sheets": [...], "names": {...}}
#                                                   an .xlsx made by openpyxl (see openpyxl_build)
#   {"kind": "odf_read", "input": f}                python3-odf's reading of an .ods (no Calc)
#   {"kind": "calc_read", "input": f, "filter": name, "options": text}
#                                                   what Calc reads: every used cell's formula,
#                                                   value and string, the frozen panes, the names,
#                                                   comments, the count of conditional formats and
#                                                   the validation of the cells (and of "validated")
#   {"kind": "formulas", "cells": {"A1": {"v"|"f"}}, "formulas": [...], "column": n (from 0),
#    "delete_rows": [at (1-based), count]}
#                                                   formulas as an .xlsx writes them, computed by
#                                                   Calc over the cells: each result's kind and
#                                                   value, errors as Calc writes them to a file
# The answer holds one entry per job, by its "id".

import json
import os
import subprocess
import sys
import tempfile
import time

import openpyxl
import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


class Calc:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="vx-calc-")
        pipe = "vxcalc%d" % os.getpid()
        self.proc = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
             "-env:UserInstallation=" + url(self.profile), "--accept=pipe,name=%s;urp;" % pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + 120
        while True:
            try:
                self.ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("LibreOffice did not start")
                time.sleep(0.2)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)

    def open(self, path, filt=None, options=None):
        args = [prop("Hidden", True)]
        if filt:
            args.append(prop("FilterName", filt))
        if options:
            args.append(prop("FilterOptions", options))
        return self.desktop.loadComponentFromURL(url(path), "_blank", 0, tuple(args))

    def new(self):
        return self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))

    def save(self, doc, path, filt="Calc MS Excel 2007 XML", options=None):
        args = [prop("FilterName", filt)]
        if options:
            args.append(prop("FilterOptions", options))
        doc.storeToURL(url(path), tuple(args))

    def close(self):
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()


def change(calc, job):
    doc = calc.open(job["input"])
    sheets = doc.Sheets
    for op in job["ops"]:
        kind = op["op"]
        if kind in ("rows", "cols"):
            sheet = sheets.getByName(op["sheet"])
            band = sheet.Rows if kind == "rows" else sheet.Columns
            if op["mode"] == "insert":
                band.insertByIndex(op["at"] - 1, op["count"])
            else:
                band.removeByIndex(op["at"] - 1, op["count"])
        elif kind == "rename":
            sheets.getByName(op["sheet"]).Name = op["to"]
        elif kind == "drop":
            sheets.removeByName(op["sheet"])
    doc.calculateAll()
    calc.save(doc, job["output"])
    doc.close(True)
    return {}


def convert(calc, job):
    doc = calc.open(job["input"], job.get("in_filter"), job.get("in_options"))
    doc.calculateAll()
    calc.save(doc, job["output"], job["filter"], job.get("options"))
    doc.close(True)
    return {}


def hex_colour(s):
    return int(s.lstrip("#"), 16)


def build(calc, job):
    doc = calc.new()
    sheets = doc.Sheets
    for i, spec in enumerate(job["sheets"]):
        if i == 0:
            sheet = sheets.getByIndex(0)
            sheet.Name = spec["name"]
        else:
            sheets.insertNewByName(spec["name"], i)
            sheet = sheets.getByName(spec["name"])
        for addr, c in spec.get("cells", {}).items():
            cell = sheet.getCellRangeByName(addr)
            if "f" in c:
                cell.setFormula(c["f"])
            elif isinstance(c["v"], (int, float)) and not isinstance(c["v"], bool):
                cell.setValue(c["v"])
            else:
                cell.setString(str(c["v"]))
        for addr in spec.get("bold", []):
            sheet.getCellRangeByName(addr).CharWeight = 150.0
        for addr in spec.get("italic", []):
            sheet.getCellRangeByName(addr).CharPosture = 2
        for addr, colour in spec.get("fill", {}).items():
            sheet.getCellRangeByName(addr).CellBackColor = hex_colour(colour)
        formats = doc.NumberFormats
        locale = uno.createUnoStruct("com.sun.star.lang.Locale")
        for addr, code in spec.get("format", {}).items():
            key = formats.queryKey(code, locale, False)
            if key == -1:
                key = formats.addNew(code, locale)
            sheet.getCellRangeByName(addr).NumberFormat = key
        for addr in spec.get("merge", []):
            sheet.getCellRangeByName(addr).merge(True)
        for col, width in spec.get("width", {}).items():
            sheet.Columns.getByName(col).Width = width
        for addr, text in spec.get("comments", {}).items():
            sheet.Annotations.insertNew(sheet.getCellRangeByName(addr).CellAddress, text)
        for addr, runs in spec.get("rich", {}).items():
            text = sheet.getCellRangeByName(addr).Text
            cursor = text.createTextCursor()
            for r in runs:
                cursor.gotoEnd(False)
                cursor.CharWeight = 150.0 if r.get("bold") else 100.0
                text.insertString(cursor, r["text"], False)
        if spec.get("hidden"):
            sheet.IsVisible = False
        for rng, rule in spec.get("validation", {}).items():
            cells = sheet.getCellRangeByName(rng)
            v = cells.Validation
            from com.sun.star.sheet.ValidationType import LIST, DECIMAL, WHOLE
            from com.sun.star.sheet.ConditionOperator import BETWEEN
            if rule["type"] == "list":
                v.Type = LIST
                v.setFormula1(";".join('"%s"' % x for x in rule["values"]))
            else:
                v.Type = WHOLE if rule["type"] == "whole" else DECIMAL
                v.setOperator(BETWEEN)
                v.setFormula1(str(rule["min"]))
                v.setFormula2(str(rule["max"]))
            v.ShowErrorMessage = True
            cells.Validation = v
        for rng, rule in spec.get("cond", {}).items():
            cells = sheet.getCellRangeByName(rng)
            entries = cells.ConditionalFormat
            from com.sun.star.sheet.ConditionOperator import GREATER, FORMULA
            props = [prop("Operator", GREATER if rule["op"] == "gt" else FORMULA),
                     prop("Formula1", str(rule["value"])), prop("StyleName", rule["style"])]
            entries.addNew(tuple(props))
            cells.ConditionalFormat = entries
        if "freeze" in spec:
            doc.getCurrentController().setActiveSheet(sheet)
            doc.getCurrentController().freezeAtPosition(spec["freeze"][0], spec["freeze"][1])
    for name, content in job.get("names", {}).items():
        pos = uno.createUnoStruct("com.sun.star.table.CellAddress")
        doc.NamedRanges.addNewByName(name, content, pos, 0)
    doc.calculateAll()
    calc.save(doc, job["output"], job.get("filter", "Calc MS Excel 2007 XML"), job.get("options"))
    doc.close(True)
    return {}


def calc_read(calc, job):
    doc = calc.open(job["input"], job.get("filter"), job.get("options"))
    doc.calculateAll()
    out = {"sheets": [], "names": {}}
    ctrl = doc.getCurrentController()
    for sheet in doc.Sheets:
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        last_col = cursor.RangeAddress.EndColumn
        last_row = cursor.RangeAddress.EndRow
        cells = {}
        merges = set()
        formats = doc.NumberFormats
        # Merged areas may lie past the last filled cell: a margin is looked at too.
        for r in range(last_row + 11):
            for c in range(last_col + 6):
                cell = sheet.getCellByPosition(c, r)
                area = sheet.createCursorByRange(cell)
                area.collapseToMergedArea()
                a = area.RangeAddress
                if a.EndColumn > a.StartColumn or a.EndRow > a.StartRow:
                    merges.add(area.AbsoluteName.split(".")[-1].replace("$", ""))
                kind = cell.Type.value
                if kind == "EMPTY" and cell.CellBackColor == -1 and cell.CharWeight <= 100:
                    continue
                fill = cell.CellBackColor
                cells[cell.AbsoluteName.split(".")[-1].replace("$", "")] = {
                    "formula": cell.Formula if kind == "FORMULA" else None,
                    "value": cell.Value,
                    "string": cell.String,
                    "error": cell.getError() if kind == "FORMULA" else 0,
                    "bold": cell.CharWeight > 100,
                    "italic": cell.CharPosture.value != "NONE",
                    "fill": None if fill == -1 else "#%06x" % fill,
                    "format": formats.getByKey(cell.NumberFormat).FormatString,
                }
        comments = {}
        notes = sheet.Annotations
        for i in range(notes.Count):
            n = notes.getByIndex(i)
            a = n.Position
            comments[sheet.getCellByPosition(a.Column, a.Row).AbsoluteName.split(".")[-1].replace("$", "")] = n.String
        cond = sheet.ConditionalFormats.getConditionalFormats()
        validated = {}
        for addr in list(cells.keys()) + job.get("validated", []):
            v = sheet.getCellRangeByName(addr).Validation
            if v.Type.value != "ANY":
                validated[addr] = {"type": v.Type.value, "formula1": v.getFormula1(), "formula2": v.getFormula2()}
        ctrl.setActiveSheet(sheet)
        frozen = [ctrl.getSplitColumn(), ctrl.getSplitRow()] if ctrl.hasFrozenPanes() else None
        # Column widths in hundredths of a millimetre.
        widths = [sheet.Columns.getByIndex(c).Width for c in range(last_col + 1)]
        out["sheets"].append({"name": sheet.Name, "cells": cells, "frozen": frozen,
                              "merges": sorted(merges), "widths": widths, "comments": comments,
                              "conditional_formats": len(cond), "validation": validated})
    for name in doc.NamedRanges.ElementNames:
        out["names"][name] = doc.NamedRanges.getByName(name).Content
    doc.close(True)
    return out


def formula_parser(doc):
    """Calc's own reader of formulas as an .xlsx file writes them (Excel's names, "," between
    arguments), so that a formula is read exactly as Calc reads it from a file."""
    from com.sun.star.sheet.AddressConvention import XL_A1
    from com.sun.star.sheet.FormulaLanguage import OOXML
    mapper = doc.createInstance("com.sun.star.sheet.FormulaOpCodeMapper")
    entries = tuple(mapper.getAvailableMappings(OOXML, 0)) + tuple(mapper.getAvailableMappings(OOXML, 0x7fffffff))
    parser = doc.createInstance("com.sun.star.sheet.FormulaParser")
    parser.setPropertyValue("FormulaConvention", XL_A1)
    uno.invoke(parser, "setPropertyValue",
               ("OpCodeMap", uno.Any("[]com.sun.star.sheet.FormulaOpCodeMapEntry", entries)))
    # Functions newer than the first .xlsx files are written "_xlfn." + name.
    newer = {e.Name[6:].upper() for e in mapper.getAvailableMappings(OOXML, 16) if e.Name.startswith("_xlfn.")}
    return parser, newer


def with_prefixes(formula, newer):
    """A formula with "_xlfn." before the names that take it, texts in quotes left alone."""
    out, i, n = [], 0, len(formula)
    while i < n:
        ch = formula[i]
        if ch == '"':
            j = formula.index('"', i + 1) if '"' in formula[i + 1:] else n - 1
            while j + 1 < n and formula[j + 1] == '"':
                j = formula.index('"', j + 2)
            out.append(formula[i:j + 1])
            i = j + 1
            continue
        if ch.isalpha() or ch == "_":
            j = i
            while j < n and (formula[j].isalnum() or formula[j] in "._"):
                j += 1
            word = formula[i:j]
            before = formula[i - 1] if i else ""
            if j < n and formula[j] == "(" and word.upper() in newer and before not in ".!":
                word = "_xlfn." + word
            out.append(word)
            i = j
            continue
        out.append(ch)
        i += 1
    return "".join(out)


# Calc's error codes the way an .xlsx file writes them (what another program reads).
def error_texts(calc, doc, cells):
    path = os.path.join(calc.profile, "errors.xlsx")
    calc.save(doc, path)
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb.worksheets[0]
    return {a: ws[a].value for a in cells}


def formulas(calc, job):
    """Cells set in a new Calc document ({"v": number or text} or {"f": formula as an .xlsx writes
    it}), every formula of the list computed in column `column` from row 1 down; the answer is
    each one's result: its kind (number, text, boolean, error, empty) and value."""
    doc = calc.new()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = job.get("sheet", "Feuille1")
    parser, newer = formula_parser(doc)
    addr = uno.createUnoStruct("com.sun.star.table.CellAddress")
    formats = doc.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")

    def put(cell, c):
        if "f" in c:
            a = cell.CellAddress
            addr.Sheet, addr.Column, addr.Row = a.Sheet, a.Column, a.Row
            cell.setTokens(parser.parseFormula(with_prefixes(c["f"], newer), addr))
        elif isinstance(c["v"], bool):
            cell.setValue(1 if c["v"] else 0)
            cell.NumberFormat = formats.getStandardFormat(1024, locale)
        elif isinstance(c["v"], (int, float)):
            cell.setValue(c["v"])
        else:
            cell.setString(str(c["v"]))

    for a, c in job.get("cells", {}).items():
        put(sheet.getCellRangeByName(a), c)
    column = job.get("column", 26)
    targets = []
    for i, f in enumerate(job["formulas"]):
        cell = sheet.getCellByPosition(column, i)
        put(cell, {"f": f})
        targets.append(cell)
    if "delete_rows" in job:
        at, count = job["delete_rows"]
        sheet.Rows.removeByIndex(at - 1, count)
    doc.calculateAll()
    out, errors = [], []
    for cell in targets:
        kind = cell.FormulaResultType2.value if hasattr(cell.FormulaResultType2, "value") else cell.FormulaResultType2
        if cell.getError():
            errors.append(cell.AbsoluteName.split(".")[-1].replace("$", ""))
            out.append({"kind": "error", "code": cell.getError(), "string": cell.String})
        elif kind == 2:  # text
            out.append({"kind": "text", "value": cell.String})
        elif formats.getByKey(cell.NumberFormat).Type & 1024:
            out.append({"kind": "boolean", "value": cell.Value != 0})
        else:
            out.append({"kind": "number", "value": cell.Value, "string": cell.String})
    if errors:
        texts = error_texts(calc, doc, errors)
        for r in out:
            if r["kind"] == "error":
                r["value"] = texts[errors.pop(0)]
    doc.close(True)
    return {"results": out}


def colour(c):
    if c is None or c.type != "rgb" or not isinstance(c.rgb, str):
        return None
    return "#" + c.rgb[-6:].lower()


def read(job):
    path = job["input"]
    wf = openpyxl.load_workbook(path)
    wv = openpyxl.load_workbook(path, data_only=True)
    out = {"sheets": [], "names": {}}
    for ws in wf.worksheets:
        vs = wv[ws.title]
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.font.b and c.fill.fill_type is None:
                    continue
                v = vs[c.coordinate].value
                cells[c.coordinate] = {
                    "formula": c.value if isinstance(c.value, str) and c.value.startswith("=") else None,
                    "value": v.isoformat() if hasattr(v, "isoformat") else v,
                    "format": c.number_format,
                    "bold": bool(c.font.b),
                    "italic": bool(c.font.i),
                    "color": colour(c.font.color),
                    "fill": colour(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                    "align": c.alignment.horizontal,
                }
        comments = {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}
        cond = []
        for rng in ws.conditional_formatting:
            for rule in rng.rules:
                cond.append({"range": str(rng.sqref), "type": rule.type, "operator": rule.operator,
                             "formula": list(rule.formula or []),
                             "fill": colour(rule.dxf.fill.bgColor) if rule.dxf and rule.dxf.fill else None,
                             "font": colour(rule.dxf.font.color) if rule.dxf and rule.dxf.font else None})
        valid = [{"range": str(v.sqref), "type": v.type, "operator": v.operator, "formula1": v.formula1,
                  "formula2": v.formula2, "error_style": v.errorStyle} for v in ws.data_validations.dataValidation]
        widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
        heights = {str(k): d.height for k, d in ws.row_dimensions.items() if d.height}
        out["sheets"].append({
            "name": ws.title,
            "cells": cells,
            "merges": sorted(str(m) for m in ws.merged_cells.ranges),
            "widths": widths,
            "heights": heights,
            "frozen": ws.freeze_panes,
            "comments": comments,
            "conditional_formats": cond,
            "validations": valid,
            "state": ws.sheet_state,
        })
    names = wf.defined_names
    items = names.items() if hasattr(names, "items") else [(d.name, d) for d in names.definedName]
    for name, d in items:
        out["names"][name] = d.attr_text
    return out


def openpyxl_build(job):
    """An .xlsx made by openpyxl: cells, number formats, comments, a theme colour, hidden sheets,
    defined names, conditional formats, validation, and rich text written into its shared
    strings (openpyxl writes none itself)."""
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule
    from openpyxl.styles import Color, Font, PatternFill
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.workbook.defined_name import DefinedName
    wb = openpyxl.Workbook()
    rich = {}
    for i, spec in enumerate(job["sheets"]):
        ws = wb.active if i == 0 else wb.create_sheet()
        ws.title = spec["name"]
        for addr, v in spec.get("cells", {}).items():
            ws[addr] = v
        for addr, runs in spec.get("rich", {}).items():
            ws[addr] = "RICH%d" % len(rich)
            rich["RICH%d" % len(rich)] = runs
        for addr, code in spec.get("format", {}).items():
            ws[addr].number_format = code
        for addr, text in spec.get("comments", {}).items():
            ws[addr].comment = Comment(text, "Valtrix")
        for addr, theme in spec.get("theme", {}).items():
            ws[addr].font = Font(color=Color(theme=theme))
        for c in spec.get("cond", []):
            fill = PatternFill(bgColor=c.get("fill", "FFC7CE"), fill_type="solid")
            if c["type"] == "cellIs":
                rule = CellIsRule(operator=c["operator"], formula=c["formula"], fill=fill)
            elif c["type"] == "expression":
                rule = FormulaRule(formula=c["formula"], fill=fill)
            else:
                rule = ColorScaleRule(start_type="min", start_color=c["from"], end_type="max", end_color=c["to"])
            ws.conditional_formatting.add(c["range"], rule)
        for v in spec.get("validation", []):
            dv = DataValidation(type=v["type"], operator=v.get("operator"), formula1=v["formula1"],
                                formula2=v.get("formula2"), errorStyle=v.get("error_style", "stop"))
            ws.add_data_validation(dv)
            dv.add(v["range"])
        if spec.get("hidden"):
            ws.sheet_state = "hidden"
    for name, ref in job.get("names", {}).items():
        wb.defined_names.append(DefinedName(name, attr_text=ref))
    wb.save(job["output"])
    if rich:
        import shutil
        import zipfile
        tmp = job["output"] + ".tmp"
        with zipfile.ZipFile(job["output"]) as src, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as dst:
            for item in src.infolist():
                data = src.read(item.filename)
                if item.filename.startswith("xl/worksheets/") or item.filename == "xl/sharedStrings.xml":
                    text = data.decode("utf-8")
                    for key, runs in rich.items():
                        xml = "".join("<r>%s<t xml:space=\"preserve\">%s</t></r>" % ("<rPr><b/></rPr>" if r.get("bold") else "", r["text"])
                                      for r in runs)
                        # openpyxl writes its texts in the cells (inline), older versions shared.
                        text = text.replace("<is><t>%s</t></is>" % key, "<is>%s</is>" % xml)
                        text = text.replace("<si><t>%s</t></si>" % key, "<si>%s</si>" % xml)
                    data = text.encode("utf-8")
                dst.writestr(item, data)
        shutil.move(tmp, job["output"])
    return {}


def odf_read(job):
    """python3-odf's reading of an .ods: each sheet's cells (type, value, text, formula) and comments."""
    from odf.opendocument import load
    from odf.table import Table, TableCell, TableRow, CoveredTableCell
    from odf.office import Annotation
    from odf import teletype
    doc = load(job["input"])
    out = {"sheets": []}
    for table in doc.spreadsheet.getElementsByType(Table):
        cells, comments = {}, {}
        r = 0
        for row in table.getElementsByType(TableRow):
            rep_r = int(row.getAttribute("numberrowsrepeated") or 1)
            if rep_r > 1000:
                r += rep_r
                continue
            for _ in range(rep_r):
                c = 0
                for cell in row.childNodes:
                    if cell.qname[1] not in ("table-cell", "covered-table-cell"):
                        continue
                    rep = int(cell.getAttribute("numbercolumnsrepeated") or 1)
                    kind = cell.getAttribute("valuetype") if cell.qname[1] == "table-cell" else None
                    if kind or cell.getElementsByType(Annotation):
                        addr = "%s%d" % (openpyxl.utils.get_column_letter(c + 1), r + 1)
                        notes = cell.getElementsByType(Annotation)
                        if notes:
                            comments[addr] = "\n".join(teletype.extractText(p) for p in notes[0].childNodes if p.qname[1] == "p")
                            for n in notes:
                                n.parentNode.removeChild(n)
                        if kind:
                            value = {"float": cell.getAttribute("value"), "percentage": cell.getAttribute("value"),
                                     "currency": cell.getAttribute("value"), "date": cell.getAttribute("datevalue"),
                                     "boolean": cell.getAttribute("booleanvalue")}.get(kind)
                            cells[addr] = {"type": kind, "value": value, "text": teletype.extractText(cell),
                                           "formula": cell.getAttribute("formula")}
                    c += rep
                r += 1
        out["sheets"].append({"name": table.getAttribute("name"), "cells": cells, "comments": comments})
    return out


def main():
    jobs = json.load(open(sys.argv[1]))
    answers = {}
    calc = None
    try:
        for job in jobs:
            kind = job["kind"]
            try:
                if kind in ("read", "openpyxl_build", "odf_read"):
                    answers[job["id"]] = {"read": read, "openpyxl_build": openpyxl_build, "odf_read": odf_read}[kind](job)
                    continue
                if calc is None:
                    calc = Calc()
                answers[job["id"]] = {"change": change, "convert": convert, "build": build,
                                      "calc_read": calc_read, "formulas": formulas}[kind](calc, job)
            except Exception as e:  # one job's failure is its answer, the batch goes on
                answers[job["id"]] = {"failed": "%s: %s" % (type(e).__name__, e)}
    finally:
        if calc is not None:
            calc.close()
    json.dump(answers, open(sys.argv[2], "w"), ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
