#!/usr/bin/env python3
"""The rooms of src/ include one another one way (docs/modules.md), and a module reaches another
module only through that module's public header.

Every file under src/<m>/ may include, from another folder of src/:
  - anything in the shared rooms (SHARED_ROOMS below);
  - another module's public header "<other>/<other>.hpp", its records "<other>/records.hpp" and
    its errors "<other>/errors.hpp", and nothing else of it.
The shared rooms themselves stand on fewer rooms (NARROW_ROOMS). The application layer
(COMPOSITION_ROOMS) wires the modules together and may include anything; nothing below it
includes any of it, since a module stands under the layer that assembles it. Whatever else is still
allowed is listed in EXCEPTIONS with its reason; an entry goes when its reason does.

Usage: check_includes.py [SRC_DIR]   (default: the src/ folder beside tools/)
Exit status 0 when every include follows the rule, 1 otherwise (one line per offending include).
"""
import os
import re
import sys

# The rooms every module stands on: the ground room, the store, the command layer, the seams onto
# the operating system, the WebDAV client.
SHARED_ROOMS = {"base", "db", "ipc", "platform", "dav"}

# The shared rooms, each with the only rooms it may include, from the bottom up: the ground room
# includes no other folder of src/; the store only the ground room (its hop onto the blocking pool
# is the seam db/blocking.hpp, which the command layer implements); the command layer the ground
# room and the store (the one-line tenant command stands on the store kit), never a module; the
# seams onto the operating system only the ground room; the WebDAV client the ground room and the
# seams (the credential store).
NARROW_ROOMS = {"base": set(), "db": {"base"}, "ipc": {"base", "db"}, "platform": {"base"},
                "dav": {"base", "platform"}}

# Start-up, the window shell and the executable name every module they assemble.
COMPOSITION_ROOMS = {"app", "shell", "main"}

# (including module or "*", included path or folder ending in "/"): why it is still allowed.
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c", ".ipp", ".inc")


def allowed(module, target, rooms):
    top = target.split("/", 1)[0]
    if "/" not in target or top not in rooms or top == module:
        return True  # a system or third-party header, or the module's own file
    if module in NARROW_ROOMS:
        return top in NARROW_ROOMS[module] or (module, target) in EXCEPTIONS
    if top in SHARED_ROOMS or module in COMPOSITION_ROOMS:
        return True
    if top in COMPOSITION_ROOMS:
        return (module, target) in EXCEPTIONS
    if target in (f"{top}/{top}.hpp", f"{top}/records.hpp", f"{top}/errors.hpp"):
        return True
    if (module, "*") in EXCEPTIONS or (module, target) in EXCEPTIONS:
        return True
    return any(key[0] in (module, "*") and key[1].endswith("/") and target.startswith(key[1])
               for key in EXCEPTIONS)


def violations(src):
    rooms = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}
    found = []
    for module in sorted(rooms):
        for folder, _, files in os.walk(os.path.join(src, module)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and not allowed(module, m.group(1), rooms):
                            rel = os.path.relpath(path, src)
                            top = m.group(1).split("/", 1)[0]
                            if module in NARROW_ROOMS:
                                rooms_text = ", ".join(sorted(NARROW_ROOMS[module])) or "no other room"
                                found.append(f"{rel}:{number}: includes {m.group(1)}; "
                                             f"{module}/ includes {rooms_text}")
                            elif top in COMPOSITION_ROOMS:
                                found.append(f"{rel}:{number}: includes {m.group(1)}; "
                                             f"a module includes nothing of {top}/")
                            else:
                                found.append(f"{rel}:{number}: includes {m.group(1)}; "
                                             f"use {top}/{top}.hpp")
    return found


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "..", "src")
    found = violations(os.path.normpath(src))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) reach a room they may not (docs/modules.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
