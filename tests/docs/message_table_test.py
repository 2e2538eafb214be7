#!/usr/bin/env python3
"""Checks that every row of the user guide's message table names a sentence the program can show.

Usage: message_table_test.py USER_GUIDE_MD SOURCE... [--part TITLE SOURCE...]...
  SOURCE: the files that hold the sentences (folders: their *.cpp and *.h). C++ files give their
  string literals, installer scripts (*.nsi, *.nsh) their double-quoted strings with the "\"
  line continuations joined, batch files (*.bat, *.cmd) the text of their echo lines.
  --part TITLE: the rows under the section's sub-heading TITLE are looked up in the SOURCEs that
  follow instead (the registration script's console, the installer); the rows before the first
  sub-heading in the SOURCEs before the first --part.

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


def message_parts(guide):
    """The first cells of the tables under "What the messages mean", each table's heading row left
    out, by part: "" for the rows before the section's first sub-heading, else the sub-heading."""
    section = re.search(r"^(#+) What the messages mean\s*$", guide, re.MULTILINE)
    if not section:
        raise SystemExit('message_table_test: the guide has no section "What the messages mean"')
    level = len(section.group(1))
    parts, part, in_table = {"": []}, "", False
    for line in guide[section.end():].splitlines():
        heading = re.match(r"(#+) (.*?)\s*$", line)
        if heading and len(heading.group(1)) <= level:
            break
        if heading:
            part = heading.group(2)
            parts.setdefault(part, [])
        # A table's first row names its columns.
        is_row = line.startswith("|")
        if is_row and in_table and not re.fullmatch(r"\|[-|: ]+\|", line.strip()):
            parts[part].append(re.split(r"(?<!\\)\|", line.strip().strip("|"))[0].strip())
        in_table = is_row
    return parts


def message_cells(guide):
    """The first cells of every message table in the section, all parts together."""
    return [cell for cells in message_parts(guide).values() for cell in cells]


def pieces(cell):
    """The fixed text of a row's message: what is left between its placeholders."""
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", cell).replace("`", "").replace("\\|", "|")
    placeholder = r"\*[^*]+\*|<[^>]+>|\.\.\.|…|\d[\d.:]*|\"| / |\b[a-z]+="
    cut = [p.strip(" ().,;:") for p in re.split(placeholder, text)]
    return [p for p in cut if len(p) >= MIN_PIECE]


def nsis_strings(source):
    """The double-quoted strings of an installer script, its "\\" line continuations joined."""
    # A comment's quotes open no string.
    source = re.sub(r"(?m)^\s*[;#].*$", "", source)
    source = re.sub(r"\\\n\s*", "", source)
    # Blanks before a continuation and NSIS's $\r$\n line breaks read as one blank.
    return [" ".join(re.sub(r"\$\\[rnt]", " ", s).split())
            for s in re.findall(r'"((?:\$\\"|[^"\n])*)"', source)]


def echo_lines(source):
    """What a batch file's echo lines print ("echo off" prints nothing)."""
    return [m.group(1).strip() for m in re.finditer(r"(?im)\becho (.*)$", source)
            if m.group(1).strip().lower() not in ("off", "on")]


def sentences(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith((".nsi", ".nsh")):
        return nsis_strings(text)
    if path.endswith((".bat", ".cmd")):
        return echo_lines(text)
    return joined_literals(text)


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                yield from (os.path.join(folder, n) for n in sorted(names) if n.endswith((".cpp", ".h")))
        else:
            yield path


def source_parts(args):
    """The SOURCE arguments by part: "" for those before the first --part."""
    parts, part, i = {"": []}, "", 0
    while i < len(args):
        if args[i] == "--part" and i + 1 < len(args):
            part, i = args[i + 1], i + 2
            parts.setdefault(part, [])
        else:
            parts[part].append(args[i])
            i += 1
    return parts


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        cells_by_part = message_parts(f.read())
    sources_by_part = source_parts(argv[2:])
    failures = 0
    for part, cells in cells_by_part.items():
        name = f'the part "{part}"' if part else "the table"
        files = list(sources(sources_by_part.get(part, [])))
        if part and part not in sources_by_part:
            print(f"FAIL {name} has no sources: name them with --part")
            failures += 1
            continue
        if len(cells) < (5 if not part else 1) or not files:
            print(f"FAIL {name} has {len(cells)} rows and there are {len(files)} source files")
            failures += 1
            continue
        literals = [s for path in files for s in sentences(path)]
        found = 0
        for cell in cells:
            missing = [p for p in pieces(cell) if not any(p in literal for literal in literals)]
            if not pieces(cell):
                missing = ["(no fixed text of 12 characters or more)"]
            if missing:
                failures += 1
                print(f"FAIL {cell}\n     not in any sentence of the sources: {missing}")
            else:
                found += 1
        print(f"{found} of {len(cells)} rows found in {len(files)} source files ({name})")
    for part in sources_by_part:
        if part and part not in cells_by_part:
            print(f'FAIL --part "{part}" names no sub-heading of the section')
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
