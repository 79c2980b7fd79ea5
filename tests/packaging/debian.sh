#!/bin/sh
# The Debian package as a user gets it (make packages builds it):
#
# 1. Its contents (dpkg-deb -c): exactly the expected files and links, owned
#    by root, programs and libraries with the modes Debian wants.
# 2. Its control fields: dependencies computed (libc6 among them), a shlibs
#    file naming both sonames.
# 3. Extracted into a temporary root (dpkg-deb -x): each library's soname is
#    its file name; the shipped registration's FUNCTION_LIB names the shipped
#    04.04 library; examples/read_vin.py, finding the library through that
#    registration (its path taken below the temporary root), reads the VIN
#    from the packaged vexilor-sim; the packaged vexilor-fwupdate finds that
#    interface up to date and prints its versions; Debian's python3-can, with
#    the packaged Python folder on its path, finds the packaged interface by
#    its entry point (can.Bus(interface="vexilor")), which loads the library
#    through the registration and gets the engine's answer to a request.
# 4. lintian runs on the package: no error; its warnings are printed.
#
# Ends with the line "debian: N passed, N failed"; the exit status is nonzero
# when anything failed.
#
# Settings (environment): DEB (default build/packages/vexilor_<version>_amd64.deb,
# the only one there), NATIVE_DIR (the build tree whose vexilor-image tells
# the carried image; default build/dev).

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${NATIVE_DIR:=$ROOT/build/dev}"
if [ -z "$DEB" ]; then
    DEB=$(ls "$ROOT"/build/packages/vexilor_*_amd64.deb 2>/dev/null | head -n 1)
fi
PORT=3
VIN=VXLSIM00000000001

. "$ROOT/tests/support/suite.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexilor-deb.XXXXXX") || exit 1
trap suite_cleanup EXIT
trap 'exit 130' INT TERM

