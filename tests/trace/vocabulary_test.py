#!/usr/bin/env python3
"""The readers of a trace (qor-trace, its page, the tests' checker) use no
name of the format that the stand-in's tables lack, and write none of
their own.

The build writes the trace's vocabulary from the tables of
hosted/src/trace/trace_vocabulary.h (and the break codes' and the modes'
tables) as JSON, and puts it into each reader; a reader names each name by
its role, as STATE["Waiting"] or STATE.Waiting, and the page's classes as
st-Waiting and cat-Message. This checks, in the readers' sources:

- every role a reader uses is a role of its table in the vocabulary;
- no string literal of a reader is a name of the vocabulary ("waiting",
  "crash "), no member (h.dropped) and no text of the page's markup is
  one: such a name would not follow the tables (a line that says
  "own word" in a comment, or follows a comment line that does, holds a
  word of the reader's own that happens to be spelt as one, and is passed
  over);
- every reader uses the vocabulary at all, so that the check cannot pass
  on a file that is not a reader;
- and the vocabulary itself: each table is there and not empty, texts
  differ within a table, no text is spelt as a key of the vocabulary's
  own rows ("text", "detail", ...), and each instant's detail_arg is a
  role of args.

    vocabulary_test.py VOCABULARY READER...   one line per offence, status 1 on any
    vocabulary_test.py --self-test            checks the checker on made-up readers
"""

import ast
import io
import json
import pathlib
import re
import sys
import tempfile
import tokenize

# The readers' names of the vocabulary's tables.
TABLES = {"STATE": "states", "FLOW": "flows", "ARG": "args", "CATEGORY": "categories",
          "INSTANT": "instants", "HEADER": "headers", "SCHEDULE": "schedules"}
# A role is spelt with a capital (a table's own members, as FLOW.values(),
# are not roles).
ROLE_USE = re.compile(r"\b(%s)(?:\.([A-Z]\w*)|\[\s*[\"']([^\"']*)[\"']\s*\])" % "|".join(TABLES))
# The page's classes by role: st- a state's, cat- an arrow's, in- an
# instant's; "other" (and in-bad, the instants that tell of a fault) are
# the page's own.
CLASS_USE = re.compile(r"\b(st|cat|in)-([A-Za-z]\w*)")
CLASS_TABLES = {"st": "states", "cat": "flows", "in": "instants"}
CLASS_OWN = {"other", "bad"}
OWN_WORD = "own word"
JS_STRING = re.compile(r"\"(?:[^\"\\\n]|\\.)*\"|'(?:[^'\\\n]|\\.)*'")
JS_MEMBER = re.compile(r"(?<![\w$])[A-Za-z_$][\w$]*\.([a-z_]+)\b")
MARKUP_TEXT = re.compile(r">([^<>]+)<")


def texts_of(vocabulary):
    """Every name the format carries: what a reader must not write itself."""
    texts = set()
    for table in ("states", "flows", "args", "categories", "schedules"):
        texts.update(vocabulary[table].values())
    for table in ("instants", "headers"):
        texts.update(w["text"] for w in vocabulary[table].values())
    texts.update(vocabulary["times"])
    texts.update(b["name"] for b in vocabulary["breaks"])
    return texts


def vocabulary_problems(vocabulary):
    out = []
    for table in list(TABLES.values()) + ["times", "breaks"]:
        if not vocabulary.get(table):
            out.append("the vocabulary has no table %s" % table)
    if out:
        return out
    for table in TABLES.values():
        rows = vocabulary[table].values()
        texts = [r if isinstance(r, str) else r["text"] for r in rows]
        if len(set(texts)) != len(texts) or not all(texts):
            out.append("the vocabulary's %s repeat a text or hold an empty one: %s" % (table, texts))
    # A reader spells the vocabulary's own keys ("text", "detail", ...): a
    # name of the format spelt as one would be a literal it cannot avoid.
    own_keys = set()
    for table in ("instants", "headers"):
        for word in vocabulary[table].values():
            own_keys.update(word)
    for row in vocabulary["breaks"]:
        own_keys.update(row)
    clash = sorted(own_keys & texts_of(vocabulary))
    if clash:
        out.append("names of the format that are keys of the vocabulary itself: %s" % ", ".join(clash))
    for role, word in vocabulary["instants"].items():
        if word["detail_arg"] not in vocabulary["args"]:
            out.append("the instant %s has the detail_arg %s, which args lack" % (role, word["detail_arg"]))
    return out


