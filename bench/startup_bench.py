#!/usr/bin/env python3
"""Start-up: what a process of controller-sim costs from its start to its
end, beside a bare process start (/bin/true) timed in the same rounds.

The rows: /bin/true; the least a process of the simulator loads (lib/
startup-floor, the six platform libraries the plug-in needs in the process
and the C++ runtime, nothing run); controller-sim --version; a single run of
the default built-in scenario; and a suite of trivial scenarios at -j 1, per
scenario, against as many /bin/true started one after another. Each figure
is the wall time from posix_spawn to the reaped exit, the median of many
rounds; within a round the commands run in turn, so that the machine's load
falls on all alike, and each ratio is to /bin/true of the same run. A figure
beyond the target (TARGET times /bin/true) is marked in its row and said on
stderr; the bench does not fail on it, as the figures move with the load.

    bench/startup_bench.py PATH/TO/controller-sim [ROUNDS]
"""
import os
import statistics
import sys
import tempfile
import time

TARGET = 2.0
ROUNDS = 200
SUITE_SCENARIOS = 20
SUITE_ROUNDS = 15
WARM_UP = 5
# Nothing to do: at transition 3 the action answers 0.
TRIVIAL = "[[step]]\ntransition = 3\nanswer = 0\n"


def seconds_of(argv):
    """Wall seconds of one start of `argv`, its output thrown away; exits on
    a command that fails, since its figure would not be a start-up's."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                           (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup_bench.py: {' '.join(argv)} ended with "
                 f"{os.waitstatus_to_exitcode(status)}; run it by hand to see why")
    return elapsed


def rounds_of(commands, rounds):
    """{label: [seconds of each round]}, each command once a round, in turn."""
    times = {label: [] for label, _ in commands}
    for at in range(WARM_UP + rounds):
        for label, run in commands:
            seconds = run()
            if at >= WARM_UP:
                times[label].append(seconds)
    return times


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: startup_bench.py PATH/TO/controller-sim [ROUNDS]")
    program = os.path.realpath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    floor = os.path.join(os.path.dirname(program), "startup-floor")
    for needed in (program, floor):
        if not os.access(needed, os.X_OK):
            sys.exit(f"startup_bench.py: {needed} is missing; build the bench preset "
                     f"(./run build bench)")
    with tempfile.TemporaryDirectory(prefix="zel-bench-startup.") as directory:
        suite = os.path.join(directory, "suite")
        os.mkdir(suite)
        for i in range(SUITE_SCENARIOS):
            with open(os.path.join(suite, f"s{i:03}.toml"), "w", encoding="ascii") as out:
                out.write(TRIVIAL)

        def start(*argv):
            return lambda: seconds_of(list(argv))

        single = rounds_of([
            ("/bin/true", start("/bin/true")),
            ("floor", start(floor)),
            ("version", start(program, "--version")),
            ("run", start(program)),
        ], rounds)
        trues = [["/bin/true"]] * SUITE_SCENARIOS
        many = rounds_of([
            ("trues", lambda: sum(seconds_of(argv) for argv in trues)),
            ("suite", start(program, "-j", "1", suite)),
        ], SUITE_ROUNDS)

    bare = statistics.median(single["/bin/true"])
    per_true = statistics.median(many["trues"]) / SUITE_SCENARIOS
    rows = [
        ("/bin/true", bare, bare, False),
        ("startup-floor: the platform libraries and the C++ runtime, nothing run",
         statistics.median(single["floor"]), bare, False),
        ("controller-sim --version", statistics.median(single["version"]), bare, True),
        ("controller-sim: one run of the default built-in scenario",
         statistics.median(single["run"]), bare, True),
        (f"a suite of {SUITE_SCENARIOS} trivial scenarios, -j 1, per scenario",
         statistics.median(many["suite"]) / SUITE_SCENARIOS, per_true, True),
        (f"{SUITE_SCENARIOS} /bin/true one after another, per start", per_true, per_true, False),
    ]
    print(f"Start-up: wall time from start to exit, median of {rounds} rounds "
          f"({SUITE_ROUNDS} for the suite), against /bin/true in the same rounds; "
          f"target {TARGET:.1f}x")
    print(f"  {'':72} {'ms':>7} {'ratio':>7}")
    beyond = []
    for label, seconds, against, targeted in rows:
        ratio = seconds / against
        mark = ""
        if targeted and ratio > TARGET:
            mark = f"  beyond {TARGET:.1f}x"
            beyond.append(f"{label}: {ratio:.2f}x")
        print(f"  {label:72} {seconds * 1e3:7.3f} {ratio:7.2f}{mark}")
    print(f"  (the floor is {statistics.median(single['floor']) / bare:.2f}x /bin/true: no process "
          f"of the simulator can start faster)")
    print()
    for what in beyond:
        print(f"startup_bench.py: warning: beyond the {TARGET:.1f}x target of /bin/true: {what}",
              file=sys.stderr)


if __name__ == "__main__":
    main()
