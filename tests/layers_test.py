#!/usr/bin/env python3
"""The stand-in's areas include only downwards, and nothing includes in a knot.

Reads every #include "..." of hosted/src, hosted/tools, the library
(qor_*.cpp, include/qor) and the tests, and the "# May use:" line of each
hosted/src/<area>/CMakeLists.txt, and prints one line per offence:

- an include of an area that the including area's "May use" line does not
  name (upwards or sideways), or a call of a platform interface's member
  (IUtility->GetTagData) that such an area defines: a call through the
  platform's interfaces is an arrow to the area behind them as much as
  an include is;
- an include cycle between files, or a knot between two files of one area
  and their headers (a.cpp includes b.h while b.cpp includes a.h);
- a relative include ("../...");
- a private header reached from the tests by a path (hosted/src/...) in
  place of the qor_hosted_internals target ("src/<area>/<file>.h");
- a row of hosted/README.md's table of layers that says otherwise than the
  "May use" lines, or a member of ExecIFace or DOSIFace that its tables of
  members place in another file than the one that defines it (or leave
  out);
- in the library, what tests/platform_sources_test.py finds in its
  includes (the library includes only the platform's headers);
- given a build folder, a name that an area's object file uses and an
  area it may not use defines (a declaration that sits in the wrong
  area's header names no include, but its symbol shows the arrow), the
  members of the platform's interfaces among them.

It cannot pass on nothing: a SOURCE_DIR without areas (hosted/src/<area>/
CMakeLists.txt), a BUILD_DIR without objects of the stand-in, a folder
that does not exist or an argument it does not know is a failure.

    layers_test.py SOURCE_DIR [BUILD_DIR]         checks the tree (and the objects of BUILD_DIR);
                                                 exit status 1 on an offence, 2 on wrong arguments
    layers_test.py --map SOURCE_DIR [BUILD_DIR]   prints the layers, the arrows per pair of areas
                                                 (includes and calls; names across objects with
                                                 BUILD_DIR) and the arrows back up
    layers_test.py --self-test                    checks the checker on made-up trees
    layers_test.py --help                         prints this
"""

import collections
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import platform_sources_test  # noqa: E402

QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MAY_USE = re.compile(r"^#\s*May use:\s*(.*)$", re.M)
AREA_ORDER = re.compile(r"foreach\s*\(\s*area\s+([^)]*)\)")
README_ROW = re.compile(r"^\|\s*`([a-z_]+)`\s*\|\s*([^|]*)\|", re.M)
README_MEMBER = re.compile(r"^\|\s*`([A-Z]\w*)`\s*\|\s*`([a-z_]+/[a-z_]+\.cpp)`\s*\|", re.M)
MEMBER_DEFINITION = re.compile(r"^[^\s/#][^;{}\n]*\b(ExecIFace|DOSIFace)::(\w+)\s*\(", re.M)
# The definition of a member of any of the platform's interface classes
# (UtilityIFace::GetTagData), and a call through an interface's pointer
# (IUtility->GetTagData), whose class is the pointer's name without its I
# and with IFace (IUtility: UtilityIFace).
INTERFACE_DEFINITION = re.compile(r"^[^\s/#][^;{}\n]*\b([A-Z]\w*IFace)::(\w+)\s*\(", re.M)
INTERFACE_CALL = re.compile(r"\bI([A-Z]\w*)\s*->\s*(\w+)")
LIBRARY = "library"
TOOLS = "tools"


def layers_of(root):
    """The areas from the bottom up and what each may use, from
    hosted/CMakeLists.txt's list of folders and the folders' own lists."""
    src = root / "hosted" / "src"
    order = []
    top = root / "hosted" / "CMakeLists.txt"
    if top.exists():
        match = AREA_ORDER.search(top.read_text())
        if match:
            order = match.group(1).split()
    found = sorted(p.parent.name for p in src.glob("*/CMakeLists.txt"))
    order = [a for a in order if a in found] + [a for a in found if a not in order]
    may_use, problems = {}, []
    for area in order:
        text = (src / area / "CMakeLists.txt").read_text()
        match = MAY_USE.search(text)
        if not match:
            problems.append(f"hosted/src/{area}/CMakeLists.txt: no \"# May use:\" line")
            may_use[area] = set()
            continue
        words = re.findall(r"[a-z_]+", match.group(1).split("(")[0])
        may_use[area] = {w for w in words if w in found}
        for word in may_use[area]:
            if order.index(word) >= order.index(area):
                problems.append(f"hosted/src/{area}/CMakeLists.txt: may use {word}, which is not below it")
    # The tools (hosted/tools) are programs of their own: what they may
    # use is said once, in hosted/CMakeLists.txt.
    tools = re.search(r"^#\s*Tools may use:\s*(.*)$", top.read_text(), re.M) if top.exists() else None
    may_use[TOOLS] = {w for w in re.findall(r"[a-z_]+", tools.group(1)) if w in found} if tools else set()
    return order, may_use, problems


