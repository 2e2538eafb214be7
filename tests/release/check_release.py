#!/usr/bin/python3
"""Checks the files tools/release.sh wrote, and reads Windows shortcuts for the installer test.

Usage:
  check_release.py package DIST VERSION EPOCH USER_GUIDE_MD
      The zip's listing, dates and texts, the checksums, and the version resources of
      Kestrune.exe and of the installer. Prints "ok ..." or "FAIL ..." per check.
  check_release.py shortcut LNK
      Prints the shortcut's target and working folder, one per line.

Runs with Debian's python3 because python3-pefile belongs to it.
"""

import datetime
import hashlib
import io
import os
import re
import struct
import sys
import zipfile

import pefile

ZIP_NAMES = ["Kestrune.exe", "README.txt", "LICENSE.txt", "PUTTY-LICENCE.txt"]
# How much Kestrune.exe may weigh beyond the plink.exe it carries: today's weight and a little
# room, so that growth is seen and has to be meant (bench/README.md, "Kestrune.exe's size").
OWN_WEIGHT_CEILING = 320 * 1024


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, what, got, want):
        if got == want:
            print(f"ok   {what}")
        else:
            print(f"FAIL {what}: got {got!r}, want {want!r}")
            self.failures += 1

    def true(self, what, condition, detail=""):
        self.expect(what + (f" ({detail})" if detail and not condition else ""), bool(condition), True)


def version_info(data):
    """(fixed file version, fixed product version, string table, machine) of a PE image."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return None, None, {}, pe.FILE_HEADER.Machine
    fixed = pe.VS_FIXEDFILEINFO[0]

    def quad(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8")] = value.decode("utf-8")
    return (quad(fixed.FileVersionMS, fixed.FileVersionLS),
            quad(fixed.ProductVersionMS, fixed.ProductVersionLS), strings, pe.FILE_HEADER.Machine)


def rcdata_size(data, name):
    """The size of the RCDATA resource `name` in a PE image; None when there is none."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
            continue
        for entry in kind.directory.entries:
            if entry.name is not None and str(entry.name) == name:
                return entry.directory.entries[0].data.struct.Size
    return None


def messages(guide_md):
    """The first cells of the user guide's message table, without its heading and markup."""
    section = re.search(r"^#+ What the messages mean\s*$(.*?)(?=^#)", guide_md + "\n#",
                        re.MULTILINE | re.DOTALL)
    rows = [l for l in section.group(1).splitlines() if l.startswith("|") and not set(l) <= set("|-: ")]
    # Bold and code lose their marks; an italic placeholder reads <reason> in README.txt.
    cells = [re.sub(r"\*\*(.+?)\*\*", r"\1", row.split("|")[1]) for row in rows[1:]]
    return [re.sub(r"`", "", re.sub(r"\*([^*]+)\*", r"<\1>", cell)).strip() for cell in cells]


def headings(guide_md):
    """The user guide's section titles, as README.txt shows them."""
    return [re.sub(r"[`*]", "", h).strip() for h in re.findall(r"^##+ (.+)$", guide_md, re.MULTILINE)]


def words(text):
    return " ".join(text.split())


