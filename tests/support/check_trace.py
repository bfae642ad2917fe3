#!/usr/bin/env python3
"""Checks the structure of a trace that QOR_HOSTED_TRACE wrote (the Trace
Event Format, JSON Object Format), for the tests: valid JSON; the fields of
otherData, with "events" the number of entries; every event of pid 1; the
lanes' names first, one per lane, numbered from 1 in order; timestamps and
durations with exactly 3 decimals, in order of time; spans of the three
states, with "ready" only under the one-CPU schedules and a wait's timer in
seconds; every arrow's start
with exactly one finish of the same category and name, numbered from 1 in
order of appearance; instants of thread scope; and no address anywhere.

  check_trace.py FILE   prints what is wrong; status 0 when nothing is
"""

import json
import re
import sys

STATES = {"running", "ready", "waiting"}
FLOWS = {"message", "reply", "signal", "start"}
OTHER = {"program": str, "schedule": str, "number": int, "time": str,
         "events": int, "dropped": int, "buffer": int}


def problems(text):
    out = []
    try:
        trace = json.loads(text)
    except ValueError as error:
        return ["not JSON: %s" % error]
    if trace.get("displayTimeUnit") != "ms":
        out.append("displayTimeUnit is not \"ms\"")
    other = trace.get("otherData", {})
    for name, kind in OTHER.items():
        if not isinstance(other.get(name), kind):
            out.append("otherData has no %s of type %s" % (name, kind.__name__))
    events = trace.get("traceEvents")
    if not isinstance(events, list):
        return out + ["no traceEvents"]
    if other.get("events") != len(events):
        out.append("otherData.events is %s, traceEvents has %d" % (other.get("events"), len(events)))
    for number in re.findall(r'"(?:ts|dur)":(-?[0-9.eE+]+)', text):
        if not re.fullmatch(r"[0-9]+\.[0-9]{3}", number):
            out.append("a time is not written with 3 decimals: %s" % number)
            break
    if re.search(r"0x[0-9a-fA-F]{9,}", text):
        out.append("an address is written: %s" % re.search(r"0x[0-9a-fA-F]{9,}", text).group(0))
    named = []
    last_ts = -1.0
    flows = {}
    order = []
    for k, e in enumerate(events):
        where = "event %d (%s)" % (k, json.dumps(e)[:160])
        if e.get("pid") != 1 or not isinstance(e.get("tid"), int):
            out.append("%s: not pid 1 with a tid" % where)
            continue
        ph = e.get("ph")
        if ph == "M":
            if named and k != len(named) or e.get("name") != "thread_name":
                out.append("%s: a lane's name after the other events" % where)
            if e["tid"] != len(named) + 1:
                out.append("%s: lanes are not numbered from 1 in order" % where)
            if not isinstance(e.get("args", {}).get("name"), str):
                out.append("%s: a lane without a name" % where)
            named.append(e["tid"])
            continue
        if e["tid"] not in named:
            out.append("%s: a lane without a name" % where)
        ts = e.get("ts")
        if not isinstance(ts, (int, float)):
            out.append("%s: no ts" % where)
            continue
        if ts < last_ts:
            out.append("%s: out of order in time" % where)
        last_ts = ts
        if ph == "X":
            if e.get("cat") != "state" or e.get("name") not in STATES or not isinstance(e.get("dur"), (int, float)):
                out.append("%s: not a span of a state" % where)
            elif e["name"] == "ready" and other.get("schedule") == "host":
                out.append("%s: a ready span in host mode" % where)
            elif e["name"] == "waiting" and "call" not in e.get("args", {}):
                out.append("%s: a wait without its call" % where)
            elif not isinstance(e.get("args", {}).get("timer", 0.0), float):
                out.append("%s: a timer's deadline that is not seconds" % where)
        elif ph in ("s", "f"):
            if e.get("cat") not in FLOWS or not isinstance(e.get("id"), int) or "name" not in e:
                out.append("%s: not an arrow" % where)
                continue
            if ph == "f" and e.get("bp") != "e":
                out.append("%s: a finish without bp e" % where)
            ends = flows.setdefault(e["id"], [])
            if e["id"] not in order:
                order.append(e["id"])
            ends.append((ph, e["cat"], e["name"]))
        elif ph == "i":
            if e.get("s") != "t" or e.get("cat") != "event" or "args" not in e:
                out.append("%s: not an instant of its lane" % where)
        else:
            out.append("%s: unknown ph" % where)
    if order != list(range(1, len(order) + 1)):
        out.append("arrows are not numbered from 1 in order of appearance")
    for number, ends in flows.items():
        kinds = sorted(ph for ph, _, _ in ends)
        if kinds != ["f", "s"] or len({(c, n) for _, c, n in ends}) != 1:
            out.append("arrow %d has ends %s" % (number, ends))
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        found = problems(f.read())
    for line in found[:20]:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
