#!/usr/bin/env python3
"""The library's and the example's sources build on the platform unchanged.

They include only the platform's headers (exec/, dos/, utility/,
intuition/, devices/, proto/, interfaces/), the library's own (qor/) and
the C++ standard library, and they reach the system only through the
interfaces IExec, IDOS, IUtility, IIntuition and ITimer: no host call
(POSIX, Linux, the host's threads), no platform function called without
its interface, no other interface. And every record of the platform they
name, and every field of one, has its AmigaOS 4 SDK spelling in
docs/platform.md's table of names, mapped by the platform build's
cmake/toolchains/ppc-amigaos-names.h where the SDK spells it otherwise.

    platform_sources_test.py SOURCE_DIR       checks the tree, exit status 1 on a finding
    platform_sources_test.py --self-test      checks the checker on made-up sources
"""

import pathlib
import re
import sys
import tempfile

PLATFORM_DIRS = ("exec/", "dos/", "utility/", "intuition/", "devices/", "proto/", "interfaces/", "qor/")

# The C++17 standard library, its C headers in both spellings included,
# less what needs the host's threads (the platform's processes are
# reached through the library's own classes).
STANDARD_HEADERS = set("""
algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes climits
clocale cmath codecvt complex csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime
cuchar cwchar cwctype deque exception execution forward_list fstream functional initializer_list iomanip
ios iosfwd iostream istream iterator limits list locale map memory memory_resource new numeric optional
ostream queue random ratio regex scoped_allocator set sstream stack stdexcept streambuf string
string_view system_error tuple type_traits typeindex typeinfo unordered_map unordered_set utility
valarray variant vector
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h
stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())
HOST_ONLY_HEADERS = {"thread", "mutex", "shared_mutex", "condition_variable", "future", "filesystem"}

INTERFACES = {"IExec", "IDOS", "IUtility", "IIntuition", "ITimer"}

# Host calls and names: POSIX and Linux, the host's threads and clocks.
HOST_CALLS = re.compile(
    r"\b(?:pthread_\w+|sem_(?:init|wait|post|open)|open|close|read|write|lseek|dup2?|pipe|poll|select|"
    r"fork|vfork|exec[lv]p?e?|posix_spawnp?|waitpid|kill|raise|signal|sigaction|sigprocmask|"
    r"getenv|setenv|putenv|unsetenv|secure_getenv|sleep|usleep|nanosleep|clock_gettime|gettimeofday|"
    r"clock_nanosleep|sched_yield|mmap|munmap|ioctl|fcntl|isatty|tcgetattr|tcsetattr|syscall|"
    r"dlopen|dlsym|getpid|gettid|prctl|futex)\s*\("
    r"|\bstd::(?:thread|jthread|mutex|recursive_mutex|timed_mutex|shared_mutex|condition_variable\w*|"
    r"this_thread|async|future|promise|filesystem)\b"
    r"|\bhosted::")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
INTERFACE_USE = re.compile(r"\b(I[A-Z][A-Za-z0-9]*)\s*->")


def strip_code(text):
    """Comments and the contents of string and character literals become
    blanks, line breaks kept, so that trace texts and prose never count
    as calls and findings keep their line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def platform_functions(interface_headers):
    """Names of the platform's functions, taken from the interface headers
    the build compiles against (hosted/include/interfaces/*.h here, the
    SDK's on the platform)."""
    names = set()
    for header in interface_headers:
        body = strip_code(header.read_text())
        for match in re.finditer(r"\b([A-Z][A-Za-z0-9]+)\s*\(", body):
            names.add(match.group(1))
    return names


def own_names(library_headers):
    """Names the library declares itself (its classes' methods): a bare
    call of one of them is a call of the library, not of the platform."""
    names = set()
    for header in library_headers:
        body = strip_code(header.read_text())
        names.update(m.group(1) for m in re.finditer(r"\b([A-Z][A-Za-z0-9_]*)\s*\(", body))
    return names


def check_source(name, text, platform_names, local_names, local_files=()):
    """The findings of one source, as (name, line, what) tuples."""
    findings = []
    code = strip_code(text)

    def line_of(pos):
        return code.count("\n", 0, pos) + 1

    for match in INCLUDE.finditer(text):
        kind, path = match.group(1), match.group(2)
        line = text.count("\n", 0, match.start()) + 1
        if kind == '"':
            if not (path.startswith("qor/") or path in local_files):
                findings.append((name, line, f'#include "{path}": not a header of the library'))
        elif path in HOST_ONLY_HEADERS:
            findings.append((name, line, f"#include <{path}>: needs the host's threads or files"))
        elif not (path.startswith(PLATFORM_DIRS) or path in STANDARD_HEADERS):
            findings.append((name, line, f"#include <{path}>: neither a platform header nor the standard library"))

    for match in HOST_CALLS.finditer(code):
        # A member of an object of the library or of the standard library
        # (stream.write(...), file->close) is not a host call.
        before = code[: match.start()].rstrip()
        if match.group(0)[0].isalpha() and not match.group(0).startswith("std::") and before.endswith((".", "->")):
            continue
        findings.append((name, line_of(match.start()), f"host call or name: {match.group(0).rstrip('( ')}"))

    for match in INTERFACE_USE.finditer(code):
        if match.group(1) not in INTERFACES:
            findings.append((name, line_of(match.start()), f"interface {match.group(1)}: not one of {sorted(INTERFACES)}"))

    bare = platform_names - local_names
    for match in re.finditer(r"\b([A-Z][A-Za-z0-9]+)\s*\(", code):
        word = match.group(1)
        if word not in bare:
            continue
        before = code[: match.start()].rstrip()
        if before.endswith(("->", ".", "::")):
            continue
        # A declaration of the program's own function of that name.
        if re.search(r"\b(?:void|int|int32|uint32|bool|auto|APTR|BOOL)\s*$", before):
            continue
        findings.append((name, line_of(match.start()), f"{word}(): a platform call without its interface"))
    return findings


# The platform's records that the stand-in takes from the host's C
# library rather than declaring them (hosted/include/devices/timer.h uses
# the host's struct timeval), with their fields.
HOST_RECORDS = {"timeval": ["tv_sec", "tv_usec"]}

NAMES_DOC = "docs/platform.md"
NAMES_HEADER = "cmake/toolchains/ppc-amigaos-names.h"
NAMES_TABLE_HEAD = "| Name the library writes | Of | AmigaOS 4 SDK |"


def platform_records(headers):
    """The records (struct tags) the platform's headers declare, each with
    its fields (data members and function pointers; not member functions)."""
    records = {}
    for header in headers:
        code = strip_code(header.read_text())
        for match in re.finditer(r"\bstruct\s+(\w+)\s*(?::[^{;]*)?\{", code):
            depth, i = 1, match.end()
            while depth and i < len(code):
                depth += (code[i] == "{") - (code[i] == "}")
                i += 1
            fields = []
            for decl in code[match.end(): i - 1].split(";"):
                pointer = re.search(r"\(\s*\*\s*(\w+)\s*\)", decl)
                if pointer:
                    fields.append(pointer.group(1))
                    continue
                if "(" in decl or "{" in decl:
                    continue
                decl = re.sub(r"\[.*?\]|=.*|:.*", "", decl, flags=re.S)
                for part in decl.split(","):
                    words = re.findall(r"\w+", part)
                    if words:
                        fields.append(words[-1])
            records.setdefault(match.group(1), []).extend(fields)
    return records


def names_used(records, texts):
    """The records the sources name and the fields of them they name, as
    {name: record it belongs to, or "record"}."""
    words = set()
    for text in texts:
        words |= set(re.findall(r"\b\w+\b", strip_code(text)))
    used = {}
    for record, fields in records.items():
        if record not in words:
            continue
        used[record] = "record"
        for field in fields:
            if field in words:
                used.setdefault(field, record)
    return used


def names_table(doc):
    """docs/platform.md's table of names: {name: (of, SDK spelling)}."""
    table = {}
    rows = doc.split(NAMES_TABLE_HEAD, 1)
    if len(rows) < 2:
        return table
    for line in rows[1].splitlines()[1:]:
        if not line.startswith("|"):
            if table or line.strip():
                break
            continue
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and not cells[0].startswith("---"):
            table[cells[0]] = (cells[1], cells[2])
    return table


def header_mappings(text):
    """The #define NAME SDKNAME lines of the names header."""
    return dict(re.findall(r"^\s*#\s*define\s+(\w+)\s+(\w+)\s*$", strip_code(text), re.M))


def check_names(used, table, mappings):
    """The findings of the names' table and header: every record and field
    the library uses has its SDK spelling in the table, every one spelt
    otherwise there is mapped by the header, and neither says more."""
    findings = []
    for name, of in sorted(used.items()):
        if name not in table:
            findings.append((NAMES_DOC, 0, f"{name} ({of}): used by the library, but the table gives no SDK spelling"))
            continue
        if table[name][0] != of:
            findings.append((NAMES_DOC, 0, f"{name}: the table says it is of {table[name][0]}, the headers: {of}"))
        sdk = table[name][1]
        if sdk != name and mappings.get(name) != sdk:
            findings.append((NAMES_HEADER, 0, f"{name}: spelt {sdk} on the SDK, but the header does not map it so"))
    for name in sorted(set(table) - set(used)):
        findings.append((NAMES_DOC, 0, f"{name}: in the table, but the library does not use it"))
    for name, sdk in sorted(mappings.items()):
        if table.get(name, (None, None))[1] != sdk:
            findings.append((NAMES_HEADER, 0, f"{name} -> {sdk}: a mapping that the table does not give"))
    return findings


def check_names_of_tree(root, sources):
    headers = [h for h in sorted((root / "hosted" / "include").rglob("*.h")) if h.parent.name != "hosted"]
    records = platform_records(headers)
    for record, fields in HOST_RECORDS.items():
        records.setdefault(record, []).extend(fields)
    used = names_used(records, [s.read_text() for s in sources])
    doc, header = root / NAMES_DOC, root / NAMES_HEADER
    table = names_table(doc.read_text()) if doc.exists() else {}
    mappings = header_mappings(header.read_text()) if header.exists() else {}
    return check_names(used, table, mappings)


def sources_of(root):
    library = sorted((root / "include" / "qor").glob("*.h")) + sorted(root.glob("qor_*.cpp"))
    example = sorted((root / "examples").glob("*.cpp"))
    return library, example


def check_tree(root):
    library, example = sources_of(root)
    problems = []
    if not list(root.glob("qor_*.cpp")):
        problems.append((str(root), 0, "no library sources (qor_*.cpp) found"))
    if not (root / "examples" / "test.cpp").exists():
        problems.append((str(root), 0, "examples/test.cpp not found"))
    interface_headers = sorted((root / "hosted" / "include" / "interfaces").glob("*.h"))
    platform_names = platform_functions(interface_headers)
    if not platform_names:
        problems.append((str(root), 0, "no platform functions found in hosted/include/interfaces"))
    local_names = own_names(sorted((root / "include" / "qor").glob("*.h")))
    for source in library + example:
        text = source.read_text()
        local = set(own_names([source])) if source.suffix == ".cpp" and source.parent.name == "examples" else set()
        local_files = {p.name for p in source.parent.glob("*.h")}
        problems += check_source(str(source.relative_to(root)), text, platform_names, local_names | local, local_files)
    problems += check_names_of_tree(root, library + example)
    return library + example, problems


def self_test():
    """The checker finds what it must and passes what it may."""
    platform_names = {"FindTask", "Wait", "Signal", "AllocSysObject", "ASPrintf", "EasyRequest"}
    local_names = {"Signal", "Create"}
    cases = [
        # (line, source, number of findings)
        (__line__(), "#include <exec/types.h>\n#include <proto/exec.h>\n#include <string>\n#include <cstdio>\n", 0),
        (__line__(), "#include <qor/qor_thread.h>\n#include \"qor/qor_hook.h\"\n", 0),
        (__line__(), "#include <hosted/faults.h>\n", 1),
        (__line__(), "#include <pthread.h>\n#include <unistd.h>\n#include <thread>\n", 3),
        (__line__(), "void f() { IExec->Wait(1); IDOS->CreateNewProcTags(0); ITimer->GetSysTime(0); }\n", 0),
        (__line__(), "void f() { IGraphics->Move(0, 1, 2); }\n", 1),
        (__line__(), "void f() { Wait(1); }\n", 1),
        (__line__(), "void f() { Signal(1); this->Create(); m_Obj.Wait(2); }\n", 0),
        (__line__(), "void f() { int fd = open(\"x\", 0); write(fd, 0, 0); char* e = getenv(\"HOME\"); }\n", 3),
        (__line__(), "void f() { std::cout.write(\"x\", 1); out->close(); }\n", 0),
        (__line__(), "void f() { std::thread t; std::this_thread::yield(); pthread_self(); }\n", 3),
        (__line__(), "// Wait(1) and pthread_create() in a comment\nconst char* s = \"open( Wait( getenv(\";\n", 0),
        (__line__(), "/* IGraphics->Move() */ char c = '\"'; void f() { IExec->FindTask(0); }\n", 0),
        (__line__(), "void f() { hosted::FailNext(0); }\n", 1),
    ]
    failed = 0
    for line, source, expected in cases:
        found = check_source("case", source, platform_names, local_names)
        if len(found) != expected:
            failed += 1
            print(f"self-test case of line {line}: {len(found)} findings, expected {expected}: {found}")
    # The names' table: a header of records, a library that uses some of
    # them, a table of their SDK spellings and the header that maps them.
    headers = "struct TR { struct IORequest tr_node; struct tv tr_time; };\nstruct Node { char* ln_Name; void (*ln_Fn)(void); int Get(int); };\n"
    records = {}
    with tempfile.TemporaryDirectory() as folder:
        header = pathlib.Path(folder) / "h.h"
        header.write_text(headers)
        records = platform_records([header])
    if records != {"TR": ["tr_node", "tr_time"], "Node": ["ln_Name", "ln_Fn"]}:
        failed += 1
        print(f"self-test: the records read are {records}")
    library = "void f(TR* r, Node* n) { r->tr_time.x = 0; n->ln_Name = 0; } // tr_node"
    full = {"TR": ("record", "TimeRequest"), "tr_time": ("TR", "Time"), "Node": ("record", "Node"),
            "ln_Name": ("Node", "ln_Name")}
    mapped = {"TR": "TimeRequest", "tr_time": "Time"}
    name_cases = [
        # (line, table, mappings, number of findings)
        (__line__(), full, mapped, 0),
        (__line__(), {k: v for k, v in full.items() if k != "tr_time"}, mapped, 2),  # unnamed field, stray mapping
        (__line__(), full, {"TR": "TimeRequest"}, 1),  # a field spelt otherwise without its mapping
        (__line__(), {**full, "tr_node": ("TR", "Request")}, mapped, 1),  # a row the library does not use
        (__line__(), full, {**mapped, "ln_Name": "Name"}, 1),  # a mapping the table does not give
        (__line__(), {**full, "ln_Name": ("TR", "ln_Name")}, mapped, 1),  # of the wrong record
    ]
    used = names_used(records, [library])
    for line, table, mappings, expected in name_cases:
        found = check_names(used, table, mappings)
        if len(found) != expected:
            failed += 1
            print(f"self-test names case of line {line}: {len(found)} findings, expected {expected}: {found}")
    doc = "text\n\n" + NAMES_TABLE_HEAD + "\n| --- | --- | --- |\n| `TR` | record | `TimeRequest` |\n| `tr_time` | `TR` | `Time` |\n\nafter | x | y | z |\n"
    if names_table(doc) != {"TR": ("record", "TimeRequest"), "tr_time": ("TR", "Time")}:
        failed += 1
        print(f"self-test: the table read is {names_table(doc)}")
    if header_mappings("/* #define a b */\n#define tv_sec Seconds\n#  define X(y) y\n") != {"tv_sec": "Seconds"}:
        failed += 1
        print("self-test: the header's mappings are misread")
    return failed


def __line__():
    return sys._getframe(1).f_lineno


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        failed = self_test()
        print("self-test:", "failed" if failed else "passed")
        return 1 if failed else 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    sources, problems = check_tree(root)
    for name, line, what in problems:
        print(f"{name}:{line}: {what}")
    print(f"{len(sources)} sources checked, {len(problems)} findings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