def check_package(dist, version, epoch, guide_md_path):
    c = Checks()
    zip_name = f"Kestrune-{version}-win64.zip"
    setup_name = f"Kestrune-{version}-setup.exe"
    c.expect("dist holds the zip, the installer and SHA256SUMS", sorted(os.listdir(dist)),
             sorted([zip_name, setup_name, "SHA256SUMS"]))

    missing = [n for n in (zip_name, setup_name, "SHA256SUMS") if not os.path.isfile(os.path.join(dist, n))]
    if missing:
        print(f"FAIL no {', '.join(missing)} in {dist}")
        return 1
    with open(os.path.join(dist, "SHA256SUMS"), encoding="ascii") as f:
        sums = [line.split() for line in f.read().splitlines()]
    c.expect("SHA256SUMS names both files, in sha256sum's form",
             [(len(s[0]), s[1]) for s in sums], [(64, zip_name), (64, setup_name)])
    for digest, name in sums:
        with open(os.path.join(dist, name), "rb") as f:
            c.expect(f"the checksum of {name}", hashlib.sha256(f.read()).hexdigest(), digest)

    with zipfile.ZipFile(os.path.join(dist, zip_name)) as archive:
        infos = archive.infolist()
        c.expect("the zip's listing", [i.filename for i in infos], ZIP_NAMES)
        c.expect("the zip's contents are intact", archive.testzip(), None)
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        stamp = (when.year, when.month, when.day, when.hour, when.minute, when.second & ~1)
        c.expect("every entry is dated with the commit", {i.date_time for i in infos}, {stamp})
        c.expect("every entry is an ordinary file, rw-r--r--", {i.external_attr >> 16 for i in infos},
                 {0o100644})
        files = {i.filename: archive.read(i) for i in infos}

    for name in ("README.txt", "LICENSE.txt", "PUTTY-LICENCE.txt"):
        text = files.get(name, b"")
        c.true(f"{name} has Windows line ends only", text.endswith(b"\r\n")
               and text.count(b"\n") == text.count(b"\r\n"))
    readme = files.get("README.txt", b"").decode("utf-8-sig")
    with open(guide_md_path, encoding="utf-8") as f:
        guide = f.read()
    wanted = messages(guide)
    sections = headings(guide)
    c.true("README.txt names the version", f"Kestrune {version} " in readme)
    c.true("README.txt has no unfilled @...@ marker", not re.search(r"@[A-Z]+@", readme))
    c.true("the user guide's message table has rows", len(wanted) > 3)
    c.expect("README.txt explains every message of the user guide's table",
             [m for m in wanted if words(m) not in words(readme)], [])
    # README.txt is the whole guide: each section is there, as a title underlined on its own line.
    c.true("the user guide has its sections", len(sections) > 5)
    c.expect("README.txt holds every section of the user guide",
             [s for s in sections if not re.search(rf"^{re.escape(s)}\r\n-+\r\n", readme, re.MULTILINE)],
             [])
    c.true("README.txt has no Markdown left (backticks, bold, table rules)",
           not re.search(r"`|\*\*|^\|", readme, re.MULTILINE))
    c.true("LICENSE.txt is the MIT licence", b"MIT License" in files.get("LICENSE.txt", b""))
    c.true("PUTTY-LICENCE.txt is PuTTY's", b"PuTTY" in files.get("PUTTY-LICENCE.txt", b""))

    parts = (version.split(".") + ["0", "0", "0"])[:4]
    quad = ".".join(str(int(p)) for p in parts)
    file_version, product_version, strings, machine = version_info(files.get("Kestrune.exe", b""))
    c.expect("Kestrune.exe is a 64-bit program", machine, 0x8664)
    c.expect("Kestrune.exe's fixed file version", file_version, quad)
    c.expect("Kestrune.exe's fixed product version", product_version, quad)
    c.expect("Kestrune.exe's version strings", {k: strings.get(k) for k in (
        "FileVersion", "ProductVersion", "ProductName", "FileDescription", "OriginalFilename")}, {
        "FileVersion": version, "ProductVersion": version, "ProductName": "Kestrune",
        "FileDescription": "Kestrune", "OriginalFilename": "Kestrune.exe"})
    c.true("Kestrune.exe's copyright names the MIT licence", "MIT" in strings.get("LegalCopyright", ""),
           strings.get("LegalCopyright", "none"))
    program = files.get("Kestrune.exe", b"")
    plink = rcdata_size(program, "PLINK")
    c.true("Kestrune.exe carries plink.exe", plink)
    own = len(program) - (plink or 0)
    c.true(f"Kestrune.exe weighs at most {OWN_WEIGHT_CEILING} bytes beyond plink.exe",
           own <= OWN_WEIGHT_CEILING, f"{own} bytes")

    with open(os.path.join(dist, setup_name), "rb") as f:
        _, setup_product, setup_strings, setup_machine = version_info(f.read())
    # Wine here runs 64-bit programs only, and a 32-bit installer would write the registry
    # through WOW64's view.
    c.expect("the installer is a 64-bit program", setup_machine, 0x8664)
    c.expect("the installer's version", (setup_product, setup_strings.get("ProductVersion")), (quad, version))

    print(f"check_release: {c.failures} failure(s)")
    return 1 if c.failures else 0


def shortcut(path):
    """Target and working folder of a .lnk (the Shell Link format: header, ID list, link info,
    then counted strings: name, relative path, working folder, arguments, icon)."""
    with open(path, "rb") as f:
        data = f.read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise SystemExit(f"{path} is not a shortcut")
    flags, = struct.unpack_from("<I", data, 0x14)
    has_id_list, has_link_info, has_name, has_relative, has_workdir = (
        bool(flags & bit) for bit in (0x1, 0x2, 0x4, 0x8, 0x10))
    unicode = bool(flags & 0x80)
    pos = header_size
    if has_id_list:
        size, = struct.unpack_from("<H", data, pos)
        pos += 2 + size
    target = ""
    if has_link_info:
        size, _, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 1:  # a local path: VolumeIDAndLocalBasePath
            end = data.index(b"\0", pos + base_offset)
            target = data[pos + base_offset:end].decode("mbcs" if os.name == "nt" else "latin-1")
            header, = struct.unpack_from("<I", data, pos + 4)
            if header >= 0x24:  # the Unicode form of the same path follows
                unicode_offset, = struct.unpack_from("<I", data, pos + 0x1C)
                start = pos + unicode_offset
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[start:end].decode("utf-16-le")
        pos += size

    def counted():
        nonlocal pos
        count, = struct.unpack_from("<H", data, pos)
        pos += 2
        width = 2 if unicode else 1
        raw = data[pos:pos + count * width]
        pos += count * width
        # Wine counts the string's terminating NUL as one of its characters; Windows does not.
        return raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")

    workdir = ""
    for present, name in ((has_name, "name"), (has_relative, "relative"), (has_workdir, "workdir")):
        if present:
            value = counted()
            if name == "workdir":
                workdir = value
    print(target)
    print(workdir)
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "package":
        return check_package(*argv[2:])
    if len(argv) == 3 and argv[1] == "shortcut":
        return shortcut(argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
