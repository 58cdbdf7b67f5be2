#!/bin/sh
# Checks that every ELF file given is hardened: full RELRO with BIND_NOW, a
# non-executable stack, the stack protector and FORTIFY.
#   check_hardening.sh FILE...
# The stack protector: __stack_chk_fail referenced, or, where it is not, every
# compilation unit of the file's own was compiled with -fstack-protector-strong
# (its DWARF producer says so), so that no function needed a canary.
# FORTIFY: a *_chk function imported wherever fortifiable C library functions
# are used; a file that uses none of them has nothing to fortify. memcpy,
# memmove and memset are left out: the compiler emits them for copies of its
# own and keeps them unchecked where it can prove the size safe.
set -eu
status=0
fortifiable='strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|read|pread|recv|fgets|realpath|getcwd|wcscpy|mbstowcs|wcstombs'

fail() {
    echo "FAIL: $1" >&2
    status=1
}

for file in "$@"; do
    headers=$(readelf --program-headers --wide "$file")
    dynamic=$(readelf --dynamic --wide "$file")
    imports=$(readelf --dyn-syms --wide "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

    echo "$headers" | grep -q 'GNU_RELRO' ||
        fail "$file has no RELRO segment; link with -Wl,-z,relro."
    echo "$dynamic" | grep -q -E '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        fail "$file is not linked with BIND_NOW, so its RELRO is partial; link with -Wl,-z,now."
    stack=$(echo "$headers" | awk '$1 == "GNU_STACK" { print $(NF - 1) }')
    case "$stack" in
        "") fail "$file has no PT_GNU_STACK header, so its stack is executable; link with -Wl,-z,noexecstack." ;;
        *E*) fail "$file has an executable stack ($stack); link with -Wl,-z,noexecstack and look for assembly without .note.GNU-stack." ;;
    esac

    if ! echo "$imports" | grep -q -x '__stack_chk_fail'; then
        units=$(readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null)
        unprotected=$(echo "$units" |
            awk '/DW_AT_producer/ { producer = $0 }
                 /DW_AT_name/ && producer != "" { if ($0 !~ /\/usr\//) { if (producer !~ /-fstack-protector-(strong|all)/) print $NF }; producer = "" }')
        if ! echo "$units" | grep -q DW_AT_producer; then
            fail "$file references no __stack_chk_fail and has no debug information to show whether it was built with -fstack-protector-strong; check an unstripped build."
        elif [ -n "$unprotected" ]; then
            fail "$file references no __stack_chk_fail and these units were not built with -fstack-protector-strong: $(echo $unprotected)"
        fi
    fi

    if ! echo "$imports" | grep -q -E '^__.*_chk$'; then
        used=$(echo "$imports" | grep -E -x "($fortifiable)" || true)
        if [ -n "$used" ]; then
            fail "$file uses fortifiable functions ($(echo $used)) but none through a *_chk variant; build with -O2 -D_FORTIFY_SOURCE=2."
        fi
    fi
done

[ $status -eq 0 ] && echo "ok: $# files have full RELRO, BIND_NOW, a non-executable stack, the stack protector and FORTIFY"
exit $status
