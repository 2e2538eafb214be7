#!/usr/bin/env python3
"""Checks that every row of the user guide's message table names a sentence the program can show.

Usage: message_table_test.py USER_GUIDE_MD SOURCE...
  SOURCE: the C++ files that hold the program's sentences (folders: their *.cpp and *.h).

A sentence in the sources is often built from values ("Local port " + port + " is ..."), and a
row shows such values as placeholders ("...", "*reason*", "<address>") or as the defaults
(9999, 192.168.42.2:80), and a settings entry's name ("hostkey=") comes from the settings
keys. So each row's message is cut at its placeholders, numbers, quotes, entry names and " / "
(a row may list alternatives); the punctuation at a cut goes with the value ("(" and ")."); and
every piece of reasonable length must stand in one string literal of the sources, adjacent
literals joined as the compiler joins them.
"""

import os
import re
import sys

# Shorter pieces (". ", " and ") say nothing about which sentence is meant.
MIN_PIECE = 12

LITERAL = re.compile(r'(?:u8|L|u|U)?"((?:[^"\\\n]|\\.)*)"')
# What may stand between two literals that the compiler joins: blanks and comments only.
BETWEEN = re.compile(r"(?:\s|//[^\n]*\n|/\*.*?\*/)*", re.DOTALL)
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "'": "'", "\\": "\\", "r": "\r", "0": "\0"}


def joined_literals(source):
    """The string literals of a C++ file, adjacent ones joined, escapes resolved."""
    # Character literals ('"') would otherwise open a string.
    source = re.sub(r"'(?:[^'\\\n]|\\.)'", "0", source)
    found, pos, current, last_end = [], 0, None, None
    while True:
        match = LITERAL.search(source, pos)
        if not match:
            break
        text = re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), match.group(1))
        if current is not None and BETWEEN.fullmatch(source, last_end, match.start()):
            current += text
        else:
            if current is not None:
                found.append(current)
            current = text
        last_end = pos = match.end()
    if current is not None:
        found.append(current)
    return found


def message_cells(guide):
    """The first cells of the table under "What the messages mean", heading row left out."""
    section = re.search(r"^#+ What the messages mean\s*$(.*?)(?=^#)", guide + "\n#",
                        re.MULTILINE | re.DOTALL)
    if not section:
        raise SystemExit('message_table_test: the guide has no section "What the messages mean"')
    rows = [l for l in section.group(1).splitlines()
            if l.startswith("|") and not re.fullmatch(r"\|[-|: ]+\|", l.strip())]
    return [re.split(r"(?<!\\)\|", row.strip().strip("|"))[0].strip() for row in rows[1:]]


def pieces(cell):
    """The fixed text of a row's message: what is left between its placeholders."""
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", cell).replace("`", "").replace("\\|", "|")
    placeholder = r"\*[^*]+\*|<[^>]+>|\.\.\.|…|\d[\d.:]*|\"| / |\b[a-z]+="
    cut = [p.strip(" ().,;:") for p in re.split(placeholder, text)]
    return [p for p in cut if len(p) >= MIN_PIECE]


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                yield from (os.path.join(folder, n) for n in sorted(names) if n.endswith((".cpp", ".h")))
        else:
            yield path


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        cells = message_cells(f.read())
    literals = []
    files = list(sources(argv[2:]))
    for path in files:
        with open(path, encoding="utf-8") as f:
            literals += joined_literals(f.read())
    failures = 0
    if len(cells) < 5 or not files:
        print(f"FAIL the table has {len(cells)} rows and there are {len(files)} source files")
        return 1
    for cell in cells:
        missing = [p for p in pieces(cell) if not any(p in literal for literal in literals)]
        if not pieces(cell):
            missing = ["(no fixed text of 12 characters or more)"]
        if missing:
            failures += 1
            print(f"FAIL {cell}\n     not in any sentence of the sources: {missing}")
    print(f"{len(cells) - failures} of {len(cells)} rows found in {len(files)} source files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
