#!/usr/bin/env python3
"""Shows what each failed test of one ctest run printed last, so that a run's tail says why.

Usage: ctest_failures.py JUNIT_XML [LINES]
For each failed test in ctest's JUnit report (--output-junit): a heading with its name and time,
then the last LINES (default 30) lines of its output, or a note that it printed nothing. A CI
log is often seen only in part, its end among it; the ctest output above may be out of sight.
"""
import sys
import xml.etree.ElementTree as ET


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: ctest_failures.py JUNIT_XML [LINES]")
    keep = int(sys.argv[2]) if len(sys.argv) == 3 else 30
    try:
        cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
    except (ET.ParseError, OSError) as error:
        print(f"(no JUnit report to read: {error})")
        return
    for case in cases:
        if case.get("status") != "fail":
            continue
        seconds = float(case.get("time") or 0)
        print(f"---- {case.get('name')} (failed after {seconds:.2f} s)")
        lines = (case.findtext("system-out") or "").rstrip().splitlines()
        if not lines:
            print("  (it printed nothing)")
        elif len(lines) > keep:
            print(f"  [{len(lines) - keep} earlier lines left out]")
        for line in lines[-keep:]:
            print(f"  {line}")


main()