def sources_of(root):
    """(path relative to root, area) for every file whose includes count."""
    files = []
    for path in sorted((root / "hosted" / "src").glob("*/*")):
        if path.suffix in (".h", ".cpp"):
            files.append((path, path.parent.name))
    for path in sorted((root / "hosted" / "tools").rglob("*")):
        if path.suffix in (".h", ".cpp"):
            files.append((path, TOOLS))
    for path in sorted(root.glob("qor_*.cpp")) + sorted((root / "include" / "qor").glob("*.h")):
        files.append((path, LIBRARY))
    return files


def test_sources_of(root):
    return sorted(p for p in (root / "tests").rglob("*") if p.suffix in (".h", ".cpp"))


def includes_of(path):
    text = path.read_text(errors="replace")
    for match in QUOTED.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def strongly_connected(graph):
    """Tarjan's components of more than one node, each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(graph.get(node, ())):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def check_tree(root):
    """(offences, arrows): offences as lines, arrows as a Counter of (from area, to area)."""
    order, may_use, offences = layers_of(root)
    src = root / "hosted" / "src"
    arrows = collections.Counter()
    file_graph = collections.defaultdict(set)
    unit_graph = collections.defaultdict(set)

    def name(path):
        return str(path.relative_to(root))

    if not order:
        offences.append(f"{root}: no areas (no hosted/src/<area>/CMakeLists.txt): nothing to check")

    # Which area defines each member of the platform's interfaces.
    defined_in = {}
    for path in sorted(src.glob("*/*.cpp")):
        for match in INTERFACE_DEFINITION.finditer(path.read_text(errors="replace")):
            defined_in[(match.group(1), match.group(2))] = path.parent.name

    def arrow(where, area, to_area, what):
        arrows[(area, to_area)] += 1
        if to_area != area and to_area not in may_use.get(area, ()):
            why = "not in its \"May use\" line"
            if to_area in order and area in order and order.index(to_area) > order.index(area):
                why = "an upward include" if what.startswith("(") else "an upward call"
            offences.append(f"{where}: {area} -> {to_area} {what}: {why}")

    for path, area in sources_of(root):
        if area != LIBRARY:
            code = platform_sources_test.strip_code(path.read_text(errors="replace"))
            for match in INTERFACE_CALL.finditer(code):
                to_area = defined_in.get((match.group(1) + "IFace", match.group(2)))
                if to_area:
                    line = code.count("\n", 0, match.start()) + 1
                    arrow(f"{name(path)}:{line}", area, to_area, f"by calling {match.group(0).replace(' ', '')}")
        for line, target in includes_of(path):
            where = f"{name(path)}:{line}"
            if target.startswith("../") or "/../" in target:
                offences.append(f'{where}: #include "{target}": a relative include')
                continue
            if area == LIBRARY:
                continue  # the library's includes are platform_sources_test's, below
            parts = target.split("/")
            if len(parts) == 3 and parts[0] == "src":
                to_area, to_file = parts[1], src / parts[1] / parts[2]
            elif target.startswith(("hosted/src/", "src/")):
                offences.append(f'{where}: #include "{target}": not a header of an area ("src/<area>/<file>.h")')
                continue
            else:
                local = path.parent / target
                if area not in may_use or not local.exists():
                    continue  # a platform or build header in quotes; not the stand-in's
                offences.append(f'{where}: #include "{target}": include it as "src/{area}/{target}"')
                to_area, to_file = area, local
            if not to_file.exists():
                offences.append(f'{where}: #include "{target}": no such header')
                continue
            arrow(where, area, to_area, f"({target})")
            file_graph[name(path)].add(name(to_file))
            if to_area == area:
                unit_graph[(area, path.stem)].add((area, to_file.stem))

    for cycle in strongly_connected(file_graph):
        offences.append("include cycle: " + " -> ".join(cycle))
    for knot in strongly_connected(unit_graph):
        area = knot[0][0]
        stems = sorted(stem for _, stem in knot)
        if any(set(c) >= {f"hosted/src/{area}/{s}.h" for s in stems} for c in strongly_connected(file_graph)):
            continue
        offences.append(f"knot in {area}: " + " <-> ".join(f"{s}.cpp/{s}.h" for s in stems)
                        + " include each other's headers")

    # The library includes only the platform's headers: the same check as
    # PlatformSources.LibraryAndExample makes, its include findings only.
    for path, area in sources_of(root):
        if area != LIBRARY:
            continue
        local_files = {p.name for p in path.parent.glob("*.h")}
        for _, line, what in platform_sources_test.check_source(name(path), path.read_text(), set(), set(),
                                                                local_files):
            if what.startswith("#include"):
                offences.append(f"{name(path)}:{line}: {what}")

    for path in test_sources_of(root):
        for line, target in includes_of(path):
            if "hosted/src/" in target or (target.startswith("../") and "src/" in target):
                offences.append(f'{name(path)}:{line}: #include "{target}": a private header by its path; '
                                'link qor_hosted_internals and include "src/<area>/<file>.h"')
            elif target.startswith("../") or "/../" in target:
                offences.append(f'{name(path)}:{line}: #include "{target}": a relative include')

    offences += check_readme(root, order, may_use)
    return order, may_use, offences, arrows


def check_readme(root, order, may_use):
    """hosted/README.md's table of layers says what the "May use" lines say."""
    readme = root / "hosted" / "README.md"
    if not readme.exists():
        return []
    rows = {}
    for match in README_ROW.finditer(readme.read_text()):
        if match.group(1) in may_use:
            rows[match.group(1)] = {w for w in re.findall(r"`([a-z_]+)`", match.group(2))}
    if not rows:
        return ["hosted/README.md: no table of layers (rows | `area` | `may` `use` |)"]
    problems = []
    defined = {}
    for source in sorted((root / "hosted" / "src").glob("*/*.cpp")):
        for match in MEMBER_DEFINITION.finditer(source.read_text()):
            defined[match.group(2)] = f"{source.parent.name}/{source.name}"
    listed = {m.group(1): m.group(2) for m in README_MEMBER.finditer(readme.read_text())}
    for member, where in sorted(defined.items()):
        if member not in listed:
            problems.append(f"hosted/README.md: {member} (defined in {where}) is in no table of members")
        elif listed[member] != where:
            problems.append(f"hosted/README.md: {member} is defined in {where}, not in {listed[member]}")
    for member in sorted(set(listed) - set(defined)):
        problems.append(f"hosted/README.md: {member} is listed in {listed[member]}, which does not define it")
    for area in order:
        if area not in rows:
            problems.append(f"hosted/README.md: the table of layers has no row for {area}")
        elif rows[area] != may_use[area]:
            problems.append(f"hosted/README.md: {area} may use {' '.join(sorted(rows[area])) or 'nothing'} "
                            f"in the table, {' '.join(sorted(may_use[area])) or 'nothing'} in its CMakeLists.txt")
    return problems


