#!/bin/sh
# tests/valgrind/run_example.sh [BUILD_DIR] [VALGRIND_ARGUMENTS...]
# The example's pipe run under valgrind memcheck (run_example.py): exit
# status 0 when the run went through every step with no memcheck error, no
# definite or indirect leak and nothing held at exit. BUILD_DIR (default
# build/default) is a plain build (no sanitizer) that has built the target
# qor_example.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
[ $# -gt 0 ] && shift
program=$build/examples/bin/test
[ -x "$program" ] || { echo "no example program at $program: build the target qor_example first" >&2; exit 2; }
exec python3 "$here/run_example.py" "$program" "$@"
