#!/bin/sh
# Checks every ELF file under the given folders (a build tree): no run path
# entry that is empty, relative or absolute. The loader reads an empty or
# relative entry against the current directory, so a program run from a
# folder that someone else filled would load their libraries; an absolute
# entry names the build machine. Only $ORIGIN-based entries pass.
#   check_run_paths.sh DIR...
set -eu
status=0
checked=0

for file in $(find "$@" -type f \( -name '*.so' -o -perm -u+x \) ! -name '*.sh' | sort); do
    # Only ELF files: the first four bytes are 0x7f 'E' 'L' 'F'.
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
    checked=$((checked + 1))
    runpath=$(readelf --dynamic --wide "$file" |
        sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]/\2/p')
    [ -n "$runpath" ] || continue
    # Entries split on ':' with the empty ones kept: "a::b", ":a" and "a:"
    # each hold one.
    bad=$(printf '%s\n' "$runpath" | awk -F: '{
        for (i = 1; i <= NF; i++) {
            if ($i == "") print "(empty)"
            else if ($i != "$ORIGIN" && substr($i, 1, 8) != "$ORIGIN/") print $i
        }
    }' | sort -u | tr '\n' ' ')
    if [ -n "$bad" ]; then
        echo "FAIL: $file has the run path '$runpath' with the entries $bad; an empty or relative entry is read against the current directory and an absolute one names a machine, so only \$ORIGIN-based entries may stand (give an installed target an INSTALL_RPATH no longer than its build run path, or BUILD_WITH_INSTALL_RPATH)." >&2
        status=1
    fi
done

if [ "$checked" -eq 0 ]; then
    echo "FAIL: no ELF file found under $*; is the build complete?" >&2
    exit 1
fi
[ $status -eq 0 ] && echo "ok: $checked ELF files without an empty, relative or absolute run path entry"
exit $status
