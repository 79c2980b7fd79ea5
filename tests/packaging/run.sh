#!/bin/sh
# The packages' suites: the Debian package (debian.sh) and the Windows
# installer under Wine (windows.sh), both run whatever the other's outcome.
# The exit status is nonzero when either failed.
dir=$(dirname "$0")
status=0
sh "$dir/debian.sh" || status=1
sh "$dir/windows.sh" || status=1
exit $status
