#!/bin/sh
# Runs a test program again and again under QOR_HOSTED_SCHEDULE=random:N,
# for N from FIRST to FIRST+COUNT-1, and stops at the first failing run:
# its output, and the settings that replay it.
#   under_schedules.sh FIRST COUNT PROGRAM [ARGUMENT...]
# Other settings (QOR_HOSTED_TIME, ...) come from the environment.
set -u
first=$1 count=$2
shift 2
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
n=$first
last=$((first + count - 1))
while [ "$n" -le "$last" ]; do
  if ! QOR_HOSTED_SCHEDULE=random:$n "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED under QOR_HOSTED_SCHEDULE=random:$n QOR_HOSTED_TIME=${QOR_HOSTED_TIME:-real}: $*"
    exit 1
  fi
  n=$((n + 1))
done
echo "passed under QOR_HOSTED_SCHEDULE=random:$first to random:$last"
