#!/usr/bin/env python3
"""The duplicates check on canned answers of the command: what fails, what passes, what it cannot
see. A fake command stands in for `duplicates`, answering each tree with the text a case gives."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_duplicates.py")

FAKE = textwrap.dedent("""\
    import json, os, sys
    answers = json.loads(os.environ["FAKE_ANSWERS"])
    print(answers.get(sys.argv[sys.argv.index("--repo") + 1], "no duplicates (3 files read)"))
""")

ACCEPTED_HEAD = "# heading\n\n"


def run_check(answers, accepted=""):
    """Runs the check on a tree whose accepted.txt holds `accepted`, the fake answering `answers`."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "tools", "duplicates"))
        with open(os.path.join(root, "tools", "duplicates", "accepted.txt"), "w", encoding="utf-8") as f:
            f.write(ACCEPTED_HEAD + accepted)
        fake = os.path.join(root, "fake-duplicates")
        with open(fake, "w", encoding="utf-8") as f:
            f.write(f"#!{sys.executable}\n" + FAKE)
        os.chmod(fake, 0o755)
        env = dict(os.environ, VALTRIX_DUPLICATES=fake, FAKE_ANSWERS=json.dumps(answers))
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, env=env)
        return done.returncode, done.stdout


def header(total, shape, files=40):
    return f"{total} pairs of places ({files} files read), each sharing runs of 6 or more identical or " \
           f"same-shape lines ({shape} by shape alone, 0 of those marked boilerplate)"


IDENTICAL = "D1 a/x.cpp:10-24 ~ b/y.cpp:40-54 (+1 more run)"
SHAPE = "D2 a/x.cpp:30-40 ~ c/z.cpp:1-11 shape"
BOILERPLATE = "D3 c/z.cpp:30-40 ~ c/w.cpp:1-11 shape boilerplate"
TWO_ROWS = "\n".join([header(2, 1), IDENTICAL, SHAPE])

CASES = [
    # (what, answers by tree, accepted.txt lines, exit status, texts the output holds)
    ("nothing repeated", {}, "", 0, ["src: 0 pair(s)", "duplicates-check: ok"]),
    ("shape only is information", {"src": "\n".join([header(2, 2), SHAPE, BOILERPLATE])}, "", 0,
     ["alike in shape (information): src/a/x.cpp:30-40 ~ src/c/z.cpp:1-11", "1 more pair(s) alike in shape",
      "duplicates-check: ok"]),
    ("an identical pair fails, named with its tree", {"ui/src": TWO_ROWS}, "", 1,
     ["FAIL: ui/src: written twice: ui/src/a/x.cpp:10-24 ~ ui/src/b/y.cpp:40-54 (+1 more run)"]),
    ("an accepted pair passes, whichever side the list names first", {"src": TWO_ROWS},
     "src/b/y.cpp ~ src/a/x.cpp  # the format itself\n", 0, ["accepted: src/a/x.cpp:10-24", "duplicates-check: ok"]),
    ("the list names files of the tree they are in", {"ui/src": TWO_ROWS},
     "src/a/x.cpp ~ src/b/y.cpp  # the format itself\n", 1, ["written twice: ui/src/a/x.cpp", "no longer found"]),
    ("a line whose pair is gone fails", {}, "src/a/x.cpp ~ src/b/y.cpp  # folded since\n", 1,
     ["accepted.txt lists src/a/x.cpp ~ src/b/y.cpp, which is no longer found"]),
    ("a line naming one file twice, gone", {}, "src/a/x.cpp ~ src/a/x.cpp  # folded since\n", 1,
     ["accepted.txt lists src/a/x.cpp ~ src/a/x.cpp, which is no longer found"]),
    ("a repeat inside one file", {"src": "\n".join([header(1, 0), "D1 a/x.cpp:1-8 ~ a/x.cpp:20-27"])},
     "src/a/x.cpp ~ src/a/x.cpp  # two records sharing fields\n", 0, ["duplicates-check: ok"]),
    ("a cut read fails", {"src": TWO_ROWS.replace(IDENTICAL + "\n", "") + "\nincomplete: time: 20 s"}, "", 1,
     ["the read was cut", "incomplete: time: 20 s"]),
    ("identical pairs past the cap fail though no row shows them",
     {"src": "\n".join([header(203, 200)] + [SHAPE] * 200 + ["(+3 more pairs)"])}, "", 1,
     ["3 of the 3 identical pairs stand past the 200-row cap"]),
    ("rows that do not add up to the count fail", {"src": "\n".join([header(5, 4), SHAPE])}, "", 1,
     ["1 rows and 0 more make 1, not the 5 pairs counted"]),
    ("an answer without its count fails", {"src": SHAPE}, "", 1, ["has no count of pairs"]),
    ("a line the check cannot read fails", {"src": TWO_ROWS.replace(SHAPE, "D2 something else")}, "", 1,
     ["cannot read: D2 something else"]),
    ("left out is said, not failed", {"src": "no duplicates (3 files read)\nleft out: 2 runs of 6 lines"}, "", 0,
     ["src: left out: 2 runs of 6 lines", "duplicates-check: ok"]),
]


class CheckDuplicates(unittest.TestCase):
    def test_cases(self):
        for what, answers, accepted, status, texts in CASES:
            with self.subTest(what):
                code, out = run_check(answers, accepted)
                self.assertEqual(code, status, out)
                for t in texts:
                    self.assertIn(t, out)

    def test_absent_command_is_said_and_passes(self):
        with tempfile.TemporaryDirectory() as root:
            env = dict(os.environ, VALTRIX_DUPLICATES=os.path.join(root, "no-such-command"))
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, env=env)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "duplicates-check: skipped: the `duplicates` command is not on this machine\n")

    def test_an_accepted_line_needs_its_reason(self):
        for line in ["src/a.cpp ~ src/b.cpp\n", "src/a.cpp ~ src/b.cpp  #  \n", "src/a.cpp  # no pair\n"]:
            with self.subTest(line):
                code, out = run_check({}, line)
                self.assertEqual(code, 2, out)
                self.assertIn("accepted.txt:3: expected `path/a ~ path/b  # why it stays`", out)


if __name__ == "__main__":
    unittest.main()