finish() {
    echo "debian: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

if [ -z "$DEB" ] || [ ! -f "$DEB" ]; then
    fail "no package in build/packages (make packages builds it)"
    finish
fi
for tool in dpkg-deb lintian python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        fail "$tool not found (make deps installs it)"
        finish
    fi
done

# --- 1. Contents --------------------------------------------------------------

cat >"$WORK/expected" <<'EOF'
./usr/
./usr/bin/
./usr/bin/vexilor
./usr/bin/vexilor-fwupdate
./usr/bin/vexilor-sim
./usr/include/
./usr/include/vexilor/
./usr/include/vexilor/j2534.h
./usr/include/vexilor/j2534_0404.h
./usr/include/vexilor/platform/
./usr/include/vexilor/platform/export.h
./usr/lib/
./usr/lib/libvexilor0404.so -> libvexilor0404.so.1
./usr/lib/libvexilor0404.so.1
./usr/lib/libzorb32.so -> libzorb32.so.1
./usr/lib/libzorb32.so.1
./usr/share/
./usr/share/doc/
./usr/share/doc/vexilor/
./usr/share/doc/vexilor/README.md
./usr/share/doc/vexilor/changelog.gz
./usr/share/doc/vexilor/copyright
./usr/share/doc/vexilor/registration.md
./usr/share/doc/vexilor/vexilor-settings.example.json
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vexilor-fwupdate.1.gz
./usr/share/man/man1/vexilor-sim.1.gz
./usr/share/man/man1/vexilor.1.gz
./usr/share/vexilor/
./usr/share/vexilor/vexilor.json
EOF
# The python-can interface: its module and the .dist-info of its version.
version=$(dpkg-deb -f "$DEB" Version)
python_dir=./usr/lib/python3/dist-packages
dist_info=$python_dir/python_can_vexilor-$version.dist-info
for entry in ./usr/lib/python3/ $python_dir/ $dist_info/ $dist_info/METADATA $dist_info/RECORD \
    $dist_info/WHEEL $dist_info/entry_points.txt $dist_info/top_level.txt $python_dir/vexilor_can/ \
    $python_dir/vexilor_can/__init__.py $python_dir/vexilor_can/bus.py $python_dir/vexilor_can/j2534.py; do
    echo "$entry" >>"$WORK/expected"
done
LC_ALL=C sort -o "$WORK/expected" "$WORK/expected"
if ! dpkg-deb -c "$DEB" >"$WORK/contents" 2>"$WORK/contents.err"; then
    fail "dpkg-deb -c $DEB"
    show "$WORK/contents.err"
    finish
fi
# Mode, owner and path (with a link's target) of each entry.
awk '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, path }' \
    "$WORK/contents" >"$WORK/entries"
cut -d' ' -f3- "$WORK/entries" | LC_ALL=C sort >"$WORK/actual"
if cmp -s "$WORK/expected" "$WORK/actual"; then
    pass "dpkg-deb -c lists the $(wc -l <"$WORK/actual" | tr -d ' ') expected entries"
else
    fail "dpkg-deb -c: entries differ from the expected ones (- expected, + in the package)"
    diff "$WORK/expected" "$WORK/actual" | sed -n -e 's/^< /    - /p' -e 's/^> /    + /p'
fi
# Owned by root; programs rwxr-xr-x, libraries and documents rw-r--r--.
wrong=$(awk '
    $2 != "root/root" { print $3 ": owner " $2; next }
    $3 ~ /\/$/ || $1 ~ /^l/ { next }
    $3 ~ /\/bin\// { if ($1 != "-rwxr-xr-x") print $3 ": mode " $1; next }
    { if ($1 != "-rw-r--r--") print $3 ": mode " $1 }' "$WORK/entries")
if [ -z "$wrong" ]; then
    pass "entries owned by root, programs 755, libraries and documents 644"
else
    fail "ownership or modes: $wrong"
fi

# --- 2. Control fields ----------------------------------------------------------

depends=$(dpkg-deb -f "$DEB" Depends)
case $depends in
*"libc6 (>="*) pass "Depends computed: $depends" ;;
*) fail "Depends lacks the computed libc6 dependency: '$depends'" ;;
esac
mkdir -p "$WORK/control"
dpkg-deb -e "$DEB" "$WORK/control"
if grep -qx "libvexilor0404 1 vexilor (>= $version)" "$WORK/control/shlibs" 2>/dev/null &&
    grep -qx "libzorb32 1 vexilor (>= $version)" "$WORK/control/shlibs"; then
    pass "shlibs names libvexilor0404.so.1 and libzorb32.so.1"
else
    fail "shlibs does not name both libraries"
    show "$WORK/control/shlibs"
fi

# --- 3. Extracted and used --------------------------------------------------------

PKG=$WORK/root
dpkg-deb -x "$DEB" "$PKG"
sonames_ok=true
for lib in libvexilor0404.so.1 libzorb32.so.1; do
    soname=$(readelf -d "$PKG/usr/lib/$lib" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    if [ "$soname" != "$lib" ]; then
        sonames_ok=false
        echo "    | $lib: soname '$soname'"
    fi
done
if $sonames_ok; then
    pass "each library's soname is its file name"
else
    fail "library sonames"
fi

# The shipped registration, as a user copies it into ~/.passthru/, but with
# the library found below the temporary root.
registration=$PKG/usr/share/vexilor/vexilor.json
for file in "$registration" "$PKG/usr/share/doc/vexilor/vexilor-settings.example.json"; do
    library=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["FUNCTION_LIB"])' \
        "$file" 2>"$WORK/json.err")
    if [ "$library" = /usr/lib/libvexilor0404.so.1 ] && [ -f "$PKG$library" ]; then
        pass "${file#$PKG} names the shipped 04.04 library ($library)"
    else
        fail "${file#$PKG}: FUNCTION_LIB is '$library'"
        show "$WORK/json.err"
    fi
done
mkdir -p "$WORK/passthru" "$WORK/dosdevices"
python3 -c 'import json, sys
registration = json.load(open(sys.argv[1]))
registration["FUNCTION_LIB"] = sys.argv[2] + registration["FUNCTION_LIB"]
json.dump(registration, open(sys.argv[3], "w"), indent=2)' \
    "$registration" "$PKG" "$WORK/passthru/vexilor.json"