def symbols_of(obj):
    """(strong definitions, undefined references) of an object file."""
    out = subprocess.run(["nm", "-P", str(obj)], capture_output=True, text=True, check=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        if fields[1] in "TDBRG":
            defined.add(fields[0])
        elif fields[1] == "U":
            used.add(fields[0])
    return defined, used


def check_objects(build, order, may_use, root):
    """Arrows by name: an object of one area using a symbol that an object
    of an area it may not use defines. (offences, Counter of arrows)."""
    objects = []
    for obj in sorted(build.rglob("*.cpp.o")):
        parts = obj.parts
        if "src" in parts:
            i = len(parts) - 1 - parts[::-1].index("src")
            # An object of a source that no longer exists is left over.
            if (i + 2 == len(parts) - 1 and parts[i + 1] in may_use and "qor_hosted" in parts[i - 1]
                    and (root / "hosted" / "src" / parts[i + 1] / parts[i + 2][: -len(".o")]).exists()):
                objects.append((obj, parts[i + 1], parts[i + 2][: -len(".o")]))
    if not objects:
        return [f"{build}: no objects of the stand-in's areas (*/qor_hosted*/src/<area>/*.cpp.o): "
                "not a build folder of this tree, or not built"], collections.Counter()
    if not shutil.which("nm"):
        return [f"{build}: no nm on PATH to read the objects' names with"], collections.Counter()
    owner, uses = {}, []
    for obj, area, source in objects:
        defined, used = symbols_of(obj)
        for symbol in defined:
            # The compiler's instrumentation calls these (memory/entry_points.cpp,
            # or ThreadSanitizer's runtime), not the source: no arrow.
            if not symbol.startswith("__tsan_"):
                owner[symbol] = (area, source)
        uses.append((area, source, used))
    offences, arrows, named = [], collections.Counter(), []
    for area, source, used in uses:
        for symbol in sorted(used):
            if symbol not in owner:
                continue
            to_area, to_source = owner[symbol]
            arrows[(area, to_area)] += 1
            if to_area != area and to_area not in may_use[area]:
                named.append((area, source, to_area, to_source, symbol))
    if named:
        names = subprocess.run(["c++filt"], input="\n".join(n[4] for n in named), capture_output=True,
                               text=True).stdout.splitlines()
        if len(names) != len(named):
            names = [n[4] for n in named]
        for (area, source, to_area, to_source, _), shown in zip(named, names):
            offences.append(f"hosted/src/{area}/{source}: {area} -> {to_area} by name: {shown.split('(')[0]} "
                            f"(defined in {to_area}/{to_source})")
    return offences, arrows


def print_map(order, may_use, arrows, named, built):
    print("Layers, from the bottom up (May use):")
    for area in order:
        print(f"  {area:10} {' '.join(a for a in order if a in may_use[area]) or '-'}")
    rank = {a: i for i, a in enumerate(order + [TOOLS, LIBRARY])}

    def key(kv):
        return rank.get(kv[0][0], 99), rank.get(kv[0][1], 99)

    print("Arrows in the sources (from -> to: includes and calls through the platform's interfaces):")
    for (source, target), count in sorted(arrows.items(), key=key):
        print(f"  {source:10} -> {target:10} {count}")
    if built:
        print("Names across objects (from -> to: names the one uses and the other defines):")
        for (source, target), count in sorted(named.items(), key=key):
            print(f"  {source:10} -> {target:10} {count}")
    back = sum(count for counter in (arrows, named) for (source, target), count in counter.items()
               if source != target and target not in may_use.get(source, ()))
    print(f"Arrows back up (to an area not in the \"May use\" line): {back}"
          + ("" if built else " in the sources (give BUILD_DIR for the names across objects)"))


def self_test():
    """The checker finds what it must and passes what it may."""
    cases = [
        # (line, files {path: text}, number of offences)
        (__line__(), {}, 0),
        (__line__(), {"hosted/src/low/a.cpp": '#include "src/low/a.h"\n', "hosted/src/low/a.h": ""}, 0),
        (__line__(), {"hosted/src/high/h.cpp": '#include "src/low/a.h"\n', "hosted/src/low/a.h": ""}, 0),
        (__line__(), {"hosted/src/low/a.cpp": '#include "src/high/h.h"\n', "hosted/src/high/h.h": ""}, 1),
        (__line__(), {"hosted/src/side/s.cpp": '#include "src/high/h.h"\n', "hosted/src/high/h.h": ""}, 1),
        (__line__(), {"hosted/src/low/a.cpp": '#include "../low/a.h"\n', "hosted/src/low/a.h": ""}, 1),
        (__line__(), {"hosted/src/low/a.cpp": '#include "a.h"\n', "hosted/src/low/a.h": ""}, 1),
        (__line__(), {"hosted/src/low/a.h": '#include "src/low/b.h"\n',
                      "hosted/src/low/b.h": '#include "src/low/a.h"\n'}, 1),
        (__line__(), {"hosted/src/low/a.cpp": '#include "src/low/b.h"\n', "hosted/src/low/a.h": "",
                      "hosted/src/low/b.cpp": '#include "src/low/a.h"\n', "hosted/src/low/b.h": ""}, 1),
        (__line__(), {"tests/x/t_test.cpp": '#include "../../hosted/src/low/a.h"\n', "hosted/src/low/a.h": ""}, 1),
        (__line__(), {"tests/x/t_test.cpp": '#include "src/low/a.h"\n// #include "../y.h"\n'}, 0),
        (__line__(), {"qor_a.cpp": '#include "src/low/a.h"\n#include <qor/qor_a.h>\n'}, 1),
        (__line__(), {"hosted/tools/t.cpp": '#include "src/low/a.h"\n', "hosted/src/low/a.h": ""}, 1),
        # Calls through the platform's interfaces are arrows to the area
        # that defines the member; a comment or a text is no call.
        (__line__(), {"hosted/src/low/a.cpp": "void F() { IHigh->Call(); }\n",
                      "hosted/src/high/h.cpp": "int HighIFace::Call()\n{\n    return 0;\n}\n"}, 1),
        (__line__(), {"hosted/src/high/h.cpp": "void F() { ILow->Call(); }\n",
                      "hosted/src/low/a.cpp": "int LowIFace::Call()\n{\n    return 0;\n}\n"}, 0),
        (__line__(), {"hosted/src/low/a.cpp": '// IHigh->Call()\nconst char* s = "IHigh->Call()";\n',
                      "hosted/src/high/h.cpp": "int HighIFace::Call()\n{\n    return 0;\n}\n"}, 0),
    ]
    lists = {"low": "# May use: nothing\n", "side": "# May use: low\n", "high": "# May use: low\n"}
    failed = 0
    for line, files, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "hosted").mkdir()
            (root / "hosted" / "CMakeLists.txt").write_text("foreach(area low side high)\n")
            for area, text in lists.items():
                (root / "hosted" / "src" / area).mkdir(parents=True)
                (root / "hosted" / "src" / area / "CMakeLists.txt").write_text(text)
            for path, text in files.items():
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(text)
            found = check_tree(root)[2]
            if len(found) != expected:
                failed += 1
                print(f"self-test case of line {line}: {len(found)} offences, expected {expected}: {found}")
    return failed + self_test_arguments()


