#!/usr/bin/env python3
"""The plug-in's cost tables of docs/PERFORMANCE.md are sections of one
report of `./run bench`, copied as they were printed; the report itself is
kept beside them (docs/bench-report.txt).

    performance_tables.py write REPORT DOC KEPT   copy REPORT to KEPT and its sections into DOC
    performance_tables.py check DOC KEPT          fail unless DOC's tables are KEPT's sections

The check does not compare figures with a new run: it checks that every
table is there, that each is the section of the kept report it names, that
the report is one of ./run bench, and that every row has a figure in each of
its columns.
"""

import re
import sys

# name in the document -> how the section's title starts in the report
SECTIONS = {
    "instructions": "Instructions per call",
    "parts": "Beyond the floor, in parts",
    "times": "Time per call",
    "allocations": "Allocations per call",
}
BLOCK = re.compile(r"<!-- bench-report: (\w+) -->\n```text\n(.*?)```\n<!-- /bench-report -->",
                   re.S)
NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")


def fail(message):
    print(f"performance_tables: {message}", file=sys.stderr)
    sys.exit(1)


def sections_of(report):
    """{name: text of the section}: a title line and the indented lines under it."""
    found, lines = {}, report.splitlines()
    for at, line in enumerate(lines):
        for name, title in SECTIONS.items():
            if line.startswith(title):
                end = at + 1
                while end < len(lines) and lines[end].startswith("  "):
                    end += 1
                found[name] = "\n".join(lines[at:end]) + "\n"
    missing = [name for name in SECTIONS if name not in found]
    if missing:
        fail(f"the report has no section {', '.join(missing)} (titles: "
             f"{', '.join(SECTIONS[m] for m in missing)}); is it one of ./run bench?")
    if not re.search(r"^Command: \./run bench$", report, re.M):
        fail("the report does not say it is one of ./run bench (no 'Command: ./run bench' line)")
    return found


def check_rows(name, text):
    """Every row under the column heads has a figure in each numeric column."""
    lines = text.splitlines()
    heads = lines[1].split() if len(lines) > 1 else []
    rows = lines[2:]
    if not rows:
        fail(f"the table '{name}' has no rows")
    for row in rows:
        cells = row.split()
        figures = [c for c in cells if NUMBER.match(c)]
        if name == "parts":
            wanted = 8  # beyond, then a count and its share for each part, then own
        else:
            wanted = len(heads) - 1
        if len(figures) < wanted:
            fail(f"the table '{name}' has a row without all its figures: {row.strip()}")


def write(report_path, doc_path, kept_path):
    with open(report_path, encoding="utf-8") as f:
        report = f.read()
    sections = sections_of(report)
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    names = [m.group(1) for m in BLOCK.finditer(doc)]
    if sorted(names) != sorted(SECTIONS):
        fail(f"{doc_path} has the blocks {names}, not one of each of {list(SECTIONS)}")
    doc = BLOCK.sub(lambda m: f"<!-- bench-report: {m.group(1)} -->\n```text\n"
                    f"{sections[m.group(1)]}```\n<!-- /bench-report -->", doc)
    with open(doc_path, "w", encoding="utf-8") as f:
        f.write(doc)
    with open(kept_path, "w", encoding="utf-8") as f:
        f.write(report)


def check(doc_path, kept_path):
    with open(kept_path, encoding="utf-8") as f:
        sections = sections_of(f.read())
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    blocks = {m.group(1): m.group(2) for m in BLOCK.finditer(doc)}
    for name in SECTIONS:
        if name not in blocks:
            fail(f"{doc_path} lacks the table '{name}' (a block '<!-- bench-report: {name} -->')")
        if blocks[name] != sections[name]:
            fail(f"{doc_path}: the table '{name}' is not the section of {kept_path} it names; "
                 "write both from one run: bench/performance_tables.py write "
                 "build/bench/report.txt docs/PERFORMANCE.md docs/bench-report.txt")
        check_rows(name, blocks[name])
    extra = set(blocks) - set(SECTIONS)
    if extra:
        fail(f"{doc_path} has blocks of no known section: {sorted(extra)}")
    print(f"performance_tables: {len(SECTIONS)} tables of {doc_path} are those of {kept_path}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "write":
        write(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(*sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
