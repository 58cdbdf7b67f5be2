#!/usr/bin/env python3
"""Runs controller-sim on a directory of scenarios as a suite and checks what
a CI server relies on: `junit` runs it with -j 4 and checks the lines, the
summary, the exit code and the JUnit XML, against our schema of what the CI
servers read (xmllint) and read back by a real parser;
`shards` runs it as three shards, by --shard and by the environment, and
checks that together they run every scenario once; `interrupt` stops a
running suite with SIGINT and checks that every run's temporary files are
gone when it has ended; `start_fails` makes a run's start fail while others
run and checks that the suite stops and waits for them, leaves no run's files
behind and says why it ended, and that a strength measure says so too; `report_stopped` stops a suite by SIGTERM while
it writes its JUnit report and checks that it leaves no file of it behind;
`process_limit` runs it under a process limit (ulimit -u) that bites, as an
unprivileged user, and checks that -j is lowered with a note and that a run
that cannot start is an error in the lines, the result and the report, never
a pass or a scenario left out; `json_tags` runs scenarios whose names are not
UTF-8 and checks that each run's events carry the exact name;
`error_text` checks that a run's error, with a backslash and a control
character in it, reads on the suite's line as it reads alone, escaped once;
`progress` puts stderr on a terminal and checks the
progress line there; `coverage` runs two scenarios alone and as a suite with
--coverage and checks that the suite reports the union of their coverage, once,
in its text, its events and its JUnit properties."""

import argparse
import json
import os
import pty
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

# The scenarios of the suite directory and what each comes to.
SUITE = {
    "answers-as-expected.toml": "passed",
    "upgrade.toml": "passed",
    "wrong-answer.toml": "failed",
    "wrong-final-state.toml": "failed",
}


def run(command, env=None, timeout=60):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False,
                          env=env)


def check_junit(args, work):
    problems = []
    report = os.path.join(work, "suite.xml")
    command = args.program + ["--plugin", args.plugin, "-j", "4", "--junit", report, args.suite,
                              args.malformed]
    done = run(command)
    if done.returncode != 2:
        problems.append(f"exit {done.returncode}: a malformed scenario outranks a failed one (2)")
    scenarios = {os.path.join(args.suite, name): verdict for name, verdict in SUITE.items()}
    scenarios[args.malformed] = "usage"
    lines = done.stdout.splitlines()
    for scenario, verdict in scenarios.items():
        shown = [line for line in lines if scenario in line.split()]
        word = "FAILED" if verdict == "failed" else verdict
        if len(shown) != 1 or shown[0].split()[0] != word:
            problems.append(f"{scenario}: expected one line saying {word}, got {shown}")
    if not lines or "result: 2 of 5 scenarios passed, 2 failed, 1 could not be judged" not in lines[-1]:
        problems.append(f"the last line is not the suite's result: {lines[-1:]}")
    wrong_answer = os.path.join(args.suite, "wrong-answer.toml")
    if not any(wrong_answer in line and "step 1 (line 3): evaluateState should answer 0" in line
               for line in lines):
        problems.append("the failed scenario's line does not show its first failed expectation")

    valid = run([args.xmllint, "--noout", "--schema", args.xsd, report])
    if valid.returncode != 0:
        problems.append(f"the report does not hold to the schema: {valid.stderr}")
    root = ElementTree.parse(report).getroot()
    suites = root.findall("testsuite")
    if root.tag != "testsuites" or len(suites) != 1:
        return problems + [f"the report is not one testsuite in testsuites: {root.tag}"]
    for element in (root, suites[0]):
        counts = {key: element.get(key) for key in ("tests", "failures", "errors")}
        if counts != {"tests": "5", "failures": "2", "errors": "1"}:
            problems.append(f"{element.tag} counts {counts}")
        if float(element.get("time", "-1")) < 0:
            problems.append(f"{element.tag} has no time")
    cases = {case.get("name"): case for case in suites[0].findall("testcase")}
    if sorted(cases) != sorted(scenarios):
        problems.append(f"test cases {sorted(cases)}, expected one per scenario")
    for name, case in cases.items():
        verdict = scenarios.get(name)
        failures, errors = case.findall("failure"), case.findall("error")
        if not case.get("classname") or float(case.get("time", "-1")) < 0:
            problems.append(f"{name}: no classname or time")
        if (verdict == "failed") != bool(failures) or (verdict == "usage") != bool(errors):
            problems.append(f"{name}: {len(failures)} failures, {len(errors)} errors for {verdict}")
        if verdict != "usage" and "result: " not in (case.findtext("system-out") or ""):
            problems.append(f"{name}: system-out does not hold the run's text output")
    wrong = cases.get(wrong_answer)
    if wrong is not None:
        texts = [failure.text or "" for failure in wrong.findall("failure")]
        if not any(text.startswith(wrong_answer + ": step 1 (line 3): ") for text in texts):
            problems.append(f"the failure does not name the scenario and its line: {texts}")
    malformed = cases.get(args.malformed)
    if malformed is not None and ":9:26: not valid TOML" not in (
            malformed.find("error").get("message", "")):
        problems.append("the malformed scenario's error does not say where it is malformed")
    return problems


