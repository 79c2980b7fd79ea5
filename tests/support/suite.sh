# Shared by the shell suites (sourced): their PASS / FAIL / SKIP lines with
# the counts, a file shown indented under a failure, a wine prefix of their
# own with wine_run, and the clean-up of what a suite started: the
# simulator (SIM_PID), a wine server (WINESERVER_PID, stopped through
# WINESERVER64 in $WORK/prefix) and the work folder WORK, kept when
# WINE_KEEP is set.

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

# A wine prefix of the suite's own in $WORK/prefix: no display, no downloads
# of Mono or Gecko, quiet. Its wineserver starts here, in the foreground of
# its own process and before any pty exists: started by the first wine64
# instead it would detach, adopt the simulator's pty as its controlling
# terminal and flood stderr when the pty closes. Wine's helpers keep
# inherited pipes open, so all output goes to files.
wine_prefix_start() {
    export WINEPREFIX="$WORK/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    "$WINESERVER64" -f -p >"$WORK/wineserver.log" 2>&1 </dev/null &
    WINESERVER_PID=$!
}

# Runs a Windows program with a time limit; stdout and stderr to files.
wine_run() { # name program args...
    name=$1
    shift
    timeout -k 5 "$WINE_TIMEOUT" "$WINE64" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null
}
