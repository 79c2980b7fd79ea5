#!/bin/sh
# The Windows build's suite.
#
# 1. Export and import tables (needs only the mingw binutils): zorb32.dll and
#    fwupdate.exe of both architectures export exactly the names that
#    cmake/zorb32.def lists, vexilor0404.dll (the 04.04 front end) those of
#    cmake/vexilor0404.def (on i686 each stdcall operation decorated and
#    plain), and all import system DLLs only.
# 2. Under Wine (x86_64 only; skipped with a message when wine64 is absent):
#    fwupdate.exe updates a vexilor-sim on COM7 and prints its lines; the
#    J2534 client loads zorb32.dll, resolves every export by name and runs
#    the device operations: with the interface on COM7 (its timed single-
#    frame exchanges printed as a figure), on the Bluetooth port that the
#    registry names, and without an interface; the 04.04
#    client loads vexilor0404.dll and runs its session from two threads
#    against the simulated vehicle; vexilor.exe, linked with vexilor0404.dll,
#    prints the interface's versions and voltages (info) and asks the engine
#    for its VIN and for an identifier it refuses (uds).
#
# The i686 binaries are checked but not run: 32-bit Windows programs need a
# 32-bit Wine, which this machine does not run.
#
# Ends with the line "wine: N passed, N failed[, N skipped]"; the exit status
# is nonzero when anything failed.
#
# Settings (environment): MINGW_I686_DIR, MINGW_X86_64_DIR, NATIVE_DIR (the
# build trees; default build/mingw-i686, build/mingw-x86_64, build/dev),
# WINE64, WINESERVER64 (default /usr/lib/wine/wine64, wineserver64),
# WINE_TIMEOUT (seconds for one Windows program, default 120), WINE_KEEP
# (nonempty: keep the work folder with the programs' output and the prefix).

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${MINGW_I686_DIR:=$ROOT/build/mingw-i686}"
: "${MINGW_X86_64_DIR:=$ROOT/build/mingw-x86_64}"
: "${NATIVE_DIR:=$ROOT/build/dev}"
: "${WINE64:=/usr/lib/wine/wine64}"
: "${WINESERVER64:=/usr/lib/wine/wineserver64}"
: "${WINE_TIMEOUT:=120}"
EXPORT_LIST=$ROOT/cmake/zorb32.def
EXPORT_LIST_0404=$ROOT/cmake/vexilor0404.def
PORT_NUMBER=7
# DLLs every Windows installation has; the binaries must need no other.
SYSTEM_DLLS="kernel32.dll user32.dll advapi32.dll ws2_32.dll msvcrt.dll"

. "$ROOT/tests/support/suite.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexilor-wine.XXXXXX") || exit 1
trap suite_cleanup EXIT
trap 'exit 130' INT TERM

# --- 1. Export and import tables --------------------------------------------

# The names the export list promises for an architecture, sorted.
expected_exports() { # arch [export list]
    sed -e 's/;.*//' -e 's/[[:space:]]//g' "${2:-$EXPORT_LIST}" | grep -v -e '^$' -e '^EXPORTS$' |
        while read -r name; do
            case $name in
            *@*)
                [ "$1" = i686 ] && echo "$name"
                echo "${name%@*}"
                ;;
            *) echo "$name" ;;
            esac
        done | LC_ALL=C sort
}

# The names in a binary's export table, sorted.
actual_exports() {
    "$1" -p "$2" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
        LC_ALL=C sort
}

check_tables() { # arch build-dir [export list, binaries below the build dir]
    objdump=$1-w64-mingw32-objdump
    if ! command -v "$objdump" >/dev/null 2>&1; then
        fail "$1: $objdump not found (make deps installs binutils-mingw-w64)"
        return
    fi
    list=${3:-$EXPORT_LIST}
    binaries=${4:-updater/zorb32.dll updater/fwupdate.exe}
    expected_exports "$1" "$list" >"$WORK/expected.$1"
    for path in $binaries; do
        bin=${path##*/}
        file=$2/$path
        if [ ! -f "$file" ]; then
            fail "$1 $bin: not built ($file missing; make windows-build builds it)"
            continue
        fi
        actual_exports "$objdump" "$file" >"$WORK/actual"
        missing=$(LC_ALL=C comm -23 "$WORK/expected.$1" "$WORK/actual" | tr '\n' ' ')
        extra=$(LC_ALL=C comm -13 "$WORK/expected.$1" "$WORK/actual" | tr '\n' ' ')
        if [ -z "$missing$extra" ]; then
            pass "$1 $bin exports the $(wc -l <"$WORK/actual" | tr -d ' ') listed names"
        else
            fail "$1 $bin exports: missing [ $missing], not listed [ $extra]"
        fi
        foreign=
        for dll in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' |
            tr 'A-Z' 'a-z'); do
            case " $SYSTEM_DLLS " in
            *" $dll "*) ;;
            *) foreign="$foreign $dll" ;;
            esac
        done
        if [ -z "$foreign" ]; then
            pass "$1 $bin imports system DLLs only"
        else
            fail "$1 $bin imports non-system DLLs:$foreign"
        fi
    done
}

