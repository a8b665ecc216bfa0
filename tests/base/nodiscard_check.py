#!/usr/bin/env python3
"""A result that is not looked at does not compile.

Compiles nodiscard/dropped_results.cpp with the flags the build gives one of its own sources (read
from compile_commands.json, so the check follows the build rather than a copy of its flags) and
expects: the compile fails; each line marked `// dropped` is refused as an ignored result
(-Werror=unused-result); no other line is refused. It fails if the result type loses
[[nodiscard]], if an alias stops naming it, or if the build stops making the warning an error.
"""
import json
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "nodiscard", "dropped_results.cpp")


def build_flags(compile_commands, like):
    """The compiler and flags of `like`'s compile, without its input, output and precompiled header."""
    with open(compile_commands, encoding="utf-8") as f:
        entries = json.load(f)
    for e in entries:
        if e["file"].endswith(like):
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            break
    else:
        sys.exit(f"nodiscard_check: {like} is not in {compile_commands}")
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-include", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-fpch-preprocess", "-Winvalid-pch", "-MD", "-MMD") or a == e["file"]:
            continue
        out.append(a)
    return out, e["directory"]


def main():
    compile_commands, like = sys.argv[1], sys.argv[2]
    flags, directory = build_flags(compile_commands, like)
    done = subprocess.run(flags + ["-fsyntax-only", SOURCE], cwd=directory, capture_output=True, text=True)
    with open(SOURCE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    dropped = {i + 1 for i, line in enumerate(lines) if line.rstrip().endswith("// dropped")}
    name = re.escape(os.path.basename(SOURCE))
    refused = {}  # line -> the error texts given for it
    for m in re.finditer(rf"^[^\n]*{name}:(\d+):\d+: error: ([^\n]*)$", done.stderr, re.M):
        refused.setdefault(int(m.group(1)), []).append(m.group(2))
    faults = []
    if done.returncode == 0:
        faults.append("the source compiled: dropped results are let through")
    for n in sorted(dropped):
        texts = refused.get(n, [])
        if not any("ignoring returned value" in t and "[-Werror=unused-result]" in t for t in texts):
            faults.append(f"line {n} drops a result and is not refused as one: {lines[n - 1].strip()}")
    for n, texts in sorted(refused.items()):
        if n not in dropped:
            faults.append(f"line {n} is refused but drops nothing: {texts[0]}")
    if done.returncode != 0 and not refused:
        faults.append("the compile failed before reaching the source:\n" + done.stderr[-4000:])
    if faults:
        print("\n".join(faults))
        return 1
    print(f"nodiscard_check: {len(dropped)} dropped results refused, the rest compiles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