def literal_of(token):
    try:
        value = ast.literal_eval(token)
    except (ValueError, SyntaxError):
        return None
    return value if isinstance(value, str) else None


def python_strings(text):
    """(line, value) of every string literal of a Python source."""
    tokens = tokenize.generate_tokens(io.StringIO(text).readline)
    for tok in tokens:
        if tok.type == tokenize.STRING:
            value = literal_of(tok.string)
            if value is not None:
                yield tok.start[0], value


def without_js_comments(text):
    """The page without its comments (/* */, <!-- -->, and lines that are
    // comments), newlines kept so that lines keep their numbers."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r"/\*.*?\*/", blank, text, flags=re.S)
    text = re.sub(r"<!--.*?-->", blank, text, flags=re.S)
    return re.sub(r"(?m)^\s*//.*$", blank, text)


def page_strings(text):
    for number, line in enumerate(text.splitlines(), 1):
        for match in JS_STRING.finditer(line):
            value = literal_of(match.group(0)) if match.group(0)[0] == '"' else match.group(0)[1:-1]
            if value is not None:
                yield number, value


def reader_problems(name, text, vocabulary):
    out = []
    texts = texts_of(vocabulary)
    # A line that says "own word", or follows a comment line that does.
    own = set()
    for n, line in enumerate(text.splitlines(), 1):
        if OWN_WORD in line:
            own.add(n)
            if line.lstrip().startswith(("//", "#")):
                own.add(n + 1)
    line_of = lambda offset: text.count("\n", 0, offset) + 1
    uses = 0
    for match in ROLE_USE.finditer(text):
        uses += 1
        table, role = TABLES[match.group(1)], match.group(2) or match.group(3)
        if role not in vocabulary[table]:
            out.append("%s:%d: %s[%r]: the vocabulary's %s have no role %s"
                       % (name, line_of(match.start()), match.group(1), role, table, role))
    page = name.endswith(".html")
    if page:
        for match in CLASS_USE.finditer(text):
            table, role = CLASS_TABLES[match.group(1)], match.group(2)
            if role not in CLASS_OWN and role not in vocabulary[table]:
                out.append("%s:%d: the class %s names no role of the vocabulary's %s"
                           % (name, line_of(match.start()), match.group(0), table))
        code = without_js_comments(text)
        strings = page_strings(code)
        for number, line in enumerate(code.splitlines(), 1):
            for match in JS_MEMBER.finditer(line):
                if match.group(1) in texts and number not in own:
                    out.append("%s:%d: the member .%s is a name of the vocabulary: use its role"
                               % (name, number, match.group(1)))
            for match in MARKUP_TEXT.finditer(line):
                if match.group(1).strip() in texts and number not in own:
                    out.append("%s:%d: the text %r is a name of the vocabulary: write it from the vocabulary"
                               % (name, number, match.group(1).strip()))
    else:
        strings = python_strings(text)
    for number, value in strings:
        word = value[:-1] if value.endswith(" ") else value
        if word in texts and number not in own:
            out.append("%s:%d: the literal %r is a name of the vocabulary: use its role" % (name, number, value))
    if not uses:
        out.append("%s: uses no role of the vocabulary: not a reader of a trace" % name)
    return out


def check(vocabulary_path, readers):
    with open(vocabulary_path, encoding="utf-8") as f:
        vocabulary = json.load(f)
    out = vocabulary_problems(vocabulary)
    if not readers:
        out.append("no reader given")
    for path in readers:
        out += reader_problems(pathlib.Path(path).name, pathlib.Path(path).read_text(encoding="utf-8"), vocabulary)
    return out


VOCABULARY = {
    "states": {"Running": "running", "Waiting": "waiting"},
    "flows": {"Message": "message"},
    "args": {"Timer": "timer", "Key": "key"},
    "categories": {"State": "state"},
    "instants": {"Crash": {"text": "crash", "detail": True, "detail_arg": "Key"}},
    "headers": {"Dropped": {"text": "dropped", "numeric": True}},
    "times": ["real"],
    "breaks": [{"name": "CTRL-C", "bit": 4096}],
    "schedules": {"Host": "host"},
}


def self_test():
    # (line, file name, text, offences expected)
    cases = [
        (line(), "r.py", 'x = STATE["Waiting"]\n', 0),
        (line(), "r.py", 'x = STATE["Sleeping"]\n', 1),
        (line(), "r.py", 'x = STATE["Waiting"]\nif s["name"] == "waiting":\n    pass\n', 1),
        (line(), "r.py", 'x = STATE["Waiting"]\nif name.startswith("crash "):\n    pass\n', 1),
        (line(), "r.py", 'x = STATE["Waiting"]\nstatus = "waiting"  # own word\n', 0),
        (line(), "r.py", 'x = STATE["Waiting"]\n# own word\nstatus = "waiting"\nother = "waiting"\n', 1),
        (line(), "r.py", 'x = STATE["Waiting"]\nhelp = """running, ready and waiting spans"""\n', 0),
        (line(), "r.py", 'print("no vocabulary here")\n', 1),
        (line(), "p.html", "<script>var a = STATE.Waiting;</script>\n", 0),
        (line(), "p.html", "<script>var a = STATE.Sleeping;</script>\n", 1),
        (line(), "p.html", '<script>var a = STATE.Waiting; if (k === "timer") a = 1;</script>\n', 1),
        (line(), "p.html", "<script>var a = STATE.Waiting; if (h.dropped > 0) a = 1;</script>\n", 1),
        (line(), "p.html", "<style>.st-Waiting { } .st-other { }</style><script>STATE.Waiting</script>\n", 0),
        (line(), "p.html", "<style>.st-Sleeping { }</style><script>STATE.Waiting</script>\n", 1),
        (line(), "p.html", "<span>waiting</span><script>STATE.Waiting</script>\n", 1),
        (line(), "p.html", "<script>\n// 'waiting' in a comment\nSTATE.Waiting</script>\n", 0),
        (line(), "p.html", "<script>var b = [[0x1000, \"CTRL-C\"]]; STATE.Waiting</script>\n", 1),
    ]
    failed = 0
    for number, name, text, expected in cases:
        found = reader_problems(name, text, VOCABULARY)
        if len(found) != expected:
            failed += 1
            print("self-test of line %d: %d offences expected, found %d: %s" % (number, expected, len(found), found))
    broken = dict(VOCABULARY, instants={"Crash": {"text": "crash", "detail": True, "detail_arg": "Signal"}})
    clashing = dict(VOCABULARY, args={"Timer": "timer", "Key": "key", "Text": "text"})
    if len(vocabulary_problems(broken)) != 1 or len(vocabulary_problems(clashing)) != 1 \
            or vocabulary_problems(VOCABULARY):
        failed += 1
        print("self-test: a detail_arg that args lack, and an arg spelt as a key of the vocabulary, are one "
              "offence each")
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(VOCABULARY, f)
        f.flush()
        if check(f.name, []) != ["no reader given"]:
            failed += 1
            print("self-test: no reader is an offence")
    print("self-test: %d of %d cases failed" % (failed, len(cases) + 2))
    return 1 if failed else 0


def line():
    return sys._getframe(1).f_lineno


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) < 3 or argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    found = check(argv[1], argv[2:])
    for problem in found:
        print(problem)
    print("%d readers checked against the vocabulary, %d offences" % (len(argv) - 2, len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
