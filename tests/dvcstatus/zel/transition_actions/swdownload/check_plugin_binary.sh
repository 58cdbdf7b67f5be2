#!/bin/sh
# Checks the built plug-in: its dynamic symbol table defines GetLumoModule
# and nothing else, and no path of the build machine is in the file.
#   check_plugin_binary.sh PLUGIN SOURCE_DIR BINARY_DIR
# A directory given as "-" is not looked for: sanitizer runtimes keep
# unmapped source paths for their reports.
set -eu
plugin=$1
source_dir=$2
binary_dir=$3
status=0

# readelf reads the ELF of any processor, so a cross-built plug-in is checked
# the same way. Section symbols (the aarch64 linker keeps .init and .data in the
# table) name no code or data of the plug-in and are no exports.
exported=$(readelf --dyn-syms --wide "$plugin" |
    awk 'NR > 3 && $4 != "SECTION" && $7 != "UND" && $8 != "" { print $8 }' | sort -u)
if [ "$exported" != "GetLumoModule" ]; then
    echo "FAIL: $plugin must export GetLumoModule only; its dynamic symbol table defines:" >&2
    echo "$exported" | sed 's/^/  /' >&2
    echo "Give the symbol hidden visibility or keep it out of the linker version script." >&2
    status=1
fi

if readelf --dyn-syms --wide "$plugin" | grep -q UNIQUE; then
    echo "FAIL: $plugin has STB_GNU_UNIQUE symbols, which keep it from being unloaded:" >&2
    readelf --dyn-syms --wide "$plugin" | grep UNIQUE >&2
    status=1
fi

for path in "$source_dir" "$binary_dir"; do
    [ "$path" = "-" ] && continue
    if grep -q -F "$path" "$plugin"; then
        echo "FAIL: $plugin contains the build-machine path '$path'; map it with -ffile-prefix-map." >&2
        status=1
    fi
done

[ $status -eq 0 ] && echo "ok: $plugin exports GetLumoModule only and holds no build path"
exit $status
