#!/usr/bin/env python3
"""Checks that the README's demo excerpt is what the demo prints.

    check_readme_demo.py --readme README.md -- PROGRAM [ARGS...]

Runs PROGRAM (controller-sim with the default scenario, as `./run demo`
does) and reads the code block between the README's markers
`<!-- demo-excerpt -->` and `<!-- /demo-excerpt -->`. A line holding only
`...` cuts the excerpt into runs; each run must appear, in order, as
consecutive lines of the program's stdout, each after the one before it.

Times differ from run to run, so they alone are not compared: the time
stamp at the start of a line (`+0.0015s`) and a duration (`0.6 ms`) stand
for any time. Everything else, spaces included, must match.
"""

import argparse
import re
import subprocess
import sys

START_MARKER = "<!-- demo-excerpt -->"
END_MARKER = "<!-- /demo-excerpt -->"
CUT = "..."

TIME_STAMP = re.compile(r"^\+[0-9]+\.[0-9]+s ")
DURATION = re.compile(r"\b[0-9]+(\.[0-9]+)? ms\b")


def without_times(line):
    return DURATION.sub("<t> ms", TIME_STAMP.sub("+<t>s ", line))


def excerpt_runs(readme_path):
    """The excerpt's runs of lines, or an error message."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    try:
        start = lines.index(START_MARKER)
        end = lines.index(END_MARKER, start + 1)
    except ValueError:
        return None, (f"{readme_path}: no demo excerpt between a line '{START_MARKER}' "
                      f"and a line '{END_MARKER}'; put the markers around it")
    # The code fence lines are Markdown, not output.
    body = [line for line in lines[start + 1:end] if not line.startswith("```")]
    runs, run = [], []
    for line in body:
        if line == CUT:
            runs.append(run)
            run = []
        else:
            run.append(line)
    runs.append(run)
    runs = [run for run in runs if run]
    if not runs:
        return None, f"{readme_path}: the demo excerpt between its markers is empty"
    return runs, None


def find_run(output, run, start):
    """The index in `output` at or after `start` where `run` begins, or None."""
    wanted = [without_times(line) for line in run]
    for at in range(start, len(output) - len(wanted) + 1):
        if output[at:at + len(wanted)] == wanted:
            return at
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    runs, problem = excerpt_runs(args.readme)
    if problem:
        print(f"FAIL: {problem}", file=sys.stderr)
        return 1

    result = subprocess.run(args.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            check=False)
    stdout = result.stdout.decode("utf-8", errors="replace")
    if result.returncode != 0:
        print(f"FAIL: the demo exited {result.returncode}, not 0:\n{stdout}"
              f"{result.stderr.decode('utf-8', errors='replace')}", file=sys.stderr)
        return 1
    output = [without_times(line) for line in stdout.split("\n")]

    start = 0
    for number, run in enumerate(runs, 1):
        at = find_run(output, run, start)
        if at is None:
            first = find_run(output, run[:1], start)
            where = (f"its first line is output line {first + 1}, but the lines after it differ"
                     if first is not None else "not even its first line appears there")
            print(f"FAIL: part {number} of the README's demo excerpt (from '{run[0]}') is not "
                  f"what the demo prints after output line {start}: {where}. Copy the part "
                  f"from the output of ./run demo, cutting only with a line '{CUT}'.\n"
                  f"The demo printed:\n{stdout}", file=sys.stderr)
            return 1
        start = at + len(run)
    print(f"ok: the {len(runs)} parts of the README's demo excerpt are what the demo prints")
    return 0


if __name__ == "__main__":
    sys.exit(main())