check_tables i686 "$MINGW_I686_DIR"
check_tables x86_64 "$MINGW_X86_64_DIR"

# The 04.04 front end: its own list, no other name.
check_front_end_tables() {
    check_tables i686 "$MINGW_I686_DIR" "$EXPORT_LIST_0404" passthru0404/vexilor0404.dll
    check_tables x86_64 "$MINGW_X86_64_DIR" "$EXPORT_LIST_0404" passthru0404/vexilor0404.dll
}
check_front_end_tables

# --- 2. Under Wine ------------------------------------------------------------

finish() {
    [ -n "$WINE_KEEP" ] && echo "wine: work folder kept: $WORK"
    if [ "$skipped" -gt 0 ]; then
        echo "wine: $passed passed, $failed failed, $skipped skipped"
    else
        echo "wine: $passed passed, $failed failed"
    fi
    [ "$failed" -eq 0 ]
    exit
}

WINE_TESTS="fwupdate.exe updates the interface|fwupdate.exe with the interface up to date|\
client with the interface|client with the interface on the registry's Bluetooth port|\
client without the interface|04.04 client session from two threads|\
vexilor.exe info|vexilor.exe uds|vexilor.exe uds with a negative answer"

skip_wine_tests() { # reason
    echo "wine: $1"
    old_ifs=$IFS
    IFS='|'
    for t in $WINE_TESTS; do skip "x86_64 $t"; done
    IFS=$old_ifs
}

# A setup step failed: one failure, and the Wine tests did not run.
cannot_run() { # reason
    fail "Wine tests cannot run: $1"
    skip_wine_tests "the Wine tests did not run"
    finish
}

skip "i686 binaries under Wine: no 32-bit execution here, exports checked only"

if [ ! -x "$WINE64" ] || [ ! -x "$WINESERVER64" ]; then
    skip_wine_tests "skipping the Wine tests: $WINE64 not found (Debian's wine64; make deps installs it)"
    finish
fi

BIN=$WORK/bin
mkdir -p "$BIN"
for f in updater/zorb32.dll updater/fwupdate.exe updater/j2534_client.exe \
    passthru0404/vexilor0404.dll passthru0404/j2534_client0404.exe cli/vexilor.exe; do
    if [ ! -f "$MINGW_X86_64_DIR/$f" ]; then
        cannot_run "$MINGW_X86_64_DIR/$f is not built"
    fi
    cp "$MINGW_X86_64_DIR/$f" "$BIN/"
done
# The native build's simulator, and its image tool, which tells the image
# the updater carries, so the simulator checks every byte it receives.
SIM=$(find "$NATIVE_DIR/sim" -type f -name vexilor-sim -perm -u+x 2>/dev/null | head -n 1)
IMAGE_TOOL=$(find "$NATIVE_DIR/updater" -type f -name vexilor-image -perm -u+x 2>/dev/null |
    head -n 1)
if [ -z "$SIM" ] || [ -z "$IMAGE_TOOL" ]; then
    cannot_run "vexilor-sim or vexilor-image not built in $NATIVE_DIR (make build builds them)"
fi
IMAGE_SIZE=$("$IMAGE_TOOL" --size)
IMAGE_CRC=$("$IMAGE_TOOL" --crc | tr 'a-f' 'A-F')

wine_prefix_start

if ! wine_run wineboot wineboot --init; then
    show "$WORK/wineboot.err"
    cannot_run "wineboot --init failed"
fi

# The device's registration, as packaging/vexilor.reg makes it on Windows
# (naming the 04.04 front end), but in the 64-bit view of the registry, which
# the 64-bit libraries read.
wine_run winepath winepath -w "$BIN/vexilor0404.dll"
DLL_WIN_PATH=$(tr -d '\r' <"$WORK/winepath.out")
KEY='HKLM\Software\PassThruSupport.04.04\Vexilor'
reg_ok=true
wine_run reg1 reg add "$KEY" /v Name /t REG_SZ /d Vexilor /f || reg_ok=false
wine_run reg2 reg add "$KEY" /v Vendor /t REG_SZ /d Vexilor /f || reg_ok=false
wine_run reg3 reg add "$KEY" /v FunctionLibrary /t REG_SZ /d "$DLL_WIN_PATH" /f || reg_ok=false
wine_run reg4 reg add "$KEY" /v ISO15765 /t REG_DWORD /d 1 /f || reg_ok=false
if ! $reg_ok; then
    show "$WORK/reg1.err"
    cannot_run "reg add failed"
