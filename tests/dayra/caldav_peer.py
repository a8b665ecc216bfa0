"""A second CalDAV client of the test server, python3-caldav: what another calendar program on
the same account writes and reads.

Usage: caldav_peer.py SERVER USER PASSWORD COMMAND [ARG...]
  make-calendar NAME            creates the calendar NAME (its id NAME too); prints its address
  put CALENDAR ICS_FILE         writes the file's component (VEVENT or VTODO) into the calendar
  list CALENDAR                 prints [{"uid", "summary", "kind"}] of what the calendar holds, by uid
  rename CALENDAR UID SUMMARY   sets the SUMMARY of the object of that UID
  delete CALENDAR UID           deletes the object of that UID
  occurrences CALENDAR FROM TO  prints [[summary, start epoch ms]] of the events between the two
                                epoch-ms instants, as recurring-ical-events reads the server's data
  first-sync CALENDAR           fetches every object by sync-collection and reads each; prints the
                                seconds it took and how many
  next-sync CALENDAR UID        a first sync (not timed), the object of UID renamed, then the sync of
                                that change alone, read; prints the seconds the last one took
"""

import time

import datetime
import json
import sys

import caldav
import icalendar
import recurring_ical_events

UTC = datetime.timezone.utc


def calendar_of(client, url):
    return caldav.Calendar(client=client, url=url)


def objects(cal):
    out = []
    for obj in cal.objects(load_objects=True):
        if obj.data is None:
            continue
        ical = icalendar.Calendar.from_ical(obj.data)
        for comp in ical.walk():
            if comp.name in ("VEVENT", "VTODO") and "RECURRENCE-ID" not in comp:
                out.append((obj, comp))
    return out


def epoch_ms(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=UTC)
        return round(value.timestamp() * 1000)
    return round(datetime.datetime(value.year, value.month, value.day, tzinfo=UTC).timestamp() * 1000)


def main():
    server, user, password, command, *args = sys.argv[1:]
    client = caldav.DAVClient(url=server, username=user, password=password)
    if command == "make-calendar":
        cal = client.principal().make_calendar(name=args[0], cal_id=args[0])
        print(str(cal.url))
        return
    cal = calendar_of(client, args[0])
    if command == "put":
        with open(args[1], encoding="utf-8") as f:
            text = f.read()
        if "BEGIN:VTODO" in text:
            cal.save_todo(text)
        else:
            cal.save_event(text)
    elif command == "list":
        found = [{"uid": str(c["UID"]), "summary": str(c.get("SUMMARY", "")), "kind": c.name} for _, c in objects(cal)]
        print(json.dumps(sorted(found, key=lambda x: x["uid"]), ensure_ascii=False))
    elif command == "rename":
        for obj, comp in objects(cal):
            if str(comp["UID"]) == args[1]:
                ical = icalendar.Calendar.from_ical(obj.data)
                for c in ical.walk():
                    if c.name in ("VEVENT", "VTODO"):
                        c["SUMMARY"] = args[2]
                obj.data = ical.to_ical().decode()
                obj.save()
    elif command == "delete":
        for obj, comp in objects(cal):
            if str(comp["UID"]) == args[1]:
                obj.delete()
    elif command == "occurrences":
        lo = datetime.datetime.fromtimestamp(int(args[1]) / 1000, tz=UTC)
        hi = datetime.datetime.fromtimestamp(int(args[2]) / 1000, tz=UTC)
        out = []
        for obj in cal.objects(load_objects=True):
            if obj.data is None:
                continue
            ical = icalendar.Calendar.from_ical(obj.data)
            for event in recurring_ical_events.of(ical).between(lo, hi):
                if event.name == "VEVENT":
                    out.append([str(event.get("SUMMARY")), epoch_ms(event["DTSTART"].dt)])
        out.sort(key=lambda x: (x[1], x[0]))
        print(json.dumps(out, ensure_ascii=False))
    elif command == "first-sync":
        started = time.perf_counter()
        found = cal.objects_by_sync_token(load_objects=True)
        n = sum(1 for obj in found if icalendar.Calendar.from_ical(obj.data) is not None)
        print(json.dumps({"seconds": time.perf_counter() - started, "objects": n}))
    elif command == "next-sync":
        first = cal.objects_by_sync_token(load_objects=True)
        for obj, comp in objects(cal):
            if str(comp["UID"]) == args[1]:
                ical = icalendar.Calendar.from_ical(obj.data)
                for c in ical.walk("VEVENT"):
                    c["SUMMARY"] = "Changé " + str(time.time())
                obj.data = ical.to_ical().decode()
                obj.save()
        started = time.perf_counter()
        changed = cal.objects_by_sync_token(sync_token=first.sync_token, load_objects=True)
        n = sum(1 for obj in changed if icalendar.Calendar.from_ical(obj.data) is not None)
        print(json.dumps({"seconds": time.perf_counter() - started, "objects": n}))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
