#!/usr/bin/env python3
"""A whole controller-sim run that installs the largest package file (256 MiB
of payload) against one `cp` of the same file, the two alternating in one
run, and a run of a small generated package, which is what a run costs
beyond moving the package's bytes.

The package is written under TMPDIR and flushed, so its pages sit clean in
the page cache for every round, and the run's own directory (also under
TMPDIR) is on its file system, as when a scenario's package lies in the same
tree as the run's files. `cp` writes into a new file beside the package,
removed after each round, as the run removes its directory. The ratio is
the median of the rounds' ratios, printed with their range.

    bench/package_run_bench.py PATH/TO/controller-sim [ROUNDS]
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PAYLOAD_BYTES = 256 << 20
ROUNDS = 9
SCENARIO = ('[package]\nkind = "file"\nfile = "swdl.kpg"\n'
            '[[step]]\ntransition = 2\nanswer = 2\n')
SMALL_SCENARIO = ('[package]\nkind = "valid"\npayload_size = 65536\n'
                  '[[step]]\ntransition = 2\nanswer = 2\n')


def timed(command, directory):
    """Seconds that `command` took; exits when it fails."""
    start = time.monotonic()
    done = subprocess.run(command, cwd=directory, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"package_run_bench.py: {' '.join(command)} exited with {done.returncode}: "
                 f"{done.stderr.strip()[-400:]}")
    return seconds


def write_package(path):
    """The largest valid package, flushed to disk."""
    payload = os.urandom(PAYLOAD_BYTES)
    with open(path, "wb") as out:
        out.write(b"ZELKPG01" + struct.pack("<II", PAYLOAD_BYTES, zlib.crc32(payload)))
        out.write(payload)
        out.flush()
        os.fsync(out.fileno())


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: package_run_bench.py PATH/TO/controller-sim [ROUNDS]")
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    with tempfile.TemporaryDirectory(prefix="zel-bench-package-run.") as directory:
        package = os.path.join(directory, "swdl.kpg")
        copy = os.path.join(directory, "copy.kpg")
        try:
            write_package(package)
        except OSError as error:
            sys.exit(f"package_run_bench.py: cannot write {package}: {error}; "
                     f"set TMPDIR to a directory with 600 MiB free")
        for name, text in (("run.toml", SCENARIO), ("small.toml", SMALL_SCENARIO)):
            with open(os.path.join(directory, name), "w", encoding="ascii") as out:
                out.write(text)
        run = [program, "--scenario", "./run.toml"]
        small = [program, "--scenario", "./small.toml"]

        def cp():
            seconds = timed(["cp", package, copy], directory)
            os.remove(copy)
            return seconds

        # One of each untimed: the binaries loaded, the package's pages cached.
        timed(run, directory)
        cp()
        runs, cps, smalls = [], [], []
        for _ in range(rounds):
            runs.append(timed(run, directory))
            cps.append(cp())
            smalls.append(timed(small, directory))
    ratios = [r / c for r, c in zip(runs, cps)]
    mib = PAYLOAD_BYTES / (1 << 20)
    print(f"A run that installs a {mib:.0f} MiB package file: median of {rounds} rounds, "
          f"the run and cp alternating")
    print(f"  {'':52} {'s':>8} {'vs cp':>7}")
    print(f"  {'controller-sim run: package put in place, installed':52} "
          f"{statistics.median(runs):8.3f} {statistics.median(ratios):7.2f}")
    print(f"  {'cp of the same file':52} {statistics.median(cps):8.3f} {1.0:7.2f}")
    print(f"  {'the run against cp, round by round':52} {'':8} "
          f"{min(ratios):.2f} to {max(ratios):.2f}")
    print(f"  {'controller-sim run of a 64 KiB generated package':52} "
          f"{statistics.median(smalls):8.3f}")


if __name__ == "__main__":
    main()
