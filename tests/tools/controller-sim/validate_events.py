#!/usr/bin/env python3
"""Runs controller-sim with --format json and checks its output against the
event schema: every line one valid event, a start event with the schema
version first, and one result event last whose exit code is the program's."""

import argparse
import json
import subprocess
import sys

import jsonschema


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--exit", type=int, required=True, dest="expected_exit")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    command = [part for part in args.command if part != "--"]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60, check=False)
    problems = []
    if run.returncode != args.expected_exit:
        problems.append(f"exit {run.returncode}, expected {args.expected_exit}")
    events = []
    for number, line in enumerate(run.stdout.splitlines(), start=1):
        try:
            event = json.loads(line)
        except json.JSONDecodeError as error:
            problems.append(f"line {number} is not JSON ({error}): {line}")
            continue
        events.append(event)
        for error in validator.iter_errors(event):
            where = "/".join(str(part) for part in error.absolute_path) or "the event"
            problems.append(f"line {number}: {where}: {error.message}: {line}")
    if not events or events[0].get("type") != "start":
        problems.append("the first line is not a start event")
    results = [event for event in events if event.get("type") == "result"]
    if len(results) != 1 or events[-1].get("type") != "result":
        problems.append(f"{len(results)} result events; expected one, as the last line")
    elif results[0].get("exit_code") != run.returncode:
        problems.append(
            f"the result says exit {results[0].get('exit_code')}, the program exited {run.returncode}")
    if problems:
        print("\n".join(problems))
        print("stderr:", run.stderr)
        return 1
    print(f"{len(events)} events valid, exit {run.returncode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
