"""What python3-icalendar and recurring-ical-events read in an iCalendar file, for the tests that
hold our export and import to them.

Usage:
  ical_readback.py people FILE          [{"summary", "organizer", "attendees": [...]}] of the VEVENTs,
                                        each person {"address", "cn", "role", "partstat", "rsvp"}
  ical_readback.py todos FILE           [{"summary", "rrule", "due", "alarms"}] of the VTODOs: due in
                                        UTC epoch ms, rrule as written, alarms their triggers in seconds
  ical_readback.py floating FILE FROM TO
                                        [[summary, start epoch ms, floating]] of the occurrences between
                                        the two epoch-ms instants, a floating time read in the zone TZ names
"""

import datetime
import json
import os
import sys
import zoneinfo

import icalendar
import recurring_ical_events

UTC = datetime.timezone.utc


def person(p):
    return {
        "address": str(p),
        "cn": p.params.get("CN"),
        "role": p.params.get("ROLE"),
        "partstat": p.params.get("PARTSTAT"),
        "rsvp": p.params.get("RSVP"),
    }


def read(path):
    with open(path, "rb") as f:
        return icalendar.Calendar.from_ical(f.read())


def main():
    what, path, *rest = sys.argv[1:]
    cal = read(path)
    out = []
    if what == "people":
        for ev in cal.walk("VEVENT"):
            attendees = ev.get("ATTENDEE", [])
            if not isinstance(attendees, list):
                attendees = [attendees]
            org = ev.get("ORGANIZER")
            out.append({"summary": str(ev["SUMMARY"]), "organizer": person(org) if org is not None else None,
                        "attendees": [person(a) for a in attendees]})
    elif what == "todos":
        for todo in cal.walk("VTODO"):
            due = todo.get("DUE")
            rrule = todo.get("RRULE")
            alarms = [int(a["TRIGGER"].dt.total_seconds()) for a in todo.walk("VALARM")]
            out.append({"summary": str(todo["SUMMARY"]),
                        "rrule": rrule.to_ical().decode() if rrule is not None else None,
                        "due": round(due.dt.timestamp() * 1000) if due is not None else None,
                        "alarms": alarms})
    elif what == "floating":
        zone = zoneinfo.ZoneInfo(os.environ["TZ"])
        lo = datetime.datetime.fromtimestamp(int(rest[0]) / 1000, tz=UTC)
        hi = datetime.datetime.fromtimestamp(int(rest[1]) / 1000, tz=UTC)
        for ev in recurring_ical_events.of(cal).between(lo.astimezone(zone).replace(tzinfo=None),
                                                        hi.astimezone(zone).replace(tzinfo=None)):
            start = ev["DTSTART"].dt
            floating = start.tzinfo is None
            if floating:
                start = start.replace(tzinfo=zone)
            out.append([str(ev["SUMMARY"]), round(start.timestamp() * 1000), floating])
        out.sort(key=lambda x: (x[1], x[0]))
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