def self_test_arguments():
    """Nothing to check, a folder that does not exist or an argument the
    checker does not know fails it, and says why; --help passes nothing."""
    script = str(pathlib.Path(__file__).resolve())
    failed = 0
    with tempfile.TemporaryDirectory() as empty:
        cases = [
            # (line, arguments, exit status, what its output must say)
            (__line__(), [empty], 1, "no areas"),
            (__line__(), ["--map", empty], 1, "no areas"),
            (__line__(), [empty + "/none"], 2, "no such folder"),
            (__line__(), ["--map", empty + "/none"], 2, "no such folder"),
            (__line__(), ["--frobnicate", empty], 2, "unknown option --frobnicate"),
            (__line__(), ["--map"], 2, "give SOURCE_DIR"),
            (__line__(), [], 2, "give SOURCE_DIR"),
            (__line__(), [empty, empty, empty], 2, "give SOURCE_DIR"),
            (__line__(), ["--help"], 0, "SOURCE_DIR"),
        ]
        for line, args, status, says in cases:
            run = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
            output = run.stdout + run.stderr
            if run.returncode != status or says not in output or re.search(r"\b0 offences", output):
                failed += 1
                print(f"self-test case of line {line}: {args}: status {run.returncode}, expected {status} "
                      f"saying \"{says}\" and claiming no pass:\n{output}")
    # A build folder holds objects of the stand-in: one without them fails.
    with tempfile.TemporaryDirectory() as empty:
        offences, _ = check_objects(pathlib.Path(empty), [], {}, pathlib.Path(empty))
        if len(offences) != 1 or "no objects" not in offences[0]:
            failed += 1
            print(f"self-test of an empty build folder: {offences}")
    return failed


