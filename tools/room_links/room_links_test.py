#!/usr/bin/env python3
"""The link checks of cmake/Valtrix.cmake on small trees: a project made of a few rooms, each one
source file, configured with the real functions; what configures and what is refused.

Usage: room_links_test.py [CMAKE]   (default: cmake from PATH)
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(rooms_check CXX)
set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
include("{ROOT}/cmake/Pch.cmake")
include("{ROOT}/cmake/Valtrix.cmake")
foreach(m base db ipc scribo nuvra)
  add_subdirectory(src/${{m}})
endforeach()
valtrix_check_module_links(base db ipc scribo nuvra)
"""

# Two modules on the shared rooms: nuvra uses scribo's public header and the store.
BASE_TREE = {
    "base/CMakeLists.txt": "valtrix_module(base)\n",
    "base/json.cpp": "int base_json() { return 0; }\n",
    "db/CMakeLists.txt": "valtrix_module(db DEPS valtrix_base)\n",
    "db/pool.cpp": '#include "base/json.hpp"\n',
    "ipc/CMakeLists.txt": "valtrix_module(ipc DEPS valtrix_base)\n",
    "ipc/command.cpp": '#include "base/json.hpp"\n',
    "scribo/CMakeLists.txt": "valtrix_module(scribo DEPS valtrix_db valtrix_ipc)\n",
    "scribo/store.cpp": '#include "db/pool.hpp"\n#include "ipc/command.hpp"\n',
    "nuvra/CMakeLists.txt": "valtrix_module(nuvra DEPS valtrix_db valtrix_scribo)\n",
    "nuvra/notes.cpp": '#include <vector>\n#include "db/pool.hpp"\n  #  include "scribo/scribo.hpp"\n',
}


def configure(changes):
    """Configures the tree with `changes` ({path under src/: text, or None to remove}) applied;
    answers (succeeded, the configure step's error text)."""
    files = {**BASE_TREE, **changes}
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        for rel, text in files.items():
            if text is None:
                continue
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([CMAKE, "-S", root, "-B", os.path.join(root, "build")], capture_output=True,
                              text=True)
        return done.returncode == 0, " ".join(done.stderr.split())


ALLOWED = [
    ("the tree as it is", {}),
    ("a shared room handing its libraries on", {"db/CMakeLists.txt": "valtrix_module(db DEPS valtrix_base)\n"
                                                "target_link_libraries(valtrix_db PUBLIC valtrix_base)\n"}),
    ("a library that is no room, linked PUBLIC",
     {"scribo/CMakeLists.txt": "valtrix_module(scribo DEPS valtrix_db valtrix_ipc)\n"
                               "add_library(valtrix_scribo_extra STATIC ../db/pool.cpp)\n"
                               "target_link_libraries(valtrix_scribo PUBLIC valtrix_scribo_extra)\n"}),
    ("a room included from a header only", {"nuvra/notes.cpp": '#include "db/pool.hpp"\n',
                                             "nuvra/links.hpp": '#pragma once\n#include "scribo/records.hpp"\n'}),
]

REFUSED = [
    ("a link none of the module's files asks for",
     {"nuvra/notes.cpp": '#include "db/pool.hpp"\n'},
     "valtrix_nuvra links valtrix_scribo and includes nothing of scribo/; drop the link"),
    ("a link asked for only in a comment",
     {"nuvra/notes.cpp": '#include "db/pool.hpp"\n// uses "scribo/scribo.hpp" one day\n'},
     "valtrix_nuvra links valtrix_scribo and includes nothing of scribo/"),
    ("a module handing a room on",
     {"nuvra/CMakeLists.txt": "valtrix_module(nuvra DEPS valtrix_db)\n"
                              "target_link_libraries(valtrix_nuvra PUBLIC valtrix_scribo)\n"},
     "valtrix_nuvra links valtrix_scribo PUBLIC; a module links the rooms it uses PRIVATE"),
]


class RoomLinks(unittest.TestCase):
    def test_allowed(self):
        for label, changes in ALLOWED:
            with self.subTest(label):
                ok, err = configure(changes)
                self.assertTrue(ok, err)

    def test_refused(self):
        for label, changes, text in REFUSED:
            with self.subTest(label):
                ok, err = configure(changes)
                self.assertFalse(ok)
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