def scenarios_run(output):
    return [line.split()[1] for line in output.splitlines() if not line.startswith("+")]


def check_shards(args, work):
    problems = []
    base = args.program + ["--plugin", args.plugin, args.suite]
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("TEST_", "GTEST_"))}
    runs = {f"--shard {part}/3": run(base + ["--shard", f"{part}/3"], env=env)
            for part in (1, 2, 3)}
    for index in range(3):
        status = os.path.join(work, f"status-{index}")
        shard_env = dict(env, TEST_SHARD_INDEX=str(index), TEST_TOTAL_SHARDS="3",
                         TEST_SHARD_STATUS_FILE=status)
        runs[f"TEST_SHARD_INDEX={index}"] = run(base, env=shard_env)
        if not os.path.exists(status):
            problems.append(f"shard {index}: TEST_SHARD_STATUS_FILE was not touched")
        runs[f"GTEST_SHARD_INDEX={index}"] = run(
            base, env=dict(env, GTEST_SHARD_INDEX=str(index), GTEST_TOTAL_SHARDS="3"))
    everything = sorted(os.path.join(args.suite, name) for name in SUITE)
    for family in ("--shard", "TEST_SHARD_INDEX", "GTEST_SHARD_INDEX"):
        together = sorted(name for how, done in runs.items() if how.startswith(family)
                          for name in scenarios_run(done.stdout))
        if together != everything:
            problems.append(f"{family}: the shards ran {together}, expected {everything} once")
    # Lines come as the runs end, so a part is compared as a set.
    if sorted(scenarios_run(runs["--shard 1/3"].stdout)) != sorted(
            scenarios_run(runs["TEST_SHARD_INDEX=0"].stdout)):
        problems.append("--shard 1/3 and TEST_SHARD_INDEX=0 are not the same part")
    bad = run(base + ["--shard", "4/3"], env=env)
    if bad.returncode != 2 or "a shard is K/N with 1 <= K <= N" not in bad.stderr:
        problems.append(f"--shard 4/3: exit {bad.returncode}: {bad.stderr}")
    return problems


# A scenario whose install takes 30 s, unless it is stopped.
SLOW = """description = "an install that takes 30 s"
[controller]
install_bytes_per_second = 1048576
[package]
payload_size = 31457280
[[step]]
transition = 2
answer = 2
"""


def slow_suite(work):
    """A folder of three slow scenarios, and an empty TMPDIR for their runs."""
    slow = os.path.join(work, "slow")
    temporary = os.path.join(work, "tmp")
    os.makedirs(slow)
    os.makedirs(temporary)
    for name in ("a", "b", "c"):
        with open(os.path.join(slow, f"{name}.toml"), "w", encoding="utf-8") as file:
            file.write(SLOW)
    return slow, temporary