# The line of a self-test's case, as platform_sources_test's cases give it.
__line__ = platform_sources_test.__line__


def usage(problem):
    """Wrong arguments: what was wrong and the usage, on standard error; status 2."""
    print(f"layers_test.py: {problem}", file=sys.stderr)
    print(__doc__.split("\n\n")[-1].rstrip(), file=sys.stderr)
    return 2


def main(argv):
    args = argv[1:]
    if args in (["--help"], ["-h"]):
        print(__doc__)
        return 0
    if args == ["--self-test"]:
        failed = self_test()
        print("self-test:", "failed" if failed else "passed")
        return 1 if failed else 0
    mapping = bool(args) and args[0] == "--map"
    folders = args[1:] if mapping else args
    unknown = [a for a in folders if a.startswith("-")]
    if unknown:
        return usage(f"unknown option {unknown[0]}")
    if len(folders) not in (1, 2):
        return usage("give SOURCE_DIR and, if you like, BUILD_DIR")
    for folder in folders:
        if not pathlib.Path(folder).is_dir():
            return usage(f"{folder}: no such folder")
    root = pathlib.Path(folders[0]).resolve()
    order, may_use, offences, arrows = check_tree(root)
    by_name, named = [], collections.Counter()
    if len(folders) == 2:
        by_name, named = check_objects(pathlib.Path(folders[1]).resolve(), order, may_use, root)
        offences += by_name
    if mapping:
        print_map(order, may_use, arrows, named, len(folders) == 2)
        # The map is not the check; it fails only where there is nothing
        # to map.
        if not order or (len(folders) == 2 and not named):
            for offence in offences:
                print(offence, file=sys.stderr)
            return 1
        return 0
    for offence in offences:
        print(offence)
    print(f"{len(order)} areas, {sum(arrows.values())} arrows in the sources and {sum(named.values())} names "
          f"across objects checked, {len(offences)} offences")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
