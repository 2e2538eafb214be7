#!/usr/bin/env python3
"""Makes the text files and the zip of a Kestrune release, byte for byte the same on every run.

Usage:
  package.py readme USER_GUIDE_MD VERSION OUTPUT
      Writes the whole user guide (docs/user-guide.md) as plain text, the version in its title,
      with Windows line ends: the zip's and the install folder's README.txt.
  package.py text INPUT OUTPUT
      Copies a text file with Windows line ends.
  package.py zip EPOCH OUTPUT FILE...
      Zips the files under their base names, in the order given, all dated EPOCH (Unix time).
"""

import datetime
import re
import sys
import textwrap
import zipfile

WIDTH = 78


def windows_text(text):
    """CR LF line ends, a final line end, and a BOM only when Notepad would need it to see UTF-8."""
    lines = text.replace("\r\n", "\n").split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    data = ("\r\n".join(lines) + "\r\n").encode("utf-8")
    return data if data.isascii() else b"\xef\xbb\xbf" + data


def plain(markdown):
    """Inline Markdown to plain text: the reader of README.txt sees no backticks or stars."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", markdown)
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    # An italic word stands for a value filled in at run time: <reason>.
    text = re.sub(r"\*([^*]+)\*", r"<\1>", text)
    text = re.sub(r"`([^`]*)`", r"\1", text)
    return text.replace("\\|", "|").strip()


def wrap(text, width, first="", rest=""):
    # Options such as -no-trivial-auth and paths stay whole on their line.
    return textwrap.wrap(text, max(width, 20), initial_indent=first, subsequent_indent=rest,
                         break_on_hyphens=False, break_long_words=False) or [first.rstrip()]


def table_cells(line):
    return [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]


def render_table(lines, width):
    """Each row as its first cell on a line and the others indented below: a table wider than
    a text window would be unreadable, and the message table is read one message at a time."""
    rows = [table_cells(l) for l in lines if not re.fullmatch(r"\|[-|: ]+\|", l.strip())]
    if len(rows) < 2:
        raise SystemExit(f"package.py: a table without rows: {lines[0]}")
    heading, out = rows[0], []
    for cells in rows[1:]:
        if len(cells) != len(heading):
            raise SystemExit(f"package.py: a table row has {len(cells)} cells, not {len(heading)}: "
                             + " | ".join(cells))
        if out:
            out.append("")
        out += wrap(plain(cells[0]), width)
        if len(cells) == 2:
            rest = plain(cells[1])
        else:
            rest = "; ".join(f"{plain(h)}: {plain(c)}" for h, c in zip(heading[1:], cells[1:]))
        out += wrap(rest, width, "    ", "    ")
    return out


LIST_ITEM = re.compile(r"( *)([-*]|\d+\.) +(.*)")


def render_blocks(lines, width):
    """Block Markdown (headings, paragraphs, lists, code, tables) to wrapped plain-text lines."""
    out = []
    i = 0

    def separate():
        if out and out[-1] != "":
            out.append("")

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("```"):
            separate()
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(("    " + lines[i]).rstrip())
                i += 1
            i += 1
        elif line.startswith("    "):
            separate()
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                out.append(lines[i].rstrip())
                i += 1
            while out and out[-1] == "":
                out.pop()
        elif line.startswith("#"):
            title = plain(line.lstrip("#"))
            separate()
            if out:
                out.append("")
            out += [title, ("=" if line.startswith("# ") else "-") * len(title)]
            out.append("")
            i += 1
        elif line.startswith("|"):
            separate()
            start = i
            while i < len(lines) and lines[i].startswith("|"):
                i += 1
            out += render_table(lines[start:i], width)
        elif LIST_ITEM.match(line):
            separate()
            while i < len(lines) and LIST_ITEM.match(lines[i]):
                marker, first = LIST_ITEM.match(lines[i]).group(2, 3)
                indent = len(marker) + 1
                item = [first]
                i += 1
                # The item goes on while its lines are indented, or blank before an indented one.
                while i < len(lines):
                    if lines[i].startswith(" " * indent):
                        item.append(lines[i][indent:])
                    elif not lines[i].strip() and i + 1 < len(lines) and \
                            lines[i + 1].startswith(" " * indent):
                        item.append("")
                    else:
                        break
                    i += 1
                body = render_blocks(item, width - indent)
                lead = (marker + " ").ljust(indent)
                out += [(lead if n == 0 else " " * indent) + l if l else ""
                        for n, l in enumerate(body)]
                while i < len(lines) and not lines[i].strip() and i + 1 < len(lines) and \
                        LIST_ITEM.match(lines[i + 1]):
                    i += 1
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not (
                    lines[i].startswith(("```", "#", "|")) or LIST_ITEM.match(lines[i])):
                paragraph.append(lines[i].strip())
                i += 1
            separate()
            out += wrap(plain(" ".join(paragraph)), width)
    return out


def readme(guide_path, version, output):
    with open(guide_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("# Kestrune "):
        raise SystemExit(f'package.py: {guide_path} does not open with "# Kestrune ..."')
    # The title names the version, so that a README.txt found alone says what it belongs to.
    lines[0] = f"# Kestrune {version} for Windows: {lines[0][len('# Kestrune '):]}"
    with open(output, "wb") as f:
        f.write(windows_text("\n".join(render_blocks(lines, WIDTH))))


def text(source, output):
    with open(source, encoding="utf-8") as f:
        data = windows_text(f.read())
    with open(output, "wb") as f:
        f.write(data)


def make_zip(epoch, output, files):
    # Zip dates are local times with a two-second step from 1980 on; UTC keeps them the same
    # wherever the release is built.
    when = datetime.datetime.fromtimestamp(max(int(epoch), 315532800), datetime.timezone.utc)
    date_time = (when.year, when.month, when.day, when.hour, when.minute, when.second)
    names = set()
    with zipfile.ZipFile(output, "w") as archive:
        for path in files:
            name = path.replace("\\", "/").rsplit("/", 1)[-1]
            if name in names:
                raise SystemExit(f"package.py: {name} twice in the zip")
            names.add(name)
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read back as such
            info.external_attr = (0o100644 << 16)
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


def main(argv):
    if len(argv) == 5 and argv[1] == "readme":
        readme(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "text":
        text(argv[2], argv[3])
    elif len(argv) >= 5 and argv[1] == "zip":
        make_zip(argv[2], argv[3], argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
