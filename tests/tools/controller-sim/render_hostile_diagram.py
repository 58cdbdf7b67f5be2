#!/usr/bin/env python3
"""Hostile texts in a scenario, drawn by controller-sim --format plantuml and
rendered by Debian's plantuml in one run: rendering succeeds, the SVG holds
every text as written (as SVG text), and neither a value of the renderer's
environment, its directory nor a link gets into the picture.

The scenario is made here: its file name, its description and its swdl
directory carry hostile texts too, and one step a text raises each text as
the message of a failing server call, which the diagram shows on the arrow
back and in the error note."""

import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# Set for the renderer only: the picture must never show them.
MARKER_VARIABLE = "CONTROLLER_SIM_DIAGRAM_MARKER"
MARKER_VALUE = "marker-7f3a91c2-from-the-environment"
FAKE_HOME = "/home-of-the-renderer-5b81"

# name, text in the scenario, what the picture shows (None: the text itself)
HOSTILE_TEXTS = [
    ("builtin_functions", '%getenv("HOME") %dirpath() %getenv("' + MARKER_VARIABLE + '")', None),
    ("more_builtins", "%filename() %date() %version() %true()", None),
    ("unbalanced_call", "%name(", None),
    ("unbalanced_getenv", '%getenv("HOME"', None),
    ("javascript_link", "[[javascript:alert(1)]]", None),
    ("plain_link", "[[http://x]] [[http://x{tip} label]]", None),
    ("line_separator", "a\u2028b", "a\\u2028b"),
    ("paragraph_separator", "a\u2029b", "a\\u2029b"),
    ("right_to_left_override", "abc\u202edef", "abc\\u202edef"),
    ("newline", "line\nbreak", "line\\x0abreak"),
    ("backslash", "one \\ backslash", None),
    ("backslash_n", "a\\nb and a\\\\nb and \\t", None),
    ("include_directive", "!include /etc/passwd", None),
    ("define_directive", "!define X Y", None),
    ("variable", "$x and !$y = 1", None),
    ("html_tags", "<b>bold</b> <color:red>red</color> <img:/etc/hostname> <&star>", None),
    ("creole", '**b** //i// ""m"" --s-- __u__ ~~w~~ ~x', None),
    ("creole_lines", "* bullet # number |= table | ---- ==== ....", None),
    ("unicode_escape", "<U+0025>getenv", None),
    ("entities", "&#37; &amp; &lt;", None),
    ("quotes", "say \"hi\" and 'bye'", None),
    ("end_words", "@enduml end", None),
    ("non_ascii", "é 漢 😀", None),
    ("very_long", "long " * 1200, None),
]


def toml_string(text):
    """A TOML basic string for any text."""
    out = []
    for character in text:
        if character in '"\\':
            out.append("\\" + character)
        elif ord(character) < 0x20 or ord(character) == 0x7F or 0x80 <= ord(character) <= 0x9F:
            out.append(f"\\u{ord(character):04x}")
        elif ord(character) > 0x7F:
            out.append(f"\\U{ord(character):08x}")
        else:
            out.append(character)
    return '"' + "".join(out) + '"'


# The scenario's file (its name is the scenario's) and its swdl directory.
SCENARIO_NAME = "hostile %date() [[x]] $x ~y"
SWDL_DIRECTORY = "swdl %dirpath() [[javascript:alert(2)]] !x"


def scenario():
    lines = [f"description = {toml_string(HOSTILE_TEXTS[0][1])}", "",
             "[controller]", f"swdl_directory = {toml_string(SWDL_DIRECTORY)}", ""]
    for call, (_, text, _) in enumerate(HOSTILE_TEXTS, start=1):
        lines += ["[[fault]]", 'operation = "ConfigServer.refreshState"', f"call = {call}",
                  'raise = "runtime_error"', f"message = {toml_string(text)}", ""]
    for _ in HOSTILE_TEXTS:
        lines += ["[[step]]", "transition = 2", ""]
    return "\n".join(lines)


def svg_texts(svg_file):
    """Every text element's text, XML entities resolved."""
    root = ElementTree.parse(svg_file).getroot()
    return ["".join(element.itertext()) for element in root.iter("{http://www.w3.org/2000/svg}text")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plantuml", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- controller-sim and options")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    render = os.path.join(work, "render")
    temporary = os.path.join(work, "tmp")
    for directory in (work, render, temporary):
        os.makedirs(directory, exist_ok=True)
    scenario_file = os.path.join(work, SCENARIO_NAME + ".toml")
    os.makedirs(os.path.join(work, SWDL_DIRECTORY), exist_ok=True)
    with open(scenario_file, "w", encoding="utf-8") as file:
        file.write(scenario())

    command = [part for part in args.command if part != "--"]
    run = subprocess.run(command + ["--scenario", scenario_file, "--format", "plantuml"],
                         capture_output=True, timeout=60, check=False,
                         env=dict(os.environ, TMPDIR=temporary))
    diagram = os.path.join(render, "hostile.puml")
    with open(diagram, "wb") as file:
        file.write(run.stdout)
    if not run.stdout.endswith(b"@enduml\n"):
        print(f"the run (exit {run.returncode}) wrote no whole diagram:\n"
              f"{run.stderr.decode(errors='replace')}")
        return 1

    # A locale without UTF-8: the diagram must not depend on the renderer's charset.
    environment = dict(os.environ, HOME=FAKE_HOME, LC_ALL="C", LANG="C",
                       PLANTUML_LIMIT_SIZE="16384", **{MARKER_VARIABLE: MARKER_VALUE})
    rendered = subprocess.run([args.plantuml, "-Djava.awt.headless=true", "-tsvg", "-failfast2",
                               diagram], capture_output=True, text=True, timeout=120,
                              check=False, env=environment)
    svg_file = os.path.join(render, "hostile.svg")
    if rendered.returncode != 0 or not os.path.exists(svg_file):
        print(f"plantuml did not render {diagram} (exit {rendered.returncode}):\n"
              f"{rendered.stdout}{rendered.stderr}")
        return 1

    with open(svg_file, encoding="utf-8") as file:
        svg = file.read()
    texts = svg_texts(svg_file)
    problems = []
    drawn_elsewhere = [("scenario_name", "scenario " + SCENARIO_NAME + ": ", None),
                       ("swdl_directory", os.path.join(work, SWDL_DIRECTORY), None)]
    for name, text, shown in HOSTILE_TEXTS + drawn_elsewhere:
        shown = text if shown is None else shown
        if not any(shown in drawn for drawn in texts):
            problems.append(f"{name}: the picture does not show {shown[:80]!r}")
    for leak in (MARKER_VALUE, FAKE_HOME, render):
        if leak in svg:
            problems.append(f"the picture shows {leak!r}, which only the renderer knows")
    for link in ("<a ", "xlink:href"):
        if link in svg:
            problems.append(f"the picture holds a link ({link!r})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"diagram: {diagram}, picture: {svg_file}")
        return 1
    print(f"{len(HOSTILE_TEXTS + drawn_elsewhere)} hostile texts drawn as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
