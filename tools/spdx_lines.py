#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the project's own files that lack their licence line, and adds it.

    tools/spdx_lines.py [--add] [ROOT]

Every source, header, script and CMake file that git tracks under ROOT (default:
the repository this script is in) starts with "SPDX-License-Identifier: MIT" in
its own comment syntax: on line 1, or on line 2 after a "#!" line.  Data files
(the example XML, fuzz seeds, JSON presets, documents) are left alone.
Without --add it prints each file lacking the line and exits with 1 if there is
one; with --add it puts the line in and names each file it changed.  Outside a
git checkout (a source tarball) it checks nothing and exits with 77.
"""
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"

# The licence line in each kind of file's comment syntax.
C_LINE, HASH_LINE = "// " + TAG, "# " + TAG
LINE_BY_SUFFIX = {
    ".c": C_LINE, ".cpp": C_LINE, ".h": C_LINE, ".cs": C_LINE, ".rc.in": C_LINE,
    ".pas": "{ %s }" % TAG,
    ".def": "; " + TAG,
    ".py": HASH_LINE, ".sh": HASH_LINE, ".cmake": HASH_LINE, ".rules": HASH_LINE,
}
LINE_BY_NAME = {"CMakeLists.txt": HASH_LINE}


def licence_line(path, first_line):
    """The licence line path takes, or None when it is not a file of those kinds."""
    name = os.path.basename(path)
    if name in LINE_BY_NAME:
        return LINE_BY_NAME[name]
    for suffix, line in LINE_BY_SUFFIX.items():
        if name.endswith(suffix):
            return line
    # A script without a suffix (./dev, .ci/run): known by its "#!".
    if "." not in name and first_line.startswith(b"#!"):
        return HASH_LINE
    return None


def tracked_files(root):
    """The files git tracks under root; None when root is no git checkout."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return [p for p in out.decode("utf-8").split("\0") if p]


def has_line(lines):
    """Whether the tag is on line 1, or on line 2 after a shebang."""
    head = lines[1:2] if lines and lines[0].startswith(b"#!") else lines[:1]
    return bool(head) and TAG.encode() in head[0]


def with_line(data, licence):
    """data with the licence line put on top (after a shebang), in the file's own line ends."""
    lines = data.splitlines(keepends=True)
    eol = b"\r\n" if lines and lines[0].endswith(b"\r\n") else b"\n"
    line = licence.encode() + eol
    bom = b"\xef\xbb\xbf"
    if data.startswith(bom):  # the mark stays the file's first bytes
        return bom + with_line(data[len(bom):], licence)
    if lines and lines[0].startswith(b"#!"):
        if not lines[0].endswith((b"\n", b"\r")):
            lines[0] += eol
        return b"".join(lines[:1] + [line] + lines[1:])
    return line + data


def main(argv):
    add = "--add" in argv
    args = [a for a in argv if a != "--add"]
    if any(a.startswith("-") for a in args) or len(args) > 1:
        print(__doc__.strip())
        return 2
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = tracked_files(root)
    if files is None:
        print("%s is no git checkout: nothing to check" % root)
        return 77
    missing = []
    for path in files:
        full = os.path.join(root, path)
        if os.path.islink(full) or not os.path.isfile(full):
            continue
        with open(full, "rb") as f:
            data = f.read()
        lines = data.splitlines(keepends=True)
        licence = licence_line(path, lines[0] if lines else b"")
        if licence is None or has_line(lines):
            continue
        if add:
            with open(full, "wb") as f:
                f.write(with_line(data, licence))
            print("added: %s" % path)
        else:
            missing.append(path)
    for path in missing:
        print("no '%s' line at the top: %s" % (TAG, path))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
