#!/bin/sh
# Installs the packages of two architectures together into a scratch root
# with dpkg, as apt would on a machine with both, with nothing forced: the
# plug-in, the stand-ins, the kit and the fault builds of each (Multi-Arch:
# same) with their debug symbols, and the simulator (Multi-Arch: foreign) of
# this machine's architecture, which the fault builds of both depend on. The scratch root's package database starts as a copy of
# this machine's, so dpkg checks every dependency as it would here. Then a
# host is built against each installed kit (the other architecture's
# cross-built with its toolchain file) and run on that architecture's
# plug-in, under qemu where it is not this machine's; then everything is
# purged and nothing may be left.
#   check_side_by_side.sh DEBS_DIR OTHER_DEBS_DIR TOOLCHAINS_DIR CMAKE GENERATOR NATIVE_CXX CONSUMER_DIR
# CONSUMER_DIR holds the consumer project and run_consumer.cmake.
# Exit 77 (skipped) when OTHER_DEBS_DIR holds no packages, or packages of
# another version.
set -eu
debs=$1
other=$2
toolchains=$3
cmake=$4
generator=$5
native_cxx=$6
consumer=$7

same="zel-ta-swdownload zel-ta-swdownload-dbgsym zel-swdownload-standins
    zel-swdownload-standins-dbgsym zel-swdownload-dev zel-ta-swdownload-faults
    zel-ta-swdownload-faults-dbgsym"
native=$(dpkg --print-architecture)
packages() {
    for name in $same zel-swdownload-sim zel-swdownload-sim-dbgsym; do
        for deb in "$1"/"$name"_*.deb; do
            [ -f "$deb" ] || continue
            case "$name" in
                zel-swdownload-sim*)
                    [ "$(dpkg-deb --field "$deb" Architecture)" = "$native" ] || continue ;;
            esac
            echo "$deb"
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
version=$(dpkg-deb --field "$(echo "$ours" | head -1)" Version)
other_version=$(dpkg-deb --field "$(echo "$theirs" | head -1)" Version)
if [ "$version" != "$other_version" ]; then
    # Multi-Arch: same packages of two architectures install together only
    # at one version, so the other build is of another commit.
    echo "skipped: the packages in $other are of version $other_version, this build's of $version (build both at one commit)"
    exit 77
fi
if [ "$architecture" = "$other_architecture" ]; then
    echo "FAIL: the packages in $debs and $other are both for $architecture." >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
. "$consumer/scratch_root.sh"
scratch_root "$work/root"
for arch in "$architecture" "$other_architecture"; do
    [ "$arch" = "$native" ] || dpkg_root --print-foreign-architectures | grep -q -x "$arch" ||
        dpkg_root --add-architecture "$arch"
done
# shellcheck disable=SC2086
if ! report=$(dpkg_root --install $ours $theirs 2>&1); then
    echo "FAIL: dpkg does not install the $architecture and $other_architecture packages together:" >&2
    echo "$report" >&2
    exit 1
fi

status=0
installed=""
for deb in $ours $theirs; do
    package=$(dpkg-deb --field "$deb" Package):$(dpkg-deb --field "$deb" Architecture)
    installed="$installed $package"
    state=$(dpkg-query --admindir="$admin" -W -f '${Status}' "$package" 2>&1 || true)
    [ "$state" = "install ok installed" ] || {
        echo "FAIL: $package is '$state' in the scratch root." >&2
        status=1
    }
done

# A host against each kit, built and run as an integrator does.
for arch in "$architecture" "$other_architecture"; do
    triplet=$(dpkg-architecture --host-arch "$arch" --query DEB_HOST_MULTIARCH 2>/dev/null)
    plugin=$root/usr/lib/$triplet/zel/modules/ZEL.ta_swdownload.so
    if [ "$arch" = "$native" ]; then
        set -- -DCXX="$native_cxx"
    else
        cpu=$(dpkg-architecture --host-arch "$arch" --query DEB_HOST_GNU_CPU 2>/dev/null)
        emulator=$(command -v "qemu-$cpu" || command -v "qemu-$cpu-static" || true)
        [ -f "$toolchains/$triplet.cmake" ] && [ -n "$emulator" ] || {
            echo "FAIL: no toolchain file $toolchains/$triplet.cmake or no qemu-$cpu to build and run a host for $arch." >&2
            status=1
            continue
        }
        set -- -DTOOLCHAIN="$toolchains/$triplet.cmake" -DEMULATOR="$emulator"
    fi
    if ! log=$("$cmake" -DSOURCE="$consumer/consumer" -DWORK="$work/consumer-$arch" \
            -DGENERATOR="$generator" -DCONSUME=package -DPREFIX="$root/usr" -DPLUGIN="$plugin" \
            -DBUILD_TREE_ONLY=ON "$@" -P "$consumer/run_consumer.cmake" 2>&1); then
        echo "FAIL: a host built against the $arch kit in the scratch root did not run:" >&2
        echo "$log" | tail -30 >&2
        status=1
    elif ! echo "$log" | grep -q "host: completion reported"; then
        echo "FAIL: the $arch host ran but reported no completion:" >&2
        echo "$log" | tail -30 >&2
        status=1
    fi
done

# shellcheck disable=SC2086
if ! report=$(dpkg_root --purge $installed 2>&1); then
    echo "FAIL: dpkg does not purge the packages:" >&2
    echo "$report" >&2
    exit 1
fi
left=$(find "$root" -path "$admin" -prune -o ! -type d -print)
[ -z "$left" ] || {
    echo "FAIL: purging the packages left files behind:" >&2
    echo "$left" >&2
    status=1
}
[ $status -eq 0 ] && echo "ok: the $architecture and $other_architecture plug-ins, stand-ins, kits and fault builds install side by side with the $native simulator, unforced; a host built against each runs; all purge cleanly"
exit $status
