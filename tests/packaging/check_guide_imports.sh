#!/bin/sh
# The integrator's guide lists every symbol the plug-in imports from the
# platform libraries (between its "imports" markers); the list must be the
# plug-in's, neither more nor less. It names the C library the plug-in needs
# by its newest GLIBC_ symbol version.
#   check_guide_imports.sh GUIDE NM PLUGIN PLATFORM_LIBRARY...
set -eu
guide=$1
nm=$2
plugin=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$nm" --dynamic --undefined-only "$plugin" | awk '{ print $NF }' >"$work/versioned"
sed 's/@.*//' "$work/versioned" | sort -u >"$work/undefined"
glibc=$(sed -n 's/.*@GLIBC_\([0-9.]*\)$/\1/p' "$work/versioned" | sort -u -V | tail -1)
grep -q -F "glibc $glibc or later" "$guide" || {
    echo "FAIL: the plug-in needs glibc $glibc (GLIBC_$glibc), which $guide does not say as 'glibc $glibc or later'." >&2
    exit 1
}
for library in "$@"; do
    name=$(basename "$library")
    "$nm" --dynamic --defined-only "$library" | awk '{ print $NF }' | sort -u >"$work/defined"
    comm -12 "$work/undefined" "$work/defined" | c++filt | while read -r symbol; do
        printf '%s %s\n' "$name" "$symbol"
    done
done | sort >"$work/imports"

sed -n '/<!-- imports: begin -->/,/<!-- imports: end -->/p' "$guide" | sed '1d;$d' |
    sed 's/^ *//; s/  */ /' | sort >"$work/listed"
if ! diff -u "$work/listed" "$work/imports" >"$work/diff"; then
    echo "FAIL: the symbols $guide lists (-) are not those the plug-in imports (+):" >&2
    cat "$work/diff" >&2
    exit 1
fi
echo "ok: $guide lists the $(wc -l <"$work/imports") symbols the plug-in imports from the platform"
