#!/bin/sh
# A packaging step that fails leaves no package behind: cpack makes the
# plug-in's package with an objcopy that fails, so the finishing step fails
# at the first package, and not one package may be left in the folder, where
# an installation would take a half-finished set.
#   check_failed_packaging.sh CPACK CPACK_CONFIG WORK
set -eu
cpack=$1
config=$2
work=$3
rm -rf "$work"
if "$cpack" -G DEB --config "$config" -B "$work" -D CPACK_COMPONENTS_ALL=plugin \
        -D CPACK_ZEL_OBJCOPY=false >"$work.log" 2>&1; then
    echo "FAIL: cpack succeeded although objcopy failed:" >&2
    cat "$work.log" >&2
    exit 1
fi
grep -q "No package was left" "$work.log" || {
    echo "FAIL: cpack failed, but not in the finishing step:" >&2
    cat "$work.log" >&2
    exit 1
}
left=$(find "$work" -name '*.deb')
[ -z "$left" ] || {
    echo "FAIL: the failed packaging left packages behind: $left" >&2
    exit 1
}
rm -rf "$work" "$work.log"
echo "ok: a failed packaging step leaves no package behind"
