#!/usr/bin/env python3
"""Makes the text files and the zip of a Kestrune release, byte for byte the same on every run.

Usage:
  package.py readme TEMPLATE README_MD VERSION OUTPUT
      Fills in the version and the message table (taken from README.md's "What the messages
      mean") and writes the result with Windows line ends.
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
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", markdown)
    # An italic word stands for a value filled in at run time: <reason>.
    text = re.sub(r"\*([^*]+)\*", r"<\1>", text)
    text = re.sub(r"`([^`]*)`", r"\1", text)
    return text.replace("\\|", "|").strip()


def message_table(readme_md):
    """The rows of README.md's message table, as (message, meaning) pairs."""
    section = re.search(r"^#+ What the messages mean\s*$(.*?)(?=^#)", readme_md + "\n#",
                        re.MULTILINE | re.DOTALL)
    if not section:
        raise SystemExit('package.py: README.md has no section "What the messages mean"')
    rows = []
    for line in section.group(1).splitlines():
        line = line.strip()
        if not line.startswith("|") or re.fullmatch(r"\|[-|: ]+\|", line):
            continue
        cells = [c for c in re.split(r"(?<!\\)\|", line.strip("|"))]
        if len(cells) != 2:
            raise SystemExit(f"package.py: a row of the message table has {len(cells)} cells: {line}")
        rows.append((plain(cells[0]), plain(cells[1])))
    if len(rows) < 2:
        raise SystemExit("package.py: README.md's message table is empty")
    return rows[1:]  # the first row is the table's heading


def format_messages(rows):
    blocks = []
    for message, meaning in rows:
        lines = textwrap.wrap(message, WIDTH)
        lines += textwrap.wrap(meaning, WIDTH, initial_indent="    ", subsequent_indent="    ")
        blocks.append("\n".join(lines))
    return "\n\n".join(blocks)


def readme(template_path, readme_md_path, version, output):
    with open(template_path, encoding="utf-8") as f:
        template = f.read()
    with open(readme_md_path, encoding="utf-8") as f:
        messages = format_messages(message_table(f.read()))
    for marker in ("@VERSION@", "@MESSAGES@"):
        if marker not in template:
            raise SystemExit(f"package.py: {template_path} lacks {marker}")
    text = template.replace("@VERSION@", version).replace("@MESSAGES@", messages)
    with open(output, "wb") as f:
        f.write(windows_text(text))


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
    if len(argv) == 6 and argv[1] == "readme":
        readme(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 4 and argv[1] == "text":
        text(argv[2], argv[3])
    elif len(argv) >= 5 and argv[1] == "zip":
        make_zip(argv[2], argv[3], argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
