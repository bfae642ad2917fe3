#!/usr/bin/env python3
"""The library's and the example's sources build on the platform unchanged.

They include only the platform's headers (exec/, dos/, utility/,
intuition/, devices/, proto/, interfaces/), the library's own (qor/) and
the C++ standard library, and they reach the system only through the
interfaces IExec, IDOS, IUtility, IIntuition and ITimer: no host call
(POSIX, Linux, the host's threads), no platform function called without
its interface, no other interface.

    platform_sources_test.py SOURCE_DIR       checks the tree, exit status 1 on a finding
    platform_sources_test.py --self-test      checks the checker on made-up sources
"""

import pathlib
import re
import sys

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