fi

REPORT=$WORK/sim.report

# Starts vexilor-sim on a pty, by default with its firmware one version
# older than the carried image, and has it link the pty as the COM port given
# (default COM7). Further arguments go to the simulator. The simulator
# removes the link when it ends.
start_sim() { # [port number [firmware version [simulator options...]]]
    COM_LINK="$WINEPREFIX/dosdevices/com${1:-$PORT_NUMBER}"
    sim_version=${2:-53.60}
    if [ $# -ge 2 ]; then shift 2; else shift $#; fi
    rm -f "$COM_LINK" "$REPORT"
    "$SIM" --link "$COM_LINK" --report "$REPORT" --version "$sim_version" --new-version 53.61 \
        --image-size "$IMAGE_SIZE" --image-crc "$IMAGE_CRC" "$@" \
        >"$WORK/sim.out" 2>"$WORK/sim.err" </dev/null &
    SIM_PID=$!
    tries=0
    while [ $tries -lt 100 ]; do
        [ -s "$WORK/sim.out" ] && [ -L "$COM_LINK" ] && return 0
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
        tries=$((tries + 1))
    done
    show "$WORK/sim.err"
    stop_sim
    return 1
}

stop_sim() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
        SIM_PID=
    fi
    rm -f "$COM_LINK"
}

# A value of the simulator's report ("key=value" lines).
report() { # key
    sed -n "s/^$1=//p" "$REPORT" 2>/dev/null
}

# The simulator took exactly one update: the whole image, verified.
one_verified_update() {
    [ "$(report updates)" = 1 ] && [ "$(report outcome)" = verified ] &&
        [ "$(report image_bytes)" = "$IMAGE_SIZE" ] && [ "$(report image_crc)" = "$IMAGE_CRC" ] &&
        [ "$(report version)" = 53.61 ]
}

# Compares a program's output, line ends as written on Windows, with the
# expected lines.
same_lines() { # output expected
    tr -d '\r' <"$1" >"$1.lf"
    cmp -s "$1.lf" "$2"
}

cat >"$WORK/fwupdate.expected" <<'EOF'
Programming 192768 bytes (0x000020000-0x00031100)
Firmware: 53.61  DLL: 02.49  API: 02.02

Update complete, press any key to continue...
EOF

# One interface for three runs: fwupdate.exe updates its older firmware,
# finds the carried version on the second run and sends no image, and the
# client then reads that version. The line is paced like the cable, so the
# client's single-frame figure compares with the native round-trip benchmark.
if start_sim "$PORT_NUMBER" 53.60 --baud 750000; then
    wine_run fwupdate "$BIN/fwupdate.exe"
    status=$?
    if [ $status -eq 0 ] && same_lines "$WORK/fwupdate.out" "$WORK/fwupdate.expected" &&
        one_verified_update; then
        pass "x86_64 fwupdate.exe updates the interface"
    else
        fail "x86_64 fwupdate.exe updates the interface (exit status $status)"
        show "$WORK/fwupdate.out"
        show "$WORK/fwupdate.err"
        show "$REPORT"
    fi
    wine_run fwupdate2 "$BIN/fwupdate.exe"
    status=$?
    if [ $status -eq 0 ] && same_lines "$WORK/fwupdate2.out" "$WORK/fwupdate.expected" &&
        one_verified_update; then
        pass "x86_64 fwupdate.exe with the interface up to date"
    else
        fail "x86_64 fwupdate.exe with the interface up to date (exit status $status)"
        show "$WORK/fwupdate2.out"
        show "$WORK/fwupdate2.err"
        show "$REPORT"
    fi
    # The J2534 client on the same interface, now up to date.
    wine_run client "$BIN/j2534_client.exe" zorb32.dll "COM$PORT_NUMBER" present
    status=$?
    if [ $status -eq 0 ] && tr -d "\r" <"$WORK/client.out" |
        grep -qx "ok PassThruReadVersion returned 0: Firmware: 53.61  DLL: 02.49  API: 02.02"; then
        pass "x86_64 client with the interface"
    else
        fail "x86_64 client with the interface (exit status $status)"
        show "$WORK/client.out"
        show "$WORK/client.err"
    fi
    # The client's timed single frames: a figure for the record, never a
    # reason to pass or fail.
    figure=$(tr -d '\r' <"$WORK/client.out" | grep '^single-frame exchange:')
    if [ -n "$figure" ]; then
        echo "     x86_64 client $figure"
    fi
    stop_sim
else
    for t in "fwupdate.exe updates the interface" "fwupdate.exe with the interface up to date" \
        "client with the interface"; do
        fail "x86_64 $t: vexilor-sim did not start"
    done
fi