IMAGE_TOOL=$NATIVE_DIR/updater/vexilor-image
if [ ! -x "$IMAGE_TOOL" ]; then
    fail "$IMAGE_TOOL not built (make build builds it)"
    finish
fi
image_version=$("$IMAGE_TOOL" --version)
"$PKG/usr/bin/vexilor-sim" --link "$WORK/dosdevices/com$PORT" --version "$image_version" \
    --new-version "$image_version" --image-size "$("$IMAGE_TOOL" --size)" \
    --image-crc "$("$IMAGE_TOOL" --crc)" >"$WORK/sim.out" 2>"$WORK/sim.err" </dev/null &
SIM_PID=$!
tries=0
while [ ! -L "$WORK/dosdevices/com$PORT" ] && [ $tries -lt 100 ] && kill -0 "$SIM_PID" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
done
if [ ! -L "$WORK/dosdevices/com$PORT" ]; then
    fail "the packaged vexilor-sim did not start"
    show "$WORK/sim.err"
    finish
fi

export VEXILOR_PASSTHRU_DIR="$WORK/passthru" VEXILOR_DOSDEVICES="$WORK/dosdevices"
python3 "$ROOT/examples/read_vin.py" "COM$PORT" >"$WORK/read_vin.out" 2>&1
status=$?
if [ $status -eq 0 ] && grep -qx "  VIN $VIN" "$WORK/read_vin.out"; then
    pass "read_vin.py reads the VIN through the registered library from the packaged vexilor-sim"
else
    fail "read_vin.py through the registered library (exit status $status)"
    show "$WORK/read_vin.out"
fi

"$PKG/usr/bin/vexilor-fwupdate" </dev/null >"$WORK/fwupdate.out" 2>&1
status=$?
if [ $status -eq 0 ] && grep -q "^Firmware: $image_version " "$WORK/fwupdate.out"; then
    pass "the packaged vexilor-fwupdate finds the interface up to date"
else
    fail "the packaged vexilor-fwupdate (exit status $status)"
    show "$WORK/fwupdate.out"
fi

# python-can (Debian's python3-can) finds the packaged interface by its entry
# point in the packaged .dist-info, and the interface the packaged library
# through the registration.
if ! /usr/bin/python3 -c 'import can' 2>/dev/null; then
    fail "python3-can is not installed (make deps installs it)"
else
    PYTHONPATH="$PKG/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - \
        "$PKG" "$PORT" >"$WORK/python.out" 2>&1 <<'EOF'
import os, sys, time
import can
root, port = sys.argv[1], int(sys.argv[2])
with can.Bus(interface="vexilor", channel="hs", port=port) as bus:
    module = os.path.realpath(sys.modules[type(bus).__module__].__file__)
    print("module", "packaged" if module.startswith(os.path.realpath(root)) else module)
    bus.send(can.Message(arbitration_id=0x7E0, data=[2, 0x10, 1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA],
                         is_extended_id=False))
    end = time.monotonic() + 5
    while time.monotonic() < end:
        msg = bus.recv(0.5)
        if msg is not None and msg.arbitration_id == 0x7E8:
            print("answer", bytes(msg.data).hex(" ").upper())
            break
EOF
    if grep -qx "module packaged" "$WORK/python.out" &&
        grep -qx "answer 06 50 01 00 32 01 F4 AA" "$WORK/python.out"; then
        pass "can.Bus(interface=\"vexilor\") finds the packaged interface and the vehicle answers it"
    else
        fail "the packaged python-can interface"
        show "$WORK/python.out"
    fi
fi

# --- 4. lintian -------------------------------------------------------------------

lintian --fail-on error "$DEB" >"$WORK/lintian.out" 2>&1
status=$?
if [ $status -eq 0 ] && ! grep -q '^E: ' "$WORK/lintian.out"; then
    pass "lintian: no error ($(grep -c '^W: ' "$WORK/lintian.out") warnings)"
else
    fail "lintian (exit status $status)"
fi
show "$WORK/lintian.out"

finish
