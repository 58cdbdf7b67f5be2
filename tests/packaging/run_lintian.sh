#!/bin/sh
# Runs lintian on every Debian package in a folder: no error and no warning
# may remain (the one override the plug-in package carries is justified in
# its override file).
#   run_lintian.sh LINTIAN DEBS_DIR
set -eu
lintian=$1
debs=$2
set -- "$debs"/*.deb
[ -f "$1" ] || { echo "FAIL: no Debian packages in $debs" >&2; exit 1; }
if ! report=$("$lintian" --fail-on error,warning --display-level '>=warning' "$@" 2>&1); then
    echo "FAIL: lintian reports errors or warnings:" >&2
    echo "$report" >&2
    exit 1
fi
echo "$report" | grep -v 'running with root privileges' || true
echo "ok: lintian reports no error and no warning on $(echo "$@" | xargs -n1 basename | tr '\n' ' ')"
