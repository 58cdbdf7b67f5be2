#!/usr/bin/env python3
"""A suite of scenarios through one controller-sim call on four processors,
against a quarter of the sum of their single runs, and the cost of a run
beyond a bare process start. Measured only where controller-sim takes a
directory of scenarios and -j.

Where the time goes: the single runs are started by xargs, one at a time
and four at a time, so that their sum carries no interpreter's cost and the
four-at-once row shows what the machine gives four runs without the suite's
parent; the suite at -j 1 against the sum is what its parent adds (spawning,
reading the pipes and the events), and perf, where it may count, gives the
parent's own processor time. controller-sim --version is a start without a
run. Each figure is the best of a few rounds, as the machine may be loaded.

    bench/suite_bench.py PATH/TO/controller-sim [SCENARIOS]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

JOBS = 4
ROUNDS = 3
SCENARIO = ("[controller]\ninstall_required = true\nesw_installed = false\n"
            "[[step]]\ntransition = 2\n[[step]]\naction = \"reset\"\n"
            "[[step]]\ntransition = 0\n")


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def measure(commands, directory, given=None):
    """Wall and CPU seconds (of every process it started) of running
    `commands` one after another, `given` on standard input; exits on the
    first that fails."""
    cpu = children_cpu()
    start = time.monotonic()
    for command in commands:
        done = subprocess.run(command, cwd=directory, input=given, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, check=False)
        if done.returncode != 0:
            sys.exit(f"suite_bench.py: {' '.join(command)} exited with {done.returncode}; "
                     f"run it by hand in a suite directory to see why")
    return time.monotonic() - start, children_cpu() - cpu


def best(commands, directory, given=None):
    return min(measure(commands, directory, given) for _ in range(ROUNDS))


def parent_cpu(command, directory):
    """Processor seconds of `command`'s own process, not its children's, by
    perf stat; None where perf is missing or may not count."""
    try:
        done = subprocess.run(["perf", "stat", "--no-inherit", "-x", ",", "-e", "task-clock",
                               *command], cwd=directory, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=False)
    except FileNotFoundError:
        return None
    for line in done.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] == "task-clock" and done.returncode == 0:
            try:
                return float(fields[0]) / 1e3
            except ValueError:
                return None
    return None


def takes_suites(program):
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    return "--jobs" in shown.stdout.replace(",", " ").split()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: suite_bench.py PATH/TO/controller-sim [SCENARIOS]")
    program = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    print(f"A suite of {count} scenarios, -j {JOBS} (best of {ROUNDS} rounds)")
    if not takes_suites(program):
        print("  not measured: this controller-sim runs one scenario per call (no -j)")
        print()
        return
    with tempfile.TemporaryDirectory(prefix="zel-bench-suite.") as directory:
        names = [f"suite/s{i:03}.toml" for i in range(count)]
        os.mkdir(os.path.join(directory, "suite"))
        for name in names:
            with open(os.path.join(directory, name), "w", encoding="ascii") as out:
                out.write(SCENARIO)
        # "./suite": a bare name is a built-in scenario.
        suite_at = {jobs: best([[program, "-j", str(jobs), "./suite"]], directory)
                    for jobs in (JOBS, 1)}
        listed = "".join(f"{name}\n" for name in names).encode("ascii")
        singles, apart = (best([["xargs", "-P", str(jobs), "-n", "1", program, "--scenario"]],
                               directory, listed) for jobs in (1, JOBS))
        parent = min((parent_cpu([program, "-j", str(JOBS), "./suite"], directory)
                      for _ in range(ROUNDS)), key=lambda seconds: seconds or 0.0)
        starts = best([[program, "--version"]] * count, directory)
        bare = best([["/bin/true"]] * count, directory)
    quarter = singles[0] / JOBS
    rows = [
        (f"the suite in one call, -j {JOBS}", suite_at[JOBS], suite_at[JOBS][0] / quarter),
        (f"the single runs, {JOBS} at a time by xargs", apart, apart[0] / quarter),
        ("a quarter of the sum of single runs", (quarter, singles[1] / JOBS), 1.0),
        ("the suite in one call, -j 1", suite_at[1], suite_at[1][0] / singles[0]),
        ("the sum of single runs", singles, 1.0),
    ]
    print(f"  {'':40} {'wall s':>8} {'cpu s':>8} {'ratio':>7}")
    for label, (wall, cpu), ratio in rows:
        print(f"  {label:40} {wall:8.3f} {cpu:8.3f} {ratio:7.2f}")

    def per_run(seconds):
        return seconds / count * 1e3

    print(f"  per scenario, ms: single {per_run(singles[0]):.2f}, "
          f"in a suite at -j 1 {per_run(suite_at[1][0]):.2f}, "
          f"at -j {JOBS} {per_run(suite_at[JOBS][0]) * JOBS:.2f} (wall x {JOBS})")
    if parent is not None:
        print(f"  the suite's own process at -j {JOBS}, cpu ms per scenario: "
              f"{per_run(parent):.2f}")
    print(f"  a start, ms: controller-sim --version {per_run(starts[0]):.2f}, "
          f"/bin/true {per_run(bare[0]):.2f}")
    print()


if __name__ == "__main__":
    main()
