#!/usr/bin/env python3
"""Runs controller-sim under a file size limit (RLIMIT_FSIZE, as `ulimit -f`
sets it, with SIGXFSZ ignored so that a write past it fails with EFBIG) and
checks that the run's files that cannot be written end it as an environment
failure: exit 4, a result event last, a message that says what, and nothing
left in TMPDIR.

  --case package: the limit holds from the start; a replace-package step
      makes a package larger than it, and the step after it is not reached.
  --case slot: the limit is set once the install has begun (its first
      progress event), so the package is in place and the ESW slot's image
      cannot be written."""

import argparse
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile

LIMIT = 128 * 1024

SCENARIOS = {
    "package": """
[[step]]
action = "replace-package"
kind = "valid"
payload_size = 1048576

[[step]]
transition = 2
answer = 2
""",
    # 256 KiB/s: the image is still being written long after the limit is set.
    "slot": """
[controller]
install_bytes_per_second = 262144

[package]
payload_size = 1048576

[[step]]
transition = 2
answer = 2
""",
}

EXPECTED = {
    "package": ["the package cannot be replaced", "NOT REACHED: step 2"],
    "slot": ["cannot write the ESW slot", "the ESW slot is in the run's directory"],
}


def children_of(pid):
    """The processes `pid` started, as the kernel lists them."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as listed:
            return [int(child) for child in listed.read().split()]
    except OSError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=sorted(SCENARIOS), required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = [part for part in args.command if part != "--"]

    with tempfile.TemporaryDirectory() as work:
        scenario = os.path.join(work, "s.toml")
        with open(scenario, "w", encoding="utf-8") as file:
            file.write(SCENARIOS[args.case])
        tmpdir = os.path.join(work, "tmp")
        os.mkdir(tmpdir)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            if args.case == "package":
                resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))

        child = subprocess.Popen(
            program + ["--plugin", args.plugin, "--scenario", scenario, "--format", "json"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, TMPDIR=tmpdir), preexec_fn=limited)
        lines = []
        limited_now = False
        for line in child.stdout:
            lines.append(line)
            # The install's first progress event: the package is in place.
            if args.case == "slot" and '"type":"progress"' in line and not limited_now:
                limited_now = True
                # The run goes in a process of its own, below its supervisor.
                for pid in [child.pid] + children_of(child.pid):
                    resource.prlimit(pid, resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
        err = child.stderr.read()
        code = child.wait(timeout=60)
        left = os.listdir(tmpdir)

    events = [json.loads(line) for line in lines]
    everything = "".join(lines) + err
    problems = []
    if code != 4:
        problems.append(f"exit {code}, expected 4 (the run's files could not be written)")
    if not events or events[-1].get("type") != "result" or events[-1].get("exit_code") != code:
        problems.append("the last event is not a result with the exit code")
    problems += [f"no '{part}' in the output" for part in EXPECTED[args.case]
                 if part not in everything]
    if left:
        problems.append(f"left in TMPDIR: {left}")
    if problems:
        print("\n".join(problems))
        print(everything)
        return 1
    print(f"exit {code}: {err.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
