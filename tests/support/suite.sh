# Shared by the shell suites (sourced): their PASS / FAIL / SKIP lines with
# the counts, a file shown indented under a failure, and the clean-up of what
# a suite started: the simulator (SIM_PID), a wine server (WINESERVER_PID,
# stopped through WINESERVER64 in $WORK/prefix) and the work folder WORK,
# kept when WINE_KEEP is set.

passed=0
failed=0
skipped=0
SIM_PID=
WINESERVER_PID=

pass() { passed=$((passed + 1)); printf "PASS %s\n" "$1"; }
fail() { failed=$((failed + 1)); printf "FAIL %s\n" "$1"; }
skip() { skipped=$((skipped + 1)); printf "SKIP %s\n" "$1"; }

show() {
    [ -s "$1" ] && sed 's/^/    | /' "$1"
    return 0
}

suite_cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    if [ -n "$WINESERVER_PID" ]; then
        WINEPREFIX=$WORK/prefix "$WINESERVER64" -k >/dev/null 2>&1
        wait "$WINESERVER_PID" 2>/dev/null
    fi
    [ -n "$WINE_KEEP" ] || rm -rf "$WORK"
}
