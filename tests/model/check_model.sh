#!/bin/sh
# Model-checks a Promela model with spin: generates the verifier (spin -a),
# compiles it with the host C compiler and runs an exhaustive safety search
# (assertions and invalid end states).
#
#   check_model.sh MODEL WORKDIR CC DEPTH pass|fail [SPIN_OPTION...]
#
# pass: the search completes with no error. fail: the search finds an error
# and writes a trail, which is replayed and printed; a model that is meant to
# hold a fault but passes fails this check.
set -eu

if [ "$#" -lt 5 ]; then
    echo "usage: $0 MODEL WORKDIR CC DEPTH pass|fail [SPIN_OPTION...]" >&2
    exit 2
fi
model=$1
workdir=$2
cc=$3
depth=$4
expect=$5
shift 5

if [ ! -f "$model" ] || [ ! -r "$model" ]; then
    echo "$0: the model '$model' is not a readable file; pass the .pml file to check" >&2
    exit 2
fi
case "$expect" in
    pass | fail) ;;
    *) echo "$0: expected 'pass' or 'fail', not '$expect'" >&2; exit 2 ;;
esac

name=$(basename "$model")
mkdir -p "$workdir"
cp "$model" "$workdir/$name"
cd "$workdir"
rm -f "$name.trail" pan pan.out

spin "$@" -a "$name"
# A model that must fail is searched for its shortest trail (-i); that
# search ends after a few thousand states, so its verifier is compiled
# without optimisation, which takes a fifth of the time.
optimise=-O2
shortest=
if [ "$expect" = fail ]; then
    optimise=-O0
    shortest=-i
fi
"$cc" $optimise -DSAFETY -o pan pan.c
# 2^22 hash slots: the search stores a few million states at most.
status=0
./pan -m"$depth" -w22 $shortest > pan.out 2>&1 || status=$?
cat pan.out

errors=$(sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' pan.out)
if [ -z "$errors" ]; then
    echo "$0: pan (exit $status) printed no error count; see pan.out in $workdir" >&2
    exit 1
fi

if [ "$expect" = pass ]; then
    if [ "$errors" -ne 0 ] || [ "$status" -ne 0 ]; then
        echo "$0: $name: spin found $errors error(s); replay with: cd $workdir && spin $* -t -p $name" >&2
        exit 1
    fi
    if grep -q -e "Search not completed" -e "max search depth too small" pan.out; then
        echo "$0: $name: the search is not exhaustive; raise the depth ($depth) or the hash size" >&2
        exit 1
    fi
    exit 0
fi

if [ "$errors" -eq 0 ] || [ ! -s "$name.trail" ]; then
    echo "$0: $name: the seeded fault went unnoticed (errors: $errors, no trail); the model no longer catches it" >&2
    exit 1
fi
echo "--- the trail, replayed (last steps):"
spin "$@" -t -p -g "$name" | tail -n 25
