#!/usr/bin/env python3
"""Runs the example program "test" through pipes under valgrind memcheck.

    run_example.py PROGRAM [VALGRIND_ARGUMENTS...]

Drives it as a user would through a pipe: waits for its prompts, sends
CTRL-E (a synchronous message), a CTRL-F while the worker holds it (the
send ends early, its late reply is awaited), CTRL-D, CTRL-F (an
asynchronous message), CTRL-E again and CTRL-C, each after the line that
shows the previous one was taken. Exit status 0 when the program went
through every step, exited with status 0 (QOR_HOSTED_STRICT=1: nothing
held at its end) and valgrind reported no error and no definite or
indirect leak; 1 otherwise. Every wait is bounded (QOR_VALGRIND_LIMIT
seconds per step, default 120).
"""

import os
import selectors
import subprocess
import sys
import time

KEYS = {"C": b"\x03", "D": b"\x04", "E": b"\x05", "F": b"\x06"}
READY = "Press (Receive) CTRL-D from thread at timeout (5sec)."
HOOK = "Hook called! Hook<MyHook> with message 'BounceBack!'"
SYNC = "Synchronous Message received: BounceBack!"
ASYNC = "Asynchronous Message received: BounceBack!"
GOT_D = "Got a CTRL-D signal. Most probably a timeout message from the thread!"
GOT_C = "Got CTRL-C. Exiting!"
WORKER_C = "MyThread reveived a CTRL-C signal."
ON_EXIT = "MyThread::OnExit()"

# (key to send first or None, line whose next appearance ends the step)
STEPS = [
    (None, READY),
    ("E", SYNC),   # the worker holds the synchronous message for 2000 ms
    ("F", None),   # ... and this CTRL-F ends the send early
    ("D", GOT_D),  # main takes it once the late reply is in
    ("F", ASYNC),
    ("E", SYNC),
    ("D", GOT_D),
    ("C", ON_EXIT),
]


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    program = argv[1]
    limit = float(os.environ.get("QOR_VALGRIND_LIMIT", "120"))
    command = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
               "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
               "--track-origins=yes", "--num-callers=30"] + argv[2:] + [program]
    env = {k: v for k, v in os.environ.items() if not k.startswith("QOR_HOSTED_")}
    env["QOR_HOSTED_STRICT"] = "1"
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env)
    selector = selectors.DefaultSelector()
    selector.register(child.stdout, selectors.EVENT_READ, "out")
    selector.register(child.stderr, selectors.EVENT_READ, "err")
    out, err = bytearray(), bytearray()

    def pump(timeout):
        for key, _ in selector.select(timeout):
            data = os.read(key.fileobj.fileno(), 65536)
            if not data:
                selector.unregister(key.fileobj)
            else:
                (out if key.data == "out" else err).extend(data)

    def lines():
        return out.decode(errors="replace").split("\n")[:-1]

    failed = None
    seen = 0  # lines already passed by the steps
    for key, line in STEPS:
        if key is not None:
            try:
                child.stdin.write(KEYS[key])
                child.stdin.flush()
            except BrokenPipeError:
                failed = f"the program ended before key CTRL-{key}"
                break
        if line is None:
            continue
        deadline = time.monotonic() + limit
        while True:
            current = lines()
            if line in current[seen:]:
                seen = current.index(line, seen) + 1
                break
            if time.monotonic() > deadline or not selector.get_map():
                failed = f'the line "{line}" did not come'
                break
            pump(0.2)
        if failed:
            break

    deadline = time.monotonic() + limit
    while selector.get_map() and time.monotonic() < deadline:
        pump(0.2)
    try:
        status = child.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        child.kill()
        status = child.wait()
        failed = failed or "the program did not end in time"
    text = out.decode(errors="replace")
    errors = err.decode(errors="replace")
    for want in (GOT_C, WORKER_C, ON_EXIT):
        if not failed and want not in lines():
            failed = f'the line "{want}" is missing'
    if not failed and status != 0:
        failed = f"exit status {status} (99: valgrind found errors; 1: something was held at exit)"
    summary = [l for l in errors.splitlines() if "ERROR SUMMARY" in l or "definitely lost" in l
               or "indirectly lost" in l]
    print("\n".join(summary))
    if failed:
        print(f"valgrind run of {program}: FAILED: {failed}")
        print("---- standard output:\n" + text + "\n---- standard error:\n" + errors)
        return 1
    print(f"valgrind run of {program}: passed, {len(lines())} lines, no memcheck error")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
