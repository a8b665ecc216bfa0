#!/usr/bin/python3
# openpyxl's reading of an exported .xlsx, for the export tests: its sheets, its header row, how
# many rows follow, the sum of each numeric column, a few rows whole (dates in ISO form) and the
# Python type of each column's values.
#
#   xlsx_read.py <file.xlsx> <row>...
import datetime
import json
import sys

import openpyxl


def main():
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
    ws = wb.worksheets[0]
    wanted = {int(a) for a in sys.argv[2:]}
    header = None
    rows = 0
    sums = {}
    kinds = {}
    samples = {}
    for values in ws.iter_rows(values_only=True):
        if header is None:
            header = list(values)
            continue
        rows += 1
        for name, v in zip(header, values):
            if v is None:
                continue
            kinds.setdefault(name, set()).add(type(v).__name__)
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                sums[name] = sums.get(name, 0) + v
        if rows in wanted:
            samples[str(rows)] = [v.isoformat() if isinstance(v, (datetime.date, datetime.datetime)) else v
                                  for v in values]
    print(json.dumps({"sheets": wb.sheetnames, "header": header, "rows": rows, "sums": sums,
                      "kinds": {k: sorted(v) for k, v in kinds.items()}, "samples": samples}))


if __name__ == "__main__":
    main()
