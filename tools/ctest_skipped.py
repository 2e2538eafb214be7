#!/usr/bin/env python3
"""Lists the tests one ctest run skipped, each with the reason the test itself printed.

Usage: ctest_skipped.py CTEST_LOG JUNIT_XML
Prints one line per skipped test, "<name><TAB><reason>". The names come from ctest's own
"The following tests did not run:" block; the reason is the last "SKIP: ..." line of the test's
output, which ctest keeps only in its JUnit report (--output-junit).
"""
import re
import sys
import xml.etree.ElementTree as ET


def skipped_names(log_path):
    names, in_block = [], False
    with open(log_path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if line.startswith("The following tests did not run:"):
                in_block = True
                continue
            match = re.match(r"\s+\d+ - (.+) \(Skipped\)$", line) if in_block else None
            if match:
                names.append(match.group(1))
            elif in_block and not re.match(r"\s+\d+ - ", line):
                in_block = False
    return names


def reasons(junit_path):
    found = {}
    try:
        cases = ET.parse(junit_path).getroot().iter("testcase")
    except (ET.ParseError, OSError):
        return found
    for case in cases:
        said = [
            line.strip()[len("SKIP:"):].strip()
            for line in (case.findtext("system-out") or "").splitlines()
            if line.strip().startswith("SKIP:")
        ]
        if said:
            found[case.get("name")] = said[-1]
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: ctest_skipped.py CTEST_LOG JUNIT_XML")
    why = reasons(sys.argv[2])
    for name in skipped_names(sys.argv[1]):
        print(f"{name}\t{why.get(name) or 'the test gave no reason'}")


main()
