#!/bin/sh
# Checks what each Debian package holds and declares.
#   check_debs.sh DEBS_DIR LIBDIR ARCHITECTURE
# - every package is of the target's architecture, with its own synopsis;
#   the plug-in and the kit are Multi-Arch: same;
# - the plug-in package: exactly the plug-in (stripped, no run path) in the
#   target's module folder, its copyright, changelogs and lintian override; it
#   depends on no package of ours, since the controller's platform provides
#   the libraries it links;
# - the simulator holds its man page, completion and README, the kit its
#   pkg-config files in the target's folder and the integrator's guide;
# - the simulator depends on the plug-in package and the kit on the
#   simulator, each of the same version; the simulator carries the scenario
#   reference;
# - each -dbgsym package holds the debug information of every binary of its
#   package, under the build id the stripped binary carries;
# - no package runs a maintainer script (no ldconfig for a private folder).
set -eu
debs=$1
libdir=$2
architecture=$3
status=0

fail() {
    echo "FAIL: $1" >&2
    status=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

find_deb() {
    set -- "$debs"/"$1"_*.deb
    [ -f "$1" ] || { echo "FAIL: no package $1 in $debs" >&2; exit 1; }
    echo "$1"
}
plugin_deb=$(find_deb zel-ta-swdownload)
sim_deb=$(find_deb zel-swdownload-sim)
dev_deb=$(find_deb zel-swdownload-dev)
version=$(dpkg-deb --field "$plugin_deb" Version)

contents=$(dpkg-deb --contents "$plugin_deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(printf '%s\n' \
    "./usr/$libdir/zel/modules/ZEL.ta_swdownload.so" \
    ./usr/share/doc/zel-ta-swdownload/changelog.Debian.gz \
    ./usr/share/doc/zel-ta-swdownload/changelog.gz \
    ./usr/share/doc/zel-ta-swdownload/copyright \
    ./usr/share/lintian/overrides/zel-ta-swdownload | sort)
[ "$contents" = "$expected" ] || fail "the plug-in package should hold exactly
$expected
but holds
$contents"

# The man page sends the reader to the scenario reference; the package holds it.
scenarios_doc=./usr/share/doc/zel-swdownload-sim/SCENARIOS.md
dpkg-deb --contents "$sim_deb" | awk '{ print $6 }' | grep -q -x -F "$scenarios_doc" ||
    fail "the simulator package should hold the scenario reference $scenarios_doc"

dpkg-deb --extract "$plugin_deb" "$work/plugin"
plugin=$work/plugin/usr/$libdir/zel/modules/ZEL.ta_swdownload.so
if readelf --dynamic --wide "$plugin" | grep -q -E '\((RPATH|RUNPATH)\)'; then
    fail "the packaged plug-in has a run path: $(readelf --dynamic --wide "$plugin" | grep -E 'R(UN)?PATH')"
fi
if readelf --sections --wide "$plugin" | grep -q -E '\.debug_(info|line)'; then
    fail "the packaged plug-in is not stripped of its debug information."
fi

depends=$(dpkg-deb --field "$plugin_deb" Depends)
case "$depends" in
    *zel-*|*lumo*|*libao*|*rilk*|*morv*|*liblang*)
        fail "the plug-in package must depend on nothing of ours, but depends on: $depends" ;;
esac
dpkg-deb --field "$sim_deb" Depends | grep -q -F "zel-ta-swdownload (= $version)" ||
    fail "the simulator package should depend on zel-ta-swdownload (= $version): $(dpkg-deb --field "$sim_deb" Depends)"
dpkg-deb --field "$dev_deb" Depends | grep -q -F "zel-swdownload-sim (= $version)" ||
    fail "the development kit should depend on zel-swdownload-sim (= $version): $(dpkg-deb --field "$dev_deb" Depends)"

for deb in "$plugin_deb" "$sim_deb" "$dev_deb"; do
    package=$(dpkg-deb --field "$deb" Package)
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$architecture" ] ||
        fail "$package is for $(dpkg-deb --field "$deb" Architecture), not $architecture."
    case "$package" in
        zel-swdownload-sim) multiarch=no ;;
        *) multiarch=same ;;
    esac
    [ "$(dpkg-deb --field "$deb" Multi-Arch)" = "$multiarch" ] ||
        fail "$package should have Multi-Arch '$multiarch', has '$(dpkg-deb --field "$deb" Multi-Arch)'."
    scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' |
        grep -E '^(preinst|postinst|prerm|postrm|triggers|shlibs)$' || true)
    [ -z "$scripts" ] || fail "$(basename "$deb") has maintainer files it does not need: $(echo $scripts)"
    dpkg-deb --field "$deb" Description | sed -n '2p' | grep -q . ||
        fail "$(basename "$deb") has no extended description."
