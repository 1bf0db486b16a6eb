#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the source twice, as two people would from the same commit: two fresh
# folders of different names and depths, a different umask, time zone and
# checkout time, each running `./dev package` (without the test programs, which
# are not packed).  Then every file of the two build/dist folders must be the
# same byte for byte; where one differs, compare_packages.py names the file,
# the member inside it and the first differing bytes.
#
#   check_reproducible.sh --source=DIR [--jobs=N] [--archive]
#
# The folders hold a clone of DIR's commit with DIR's files (tracked or new, not ignored) on top, so
# changes not yet committed are packed too; the packages' time is the commit's.
# With --archive they hold instead what a hosting site ships as a release's
# source: a `git archive` tarball of that (no .git; the commit's time only in
# cmake/commit-time.txt), made from a scratch commit of the same time as DIR's.
# TORVEX_REPRODUCIBLE_KEEP=1 keeps the scratch folder.  Exit status 0 when both
# are identical, 77 (ctest: skipped) without git, outside a checkout or without
# the cross compilers, 1 otherwise.
set -u

source_dir="" jobs=4 archive=""
for arg in "$@"; do
  case "$arg" in
    --source=*) source_dir=${arg#*=} ;;
    --jobs=*) jobs=${arg#*=} ;;
    --archive) archive=1 ;;
    *) echo "unknown argument $arg"; exit 1 ;;
  esac
done
[ -n "$source_dir" ] || { echo "want --source"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

command -v git >/dev/null || { echo "SKIPPED: no git"; exit 77; }
git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 ||
  { echo "SKIPPED: $source_dir is no git checkout (a source tarball): there is no commit to pack twice"; exit 77; }
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool (./dev setup installs it)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-reproducible.XXXXXX") || exit 1
cleanup() {
  if [ -n "${TORVEX_REPRODUCIBLE_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# checkout FOLDER: the commit, with the working tree's files over it.
checkout() {
  git clone --quiet --shared --no-checkout "$source_dir" "$1" &&
    git -C "$1" checkout --quiet "$(git -C "$source_dir" rev-parse HEAD)" &&
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' _ |
       tar --null -T - -cf -) | tar -xf - -C "$1"
}
# from_archive FOLDER...: the tarball git archive makes of the checkout's
# state committed, unpacked in each FOLDER.
from_archive() {
  local clone=$work/clone folder
  checkout "$clone" &&
    git -C "$clone" add -A &&
    GIT_COMMITTER_DATE="$(git -C "$source_dir" log -1 --format=%cI)" git -C "$clone" \
      -c user.name=check -c user.email=check@localhost.invalid commit --quiet --allow-empty -m scratch &&
    git -C "$clone" archive --format=tar -o "$work/source.tar" HEAD || return 1
  rm -rf "$clone"
  for folder in "$@"; do
    mkdir -p "$folder" && tar -xf "$work/source.tar" -C "$folder" || return 1
  done
}
a=$work/a/torvex
b=$work/another/much/longer/folder/torvex-copy
if [ -n "$archive" ]; then
  from_archive "$a" "$b" || { echo "FAILED: could not make and unpack the git archive"; exit 1; }
  grep -qx '[0-9]*' "$a/cmake/commit-time.txt" ||
    { echo "FAILED: git archive left no commit time in cmake/commit-time.txt:"; cat "$a/cmake/commit-time.txt"; exit 1; }
else
  checkout "$a" && checkout "$b" || { echo "FAILED: could not check out the source"; exit 1; }
fi
# Third-party sources the build fetches (checked against their SHA-256 when
# configuring): the ones already fetched here, so the check needs no network.
if [ -d "$source_dir/build/third_party" ]; then
  for side in "$a" "$b"; do
    mkdir -p "$side/build/third_party" &&
      find "$source_dir/build/third_party" -maxdepth 1 -type f -name '*.tar.*' -exec cp {} "$side/build/third_party/" \;
  done
fi
# A checkout made another day: every file of B a year older.
find "$b" -path "$b/.git" -prune -o -print0 | xargs -0 touch -h -d '@1700000000'

# pack FOLDER LOG: ./dev package there, without the tests, benchmarks and examples,
# and with no SOURCE_DATE_EPOCH of the caller's: the time must come from the tree.
pack() {
  (cd "$1" && env -u SOURCE_DATE_EPOCH TORVEX_JOBS=$jobs \
     TORVEX_CONFIGURE_ARGS="-DBUILD_TESTING=OFF -DTORVEX_BENCHMARKS=OFF" ./dev package) >"$2" 2>&1
}
started=$(date +%s)
(umask 022; TZ=UTC LC_ALL=C pack "$a" "$work/a.log") &
pid_a=$!
(umask 002; TZ=America/Sao_Paulo LC_ALL=C.UTF-8 pack "$b" "$work/b.log") &
pid_b=$!
status_a=0 status_b=0
wait $pid_a || status_a=$?
wait $pid_b || status_b=$?
echo "both packed in $(( $(date +%s) - started )) s"
for side in a b; do
  eval "status=\$status_$side"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: ./dev package in folder $side; the end of its output:"
    tail -n 40 "$work/$side.log"
    exit 1
  fi
  if grep 'will not be reproducible' "$work/$side.log"; then
    echo "FAILED: ./dev package in folder $side found no time for the packages"
    exit 1
  fi
done

python3 "$here/compare_packages.py" "$a/build/dist" "$b/build/dist"
