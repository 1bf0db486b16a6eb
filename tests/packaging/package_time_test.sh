#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the packages' time comes from (cmake/package_time.cmake, as ./dev package
# asks it): the caller's SOURCE_DATE_EPOCH, else the time git archive wrote into
# cmake/commit-time.txt, else git's commit time, else none with the reason.
#
#   package_time_test.sh PACKAGE_TIME_CMAKE
set -u
script=$1
command -v git >/dev/null || { echo "SKIPPED: no git"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-package-time.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# tree DIR TIME_FILE_TEXT: a source tree holding only cmake/commit-time.txt.
tree() { mkdir -p "$1/cmake" && printf '%s\n' "$2" >"$1/cmake/commit-time.txt"; }
# commit DIR EPOCH: DIR made a git checkout whose one commit has time EPOCH.
commit() {
  git -C "$1" init -q && git -C "$1" add -A &&
    GIT_COMMITTER_DATE="@$2 +0000" git -C "$1" -c user.name=t -c user.email=t@localhost.invalid \
      commit -qm t
}
tree "$work/archive" 1700000000
tree "$work/loose" '$Format:%ct$'
tree "$work/clone" '$Format:%ct$' && commit "$work/clone" 1600000000
# An archive unpacked inside another checkout keeps its own time.
tree "$work/clone/unpacked" 1700000001

failures=0
# CASE|FOLDER|SOURCE_DATE_EPOCH|expected output (a regex)
cases=(
  "a git archive tree|archive||1700000000"
  "a clone: git's commit time|clone||1600000000"
  "an archive tree inside a clone|clone/unpacked||1700000001"
  "neither: none, with the reason|loose||none: no SOURCE_DATE_EPOCH, no git commit .* cannot be rebuilt bit for bit"
  "the caller's SOURCE_DATE_EPOCH first|archive|42|42"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what folder epoch expected <<<"$case"
  got=$(env -u SOURCE_DATE_EPOCH ${epoch:+SOURCE_DATE_EPOCH=$epoch} cmake \
          -DCPACK_TORVEX_SOURCE_DIR="$work/$folder" -DTORVEX_PRINT_PACKAGE_TIME=ON -P "$script" 2>&1)
  if grep -Eqx -- "$expected" <<<"$got"; then
    echo "ok: $what: $got"
  else
    echo "FAILED: $what: got '$got', want /$expected/"; failures=$((failures + 1))
  fi
done
exit $((failures > 0))
