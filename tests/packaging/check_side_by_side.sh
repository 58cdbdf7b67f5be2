#!/bin/sh
# Installs the Multi-Arch: same packages (the plug-in, the kit and their debug
# symbols) of two architectures together into a scratch root with dpkg, as
# apt would on a machine with both architectures, and checks that dpkg lists
# both and that each plug-in is in its own architecture's module folder.
#   check_side_by_side.sh DEBS_DIR OTHER_DEBS_DIR
# Exit 77 (skipped) when OTHER_DEBS_DIR holds no packages.
set -eu
debs=$1
other=$2

packages() {
    for name in zel-ta-swdownload zel-ta-swdownload-dbgsym zel-swdownload-dev; do
        for deb in "$1"/"$name"_*.deb; do
            if [ -f "$deb" ]; then echo "$deb"; fi
        done
    done
}
ours=$(packages "$debs")
theirs=$(packages "$other")
if [ -z "$theirs" ]; then
    echo "skipped: no packages of another architecture in $other (build them there first)"
    exit 77
fi
architecture=$(dpkg-deb --field "$(echo "$ours" | head -1)" Architecture)
other_architecture=$(dpkg-deb --field "$(echo "$theirs" | head -1)" Architecture)
if [ "$architecture" = "$other_architecture" ]; then
    echo "FAIL: the packages in $debs and $other are both for $architecture." >&2
    exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() {
    dpkg --root="$root" --log=/dev/null --force-not-root "$@"
}
for arch in "$architecture" "$other_architecture"; do
    [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg_root --add-architecture "$arch"
done
# The kit depends on the simulator, which is for one architecture at a time.
# shellcheck disable=SC2086
if ! report=$(dpkg_root --force-depends --install $ours $theirs 2>&1); then
    echo "FAIL: dpkg does not install the $architecture and $other_architecture packages together:" >&2
    echo "$report" >&2
    exit 1
fi

status=0
for deb in $ours $theirs; do
    package=$(dpkg-deb --field "$deb" Package):$(dpkg-deb --field "$deb" Architecture)
    state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}' "$package" 2>&1 || true)
    [ "$state" = "install ok installed" ] || {
        echo "FAIL: $package is '$state' in the scratch root." >&2
        status=1
    }
done
for arch in "$architecture" "$other_architecture"; do
    triplet=$(dpkg-architecture --host-arch "$arch" --query DEB_HOST_MULTIARCH 2>/dev/null)
    plugin=$root/usr/lib/$triplet/zel/modules/ZEL.ta_swdownload.so
    [ -f "$plugin" ] || {
        echo "FAIL: no $arch plug-in at /usr/lib/$triplet/zel/modules/ZEL.ta_swdownload.so." >&2
        status=1
    }
done
[ $status -eq 0 ] && echo "ok: the $architecture and $other_architecture plug-ins and kits install side by side"
exit $status
