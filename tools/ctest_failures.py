#!/usr/bin/env python3
"""Shows what each failed test of one ctest run printed last, so that a run's tail says why.

Usage: ctest_failures.py CTEST_LOG JUNIT_XML [LINES]
Two kinds of heading, each followed by the last LINES (default 30) lines of what the test printed,
or a note that it printed nothing:
- "FAILED: <name>" for each test that failed for good, from ctest's JUnit report
  (--output-junit), which holds its last try's output;
- "PASSED ON A SECOND TRY: <name>" for each test that failed and then passed under
  --repeat until-pass, with its failed try's output, which only the log (ctest's own output with
  --output-on-failure) keeps.
A CI log is often seen only in part, its end among it; the ctest output above may be out of sight.
"""
import re
import sys
import xml.etree.ElementTree as ET

# "12/220 Test #109: Name ....***Failed    0.07 sec"; the count is missing on a repeated try.
# Names may hold blanks ("Case/Test/Row  # GetParam() = Row").
RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test +#\d+: (.+?) \.*\s*(\*\*\*\S.*?|Passed)\s+([\d.]+) sec")
START = re.compile(r"^\s+Start +\d+: ")


def tries(log_path):
    """Each test's tries in order: (result, seconds, output lines)."""
    found = {}
    current = None
    with open(log_path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            match = RESULT.match(line)
            if match:
                name, result, seconds = match.groups()
                current = [] if result.startswith("***") else None
                found.setdefault(name, []).append((result, float(seconds), current))
            elif START.match(line) or line.startswith("The following tests"):
                current = None
            elif current is not None:
                current.append(line)
    return found


def show(heading, lines, keep):
    print(heading)
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    if not lines:
        print("  (it printed nothing)")
    elif len(lines) > keep:
        print(f"  [{len(lines) - keep} earlier lines left out]")
    for line in lines[-keep:]:
        print(f"  {line}")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: ctest_failures.py CTEST_LOG JUNIT_XML [LINES]")
    keep = int(sys.argv[3]) if len(sys.argv) == 4 else 30
    for name, attempts in tries(sys.argv[1]).items():
        if len(attempts) > 1 and attempts[-1][0] == "Passed":
            result, seconds, output = attempts[0]
            show(f"PASSED ON A SECOND TRY: {name} (the first: {result.lstrip('*')} after "
                 f"{seconds:.2f} s)", output, keep)
    try:
        cases = list(ET.parse(sys.argv[2]).getroot().iter("testcase"))
    except (ET.ParseError, OSError) as error:
        print(f"(no JUnit report to read: {error})")
        return
    for case in cases:
        if case.get("status") == "fail":
            seconds = float(case.get("time") or 0)
            show(f"FAILED: {case.get('name')} (after {seconds:.2f} s)",
                 (case.findtext("system-out") or "").splitlines(), keep)


main()
