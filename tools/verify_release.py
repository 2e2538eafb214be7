#!/usr/bin/python3
"""Checks a Kestrune release as its user would, before trusting it.

Usage: verify_release.py DIST [--ca CERT.pem]

- Every file named in DIST/SHA256SUMS has that checksum, and the installer and the zip are named.
- Every program in the release carries a valid Authenticode signature, and all of them by one and
  the same certificate: the installer, every program inside it (unpacked with 7z: Kestrune.exe,
  Uninstall.exe, the settings reader settings_preview.exe, NSIS's plugins), the zip's Kestrune.exe, and the plink.exe embedded in each Kestrune.exe (the RCDATA
  resource PLINK, which runs from TEMP as plink_qv.exe).
- With --ca, each signature must chain to that certificate. Without it, the certificate that
  signed the installer is the reference: its chain must end in a self-signed certificate that
  the signature itself carries, which proves the files belong together, not whom to trust.

Prints "ok ..." or "FAIL <file>: <reason>" per check; exits 1 on any failure.
Runs with Debian's python3: python3-pefile and python3-cryptography belong to it.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import pefile
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7

RT_RCDATA = 10
SECURITY_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2


class Report:
    def __init__(self):
        self.failures = 0

    def ok(self, text):
        print(f"ok   {text}")

    def fail(self, name, reason):
        print(f"FAIL {name}: {reason}")
        self.failures += 1


def der_length(data):
    """The length of the DER element at the start of data (tag, length and contents)."""
    if len(data) < 2:
        raise ValueError("too short")
    first = data[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or len(data) < 2 + count:
        raise ValueError("odd length field")
    return 2 + count + int.from_bytes(data[2:2 + count], "big")


def signature_certificates(data):
    """The certificates in a PE file's first Authenticode signature; None when it has none."""
    pe = pefile.PE(data=data, fast_load=True)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
    if directory.VirtualAddress == 0 or directory.Size < 8:
        return None
    # The security directory's address is a file offset: a WIN_CERTIFICATE, then PKCS#7 in DER.
    start = directory.VirtualAddress
    length = int.from_bytes(data[start:start + 4], "little")
    kind = int.from_bytes(data[start + 6:start + 8], "little")
    if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA or length < 8:
        return None
    blob = data[start + 8:start + length]
    return pkcs7.load_der_pkcs7_certificates(blob[:der_length(blob)])


def signer(certificates):
    """The signing certificate: the one that issued none of the others."""
    issuers = {c.issuer for c in certificates if c.issuer != c.subject}
    leaves = [c for c in certificates if c.subject not in issuers]
    if len(leaves) > 1:
        # Unrelated extra certificates: the code-signing one is the signer's.
        def signs_code(c):
            try:
                usage = c.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
            except x509.ExtensionNotFound:
                return False
            return x509.oid.ExtendedKeyUsageOID.CODE_SIGNING in usage
        leaves = [c for c in leaves if signs_code(c)]
    return leaves[0] if len(leaves) == 1 else None