# The Bluetooth port from the registry: discovery tries it first, at
# 115200 bit/s, with the module commands and their waits (about 15 s with
# the close). Nothing answers on COM7, so device ID 8 shows that the
# registry was read.
if start_sim 8 53.61; then
    if wine_run reg5 reg add "$KEY" /v BluetoothPort /t REG_DWORD /d 8 /f; then
        wine_run client-bt "$BIN/j2534_client.exe" zorb32.dll "COM$PORT_NUMBER" present 8
        status=$?
        if [ $status -eq 0 ] && tr -d "\r" <"$WORK/client-bt.out" |
            grep -qx "ok PassThruOpen(COM$PORT_NUMBER) returned 0, DeviceID 8"; then
            pass "x86_64 client with the interface on the registry's Bluetooth port"
        else
            fail "x86_64 client with the interface on the registry's Bluetooth port (exit status $status)"
            show "$WORK/client-bt.out"
            show "$WORK/client-bt.err"
        fi
    else
        fail "x86_64 client with the interface on the registry's Bluetooth port: reg add failed"
        show "$WORK/reg5.err"
    fi
    wine_run reg6 reg delete "$KEY" /v BluetoothPort /f
    stop_sim
else
    fail "x86_64 client with the interface on the registry's Bluetooth port: vexilor-sim did not start"
fi

# The 04.04 client: vexilor0404.dll resolved by plain names, a session from a
# reader and a writer thread against the simulated vehicle; the versions are
# read without an update, so the interface keeps 53.60.
run_front_end_client() {
    if ! start_sim "$PORT_NUMBER" 53.60 --adc 1=1375; then
        fail "x86_64 04.04 client session from two threads: vexilor-sim did not start"
        return
    fi
    wine_run client0404 "$BIN/j2534_client0404.exe" vexilor0404.dll "COM$PORT_NUMBER" 53.60 13750
    status=$?
    stop_sim
    if [ $status -eq 0 ] && [ "$(report updates)" = 0 ]; then
        pass "x86_64 04.04 client session from two threads"
    else
        fail "x86_64 04.04 client session from two threads (exit status $status, updates $(report updates))"
        show "$WORK/client0404.out"
        show "$WORK/client0404.err"
    fi
}
run_front_end_client

# The command-line tool: vexilor.exe with vexilor0404.dll beside it, as
# installed. Each run: its exit status and its whole output.
cat >"$WORK/vexilor-info.expected" <<'EOF'
interface            COM7
firmware             53.60
library              02.49
API                  04.04
board revision       2
battery              12.40 V
programming voltage  off (0.00 V)
EOF
echo "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31" >"$WORK/vexilor-uds.expected"
echo "7F 22 31 requestOutOfRange" >"$WORK/vexilor-nrc.expected"
run_vexilor() { # name expected-status expected-output args...
    name=$1 want=$2 expected=$3
    shift 3
    wine_run "$name" "$BIN/vexilor.exe" "$@"
    status=$?
    if [ $status -eq "$want" ] && same_lines "$WORK/$name.out" "$WORK/$expected"; then
        return 0
    fi
    echo "    exit status $status, expected $want"
    show "$WORK/$name.out"
    show "$WORK/$name.err"
    return 1
}
if start_sim "$PORT_NUMBER" 53.60 --adc 1=1240; then
    if run_vexilor vexilor-info 0 vexilor-info.expected info --port "COM$PORT_NUMBER"; then
        pass "x86_64 vexilor.exe info"
    else
        fail "x86_64 vexilor.exe info"
    fi
    if run_vexilor vexilor-uds 0 vexilor-uds.expected uds --port "COM$PORT_NUMBER" --tx 7E0 --rx 7E8 22 F1 90; then
        pass "x86_64 vexilor.exe uds"
    else
        fail "x86_64 vexilor.exe uds"
    fi
    if run_vexilor vexilor-nrc 5 vexilor-nrc.expected uds --port "COM$PORT_NUMBER" --tx 7E0 --rx 7E8 22 12 34; then
        pass "x86_64 vexilor.exe uds with a negative answer"
    else
        fail "x86_64 vexilor.exe uds with a negative answer"
    fi
    stop_sim
else
    for t in "vexilor.exe info" "vexilor.exe uds" "vexilor.exe uds with a negative answer"; do
        fail "x86_64 $t: vexilor-sim did not start"
    done
fi

# The client again, with nothing on COM7: the not-detected path.
wine_run client-absent "$BIN/j2534_client.exe" zorb32.dll "COM$PORT_NUMBER" absent
status=$?
if [ $status -eq 0 ]; then
    pass "x86_64 client without the interface"
else
    fail "x86_64 client without the interface (exit status $status)"
    show "$WORK/client-absent.out"
    show "$WORK/client-absent.err"
fi

finish
