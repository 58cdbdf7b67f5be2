#!/usr/bin/env python3
"""Runs every built-in and test scenario with the trace level and the
contract checks set from each source (RILK_TRACE_LEVEL and
VORN_CONTRACT_CHECKS in the environment, --trace-level and
--contract-checks) and checks that the verdict depends on the effective
contract-check setting alone: never on the trace level, never on where a
setting came from. Each run also states the effective settings it took,
which must be the ones the precedence gives (option, scenario, environment,
default). Every environment and every option is run; environment and option
together only where they disagree. The runs go side by side."""

import argparse
import concurrent.futures
import glob
import json
import os
import subprocess
import sys
import tomllib

TRACE_LEVELS = [None, 0, 1, 2, 3]
CONTRACT_CHECKS = [None, "on", "off"]
DEFAULT_TRACE_LEVEL = 2


def option_sets():
    """(name, environment, options) rows: every environment with no option,
    every option with no environment, and each option against an
    environment that says otherwise."""
    rows = []
    for level in TRACE_LEVELS:
        for checks in CONTRACT_CHECKS:
            env = {}
            if level is not None:
                env["RILK_TRACE_LEVEL"] = str(level)
            if checks is not None:
                env["VORN_CONTRACT_CHECKS"] = checks
            rows.append((env, []))
    for level in TRACE_LEVELS[1:]:
        rows.append(({}, ["--trace-level", str(level)]))
    for checks in CONTRACT_CHECKS[1:]:
        rows.append(({}, ["--contract-checks", checks]))
    rows.append(({"RILK_TRACE_LEVEL": "0"}, ["--trace-level", "3"]))
    rows.append(({"RILK_TRACE_LEVEL": "3"}, ["--trace-level", "0"]))
    rows.append(({"VORN_CONTRACT_CHECKS": "off"}, ["--contract-checks", "on"]))
    rows.append(({"VORN_CONTRACT_CHECKS": "on"}, ["--contract-checks", "off"]))
    return rows


def effective(env, options, scenario):
    """The trace level and contract checks the precedence gives."""
    level, checks = None, None
    if "--trace-level" in options:
        level = int(options[options.index("--trace-level") + 1])
    if "--contract-checks" in options:
        checks = options[options.index("--contract-checks") + 1] == "on"
    lifecycle = scenario.get("lifecycle", {})
    if level is None:
        level = lifecycle.get("trace_level")
    if checks is None:
        checks = lifecycle.get("contract_checks")
    if level is None:
        level = int(env.get("RILK_TRACE_LEVEL", DEFAULT_TRACE_LEVEL))
    if checks is None:
        checks = env.get("VORN_CONTRACT_CHECKS", "on") == "on"
    return level, checks


def reference_options(level, checks):
    """The options that set the effective settings themselves."""
    return ["--trace-level", str(level), "--contract-checks", "on" if checks else "off"]


def run(command, env):
    full = {k: v for k, v in os.environ.items()
            if k not in ("RILK_TRACE_LEVEL", "VORN_CONTRACT_CHECKS")}
    full.update(env)
    done = subprocess.run(command + ["--format", "json"], capture_output=True, text=True,
                          timeout=120, check=False, env=full)
    events = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    result = events[-1] if events and events[-1].get("type") == "result" else {}
    settings = next((e for e in events if e.get("type") == "note" and "trace_level" in e), {})
    return {"verdict": f"exit {done.returncode}, {result.get('verdict', 'no result')}",
            "settings": (settings.get("trace_level"), settings.get("contract_checks"))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--scenarios", help="the test scenarios' directory; without it, the "
                        "built-in scenarios only (under an emulator, where a run costs seconds)")
    parser.add_argument("--skip", action="append", default=[],
                        help="a test scenario's file name to leave out (a slow one)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = [part for part in args.command if part != "--"]

    listed = subprocess.run(program + ["--list", "--format", "json"], capture_output=True,
                            text=True, check=True)
    scenarios = {}
    for line in listed.stdout.splitlines():
        name = json.loads(line)["name"]
        text = subprocess.run(program + ["--print-scenario", name], capture_output=True,
                              text=True, check=True).stdout
        scenarios[name] = tomllib.loads(text)
    for path in sorted(glob.glob(os.path.join(args.scenarios, "*.toml"))
                       if args.scenarios else []):
        if os.path.basename(path) in args.skip:
            continue
        with open(path, "rb") as file:
            scenarios[path] = tomllib.load(file)

    base = {name: program + ["--plugin", args.plugin, "--scenario", name] for name in scenarios}
    jobs = {}
    workers = max(2, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for name, scenario in scenarios.items():
            for index, (env, options) in enumerate(option_sets()):
                jobs[(name, index)] = pool.submit(run, base[name] + options, env)
                level, checks = effective(env, options, scenario)
                if (name, level, checks) not in jobs:
                    jobs[(name, level, checks)] = pool.submit(
                        run, base[name] + reference_options(level, checks), {})
        results = {key: job.result() for key, job in jobs.items()}

    problems = []
    rows = option_sets()
    for name, scenario in scenarios.items():
        for index, (env, options) in enumerate(rows):
            got = results[(name, index)]
            level, checks = effective(env, options, scenario)
            reference = results[(name, level, checks)]["verdict"]
            where = " ".join([f"{k}={v}" for k, v in env.items()] + options) or "no setting"
            if got["verdict"] != reference:
                problems.append(f"{name} with {where}: {got['verdict']}; with "
                                f"{' '.join(reference_options(level, checks))}: {reference}")
            if got["settings"] != (level, checks):
                problems.append(f"{name} with {where}: runs at trace level, contract checks "
                                f"{got['settings']}, expected {(level, checks)}")
    print(f"{len(results)} runs of {len(scenarios)} scenarios")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
