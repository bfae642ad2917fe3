#!/usr/bin/env python3
"""Tests of qor-trace, the viewer of a run's trace, against the hand-made
traces of traces/:

    trace_test.py summary TOOL TRACE          the summary's key lines
    trace_test.py page TOOL TRACE OUTDIR      the page: self-contained, and the
                                              data it carries has the trace's counts
    trace_test.py browser TOOL TRACE OUTDIR   headless Chromium opens the page: the
                                              counts it reports are the trace's own;
                                              a screenshot goes to OUTDIR
    trace_test.py example TOOL PROGRAM OUTDIR the example's scripted run, traced: its
                                              summary names each task, the held message,
                                              the rebound and the requester; Chromium
                                              draws the trace's own counts
    trace_test.py errors TOOL VERSION         --help, --version, wrong arguments and
                                              missing or malformed files

Exit status 0 when the test passes, 1 when it fails, 77 when it cannot run
here (no Chromium: set QOR_CHROMIUM or put chromium on PATH).
"""

import html.parser
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
WAIT = 90  # seconds for any one run of the tool or of the browser

# Per trace: its counts (lanes, spans, arrows, instants) and lines its
# summary must hold, each whole.
TRACES = {
    "messages": {
        "counts": (3, 12, 5, 0),
        "lines": [
            "qor-trace summary: program messages, schedule platform, number 0, time virtual",
            "3 lanes, 12 spans, 5 arrows, 0 instants, over 2.002 s",
            "  main: running 1.600 ms, ready 0, waiting 2.000 s; messages sent 1, taken 0",
            "    longest wait 2.000 s at 1.000 ms: call=WaitIO; timer=2.001 s; signals=0x00000100",
            "  worker: running 700.000 us, ready 200.000 us, waiting 2.000 s; messages sent 0, taken 1",
            "    longest wait 2.000 s at 1.500 ms: call=WaitPort; ports=worker.port; signals=0x00010000",
            "  timer.device: running 10.000 us, ready 0, waiting 0; messages sent 0, taken 0",
            "  main <-> worker: 1 message, 1 reply",
            "  main <-> timer.device: 0 messages, 1 reply",
            "  none",
        ],
        "order": ["  main <-> worker:", "  main <-> timer.device:"],
        "pick": ("view=2000900,2002100&pick=arrow:2", [
            "message (PutMsg) number 3: main \u2192 worker",
            "sent 2.001 s, taken 2.001 s, after 50.000 us", '"port": "worker.port"', '"message": 1']),
    },
    "host": {
        "counts": (5, 16, 9, 1),
        "lines": [
            "qor-trace summary: program host_pipeline, schedule host, number 0, time virtual",
            "  main: running 400.000 us, ready 0, waiting 2.700 ms; messages sent 0, taken 0",
            "    longest wait 2.700 ms at 300.000 us: call=ObtainSemaphore; semaphore=pipeline.done; holder=consumer",
            "  producer: running 1.780 ms, ready 0, waiting 1.100 ms; messages sent 3, taken 0",
            "  consumer: running 1.540 ms, ready 50.000 us, waiting 1.200 ms; messages sent 0, taken 3",
            "  idle watcher: running 30.000 us, ready 0, waiting 0; messages sent 0, taken 0",
            "  producer <-> consumer: 3 messages, 3 replies",
            "  1.510 ms console: break CTRL-E: task=producer; signals=0x00004000",
        ],
        "order": [],
        "pick": ("pick=span:0", ["running on main", "start 0, duration 300.000 us, end 300.000 us"]),
    },
    "misuse": {
        "counts": (2, 8, 3, 3),
        "lines": [
            "the recorder dropped 3 events (buffer 16): the trace is incomplete",
            "    longest wait 1.100 ms at 900.000 us: call=ObtainSemaphore; semaphore=table; holder=server",
            "  client <-> server: 1 message, 1 reply",
            "  50.000 us client: fault OpenLibrary: library=bsdsocket.library; version=4; fault=refused by number 7",
            "  1.000 ms server: misuse: what=message read after it was freed; message=7; call=GetMsg; freed by=client",
            "  2.000 ms client: deadlock: tasks=client, server; semaphores=table, list",
        ],
        "order": ["  50.000 us client: fault", "  1.000 ms server: misuse", "  2.000 ms client: deadlock"],
        "pick": ("pick=instant:1", ["misuse on server (event)", "at 1.000 ms",
                                    '"what": "message read after it was freed"']),
    },
}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, **kw):
    """A run of a child, bounded; the child's whole process group is ended
    (by its own id) should it outlast the bound."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True, **kw)
    try:
        out, err = p.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        raise SystemExit("FAIL: %s did not end within %d s" % (cmd[0], WAIT))
    return p.returncode, out, err


def own_counts(path):
    """The trace's counts, straight from its events: lanes (named, or with a
    span, an instant or an end of an arrow), spans (X of cat state), arrows
    (an s and an f of one cat and id) and instants."""
    with open(path) as f:
        events = json.load(f)["traceEvents"]
    lanes, spans, instants = set(), 0, 0
    starts, ends = {}, {}
    for e in events:
        if e["ph"] == "M" and e["name"] == "thread_name":
            lanes.add(e["tid"])
        elif e["ph"] == "X" and e.get("cat") == "state":
            spans += 1
            lanes.add(e["tid"])
        elif e["ph"] == "i":
            instants += 1
            lanes.add(e["tid"])
        elif e["ph"] in "sf":
            (starts if e["ph"] == "s" else ends)[(e["cat"], e["id"])] = e["tid"]
    arrows = [k for k in starts if k in ends]
    for k in arrows:
        lanes.update((starts[k], ends[k]))
    return len(lanes), spans, len(arrows), instants


def name_of(trace):
    return os.path.splitext(os.path.basename(trace))[0]


def test_summary(tool, trace):
    want = TRACES[name_of(trace)]
    rc, out, err = run([tool, trace, "--summary"])
    check(rc == 0 and not err, "--summary exits 0 without a word on stderr (%d, %r)" % (rc, err))
    lines = out.splitlines()
    for line in want["lines"]:
        check(line in lines, "the summary has the line %r" % line)
    at = [next((i for i, l in enumerate(lines) if l.startswith(p)), -1) for p in want["order"]]
    check(at == sorted(at) and -1 not in at, "the summary's lines come in the order %r" % want["order"])
    if failures:
        print("The summary was:\n" + out)


def make_page(tool, trace, outdir):
    page = os.path.join(outdir, "trace-%s.html" % name_of(trace))
    rc, out, err = run([tool, trace, "-o", page])
    check(rc == 0 and not out and not err, "-o exits 0 and prints nothing (%d, %r, %r)" % (rc, out, err))
    return page


def test_page(tool, trace, outdir):
    counts = own_counts(trace)
    check(counts == TRACES[name_of(trace)]["counts"],
          "the trace's own counts are %r (not %r)" % (TRACES[name_of(trace)]["counts"], counts))
    page = make_page(tool, trace, outdir)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    # Self-contained: nothing loaded from anywhere; the one URL is the SVG
    # namespace, which is a name, not a place fetched.
    for pattern in (r"<script[^>]*\bsrc=", r"<link\b", r"<img\b", r"<iframe\b", r"@import", r"url\((?![\"']?#)",
                    r"\bfetch\(", r"XMLHttpRequest", r"https?://(?!www\.w3\.org/2000/svg\b)"):
        check(not re.search(pattern, text), "the page has nothing like %r" % pattern)
    data = re.search(r'<script type="application/json" id="trace-data">(.*?)</script>', text, re.S)
    check(data is not None, "the page carries its data in #trace-data")
    if data:
        m = json.loads(data.group(1))
        carried = (len(m["lanes"]), len(m["spans"]), len(m["arrows"]), len(m["instants"]))
        check(carried == counts, "the page carries %r lanes, spans, arrows, instants (not %r)" % (counts, carried))


class Element(html.parser.HTMLParser):
    """The attributes and text of the element of an id (one without
    elements inside)."""

    def __init__(self, ident):
        super().__init__()
        self.ident, self.attrs, self.text, self._in = ident, None, "", False

    def handle_starttag(self, tag, attrs):
        if dict(attrs).get("id") == self.ident:
            self.attrs, self._in = dict(attrs), True

    def handle_endtag(self, tag):
        self._in = False

    def handle_data(self, data):
        if self._in:
            self.text += data


def chromium():
    setting = os.environ.get("QOR_CHROMIUM")
    if setting:
        return shutil.which(setting)
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def browse(browser, *args):
    profile = tempfile.mkdtemp(prefix="qor-trace-chromium.")
    try:
        cmd = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        return run(cmd + list(args))
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def test_browser(tool, trace, outdir):
    browser = chromium()
    if not browser:
        print("SKIP: no Chromium (set QOR_CHROMIUM or put chromium on PATH)")
        return SKIP
    counts = own_counts(trace)
    page = make_page(tool, trace, outdir)
    url = "file://" + os.path.abspath(page)
    rc, dom, err = browse(browser, "--dump-dom", url)
    check(rc == 0, "chromium --dump-dom exits 0 (%d: %s)" % (rc, err[-500:]))
    status = Element("status")
    status.feed(dom)
    check(status.attrs is not None, "the page has its status element")
    if status.attrs:
        check(status.attrs.get("data-state") == "ready",
              "the page's script ran to its end (status %r: %r)" % (status.attrs.get("data-state"), status.text))
        shown = tuple(int(status.attrs.get("data-" + k, -1)) for k in ("lanes", "spans", "arrows", "instants"))
        check(shown == counts, "the page drew %r lanes, spans, arrows, instants (not %r)" % (counts, shown))
        text = "%d lanes, %d spans, %d arrows, %d instants" % counts
        check(status.text.strip() == text, "the status reads %r (not %r)" % (text, status.text))
        title = re.search(r"<title>(.*?)</title>", dom, re.S)
        check(title and title.group(1) == "qor-trace: " + text, "the title is \"qor-trace: %s\"" % text)
    # An event picked by the page's address: its details are shown.
    address, texts = TRACES[name_of(trace)]["pick"]
    rc, dom, err = browse(browser, "--dump-dom", url + "#" + address)
    details = Element("details")
    details.feed(dom)
    for text in texts:
        check(text in details.text, "#%s shows %r in the details (they read %r)" % (address, text, details.text))
    shot = os.path.join(outdir, "trace-%s.png" % name_of(trace))
    if os.path.exists(shot):
        os.remove(shot)
    rc, out, err = browse(browser, "--screenshot=" + shot, "--window-size=1400,800", url + "#" + address)
    check(rc == 0 and os.path.getsize(shot) > 1000 if os.path.exists(shot) else False,
          "chromium saves a screenshot in %s (%d: %s)" % (shot, rc, err[-500:]))
    return 0


# The example's scripted run (tests/example/golden_test.cpp): CTRL-E at 1 s
# (main sends the worker a message and waits 2 s for its reply), CTRL-F at
# 4 s (the worker signals CTRL-E back), CTRL-C at 17 s (the requester,
# answered by itself with no terminal).
EXAMPLE_SETTINGS = {"QOR_HOSTED_SCHEDULE": "platform", "QOR_HOSTED_TIME": "virtual",
                    "QOR_HOSTED_KEYS": "1000:e 4000:f 17000:c"}
EXAMPLE_LINES = [
    "qor-trace summary: program test, schedule platform, number 0, time virtual",
    "  1.000 s test -> QOR_ExampleThread: PutMsg, taken 1.000 s; replied 3.000 s (ReplyMsg); "
    "test waited 2.000 s: call=Wait; signals=0x40008000",
    "    longest wait 5.000 s at 4.000 s: call=Wait; signals=0xc0007000; timer=9.000 s",
    "  1.000 s idle watcher: break CTRL-E: key=CTRL-E",
    "  4.000 s idle watcher: break CTRL-F: key=CTRL-F",
    "  4.000 s QOR_ExampleThread -> test: 0x00004000 (CTRL-E)",
    "  17.000 s idle watcher: break CTRL-C: key=CTRL-C",
    "  17.000 s test: \"Note! We got an Exception.\", answered after 0",
]


def test_example(tool, program, outdir):
    trace = os.path.join(outdir, "trace-example.json")
    if os.path.exists(trace):
        os.remove(trace)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QOR_HOSTED_")}
    env.update(EXAMPLE_SETTINGS, QOR_HOSTED_TRACE=trace)
    env["TSAN_OPTIONS"] = env.get("TSAN_OPTIONS", "") + " atexit_sleep_ms=0"
    rc, out, err = run([program], env=env, stdin=subprocess.DEVNULL)
    check(rc == 0 and os.path.exists(trace), "the example's run exits 0 and writes its trace (%d: %s)" % (rc, err[-500:]))
    if failures:
        return 0
    rc, out, err = run([tool, trace, "--summary"])
    check(rc == 0 and not err, "--summary of the example's trace exits 0 (%d, %r)" % (rc, err))
    lines = out.splitlines()
    with open(trace) as f:
        names = [e["args"]["name"] for e in json.load(f)["traceEvents"]
                 if e.get("ph") == "M" and e.get("name") == "thread_name"]
    check(sorted(names) == ["QOR_ExampleThread", "idle watcher", "test"], "the trace's lanes are %r" % names)
    for name in names:
        check(any(l.startswith("  %s: running " % name) for l in lines), "the summary has the lane of %s" % name)
    for line in EXAMPLE_LINES:
        check(line in lines, "the summary has the line %r" % line)
    order = ["  1.000 s idle watcher: break CTRL-E", "  4.000 s idle watcher: break CTRL-F",
             "  17.000 s idle watcher: break CTRL-C"]
    at = [next((i for i, l in enumerate(lines) if l.startswith(p)), -1) for p in order]
    check(at == sorted(at) and -1 not in at, "the breaks come in their order")
    counts = own_counts(trace)
    check(("%d lanes, %d spans, %d arrows, %d instants, over 17.001 s" % counts) in lines,
          "the summary counts %r and the run's 17.001 s" % (counts,))
    if failures:
        print("The summary was:\n" + out)
    browser = chromium()
    if not browser:
        print("SKIP: no Chromium (set QOR_CHROMIUM or put chromium on PATH)")
        return SKIP
    page = make_page(tool, trace, outdir)
    url = "file://" + os.path.abspath(page)
    rc, dom, err = browse(browser, "--dump-dom", url)
    status = Element("status")
    status.feed(dom)
    check(status.attrs is not None and status.attrs.get("data-state") == "ready", "the page's script ran to its end")
    if status.attrs:
        shown = tuple(int(status.attrs.get("data-" + k, -1)) for k in ("lanes", "spans", "arrows", "instants"))
        check(shown == counts, "the page drew %r lanes, spans, arrows, instants (not %r)" % (counts, shown))
        title = re.search(r"<title>(.*?)</title>", dom, re.S)
        text = "%d lanes, %d spans, %d arrows, %d instants" % counts
        check(title and title.group(1) == "qor-trace: " + text, "the title is \"qor-trace: %s\"" % text)
    # The worker's wait on its own timer: the deadline is shown as a time.
    index = json.loads(re.search(r'id="trace-data">(.*?)</script>', open(page, encoding="utf-8").read(),
                                 re.S).group(1))["spans"]
    held = next(i for i, s in enumerate(index) if s["name"] == "waiting" and s["args"].get("timer") == 3)
    rc, dom, err = browse(browser, "--dump-dom", url + "#pick=span:%d" % held)
    details = Element("details")
    details.feed(dom)
    for text in ('"timer": "3.000 s"', '"signals": "0x40002000 (CTRL-D)"', "duration 2.000 s"):
        check(text in details.text, "the held message's wait shows %r (the details read %r)" % (text, details.text))
    shot = os.path.join(outdir, "trace-example.png")
    if os.path.exists(shot):
        os.remove(shot)
    rc, out, err = browse(browser, "--screenshot=" + shot, "--window-size=1400,420",
                          url + "#view=800000,4600000&pick=span:%d" % held)
    check(rc == 0 and os.path.exists(shot) and os.path.getsize(shot) > 1000,
          "chromium saves a screenshot in %s (%d: %s)" % (shot, rc, err[-500:]))
    return 0


def test_errors(tool, version):
    tmp = tempfile.mkdtemp(prefix="qor-trace-test.")
    try:
        def file(name, text):
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        good = file("good.json", '{"traceEvents":[{"ph":"X","cat":"state","name":"running","pid":1,"tid":1,'
                                 '"ts":0.000,"dur":5.000}]}')
        # (arguments, exit status, what stdout must hold, what stderr must hold)
        cases = [
            (["--help"], 0, "usage: qor-trace FILE -o PAGE.html", ""),
            (["-h"], 0, "qor-trace FILE --summary", ""),
            (["--version"], 0, "qor-trace %s\n" % version, ""),
            ([good, "--summary", "--version"], 0, "qor-trace %s\n" % version, ""),
            ([], 2, "", "a trace file is wanted"),
            ([good], 2, "", "say -o PAGE.html or --summary"),
            ([good, "--colour"], 2, "", "unknown option \"--colour\""),
            ([good, "-o"], 2, "", "-o wants a file name"),
            ([good, good, "--summary"], 2, "", "one trace file is wanted"),
            ([os.path.join(tmp, "absent.json"), "--summary"], 2, "", "absent.json: cannot read: No such file"),
            ([file("text.json", "not a trace\n"), "--summary"], 2, "", "text.json: not JSON: line 1 column 1"),
            ([file("cut.json", '{"traceEvents":[{"ph":"X",\n'), "--summary"], 2, "", "cut.json: not JSON: line 2"),
            ([file("other.json", '{"events":[]}'), "--summary"], 2, "", "other.json: not a trace"),
            ([file("nan.json", '{"traceEvents":[{"ph":"X","cat":"state","name":"running","tid":1,"ts":NaN,'
                               '"dur":1}]}'), "--summary"], 2, "", "nan.json: not JSON: NaN is not a JSON number"),
            ([file("number.json", "42"), "-o", os.path.join(tmp, "p.html")], 2, "", "number.json: not a trace"),
            ([file("list.json", '[{"ph":"i","s":"t","name":"deadlock","tid":1,"ts":7.5}]'), "--summary"],
             0, "  7.500 us lane 1: deadlock\n", ""),
            ([good, "-o", os.path.join(tmp, "no", "such", "p.html")], 2, "", "p.html: cannot write"),
            ([good, "--summary"], 0, "1 lanes, 1 spans, 0 arrows, 0 instants, over 5.000 us", ""),
            ([file("odd.json", '{"traceEvents":[1,"x",{"ph":"X","tid":"one","ts":0},{"ph":"X","cat":"state",'
                               '"name":"running","tid":1,"ts":"late","dur":1},{"ph":"s","cat":"message","id":1,'
                               '"tid":1,"ts":1},{"ph":"Q","tid":2,"ts":3}],"otherData":[]}'), "--summary"],
             0, "0 lanes, 0 spans, 0 arrows, 0 instants", ""),
            # Nested deeper than Python's own parser goes: a message, not a traceback.
            ([file("deep.json", '{"traceEvents":[' + "[" * 100000 + "]" * 100000 + "]}"), "--summary"],
             2, "", "deep.json: not JSON: line 1 column 17: nested too deeply"),
            ([file("deeper.json", "[" * 100000), "--summary"], 2, "", "deeper.json: not JSON: line 1 column 2: nested too deeply"),
            ([file("deepargs.json", '{"traceEvents":[{"ph":"i","tid":1,"ts":1,"name":"x","args":' + '{"a":' * 50000
                                    + "1" + "}" * 50000 + "}]}"), "-o", os.path.join(tmp, "deep.html")],
             2, "", "deepargs.json: not JSON: line 1 column 17: nested too deeply"),
            ([file("empty.json", ""), "--summary"], 2, "", "empty.json: not JSON: line 1 column 1"),
            ([file("tail.json", '{"traceEvents":[]} x'), "--summary"], 2, "", "tail.json: not JSON: line 1 column 20: Extra"),
            ([file("raw.json", "qor-trace-raw\n\x00\x01"), "--summary"], 2, "", "raw.json: the raw records of a run"),
            # A time beyond what a float holds is no time: the event is left out.
            ([file("huge.json", '{"traceEvents":[{"ph":"i","s":"t","tid":1,"ts":1e400,"name":"x"},'
                                '{"ph":"X","cat":"state","name":"running","tid":1,"ts":1,"dur":1e999}]}'), "--summary"],
             0, "0 lanes, 0 spans, 0 arrows, 0 instants", ""),
        ]
        for args, status, out_has, err_has in cases:
            rc, out, err = run([tool] + args)
            check(rc == status and out_has in out and err_has in err,
                  "qor-trace %s: status %d (got %d), stdout holds %r, stderr holds %r; got %r / %r"
                  % (" ".join(os.path.basename(a) for a in args), status, rc, out_has, err_has, out[:200], err[:300]))
        with open(os.path.join(tmp, "bin.json"), "wb") as f:
            f.write(b'{"traceEvents":[\xff]}')
        rc, out, err = run([tool, os.path.join(tmp, "bin.json"), "--summary"])
        check(rc == 2 and "not UTF-8" in err, "a file that is not text: status 2, \"not UTF-8\" (%d, %r)" % (rc, err))
        # Any input ends with status 0 or 2 and never a traceback: a good
        # trace, cut, with bytes changed, or with values of other types.
        rng = random.Random(27)
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "traces", "misuse.json"), "rb") as f:
            good_bytes = f.read()
        values = [b"null", b"[]", b"{}", b'"x"', b"-1", b"1e308", b"true", b"[[[[1]]]]", b'{"a":{"b":[]}}']
        for n in range(120):
            data = bytearray(good_bytes)
            for _ in range(rng.randint(1, 4)):
                way, at = rng.randrange(3), rng.randrange(len(data))
                if way == 0:
                    data = data[:at]
                elif way == 1:
                    data[at] = rng.randrange(256)
                else:
                    colon = data.find(b":", at)
                    if colon > 0:
                        end = min(x for x in (data.find(b",", colon), data.find(b"}", colon), len(data)) if x >= 0)
                        data[colon + 1:end] = rng.choice(values)
            path = os.path.join(tmp, "mutant.json")
            with open(path, "wb") as f:
                f.write(bytes(data))
            for args in (["--summary"], ["-o", os.path.join(tmp, "mutant.html")]):
                rc, out, err = run([tool, path] + args)
                if rc not in (0, 2) or "Traceback" in err or (rc == 2 and not err.startswith("qor-trace: ")):
                    check(False, "mutant %d %s: status %d, %r" % (n, args[0], rc, err[-300:]))
                    break
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    what = argv[1] if len(argv) > 1 else ""
    if what == "summary" and len(argv) == 4:
        test_summary(argv[2], argv[3])
    elif what == "page" and len(argv) == 5:
        test_page(argv[2], argv[3], argv[4])
    elif what == "browser" and len(argv) == 5:
        if test_browser(argv[2], argv[3], argv[4]) == SKIP:
            return SKIP
    elif what == "example" and len(argv) == 5:
        if test_example(argv[2], argv[3], argv[4]) == SKIP:
            return SKIP
    elif what == "errors" and len(argv) == 4:
        test_errors(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
