#!/bin/sh
# The Windows installer as a user runs it (make packages builds it), under
# wine64 in a throw-away prefix:
#
# 1. Another device registered beforehand, in both views of the registry.
# 2. vexilor-setup-<version>.exe /S: the expected files in
#    C:\Program Files\Vexilor; `reg query` finds the device's values in the
#    32-bit view (naming the i686 library) and in the 64-bit view (the x86_64
#    one), and the entry among the installed programs.
# 3. A J2534 client (registry_client.exe) finds the device the way J2534
#    applications do, through the sub-keys of PassThruSupport.04.04, loads the
#    FunctionLibrary it names and reads the VIN from vexilor-sim on COM7: the
#    x86_64 client in the 64-bit view (the installed x64 library), and the
#    i686 client, run by Wine's 32-bit loader, in the view a 32-bit
#    application sees (WOW6432Node, naming the x86 library); the i686 run is
#    skipped with its reason where 32-bit programs cannot run
#    (tests/support/suite.sh, wine32_ready).
# 4. Settings written before a re-install are there after it; the re-install
#    takes /BluetoothPort=9 and refuses /BluetoothPort=x; a re-install with
#    /D= moves the installation to another folder and the registration with it.
# 5. The entry's QuietUninstallString (/S) leaves no file and no key of
#    ours, and the other device's keys are still there.
#
# Ends with the line "installer: N passed, N failed[, N skipped]"; the exit
# status is nonzero when anything failed. Without wine64 everything is skipped
# with a message.
#
# Settings (environment): SETUP (default the vexilor-setup-*.exe in
# build/packages), MINGW_X86_64_DIR, MINGW_I686_DIR, NATIVE_DIR (default
# build/mingw-x86_64, build/mingw-i686, build/dev), WINE64, WINESERVER64
# (default /usr/lib/wine/wine64, wineserver64), WINE32, QEMU_I386 (default
# /usr/lib/wine/wine, /usr/bin/qemu-i386), WINE_TIMEOUT (seconds for one Windows program, default 120),
# WINE_KEEP (nonempty: keep the work folder).

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${MINGW_X86_64_DIR:=$ROOT/build/mingw-x86_64}"
: "${MINGW_I686_DIR:=$ROOT/build/mingw-i686}"
: "${NATIVE_DIR:=$ROOT/build/dev}"
: "${WINE64:=/usr/lib/wine/wine64}"
: "${WINESERVER64:=/usr/lib/wine/wineserver64}"
: "${WINE_TIMEOUT:=120}"
if [ -z "$SETUP" ]; then
    SETUP=$(ls "$ROOT"/build/packages/vexilor-setup-*.exe 2>/dev/null | head -n 1)
fi
CLIENT=$MINGW_X86_64_DIR/tests/packaging/registry_client.exe
CLIENT32=$MINGW_I686_DIR/tests/packaging/registry_client.exe
PORT=7
VIN=VXLSIM00000000001
PASSTHRU='HKLM\SOFTWARE\PassThruSupport.04.04'
DEVICE="$PASSTHRU\\Vexilor"
OTHER="$PASSTHRU\\Another"
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexilor'
# Seconds the uninstaller, which runs on from a copy of itself, may take.
UNINSTALL_WAIT=60

. "$ROOT/tests/support/suite.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexilor-setup.XXXXXX") || exit 1
trap suite_cleanup EXIT
trap 'exit 130' INT TERM

finish() {
    [ -n "$WINE_KEEP" ] && echo "installer: work folder kept: $WORK"
    if [ "$skipped" -gt 0 ]; then
        echo "installer: $passed passed, $failed failed, $skipped skipped"
    else
        echo "installer: $passed passed, $failed failed"
    fi
    [ "$failed" -eq 0 ]
    exit
}

if [ ! -x "$WINE64" ] || [ ! -x "$WINESERVER64" ]; then
    echo "installer: skipped: $WINE64 not found (Debian's wine64; make deps installs it)"
    skipped=1
    finish
