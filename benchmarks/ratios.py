#!/usr/bin/env python3
"""Runs qor_benchmarks with all CPUs, with two (taskset -c 0,1) and with one
(taskset -c 0), and prints each qor++ operation against its baseline and
the goal it is held to. Optionally checks that the example program burns
no CPU while it sits idle.

Exit status: 0 when every goal is met or missed only narrowly, 1 when a
goal is missed by a wide margin (with --strict: missed at all), 2 when a
run failed. For use by hand: timings depend on the machine and its load.

  benchmarks/ratios.py --binary build-bench/benchmarks/qor_benchmarks \\
      --example build-bench/examples/bin/test
  benchmarks/ratios.py --save out/   # also keep the JSON of each run
  benchmarks/ratios.py --load out/   # table from saved runs, no new run
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

CONFIGS = [("all", None), ("2 CPUs", "0,1"), ("1 CPU", "0")]
FILES = {"all": "all.json", "2 CPUs": "cpus2.json", "1 CPU": "cpus1.json"}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def find_binary(explicit):
    if explicit:
        return explicit
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for build in ("build-bench", "build/default", "build"):
        path = os.path.join(root, build, "benchmarks", "qor_benchmarks")
        if os.access(path, os.X_OK):
            return path
    sys.exit("ratios.py: qor_benchmarks not found; give --binary")


def run_benchmarks(binary, cpus, args):
    cmd = [binary, "--benchmark_format=json", "--benchmark_min_time=%s" % args.min_time]
    if args.filter:
        cmd.append("--benchmark_filter=" + args.filter)
    if args.repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % args.repetitions,
                "--benchmark_report_aggregates_only=true"]
    cmd += args.extra
    if cpus is not None:
        if not shutil.which("taskset"):
            sys.exit("ratios.py: taskset is needed for the 2- and 1-CPU runs")
        cmd = ["taskset", "-c", cpus] + cmd
    print("running:", " ".join(cmd), file=sys.stderr, flush=True)
    result = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        print("ratios.py: the run failed with status %d" % result.returncode, file=sys.stderr)
        sys.exit(2)
    return json.loads(result.stdout)


def index(report):
    """name -> record; with repetitions, the median aggregate."""
    out = {}
    for b in report.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        for suffix in ("/real_time", "/manual_time"):
            if name.endswith(suffix):
                name = name[: -len(suffix)]
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            out[name] = {"error": b.get("error_message", "error")}
            continue
        b = dict(b)
        b["real_ns"] = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        out[name] = b
    return out


def idle_cpu_us(example, cpus, settle, seconds):
    """CPU time (us) that the example's threads use over `seconds` of idling,
    standard input a pipe that stays open."""
    cmd = [example]
    if cpus is not None:
        cmd = ["taskset", "-c", cpus] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def cpu_ns():
        total = 0
        task_dir = "/proc/%d/task" % proc.pid
        for tid in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total

    try:
        time.sleep(settle)
        if proc.poll() is not None:
            return None
        before = cpu_ns()
        time.sleep(seconds)
        if proc.poll() is not None:
            return None
        return (cpu_ns() - before) / 1e3
    finally:
        try:
            proc.stdin.write(b"\x03")  # CTRL-C ends the example
            proc.stdin.close()
            proc.wait(timeout=15)
        except Exception:
            proc.kill()
            proc.wait()


class Goal:
    """One row: how to compute the value from a run, and its bound."""

    def __init__(self, label, value, bound, unit):
        self.label, self.value, self.bound, self.unit = label, value, bound, unit


def ratio_time(a, b):
    return lambda r, _c: r[a]["real_ns"] / r[b]["real_ns"]


def ratio_rate(a, b):
    return lambda r, _c: r[a]["items_per_second"] / r[b]["items_per_second"]


def counter_diff(a, b, key):
    return lambda r, _c: r[a][key] - r[b][key]


def counter(a, key):
    return lambda r, _c: r[a][key]


def at_most(limit_many, limit_one=None, wide=1.5):
    """(ok, wide_miss, text) for a value, given the usable CPU count."""
    text = "<= %g" % limit_many if limit_one is None else "<= %g (1 CPU: %g)" % (limit_many, limit_one)

    def check(v, cpus):
        limit = limit_one if (limit_one is not None and cpus == 1) else limit_many
        return v <= limit, v > limit * wide, text
    return check


def at_least(limit, wide=1.5):
    def check(v, _cpus):
        return v >= limit, v < limit / wide, ">= %g" % limit
    return check


def at_most_plus(slack, wide_slack):
    def check(v, _cpus):
        return v <= slack, v > wide_slack, "<= +%g" % slack
    return check


def goals():
    rows = [
        Goal("sync Send+Reply / condvar ping-pong", ratio_time("BM_SyncSendReply", "BM_CondvarPingPong"),
             at_most(0.25, 1.1), "x"),
        Goal("Signal/Wait / condvar ping-pong", ratio_time("BM_SignalWaitPingPong", "BM_CondvarPingPong"),
             at_most(0.25, 1.1), "x"),
        Goal("async stream / deque queue (rate)", ratio_rate("BM_AsyncStream", "BM_DequeStream"),
             at_least(1.2), "x"),
        Goal("async stream / Poco queue (rate)", ratio_rate("BM_AsyncStream", "BM_PocoStream"),
             at_least(1.5), "x"),
        Goal("Create+Destroy / pthread handshake", ratio_time("BM_ThreadCreateDestroy", "BM_PthreadCreateJoin"),
             at_most(1.2), "x"),
    ]
    for kind in ("WaitWithTimeout", "Delay"):
        for ms in (1, 5, 20):
            rows.append(Goal("%s %d ms overshoot - condvar (median)" % (kind, ms),
                             counter_diff("BM_Timer%s/%d" % (kind, ms), "BM_CondvarWaitUntil/%d" % ms, "median_us"),
                             at_most_plus(15, 30), "us"))
    rows.append(Goal("SendIO among 100k pending", counter("BM_TimerSendIO100k", "ns_per_op"),
                     at_most(100), "ns"))
    rows.append(Goal("AbortIO+WaitIO among 100k pending", counter("BM_TimerAbortIO100k", "ns_per_op"),
                     at_most(100), "ns"))
    return rows


def fmt(v, unit):
    if unit == "x":
        return "%.2fx" % v
    if unit == "us":
        return "%+.1f us" % v
    if unit == "ns":
        return "%.0f ns" % v
    return "%g" % v


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", help="path of qor_benchmarks")
    p.add_argument("--min-time", default="0.5", help="--benchmark_min_time of each run (s)")
    p.add_argument("--repetitions", type=int, default=1, help="repetitions per run (median taken)")
    p.add_argument("--filter", help="--benchmark_filter of each run")
    p.add_argument("--configs", default="all,2,1", help="which runs: all, 2, 1 (comma-separated)")
    p.add_argument("--two-cpus", default="0,1", help="CPUs of the two-CPU run (taskset -c)")
    p.add_argument("--one-cpu", default="0", help="CPU of the one-CPU run (on a busy machine, pick an idle one)")
    p.add_argument("--save", metavar="DIR", help="keep each run's JSON in DIR")
    p.add_argument("--load", metavar="DIR", help="read saved runs from DIR instead of running")
    p.add_argument("--example", help="path of the example program: check its idle CPU use")
    p.add_argument("--idle-seconds", type=float, default=3.0)
    p.add_argument("--strict", action="store_true", help="exit 1 on any miss, not only wide ones")
    p.add_argument("extra", nargs="*", help="further arguments for qor_benchmarks (after --)")
    args = p.parse_args()

    wanted = {"all": "all", "2": "2 CPUs", "1": "1 CPU"}
    chosen = [wanted[c.strip()] for c in args.configs.split(",") if c.strip()]
    cpu_lists = {"all": None, "2 CPUs": args.two_cpus, "1 CPU": args.one_cpu}
    configs = [(n, cpu_lists[n]) for n, _ in CONFIGS if n in chosen]

    runs = {}
    binary = None if args.load else find_binary(args.binary)
    for name, cpus in configs:
        if args.load:
            path = os.path.join(args.load, FILES[name])
            if not os.path.exists(path):
                continue
            with open(path) as f:
                report = json.load(f)
        else:
            report = run_benchmarks(binary, cpus, args)
            if args.save:
                os.makedirs(args.save, exist_ok=True)
                with open(os.path.join(args.save, FILES[name]), "w") as f:
                    json.dump(report, f, indent=1)
        usable = int(report.get("context", {}).get("usable_cpus", report.get("context", {}).get("num_cpus", 1)))
        runs[name] = (index(report), usable)
    if not runs:
        sys.exit("ratios.py: no runs")

    names = []
    for results, _ in runs.values():
        names += [n for n in results if n not in names]
    header = ["benchmark"] + ["%s (%d)" % (n, runs[n][1]) for n in runs]
    rows = []
    for bench in names:
        row = [bench]
        for cfg in runs:
            rec = runs[cfg][0].get(bench)
            if rec is None:
                row.append("-")
            elif "error" in rec:
                row.append("error")
            elif "median_us" in rec:
                row.append("%.1f/%.1f us" % (rec["median_us"], rec["p99_us"]))
            elif "ns_per_op" in rec:
                row.append("%.0f ns/op" % rec["ns_per_op"])
            elif "items_per_second" in rec and "Stream" in bench:
                row.append("%.2f M/s" % (rec["items_per_second"] / 1e6))
            else:
                row.append("%.2f us" % (rec["real_ns"] / 1e3))
        rows.append(row)
    print("Measured (timers: median/p99 overshoot; streams: messages per second)")
    print_table(header, rows)
    print()

    wide_miss = narrow_miss = False
    rows = []
    for g in goals():
        row = [g.label]
        bound_text = ""
        for cfg in runs:
            results, usable = runs[cfg]
            try:
                v = g.value(results, usable)
            except (KeyError, ZeroDivisionError, TypeError):
                row.append("-")
                continue
            ok, wide, bound_text = g.bound(v, usable)
            mark = "ok" if ok else ("MISS!" if wide else "miss")
            wide_miss |= wide
            narrow_miss |= not ok
            row.append("%s %s" % (fmt(v, g.unit), mark))
        row.append(bound_text + ("" if g.unit == "x" else " " + g.unit))
        rows.append(row)

    if args.example and not os.access(args.example, os.X_OK):
        sys.exit("ratios.py: no example program at %s" % args.example)
    if args.example:
        row = ["example idle CPU over %gs" % args.idle_seconds]
        for name, cpus in configs:
            if name not in runs:
                continue
            used = idle_cpu_us(args.example, cpus, 0.5, args.idle_seconds)
            if used is None:
                row.append("ended early MISS!")
                wide_miss = True
                continue
            ok, wide = used <= 1000, used > 10000
            wide_miss |= wide
            narrow_miss |= not ok
            row.append("%.0f us %s" % (used, "ok" if ok else ("MISS!" if wide else "miss")))
        row.append("<= 1000 us")
        rows.append(row)

    print("Goals (ok: met; miss: missed; MISS!: missed by a wide margin)")
    print_table(["goal"] + ["%s (%d)" % (n, runs[n][1]) for n in runs] + ["bound"], rows)
    if wide_miss or (args.strict and narrow_miss):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
