#!/usr/bin/env python3
"""Code written twice, caught before it lands: the `duplicates` command on src/ and ui/src.

A pair of places whose runs are the same to the letter is a failure unless its two files are
listed in tools/duplicates/accepted.txt with a reason; the same logic is kept in one place, and a
repeat that is the format itself (two records that really share fields) is said so there. A pair
alike only in shape (other names, other values) is printed as information: the stores' row
readers and the record declarations look alike without being one piece of logic.

The command lists at most 200 rows, so the identical pairs are counted from its first line (all
pairs less those alike by shape alone) rather than from the rows: when fewer identical rows are
shown than that count, some stand past the cap and the check fails instead of passing on what it
could not see. A cut read (`incomplete: ...`) fails too; so does a line of accepted.txt whose pair
is no longer found (the list says only what is still true).

The command is not part of the repository (it must not be copied in); where it is absent the check
says so in one line and passes.

Usage: check_duplicates.py [ROOT]   (default: the checkout holding this file)
The command run is `duplicates`, or the one VALTRIX_DUPLICATES names (the self-test's fake).
Exit status 0 when nothing fails, 1 otherwise, 2 when accepted.txt cannot be read.
"""
import os
import re
import shutil
import subprocess
import sys

TREES = ("src", "ui/src")
MOST = 200  # the command's largest row count
SECONDS = 120  # a loaded machine reads the tree in a few seconds; this leaves room, then fails

HEADER = re.compile(r"^(\d+) pairs? of places \((\d+) files? read\)")
SHAPE_COUNT = re.compile(r"\((\d+) by shape alone")
NO_PAIRS = re.compile(r"^no duplicates")
ROW = re.compile(r"^D\d+ (\S+):(\d+)-(\d+) ~ (\S+):(\d+)-(\d+)((?: \S.*)?)$")
MORE_PAIRS = re.compile(r"^\(\+(\d+) more pairs?\)$")


class Row:
    def __init__(self, tree, m):
        self.a = f"{tree}/{m.group(1)}"
        self.b = f"{tree}/{m.group(4)}"
        self.text = f"{self.a}:{m.group(2)}-{m.group(3)} ~ {self.b}:{m.group(5)}-{m.group(6)}{m.group(7)}"
        words = m.group(7).split()
        self.shape = "shape" in words
        self.boilerplate = "boilerplate" in words

    def pair(self):
        return frozenset((self.a, self.b))


def read_accepted(path):
    """{pair of files: reason}, or raises ValueError naming the line that is not `a ~ b  # why`."""
    accepted = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            body, hash_sign, reason = text.partition("#")
            sides = [s.strip() for s in body.split("~")]
            if not hash_sign or not reason.strip() or len(sides) != 2 or not all(sides):
                raise ValueError(f"{path}:{number}: expected `path/a ~ path/b  # why it stays`")
            accepted[frozenset(sides)] = reason.strip()
    return accepted


def read_answer(tree, out):
    """The rows of one answer and what is wrong with it (a cut read, rows past the cap)."""
    rows, faults, notes = [], [], []
    total = shape_total = None
    more = 0
    for line in out.splitlines():
        if not line.strip():
            continue
        if line.startswith("incomplete:"):
            faults.append(f"{tree}: the read was cut, so its rows are not all: {line}")
        elif line.startswith("left out:"):
            notes.append(f"{tree}: {line}")
        elif m := HEADER.match(line):
            total = int(m.group(1))
            s = SHAPE_COUNT.search(line)
            shape_total = int(s.group(1)) if s else 0
        elif NO_PAIRS.match(line):
            total = shape_total = 0
        elif m := ROW.match(line):
            rows.append(Row(tree, m))
        elif m := MORE_PAIRS.match(line):
            more = int(m.group(1))
        else:
            faults.append(f"{tree}: a line of the answer this check cannot read: {line}")
    if total is None:
        faults.append(f"{tree}: the answer has no count of pairs, so nothing in it can be trusted")
        return rows, faults, notes, (0, 0)
    if len(rows) + more != total:
        faults.append(f"{tree}: {len(rows)} rows and {more} more make {len(rows) + more}, not the {total} pairs counted")
    shown = sum(1 for r in rows if not r.shape)
    if shown < total - shape_total:
        faults.append(f"{tree}: {total - shape_total - shown} of the {total - shape_total} identical pairs stand past "
                      f"the {MOST}-row cap and are not seen; fold enough pairs (or split the tree) that they show")
    return rows, faults, notes, (total, shape_total)


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    command = os.environ.get("VALTRIX_DUPLICATES") or shutil.which("duplicates")
    if not command or not os.access(command, os.X_OK):
        print("duplicates-check: skipped: the `duplicates` command is not on this machine")
        return 0
    accepted_path = os.path.join(root, "tools", "duplicates", "accepted.txt")
    try:
        accepted = read_accepted(accepted_path)
    except (OSError, ValueError) as e:
        print(f"duplicates-check: {e}")
        return 2

    failures, seen = [], set()
    for tree in TREES:
        done = subprocess.run([command, "--repo", tree, "--most", str(MOST), "--seconds", str(SECONDS)],
                              cwd=root, capture_output=True, text=True)
        if done.returncode != 0:
            failures.append(f"{tree}: `duplicates` answered {done.returncode}: {done.stderr.strip()}")
            continue
        rows, faults, notes, (total, shape_total) = read_answer(tree, done.stdout)
        failures += faults
        identical = [r for r in rows if not r.shape]
        shapes = [r for r in rows if r.shape]
        print(f"duplicates-check: {tree}: {total} pair(s), {total - shape_total} identical, "
              f"{shape_total} alike in shape only")
        for r in identical:
            if r.pair() in accepted:
                seen.add(r.pair())
                print(f"  accepted: {r.text}")
            else:
                failures.append(f"{tree}: written twice: {r.text}")
        # The shape rows worth a look; those marked boilerplate are only counted.
        for r in shapes:
            if not r.boilerplate:
                print(f"  alike in shape (information): {r.text}")
        others = shape_total - sum(1 for r in shapes if not r.boilerplate)
        if others:
            print(f"  and {others} more pair(s) alike in shape, boilerplate or past the cap (information)")
        for n in notes:
            print(f"  {n}")

    for pair in accepted:
        if pair not in seen:
            a, b = sorted(pair) * (2 if len(pair) == 1 else 1)
            failures.append(f"accepted.txt lists {a} ~ {b}, which is no longer found: "
                            "remove the line")
    for f in failures:
        print(f"duplicates-check: FAIL: {f}")
    if failures:
        print("duplicates-check: fold the logic into one place, or list a repeat that is the format itself in "
              "tools/duplicates/accepted.txt with why folding it would be worse")
        return 1
    print("duplicates-check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
