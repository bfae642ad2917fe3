#!/usr/bin/env python3
"""Runs qor_benchmarks with all CPUs, with two (taskset -c 0,1) and with one
(taskset -c 0), and prints each qor++ operation and load against its
baseline of the same run and the goal it is held to. Each goal may have
its own limit per CPU count, and some hold only with several CPUs. The
synchronous round trip is also run --spread times as separate programs
per CPU count, and the slowest of them is held against the best.
Optionally checks that the example program burns no CPU while it idles.

Exit status: 0 when every goal is met or missed only narrowly, 1 when a
goal is missed by a wide margin (with --strict: missed at all), 2 when a
run failed. For use by hand: timings depend on the machine and its load.

  benchmarks/ratios.py --binary build-bench/benchmarks/qor_benchmarks \\
      --example build-bench/examples/bin/test
  benchmarks/ratios.py --save out/   # also keep the JSON of each run
  benchmarks/ratios.py --load out/   # table from saved runs, no new run
  benchmarks/ratios.py --two-cpus 12,13 --one-cpu 14   # CPUs nobody else uses
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

CONFIGS = [("all", None), ("2 CPUs", "0,1"), ("1 CPU", "0")]
FILES = {"all": "all.json", "2 CPUs": "cpus2.json", "1 CPU": "cpus1.json"}
SPREAD_FILES = {"all": "all-spread.json", "2 CPUs": "cpus2-spread.json", "1 CPU": "cpus1-spread.json"}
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


def cpu_times(cpus):
    """(steal, total) jiffies of the CPUs in the list (None: all), from
    /proc/stat; (0, 0) where it cannot be read."""
    wanted = None
    if cpus is not None:
        wanted = set()
        for part in cpus.split(","):
            low, _, high = part.partition("-")
            wanted.update(range(int(low), int(high or low) + 1))
    steal = total = 0
    try:
        with open("/proc/stat") as f:
            for line in f:
                fields = line.split()
                if not fields or not fields[0].startswith("cpu") or fields[0] == "cpu":
                    continue
                if wanted is not None and int(fields[0][3:]) not in wanted:
                    continue
                values = [int(v) for v in fields[1:]]
                total += sum(values[:8])
                steal += values[7] if len(values) > 7 else 0
    except OSError:
        pass
    return steal, total


# Loads that leave state behind for the rest of the program (the timer
# device's 100,000 pending requests live until its end): they run after
# the others, not shuffled among them.
RUN_LAST = "100k"


def run_benchmarks(binary, cpus, args):
    if args.repetitions <= 1:
        return run_once(binary, cpus, args, args.filter)
    listed = subprocess.run([binary, "--benchmark_list_tests"] +
                            (["--benchmark_filter=" + args.filter] if args.filter else []),
                            stdout=subprocess.PIPE, text=True)
    names = listed.stdout.split() if listed.returncode == 0 else []
    first = [n for n in names if RUN_LAST not in n]
    last = [n for n in names if RUN_LAST in n]
    if not first or not last:
        return run_once(binary, cpus, args, args.filter)
    # The names hold only letters, digits, '_', '/' and ':', none of them
    # special in the benchmark library's (POSIX) regular expressions.
    report = run_once(binary, cpus, args, "^(%s)$" % "|".join(first))
    tail = run_once(binary, cpus, args, "^(%s)$" % "|".join(last))
    report["benchmarks"] = report.get("benchmarks", []) + tail.get("benchmarks", [])
    return report


def run_once(binary, cpus, args, name_filter):
    cmd = [binary, "--benchmark_format=json", "--benchmark_min_time=%s" % args.min_time]
    if name_filter:
        cmd.append("--benchmark_filter=" + name_filter)
    if args.repetitions > 1:
        # The repetitions of all benchmarks in one shuffled order, so that a
        # load and its baseline are measured across the same stretch of the
        # run: on a virtual machine the host moves the CPUs about within
        # seconds, and a load's repetitions all in a row would meet other
        # conditions than its baseline's.
        cmd += ["--benchmark_repetitions=%d" % args.repetitions,
                "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true"]
    cmd += args.extra
    if cpus is not None:
        if not shutil.which("taskset"):
            sys.exit("ratios.py: taskset is needed for the 2- and 1-CPU runs")
        cmd = ["taskset", "-c", cpus] + cmd
    print("running:", " ".join(cmd), file=sys.stderr, flush=True)
    steal_before, total_before = cpu_times(cpus)
    result = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        print("ratios.py: the run failed with status %d" % result.returncode, file=sys.stderr)
        sys.exit(2)
    report = json.loads(result.stdout)
    # On a virtual machine the host may take its CPUs away (steal time);
    # the share taken during the run says how far its timings can be trusted.
    steal_after, total_after = cpu_times(cpus)
    if total_after > total_before:
        report.setdefault("context", {})["steal_share"] = \
            (steal_after - steal_before) / (total_after - total_before)
    return report


def index(report):
    """name -> record; with repetitions, the median aggregate."""
    out = {}
    for b in report.get("benchmarks", []):
        name = re.sub(r"/(real_time|manual_time|iterations:\d+|repeats:\d+)(?=/|$)", "",
                      b.get("run_name", b["name"]))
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
    """One row: how to compute the value from a run, and its bound (None:
    shown for information only)."""

    def __init__(self, label, value, bound, unit):
        self.label, self.value, self.bound, self.unit = label, value, bound, unit


def ratio_time(a, b):
    return lambda r: r[a]["real_ns"] / r[b]["real_ns"]


def ratio_rate(a, b):
    return lambda r: r[a]["items_per_second"] / r[b]["items_per_second"]


def ratio_counter(a, b, key):
    return lambda r: r[a][key] / r[b][key]


def counters_ratio(a, key, other_key):
    return lambda r: r[a][key] / r[a][other_key]


def counter_diff(a, b, key):
    return lambda r: r[a][key] - r[b][key]


def counter(a, key):
    return lambda r: r[a][key]


def counter_pair(a, b, key):
    return lambda r: (r[a][key], r[b][key])


def spread(a):
    """The slowest of the separate runs over the best (wall time)."""
    def value(r):
        times = r["spread:" + a]
        return max(times) / min(times)
    return value


class Bound:
    """A limit on a value, by run: all CPUs, "2 CPUs", "1 CPU". `two` and
    `one` override the limit of those runs; `only` names the runs the goal
    holds for (elsewhere the value is shown without a verdict). A value is
    missed widely when it is beyond the limit by the factor `wide` (or, for
    a difference, beyond `wide` itself)."""

    def __init__(self, kind, limit, two=None, one=None, only=None, wide=1.5):
        self.kind, self.limit, self.wide, self.only = kind, limit, wide, only
        self.per_run = {"2 CPUs": two, "1 CPU": one}

    def limit_of(self, cfg):
        special = self.per_run.get(cfg)
        return self.limit if special is None else special

    def text(self):
        op = {"max": "<=", "min": ">=", "plus": "<= +"}[self.kind]
        out = "%s %g" % (op, self.limit) if self.kind != "plus" else "%s%g" % (op, self.limit)
        extra = ["%s: %g" % (cfg, v) for cfg, v in self.per_run.items() if v is not None]
        if extra:
            out += " (" + ", ".join(extra) + ")"
        if self.only:
            out += " [" + ", ".join(self.only) + "]"
        return out

    def check(self, v, cfg):
        """(ok, wide_miss), or None where the goal does not hold."""
        if self.only and cfg not in self.only:
            return None
        limit = self.limit_of(cfg)
        if self.kind == "max":
            return v <= limit, v > limit * self.wide
        if self.kind == "min":
            return v >= limit, v < limit / self.wide
        return v <= limit, v > self.wide


def at_most(limit, **kw):
    return Bound("max", limit, **kw)


def at_least(limit, **kw):
    return Bound("min", limit, **kw)


def at_most_plus(slack, wide_slack):
    return Bound("plus", slack, wide=wide_slack)


MANY_CPUS = ("all", "2 CPUs")


def goals():
    sync, condvar = "BM_SyncSendReply", "BM_CondvarPingPong"
    rows = [
        Goal("sync Send+Reply / condvar ping-pong (wall)", ratio_time(sync, condvar),
             at_most(0.25, two=0.35, one=1.1), "x"),
        Goal("Signal/Wait / condvar ping-pong (wall)", ratio_time("BM_SignalWaitPingPong", condvar),
             at_most(0.25, one=1.1), "x"),
        Goal("sync round trip CPU / condvar's", ratio_counter(sync, condvar, "cpu_ns_per_op"),
             at_most(1.0), "x"),
        Goal("sync round trips, 10 separate runs: slowest / best", spread(sync), at_most(2.0), "x"),
        Goal("  the same runs' cache-line ping-pong (the host's floor): slowest / best", spread(FLOOR_BENCH),
             None, "x"),
        Goal("  cache-line round trip between two of the CPUs: slowest pair / fastest",
             counters_ratio("BM_CpuPairsLinePingPong", "slowest_ns", "fastest_ns"), None, "x"),
        Goal("100k round trips: p50 / condvar's", ratio_counter("BM_SyncLatency", "BM_CondvarLatency", "p50_us"),
             at_most(0.5, only=("2 CPUs",)), "x"),
        Goal("100k round trips: p99 / condvar's", ratio_counter("BM_SyncLatency", "BM_CondvarLatency", "p99_us"),
             at_most(1.0, only=("2 CPUs",)), "x"),
        Goal("100k round trips: p99.9 / condvar's",
             ratio_counter("BM_SyncLatency", "BM_CondvarLatency", "p999_us"), None, "x"),
        Goal("100k round trips: longest slow (>25 us) run, qor++ / condvar",
             counter_pair("BM_SyncLatency", "BM_CondvarLatency", "slow_run"), None, "pair"),
        Goal("async stream / deque queue (messages/s)", ratio_rate("BM_AsyncStream", "BM_DequeStream"),
             at_least(1.2), "x"),
        Goal("async stream / Poco queue (messages/s)", ratio_rate("BM_AsyncStream", "BM_PocoStream"),
             at_least(1.5), "x"),
        Goal("async stream CPU per message / deque's",
             ratio_counter("BM_AsyncStream", "BM_DequeStream", "cpu_ns_per_op"), at_most(1.0), "x"),
        Goal("paced stream (30 us) receiver CPU / deque's",
             ratio_counter("BM_PacedAsyncStream", "BM_PacedDequeStream", "recv_cpu_share"), at_most(1.5), "x"),
        Goal("fan-in 8-to-1 / deque queue (messages/s)",
             ratio_counter("BM_FanInAsync", "BM_FanInDeque", "ops_per_s"), at_least(1.0), "x"),
        Goal("fan-in 8-to-1 CPU per message / deque's",
             ratio_counter("BM_FanInAsync", "BM_FanInDeque", "cpu_ns_per_op"), at_most(1.0), "x"),
    ]
    for times in (1, 2, 4):
        a, b = "BM_SyncPairs/%d" % times, "BM_CondvarPairs/%d" % times
        rows.append(Goal("%dx CPUs pairs: round trips/s / condvar pairs'" % times,
                         ratio_counter(a, b, "ops_per_s"), at_least(0.9, only=MANY_CPUS), "x"))
        rows.append(Goal("%dx CPUs pairs: slowest pair's share / condvar's" % times,
                         ratio_counter(a, b, "slowest_share"), at_least(1.0, only=MANY_CPUS), "x"))
        rows.append(Goal("%dx CPUs pairs: CPU changes per 1,000 round trips, qor++ / condvar" % times,
                         counter_pair(a, b, "moves_per_kop"), None, "pair"))
    for clients in (1, 4):
        a, b = "BM_SyncServer/%d" % clients, "BM_CondvarServer/%d" % clients
        rows.append(Goal("server busy 30 us, %d client%s: wall / condvar's" % (clients, "s"[: clients - 1]),
                         ratio_time(a, b), at_most(1.05), "x"))
        rows.append(Goal("server busy 30 us, %d client%s: CPU / condvar's" % (clients, "s"[: clients - 1]),
                         ratio_counter(a, b, "cpu_ns_per_op"), at_most(1.05), "x"))
    rows += [
        Goal("8 creators: Create+Destroy/s / std::thread's",
             ratio_counter("BM_CreatorsQorThread", "BM_CreatorsStdThread", "ops_per_s"), at_least(0.9), "x"),
        Goal("8 creators: CPU per thread / std::thread's",
             ratio_counter("BM_CreatorsQorThread", "BM_CreatorsStdThread", "cpu_ns_per_op"), None, "x"),
        Goal("Create+Destroy / pthread handshake (wall)",
             ratio_time("BM_ThreadCreateDestroy", "BM_PthreadCreateJoin"), at_most(1.2), "x"),
    ]
    for kind in ("WaitWithTimeout", "Delay"):
        for ms in (1, 5, 20):
            rows.append(Goal("%s %d ms overshoot - condvar (median)" % (kind, ms),
                             counter_diff("BM_Timer%s/%d" % (kind, ms), "BM_CondvarWaitUntil/%d" % ms, "median_us"),
                             at_most_plus(15, 30), "us"))
    rows += [
        Goal("1,000 sleepers (50 ms waits): CPU / wait_for's",
             ratio_counter("BM_SleepersQorTimer", "BM_SleepersWaitFor", "cpu_share"), at_most(1.0), "x"),
        Goal("1,000 sleepers: lateness p99 / wait_for's",
             ratio_counter("BM_SleepersQorTimer", "BM_SleepersWaitFor", "late_p99_us"), at_most(1.2), "x"),
        Goal("1,000 sleepers: lateness p50 / wait_for's",
             ratio_counter("BM_SleepersQorTimer", "BM_SleepersWaitFor", "late_p50_us"), None, "x"),
        Goal("SendIO among 100k pending", counter("BM_TimerSendIO100k", "ns_per_op"), at_most(100), "ns"),
        Goal("AbortIO+WaitIO among 100k pending", counter("BM_TimerAbortIO100k", "ns_per_op"),
             at_most(100), "ns"),
    ]
    rows += overhead_goals()
    return rows


def overhead_goals():
    """The library's cost over the platform: each qor++ operation against
    its twin written by hand with the platform's own calls
    (platform_twins.h), in wall time. Held on one CPU: the library's cost
    is CPU work, which one CPU shows alone, while with several the host's
    placement of the two tasks' CPUs moves either side by up to 7 times
    between runs of one program."""
    one = ("1 CPU",)
    return [
        Goal("overhead: QOR_SyncMessageT round trip / PutMsg+WaitPort+ReplyMsg by hand",
             ratio_time("BM_SyncSendReply", "BM_HandPutWaitReply/0"), at_most(1.1, only=one), "x"),
        Goal("  the same against a hand's reply port kept for good (a port per message)",
             ratio_time("BM_SyncSendReply", "BM_HandPutWaitReply/1"), None, "x"),
        Goal("overhead: QOR_AsyncMessageT stream / hand-made Message stream",
             ratio_time("BM_AsyncStream", "BM_HandMessageStream"), at_most(1.1, only=one), "x"),
        Goal("overhead: Create+Destroy / CreateNewProcTags + signal handshake",
             ratio_time("BM_ThreadCreateDestroy", "BM_HandProcessCycle"), at_most(1.1, only=one), "x"),
        Goal("overhead: QOR_Timer::Delay(1) / DoIO of a timer request",
             ratio_time("BM_TimerDelay/1", "BM_HandTimerDoIO/1"), at_most(1.1, only=one), "x"),
        Goal("  Delay(1)'s CPU per sleep / DoIO's",
             ratio_counter("BM_TimerDelay/1", "BM_HandTimerDoIO/1", "cpu_ns_per_op"), None, "x"),
    ]


def fmt(v, unit):
    if unit == "x":
        return "%.2fx" % v
    if unit == "us":
        return "%+.1f us" % v
    if unit == "ns":
        return "%.0f ns" % v
    if unit == "pair":
        return "%.0f / %.0f" % v
    return "%g" % v


def headline(bench, rec):
    """The measured value of one benchmark, in a few characters."""
    if "p50_us" in rec:
        return "%.1f/%.1f/%.0f us, run %d" % (rec["p50_us"], rec["p99_us"], rec["p999_us"], rec["slow_run"])
    if "late_p99_us" in rec:
        return "%.2f CPU, late %.0f/%.0f us" % (rec["cpu_share"], rec["late_p50_us"], rec["late_p99_us"])
    if "recv_cpu_share" in rec:
        return "recv %.3f CPU" % rec["recv_cpu_share"]
    if "slowest_share" in rec:
        return "%.0fk/s, slowest %.2f, moves %.0f" % (rec["ops_per_s"] / 1e3, rec["slowest_share"],
                                                     rec.get("moves_per_kop", float("nan")))
    if "median_us" in rec:
        return "%.1f/%.1f us" % (rec["median_us"], rec["p99_us"])
    if "ns_per_op" in rec:
        return "%.0f ns/op" % rec["ns_per_op"]
    if "slowest_ns" in rec:
        return "pairs %.0f-%.0f ns" % (rec["fastest_ns"], rec["slowest_ns"])
    if "cpu_ns_per_op" in rec and ("Stream" in bench or "FanIn" in bench or "Creators" in bench):
        return "%.3g/s, cpu %.0f ns" % (rec["ops_per_s"], rec["cpu_ns_per_op"])
    if "cpu_ns_per_op" in rec:
        return "%.2f us, cpu %.2f us" % (rec["real_ns"] / 1e3, rec["cpu_ns_per_op"] / 1e3)
    return "%.2f us" % (rec["real_ns"] / 1e3)


def print_table(header, rows, markdown=False):
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for r in rows:
            print("| " + " | ".join(str(c) for c in r) + " |")
        return
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def spread_runs(binary, cpus, args, benches):
    """Wall times (ns) of each of benches in args.spread separate runs of
    the program (all of them in each run): {bench: [ns, ...]}."""
    times = {b: [] for b in benches}
    for _ in range(args.spread):
        one = argparse.Namespace(**vars(args))
        one.filter = "^(%s)(/real_time)?$" % "|".join(benches)
        one.repetitions, one.min_time = 1, args.spread_min_time
        results = index(run_once(binary, cpus, one, one.filter))
        for bench in benches:
            rec = results.get(bench)
            if rec is None or "error" in rec:
                print("ratios.py: %s failed in a separate run" % bench, file=sys.stderr)
                sys.exit(2)
            times[bench].append(rec["real_ns"])
    return times


SPREAD_BENCH = "BM_SyncSendReply"
# The host's own floor of a round trip between two CPUs, in the same runs:
# when it spreads as much, the spread is the host's, not the stand-in's.
FLOOR_BENCH = "BM_CacheLinePingPong"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", help="path of qor_benchmarks")
    p.add_argument("--min-time", default="0.5", help="--benchmark_min_time of each run (s)")
    p.add_argument("--repetitions", type=int, default=1, help="repetitions per run (median taken)")
    p.add_argument("--filter", help="--benchmark_filter of each run")
    p.add_argument("--configs", default="all,2,1", help="which runs: all, 2, 1 (comma-separated)")
    p.add_argument("--two-cpus", default="0,1", help="CPUs of the two-CPU run (taskset -c)")
    p.add_argument("--one-cpu", default="0", help="CPU of the one-CPU run (on a busy machine, pick an idle one)")
    p.add_argument("--spread", type=int, default=10,
                   help="separate runs of %s per CPU count, for the spread goal (0: none)" % SPREAD_BENCH)
    p.add_argument("--spread-min-time", default="0.2", help="--benchmark_min_time of each separate run (s)")
    p.add_argument("--save", metavar="DIR", help="keep each run's JSON in DIR")
    p.add_argument("--load", metavar="DIR", help="read saved runs from DIR instead of running")
    p.add_argument("--example", help="path of the example program: check its idle CPU use")
    p.add_argument("--idle-seconds", type=float, default=3.0)
    p.add_argument("--strict", action="store_true", help="exit 1 on any miss, not only wide ones")
    p.add_argument("--markdown", action="store_true", help="print the goals as a Markdown table")
    p.add_argument("extra", nargs="*", help="further arguments for qor_benchmarks (after --)")
    args = p.parse_args()

    wanted = {"all": "all", "2": "2 CPUs", "1": "1 CPU"}
    chosen = [wanted[c.strip()] for c in args.configs.split(",") if c.strip()]
    cpu_lists = {"all": None, "2 CPUs": args.two_cpus, "1 CPU": args.one_cpu}
    configs = [(n, cpu_lists[n]) for n, _ in CONFIGS if n in chosen]

    runs = {}
    binary = None if args.load else find_binary(args.binary)
    for name, cpus in configs:
        spread_path = os.path.join(args.load or args.save or "", SPREAD_FILES[name])
        times = None
        if args.load:
            path = os.path.join(args.load, FILES[name])
            if not os.path.exists(path):
                continue
            with open(path) as f:
                report = json.load(f)
            if os.path.exists(spread_path):
                with open(spread_path) as f:
                    times = json.load(f)
                if isinstance(times, list):  # saved before the floor was kept
                    times = {SPREAD_BENCH: times}
        else:
            report = run_benchmarks(binary, cpus, args)
            if args.spread > 0:
                times = spread_runs(binary, cpus, args, [SPREAD_BENCH, FLOOR_BENCH])
            if args.save:
                os.makedirs(args.save, exist_ok=True)
                with open(os.path.join(args.save, FILES[name]), "w") as f:
                    json.dump(report, f, indent=1)
                if times is not None:
                    with open(spread_path, "w") as f:
                        json.dump(times, f)
        usable = int(report.get("context", {}).get("usable_cpus", report.get("context", {}).get("num_cpus", 1)))
        results = index(report)
        for bench, ns in (times or {}).items():
            results["spread:" + bench] = ns
        runs[name] = (results, usable, report.get("context", {}).get("steal_share"))
    if not runs:
        sys.exit("ratios.py: no runs")

    names = []
    for results, _, _ in runs.values():
        names += [n for n in results if n not in names and not n.startswith("spread:")]
    header = ["benchmark"] + ["%s (%d)" % (n, runs[n][1]) for n in runs]
    rows = []
    for bench in names:
        row = [bench]
        for cfg in runs:
            rec = runs[cfg][0].get(bench)
            if rec is None:
                row.append("-")
            elif "error" in rec:
                row.append("error: " + rec["error"][:24])
            else:
                row.append(headline(bench, rec))
        rows.append(row)
    print("Measured (latencies: p50/p99/p99.9 and the longest slow run; timers: median/p99 overshoot;")
    print("rates per second with the process's CPU per operation; pairs: the slowest pair's share)")
    print_table(header, rows)
    print()

    wide_miss = narrow_miss = False
    rows = []
    for g in goals():
        row = [g.label]
        for cfg in runs:
            results = runs[cfg][0]
            try:
                v = g.value(results)
            except (KeyError, ZeroDivisionError, TypeError, ValueError):
                row.append("-")
                continue
            verdict = g.bound.check(v, cfg) if g.bound else None
            if verdict is None:
                row.append(fmt(v, g.unit))
                continue
            ok, wide = verdict
            mark = "ok" if ok else ("MISS!" if wide else "miss")
            wide_miss |= wide
            narrow_miss |= not ok
            row.append("%s %s" % (fmt(v, g.unit), mark))
        bound_text = g.bound.text() if g.bound else "(shown only)"
        row.append(bound_text + ("" if g.unit in ("x", "pair") or not g.bound else " " + g.unit))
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

    steal = ["%s %.1f%%" % (n, 100 * runs[n][2]) for n in runs if runs[n][2] is not None]
    if steal:
        print("CPU time taken by the host (steal) during the runs: " + ", ".join(steal))
        print()
    print("Goals (ok: met; miss: missed; MISS!: missed by a wide margin; a bare value: no goal in that run)")
    print_table(["goal"] + ["%s (%d)" % (n, runs[n][1]) for n in runs] + ["bound"], rows, args.markdown)
    if wide_miss or (args.strict and narrow_miss):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