done

synopses=$(for deb in "$plugin_deb" "$sim_deb" "$dev_deb"; do
    dpkg-deb --field "$deb" Description | head -1; done)
[ "$(echo "$synopses" | sort -u | wc -l)" -eq 3 ] ||
    fail "the packages should each have a synopsis of their own:
$synopses"

# has DEB PATH...: each path is in the package.
has() {
    deb=$1
    shift
    listing=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
    for path in "$@"; do
        echo "$listing" | grep -q -x -F "./$path" ||
            fail "$(basename "$deb") has no $path."
    done
}
has "$sim_deb" usr/share/man/man1/controller-sim.1.gz \
    usr/share/bash-completion/completions/controller-sim \
    usr/share/doc/zel-swdownload-sim/README.md.gz \
    "usr/$libdir/zel-swdownload/controller-sim" "usr/$libdir/zel-swdownload/liblumo.so"
has "$dev_deb" "usr/$libdir/pkgconfig/zel-swdownload-interfaces.pc" \
    "usr/$libdir/pkgconfig/zel-swdownload-platform.pc" \
    "usr/$libdir/cmake/ZelSwdownload/ZelSwdownloadConfig.cmake" \
    usr/share/doc/zel-swdownload-dev/INTEGRATING.md.gz

# The build ids of the binaries a package holds, one a line, sorted.
build_ids() {
    rm -rf "$work/ids"
    dpkg-deb --extract "$1" "$work/ids"
    find "$work/ids" -type f | while read -r file; do
        readelf --notes "$file" 2>/dev/null | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'
    done | sort
}
for package_deb in "$plugin_deb" "$sim_deb"; do
    package=$(dpkg-deb --field "$package_deb" Package)
    dbgsym=$(find_deb "$package-dbgsym")
    ids=$(build_ids "$package_deb")
    [ -n "$ids" ] || fail "$package holds no binary with a build id."
    declared=$(dpkg-deb --field "$dbgsym" Build-Ids | tr ' ' '\n' | sort)
    [ "$declared" = "$ids" ] || fail "$package-dbgsym names the build ids
$declared
but $package holds binaries with
$ids"
    rm -rf "$work/dbg"
    dpkg-deb --extract "$dbgsym" "$work/dbg"
    for id in $ids; do
        rest=${id#??}
        debug=$work/dbg/usr/lib/debug/.build-id/${id%"$rest"}/$rest.debug
        if [ ! -f "$debug" ]; then
            fail "$package-dbgsym has no debug file for build id $id."
        elif ! readelf --sections --wide "$debug" | grep -q -E '\.debug_info'; then
            fail "$debug in $package-dbgsym holds no debug information."
        fi
    done
    [ "$(dpkg-deb --field "$dbgsym" Depends)" = "$package (= $version)" ] ||
        fail "$package-dbgsym should depend on $package (= $version): $(dpkg-deb --field "$dbgsym" Depends)"
done

[ $status -eq 0 ] && echo "ok: $architecture packages: the plug-in package holds the plug-in alone, without a run path; contents, debug symbols, dependencies and control files as meant"
exit $status
