#!/usr/bin/env bash
# Runs every measurement of the bench preset's build and writes one report:
# the machine, the timings against their floors, allocation counts, the
# completion hop, load time, the package check against cp, a long scenario,
# a suite and a run of the largest package file (against cp) through
# controller-sim, the simulator's start-up against /bin/true, and
# callgrind's instruction counts.
#
#   bench/run_bench.sh BUILD_DIR [zel-bench flags]
set -euo pipefail

build=${1:?usage: run_bench.sh BUILD_DIR [zel-bench flags]}
shift
bench="$build/bin/zel-bench"
[ -x "$bench" ] || {
    echo "run_bench.sh: $bench is missing; build the bench preset first (./run build bench)" >&2
    exit 1
}
here=$(dirname "$0")
report="$build/report.txt"
times=$(mktemp)
trap 'rm -f "$times"' EXIT

"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.1 --report="$times" "$@" >&2
instructions=$("$here/instructions.sh" "$bench" 2000)
steps=$("$here/steps_bench.py" "$build/bin/controller-sim" 40000)
suite=$("$here/suite_bench.py" "$build/bin/controller-sim" 100)
package_run=$("$here/package_run_bench.py" "$build/bin/controller-sim")
startup=$("$here/startup_bench.py" "$build/bin/controller-sim")

{
    echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
        "$(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "Command: ./run bench"
    echo
    echo "$instructions"
    echo
    echo "$steps"
    echo
    echo "$suite"
    echo
    echo "$package_run"
    echo
    echo "$startup"
    echo
    cat "$times"
} >"$report"
cat "$report"
echo "run_bench.sh: report written to $report" >&2
