#!/usr/bin/env python3
"""The README's facts, checked against the build they describe.

  readme_facts_test.py skips README BUILD
      The list after "<!-- readme-facts: skips -->": each item's tests (by
      the names or patterns in backticks before "(N tests)") are N of the
      suite's, and each of them skips when run (those marked "without
      Chromium only" where there is no Chromium); the sentence "skips A
      tests, and B on a machine without Chromium" adds them up.
  readme_facts_test.py paths README BUILD PRESETS TARGET=FILE...
      Every build/example/PATH the README names is the file of one of the
      TARGETs, which the command on its line builds (--target), or else
      the example build preset of PRESETS builds; every build/default/PATH
      is there in BUILD (the same layout).
  readme_facts_test.py install README BUILD
      The list after "<!-- readme-facts: install -->" is what
      cmake --install BUILD puts in a fresh prefix: each path it names is
      there, nothing is installed outside them, and the README's links to
      docs/ lead to installed pages beside the installed README.

The suite's tests are read with ctest --show-only from a folder of this
test's own, so that the running suite's logs in BUILD stay untouched.
"""
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def block(readme, name):
    """The list items after the marker line, each as one string."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    marker = "<!-- readme-facts: %s -->" % name
    if lines.count(marker) != 1:
        sys.exit("%s: %d lines %s, not one" % (readme, lines.count(marker), marker))
    items = []
    for line in lines[lines.index(marker) + 1:]:
        if line.startswith("- "):
            items.append(line[2:])
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
        else:
            break
    return items


def suite(build):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write('subdirs("%s")\n' % os.path.abspath(build))
        out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=folder, capture_output=True, text=True,
                             check=True).stdout
    return json.loads(out)["tests"]


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def skips_when_run(test):
    props = properties(test)
    env = dict(os.environ)
    for pair in props.get("ENVIRONMENT", []):
        name, _, value = pair.partition("=")
        env[name] = value
    run = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY"), env=env, capture_output=True,
                         text=True, timeout=240, stdin=subprocess.DEVNULL)
    if "SKIP_RETURN_CODE" in props and run.returncode == int(props["SKIP_RETURN_CODE"]):
        return True
    return any(re.search(p, run.stdout + run.stderr) for p in props.get("SKIP_REGULAR_EXPRESSION", []))


def test_skips(readme, build):
    tests = suite(build)
    chromium = os.environ.get("QOR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    total = everywhere = 0
    for item in block(readme, "skips"):
        counted = re.search(r"\((\d+) tests?\)", item)
        check(counted, "a skipped item without its count: " + item)
        if not counted:
            continue
        patterns = re.findall(r"`([^`]+)`", item[:counted.start()])
        named = [t for t in tests if any(fnmatch.fnmatchcase(t["name"], p) for p in patterns)]
        check(len(named) == int(counted.group(1)),
              "%s: %d tests, not %s" % (", ".join(patterns), len(named), counted.group(1)))
        only_without = "without Chromium only" in item
        total += len(named)
        everywhere += 0 if only_without else len(named)
        if only_without and chromium:
            continue
        for t in named:
            check(skips_when_run(t), t["name"] + " runs; the README says that it skips")
    said = re.search(r"The default run skips (\d+) tests, and (\d+) on a machine without Chromium",
                     open(readme, encoding="utf-8").read())
    check(said, "no sentence of how many tests the default run skips")
    if said:
        check(int(said.group(1)) == everywhere, "%s skipped with Chromium, the list adds up to %d"
              % (said.group(1), everywhere))
        check(int(said.group(2)) == total, "%s skipped without Chromium, the list adds up to %d"
              % (said.group(2), total))


def test_paths(readme, build, presets, pairs):
    files = {}
    for pair in pairs:
        target, _, path = pair.partition("=")
        files[os.path.relpath(path, build)] = target
    with open(presets, encoding="utf-8") as f:
        preset = next(p for p in json.load(f)["buildPresets"] if p["name"] == "example")
    seen = 0
    for line in open(readme, encoding="utf-8"):
        for path in re.findall(r"build/example/([\w./+-]*[\w+-])", line):
            seen += 1
            target = files.get(path)
            check(target, "build/example/%s is the file of no target the test knows" % path)
            if not target:
                continue
            check(os.path.exists(os.path.join(build, path)), "%s is not in the build" % path)
            named = re.search(r"--target (\S+)", line)
            if named:
                check(named.group(1) == target, "build/example/%s is made by %s, not by --target %s"
                      % (path, target, named.group(1)))
            else:
                check(target in preset.get("targets", []),
                      "build/example/%s: the example build preset does not build %s" % (path, target))
        for path in re.findall(r"build/default/([\w./+-]*[\w+-])", line):
            check(os.path.exists(os.path.join(build, path)), "build/default/%s is not in the build" % path)
    check(seen > 0, "the README names no build/example path")


def test_install(readme, build):
    with tempfile.TemporaryDirectory() as prefix:
        run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        check(run.returncode == 0, "cmake --install failed: " + run.stderr[-2000:])
        installed = []
        for root, _, names in os.walk(prefix):
            installed += [os.path.relpath(os.path.join(root, n), prefix) for n in names]
        listed = []
        for item in block(readme, "install"):
            listed += [p for p in re.findall(r"`([^`]+)`", item) if re.match(r"(include|lib|bin|share)/", p)]
        check(listed, "the install list names no path")
        for path in listed:
            where = os.path.join(prefix, path)
            check(os.path.isdir(where) if path.endswith("/") else os.path.isfile(where),
                  "the README lists %s, which is not installed" % path)
        for path in installed:
            check(any(path.startswith(p) if p.endswith("/") else path == p for p in listed),
                  "%s is installed, and the README's list does not name it" % path)
        docs = os.path.join(prefix, "share", "doc", "qor++")
        text = open(readme, encoding="utf-8").read()
        for name in ("README.md", "CHANGELOG.md", "LICENSE"):
            check(os.path.isfile(os.path.join(docs, name)), name + " is not installed beside the docs")
        for link in sorted(set(re.findall(r"\]\((docs/[^)#\s]+)", text))):
            check(os.path.isfile(os.path.join(docs, link)), "the README links %s, which is not installed" % link)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("skips", "paths", "install"):
        sys.exit(__doc__)
    mode, readme, build = sys.argv[1:4]
    if mode == "skips":
        test_skips(readme, build)
    elif mode == "paths":
        test_paths(readme, build, sys.argv[4], sys.argv[5:])
    else:
        test_install(readme, build)
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
