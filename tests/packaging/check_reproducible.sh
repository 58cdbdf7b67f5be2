#!/bin/sh
# Builds the Debian packages in two clones of the source tree's last commit,
# at paths of different length (the second with a "-" in it, and built under
# umask 027), and compares them byte for byte. Uncommitted changes are not part of the clones.
# Each clone builds what a build without the tests packages, then turns the
# tests on and builds only the fault builds, whose package needs them: the
# tests themselves are not built.
#   check_reproducible.sh SOURCE_DIR WORK CMAKE CPACK GENERATOR CC CXX
set -eu
source=$1
work=$2
cmake=$3
cpack=$4
generator=$5
cc=$6
cxx=$7

commit=$(git -C "$source" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"
status=0
# The second clone is checked out, built and packaged under umask 027, as a
# builder who keeps files from others would: the modes in the packages, and
# so their bytes, must not follow it.
for clone in "$work/a" "$work/a-longer-path/with-dashes/b"; do
    case "$clone" in
        */b) mask=027 ;;
        *) mask=022 ;;
    esac
    if ! log=$(umask "$mask" &&
        git clone --quiet --no-checkout "$source" "$clone" 2>&1 &&
        git -C "$clone" checkout --quiet "$commit" 2>&1 &&
        "$cmake" -S "$clone" -B "$clone/build" -G "$generator" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
            -DZEL_BUILD_TESTS=OFF -DZEL_WARNINGS_AS_ERRORS=ON 2>&1 &&
        "$cmake" --build "$clone/build" --parallel 4 2>&1 &&
        "$cmake" -S "$clone" -B "$clone/build" -DZEL_BUILD_TESTS=ON 2>&1 &&
        "$cmake" --build "$clone/build" --parallel 4 --target zel_fault_builds 2>&1 &&
        "$cpack" -G DEB --config "$clone/build/CPackConfig.cmake" -B "$clone/debs" 2>&1); then
        echo "FAIL: building the packages in $clone failed:" >&2
        echo "$log" | tail -30 >&2
        exit 1
    fi
done

first=$work/a/debs
second=$work/a-longer-path/with-dashes/b/debs
names=$(cd "$first" && ls -- *.deb)
[ "$names" = "$(cd "$second" && ls -- *.deb)" ] || {
    echo "FAIL: the clones made different packages: $(echo $names) and $(cd "$second" && ls -- *.deb | tr '\n' ' ')" >&2
    exit 1
}
echo "$names" | grep -q '^zel-ta-swdownload-faults_' || {
    echo "FAIL: the clones made no package of the fault builds, so their bytes were not compared: $(echo $names)" >&2
    exit 1
}
for name in $names; do
    if ! cmp -s "$first/$name" "$second/$name"; then
        echo "FAIL: $name differs between the clones; diffoscope shows where." >&2
        status=1
    fi
done
[ $status -eq 0 ] && rm -rf "$work" && echo "ok: two clones at different paths, under umask 022 and 027, give the same bytes: $(echo $names)"
exit $status