fi
for f in "$SETUP" "$CLIENT" "$CLIENT32" "$NATIVE_DIR/sim/vexilor-sim"; do
    if [ -z "$f" ] || [ ! -f "$f" ]; then
        fail "${f:-vexilor-setup-*.exe} is not built (make packages builds it)"
        finish
    fi
done

i686_reason=
if ! wine32_ready; then
    i686_reason=$WINE32_REASON
fi

wine_prefix_start

if ! wine_run wineboot wineboot --init; then
    show "$WORK/wineboot.err"
    fail "wineboot --init failed"
    finish
fi
SETUP_EXE=$WORK/$(basename "$SETUP")
cp "$SETUP" "$SETUP_EXE"
cp "$CLIENT" "$WORK/registry_client.exe"
cp "$CLIENT32" "$WORK/registry_client32.exe"
if [ -z "$i686_reason" ] && ! wine32_prefix_ok; then
    i686_reason="wineboot did not set up the prefix's 32-bit side (no syswow64/kernel32.dll)"
fi
DRIVE_C=$WINEPREFIX/drive_c
DEFAULT_DIR='C:\Program Files\Vexilor'
OTHER_DIR='C:\Vexilor Test'

# A value as "TYPE DATA", empty when it is missing.
reg_value() { # view key name
    wine_run reg-query reg query "$2" /v "$3" "/reg:$1"
    tr -d '\r' <"$WORK/reg-query.out" | sed -n "s/^    $3    \(REG_[A-Z_]*\)    /\1 /p"
}

# The key exists in the view.
reg_key() { # view key
    wine_run reg-key reg query "$2" "/reg:$1"
}

# The device's values in one view, naming the installation in `folder`.
check_registration() { # view folder library-dir what
    bad=
    for expected in "Name|REG_SZ Vexilor" "Vendor|REG_SZ Vexilor" \
        "FunctionLibrary|REG_SZ $2\\$3\\vexilor0404.dll" \
        "ConfigApplication|REG_SZ $2\\fwupdate.exe" \
        "CAN|REG_DWORD 0x1" "ISO15765|REG_DWORD 0x1" "ISO9141|REG_DWORD 0x1" \
        "ISO14230|REG_DWORD 0x1"; do
        name=${expected%%|*}
        actual=$(reg_value "$1" "$DEVICE" "$name")
        [ "$actual" = "${expected#*|}" ] || bad="$bad $name='$actual'"
    done
    if [ -z "$bad" ]; then
        pass "$4: reg query finds the device's values in the $1-bit view"
    else
        fail "$4: in the $1-bit view:$bad"
    fi
}

