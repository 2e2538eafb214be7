#!/usr/bin/env python3
"""Unit tests of message_table_test.py's reading: literals joined as the compiler does, and rows cut
at their placeholders, so that the check neither misses a sentence nor passes without one."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_table_test as check  # noqa: E402


class JoinedLiterals(unittest.TestCase):
    def test_cases(self):
        cases = [
            ('f("a " "b");', ["a b"]),
            ('f("a "\n    // why\n    "b" /* x */ "c");', ["a bc"]),
            ('f("a " + x + " b");', ["a ", " b"]),
            (r'f("say \"hi\"\n");', ['say "hi"\n']),
            # A character literal holding a quote must not open a string.
            ("c == '\"' ? \"one\" : \"two\";", ["one", "two"]),
            ('f(u8"wide " "text");', ["wide text"]),
        ]
        for source, want in cases:
            with self.subTest(source=source):
                self.assertEqual(check.joined_literals(source), want)


class Pieces(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("The tool could not be started: *reason*", ["The tool could not be started"]),
            ("Local port 9999 is already in use by another program.",
             ["is already in use by another program"]),
            ('The key file "..." is an OpenSSH private key ... / a PEM private key ...',
             ["The key file", "is an OpenSSH private key", "a PEM private key"]),
            ("The host's key is not the one in the file (hostkey=...). Do not connect.",
             ["The host's key is not the one in the file", "Do not connect"]),
            ("Goes to <address> and **stays** `open` there for good.",
             ["and stays open there for good"]),
        ]
        for cell, want in cases:
            with self.subTest(cell=cell):
                self.assertEqual(check.pieces(cell), want)


GUIDE = """# Guide

### What the messages mean

| Message | Meaning |
|---|---|
| Local port 9999 is already in use by another program. | x |
| The tunnel did not come up within 30 seconds. | x |
| The SSH tool could not be started: *reason* | x |
| The SSH host's key has changed since it was registered. | x |
| The browser could not be opened: *reason* | x |

## Next
"""

SOURCE = """// The sentences.
std::string Port(int port) {
  return "Local port " + std::to_string(port) + " is already in use by "
         "another program.";
}
const char kLate[] = "The tunnel did not come up within " "30 seconds.";
const char kTool[] = "The SSH tool could not be started: ";
const char kKey[] = "The SSH host's key has changed since it was registered.";
"""


class WholeCheck(unittest.TestCase):
    def run_check(self, source):
        with tempfile.TemporaryDirectory() as folder:
            guide = os.path.join(folder, "guide.md")
            code = os.path.join(folder, "sentences.cpp")
            with open(guide, "w", encoding="utf-8") as f:
                f.write(GUIDE)
            with open(code, "w", encoding="utf-8") as f:
                f.write(source)
            return subprocess.run([sys.executable, "-B", check.__file__, guide, folder],
                                  capture_output=True, text=True)

    def test_a_missing_sentence_fails_and_is_named(self):
        result = self.run_check(SOURCE)
        self.assertEqual(result.returncode, 1)
        self.assertIn("The browser could not be opened", result.stdout)
        self.assertIn("4 of 5 rows found", result.stdout)

    def test_every_sentence_present_passes(self):
        result = self.run_check(SOURCE + 'throw Failure("The browser could not be opened: " + why);\n')
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
