#!/bin/sh
# Checks what each Debian package holds and declares.
#   check_debs.sh DEBS_DIR LIBDIR ARCHITECTURE SOURCE_DIR
# - every package is of the target's architecture, with its own synopsis,
#   the same Source and Homepage; the plug-in, the stand-ins, the kit and the
#   fault builds are Multi-Arch: same, the simulator Multi-Arch: foreign;
# - every directory is 0755 and every file 0644 or 0755, owned by root, and
#   no document is there both plain and gzipped;
# - the plug-in package: exactly the plug-in (stripped, no run path) in the
#   target's module folder, its copyright, changelogs and lintian override; it
#   depends on no package of ours, since the controller's platform provides
#   the libraries it links; the stand-ins' package: exactly the stand-ins in
#   their private folder, with the same documents;
# - the simulator holds its man page, completion, README, scenario
#   reference and the acceptance suite (SOURCE_DIR/scenarios, as it is), the
#   kit its pkg-config files in the target's folder and the integrator's
#   guide;
# - the fault builds' package: exactly a build per patch of
#   SOURCE_DIR/tests/faults, each stripped and without a run path, and their
#   list naming each, in zel-faults beside the simulator, with the documents;
# - the simulator depends on the plug-in and the stand-ins, the kit on the
#   stand-ins, the fault builds on the simulator, each of the same version;
#   the plug-in, the stand-ins and the kit do not depend on the simulator,
#   which is for one architecture at a time;
# - each -dbgsym package holds the debug information of every binary of its
#   package, under the build id the stripped binary carries;
# - no package runs a maintainer script (no ldconfig for a private folder).
set -eu
debs=$1
libdir=$2
architecture=$3
source_dir=$4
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
standins_deb=$(find_deb zel-swdownload-standins)
sim_deb=$(find_deb zel-swdownload-sim)
dev_deb=$(find_deb zel-swdownload-dev)
faults_deb=$(find_deb zel-ta-swdownload-faults)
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

contents=$(dpkg-deb --contents "$standins_deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$( (for standin in lumo ao rilk zel morv lang; do
        echo "./usr/$libdir/zel-swdownload/lib$standin.so"; done
    printf '%s\n' ./usr/share/doc/zel-swdownload-standins/changelog.Debian.gz \
        ./usr/share/doc/zel-swdownload-standins/changelog.gz \
        ./usr/share/doc/zel-swdownload-standins/copyright \
        ./usr/share/lintian/overrides/zel-swdownload-standins) | sort)
[ "$contents" = "$expected" ] || fail "the stand-ins' package should hold exactly
$expected
but holds
$contents"

