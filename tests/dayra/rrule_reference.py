"""Occurrences of zoned recurrence rules by python-dateutil, the reference our expansion is held to.

Reads a JSON list of cases from the file named by the first argument, each
{"zone", "start": [y, m, d, hh, mm], "rule", "from", "to"} (from and to in UTC epoch ms, from
included, to excluded) and writes the list of each case's occurrence starts in UTC epoch ms.
"""

import datetime
import json
import sys

from dateutil import rrule, tz


def occurrences(case):
    zone = tz.gettz(case["zone"])
    if zone is None:
        raise SystemExit("unknown zone " + case["zone"])
    y, m, d, hh, mm = case["start"]
    start = datetime.datetime(y, m, d, hh, mm, tzinfo=zone)
    rule = rrule.rrulestr(case["rule"], dtstart=start)
    lo = datetime.datetime.fromtimestamp(case["from"] / 1000, tz=datetime.timezone.utc)
    hi = datetime.datetime.fromtimestamp(case["to"] / 1000, tz=datetime.timezone.utc)
    out = []
    for t in rule.between(lo, hi, inc=True):
        ms = round(t.timestamp() * 1000)
        if case["from"] <= ms < case["to"]:
            out.append(ms)
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    json.dump([occurrences(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
