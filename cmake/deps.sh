#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get itself; otherwise it prints the commands to run.
#
# The 32-bit Windows programs run under Wine's i386 side (wine32:i386). On a
# kernel that runs no 32-bit code they run through qemu-user, which must be
# version 10 or later (7.2, the release's own, fails to map Wine's shared user
# data): it comes from the release's backports suite, read from the mirror
# the machine's apt sources already name. Where the kernel runs 32-bit code
# itself, qemu is not needed and not installed.
set -e
PACKAGES="cmake make g++ pkg-config git libgtest-dev libgmock-dev googletest \
libbenchmark-dev nlohmann-json3-dev libcli11-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64 clang libclang-rt-14-dev valgrind \
nsis lintian dpkg-dev file help2man python3-can python3-serial \
python3-build python3-setuptools python3-wheel"
# The 32-bit side, on amd64 hosts only.
PACKAGES_I386="wine32:i386"
QEMU_PACKAGE=qemu-user
QEMU_MIN_VERSION=1:10
I386_LOADER=/lib/ld-linux.so.2
BACKPORTS_LIST=/etc/apt/sources.list.d/vexilor-backports.sources

installed() { # package
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
host_arch=$(dpkg --print-architecture)

missing=""
for p in $PACKAGES; do
    installed "$p" || missing="$missing $p"
done
need_i386=false
if [ "$host_arch" = amd64 ]; then
    for p in $PACKAGES_I386; do
        installed "$p" || { missing="$missing $p"; need_i386=true; }
    done
fi

# 32-bit code runs here (the kernel's own or through a registered emulator):
# the i386 loader, which wine32:i386 brings, starts.
runs_32bit() {
    [ -x "$I386_LOADER" ] && "$I386_LOADER" --version >/dev/null 2>&1
}

# qemu-user must come from backports: an amd64 host whose kernel runs no
# 32-bit code, without qemu-user 10.
qemu_needed() {
    [ "$host_arch" = amd64 ] || return 1
    runs_32bit && return 1
    qemu_version=$(dpkg-query -W -f='${Version}' "$QEMU_PACKAGE" 2>/dev/null || true)
    ! installed "$QEMU_PACKAGE" || ! dpkg --compare-versions "$qemu_version" ge "$QEMU_MIN_VERSION"
}

# The URI and the Signed-By of the first apt source that carries the
# release's own suite, in either source format.
release_source() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v suite="$codename" '
            $1 == "deb" {
                i = 2; signed = ""
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
                        if ($i ~ /\]$/) break
                    }
                    i++
                }
                if ($(i + 1) == suite) { print $i, signed; exit }
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$codename" '
            function check() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
                    split(uris, u, " "); print u[1], signed; found = 1; exit
                }
                types = suites = uris = signed = ""
            }
            /^[[:space:]]*$/ { check(); next }
            /^#/ { next }
            tolower($1) == "types:"     { $1 = ""; types = $0; sub(/^ /, "", types) }
            tolower($1) == "suites:"    { $1 = ""; suites = $0; sub(/^ /, "", suites) }
            tolower($1) == "uris:"      { $1 = ""; uris = $0; sub(/^ /, "", uris) }
            tolower($1) == "signed-by:" { signed = $2 }
            END { if (!found) check() }' "$f"
    done | head -n 1
}

backports_listed() {
    grep -rqsE "^[^#]*[[:space:]]${codename}-backports([[:space:]]|$)" \
        /etc/apt/sources.list /etc/apt/sources.list.d/
}

if [ -z "$missing" ] && ! qemu_needed; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages; run as root:"
    $need_i386 && echo "  dpkg --add-architecture i386"
    echo "  apt-get update"
    [ -n "$missing" ] && echo "  apt-get install -y$missing"
    if $need_i386 || qemu_needed; then
        echo "  and, where the kernel runs no 32-bit code ($I386_LOADER --version fails), from the"
        echo "  ${codename}-backports suite of your Debian mirror: apt-get install -y -t ${codename}-backports $QEMU_PACKAGE"
    fi
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ -n "$missing" ]; then
    if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    echo "installing:$missing"
    apt-get update -qq
    apt-get install -y -qq $missing >/dev/null
fi
if qemu_needed; then
    if ! backports_listed; then
        set -- $(release_source)
        if [ -z "$1" ]; then
            echo "deps: no apt source names the ${codename} suite; cannot add ${codename}-backports" >&2
            exit 1
        fi
        {
            echo "Types: deb"
            echo "URIs: $1"
            echo "Suites: ${codename}-backports"
            echo "Components: main"
            if [ -n "$2" ]; then echo "Signed-By: $2"; fi
        } >"$BACKPORTS_LIST"
    fi
    echo "installing: $QEMU_PACKAGE from ${codename}-backports (this kernel runs no 32-bit code)"
    apt-get update -qq
    apt-get install -y -qq -t "${codename}-backports" "$QEMU_PACKAGE" >/dev/null
fi
exit 0
