#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares two folders of packages file by file and says where they differ.

    compare_packages.py DIR_A DIR_B

For a file that differs, it opens zips, Debian packages (ar) and tarballs
(gzip, xz) on both sides and goes down to the member that differs: its name,
what of its entry differs (order, time, mode, owner) and the first differing
bytes of its content, as offset and hex on each side.  Exit status 0 when both
folders hold the same files with the same bytes, 1 otherwise.
"""
import io
import os
import sys
import tarfile
import zipfile

CONTEXT = 16  # bytes shown from the first difference


def first_difference(a, b):
    """Offset of the first byte where a and b differ (the shorter's length if one is a prefix)."""
    n = min(len(a), len(b))
    for start in range(0, n, 65536):
        if a[start:start + 65536] != b[start:start + 65536]:
            for i in range(start, min(start + 65536, n)):
                if a[i] != b[i]:
                    return i
    return n


def describe_bytes(name, a, b):
    at = first_difference(a, b)
    return ["%s: %d and %d bytes, first difference at offset %d (0x%x):" % (name, len(a), len(b), at, at),
            "    A: %s" % a[at:at + CONTEXT].hex(" "),
            "    B: %s" % b[at:at + CONTEXT].hex(" ")]


def ar_members(data):
    """[(name, header fields, content)] of a Unix ar archive: a .deb, an import library.
    GNU ar's long names ("/123", an offset into the "//" member) are resolved."""
    if not data.startswith(b"!<arch>\n"):
        return None
    members, pos, long_names = [], 8, b""
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii", "replace").strip()
        size = int(header[48:58].decode("ascii").strip() or 0)
        content = data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name == "//":
            long_names = content
            continue
        if name[1:].isdigit() and name.startswith("/"):
            start = int(name[1:])
            name = long_names[start:long_names.find(b"/\n", start)].decode("ascii", "replace")
        elif name != "/":
            name = name.rstrip("/")
        # Members may share a name (import libraries): keep each apart by its place.
        if any(m[0] == name for m in members):
            name = "%s#%d" % (name, len(members))
        fields = {"time": header[16:28].strip(), "owner": header[28:34].strip(),
                  "group": header[34:40].strip(), "mode": header[40:48].strip()}
        members.append((name, fields, content))
    return members


def zip_members(data):
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile:
        return None
    members = []
    for info in archive.infolist():
        fields = {"time": info.date_time, "mode": oct(info.external_attr >> 16),
                  "system": info.create_system, "method": info.compress_type, "extra": info.extra.hex()}
        members.append((info.filename, fields, archive.read(info)))
    return members


def tar_members(data):
    try:
        archive = tarfile.open(fileobj=io.BytesIO(data), mode="r:*")
    except (tarfile.TarError, EOFError, OSError):
        return None
    members = []
    for info in archive.getmembers():
        fields = {"time": info.mtime, "mode": oct(info.mode), "owner": (info.uid, info.uname),
                  "group": (info.gid, info.gname), "type": info.type, "link": info.linkname}
        content = archive.extractfile(info).read() if info.isfile() else b""
        members.append((info.name, fields, content))
    return members


def open_container(name, data):
    """The members of data when it is an archive this tool reads, else None."""
    if name.endswith((".zip",)) or data.startswith(b"PK\x03\x04"):
        return zip_members(data)
    if data.startswith(b"!<arch>\n"):
        return ar_members(data)
    if name.endswith((".tar", ".tar.gz", ".tgz", ".tar.xz")):
        return tar_members(data)
    return None


def compare(name, a, b):
    """Lines saying how a and b (the bytes of name) differ; empty when they do not."""
    if a == b:
        return []
    members_a, members_b = open_container(name, a), open_container(name, b)
    if members_a is None or members_b is None:
        return describe_bytes(name, a, b)
    lines = []
    names_a = [m[0] for m in members_a]
    names_b = [m[0] for m in members_b]
    if set(names_a) != set(names_b):
        only_a = sorted(set(names_a) - set(names_b))
        only_b = sorted(set(names_b) - set(names_a))
        if only_a:
            lines.append("%s: only in A: %s" % (name, ", ".join(only_a)))
        if only_b:
            lines.append("%s: only in B: %s" % (name, ", ".join(only_b)))
    elif names_a != names_b:
        lines.append("%s: members in another order: A %s; B %s" % (name, names_a, names_b))
    by_name_b = {m[0]: m for m in members_b}
    for member, fields_a, content_a in members_a:
        if member not in by_name_b:
            continue
        _, fields_b, content_b = by_name_b[member]
        inner = "%s/%s" % (name, member)
        for key in fields_a:
            if fields_a[key] != fields_b.get(key):
                lines.append("%s: %s %s against %s" % (inner, key, fields_a[key], fields_b.get(key)))
        lines.extend(compare(inner, content_a, content_b))
    if not lines:
        # Same members, same entries, same contents: the container's own bytes
        # (compression, header fields this tool does not read).
        lines = describe_bytes(name, a, b)
    return lines


def files_under(top):
    """The paths of the files under top, relative to it."""
    found = set()
    for folder, _, names in os.walk(top):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), top))
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip())
        return 2
    dir_a, dir_b = sys.argv[1], sys.argv[2]
    files_a, files_b = files_under(dir_a), files_under(dir_b)
    problems = []
    for only, where in ((files_a - files_b, dir_a), (files_b - files_a, dir_b)):
        for f in sorted(only):
            problems.append("%s: only in %s" % (f, where))
    same = 0
    for f in sorted(files_a & files_b):
        with open(os.path.join(dir_a, f), "rb") as fa, open(os.path.join(dir_b, f), "rb") as fb:
            lines = compare(f, fa.read(), fb.read())
        if lines:
            problems.append("\n".join(lines))
        else:
            same += 1
    print("A: %s\nB: %s" % (dir_a, dir_b))
    for p in problems:
        print("DIFFERS " + p)
    print("%d files identical, %d differ or are missing" % (same, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