def check_interrupt(args, work):
    slow, temporary = slow_suite(work)
    env = dict(os.environ, TMPDIR=temporary)
    suite = subprocess.Popen(args.program + ["--plugin", args.plugin, "-j", "3", slow],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 30
    while len(os.listdir(temporary)) < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    started = len(os.listdir(temporary))
    suite.send_signal(signal.SIGINT)
    try:
        suite.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        suite.kill()
        return ["the suite did not end within 20 s of SIGINT"]
    problems = []
    if started != 3:
        problems.append(f"{started} of 3 runs had made their temporary directory")
    if suite.returncode != -signal.SIGINT:
        problems.append(f"the suite ended with {suite.returncode}, not by SIGINT")
    left = os.listdir(temporary)
    if left:
        problems.append(f"TMPDIR still holds {left} after the suite ended")
    return problems


def children_of(parent):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[1] == str(parent):
            found.append(int(entry))
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def check_start_fails(args, work):
    """A suite's runs start the program as the kernel names it: once that file
    is gone, the next start fails, with one run still under way."""
    program = os.path.realpath(args.program[0])
    copy = os.path.join(work, "controller-sim")
    shutil.copy2(program, copy)
    slow, temporary = slow_suite(work)
    # The copy finds the libraries beside the program, as the program does.
    env = dict(os.environ, TMPDIR=temporary, LD_LIBRARY_PATH=os.path.dirname(program))
    suite = subprocess.Popen([copy, "--plugin", args.plugin, "-j", "2", slow],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 30
    while len(os.listdir(temporary)) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    runs = children_of(suite.pid)
    os.unlink(copy)
    if runs:
        os.kill(runs[0], signal.SIGTERM)
    try:
        out, err = suite.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        suite.kill()
        return ["the suite did not end within 20 s of a run's start failing"]
    problems = []
    if len(runs) != 2:
        return [f"{len(runs)} of 2 runs were under way: {runs}"]
    # The run stopped here by SIGTERM makes the suite's verdict "stopped", which
    # outranks the environment failure of the start.
    if suite.returncode <= 0:
        problems.append(f"exit {suite.returncode}: the suite should end with its verdict")
    said = (f"cannot start the run of {os.path.join(slow, 'c.toml')} (stopped 1 run under way; "
            "1 scenario not run): No such file or directory")
    if said not in err or said not in out:
        problems.append(f"stdout and stderr do not both say: {said}\n{out}{err}")
    if alive(runs[1]):
        problems.append(f"the run under way ({runs[1]}) was not stopped and waited for")
    left = os.listdir(temporary)
    if left:
        problems.append(f"TMPDIR still holds {left} after the suite ended")
    return problems + strength_start_fails(args, work)


def strength_start_fails(args, work):
    """A strength measure whose run cannot start says so in its stream and
    on stderr, ends with a result and leaves no older report behind."""
    program = os.path.realpath(args.program[0])
    copy = os.path.join(work, "strength-sim")
    shutil.copy2(program, copy)
    slow = os.path.join(work, "slow")
    temporary = os.path.join(work, "strength-tmp")
    os.makedirs(temporary)
    builds = os.path.join(work, "builds")
    os.makedirs(os.path.join(builds, "one"))
    with open(os.path.join(builds, "faults.tsv"), "w", encoding="utf-8") as listed:
        listed.write("one\tarea\ta fault\n")
    report = os.path.join(work, "strength.xml")
    with open(report, "w", encoding="utf-8") as older:
        older.write("<testsuites/>")
    env = dict(os.environ, TMPDIR=temporary, LD_LIBRARY_PATH=os.path.dirname(program))
    measure = subprocess.Popen([copy, "--plugin", args.plugin, "--strength", "--fault-builds",
                                builds, "--format", "json", "--junit", report, "-j", "1", slow],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 30
    while not os.listdir(temporary) and time.monotonic() < deadline:
        time.sleep(0.05)
    runs = children_of(measure.pid)
    os.unlink(copy)
    for run in runs:
        os.kill(run, signal.SIGTERM)
    try:
        out, err = measure.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        measure.kill()
        return ["the strength measure did not end within 20 s of a run's start failing"]
    events = [json.loads(line) for line in out.splitlines()]
    problems = []
    if measure.returncode != 4 or not events or events[-1].get("type") != "result" \
            or events[-1].get("verdict") != "environment-failed":
        problems.append(f"strength: exit {measure.returncode}, last event "
                        f"{events[-1] if events else None}, expected environment-failed (4)")
    said = "cannot start the run of " + os.path.join(slow, "b.toml")
    if said not in err or not any(said in event.get("text", "") for event in events
                                  if event.get("type") == "error"):
        problems.append(f"strength: stderr and an error event do not both say: {said}\n{err}")
    if os.path.exists(report):
        problems.append("strength: an older report is left as if it were this measure's")
    return problems


def check_report_stopped(args, work):
    report = os.path.join(work, "suite.xml")
    env = dict(os.environ, LD_PRELOAD=args.stop_while_reporting,
               STOP_WHILE_REPORTING=f"/.{os.path.basename(report)}.",
               # A sanitizer's runtime comes after the preloaded library here.
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    done = run(args.program + ["--plugin", args.plugin, "--junit", report, "start-installed"],
               env=env)
    problems = []
    if done.returncode != -signal.SIGTERM:
        problems.append(f"the suite ended with {done.returncode}, not by SIGTERM while it wrote "
                        f"its report: {done.stdout}{done.stderr}")
    left = os.listdir(work)
    if left:
        problems.append(f"the report's directory still holds {left}")
    return problems


def tasks_of(uid):
    """The processes and threads of `uid`, as the kernel counts them."""
    tasks = 0
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/status", encoding="utf-8") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except (OSError, ValueError):
            continue
        if int(fields.get("Uid", "-1 ").split()[0]) == uid:
            tasks += int(fields.get("Threads", "1"))
    return tasks


def check_process_limit(args, work):
    """Root is not held to RLIMIT_NPROC: as root the suite runs as a user id of
    its own (none of another test's), else as the user itself."""
    uid = os.getuid()
    if uid == 0:
        uid = 20000 + os.getpid() % 40000
    os.chmod(work, 0o755)
    owned = os.path.join(work, "owned")
    os.makedirs(os.path.join(owned, "tmp"))
    for path in (owned, os.path.join(owned, "tmp")):
        os.chown(path, uid, uid) if os.getuid() == 0 else None
    # ThreadSanitizer's runtime sleeps a second as each process exits.
    env = dict(os.environ, TMPDIR=os.path.join(owned, "tmp"),
               TSAN_OPTIONS=os.environ.get("TSAN_OPTIONS", "") + ":atexit_sleep_ms=0")

    def limited(limit):
        def setup():
            if os.getuid() == 0:
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
            resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        return setup

    problems = []
    scenarios = ["start-installed", "boot-ud-error"]
    # From a limit the suite itself cannot start under to one that every run
    # fits in: wherever the limit bites, nothing passes that did not run.
    bitten = 0
    for extra in range(1, 12):
        report = os.path.join(owned, f"report-{extra}.xml")
        limit = tasks_of(uid) + extra
        done = subprocess.run(args.program + ["--plugin", args.plugin, "-j", "4", "--junit",
                                              report] + scenarios,
                              capture_output=True, text=True, timeout=60, check=False, env=env,
                              preexec_fn=limited(limit))
        said = f"ulimit -u {limit} (extra {extra}): exit {done.returncode}"
        lines = done.stdout.splitlines()
        if lines and "-j 4 is lowered to " not in done.stderr:
            problems.append(f"{said}: -j 4 was not lowered with a note: {done.stderr}")
        # LeakSanitizer's check at exit needs a process of its own, which the
        # limit may deny: the runtime then aborts after the program's end.
        if (lines and "2 of 2 scenarios passed" in lines[-1]
                and "LeakSanitizer has encountered a fatal error" in done.stderr):
            continue
        if done.returncode == 0:
            if not lines or "result: 2 of 2 scenarios passed" not in lines[-1]:
                problems.append(f"{said} without every scenario passing: {done.stdout}")
            continue
        bitten += 1
        if not lines:  # the suite could not start: nothing ran, and it says so
            if "Resource temporarily unavailable" not in done.stderr or os.path.exists(report):
                problems.append(f"{said}: no output, and no reason or a report: {done.stderr}")
            continue
        # Each scenario is one line, and the result counts it: a run that
        # could not be had is an error, never a pass or left out.
        shown = {scenario: [line.split()[0] for line in lines[:-1]
                            if line.split()[1:2] == [scenario] and not line.startswith("+")]
                 for scenario in scenarios}
        passed = sum(verdicts == ["passed"] for verdicts in shown.values())
        errors = len(scenarios) - passed
        if (any(len(verdicts) != 1 for verdicts in shown.values()) or passed == len(scenarios)
                or f"result: {passed} of 2 scenarios passed, {errors} could not be judged"
                not in lines[-1]):
            problems.append(f"{said}: lines {shown}, result {lines[-1]}")
        try:
            with open(report, encoding="utf-8") as file:
                reported = file.read()
            # The reason is in the suite's words or, for a run that could not
            # set itself up, in its messages that the report keeps.
            if "Resource temporarily unavailable" not in done.stdout + done.stderr + reported:
                problems.append(f"{said}: the reason is not given: {done.stdout}{done.stderr}")
            suite = ElementTree.parse(report).getroot().find("testsuite")
            if suite.get("tests") != "2" or suite.get("errors") != str(errors):
                problems.append(f"{said}: the report counts {suite.attrib}")
        except (OSError, ElementTree.ParseError) as error:
            problems.append(f"{said}: no report: {error}")
    if bitten == 0:
        problems.append("the process limit never bit: the check proves nothing here")
    return problems


def check_json_tags(args, work):
    """Two names that differ only in a byte that is not UTF-8 keep their own tags."""
    scenario = os.path.join(args.suite, "upgrade.toml")
    names = [os.path.join(os.fsencode(work), b"a\xff.toml"),
             os.path.join(os.fsencode(work), b"a\xfe.toml")]
    for name in names:
        shutil.copy(scenario, name)
    done = subprocess.run(args.program + ["--plugin", args.plugin, "--format", "json"]
                          + [os.fsdecode(name) for name in names],
                          capture_output=True, timeout=60, check=False,
                          env=dict(os.environ, TSAN_OPTIONS=os.environ.get("TSAN_OPTIONS", "")
                                   + ":atexit_sleep_ms=0"))
    events = [json.loads(line) for line in done.stdout.splitlines()]
    tags = {os.fsencode(event["scenario"]) for event in events if "scenario" in event}
    problems = []
    if done.returncode != 0 or tags != set(names):
        problems.append(f"exit {done.returncode}: the tags give back {tags}, not {names}")
    return problems


def check_error_text(args, work):
    """A scenario's parse error shows on the suite's line as the run alone
    shows it on stderr: escaped for the terminal once, not once more."""
    bad = os.path.join(work, "bad.toml")
    with open(bad, "wb") as out:
        out.write(b'name = "x"\nbogus\x01key = 1\n')
    alone = run(args.program + ["--plugin", args.plugin, bad])
    suite = run(args.program + ["--plugin", args.plugin, bad,
                                os.path.join(args.suite, "upgrade.toml")])
    first = alone.stderr.splitlines()[0] if alone.stderr else ""
    message = first.removeprefix("controller-sim: ")
    problems = []
    if alone.returncode != 2 or not message or message == first or "\\u0001" not in message:
        problems.append(f"alone: exit {alone.returncode}, stderr {alone.stderr!r}")
    line = next((text for text in suite.stdout.splitlines() if "bad.toml" in text), "")
    if not line.endswith(message):
        problems.append(f"the suite's line {line!r} does not end with the run's {message!r}")
    return problems


def check_progress(args, work):
    """The progress line goes to stderr on a terminal, never into stdout."""
    del work
    controller, terminal = pty.openpty()
    done = subprocess.run(args.program + ["--plugin", args.plugin, "-j", "1", args.suite],
                          stdout=subprocess.PIPE, stderr=terminal, text=True, timeout=60,
                          check=False, env=dict(os.environ, TERM="xterm"))
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    problems = []
    for part in range(len(SUITE)):
        if f"[{part}/{len(SUITE)}] running ".encode() not in shown:
            problems.append(f"the terminal never showed [{part}/{len(SUITE)}]: {shown!r}")
    if b"\r\033[K" not in shown:
        problems.append("the progress line is never cleared")
    if "running" in done.stdout:
        problems.append(f"the progress line went into stdout: {done.stdout}")
    return problems


# Two scenarios beside the suite's directory that reach different behaviours.
COVERAGE_PAIR = ("start-boot-ud.toml", "restart-then-upgrade.toml")


def coverage_events(output):
    events = [json.loads(line) for line in output.splitlines() if line.strip()]
    return [event for event in events if event.get("type") == "coverage"]


def check_coverage(args, work):
    problems = []
    scenarios = [os.path.join(os.path.dirname(args.suite), name) for name in COVERAGE_PAIR]
    base = args.program + ["--plugin", args.plugin, "--coverage"]
    alone = []
    for scenario in scenarios:
        done = run(base + ["--format", "json", "--scenario", scenario])
        events = coverage_events(done.stdout)
        if done.returncode != 0 or len(events) != 1:
            return [f"{scenario} alone: exit {done.returncode}, {len(events)} coverage events"]
        alone.append(set(events[0]["reached"]))
    if alone[0] <= alone[1] or alone[1] <= alone[0]:
        problems.append(f"each of {COVERAGE_PAIR} should reach a behaviour the other does not")
    union = alone[0] | alone[1]

    report = os.path.join(work, "coverage.xml")
    done = run(base + ["-j", "2", "--format", "json", "--junit", report] + scenarios)
    events = coverage_events(done.stdout)
    if done.returncode != 0 or len(events) != 1 or "scenario" in events[0]:
        return problems + [f"suite: exit {done.returncode}, coverage events {events}: expected "
                           "one, the suite's own"]
    reported = events[0]
    if set(reported["reached"]) != union:
        problems.append(f"the suite reached {sorted(reported['reached'])}, expected the union "
                        f"{sorted(union)}")
    total = reported["total"]
    if set(reported["reached"]) & set(reported["not_reached"]) or (
            len(reported["reached"]) + len(reported["not_reached"]) != total):
        problems.append(f"reached and not reached do not split the {total} behaviours")

    valid = run([args.xmllint, "--noout", "--schema", args.xsd, report])
    if valid.returncode != 0:
        problems.append(f"the report does not hold to the schema: {valid.stderr}")
    suite = ElementTree.parse(report).getroot().find("testsuite")
    properties = {prop.get("name"): prop.get("value")
                  for prop in suite.findall("properties/property")}
    listed = {key: set(filter(None, properties.get(key, "").split("; ")))
              for key in ("coverage.behaviours_reached", "coverage.behaviours_not_reached")}
    if (properties.get("coverage.reached") != f"{len(union)} of {total}"
            or listed["coverage.behaviours_reached"] != union
            or listed["coverage.behaviours_not_reached"] != set(reported["not_reached"])):
        problems.append(f"the report's properties {properties} do not match the events")

    # The text: the count, then an area a line and a behaviour a line
    # under it, all just before the result.
    text = run(base + ["-j", "2"] + scenarios)
    lines = text.stdout.splitlines()
    said = [i for i, line in enumerate(lines) if "behaviours reached" in line]
    expected = f"coverage: {len(union)} of {total} behaviours reached"
    block = lines[said[0] + 1:-1] if len(said) == 1 else []
    if (len(said) != 1 or not lines[said[0]].endswith(expected)
            or len(block) != total + len(reported["areas"])
            or not all(line.startswith(" ") for line in block)):
        problems.append(f"text: expected the coverage ({expected}), an area and a behaviour "
                        f"a line, just before the result, got {lines}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True,
                        choices=["junit", "shards", "interrupt", "start_fails", "report_stopped",
                                 "process_limit", "json_tags", "error_text", "progress",
                                 "coverage"])
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--suite", required=True, help="the directory of scenarios")
    parser.add_argument("--malformed", required=True, help="a scenario that does not parse")
    parser.add_argument("--xsd", required=True, help="the schema of the JUnit report")
    parser.add_argument("--xmllint", default="xmllint")
    parser.add_argument("--stop-while-reporting", required=True,
                        help="a library that stops a suite while it writes its report")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.program = [part for part in args.program if part != "--"]
    checks = {"junit": check_junit, "shards": check_shards, "interrupt": check_interrupt,
              "start_fails": check_start_fails, "report_stopped": check_report_stopped,
              "process_limit": check_process_limit, "json_tags": check_json_tags,
              "error_text": check_error_text, "progress": check_progress,
              "coverage": check_coverage}
    with tempfile.TemporaryDirectory() as work:
        problems = checks[args.check](args, work)
    if problems:
        print("\n".join(problems))
        return 1
    print(f"the suite's {args.check} hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
