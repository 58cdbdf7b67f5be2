#!/usr/bin/env python3
"""Checks controller-sim --strength against the fault builds.

    check_strength.py --check CHECK --faults DIR --suite DIR --plugin FILE -- PROGRAM

CHECK is one of:
  shipped    the shipped acceptance suite catches every fault build: exit 0,
             "N of N", a JUnit report with one passing test case per build
  builtins   the built-in scenarios miss some builds: exit 1, and the summary
             names each missed build with what it does wrong; the JSON stream
             of the same measure over a few builds (--sample) says the same
  reference  a suite that fails against the plug-in itself measures nothing
  list       a list that names a build outside its folder is refused, and an
             older report is not left to read as this measure's
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

BUILTINS = ["first-boot-upgrade", "start-installed", "start-no-esw", "upgrade-restart",
            "install-failed", "boot-ud-error"]


def fault_builds(directory):
    with open(os.path.join(directory, "faults.tsv"), encoding="utf-8") as listing:
        return [line.rstrip("\n").split("\t") for line in listing if line.strip()]


def run(program, *args):
    return subprocess.run(program + list(args), capture_output=True, text=True, timeout=300,
                          check=False)


# A line of the text output: "+0.0121s main  " before what it says.
LINE = re.compile(r"^\+[0-9.]+s main  (.*)$", re.MULTILINE)
RESULT = re.compile(r"^result: (suite strength: .*) \(exit [0-9]+\)$")


def lines_of(output):
    return LINE.findall(output)


def summary_of(output):
    results = [RESULT.match(line) for line in lines_of(output)]
    results = [match.group(1) for match in results if match]
    return results[-1] if results else ""


def check_shipped(options, program, failures):
    builds = fault_builds(options.faults)
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "strength.xml")
        done = run(program, "--strength", "--fault-builds", options.faults, "--plugin",
                   options.plugin, "--junit", report, options.suite)
        if done.returncode != 0:
            failures.append(f"exit {done.returncode}, not 0:\n{done.stdout}{done.stderr}")
            return
        expected = f"suite strength: {len(builds)} of {len(builds)} fault builds caught"
        if summary_of(done.stdout) != expected:
            failures.append(f"summary {summary_of(done.stdout)!r}, not {expected!r}")
        suite = ET.parse(report).getroot().find("testsuite")
        cases = {case.get("name"): case for case in suite.iter("testcase")}
        if sorted(cases) != sorted(name for name, _, _ in builds):
            failures.append(f"JUnit test cases {sorted(cases)} are not the fault builds")
        if suite.get("failures") != "0" or suite.get("errors") != "0":
            failures.append("JUnit counts a failure or an error for a suite that caught all")
        for name, area, _ in builds:
            case = cases.get(name)
            if case is not None and case.get("classname") != f"fault builds.{area}":
                failures.append(f"{name}: classname {case.get('classname')!r}")
        caught = [line.split(" ")[2] for line in lines_of(done.stdout) if line.startswith("caught  ")]
        if caught != [name for name, _, _ in builds]:
            failures.append(f"'caught' lines for {caught}, not for every build in order")


def check_builtins(options, program, failures):
    builds = {name: fault for name, _, fault in fault_builds(options.faults)}
    done = run(program, "--strength", "--fault-builds", options.faults, "--plugin",
               options.plugin, *BUILTINS)
    if done.returncode != 1:
        failures.append(f"exit {done.returncode}, not 1:\n{done.stdout}{done.stderr}")
        return
    missed = [line.split(" ")[2] for line in lines_of(done.stdout) if line.startswith("MISSED  ")]
    if not missed:
        failures.append("the built-ins miss no fault build, so this check shows nothing")
    summary = summary_of(done.stdout)
    caught = len(builds) - len(missed)
    if not summary.startswith(f"suite strength: {caught} of {len(builds)} fault builds caught; "
                              "missed: "):
        failures.append(f"summary {summary!r} does not count {caught} of {len(builds)}")
    for name in missed:
        if f"{name} \u2014 {builds[name]}" not in summary:
            failures.append(f"the summary does not say what {name} does wrong")

    # The same measure as JSON: a fault-build event per build, in the list's
    # order, and a result that counts them.
    done = run(program, "--strength", "--format", "json", "--fault-builds", options.sample,
               "--plugin", options.plugin, *BUILTINS)
    builds = {name: fault for name, _, fault in fault_builds(options.sample)}
    missed = [name for name in missed if name in builds]
    caught = len(builds) - len(missed)
    events = [json.loads(line) for line in done.stdout.splitlines()]
    builds_seen = [event for event in events if event["type"] == "fault-build"]
    if [event["name"] for event in builds_seen] != list(builds):
        failures.append("the JSON stream's fault-build events are not the builds in order")
    if sorted(event["name"] for event in builds_seen if not event["caught"]) != sorted(missed):
        failures.append("the JSON stream misses other builds than the text")
    result = events[-1] if events else {}
    if (result.get("type"), result.get("fault_builds"), result.get("fault_builds_caught"),
            result.get("exit_code")) != ("result", len(builds), caught, 1):
        failures.append(f"the JSON stream ends with {result}")


def check_reference(options, program, failures, scenarios):
    failing = os.path.join(scenarios, "failing-expectation.toml")
    done = run(program, "--strength", "--fault-builds", options.faults, "--plugin",
               options.plugin, failing)
    if done.returncode != 1 or "does not pass against the plug-in itself" not in done.stderr:
        failures.append(f"exit {done.returncode}:\n{done.stdout}{done.stderr}")
    if "suite strength:" in done.stdout:
        failures.append("fault builds were measured by a suite that fails on its own")


def check_list(options, program, failures):
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "faults.tsv"), "w", encoding="utf-8") as listing:
            listing.write("../outside\tlifecycle\treaches outside its folder\n")
        stale = os.path.join(scratch, "strength.xml")
        with open(stale, "w", encoding="utf-8") as report:
            report.write("<testsuites/>\n")
        done = run(program, "--strength", "--fault-builds", scratch, "--plugin",
                   options.plugin, "--junit", stale, "start-installed")
        if done.returncode != 2 or "faults.tsv:1: a line is NAME, AREA and FAULT" not in done.stderr:
            failures.append(f"exit {done.returncode}:\n{done.stdout}{done.stderr}")
        if os.path.exists(stale):
            failures.append("a refused measure left an older report, which reads as its own")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True,
                        choices=["shipped", "builtins", "reference", "list"])
    parser.add_argument("--faults", required=True)
    parser.add_argument("--sample", required=True,
                        help="a folder listing a few of the fault builds, for the JSON stream")
    parser.add_argument("--suite", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--test-scenarios", required=True)
    parser.add_argument("program", nargs="+")
    options = parser.parse_args()
    failures = []
    if options.check == "shipped":
        check_shipped(options, options.program, failures)
    elif options.check == "builtins":
        check_builtins(options, options.program, failures)
    elif options.check == "reference":
        check_reference(options, options.program, failures, options.test_scenarios)
    else:
        check_list(options, options.program, failures)
    for failure in failures:
        print(f"check_strength {options.check}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
