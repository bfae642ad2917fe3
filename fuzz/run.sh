#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [BUILD_DIR]
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, the whole build instrumented) and runs each
# for SECONDS (default 60) on a copy of its starting corpus. A crash leaves its
# input in BUILD_DIR/findings/NAME/ and makes the exit status 1: such an
# input belongs in fuzz/regressions/NAME/, where CTest replays it in every
# build. Prints each target's executions. QOR_FUZZ_TARGETS="tags ..." picks
# targets (default: all of fuzz/CMakeLists.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
seconds=${1:-60}
build=${2:-$source_dir/build/fuzz}
jobs=${QOR_FUZZ_BUILD_JOBS:-$(nproc)}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"

mkdir -p "$build"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DQOR_BUILD_FUZZERS=ON -DQOR_BUILD_TESTS=ON -DQOR_BUILD_BENCHMARKS=OFF -DQOR_BUILD_EXAMPLES=OFF \
    -DQOR_WERROR=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
targets=${QOR_FUZZ_TARGETS:-$(sed -n 's/^set(QOR_FUZZ_TARGETS \(.*\))$/\1/p' "$here/CMakeLists.txt")}
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do echo "fuzz_$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in $targets; do
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$corpus" "$findings"
    [ -d "$here/corpus/$t" ] && cp -n "$here/corpus/$t"/* "$corpus/" 2>/dev/null || true
    [ -d "$here/regressions/$t" ] && cp -n "$here/regressions/$t"/* "$corpus/" 2>/dev/null || true
    log="$build/fuzz_$t.log"
    echo "=== fuzz_$t for ${seconds}s"
    if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        echo "fuzz_$t: $(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') executions, no finding"
    else
        status=1
        echo "fuzz_$t: FINDING (inputs in $findings):"
        grep -E 'ERROR|SUMMARY|_fuzz:|Test unit written' "$log" | head -20
    fi
done
exit $status
