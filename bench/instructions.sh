#!/usr/bin/env bash
# Instructions per call, independent of machine load: runs zel-bench's
# --instructions mode under callgrind, which dumps one profile per measured
# region, and prints each operation against its floor.
#
#   bench/instructions.sh PATH/TO/zel-bench [CALLS]
set -euo pipefail

bench=${1:?usage: instructions.sh PATH/TO/zel-bench [CALLS]}
calls=${2:-2000}
command -v valgrind >/dev/null || {
    echo "instructions.sh: valgrind is not installed (apt-get install valgrind)" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Collection starts off; the program switches it on around each region, on
# the measuring thread only, so active-object workers are not counted.
valgrind --tool=callgrind --collect-atstart=no --dump-instr=no \
    --callgrind-out-file="$work/cg.out" \
    "$bench" --instructions="$calls" >"$work/ops.txt" 2>"$work/valgrind.log" || {
    echo "instructions.sh: callgrind run failed; its log:" >&2
    cat "$work/valgrind.log" >&2
    exit 1
}

# Each dump file: "desc: Trigger: Client Request: <region>" and "totals: <Ir>".
for file in "$work"/cg.out*; do
    awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
         /^totals: / { total = $2 }
         END { if (name != "") print name "\t" total }' "$file"
done >"$work/totals.txt"

awk -F'\t' -v calls="$calls" '
    FNR == NR { totals[$1] = $2; next }
    $1 == "breakdown" { handles[$2] = $3; locks[$2] = $4; guards[$2] = $5; next }
    { ids[++n] = $1; descriptions[$1] = $2; counts[$1] = NF >= 3 ? $3 : calls }
    END {
        harness = totals["harness"] / calls
        printf "Instructions per call (callgrind, %d calls, harness share of %.1f taken off)\n", calls, harness
        printf "  %-66s %9s %9s %7s\n", "operation", "plug-in", "floor", "ratio"
        for (i = 1; i <= n; ++i) {
            id = ids[i]
            subject[id] = totals["plugin " id] / counts[id] - harness
            floor[id] = totals["floor " id] / counts[id] - harness
            printf "  %-66s %9.1f %9.1f %7.3f\n", descriptions[id], subject[id], floor[id], subject[id] / floor[id]
        }
        handle = totals["part handle"] / calls - harness
        lock = totals["part lock"] / calls - harness
        guard = totals["part guard"] / calls - harness
        printf "\nBeyond the floor, in parts (instructions per call; each part measured alone: a configuration-server handle %.1f, the recursive lock %.1f, a contract guard %.1f)\n", handle, lock, guard
        printf "  %-66s %8s %9s %9s %9s %9s\n", "operation", "beyond", "handles", "locks", "guards", "own"
        for (i = 1; i <= n; ++i) {
            id = ids[i]
            if (!(id in handles) || handles[id] + locks[id] + guards[id] == 0) continue
            beyond = subject[id] - floor[id]
            h = handles[id] * handle; l = locks[id] * lock; g = guards[id] * guard
            printf "  %-66s %8.1f %4d %6.1f %2d %6.1f %2d %6.1f %9.1f\n", descriptions[id], beyond, handles[id], h, locks[id], l, guards[id], g, beyond - h - l - g
        }
    }' "$work/totals.txt" "$work/ops.txt"