# The files of an installation, below its folder.
cat >"$WORK/files.expected" <<'EOF'
LICENSE.txt
README.md
Registration.md
fwupdate.exe
include/j2534.h
include/j2534_0404.h
include/platform/export.h
uninstall.exe
x64/vexilor.exe
x64/vexilor0404.dll
x64/zorb32.dll
x86/vexilor0404.dll
x86/zorb32.dll
EOF
check_files() { # unix folder what
    (cd "$1" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$WORK/files.actual"
    if cmp -s "$WORK/files.expected" "$WORK/files.actual"; then
        pass "$2: the expected files in the installation folder"
    else
        fail "$2: files in the installation folder (- expected, + found)"
        diff "$WORK/files.expected" "$WORK/files.actual" | sed -n -e 's/^< /    - /p' -e 's/^> /    + /p'
    fi
}

# The uninstall entry names the folder and the version.
check_entry() { # folder what
    bad=
    version=$(basename "$SETUP" .exe)
    version=${version#vexilor-setup-}
    for expected in "DisplayName|REG_SZ Vexilor" "DisplayVersion|REG_SZ $version" \
        "Publisher|REG_SZ Vexilor" "UninstallString|REG_SZ \"$1\\uninstall.exe\"" \
        "QuietUninstallString|REG_SZ \"$1\\uninstall.exe\" /S"; do
        name=${expected%%|*}
        actual=$(reg_value 64 "$UNINSTALL" "$name")
        [ "$actual" = "${expected#*|}" ] || bad="$bad $name='$actual'"
    done
    if [ -z "$bad" ]; then
        pass "$2: listed among the installed programs"
    else
        fail "$2: the Uninstall entry:$bad"
    fi
}

run_setup() { # name what args...
    name=$1
    what=$2
    shift 2
    if wine_run "$name" "$SETUP_EXE" "$@"; then
        return 0
    fi
    fail "$what: the installer failed (exit status $?)"
    show "$WORK/$name.out"
    show "$WORK/$name.err"
    return 1
}

# --- 1. Another device ------------------------------------------------------------

other_ok=true
for view in 32 64; do
    wine_run other-$view reg add "$OTHER" /v Name /t REG_SZ /d "Another device" /f "/reg:$view" ||
        other_ok=false
    wine_run other-lib-$view reg add "$OTHER" /v FunctionLibrary /t REG_SZ \
        /d 'C:\Another\another.dll' /f "/reg:$view" || other_ok=false
done
if ! $other_ok; then
    fail "reg add of another device failed"
    finish
fi

# --- 2. Silent install ------------------------------------------------------------

if run_setup setup1 "/S install" /S; then
    check_files "$DRIVE_C/Program Files/Vexilor" "/S install"
    check_registration 32 "$DEFAULT_DIR" x86 "/S install"
    check_registration 64 "$DEFAULT_DIR" x64 "/S install"
    check_entry "$DEFAULT_DIR" "/S install"
fi

# --- 3. The client ----------------------------------------------------------------

SIM=$NATIVE_DIR/sim/vexilor-sim
COM_LINK=$WINEPREFIX/dosdevices/com$PORT
"$SIM" --link "$COM_LINK" >"$WORK/sim.out" 2>"$WORK/sim.err" </dev/null &
SIM_PID=$!
tries=0
while [ ! -L "$COM_LINK" ] && [ $tries -lt 100 ] && kill -0 "$SIM_PID" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
done
# One client run: it must name the library the view holds and read the VIN.
run_registry_client() { # arch program library-folder
    wine_run "client-$1" "$WORK/$2" Vexilor "COM$PORT"
    status=$?
    tr -d '\r' <"$WORK/client-$1.out" >"$WORK/client-$1.txt"
    if [ $status -eq 0 ] && grep -qxF "library $DEFAULT_DIR\\$3\\vexilor0404.dll" "$WORK/client-$1.txt" &&
        grep -qxF "vin $VIN" "$WORK/client-$1.txt" && grep -q '^device Another: Another device, ' "$WORK/client-$1.txt"; then
        pass "$1: a J2534 client finds the device in the registry and reads the VIN through the installed $3 library"
    else
        fail "$1: the J2534 client through the registry (exit status $status)"
        show "$WORK/client-$1.txt"
        show "$WORK/client-$1.err"
    fi
}
if [ -L "$COM_LINK" ]; then
    run_registry_client x86_64 registry_client.exe x64
    if [ -n "$i686_reason" ]; then
        skip "i686: the J2534 client through the registry: $i686_reason"
    else
        WINE_LOADER=$WINE32
        run_registry_client i686 registry_client32.exe x86
        WINE_LOADER=
    fi
else
    fail "the J2534 client: vexilor-sim did not start"
    show "$WORK/sim.err"
fi
kill "$SIM_PID" 2>/dev/null
wait "$SIM_PID" 2>/dev/null
SIM_PID=

# --- 4. Re-installs -------------------------------------------------------------

wine_run set-1 reg add "$DEVICE" /v SuppressPopups /t REG_DWORD /d 0 /f /reg:32
wine_run set-2 reg add "$DEVICE" /v BluetoothID /t REG_SZ /d RN42-TEST /f /reg:64
wine_run set-3 reg add "$DEVICE" /v Debug /t REG_SZ /d "" /f /reg:64
wine_run set-4 reg add "$DEVICE" /v Name /t REG_SZ /d Changed /f /reg:32

# The settings (and the port the command line gave) in both views.
check_settings() { # what
    bad=
    for expected in "32|SuppressPopups|REG_DWORD 0x0" "64|BluetoothID|REG_SZ RN42-TEST" \
        "64|Debug|REG_SZ " "32|BluetoothPort|REG_DWORD 0x9" "64|BluetoothPort|REG_DWORD 0x9"; do
        view=${expected%%|*}
        rest=${expected#*|}
        name=${rest%%|*}
        actual=$(reg_value "$view" "$DEVICE" "$name")
        [ "$actual" = "${rest#*|}" ] || bad="$bad $view-bit $name='$actual'"
    done
    if [ -z "$bad" ]; then
        pass "$1: the settings written before are still there"
    else
        fail "$1: settings:$bad"
    fi
}

if wine_run setup-bad "$SETUP_EXE" /S /BluetoothPort=x; then
    fail "the installer accepts /BluetoothPort=x"
elif [ -n "$(reg_value 32 "$DEVICE" BluetoothPort)" ] ||
    [ "$(reg_value 32 "$DEVICE" Name)" != "REG_SZ Changed" ]; then
    fail "the installer refused /BluetoothPort=x but changed the registry"
else
    pass "the installer refuses /BluetoothPort=x and changes nothing"
fi

if run_setup setup2 "re-install" /S /BluetoothPort=9; then
    check_files "$DRIVE_C/Program Files/Vexilor" "re-install"
    check_registration 32 "$DEFAULT_DIR" x86 "re-install"
    check_settings "re-install"
fi

# NSIS takes /D= unquoted, to the end of the command line: given as words,
# wine64 joins them with blanks and quotes none.
if run_setup setup3 "re-install with /D=" /S $(printf "%s" "/D=$OTHER_DIR"); then
    if [ -e "$DRIVE_C/Program Files/Vexilor" ]; then
        fail "re-install with /D=: the previous folder is still there"
        (cd "$DRIVE_C/Program Files/Vexilor" && find . | sed 's/^/    | /')
    else
        pass "re-install with /D=: the previous folder is gone"
    fi
    check_files "$DRIVE_C/Vexilor Test" "re-install with /D="
    check_registration 32 "$OTHER_DIR" x86 "re-install with /D="
    check_registration 64 "$OTHER_DIR" x64 "re-install with /D="
    check_entry "$OTHER_DIR" "re-install with /D="
    check_settings "re-install with /D="
fi

# --- 5. Silent uninstall ----------------------------------------------------------

quiet=$(reg_value 64 "$UNINSTALL" QuietUninstallString)
quiet=${quiet#REG_SZ }
# "<program>" <arguments>
program=${quiet#\"}
program=${program%%\"*}
arguments=${quiet##*\" }
if [ -z "$program" ] || [ "$arguments" != /S ]; then
    fail "uninstall: no QuietUninstallString ('$quiet')"
    finish
fi
wine_run uninstall-folder winepath -u "${program%\\*}"
folder=$(tr -d '\r' <"$WORK/uninstall-folder.out")
wine_run uninstall "$program" $arguments
# The uninstaller runs on from a copy of itself; the folder goes last.
tries=0
while [ -n "$folder" ] && [ -e "$folder" ] && [ $tries -lt $((UNINSTALL_WAIT * 10)) ]; do
    sleep 0.1
    tries=$((tries + 1))
done
left=$(cd "$DRIVE_C" && find "Vexilor Test" "Program Files/Vexilor" 2>/dev/null | tr '\n' ' ')
if [ -z "$left" ]; then
    pass "uninstall: no file of ours left"
else
    fail "uninstall: files left: $left"
    show "$WORK/uninstall.err"
fi
keys=
for view in 32 64; do
    reg_key "$view" "$DEVICE" && keys="$keys $view-bit:$DEVICE"
done
reg_key 64 "$UNINSTALL" && keys="$keys $UNINSTALL"
if [ -z "$keys" ]; then
    pass "uninstall: no key of ours left"
else
    fail "uninstall: keys left:$keys"
fi
others=true
for view in 32 64; do
    [ "$(reg_value "$view" "$OTHER" Name)" = "REG_SZ Another device" ] || others=false
done
if $others; then
    pass "uninstall: the other device's keys are still there"
else
    fail "uninstall: the other device's keys are gone"
fi

finish
