#!/bin/sh
# Runs lintian on every Debian package in a folder, pedantic: no tag of any
# level may remain, informational and pedantic ones included (each override
# the packages carry is justified in its override file, and an override that
# no longer matches is itself reported).
#   run_lintian.sh LINTIAN DEBS_DIR
set -eu
lintian=$1
debs=$2
set -- "$debs"/*.deb
[ -f "$1" ] || { echo "FAIL: no Debian packages in $debs" >&2; exit 1; }
if ! report=$("$lintian" --pedantic --fail-on error,warning,info,pedantic \
        --display-level '>=pedantic' "$@" 2>&1); then
    echo "FAIL: lintian --pedantic reports:" >&2
    echo "$report" >&2
    exit 1
fi
echo "$report" | grep -v 'running with root privileges' || true
echo "ok: lintian --pedantic reports nothing on $(echo "$@" | xargs -n1 basename | tr '\n' ' ')"
