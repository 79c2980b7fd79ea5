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

# Runs a Windows program with a time limit; stdout and stderr to files. The
# loader is WINE_LOADER when set (Wine's 32-bit loader for i686 programs),
# else WINE64.
wine_run() { # name program args...
    name=$1
    shift
    timeout -k 5 "$WINE_TIMEOUT" "${WINE_LOADER:-$WINE64}" "$@" >"$WORK/$name.out" \
        2>"$WORK/$name.err" </dev/null
}

# --- 32-bit Windows programs ---------------------------------------------------
#
# Wine's 32-bit loader (WINE32, default /usr/lib/wine/wine, from Debian's
# wine32:i386) is itself a 32-bit Linux program. On a kernel that runs no
# 32-bit code it runs through qemu-i386 (QEMU_I386, default
# /usr/bin/qemu-i386), registered with binfmt_misc with the F flag, so the
# kernel holds the emulator open for every later run. qemu before version 10
# cannot map Wine's shared user data: every 32-bit Wine process then fails
# after a minute. wine32_ready sets the handler up when it can (as root) and
# says in WINE32_REASON why it cannot.
: "${WINE32:=/usr/lib/wine/wine}"
: "${QEMU_I386:=/usr/bin/qemu-i386}"
BINFMT_DIR=/proc/sys/fs/binfmt_misc
QEMU_MIN_MAJOR=10
# The ELF header of an i386 executable, and the bits of it that must match
# (qemu's own values for i386).
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
WINE32_REASON=

# The loader starts and answers its version: 32-bit code runs here.
wine32_runs() {
    timeout -k 5 60 "$WINE32" --version >/dev/null 2>&1 </dev/null
}

wine32_ready() {
    if [ ! -x "$WINE32" ]; then
        WINE32_REASON="$WINE32 not found (Debian's wine32:i386; make deps installs it)"
        return 1
    fi
    wine32_runs && return 0
    if [ -e "$BINFMT_DIR/qemu-i386" ]; then
        WINE32_REASON="$WINE32 does not start, with a qemu-i386 handler registered"
        return 1
    fi
    if [ "$(id -u)" != 0 ]; then
        WINE32_REASON="this kernel runs no 32-bit code and no qemu-i386 handler is registered; as root the suite registers one (binfmt_misc)"
        return 1
    fi
    if [ ! -x "$QEMU_I386" ]; then
        WINE32_REASON="this kernel runs no 32-bit code and $QEMU_I386 is missing (qemu-user $QEMU_MIN_MAJOR or later; make deps installs it)"
        return 1
    fi
    major=$("$QEMU_I386" --version | sed -n '1s/^.* version \([0-9]*\)\..*$/\1/p')
    if [ -z "$major" ] || [ "$major" -lt "$QEMU_MIN_MAJOR" ]; then
        WINE32_REASON="$QEMU_I386 is version ${major:-unknown}; 32-bit Wine needs qemu-user $QEMU_MIN_MAJOR or later (make deps installs it from backports)"
        return 1
    fi
    if [ ! -e "$BINFMT_DIR/register" ] &&
        ! mount -t binfmt_misc binfmt_misc "$BINFMT_DIR" 2>"$WORK/binfmt.err"; then
        WINE32_REASON="binfmt_misc cannot be mounted: $(cat "$WORK/binfmt.err")"
        return 1
    fi
    if ! printf '%s' ":qemu-i386:M::$I386_MAGIC:$I386_MASK:$QEMU_I386:F" \
        >"$BINFMT_DIR/register" 2>"$WORK/binfmt.err"; then
        WINE32_REASON="the qemu-i386 handler cannot be registered: $(cat "$WORK/binfmt.err")"
        return 1
    fi
    echo "registered $QEMU_I386 for i386 programs (binfmt_misc)"
    if ! wine32_runs; then
        WINE32_REASON="$WINE32 does not start through $QEMU_I386"
        return 1
    fi
    return 0
}

# wineboot of a 64-bit prefix sets up its 32-bit side too; a set-up that
# failed there leaves no 32-bit system folder.
wine32_prefix_ok() {
    [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]
}