def embedded_plink(data):
    """The RCDATA resource PLINK of a PE file, or None."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_RCDATA:
            continue
        for entry in kind.directory.entries:
            if entry.name is not None and str(entry.name) == "PLINK":
                language = entry.directory.entries[0]
                return pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
    return None


def check_sums(dist, report):
    """Checks SHA256SUMS; returns the installer's and the zip's names."""
    path = os.path.join(dist, "SHA256SUMS")
    if not os.path.isfile(path):
        report.fail("SHA256SUMS", f"not found in {dist}")
        return None, None
    named = []
    with open(path, encoding="ascii", errors="replace") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            match = re.fullmatch(r"([0-9a-fA-F]{64}) [ *](.+)", line)
            if not match:
                report.fail("SHA256SUMS", f"line {number} is not '<sha256>  <file>': {line!r}")
                continue
            want, name = match.group(1).lower(), match.group(2)
            named.append(name)
            file = os.path.join(dist, name)
            if os.path.basename(name) != name or not os.path.isfile(file):
                report.fail(name, "named in SHA256SUMS but not in the release folder")
                continue
            with open(file, "rb") as g:
                got = hashlib.sha256(g.read()).hexdigest()
            if got == want:
                report.ok(f"{name}: matches SHA256SUMS")
            else:
                report.fail(name, f"its SHA-256 is {got}, SHA256SUMS says {want}")
    setups = [n for n in named if re.fullmatch(r"Kestrune-.+-setup\.exe", n)]
    zips = [n for n in named if re.fullmatch(r"Kestrune-.+-win64\.zip", n)]
    for name in sorted(os.listdir(dist)):
        if re.fullmatch(r"Kestrune-.+-(setup\.exe|win64\.zip)", name) and name not in named:
            report.fail(name, "not named in SHA256SUMS")
    if len(setups) != 1 or len(zips) != 1:
        report.fail("SHA256SUMS", f"should name one installer and one zip, names {named}")
        return None, None
    return setups[0], zips[0]


def program_files(dist, setup, archive, scratch, report):
    """(name shown, path) of every program in the release, unpacked into scratch."""
    programs = [(setup, os.path.join(dist, setup))]
    unpacked = os.path.join(scratch, "setup")
    if shutil.which("7z") is None:
        report.fail(setup, "7z is needed to look inside the installer (Debian package p7zip-full)")
    else:
        run = subprocess.run(["7z", "x", "-y", f"-o{unpacked}", os.path.join(dist, setup)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            report.fail(setup, f"7z could not unpack it:\n{run.stdout}")
        found = []
        for folder, _, files in os.walk(unpacked):
            found += [os.path.join(folder, f) for f in files]
        inside = {os.path.relpath(p, unpacked).replace(os.sep, "/"): p for p in found}
        for wanted in ("Kestrune.exe", "Uninstall.exe"):
            if wanted not in inside:
                report.fail(setup, f"holds no {wanted} (it holds {sorted(inside)})")
        programs += [(f"{setup}: {n}", p) for n, p in sorted(inside.items())
                     if n.lower().endswith((".exe", ".dll"))]
    with zipfile.ZipFile(os.path.join(dist, archive)) as z:
        names = [n for n in z.namelist() if n.lower().endswith((".exe", ".dll"))]
        if "Kestrune.exe" not in names:
            report.fail(archive, "holds no Kestrune.exe")
        for number, n in enumerate(names):
            # A folder per entry and only the base name: no entry's name reaches outside scratch.
            path = os.path.join(scratch, "zip", str(number), os.path.basename(n))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(z.read(n))
            programs.append((f"{archive}: {n}", path))
    for name, path in list(programs):
        if os.path.basename(path) != "Kestrune.exe":
            continue
        with open(path, "rb") as f:
            try:
                plink = embedded_plink(f.read())
            except pefile.PEFormatError as error:
                report.fail(name, f"is not a program: {error}")
                continue
        if plink is None:
            report.fail(name, "has no embedded plink.exe (RCDATA PLINK)")
            continue
        plink_path = path + ".plink.exe"
        with open(plink_path, "wb") as f:
            f.write(plink)
        programs.append((f"{name}: embedded plink.exe", plink_path))
    return programs


def describe(certificate):
    fingerprint = certificate.fingerprint(hashes.SHA256()).hex().upper()
    return f"{certificate.subject.rfc4514_string()} (SHA-256 {fingerprint})"


def main(argv):
    parser = argparse.ArgumentParser(description="Checks a Kestrune release's checksums and signatures.")
    parser.add_argument("dist")
    parser.add_argument("--ca", help="the certificate every signature must chain to (PEM)")
    args = parser.parse_args(argv)
    report = Report()
    if not os.path.isdir(args.dist):
        report.fail(args.dist, "no such folder")
        return 1
    if args.ca and not os.path.isfile(args.ca):
        report.fail(args.ca, "no such certificate file")
        return 1
    if shutil.which("osslsigncode") is None:
        report.fail("osslsigncode", "not installed (Debian package osslsigncode)")
        return 1

    setup, archive = check_sums(args.dist, report)
    if setup is None:
        print(f"verify: {report.failures} failure(s)")
        return 1
    with tempfile.TemporaryDirectory(prefix="kestrune-verify-") as scratch:
        programs = program_files(args.dist, setup, archive, scratch, report)
        reference = None
        anchor = args.ca
        for name, path in programs:
            with open(path, "rb") as f:
                data = f.read()
            try:
                certificates = signature_certificates(data)
            except (pefile.PEFormatError, ValueError) as error:
                report.fail(name, f"its signature cannot be read: {error}")
                continue
            if not certificates:
                report.fail(name, "is not signed")
                continue
            leaf = signer(certificates)
            if leaf is None:
                report.fail(name, "its signature carries no single signing certificate")
                continue
            if reference is None:
                # The first program is the installer: what the user sees when starting it.
                reference = leaf
                if anchor is None:
                    roots = [c for c in certificates if c.issuer == c.subject]
                    if not roots:
                        report.fail(name, f"its certificate is issued by {leaf.issuer.rfc4514_string()}, "
                                          "which the signature does not carry: give that root with --ca")
                        break
                    anchor = os.path.join(scratch, "anchor.pem")
                    with open(anchor, "wb") as f:
                        for root in roots:
                            f.write(root.public_bytes(serialization.Encoding.PEM))
            leaf_hash = hashlib.sha256(reference.public_bytes(serialization.Encoding.DER)).hexdigest()
            run = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", anchor,
                                  "-require-leaf-hash", f"sha256:{leaf_hash}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode == 0:
                report.ok(f"{name}: signed by {leaf.subject.rfc4514_string()}")
                continue
            why = []
            if leaf != reference:
                why.append(f"signed by another certificate, {describe(leaf)}")
            why += [line.strip() for line in run.stdout.splitlines()
                    if re.search(r"MISMATCH|mismatch|failed|Failed|[Ee]rror", line)]
            report.fail(name, "its signature does not verify: " + "; ".join(why or [run.stdout.strip()]))

    if report.failures:
        print(f"verify: {report.failures} failure(s)")
        return 1
    print(f"verify: {len(programs)} programs, all signed by {describe(reference)}"
          + (f", chained to {args.ca}" if args.ca else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
