#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""compare_packages.py on two small folders of packages: that it goes down to
the member that differs and says what differs there.

    compare_packages_test.py PATH/TO/compare_packages.py
"""
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

TOOL = None


def zip_bytes(entries):
    """entries: [(name, date_time, content)]"""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, when, content in entries:
            z.writestr(zipfile.ZipInfo(name, when), content)
    return out.getvalue()


def deb_bytes(library_mtime):
    """A .deb: debian-binary, then data.tar.gz holding ./usr/lib/libx.so."""
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w:gz") as t:
        info = tarfile.TarInfo("./usr/lib/libx.so")
        info.size, info.mtime = 4, library_mtime
        t.addfile(info, io.BytesIO(b"\x7fELF"))
    out = b"!<arch>\n"
    for name, content in ((b"debian-binary", b"2.0\n"), (b"data.tar.gz", tar.getvalue())):
        out += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, 0, 0, 0, b"100644", len(content))
        out += content + (b"\n" if len(content) % 2 else b"")
    return out


def fill(folder, files):
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def run(a, b):
    result = subprocess.run([sys.executable, TOOL, a, b], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    return result.returncode, result.stdout


class ComparePackagesTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="torvex-compare.")
        self.a = os.path.join(self.scratch.name, "a")
        self.b = os.path.join(self.scratch.name, "b")
        os.makedirs(self.a)
        os.makedirs(self.b)

    def tearDown(self):
        self.scratch.cleanup()

    def test_names_the_member_and_what_differs_in_it(self):
        day, other_day = (2026, 12, 25, 17, 40, 42), (2026, 12, 25, 14, 40, 42)
        fill(self.a, {"same.txt": b"x", "only-a.txt": b"",
                      "bundle.zip": zip_bytes([("top/bin/a.dll", day, b"MZ\x90\x00\x03\x11\x22"),
                                               ("top/doc/x.txt", day, b"text")]),
                      "pkg.deb": deb_bytes(1798220443)})
        fill(self.b, {"same.txt": b"x",
                      "bundle.zip": zip_bytes([("top/bin/a.dll", day, b"MZ\x90\x00\x03\x99\x22"),
                                               ("top/doc/x.txt", other_day, b"text")]),
                      "pkg.deb": deb_bytes(1700000000)})
        status, out = run(self.a, self.b)
        self.assertEqual(status, 1, out)
        for expected in ("only-a.txt: only in " + self.a,
                         "bundle.zip/top/bin/a.dll: 7 and 7 bytes, first difference at offset 5 (0x5):",
                         "    A: 11 22", "    B: 99 22",
                         "bundle.zip/top/doc/x.txt: time (2026, 12, 25, 17, 40, 42) against (2026, 12, 25, 14, 40, 42)",
                         "pkg.deb/data.tar.gz/./usr/lib/libx.so: time 1798220443 against 1700000000",
                         "1 files identical, 3 differ or are missing"):
            self.assertIn(expected, out)
        self.assertNotIn("same.txt", out)
        # The members that are the same are not named.
        self.assertNotIn("debian-binary", out)

    def test_identical_folders_pass(self):
        files = {"bundle.zip": zip_bytes([("top/a", (2026, 1, 1, 0, 0, 0), b"a")]),
                 "pkg.deb": deb_bytes(1798220443)}
        fill(self.a, files)
        fill(self.b, files)
        status, out = run(self.a, self.b)
        self.assertEqual(status, 0, out)
        self.assertIn("2 files identical, 0 differ", out)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
