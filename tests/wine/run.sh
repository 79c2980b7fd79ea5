#!/bin/sh
# The Windows build's suite.
#
# 1. Export and import tables (needs only the mingw binutils): zorb32.dll and
#    fwupdate.exe of both architectures export exactly the names that
#    cmake/zorb32.def lists, vexilor0404.dll (the 04.04 front end) those of
#    cmake/vexilor0404.def (on i686 each stdcall operation decorated and
#    plain), and all import system DLLs only.
# 2. Under Wine, for x86_64 and for i686 (skipped with a message when wine64
#    is absent; the i686 runs also when 32-bit programs cannot run here:
#    tests/support/suite.sh, wine32_ready): in one 64-bit prefix, whose
#    wineboot sets up the 32-bit side too, each architecture's programs run
#    with its Wine loader (wine64, wine) and its view of the registry:
#    fwupdate.exe updates a vexilor-sim on COM7 and prints its lines; the
#    J2534 client loads zorb32.dll, resolves every export by name and runs
#    the device operations: with the interface on COM7 (its timed single-
#    frame exchanges printed as a figure), on the Bluetooth port that the
#    registry names, and without an interface; the 04.04
#    client loads vexilor0404.dll and runs its session from two threads
#    against the simulated vehicle; vexilor.exe, linked with vexilor0404.dll,
#    prints the interface's versions and voltages (info) and asks the engine
#    for its VIN and for an identifier it refuses (uds). The i686 runs add the
#    client resolving the decorated names (PassThruOpen@8) and the stack
#    check of every stdcall operation of both libraries (stack_check.cpp),
#    and print the time of a 64 KB flash download through the i686 front
#    end (bench/flash_wine.cpp).
#
# Ends with a line of counts for each architecture's runs under Wine, then
# "wine: N passed, N failed[, N skipped]" for the whole suite; the exit
# status is nonzero when anything failed.
#
# Settings (environment): MINGW_I686_DIR, MINGW_X86_64_DIR, NATIVE_DIR (the
# build trees; default build/mingw-i686, build/mingw-x86_64, build/dev),
# WINE64, WINESERVER64 (default /usr/lib/wine/wine64, wineserver64), WINE32,
# QEMU_I386 (default /usr/lib/wine/wine, /usr/bin/qemu-i386),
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
    for arch in x86_64 i686; do
        eval "p=\$passed_$arch f=\$failed_$arch s=\$skipped_$arch"
        echo "wine $arch: $p passed, $f failed, $s skipped"
    done
    if [ "$skipped" -gt 0 ]; then
        echo "wine: $passed passed, $failed failed, $skipped skipped"
    else
        echo "wine: $passed passed, $failed failed"
    fi
    [ "$failed" -eq 0 ]
    exit
}

# The counts of each architecture's runs under Wine, for the closing lines.
passed_x86_64=0 failed_x86_64=0 skipped_x86_64=0
passed_i686=0 failed_i686=0 skipped_i686=0
arch_pass() { pass "$ARCH $1"; eval "passed_$ARCH=\$((passed_$ARCH + 1))"; }
arch_fail() { fail "$ARCH $1"; eval "failed_$ARCH=\$((failed_$ARCH + 1))"; }
arch_skip() { skip "$ARCH $1"; eval "skipped_$ARCH=\$((skipped_$ARCH + 1))"; }

WINE_TESTS="fwupdate.exe updates the interface|fwupdate.exe with the interface up to date|\
client with the interface|client with the interface on the registry's Bluetooth port|\
client without the interface|04.04 client session from two threads|\
vexilor.exe info|vexilor.exe uds|vexilor.exe uds with a negative answer"
# What only a 32-bit caller can show: the decorated names in use, and the
# stack after every stdcall operation.
WINE_TESTS_I686="client by decorated names|zorb32.dll stack check|vexilor0404.dll stack check"

skip_arch_tests() { # arch reason
    echo "wine: $1: $2"
    ARCH=$1
    old_ifs=$IFS
    IFS='|'
    for t in $WINE_TESTS; do arch_skip "$t"; done
    if [ "$1" = i686 ]; then
        for t in $WINE_TESTS_I686; do arch_skip "$t"; done
    fi
    IFS=$old_ifs
}

