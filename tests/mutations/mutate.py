#!/usr/bin/env python3
"""Plants each fault of mutations.py in a scratch copy of the tree, builds
it, runs the tests that should catch it, and reports which caught it.

The copy is the committed tree (git archive HEAD) under
build/mutations/tree, configured once with the default preset and built
incrementally for each mutation; the file is put back after each one. A
run first checks that the chosen tests pass on the unmutated copy.

    tests/mutations/mutate.py                 # every mutation
    tests/mutations/mutate.py --only ID,ID    # some of them
    tests/mutations/mutate.py --unit          # ctest -L unit, not each row's tests
    tests/mutations/mutate.py --list

Exit status 0 when every mutation was caught, 1 otherwise."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from mutations import MUTATIONS  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


def run(command, cwd, limit):
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=limit)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as expired:
        out = expired.stdout or ""
        return None, out if isinstance(out, str) else out.decode(errors="replace")


def prepare(scratch, fresh):
    tree = os.path.join(scratch, "tree")
    if fresh and os.path.isdir(tree):
        shutil.rmtree(tree)
    if not os.path.isdir(tree):
        os.makedirs(tree)
        archive = subprocess.run(["git", "archive", "HEAD"], cwd=ROOT, stdout=subprocess.PIPE, check=True)
        subprocess.run(["tar", "-x", "-C", tree], input=archive.stdout, check=True)
        status, out = run(["cmake", "--preset", "default"], tree, 600)
        if status != 0:
            sys.exit("cannot configure the scratch tree:\n" + out)
    return tree


def build(tree):
    return run(["cmake", "--build", "build/default"], tree, 1200)


def failed_tests(out):
    names = []
    after = False
    for line in out.splitlines():
        if "The following tests FAILED" in line:
            after = True
            continue
        if after:
            found = re.match(r"\s*\d+ - (\S+) \((.*)\)", line)
            if found:
                names.append(found.group(1) + ("" if found.group(2) == "Failed" else " (" + found.group(2) + ")"))
    return names


def test(tree, regex, unit, jobs, limit):
    command = ["ctest", "--test-dir", "build/default", "-j", str(jobs), "--timeout", str(limit)]
    command += ["-L", "unit"] if unit else ["-R", regex]
    status, out = run(command, tree, 3600)
    if status is None:
        return ["(the run of the tests passed its limit)"]
    if "No tests were found" in out:
        return ["(no test matches " + regex + ")"]
    return failed_tests(out) if status != 0 else []


def apply(tree, mutation):
    path = os.path.join(tree, mutation["file"])
    with open(path) as f:
        original = f.read()
    text = original
    for old, new in mutation["edits"]:
        if text.count(old) != 1:
            return None, "the original text occurs %d times" % text.count(old)
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)
    return original, None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="ids to run, comma-separated")
    parser.add_argument("--unit", action="store_true", help="run ctest -L unit for each mutation")
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build", "mutations"))
    parser.add_argument("--fresh", action="store_true", help="copy and configure the tree anew")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--limit", type=int, default=120, help="seconds per test")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    chosen = MUTATIONS
    if args.only:
        ids = args.only.split(",")
        chosen = [m for m in MUTATIONS if m["id"] in ids]
        unknown = set(ids) - {m["id"] for m in chosen}
        if unknown:
            sys.exit("unknown mutations: " + ", ".join(sorted(unknown)))
    if args.list:
        for m in chosen:
            print("%-30s %-36s %s" % (m["id"], m["file"], m["breaks"]))
        return 0

    tree = prepare(args.scratch, args.fresh)
    status, out = build(tree)
    if status != 0:
        sys.exit("the unmutated scratch tree does not build:\n" + out[-4000:])
    union = "|".join(sorted({m["tests"] for m in chosen}))
    baseline = test(tree, union, args.unit, args.jobs, args.limit)
    if baseline:
        print("unmutated, these fail already (their rows below mean little):", ", ".join(baseline))

    rows = []
    for m in chosen:
        start = time.monotonic()
        original, problem = apply(tree, m)
        if problem:
            rows.append((m, "NOT APPLIED: " + problem))
            continue
        try:
            status, out = build(tree)
            if status != 0:
                caught = "BUILD FAILED"
            else:
                failed = test(tree, m["tests"], args.unit, args.jobs, args.limit)
                caught = ", ".join(failed) if failed else "NONE"
        finally:
            with open(os.path.join(tree, m["file"]), "w") as f:
                f.write(original)
        rows.append((m, caught))
        print("%-30s %5.0fs  %s" % (m["id"], time.monotonic() - start, caught), flush=True)

    print("\n| mutation | file | what it breaks | caught by |\n|---|---|---|---|")
    for m, caught in rows:
        print("| %s | %s | %s | %s |" % (m["id"], m["file"], m["breaks"], caught))
    build(tree)  # leave the scratch build unmutated
    return 0 if all(c not in ("NONE",) and not c.startswith(("NOT", "BUILD")) for _, c in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
