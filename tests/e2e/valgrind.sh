#!/bin/sh
# Runs the end-to-end suite of a build folder with every program it starts
# (fwupdate, the J2534 client that loads libzorb32.so, vexilor-sim,
# vexilor-image) under valgrind's memcheck, through VEXILOR_E2E_WRAPPER (see
# tests/e2e/sim_process.cpp). Fails when a test fails or any run reports a
# memory error or a leak (definite, indirect or possible); each run's report
# is kept in <build>/valgrind/<pid>.log.
#
# Usage: valgrind.sh BUILD_DIR [CTEST_REGEX]      (default: every e2e test)
set -u
build=${1:?usage: valgrind.sh BUILD_DIR [CTEST_REGEX]}
regex=${2:-^e2e\\.}
valgrind=$(command -v valgrind) || {
    echo "valgrind: not installed (make deps installs it)" >&2
    exit 1
}
logs=$(cd "$build" && pwd)/valgrind
rm -rf "$logs"
mkdir -p "$logs"

VEXILOR_E2E_WRAPPER="$valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=97 --log-file=$logs/%p.log"
export VEXILOR_E2E_WRAPPER
ctest --test-dir "$build" -R "$regex" --output-on-failure
tests=$?

runs=0
bad=0
for log in "$logs"/*.log; do
    [ -e "$log" ] || continue
    runs=$((runs + 1))
    if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
        bad=$((bad + 1))
        echo "valgrind: errors or leaks in $log:"
        grep -E 'Command:|ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|Invalid|uninitialised' "$log" | head -n 20
    fi
done
echo "valgrind: $runs program runs checked, $bad with errors or leaks; tests $([ "$tests" -eq 0 ] && echo passed || echo FAILED)"
[ "$runs" -gt 0 ] && [ "$bad" -eq 0 ] && [ "$tests" -eq 0 ]
