#!/bin/sh
# An earlier build's packages upgrade to this build's with dpkg, as apt does:
# the plug-in, stand-ins, simulator, kit and fault builds are made again with the version
# an earlier build has (OLD_VERSION: the last release before this build), and
# installed into a scratch root; then this build's are installed over them,
# with nothing forced, and dpkg must hold this build's version of each.
#   check_upgrade.sh DEBS_DIR OLD_VERSION HELPERS_DIR
set -eu
debs=$1
old=$2
helpers=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
. "$helpers/scratch_root.sh"
scratch_root "$work/root"

packages="zel-ta-swdownload zel-swdownload-standins zel-swdownload-sim zel-swdownload-dev
    zel-ta-swdownload-faults"
new_debs=""
old_debs=""
for name in $packages; do
    set -- "$debs"/"$name"_*.deb
    [ -f "$1" ] || { echo "FAIL: no package $name in $debs" >&2; exit 1; }
    new_debs="$new_debs $1"
    version=$(dpkg-deb --field "$1" Version)
    rm -rf "$work/unpacked"
    dpkg-deb --raw-extract "$1" "$work/unpacked"
    sed -i "s/^Version: .*/Version: $old/; s/(= $version)/(= $old)/g" "$work/unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -Znone --build "$work/unpacked" "$work/${name}_old.deb" >/dev/null
    old_debs="$old_debs $work/${name}_old.deb"
done
if ! dpkg --compare-versions "$old" lt "$version"; then
    echo "FAIL: this build's version $version does not sort after $old, so apt would not upgrade." >&2
    exit 1
fi
# shellcheck disable=SC2086
report=$(dpkg_root --install $old_debs 2>&1) || {
    echo "FAIL: the packages of version $old do not install:" >&2
    echo "$report" >&2
    exit 1
}
# shellcheck disable=SC2086
report=$(dpkg_root --install $new_debs 2>&1) || {
    echo "FAIL: dpkg does not upgrade from $old to $version:" >&2
    echo "$report" >&2
    exit 1
}
status=0
for name in $packages; do
    state=$(dpkg-query --admindir="$admin" -W -f '${Status} ${Version}' "$name")
    [ "$state" = "install ok installed $version" ] || {
        echo "FAIL: after the upgrade $name is '$state', not 'install ok installed $version'." >&2
        status=1
    }
done
[ $status -eq 0 ] && echo "ok: the packages upgrade from $old to $version"
exit $status