# A setup step failed: one failure, and the Wine tests did not run.
cannot_run() { # reason
    fail "Wine tests cannot run: $1"
    skip_arch_tests x86_64 "the Wine tests did not run"
    skip_arch_tests i686 "the Wine tests did not run"
    finish
}

if [ ! -x "$WINE64" ] || [ ! -x "$WINESERVER64" ]; then
    reason="skipping the Wine tests: $WINE64 not found (Debian's wine64; make deps installs it)"
    skip_arch_tests x86_64 "$reason"
    skip_arch_tests i686 "$reason"
    finish
fi

# The programs of each architecture, from its build tree.
WINDOWS_PROGRAMS="updater/zorb32.dll updater/fwupdate.exe updater/j2534_client.exe \
passthru0404/vexilor0404.dll passthru0404/j2534_client0404.exe cli/vexilor.exe"
WINDOWS_PROGRAMS_I686="updater/stack_check.exe passthru0404/stack_check0404.exe flash_wine.exe"
for arch in x86_64 i686; do
    if [ "$arch" = i686 ]; then
        dir=$MINGW_I686_DIR
        programs="$WINDOWS_PROGRAMS $WINDOWS_PROGRAMS_I686"
    else
        dir=$MINGW_X86_64_DIR
        programs=$WINDOWS_PROGRAMS
    fi
    mkdir -p "$WORK/bin-$arch"
    for f in $programs; do
        [ -f "$dir/$f" ] || cannot_run "$dir/$f is not built"
        cp "$dir/$f" "$WORK/bin-$arch/"
    done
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

# The 32-bit side: Wine's 32-bit loader, through qemu where the kernel runs
# no 32-bit code.
i686_reason=
if ! wine32_ready; then
    i686_reason=$WINE32_REASON
fi

wine_prefix_start

started=$(date +%s)
if ! wine_run wineboot wineboot --init; then
    show "$WORK/wineboot.err"
    cannot_run "wineboot --init failed"
fi
echo "wine: wineboot --init of a 64-bit prefix took $(($(date +%s) - started)) s"
if [ -z "$i686_reason" ] && ! wine32_prefix_ok; then
    i686_reason="wineboot did not set up the prefix's 32-bit side (no syswow64/kernel32.dll)"
fi

REPORT=$WORK/sim.report
KEY='HKLM\Software\PassThruSupport.04.04\Vexilor'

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

# The device's registration, as packaging/vexilor.reg makes it on Windows
# (naming the 04.04 front end), in the architecture's view of the registry:
# the 64-bit one for the x86_64 libraries, the 32-bit one (WOW6432Node) that
# the i686 libraries read.
register_device() {
    wine_run winepath winepath -w "$BIN/vexilor0404.dll"
    dll_win_path=$(tr -d '\r' <"$WORK/winepath.out")
    reg_ok=true
    wine_run reg1 reg add "$KEY" /v Name /t REG_SZ /d Vexilor /f "$REG_VIEW" || reg_ok=false
    wine_run reg2 reg add "$KEY" /v Vendor /t REG_SZ /d Vexilor /f "$REG_VIEW" || reg_ok=false
    wine_run reg3 reg add "$KEY" /v FunctionLibrary /t REG_SZ /d "$dll_win_path" /f "$REG_VIEW" ||
        reg_ok=false
    wine_run reg4 reg add "$KEY" /v ISO15765 /t REG_DWORD /d 1 /f "$REG_VIEW" || reg_ok=false
    if ! $reg_ok; then
        show "$WORK/reg1.err"
        return 1
    fi
}

# The zorb32 client with the interface present on COM7; its timed
# single-frame exchanges are printed.
run_client() { # test-name output-name [--decorated]
    wine_run "$2" "$BIN/j2534_client.exe" $3 zorb32.dll "COM$PORT_NUMBER" present
    status=$?
    if [ $status -eq 0 ] && tr -d "\r" <"$WORK/$2.out" |
        grep -qx "ok PassThruReadVersion returned 0: Firmware: 53.61  DLL: 02.49  API: 02.02"; then
        arch_pass "$1"
    else
        arch_fail "$1 (exit status $status)"
        show "$WORK/$2.out"
        show "$WORK/$2.err"
    fi
    # A figure for the record, never a reason to pass or fail.
    figure=$(tr -d '\r' <"$WORK/$2.out" | grep '^single-frame exchange:')
    if [ -n "$figure" ]; then
        echo "     $ARCH $1: $figure"
    fi
}

