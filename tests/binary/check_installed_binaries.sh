#!/bin/sh
# Installs the build into a temporary prefix and checks every ELF file put in
# place: no text relocations, only $ORIGIN-based run path entries (so the tree
# can move and never reads the current directory), and no run path at all on
# the plug-in and its fault builds, which find the platform libraries where
# the controller (or the simulator) has them.
#   check_installed_binaries.sh CMAKE BUILD_DIR RUN_PATH_CHECK
set -eu
cmake_program=$1
build_dir=$2
run_path_check=$3
status=0
# The install log sits beside the prefix in one temporary folder, so that
# both go however the script ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix
if ! "$cmake_program" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    echo "FAIL: cmake --install of the build failed:" >&2
    cat "$work/install.log" >&2
    exit 1
fi

checked=0
plugins=0
for file in $(find "$prefix" -type f | sort); do
    # Only ELF files: the first four bytes are 0x7f 'E' 'L' 'F'.
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
    checked=$((checked + 1))
    name=${file#"$prefix"/}
    dynamic=$(readelf --dynamic --wide "$file")

    if echo "$dynamic" | grep -q -E '\(TEXTREL\)|\(FLAGS\).*TEXTREL'; then
        echo "FAIL: $name has text relocations; build it with -fPIC." >&2
        status=1
    fi

    case "$name" in
        */ZEL.ta_swdownload.so)
            case "$name" in */zel/modules/ZEL.ta_swdownload.so) plugins=$((plugins + 1)) ;; esac
            if echo "$dynamic" | grep -q -E '\((RPATH|RUNPATH)\)'; then
                echo "FAIL: $name has a run path; installed, the plug-in must find the platform libraries the controller has loaded, never ones beside it:" >&2
                echo "$dynamic" | grep -E '\((RPATH|RUNPATH)\)' >&2
                status=1
            fi
            ;;
    esac
done

if [ "$checked" -eq 0 ] || [ "$plugins" -ne 1 ]; then
    echo "FAIL: the install put $checked ELF files and $plugins plug-ins in place; expected the plug-in once among them, in the module folder." >&2
    status=1
fi
"$run_path_check" "$prefix" || status=1
[ $status -eq 0 ] && echo "ok: $checked installed ELF files without text relocations, the plug-in without a run path"
exit $status
