#!/bin/sh
# Checks the simulator as installed: the program on PATH (a link into the
# private folder, run path $ORIGIN) runs every built-in scenario from an
# unrelated directory, its man page renders and is laid out as it reads, and
# bash completion offers the options and the built-in scenario names.
#   check_installed_simulator.sh PREFIX PLUGIN PRIVATE_LIBDIR "SCENARIO..."
set -eu
prefix=$1
plugin=$2
private_libdir=$3
scenarios=$4
status=0

fail() {
    echo "FAIL: $1" >&2
    status=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
program=$prefix/bin/controller-sim

target=$(readlink "$program" || true)
case "$target" in
    ../*"$private_libdir"/controller-sim) ;;
    *) fail "$program should be a relative link to ../$private_libdir/controller-sim, is '$target'." ;;
esac
runpath=$(readelf --dynamic --wide "$prefix/$private_libdir/controller-sim" |
    sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN' ] ||
    fail "the installed controller-sim should have the run path \$ORIGIN, has '$runpath'."

# From an empty directory, so that nothing is found beside the caller; the
# program finds the installed plug-in by itself.
mkdir "$work/elsewhere" "$work/tmp"
for scenario in $scenarios; do
    if ! (cd "$work/elsewhere" && TMPDIR=$work/tmp PATH=$prefix/bin:$PATH \
            controller-sim --scenario "$scenario" >"$work/out" 2>&1); then
        fail "the installed controller-sim fails the built-in scenario $scenario:
$(tail -20 "$work/out")"
    elif ! grep -q -F "$(realpath "$plugin")" "$work/out"; then
        fail "the installed controller-sim did not load $plugin for $scenario:
$(head -5 "$work/out")"
    fi
done
[ -z "$(ls -A "$work/tmp")" ] || fail "the runs left files in TMPDIR: $(ls -A "$work/tmp")"

# Without the plug-in (its package not installed), the error names every
# place the program looked.
lone=$work/lone/$private_libdir
mkdir -p "$lone"
# The program and the stand-ins; the folders beside them (the fault builds) are not needed.
find "$prefix/$private_libdir" -maxdepth 1 ! -type d -exec cp -P -t "$lone" {} +
code=0
TMPDIR=$work/tmp "$lone/controller-sim" --scenario start-installed >"$work/out" 2>&1 || code=$?
beside=$lone/ZEL.ta_swdownload.so
installed=$(dirname "$lone")/zel/modules/ZEL.ta_swdownload.so
if [ "$code" -ne 3 ] || ! grep -q -F "$beside" "$work/out" || ! grep -q -F "$installed" "$work/out"; then
    fail "without a plug-in, controller-sim should exit 3 naming $beside and $installed; it exited $code:
$(tail -5 "$work/out")"
fi
schema=$prefix/share/zel-swdownload/events.schema.json
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$schema" 2>/dev/null ||
    fail "$schema, the schema of --format json, is missing or not JSON."

manpage=$prefix/share/man/man1/controller-sim.1.gz
if ! gzip -t "$manpage" 2>/dev/null; then
    fail "$manpage is missing or not gzip-compressed."
elif ! gzip -dc "$manpage" | grep -q -F -- '\-\-scenario'; then
    fail "$manpage does not describe --scenario; is it made from the program's --help?"
else
    # Laid out as it reads: no paragraph cut after its first line, the exit
    # code 128+n tagged like the others, each list of names its own entry.
    gzip -dc "$manpage" >"$work/page"
    cut=$(awk 'prev2 == ".HP" && $0 == ".IP" { print prev1 } { prev2 = prev1; prev1 = $0 }' "$work/page" |
        sed 's/^/  /')
    [ -z "$cut" ] || fail "$manpage cuts these paragraphs after their first line:
$cut"
    grep -B1 -x '128+n' "$work/page" | head -1 | grep -q -x -F '.TP' ||
        fail "$manpage does not tag the exit code 128+n as it tags the others."
    for list in 'step actions' 'package kinds' 'fault kinds' expectations; do
        grep -B1 -x ".B $list" "$work/page" | head -1 | grep -q -x -F '.TP' ||
            fail "$manpage does not show the scenario names of '$list' as a list entry of their own."
    done
fi
if command -v man >/dev/null; then
    man -l "$manpage" >"$work/man.txt" 2>"$work/man.err" ||
        fail "man cannot render $manpage: $(cat "$work/man.err")"
fi

completion=$prefix/share/bash-completion/completions/controller-sim
framework=/usr/share/bash-completion/bash_completion
if [ ! -f "$framework" ]; then
    fail "bash-completion is not installed ($framework), so the completion cannot be tried; install it with: apt-get install bash-completion"
else
    # complete WORD... : the candidates bash offers for the last word.
    complete() {
        PATH=$prefix/bin:$PATH bash -c '
            . "$1"; . "$2"; shift 2
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            _controller_sim controller-sim "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            printf "%s\n" "${COMPREPLY[@]}"' complete "$framework" "$completion" "$@"
    }
    offered=$(cd "$work/elsewhere" && complete controller-sim --scenario "")
    for scenario in $scenarios; do
        echo "$offered" | grep -q -x "$scenario" ||
            fail "completion after --scenario does not offer $scenario; it offers: $(echo $offered)"
    done
    offered=$(complete controller-sim --sce)
    echo "$offered" | grep -q -x -- '--scenario' ||
        fail "completion of --sce does not offer --scenario; it offers: $(echo $offered)"
fi

[ $status -eq 0 ] && echo "ok: the installed controller-sim runs every built-in scenario; man page and completion work"
exit $status