# One interface for three runs: fwupdate.exe updates its older firmware,
# finds the carried version on the second run and sends no image, and the
# client then reads that version. The line is paced like the cable, so the
# client's single-frame figure compares with the native round-trip benchmark.
run_update_and_client() {
    if ! start_sim "$PORT_NUMBER" 53.60 --baud 750000; then
        for t in "fwupdate.exe updates the interface" "fwupdate.exe with the interface up to date" \
            "client with the interface"; do
            arch_fail "$t: vexilor-sim did not start"
        done
        if [ "$ARCH" = i686 ]; then
            arch_fail "client by decorated names: vexilor-sim did not start"
        fi
        return
    fi
    wine_run fwupdate "$BIN/fwupdate.exe"
    status=$?
    if [ $status -eq 0 ] && same_lines "$WORK/fwupdate.out" "$WORK/fwupdate.expected" &&
        one_verified_update; then
        arch_pass "fwupdate.exe updates the interface"
    else
        arch_fail "fwupdate.exe updates the interface (exit status $status)"
        show "$WORK/fwupdate.out"
        show "$WORK/fwupdate.err"
        show "$REPORT"
    fi
    wine_run fwupdate2 "$BIN/fwupdate.exe"
    status=$?
    if [ $status -eq 0 ] && same_lines "$WORK/fwupdate2.out" "$WORK/fwupdate.expected" &&
        one_verified_update; then
        arch_pass "fwupdate.exe with the interface up to date"
    else
        arch_fail "fwupdate.exe with the interface up to date (exit status $status)"
        show "$WORK/fwupdate2.out"
        show "$WORK/fwupdate2.err"
        show "$REPORT"
    fi
    # The J2534 client on the same interface, now up to date.
    run_client "client with the interface" client
    if [ "$ARCH" = i686 ]; then
        run_client "client by decorated names" client-decorated --decorated
    fi
    stop_sim
}

# The Bluetooth port from the registry: discovery tries it first, at
# 115200 bit/s, with the module commands and their waits (about 15 s with
# the close). Nothing answers on COM7, so device ID 8 shows that the
# registry was read (from the architecture's view).
run_bluetooth_client() {
    t="client with the interface on the registry's Bluetooth port"
    if ! start_sim 8 53.61; then
        arch_fail "$t: vexilor-sim did not start"
        return
    fi
    if wine_run reg5 reg add "$KEY" /v BluetoothPort /t REG_DWORD /d 8 /f "$REG_VIEW"; then
        wine_run client-bt "$BIN/j2534_client.exe" zorb32.dll "COM$PORT_NUMBER" present 8
        status=$?
        if [ $status -eq 0 ] && tr -d "\r" <"$WORK/client-bt.out" |
            grep -qx "ok PassThruOpen(COM$PORT_NUMBER) returned 0, DeviceID 8"; then
            arch_pass "$t"
        else
            arch_fail "$t (exit status $status)"
            show "$WORK/client-bt.out"
            show "$WORK/client-bt.err"
        fi
    else
        arch_fail "$t: reg add failed"
        show "$WORK/reg5.err"
    fi
    wine_run reg6 reg delete "$KEY" /v BluetoothPort /f "$REG_VIEW"
    stop_sim
}

# The 04.04 client: vexilor0404.dll resolved by plain names, a session from a
# reader and a writer thread against the simulated vehicle; the versions are
# read without an update, so the interface keeps 53.60.
run_front_end_client() {
    t="04.04 client session from two threads"
    if ! start_sim "$PORT_NUMBER" 53.60 --adc 1=1375; then
        arch_fail "$t: vexilor-sim did not start"
        return
    fi
    wine_run client0404 "$BIN/j2534_client0404.exe" vexilor0404.dll "COM$PORT_NUMBER" 53.60 13750
    status=$?
    stop_sim
    if [ $status -eq 0 ] && [ "$(report updates)" = 0 ]; then
        arch_pass "$t"
    else
        arch_fail "$t (exit status $status, updates $(report updates))"
        show "$WORK/client0404.out"
        show "$WORK/client0404.err"
    fi
}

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
run_tool() {
    if ! start_sim "$PORT_NUMBER" 53.60 --adc 1=1240; then
        for t in "vexilor.exe info" "vexilor.exe uds" "vexilor.exe uds with a negative answer"; do
            arch_fail "$t: vexilor-sim did not start"
        done
        return
    fi
    if run_vexilor vexilor-info 0 vexilor-info.expected info --port "COM$PORT_NUMBER"; then
        arch_pass "vexilor.exe info"
    else
        arch_fail "vexilor.exe info"
    fi
    if run_vexilor vexilor-uds 0 vexilor-uds.expected uds --port "COM$PORT_NUMBER" --tx 7E0 --rx 7E8 22 F1 90; then
        arch_pass "vexilor.exe uds"
    else
        arch_fail "vexilor.exe uds"
    fi
    if run_vexilor vexilor-nrc 5 vexilor-nrc.expected uds --port "COM$PORT_NUMBER" --tx 7E0 --rx 7E8 22 12 34; then
        arch_pass "vexilor.exe uds with a negative answer"
    else
        arch_fail "vexilor.exe uds with a negative answer"
    fi
    stop_sim
}

