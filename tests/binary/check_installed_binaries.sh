#!/bin/sh
# Installs the build into a temporary prefix and checks every ELF file put in
# place: no text relocations, no absolute RPATH or RUNPATH (only $ORIGIN-based
# ones, so the tree can move), and for the plug-in the checks of its dynamic
# symbol table and build paths.
#   check_installed_binaries.sh CMAKE BUILD_DIR PLUGIN_CHECK SOURCE_DIR BINARY_DIR
set -eu
cmake_program=$1
build_dir=$2
plugin_check=$3
source_dir=$4
binary_dir=$5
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

    for path in $(echo "$dynamic" | sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]/\2/p' | tr ':' ' '); do
        case "$path" in
            '$ORIGIN' | '$ORIGIN/'*) ;;
            *)
                echo "FAIL: $name has the run path entry '$path', which depends on where it was built or installed; use \$ORIGIN-relative entries (CMAKE_INSTALL_RPATH)." >&2
                status=1
                ;;
        esac
    done

    case "$name" in
        */ZEL.ta_swdownload.so)
            plugins=$((plugins + 1))
            "$plugin_check" "$file" "$source_dir" "$binary_dir" || status=1
            ;;
    esac
done

if [ "$checked" -eq 0 ] || [ "$plugins" -ne 1 ]; then
    echo "FAIL: the install put $checked ELF files and $plugins plug-ins in place; expected the plug-in once among them." >&2
    status=1
fi
[ $status -eq 0 ] && echo "ok: $checked installed ELF files without text relocations or absolute run paths"
exit $status
