#!/usr/bin/env python3
"""The include check on small source trees: what it lets through and what it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


def run_check(files):
    """Writes {path under src/: text} into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True)
        return done.returncode, done.stdout


# Every tree holds two modules and the shared rooms, so an include has something to reach.
BASE_TREE = {
    "scribo/scribo.hpp": "#pragma once\n",
    "scribo/documents/store.hpp": "#pragma once\n",
    "nuvra/nuvra.hpp": "#pragma once\n",
    "db/store_kit.hpp": "#pragma once\n",
    "ipc/command.hpp": "#pragma once\n",
    "platform/paths.hpp": "#pragma once\n",
    "base/json.hpp": "#pragma once\n",
    "app/states.hpp": "#pragma once\n",
    "app/app.hpp": "#pragma once\n",
    "shell/shell.hpp": "#pragma once\n",
}

ALLOWED = [
    ("own file", "nuvra/notes.cpp", '#include "nuvra/nuvra.hpp"\n'),
    ("another module's public header", "nuvra/notes.cpp", '#include "scribo/scribo.hpp"\n'),
    ("another module's records and errors", "nuvra/notes.cpp",
     '#include "scribo/records.hpp"\n#include "scribo/errors.hpp"\n'),
    ("the store", "nuvra/notes.cpp", '#include "db/store_kit.hpp"\n'),
    ("the command layer", "nuvra/notes.cpp", '#include "ipc/command.hpp"\n'),
    ("the ground room", "nuvra/notes.cpp", '#include "base/json.hpp"\n'),
    ("system and library headers", "nuvra/notes.cpp", "#include <string>\n#include \"fmt/core.h\"\n"),
    ("the application layer wiring modules", "app/setup.cpp", '#include "scribo/documents/store.hpp"\n'),
    ("the window shell on the application layer", "shell/gui.cpp",
     '#include "app/states.hpp"\n#include "app/app.hpp"\n'),
    ("the store on the ground room", "db/tenant.hpp", '#include "base/json.hpp"\n#include "db/pool.hpp"\n'),
    ("the command layer on the ground room and the store", "ipc/tenant_task.hpp",
     '#include "base/json.hpp"\n#include "db/store_kit.hpp"\n#include "ipc/command.hpp"\n'),
    ("the seams on the ground room", "platform/fs_scope.cpp",
     '#include "base/json.hpp"\n#include "platform/paths.hpp"\n'),
    ("a module on the seams", "nuvra/notes.cpp", '#include "platform/paths.hpp"\n'),
]

