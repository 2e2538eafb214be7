#!/usr/bin/env python3
"""The zip's README.txt as packaging/package.py writes it from the user guide, checked without a
release build: small Markdown cases rendered, then the real guide whole.

Usage: user_guide_text_test.py PACKAGE_PY USER_GUIDE_MD
"""

import importlib
import os
import re
import sys
import tempfile
import unittest

PACKAGE_PY, GUIDE_MD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(PACKAGE_PY)))
package = importlib.import_module(os.path.splitext(os.path.basename(PACKAGE_PY))[0])


def render(markdown, version="2.3.4"):
    with tempfile.TemporaryDirectory() as folder:
        source, output = os.path.join(folder, "guide.md"), os.path.join(folder, "README.txt")
        with open(source, "w", encoding="utf-8") as f:
            f.write(markdown)
        package.readme(source, version, output)
        with open(output, "rb") as f:
            return f.read()


class Blocks(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("title with the version", "# Kestrune guide\n\nText.\n",
             "Kestrune 2.3.4 for Windows: guide\n=================================\n\nText.\n"),
            ("section title underlined, inline marks gone",
             "# Kestrune g\n\n## The `ip` **field**\n\nSee [the guide](x.md#a), *reason*.\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n\n"
             "The ip field\n------------\n\nSee the guide, <reason>.\n"),
            ("a list item's lines and a code block inside it stay under the item",
             "# Kestrune g\n\n- one\n  two\n\n      code  line\n\n  after\n- next\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n"
             "- one two\n\n      code  line\n\n  after\n- next\n"),
            ("a fenced block is indented and kept as it is",
             "# Kestrune g\n\n```ini\n[raspi]\nip=a  b\n```\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n    [raspi]\n    ip=a  b\n"),
            ("a two-column row: the first cell, the second indented; \\| is a bar",
             "# Kestrune g\n\n| Message | Meaning |\n|---|---|\n| Port *n* in use. | Close a\\|b. |\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n"
             "Port <n> in use.\n    Close a|b.\n"),
            ("a wider row names each further column",
             "# Kestrune g\n\n| entry | default | meaning |\n|---|---|---|\n| `nasport` | 80 | the port |\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n"
             "nasport\n    default: 80; meaning: the port\n"),
            ("an option is never broken at its hyphens",
             "# Kestrune g\n\n" + "word " * 14 + "-no-trivial-auth\n",
             "Kestrune 2.3.4 for Windows: g\n=============================\n\n"
             + ("word " * 14).rstrip() + "\n-no-trivial-auth\n"),
        ]
        for what, markdown, want in cases:
            with self.subTest(what):
                self.assertEqual(render(markdown), want.replace("\n", "\r\n").encode())

    def test_a_guide_without_its_title_is_refused(self):
        with self.assertRaises(SystemExit):
            render("Some text.\n")

    def test_a_row_with_a_cell_too_many_is_refused(self):
        with self.assertRaises(SystemExit):
            render("# Kestrune g\n\n| a | b |\n|---|---|\n| 1 | 2 | 3 |\n")


class TheGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE_MD, encoding="utf-8") as f:
            cls.guide = f.read()
        data = render(cls.guide, "1.0.0")
        cls.crlf = data.count(b"\n") == data.count(b"\r\n") and data.endswith(b"\r\n")
        cls.text = data.decode("utf-8-sig").replace("\r\n", "\n")

    def test_windows_line_ends(self):
        self.assertTrue(self.crlf)

    def test_every_section_is_there_under_its_title(self):
        titles = [re.sub(r"[`*]", "", t).strip()
                  for t in re.findall(r"^##+ (.+)$", self.guide, re.MULTILINE)]
        self.assertGreater(len(titles), 5)
        for title in titles:
            with self.subTest(title):
                self.assertIn(f"\n{title}\n{'-' * len(title)}\n", self.text)

    def test_every_message_is_there(self):
        section = re.search(r"^#+ What the messages mean\s*$(.*?)(?=^#)", self.guide, re.M | re.S)
        rows = [l for l in section.group(1).splitlines() if l.startswith("| ") and "---" not in l]
        self.assertGreater(len(rows), 5)
        flat = " ".join(self.text.split())
        for row in rows[1:]:
            message = row.split("|")[1].strip()
            message = re.sub(r"\*([^*]+)\*", r"<\1>", message.replace("**", "")).replace("`", "")
            with self.subTest(message):
                self.assertIn(" ".join(message.split()), flat)

    def test_no_markdown_left(self):
        self.assertIsNone(re.search(r"`|\*\*|^\||\]\(", self.text, re.MULTILINE))

    def test_long_lines_are_code_only(self):
        # Prose is wrapped; a command may be longer, as the guide has it.
        code = {l.strip() for l in self.guide.splitlines()}
        for line in self.text.splitlines():
            if len(line) > package.WIDTH:
                with self.subTest(line):
                    self.assertIn(line.strip(), code)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
