#!/usr/bin/env python3
"""What the test command's end says of failed tests: from a ctest log and its JUnit report."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "ctest_failures.py")

# A serial run under --repeat until-pass:2 with --output-on-failure, as the Windows stage runs:
# a parametrised test whose name holds blanks fails once and passes, one fails twice, one fails
# silently, one passes.
LOG = """\
    Start 3: Files/Conformance.Reads/Quoted  # GetParam() = Quoted
3/6 Test #3: Files/Conformance.Reads/Quoted  # GetParam() = Quoted .....***Failed    0.07 sec
first try's line

    Start 3: Files/Conformance.Reads/Quoted  # GetParam() = Quoted
    Test #3: Files/Conformance.Reads/Quoted  # GetParam() = Quoted .....   Passed    0.10 sec
    Start 4: Form.Broken
4/6 Test #4: Form.Broken ...............................................***Failed    0.20 sec
broken once

    Start 4: Form.Broken
    Test #4: Form.Broken ...............................................***Failed    0.21 sec
broken again

    Start 5: Form.Silent
5/6 Test #5: Form.Silent ...............................................***Exception: SegFault  0.05 sec

    Start 5: Form.Silent
    Test #5: Form.Silent ...............................................***Failed    0.06 sec

    Start 6: Form.Fine
6/6 Test #6: Form.Fine .................................................   Passed    0.10 sec

67% tests passed, 2 tests failed out of 6

The following tests FAILED:
\t  4 - Form.Broken (Failed)
\t  5 - Form.Silent (Failed)
"""

JUNIT = """\
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="2">
\t<testcase name="Files/Conformance.Reads/Quoted  # GetParam() = Quoted" time="0.1" status="run">
\t\t<system-out>second try's line</system-out>
\t</testcase>
\t<testcase name="Form.Broken" time="0.21" status="fail">
\t\t<failure message=""/>
\t\t<system-out>line 1
line 2
line 3 &lt;last&gt;
</system-out>
\t</testcase>
\t<testcase name="Form.Silent" time="0.06" status="fail">
\t\t<failure message=""/>
\t\t<system-out></system-out>
\t</testcase>
\t<testcase name="Form.Fine" time="0.1" status="run"><system-out>ok</system-out></testcase>
</testsuite>
"""


class CtestFailuresTest(unittest.TestCase):
    def run_script(self, log, junit, *more):
        with tempfile.TemporaryDirectory() as folder:
            log_path = os.path.join(folder, "ctest.log")
            junit_path = os.path.join(folder, "junit.xml")
            with open(log_path, "w") as out:
                out.write(log)
            if junit is not None:
                with open(junit_path, "w") as out:
                    out.write(junit)
            done = subprocess.run([sys.executable, SCRIPT, log_path, junit_path, *more],
                                  capture_output=True, text=True, check=True)
            return done.stdout

    def test_names_a_second_try_with_its_failed_output_and_each_failure_with_its_last(self):
        self.assertEqual(
            self.run_script(LOG, JUNIT, "2"),
            "PASSED ON A SECOND TRY: Files/Conformance.Reads/Quoted  # GetParam() = Quoted"
            " (the first: Failed after 0.07 s)\n"
            "  first try's line\n"
            "FAILED: Form.Broken (after 0.21 s)\n"
            "  [1 earlier lines left out]\n"
            "  line 2\n"
            "  line 3 <last>\n"
            "FAILED: Form.Silent (after 0.06 s)\n"
            "  (it printed nothing)\n")

    def test_a_run_without_failures_says_nothing_and_a_missing_report_is_named(self):
        cases = [
            ("all passed", "1/1 Test #1: A .....   Passed    0.10 sec\n",
             '<testsuite><testcase name="A" status="run"/></testsuite>', ""),
            ("no report", "", None, "(no JUnit report to read:"),
        ]
        for what, log, junit, want in cases:
            with self.subTest(what):
                said = self.run_script(log, junit)
                if want:
                    self.assertIn(want, said)
                else:
                    self.assertEqual(said, "")


if __name__ == "__main__":
    unittest.main()
