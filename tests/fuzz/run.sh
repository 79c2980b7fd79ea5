#!/bin/sh
# Runs every fuzz target of a build folder for a bounded time, side by side,
# over its committed seeds (tests/fuzz/corpus/<target>) and the corpus earlier
# runs grew in the build folder. Fails when a target crashes, leaks, hangs,
# runs out of memory or breaks an invariant; the input that did it is kept
# under <build>/fuzz-runs/artifacts/<target>/ and named in the report.
#
# Usage: run.sh BUILD_DIR [SECONDS]      (default 30 seconds per target)
set -u
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-runs
bin=$build/tests/fuzz

# Limits of one input: a slow input is a finding, so is a memory hog.
INPUT_TIMEOUT=20
RSS_LIMIT_MB=2048

targets=""
for seeds in "$here"/corpus/*/; do
    t=$(basename "$seeds")
    if [ ! -x "$bin/$t" ]; then
        echo "fuzz: $bin/$t is not built" >&2
        exit 1
    fi
    targets="$targets $t"
done

pids=""
for t in $targets; do
    mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
    # New inputs go to the first folder only; the committed seeds stay as they are.
    # Inputs are picked for mutation less often the longer they run: a grown
    # corpus holds a few inputs that move thousands of frames, and picking them
    # as often as the rest halved the inputs tried per second while finding no
    # more (measured side by side on the same corpus: more coverage, not less).
    "$bin/$t" -max_total_time="$seconds" -timeout=$INPUT_TIMEOUT -rss_limit_mb=$RSS_LIMIT_MB \
        -entropic_scale_per_exec_time=1 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$t/" \
        "$work/corpus/$t" "$here/corpus/$t" >"$work/$t.log" 2>&1 &
    pids="$pids $!"
done

passed=0
failed=0
set -- $pids
for t in $targets; do
    pid=$1
    shift
    if wait "$pid"; then
        passed=$((passed + 1))
        # The last status line: executions, coverage, corpus.
        done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | tail -n 1)
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n 1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log" | tail -n 1)
        echo "fuzz: $t ok in ${seconds}s: ${execs:-?} inputs, ${rate:-?} per second; $done_line"
    else
        failed=$((failed + 1))
        echo "fuzz: $t FAILED; log $work/$t.log"
        tail -n 60 "$work/$t.log"
        for a in "$work/artifacts/$t"/*; do
            [ -e "$a" ] && echo "fuzz: reproduce with: FUZZ_TRACE=1 $bin/$t $a"
        done
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
