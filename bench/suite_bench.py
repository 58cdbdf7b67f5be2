#!/usr/bin/env python3
"""A suite of scenarios through one controller-sim call on four processors,
against a quarter of the sum of their single runs, and the cost of a run
beyond a bare process start. Measured only where controller-sim takes a
directory of scenarios and -j.

    bench/suite_bench.py PATH/TO/controller-sim [SCENARIOS]
"""
import os
import subprocess
import sys
import tempfile
import time

JOBS = 4
SCENARIO = ("[controller]\ninstall_required = true\nesw_installed = false\n"
            "[[step]]\ntransition = 2\n[[step]]\naction = \"reset\"\n"
            "[[step]]\ntransition = 0\n")


def seconds_of(command, directory):
    start = time.monotonic()
    done = subprocess.run(command, cwd=directory, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start, done.returncode


def takes_suites(program):
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    return "-j" in shown.stdout.split()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: suite_bench.py PATH/TO/controller-sim [SCENARIOS]")
    program = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    print(f"A suite of {count} scenarios, -j {JOBS}")
    if not takes_suites(program):
        print("  not measured: this controller-sim runs one scenario per call (no -j)")
        print()
        return
    with tempfile.TemporaryDirectory(prefix="zel-bench-suite.") as directory:
        suite = os.path.join(directory, "suite")
        os.mkdir(suite)
        for i in range(count):
            with open(os.path.join(suite, f"s{i:03}.toml"), "w", encoding="ascii") as out:
                out.write(SCENARIO)
        singles = 0.0
        for i in range(count):
            spent, status = seconds_of([program, "--scenario", f"suite/s{i:03}.toml"], directory)
            if status != 0:
                sys.exit(f"suite_bench.py: scenario s{i:03}.toml exited with {status}")
            singles += spent
        suite_seconds, status = seconds_of([program, "-j", str(JOBS), "suite"], directory)
        if status != 0:
            sys.exit(f"suite_bench.py: the suite exited with {status}")
        bare = sum(seconds_of(["/bin/true"], directory)[0] for _ in range(count))
    quarter = singles / JOBS
    print(f"  {'':44} {'s':>9} {'ratio':>7}")
    print(f"  {'the suite in one call':44} {suite_seconds:9.3f} {suite_seconds / quarter:7.2f}")
    print(f"  {'a quarter of the sum of single runs':44} {quarter:9.3f} {1.0:7.2f}")
    print(f"  per scenario, single: {singles / count * 1e3:.1f} ms; "
          f"a bare process start: {bare / count * 1e3:.2f} ms")
    print()


if __name__ == "__main__":
    main()