# The stdcall contract of each library's every operation, from a 32-bit
# caller, with an interface up to date on COM7.
run_stack_checks() {
    for check in "zorb32.dll stack check|stack_check.exe|zorb32.dll|stack-zorb32" \
        "vexilor0404.dll stack check|stack_check0404.exe|vexilor0404.dll|stack-0404"; do
        old_ifs=$IFS
        IFS='|'
        set -- $check
        IFS=$old_ifs
        if ! start_sim "$PORT_NUMBER" 53.61; then
            arch_fail "$1: vexilor-sim did not start"
            continue
        fi
        wine_run "$4" "$BIN/$2" "$3" "COM$PORT_NUMBER"
        status=$?
        stop_sim
        calls=$(tr -d '\r' <"$WORK/$4.out" | sed -n 's/^stack check: \([0-9]*\) checks.*/\1/p')
        if [ $status -eq 0 ]; then
            arch_pass "$1 ($calls checks)"
        else
            arch_fail "$1 (exit status $status)"
            tr -d '\r' <"$WORK/$4.out" | grep -v '^ok ' >"$WORK/$4.failed"
            show "$WORK/$4.failed"
            show "$WORK/$4.err"
        fi
    done
}

# The flash benchmark's download, 64 KB through the i686 front end, on the
# cable's pace: a figure, printed, never a pass or a fail. The ECU's
# settings come from the native benchmark.
FLASH_KB=64
run_flash() {
    flash_bench=$NATIVE_DIR/bench/flash_bench
    if [ ! -x "$flash_bench" ]; then
        echo "     $ARCH flash download: not run ($flash_bench not built)"
        return
    fi
    target=$("$flash_bench" --target)
    if ! start_sim "$PORT_NUMBER" 53.61 --baud 750000; then
        echo "     $ARCH flash download: not run (vexilor-sim did not start)"
        return
    fi
    wine_run flash "$BIN/flash_wine.exe" vexilor0404.dll "COM$PORT_NUMBER" $target "$FLASH_KB"
    stop_sim
    echo "     $ARCH $(tr -d '\r' <"$WORK/flash.out" | grep '^flash: ')"
}

# The client again, with nothing on COM7: the not-detected path.
run_absent_client() {
    wine_run client-absent "$BIN/j2534_client.exe" zorb32.dll "COM$PORT_NUMBER" absent
    status=$?
    if [ $status -eq 0 ]; then
        arch_pass "client without the interface"
    else
        arch_fail "client without the interface (exit status $status)"
        show "$WORK/client-absent.out"
        show "$WORK/client-absent.err"
    fi
}

for ARCH in x86_64 i686; do
    BIN=$WORK/bin-$ARCH
    if [ "$ARCH" = i686 ]; then
        if [ -n "$i686_reason" ]; then
            skip_arch_tests i686 "skipping the i686 runs: $i686_reason"
            continue
        fi
        WINE_LOADER=$WINE32
        REG_VIEW=/reg:32
    else
        WINE_LOADER=$WINE64
        REG_VIEW=/reg:64
    fi
    started=$(date +%s)
    if ! register_device; then
        arch_fail "the device's registration: reg add failed"
        continue
    fi
    run_update_and_client
    run_bluetooth_client
    run_front_end_client
    run_tool
    if [ "$ARCH" = i686 ]; then
        run_stack_checks
        run_flash
    fi
    run_absent_client
    echo "wine: the $ARCH runs took $(($(date +%s) - started)) s"
done
WINE_LOADER=

finish
