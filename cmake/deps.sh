#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -e
PACKAGES="cmake make g++ pkg-config git libgtest-dev libgmock-dev googletest \
libbenchmark-dev nlohmann-json3-dev libcli11-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64 clang libclang-rt-14-dev valgrind \
nsis lintian dpkg-dev file help2man python3-can python3-serial \
python3-build python3-setuptools python3-wheel"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
cmd="apt-get install -y$missing"
if [ "$(id -u)" = 0 ]; then
    echo "installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $cmd -qq >/dev/null
else
    echo "missing Debian packages; run as root:"
    echo "  apt-get update && $cmd"
    exit 1
fi
