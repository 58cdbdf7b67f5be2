#!/bin/sh
# Checks what each Debian package holds and declares.
#   check_debs.sh DEBS_DIR LIBDIR
# - the plug-in package: exactly the plug-in (stripped, no run path), its
#   copyright, changelog and lintian override; it depends on no package of
#   ours, since the controller's platform provides the libraries it links;
# - the simulator depends on the plug-in package and the kit on the
#   simulator, each of the same version; the simulator carries the scenario
#   reference;
# - no package runs a maintainer script (no ldconfig for a private folder).
set -eu
debs=$1
libdir=$2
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
    scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' |
        grep -E '^(preinst|postinst|prerm|postrm|triggers|shlibs)$' || true)
    [ -z "$scripts" ] || fail "$(basename "$deb") has maintainer files it does not need: $(echo $scripts)"
    dpkg-deb --field "$deb" Description | sed -n '2p' | grep -q . ||
        fail "$(basename "$deb") has no extended description."
done

[ $status -eq 0 ] && echo "ok: the plug-in package holds the plug-in alone, without a run path; dependencies and control files as meant"
exit $status
