#!/usr/bin/env python3
"""Holds the event schema, the bash completion and the scenario reference
against the names the program knows (controller-sim --vocabulary): the
schema lists every event type, verdict, exit code, step action, completion,
record kind and expectation kind, and each event type's fields, no more and
no fewer; the completion takes
its lists from the program instead of writing them out; the reference
describes every name a scenario or an option can take."""

import argparse
import json
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--completion", required=True)
    parser.add_argument("--reference", required=True, help="the scenario language's reference")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = [part for part in args.command if part != "--"]
    vocabulary = json.loads(
        subprocess.run(command + ["--vocabulary"], capture_output=True, text=True, check=True,
                       timeout=60).stdout)
    with open(args.schema, encoding="utf-8") as file:
        schema = json.load(file)
    defs = schema["$defs"]

    pairs = [
        ("event types", schema["properties"]["type"]["enum"], vocabulary["event-types"]),
        ("event types with a definition", list(defs), vocabulary["event-types"]),
        ("event types with a condition",
         [rule["if"]["properties"]["type"]["const"] for rule in schema["allOf"]],
         vocabulary["event-types"]),
        ("verdicts", defs["result"]["properties"]["verdict"]["enum"], vocabulary["verdicts"]),
        ("exit codes", defs["result"]["properties"]["exit_code"]["enum"],
         [code for codes in vocabulary["exit-codes"].values()
          for code in (codes if isinstance(codes, list) else [codes])]),
        ("step actions", defs["step"]["properties"]["action"]["enum"], vocabulary["step-kinds"]),
        ("summary completions", defs["summary"]["properties"]["completion"]["enum"],
         ["-"] + vocabulary["completion-states"]),
        ("record kinds", defs["record"]["properties"]["kind"]["enum"], vocabulary["record-kinds"]),
        ("expectation kinds", defs["expectation"]["properties"]["kind"]["enum"],
         vocabulary["expectation-kinds"]),
    ]
    # Each event type's fields, as the events' tables name them, beside the
    # fields the schema defines for it; the fields every event has are the
    # schema's top level.
    common = set(schema["properties"])
    for event_type, fields in vocabulary["event-fields"].items():
        pairs.append((f"fields of {event_type} events",
                      sorted(set(defs.get(event_type, {}).get("properties", {})) - common),
                      sorted(set(fields) - common)))
    problems = []
    for what, in_schema, in_program in pairs:
        if sorted(map(str, in_schema)) != sorted(map(str, in_program)):
            missing = sorted(set(map(str, in_program)) - set(map(str, in_schema)))
            extra = sorted(set(map(str, in_schema)) - set(map(str, in_program)))
            problems.append(f"{what}: the schema lacks {missing} and has {extra} that the "
                            f"program does not know")

    with open(args.completion, encoding="utf-8") as file:
        completion = file.read()
    for name in vocabulary["formats"] + vocabulary["fault-kinds"] + vocabulary["scenarios"]:
        if re.search(rf"\b{re.escape(name)}\b", completion) and name not in ("text", "json"):
            problems.append(f"the completion writes out '{name}'; it asks the program instead")
    for needed in ("--vocabulary scenarios", "--vocabulary formats", "--vocabulary fault-kinds",
                   "--vocabulary options"):
        if needed not in completion:
            problems.append(f"the completion does not ask the program for '{needed}'")

    with open(args.reference, encoding="utf-8") as file:
        reference = file.read()
    for vocabulary_name in ("fault-kinds", "step-kinds", "package-kinds", "completion-states",
                            "expectation-kinds", "operations", "formats", "verdicts"):
        for name in vocabulary[vocabulary_name]:
            if f"`{name}`" not in reference:
                problems.append(f"the scenario reference does not describe `{name}` "
                                f"(one of the program's {vocabulary_name})")

    if problems:
        print("\n".join(problems))
        return 1
    print(f"the schema and the completion agree with the program's {len(vocabulary)} vocabularies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
