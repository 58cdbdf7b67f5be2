#!/usr/bin/env python3
"""A long scenario through controller-sim: wall time and peak resident memory
of 40 000 steps against one step (the run's fixed cost: start, load, unload),
the output read from a pipe as a CI log reads it.

    bench/steps_bench.py PATH/TO/controller-sim [STEPS]
"""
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


def median_run(program, steps, directory):
    scenario = os.path.join(directory, f"steps-{steps}.toml")
    with open(scenario, "w", encoding="ascii") as out:
        out.write(HEADER + "[[step]]\ntransition=0\n" * steps)
    runs = sorted(run_once(program, scenario, directory) for _ in range(ROUNDS))
    return runs[len(runs) // 2]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: steps_bench.py PATH/TO/controller-sim [STEPS]")
    program = os.path.abspath(sys.argv[1])
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 40_000
    with tempfile.TemporaryDirectory(prefix="zel-bench-steps.") as directory:
        one_s, one_kib = median_run(program, 1, directory)
        many_s, many_kib = median_run(program, steps, directory)
    per_step_us = (many_s - one_s) / (steps - 1) * 1e6
    per_step_bytes = (many_kib - one_kib) * 1024 / (steps - 1)
    print(f"A long scenario: controller-sim, output into a pipe (median of {ROUNDS} runs)")
    print(f"  {'':40} {'s':>9} {'peak MiB':>9}")
    print(f"  {f'{steps} steps (transition 0, nothing to do)':40} {many_s:9.3f} {many_kib / 1024:9.1f}")
    print(f"  {'1 step: start, load, unload':40} {one_s:9.3f} {one_kib / 1024:9.1f}")
    print(f"  per step beyond the first: {per_step_us:.1f} us, {per_step_bytes:.0f} bytes")
    print()


if __name__ == "__main__":
    main()
