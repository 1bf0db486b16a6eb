#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keeps the README's examples true: its C example is examples/c/sell.c's, its udev
rule is cmake/60-torvex.rules' (every rule line, in order), and its shell commands
(the simulator's and the client's sections) run as written.

    check_readme.py README BUILD_DIR

The commands run in order in one shell, from a scratch folder that has the
repository's examples/ and the build as build/linux/; /tmp/sat becomes a scratch
folder of its own.  Each must exit with 0 (find with 0 or 2: there is no SAT on
this machine's USB bus; wind-down without --block with 4: nothing is pending on a
simulator that is online, and it was not asked to block).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def sections(text, names):
    """The text of the README's sections with those titles."""
    out = []
    for part in re.split(r"^## ", text, flags=re.M):
        title = part.split("\n", 1)[0].strip()
        if title in names:
            out.append(part)
    return out


def commands(section):
    """The indented command lines, continuations joined."""
    lines, current = [], ""
    for line in section.split("\n"):
        if not line.startswith("    ") or line.startswith("     ") and not current:
            continue
        line = line[4:]
        current += line.rstrip("\\").rstrip() + " " if line.endswith("\\") else line
        if not line.endswith("\\"):
            lines.append(current.strip())
            current = ""
    return [l for l in lines if re.match(r"(build/linux/|mkdir |export )", l)]


def allowed_status(command):
    """The exit statuses a README command may end with here."""
    if re.search(r"torvex-cli( --\S+)* find\b", command):
        return "0 2"
    if re.search(r"\bwind-down\b", command) and "--block" not in command:
        return "4"
    return "0"


def main():
    readme_path, build = sys.argv[1], os.path.abspath(sys.argv[2])
    root = os.path.dirname(os.path.abspath(readme_path))
    text = open(readme_path, encoding="utf-8").read()
    failures = []

    block = re.search(r"```c\n(.*?)```", text, flags=re.S).group(1)
    if block not in open(os.path.join(root, "examples/c/sell.c"), encoding="utf-8").read():
        failures.append("the README's C example is not examples/c/sell.c's")
    rules = open(os.path.join(root, "cmake/60-torvex.rules"), encoding="utf-8").read().split("\n")
    rule_block = "".join("\n      " + l for l in rules if l and not l.startswith("#")) + "\n"
    if rule_block not in text:
        failures.append("the README's udev rule is not cmake/60-torvex.rules' as installed")

    scratch = tempfile.mkdtemp(prefix="torvex-readme.")
    sim_dir = os.path.join(scratch, "sat")
    try:
        os.makedirs(os.path.join(scratch, "run", "build"))
        os.symlink(build, os.path.join(scratch, "run", "build", "linux"))
        os.symlink(os.path.join(root, "examples"), os.path.join(scratch, "run", "examples"))
        script = ["cd " + os.path.join(scratch, "run"), "unset TORVEX_CODE TORVEX_DEV_DIR"]
        for section in sections(text, ["The device simulator", "The command-line client"]):
            for command in commands(section):
                command = command.replace("/tmp/sat", sim_dir)
                script.append(command)
                if command.endswith("&"):
                    # The README's reader waits for "ready"; so does the check.
                    script.append("for i in $(seq 100); do [ -e %s/COM5 ] && break; sleep 0.05; done"
                                  % sim_dir)
                    script.append("SIM_PID=$!")
                    continue
                allowed = allowed_status(command)
                script.append('rc=$?; case " %s " in *" $rc "*) ;; *) echo "FAILED (exit $rc): %s";'
                              ' failed=1 ;; esac' % (allowed, command.replace('"', '\\"').replace("$", "\\$")))
        script.append('[ -n "${SIM_PID:-}" ] && kill $SIM_PID; exit ${failed:-0}')
        run = subprocess.run(["bash", "-c", "\n".join(script)], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
        output = run.stdout.decode("utf-8", "replace")
        print(output)
        if run.returncode != 0:
            failures.append("a README command failed (see above)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
