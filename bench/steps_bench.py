#!/usr/bin/env python3
"""A long scenario through controller-sim: wall time and peak resident memory
of 40 000 steps against one step (the run's fixed cost: start, load, unload),
the output read from a pipe as a CI log reads it. With --before, another
build of controller-sim (e.g. of an older tree) runs the same scenario,
interleaved with this one, and the two are set side by side.

    bench/steps_bench.py [--before PATH/TO/OLD/controller-sim] PATH/TO/controller-sim [STEPS]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HEADER = ("[controller]\ninstall_required = false\nesw_installed = true\n"
          "application_started = true\n")
ROUNDS = 3


def run_once(program, scenario, directory):
    """Seconds and peak resident KiB of one run, its output drained from a pipe.
    GNU time measures the peak: it forks from a process of its own size, where
    a child of this interpreter would count the interpreter's pages too."""
    figures = os.path.join(directory, "time.txt")
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures, program,
                              "--scenario", scenario],
                             cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while child.stdout.read(1 << 16):
        pass
    child.wait()
    seconds = time.monotonic() - start
    if child.returncode != 0:
        sys.exit(f"steps_bench.py: {program} --scenario {scenario} exited with "
                 f"{child.returncode}; run it by hand to see why")
    with open(figures, encoding="ascii") as text:
        return seconds, int(text.read().split()[-1])


def scenario_file(steps, directory):
    scenario = os.path.join(directory, f"steps-{steps}.toml")
    with open(scenario, "w", encoding="ascii") as out:
        out.write(HEADER + "[[step]]\ntransition=0\n" * steps)
    return scenario


def median(runs):
    return sorted(runs)[len(runs) // 2]


def main():
    parser = argparse.ArgumentParser(description="A long scenario through controller-sim.")
    parser.add_argument("program", help="the controller-sim to measure")
    parser.add_argument("steps", nargs="?", type=int, default=40_000)
    parser.add_argument("--before", help="another controller-sim, run interleaved with it")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    before = os.path.abspath(options.before) if options.before else None
    steps = options.steps
    with tempfile.TemporaryDirectory(prefix="zel-bench-steps.") as directory:
        one = scenario_file(1, directory)
        many = scenario_file(steps, directory)
        one_s, one_kib = median([run_once(program, one, directory) for _ in range(options.rounds)])
        runs, before_runs = [], []
        for _ in range(options.rounds):
            runs.append(run_once(program, many, directory))
            if before:
                before_runs.append(run_once(before, many, directory))
    many_s, many_kib = median(runs)
    per_step_us = (many_s - one_s) / (steps - 1) * 1e6
    per_step_bytes = (many_kib - one_kib) * 1024 / (steps - 1)
    print(f"A long scenario: controller-sim, output into a pipe (median of {options.rounds} runs)")
    print(f"  {'':40} {'s':>9} {'peak MiB':>9}")
    print(f"  {f'{steps} steps (transition 0, nothing to do)':40} {many_s:9.3f} {many_kib / 1024:9.1f}")
    print(f"  {'1 step: start, load, unload':40} {one_s:9.3f} {one_kib / 1024:9.1f}")
    print(f"  per step beyond the first: {per_step_us:.1f} us, {per_step_bytes:.0f} bytes")
    if before:
        before_s, before_kib = median([seconds for seconds, _ in before_runs]), median(
            [kib for _, kib in before_runs])
        pairs = sorted(old[0] / new[0] for old, new in zip(before_runs, runs))
        print(f"  {f'{steps} steps, --before':40} {before_s:9.3f} {before_kib / 1024:9.1f}")
        print(f"  as fast as --before: {before_s / many_s:.2f}x (pairs {pairs[0]:.2f}x to "
              f"{pairs[-1]:.2f}x), peak {many_kib / before_kib:.2f} of it")
    print()


if __name__ == "__main__":
    main()
