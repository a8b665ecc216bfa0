"""The occurrences python3-recurring-ical-events reads in an iCalendar file, the reference our
import and export are held to.

Arguments: the file, then the window's start and end in UTC epoch ms. Writes a JSON list of
[summary, start in UTC epoch ms], sorted, without the cancelled occurrences; a floating time
counts as UTC, a date as its midnight UTC.
"""

import datetime
import json
import sys

import icalendar
import recurring_ical_events

UTC = datetime.timezone.utc


def epoch_ms(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=UTC)
        return round(value.timestamp() * 1000)
    return round(datetime.datetime(value.year, value.month, value.day, tzinfo=UTC).timestamp() * 1000)


def main():
    with open(sys.argv[1], "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    lo = datetime.datetime.fromtimestamp(int(sys.argv[2]) / 1000, tz=UTC)
    hi = datetime.datetime.fromtimestamp(int(sys.argv[3]) / 1000, tz=UTC)
    out = []
    for event in recurring_ical_events.of(calendar).between(lo, hi):
        # A cancelled occurrence is one a calendar does not show.
        if event.name != "VEVENT" or str(event.get("STATUS", "")).upper() == "CANCELLED":
            continue
        out.append([str(event.get("SUMMARY")), epoch_ms(event["DTSTART"].dt)])
    out.sort(key=lambda x: (x[1], x[0]))
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
