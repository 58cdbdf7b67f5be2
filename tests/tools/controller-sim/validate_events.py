#!/usr/bin/env python3
"""Runs controller-sim with --format json and checks its output against the
event schema: every line one valid event, a start event with the schema
version first, and one result event last whose exit code is the program's
(a suite's: the one not tagged with a scenario). An error event holds the
message itself: the program's name is stderr's, which names it once.
A --list stream is scenario events only. With --stdout-full the output goes
to /dev/full: nothing can be written, so only the exit code and the message
on stderr are checked."""

import argparse
import json
import os
import subprocess
import sys

import jsonschema


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--exit", type=int, required=True, dest="expected_exit")
    parser.add_argument("--env", action="append", default=[], help="VAR=VALUE for the run")
    parser.add_argument("--stdout-full", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    command = [part for part in args.command if part != "--"]
    env = dict(os.environ)
    env.update(setting.split("=", 1) for setting in args.env)
    if args.stdout_full:
        with open("/dev/full", "w", encoding="utf-8") as full:
            run = subprocess.run(command, stdout=full, stderr=subprocess.PIPE, text=True,
                                 timeout=60, check=False, env=env)
        if run.returncode != args.expected_exit or "cannot write the output" not in run.stderr:
            print(f"exit {run.returncode}, expected {args.expected_exit}; stderr: {run.stderr}")
            return 1
        print(f"nothing written, exit {run.returncode}: {run.stderr.strip()}")
        return 0
    run = subprocess.run(command, capture_output=True, text=True, timeout=60, check=False,
                         env=env)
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
    for event in events:
        if event.get("type") == "error" and event.get("text", "").startswith("controller-sim:"):
            problems.append(f"an error event carries the program's name: {event['text']}")
    if "controller-sim: controller-sim:" in run.stderr:
        problems.append("stderr names the program twice")
    if "--list" in command:
        if not events or any(event.get("type") != "scenario" for event in events):
            problems.append("a --list stream is one scenario event a built-in scenario")
    elif not events or events[0].get("type") != "start":
        problems.append("the first line is not a start event")
    # A suite's stream holds its scenarios' results too, each tagged.
    results = [event for event in events
               if event.get("type") == "result" and "scenario" not in event]
    if "--list" in command:
        pass
    elif len(results) != 1 or events[-1].get("type") != "result":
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