faults=usr/$libdir/zel-swdownload/zel-faults
names=$(for patch in "$source_dir"/tests/faults/*.patch; do basename "$patch" .patch; done | sort)
contents=$(dpkg-deb --contents "$faults_deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$( (for name in $names; do echo "./$faults/$name/ZEL.ta_swdownload.so"; done
    printf '%s\n' "./$faults/faults.tsv" \
        ./usr/share/doc/zel-ta-swdownload-faults/changelog.Debian.gz \
        ./usr/share/doc/zel-ta-swdownload-faults/changelog.gz \
        ./usr/share/doc/zel-ta-swdownload-faults/copyright \
        ./usr/share/lintian/overrides/zel-ta-swdownload-faults) | sort)
[ "$contents" = "$expected" ] || fail "the fault builds' package should hold a build per patch of tests/faults and their list:
$expected
but holds
$contents"
dpkg-deb --extract "$faults_deb" "$work/faults"
listed=$(cut -f1 "$work/faults/$faults/faults.tsv" 2>/dev/null | sort)
[ "$listed" = "$names" ] || fail "the packaged faults.tsv should list the fault builds
$names
but lists
$listed"

# The simulator's acceptance suite is the source tree's, file for file.
dpkg-deb --extract "$sim_deb" "$work/sim"
suite=$work/sim/usr/share/zel-swdownload/acceptance
packaged=$(cd "$suite" 2>/dev/null && ls)
shipped=$(cd "$source_dir/scenarios" && ls -- *.toml)
if [ "$packaged" != "$shipped" ]; then
    fail "the simulator package should hold the acceptance suite
$shipped
in /usr/share/zel-swdownload/acceptance, but holds there
$packaged"
else
    for scenario in $shipped; do
        cmp -s "$suite/$scenario" "$source_dir/scenarios/$scenario" ||
            fail "the packaged acceptance scenario $scenario is not the source tree's."
    done
fi

# The man page sends the reader to the scenario reference; the package holds it.
scenarios_doc=./usr/share/doc/zel-swdownload-sim/SCENARIOS.md
dpkg-deb --contents "$sim_deb" | awk '{ print $6 }' | grep -q -x -F "$scenarios_doc" ||
    fail "the simulator package should hold the scenario reference $scenarios_doc"

dpkg-deb --extract "$plugin_deb" "$work/plugin"
for plugin in "$work/plugin/usr/$libdir/zel/modules/ZEL.ta_swdownload.so" \
        "$work/faults/$faults"/*/ZEL.ta_swdownload.so; do
    shown=${plugin#"$work"/*/}
    if readelf --dynamic --wide "$plugin" | grep -q -E '\((RPATH|RUNPATH)\)'; then
        fail "the packaged $shown has a run path: $(readelf --dynamic --wide "$plugin" | grep -E 'R(UN)?PATH')"
    fi
    if readelf --sections --wide "$plugin" | grep -q -E '\.debug_(info|line)'; then
        fail "the packaged $shown is not stripped of its debug information."
    fi
done

depends=$(dpkg-deb --field "$plugin_deb" Depends)
case "$depends" in
    *zel-*|*lumo*|*libao*|*rilk*|*morv*|*liblang*)
        fail "the plug-in package must depend on nothing of ours, but depends on: $depends" ;;
esac
# depends_on DEB PACKAGE...: each named package, of this version, is a dependency.
depends_on() {
    deb=$1
    shift
    for dependency in "$@"; do
        dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//' |
            grep -q -x -F "$dependency (= $version)" ||
            fail "$(basename "$deb") should depend on $dependency (= $version): $(dpkg-deb --field "$deb" Depends)"
    done
}
depends_on "$sim_deb" zel-ta-swdownload zel-swdownload-standins
depends_on "$dev_deb" zel-swdownload-standins
depends_on "$faults_deb" zel-swdownload-sim
for deb in "$plugin_deb" "$standins_deb" "$dev_deb"; do
    if dpkg-deb --field "$deb" Depends | grep -q zel-swdownload-sim; then
        fail "$(basename "$deb") depends on the simulator, which installs for one architecture only: $(dpkg-deb --field "$deb" Depends)"
    fi
done

homepage=$(dpkg-deb --field "$plugin_deb" Homepage)
case "$homepage" in
    https://*) ;;
    *) fail "the plug-in package should name the project's site as its Homepage, has '$homepage'." ;;
esac
for deb in "$debs"/*.deb; do
    name=$(basename "$deb")
    [ "$(dpkg-deb --field "$deb" Source)" = zel-ta-swdownload ] ||
        fail "$name should have Source: zel-ta-swdownload, has '$(dpkg-deb --field "$deb" Source)'."
    case "$name" in
        *-dbgsym_*) ;;
        *) [ "$(dpkg-deb --field "$deb" Homepage)" = "$homepage" ] ||
            fail "$name should have Homepage: $homepage." ;;
    esac
    # Modes and owners as Debian wants them, whatever the builder's umask.
    odd=$(dpkg-deb --contents "$deb" | awk '
        $2 != "root/root" ||
        ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
        ($1 ~ /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x") { print $1, $2, $6 }')
    [ -z "$odd" ] || fail "$name has entries of other modes or owners than 0755 and 0644/0755, root:
$odd"
    twice=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's/\.gz$//' | sort | uniq -d)
    [ -z "$twice" ] || fail "$name holds documents both plain and gzipped: $twice"
done

for deb in "$plugin_deb" "$standins_deb" "$sim_deb" "$dev_deb" "$faults_deb"; do
    package=$(dpkg-deb --field "$deb" Package)
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$architecture" ] ||
        fail "$package is for $(dpkg-deb --field "$deb" Architecture), not $architecture."
    case "$package" in
        zel-swdownload-sim) multiarch=foreign ;;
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

synopses=$(for deb in "$plugin_deb" "$standins_deb" "$sim_deb" "$dev_deb" "$faults_deb"; do
    dpkg-deb --field "$deb" Description | head -1; done)
[ "$(echo "$synopses" | sort -u | wc -l)" -eq 5 ] ||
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
    "usr/$libdir/zel-swdownload/controller-sim"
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
for package_deb in "$plugin_deb" "$standins_deb" "$sim_deb" "$faults_deb"; do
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
        elif ! readelf --sections --wide "$debug" 2>/dev/null | grep -q -E '\.debug_info'; then
            fail "$debug in $package-dbgsym holds no debug information."
        fi
    done
    [ "$(dpkg-deb --field "$dbgsym" Depends)" = "$package (= $version)" ] ||
        fail "$package-dbgsym should depend on $package (= $version): $(dpkg-deb --field "$dbgsym" Depends)"
done

[ $status -eq 0 ] && echo "ok: $architecture packages: the plug-in package holds the plug-in alone, without a run path, the fault builds' package a build per fault, the simulator the acceptance suite; contents, modes, debug symbols, dependencies and control files as meant"
exit $status
