#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one example program against torvex-sim and checks what it printed.
#
#   run_example.sh --sim=PATH [--expect=REGEX]... [--file=NAME:REGEX]... -- PROGRAM [ARGS...]
#
# The simulator runs activated (activation code 12345678) on COM5 of a scratch
# folder, which is TORVEX_DEV_DIR and the program's current directory.  Every
# --expect must match a line of the program's output, every --file NAME must be
# left by the program and match REGEX; the program must exit with 0.
set -u

sim="" expects=() files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim=*) sim=${1#*=} ;;
    --expect=*) expects+=("${1#*=}") ;;
    --file=*) files+=("${1#*=}") ;;
    --) shift; break ;;
    *) echo "run_example: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$sim" ] && [ $# -gt 0 ] || { echo "usage: run_example.sh --sim=PATH ... -- PROGRAM" >&2; exit 2; }

source "$(dirname "$0")/../tools/cli/tests/sim_helpers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-example.XXXXXX") || exit 1
trap 'stop_sims; rm -rf "$work"' EXIT
start_sim "$work/COM5" "$work/sim" --activated

(cd "$work" && TORVEX_DEV_DIR=$work "$@" </dev/null >"$work/output.txt" 2>&1)
status=$?
cat "$work/output.txt"
failed=0
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status"; failed=1; }
for pattern in "${expects[@]}"; do
  grep -Eq -- "$pattern" "$work/output.txt" || { echo "FAILED: no line matches /$pattern/"; failed=1; }
done
for check in "${files[@]}"; do
  name=${check%%:*} pattern=${check#*:}
  if [ ! -s "$work/$name" ]; then
    echo "FAILED: $name was not written"; failed=1
  elif ! grep -Eq -- "$pattern" "$work/$name"; then
    echo "FAILED: $name does not match /$pattern/"; failed=1
  fi
done
exit $failed