REFUSED = [
    ("a module's internals", "nuvra/notes.cpp", '#include "scribo/documents/store.hpp"\n',
     "nuvra/notes.cpp:1: includes scribo/documents/store.hpp; use scribo/scribo.hpp"),
    ("internals on a later line, spaced", "nuvra/x/links.hpp",
     '#pragma once\n#include <vector>\n  #  include "scribo/documents/store.hpp"\n',
     "nuvra/x/links.hpp:3: includes scribo/documents/store.hpp; use scribo/scribo.hpp"),
    ("the application layer's internals", "nuvra/notes.cpp", '#include "app/states.hpp"\n',
     "nuvra/notes.cpp:1: includes app/states.hpp; a module includes nothing of app/"),
    # The application layer has no public surface for modules: even the header named like a
    # module's own is refused, from a source and from a header alike.
    ("the application layer's would-be public header", "dayra/ical/transfer.hpp",
     '#pragma once\n#include "platform/paths.hpp"\n#include "app/app.hpp"\n',
     "dayra/ical/transfer.hpp:3: includes app/app.hpp; a module includes nothing of app/"),
    ("the window shell's header", "filra/write.cpp", '#include "shell/shell.hpp"\n',
     "filra/write.cpp:1: includes shell/shell.hpp; a module includes nothing of shell/"),
    ("the store reaching the command layer", "db/pool.cpp", '#include "ipc/registry.hpp"\n',
     "db/pool.cpp:1: includes ipc/registry.hpp; db/ includes base"),
    ("the store kit reaching the command layer's runtime", "db/store_kit.hpp",
     '#include "ipc/command.hpp"\n#include "ipc/errors.hpp"\n',
     "db/store_kit.hpp:1: includes ipc/command.hpp; db/ includes base\n"
     "db/store_kit.hpp:2: includes ipc/errors.hpp; db/ includes base"),
    ("the store reaching a module's errors", "db/checks.hpp", '#include "scribo/errors.hpp"\n',
     "db/checks.hpp:1: includes scribo/errors.hpp; db/ includes base"),
    ("the ground room reaching the store", "base/json.cpp", '#include "db/store_kit.hpp"\n',
     "base/json.cpp:1: includes db/store_kit.hpp; base/ includes no other room"),
    ("the command layer reaching a module's public surface", "ipc/errors.hpp",
     '#include "scribo/errors.hpp"\n#include "nuvra/records.hpp"\n',
     "ipc/errors.hpp:1: includes scribo/errors.hpp; ipc/ includes base, db\n"
     "ipc/errors.hpp:2: includes nuvra/records.hpp; ipc/ includes base, db"),
    ("the command layer reaching the seams and the application", "ipc/runtime.cpp",
     '#include "platform/paths.hpp"\n#include "app/states.hpp"\n',
     "ipc/runtime.cpp:1: includes platform/paths.hpp; ipc/ includes base, db\n"
     "ipc/runtime.cpp:2: includes app/states.hpp; ipc/ includes base, db"),
    ("the seams reaching the command layer", "platform/single_instance.cpp", '#include "ipc/json.hpp"\n',
     "platform/single_instance.cpp:1: includes ipc/json.hpp; platform/ includes base"),
    ("the seams reaching the store and a module", "platform/paths.cpp",
     '#include "db/pool.hpp"\n#include "nuvra/nuvra.hpp"\n',
     "platform/paths.cpp:1: includes db/pool.hpp; platform/ includes base\n"
     "platform/paths.cpp:2: includes nuvra/nuvra.hpp; platform/ includes base"),
]


class IncludeCheck(unittest.TestCase):
    def test_allowed(self):
        for label, path, text in ALLOWED:
            with self.subTest(label):
                code, out = run_check({**BASE_TREE, path: text})
                self.assertEqual((code, out), (0, ""))

    def test_refused(self):
        for label, path, text, line in REFUSED:
            with self.subTest(label):
                code, out = run_check({**BASE_TREE, path: text})
                self.assertEqual((code, out), (1, line + "\n"))

    def test_every_offence_is_reported(self):
        code, out = run_check({**BASE_TREE,
                               "nuvra/a.cpp": '#include "scribo/documents/store.hpp"\n',
                               "scribo/b.cpp": '#include "nuvra/internal.hpp"\n'})
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines(), [
            "nuvra/a.cpp:1: includes scribo/documents/store.hpp; use scribo/scribo.hpp",
            "scribo/b.cpp:1: includes nuvra/internal.hpp; use nuvra/nuvra.hpp",
        ])

    def test_listed_exception_passes(self):
        # The list is empty today; an entry put on it lets the store reach the command layer's
        # errors, and the same include is refused again once the entry is gone.
        files = {**BASE_TREE, "ipc/errors.hpp": "#pragma once\n",
                 "db/tenant.hpp": '#include "ipc/errors.hpp"\n'}
        sys.path.insert(0, os.path.dirname(CHECK))
        import check_includes
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            key = ("db", "ipc/errors.hpp")
            check_includes.EXCEPTIONS[key] = "listed for the test"
            try:
                self.assertEqual(check_includes.violations(root), [])
            finally:
                del check_includes.EXCEPTIONS[key]
            self.assertEqual(check_includes.violations(root),
                             ["db/tenant.hpp:1: includes ipc/errors.hpp; db/ includes base"])


if __name__ == "__main__":
    unittest.main()
