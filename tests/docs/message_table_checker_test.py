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


class OtherSources(unittest.TestCase):
    def test_installer_strings(self):
        cases = [
            ("a continuation joins the lines with one blank",
             'MessageBox MB_OK "The file $PrepPath was not used: $PrepError. \\\n'
             '        Kestrune was installed without settings." /SD IDOK\n',
             ["The file $PrepPath was not used: $PrepError. Kestrune was installed without settings."]),
            ("a comment's quote opens no string",
             '; Takes "one\nDetailPrint "Kept the file."\n', ["Kept the file."]),
            ("an escaped quote stays inside, a line break reads as a blank",
             'StrCpy $R8 "Say $\\"yes$\\"$\\r$\\nor no"\n', ['Say $\\"yes$\\" or no']),
        ]
        for name, source, want in cases:
            with self.subTest(name):
                self.assertEqual(check.nsis_strings(source), want)

    def test_batch_echo_lines(self):
        source = "echo off\nif errorlevel 1 echo It did not complete.\nECHO Done register host\npause\n"
        self.assertEqual(check.echo_lines(source), ["It did not complete.", "Done register host"])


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


# A sub-part whose rows live in a batch file, not in the C++ sources.
CONSOLE_PART = """
#### In the console

| Console line | Meaning |
|---|---|
| The registration did not complete: the SSH tool ended with an error. | x |
"""

CONSOLE_LINE = "The registration did not complete: the SSH tool ended with an error."
BATCH = "echo off\nif errorlevel 1 echo " + CONSOLE_LINE + "\n"


class WholeCheck(unittest.TestCase):
    def run_check(self, source, guide_text=GUIDE, batch=None, parts=()):
        with tempfile.TemporaryDirectory() as folder:
            guide = os.path.join(folder, "guide.md")
            code = os.path.join(folder, "code")
            os.mkdir(code)
            with open(guide, "w", encoding="utf-8") as f:
                f.write(guide_text)
            with open(os.path.join(code, "sentences.cpp"), "w", encoding="utf-8") as f:
                f.write(source)
            script = os.path.join(folder, "script.bat")
            if batch is not None:
                with open(script, "w", encoding="utf-8") as f:
                    f.write(batch)
            args = [a.replace("SCRIPT", script) for a in parts]
            return subprocess.run([sys.executable, "-B", check.__file__, guide, code, *args],
                                  capture_output=True, text=True)

    def test_a_missing_sentence_fails_and_is_named(self):
        result = self.run_check(SOURCE)
        self.assertEqual(result.returncode, 1)
        self.assertIn("The browser could not be opened", result.stdout)
        self.assertIn("4 of 5 rows found", result.stdout)

    def test_every_sentence_present_passes(self):
        result = self.run_check(SOURCE + 'throw Failure("The browser could not be opened: " + why);\n')
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_sub_part_is_looked_up_in_its_own_sources(self):
        full = SOURCE + 'throw Failure("The browser could not be opened: " + why);\n'
        guide = GUIDE.replace("\n## Next", CONSOLE_PART + "\n## Next")
        console = ["--part", "In the console", "SCRIPT"]
        cases = [
            ("found in the batch file", full, BATCH, console, 0, "1 of 1 rows found"),
            # The sentence in the C++ sources does not count for the console's rows.
            ("only in the C++ sources", full + f'f("{CONSOLE_LINE}");\n',
             "echo off\n", console, 1, "The registration did not complete"),
            ("no sources named for the part", full, BATCH, [], 1, "has no sources"),
            ("a part that the guide lacks", full, BATCH, console + ["--part", "Elsewhere", "SCRIPT"],
             1, '"Elsewhere" names no sub-heading'),
        ]
        for name, source, batch, parts, code, said in cases:
            with self.subTest(name):
                result = self.run_check(source, guide, batch, parts)
                self.assertEqual(result.returncode, code, result.stdout)
                self.assertIn(said, result.stdout)


if __name__ == "__main__":
    unittest.main()
