#!/usr/bin/env python3
"""The README's first program, examples/first_program.cpp.

  first_program_test.py copy README SOURCE   the README's copy is SOURCE, byte for byte
  first_program_test.py run README PROGRAM   PROGRAM exits 0 and prints what the README shows

The README marks each block with a line "<!-- first-program: source -->" or
"<!-- first-program: output -->" just before the block's opening fence.
"""
import difflib
import os
import subprocess
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def block(readme, name):
    """The lines of the fenced block after the marker NAME, each with its newline."""
    marker = b"<!-- first-program: " + name.encode() + b" -->"
    with open(readme, "rb") as f:
        lines = f.read().split(b"\n")
    if lines.count(marker) != 1:
        fail(f"{readme}: {lines.count(marker)} lines {marker.decode()}, not one")
    start = lines.index(marker) + 1
    if start >= len(lines) or not lines[start].startswith(b"```"):
        fail(f"{readme}: no fenced block right after {marker.decode()}")
    try:
        end = lines.index(b"```", start + 1)
    except ValueError:
        fail(f"{readme}: the block after {marker.decode()} is not closed")
    return b"".join(line + b"\n" for line in lines[start + 1 : end])


def differ(expected, got, expected_name, got_name):
    if expected == got:
        return False
    diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(True),
                                got.decode(errors="replace").splitlines(True), expected_name, got_name)
    print("".join(diff) or f"{expected!r}\n{got!r}", file=sys.stderr)
    return True


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("copy", "run"):
        fail(__doc__)
    mode, readme, path = sys.argv[1:]
    if mode == "copy":
        with open(path, "rb") as f:
            if differ(f.read(), block(readme, "source"), path, "README.md's copy"):
                fail("README.md's first program differs from " + path)
        return
    # The settings that would change what it prints stay out; a schedule
    # chosen for the whole suite stays in.
    env = {k: v for k, v in os.environ.items() if k not in ("QOR_HOSTED_DEBUG", "QOR_HOSTED_FAULTS", "QOR_HOSTED_KEYS")}
    env["QOR_HOSTED_STRICT"] = "1"
    run = subprocess.run([path], stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=240)
    if differ(block(readme, "output"), run.stdout, "README.md's output", "the program's output") or run.returncode != 0:
        fail(f"exit status {run.returncode}; standard error:\n{run.stderr.decode(errors='replace')}")


main()
