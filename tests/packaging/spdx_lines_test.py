#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tools/spdx_lines.py on a small repository: which files it names, and what
--add makes of them.

    spdx_lines_test.py PATH/TO/spdx_lines.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None
LINE = "SPDX-License-Identifier: MIT"

# path: (content, expected content after --add; None: left as it is)
FILES = {
    "src/core.cpp": (b"int x;\n", b"// " + LINE.encode() + b"\nint x;\n"),
    "src/done.h": (b"// " + LINE.encode() + b"\n#pragma once\n", None),
    "tools/run.sh": (b"#!/bin/sh\necho hi\n", b"#!/bin/sh\n# " + LINE.encode() + b"\necho hi\n"),
    "dev": (b"#!/usr/bin/env bash\nexit 0\n", b"#!/usr/bin/env bash\n# " + LINE.encode() + b"\nexit 0\n"),
    "CMakeLists.txt": (b"project(x)\n", b"# " + LINE.encode() + b"\nproject(x)\n"),
    "unit.pas": (b"unit u;\n", b"{ " + LINE.encode() + b" }\nunit u;\n"),
    "lib.def": (b"LIBRARY x.dll\n", b"; " + LINE.encode() + b"\nLIBRARY x.dll\n"),
    "Win.cs": (b"\xef\xbb\xbfclass A {}\r\n", b"\xef\xbb\xbf// " + LINE.encode() + b"\r\nclass A {}\r\n"),
    # Further down is not at the top.
    "late.py": (b'"""doc"""\n# ' + LINE.encode() + b"\n",
                b"# " + LINE.encode() + b'\n"""doc"""\n# ' + LINE.encode() + b"\n"),
    # Data files keep their bytes.
    "examples/venda.xml": (b"<CFe/>\n", None),
    "tests/fuzz/corpus/t/seed": (b"\x00\x01|#!\n", None),
    "CMakePresets.json": (b"{}\n", None),
    "README.md": (b"# torvex\n", None),
}
NAMED = sorted(p for p, (_, after) in FILES.items() if after is not None)


def run(root, *args):
    return subprocess.run([sys.executable, TOOL, *args, root], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)


class SpdxLinesTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="torvex-spdx.")
        self.root = self.scratch.name
        for path, (content, _) in FILES.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)
        os.chmod(os.path.join(self.root, "tools/run.sh"), 0o755)
        subprocess.run(["git", "init", "-q", self.root], check=True)
        subprocess.run(["git", "-C", self.root, "add", "."], check=True)
        # Not tracked: not the tool's business.
        with open(os.path.join(self.root, "src/scratch.cpp"), "wb") as f:
            f.write(b"int y;\n")

    def tearDown(self):
        self.scratch.cleanup()

    def content(self, path):
        with open(os.path.join(self.root, path), "rb") as f:
            return f.read()

    def test_names_each_tracked_file_of_those_kinds_lacking_the_line(self):
        result = run(self.root)
        self.assertEqual(result.returncode, 1, result.stdout)
        named = sorted(line.rsplit(": ", 1)[1] for line in result.stdout.splitlines())
        self.assertEqual(named, NAMED)

    def test_add_puts_the_line_on_top_in_each_syntax_and_touches_nothing_else(self):
        result = run(self.root, "--add")
        self.assertEqual(result.returncode, 0, result.stdout)
        for path, (before, after) in FILES.items():
            self.assertEqual(self.content(path), before if after is None else after, path)
        self.assertEqual(self.content("src/scratch.cpp"), b"int y;\n")
        self.assertTrue(os.access(os.path.join(self.root, "tools/run.sh"), os.X_OK))
        # Now complete: the check passes and a second --add changes nothing.
        self.assertEqual(run(self.root).returncode, 0)
        self.assertEqual(run(self.root, "--add").stdout, "")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
