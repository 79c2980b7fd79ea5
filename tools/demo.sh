#!/bin/sh
# Shows the firmware updater and the library at work without hardware: a
# simulated interface that runs 53.60, with the simulated vehicle behind it,
# serves a pseudo-terminal at the cable's 750000 bit/s, linked as COM3 in a
# temporary dosdevices folder beside a temporary registration of the 04.04
# front end; fwupdate runs as a user would run it (no key is needed: stdin is
# /dev/null) and updates it; a second run finds it current and sends no image.
# Then the example clients (examples/read_vin.cpp and read_vin.py) run a
# short diagnostic session through the front end: the VIN and the battery
# voltage; and vexilor, the command-line tool, finds the interface, asks the
# engine for its VIN and watches the bus. Everything it makes lives in one
# temporary folder, removed on exit.
#
#   sh tools/demo.sh BUILD_DIR        (make demo: BUILD_DIR is build/dev)
set -u

build=${1:-build/dev}
fwupdate=$build/updater/fwupdate
image_tool=$build/updater/vexilor-image
sim=$build/sim/vexilor-sim
library=$build/passthru0404/libvexilor0404.so
example=$build/examples/read_vin
vexilor=$build/cli/vexilor
example_py=$(dirname "$0")/../examples/read_vin.py
battery_reading=1240
port=3
link_wait_tenths=50

for f in "$fwupdate" "$image_tool" "$sim" "$example" "$vexilor"; do
    if [ ! -x "$f" ]; then
        echo "demo: $f is missing; build first (make build)" >&2
        exit 1
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexilor-demo.XXXXXX") || exit 1
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

mkdir -p "$tmp/dosdevices" "$tmp/passthru"
# The registration a J2534 client would find, naming the 04.04 front end;
# fwupdate reads the settings from it (none are set here, so no debug channel
# and the usual scan).
case $library in /*) ;; *) library=$(pwd)/$library ;; esac
cat > "$tmp/passthru/vexilor.json" <<EOF
{
  "NAME": "Vexilor",
  "VENDOR": "Vexilor",
  "FUNCTION_LIB": "$library",
  "CAN": true,
  "ISO15765": true,
  "ISO9141": true,
  "ISO14230": true
}
EOF

size=$("$image_tool" --size) || exit 1
crc=$("$image_tool" --crc) || exit 1
version=$("$image_tool" --version) || exit 1

echo "== Simulated interface: firmware 53.60 on COM$port, 750000 bit/s"
echo "   expecting the carried image $version: $size bytes, CRC-32 $crc"
# Starts the simulator on the port with the options given and waits for its link.
start_sim() {
    "$sim" --link "$tmp/dosdevices/com$port" --baud 750000 --adc 1=$battery_reading "$@" \
        >"$tmp/sim.out" 2>"$tmp/sim.log" &
    sim_pid=$!
    i=0
    while [ ! -L "$tmp/dosdevices/com$port" ]; do
        i=$((i + 1))
        if [ "$i" -gt "$link_wait_tenths" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            echo "demo: the simulated interface did not start" >&2
            cat "$tmp/sim.log" >&2
            exit 1
        fi
        sleep 0.1
    done
}

stop_sim() {
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
}

start_sim --version 53.60 --new-version "$version" --image-crc "$crc" --image-size "$size" \
    --report "$tmp/report"

run_fwupdate() {
    echo
    echo "\$ fwupdate"
    start=$(date +%s)
    VEXILOR_DOSDEVICES=$tmp/dosdevices VEXILOR_PASSTHRU_DIR=$tmp/passthru "$fwupdate" </dev/null
    status=$?
    echo "(exit status $status, $(($(date +%s) - start)) s)"
    return $status
}

report() {
    sed -n "s/^$1=//p" "$tmp/report" 2>/dev/null
}

echo
echo "== First run: the interface is out of date and gets the image"
run_fwupdate
first=$?
echo "   the interface reports: version $(report version), update $(report outcome)," \
    "$(report image_bytes) image bytes in $(report image_blocks) blocks, CRC-32 $(report image_crc)"

echo
echo "== Second run: the interface is current; only its version is read"
run_fwupdate
second=$?

echo
echo "== A diagnostic session through the 04.04 front end: the VIN and the battery voltage"
echo
echo "\$ read_vin COM$port"
VEXILOR_DOSDEVICES=$tmp/dosdevices VEXILOR_PASSTHRU_DIR=$tmp/passthru "$example" "COM$port"
session=$?
echo "(exit status $session)"
session_py=0
if command -v python3 >/dev/null 2>&1; then
    echo
    echo "\$ python3 read_vin.py COM$port        (the library from the registration)"
    VEXILOR_DOSDEVICES=$tmp/dosdevices VEXILOR_PASSTHRU_DIR=$tmp/passthru \
        python3 "$example_py" "COM$port"
    session_py=$?
    echo "(exit status $session_py)"
else
    echo "(python3 not found: read_vin.py skipped)"
fi

stop_sim
echo
echo "== Simulated interface stopped after $(report updates) update(s) in all"
cat "$tmp/sim.log"
echo
echo "== vexilor, the command-line tool, on the updated interface, its vehicle's background"
echo "   traffic on"
start_sim --version "$version" --background
run_vexilor() {
    echo
    echo "\$ vexilor $*"
    VEXILOR_DOSDEVICES=$tmp/dosdevices VEXILOR_PASSTHRU_DIR=$tmp/passthru "$vexilor" "$@"
    status=$?
    echo "(exit status $status)"
    return $status
}
tool=0
run_vexilor info || tool=1
run_vexilor uds --tx 7E0 --rx 7E8 22 F1 90 || tool=1
run_vexilor uds --tx 7E0 --rx 7E8 22 12 34
[ $? -eq 5 ] || tool=1   # the ECU refuses: a negative answer, status 5
run_vexilor monitor --count 8 || tool=1

stop_sim

if [ "$first" -ne 0 ] || [ "$second" -ne 0 ] || [ "$(report outcome)" != verified ]; then
    echo "demo: the update did not complete" >&2
    exit 1
fi
if [ "$session" -ne 0 ] || [ "$session_py" -ne 0 ]; then
    echo "demo: the diagnostic session did not read the VIN" >&2
    exit 1
fi
if [ "$tool" -ne 0 ]; then
    echo "demo: vexilor did not do what it shows" >&2
    exit 1
fi
