#!/bin/sh
# Checks that every ELF file given is hardened.
#   check_hardening.sh OBJDUMP x86_64|aarch64 FILE...
# Debian's hardening-check judges full RELRO, BIND_NOW, the stack protector
# and FORTIFY. Two protections it cannot judge here are proved from the code:
# - stack-clash protection: every frame larger than the guard (a page on
#   x86-64, 64 KiB on aarch64) is probed step by step (hardening-check only
#   knows the looped form of the probes), and the file named by
#   ZEL_REQUIRE_PROBES shows probes (on aarch64, where its frames stay below
#   the guard, the compiler's record of its options);
# - control-flow protection: every function of the file's own starts with a
#   landing pad (endbr64 on x86-64; paciasp or bti on aarch64). The property
#   note that hardening-check reads is dropped by the linker whenever one input
#   lacks it, and the C runtime's start files of Debian 12 lack it.
# A non-executable stack is read from the program headers.
set -eu
objdump=$1
processor=$2
shift 2
status=0
globals=$(mktemp)
trap 'rm -f "$globals"' EXIT INT TERM

fail() {
    echo "FAIL: $1" >&2
    status=1
}

# A hexadecimal number of the disassembly, for the frame-size checks.
awk_hex='function hex(text,    i, value) {
    value = 0
    for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
}
'

# The start files' functions, which the C runtime brings and this build does
# not compile.
runtime_functions='^(_init|_fini|_start|deregister_tm_clones|register_tm_clones|__do_global_dtors_aux|frame_dummy|call_weak_fn)$'

for file in "$@"; do
    # FORTIFY: memcpy, memmove and memset are left out: the compiler emits
    # them for copies of its own and keeps them unchecked where it can prove
    # the size safe, so a file whose only unchecked calls are these passes.
    if ! report=$(hardening-check --nocfprotection --nopie --verbose "$file" 2>&1); then
        lacking=$(echo "$report" | grep -E '^ [^:]+: no' | grep -v '(ignored)' || true)
        unchecked=$(echo "$report" | sed -n 's/^[[:space:]]*unprotected: //p' | tr ', ' '\n\n' |
            grep -v -E '^(memcpy|memmove|memset|)$' || true)
        # A file none of whose functions holds an array or an address-taken
        # local has no canary to find; it passes when the compiler's record of
        # its options (DW_AT_producer) shows the protector in every unit.
        if echo "$lacking" | grep -q 'Stack protected: no, not found' &&
            producers=$(readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null |
                grep 'DW_AT_producer' | grep 'GNU C++') &&
            ! echo "$producers" | grep -q -v -e '-fstack-protector-strong'; then
            lacking=$(echo "$lacking" | grep -v 'Stack protected' || true)
        fi
        if [ "$(echo "$lacking" | grep -v -c -e 'Fortify Source functions' -e '^$')" -ne 0 ] || [ -n "$unchecked" ]; then
            fail "hardening-check finds $file lacking a protection:
$report"
        fi
    fi

    stack=$(readelf --program-headers --wide "$file" | awk '$1 == "GNU_STACK" { print $(NF - 1) }')
    case "$stack" in
        "") fail "$file has no PT_GNU_STACK header, so its stack is executable; link with -Wl,-z,noexecstack." ;;
        *E*) fail "$file has an executable stack ($stack); link with -Wl,-z,noexecstack and look for assembly without .note.GNU-stack." ;;
    esac

    code=$("$objdump" --disassemble --no-show-raw-insn --section=.text "$file")
    # The functions that may be reached by an indirect call: every global
    # one. The compiler leaves the landing pad out of a local function whose
    # address is never taken, and split-off cold parts are only jumped to.
    readelf --syms --wide "$file" |
        awk '$4 == "FUNC" && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
        sort -u >"$globals"

    # Functions: "<address> <name>:" then their first instruction.
    entries=$(echo "$code" | awk '
        /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name); want = 1; next }
        want && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); print name "\t" $0; want = 0 }')
    case "$processor" in
        x86_64)
            pads='^endbr64'
            # A frame of more than a page is allocated one page at a time, each
            # page touched before the next: "sub $0x1000,%rsp" then
            # "orq $0x0,(%rsp)" (the looped form steps the same way).
            unprobed=$(echo "$code" | awk "$awk_hex"'
                probe_due && !/or[q]? +\$0x0,(0x[0-9a-f]+)?\(%rsp\)/ { print where; probe_due = 0 }
                probe_due { probe_due = 0; probes++ }
                # "sub $0xffffffffffffff80,%rsp" gives 128 bytes back.
                /sub +\$0x[0-9a-f]+,%rsp/ {
                    match($0, /\$0x[0-9a-f]+/)
                    size = substr($0, RSTART + 3, RLENGTH - 3)
                    if (length(size) < 16 && hex(size) >= 4096) { probe_due = 1; where = $1 }
                }
                END { if (probes == 0) print "none" }')
            ;;
        aarch64)
            pads='^(paciasp|bti|hint[ \t]+#(25|34|36|38))'
            # GCC assumes a 64 KiB guard on aarch64: a frame of 64 KiB or more
            # is allocated 64 KiB at a time, each step probed with
            # "str xzr, [sp, ...]"; smaller frames need no probe.
            unprobed=$(echo "$code" | awk "$awk_hex"'
                probe_due && !/str[ \t]+xzr, \[sp/ { print where; probe_due = 0 }
                probe_due { probe_due = 0; probes++ }
                /sub[ \t]+sp, sp, #0x[0-9a-f]+, lsl #12/ {
                    match($0, /#0x[0-9a-f]+/)
                    if (hex(substr($0, RSTART + 3, RLENGTH - 3)) >= 16) { probe_due = 1; where = $1 }
                }
                END { if (probes == 0) print "none" }')
            ;;
        *)
            fail "check_hardening.sh knows the code of x86_64 and aarch64, not of '$processor'."
            continue
            ;;
    esac

    missing=$(echo "$entries" | awk -F '\t' -v runtime="$runtime_functions" -v pads="$pads" '
        FILENAME != "-" { global[$0] = 1; next }
        ($1 in global) && $1 !~ runtime && $2 !~ pads { print $1 }' "$globals" -)
    if [ ! -s "$globals" ]; then
        fail "$file has no global functions in its symbol table to check for landing pads; check an unstripped build."
    fi
    if [ -n "$missing" ]; then
        fail "$file has functions that do not start with a control-flow landing pad ($pads), so it was not built with control-flow protection (-fcf-protection on x86-64, -mbranch-protection=standard on aarch64): $(echo "$missing" | head -5 | tr '\n' ' ')"
    fi

    # "none": the file has no frame larger than a page, nothing to probe.
    probed_frames=$(echo "$unprobed" | grep -c -x none || true)
    unprobed=$(echo "$unprobed" | grep -v -x none || true)
    if [ -n "$unprobed" ]; then
        fail "$file allocates frames larger than a page without probing each page (at $(echo $unprobed)); build with -fstack-clash-protection."
    fi
    if [ -n "${ZEL_REQUIRE_PROBES:-}" ] && [ "$(basename "$file")" = "$ZEL_REQUIRE_PROBES" ] &&
        [ "$probed_frames" -ne 0 ]; then
        if [ "$processor" = x86_64 ]; then
            fail "$file shows no stack-clash probes, yet it has a frame larger than a page (the formatter's buffer); build with -fstack-clash-protection."
        else
            # Below the 64 KiB guard nothing is probed, so the compiler's
            # record of its options (DW_AT_producer) shows the protection.
            producers=$(readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null |
                grep 'DW_AT_producer' | grep 'GNU C++' || true)
            if [ -z "$producers" ]; then
                fail "$file has no frame of 64 KiB or more to show stack-clash probes and no debug information to show its compiler options; check an unstripped build."
            elif echo "$producers" | grep -q -v -e '-fstack-clash-protection'; then
                fail "$file has compilation units built without -fstack-clash-protection."
            fi
        fi
    fi
done

[ $status -eq 0 ] && echo "ok: $# files have full RELRO, BIND_NOW, a non-executable stack, the stack protector, FORTIFY, stack-clash probes and control-flow landing pads"
exit $status
