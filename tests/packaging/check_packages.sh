#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what `./dev package` put in build/dist as a user gets it: each package
# and bundle is extracted into a temporary folder (dpkg-deb -x, unzip), and the
# packaged client runs against the packaged simulator through the packaged
# library; on Windows under Wine, in a throwaway prefix of the bundle's
# architecture, with a small C program linked against each import library.
#
#   check_packages.sh --dist=DIR --version=X.Y.Z --kind=deb|win32|win64 [--sim=PATH]
#
# The Debian check runs the packaged torvex-sim; the Windows checks, the one
# given by --sim (the simulator is a Linux program).
# TORVEX_PACKAGES_KEEP=1 keeps the scratch folder.  Exit status 0 when all is
# well, 77 (ctest: skipped) when the packages or the tools are missing, 1 on a
# failed check.  As in run_wine_suite.sh, nothing Wine starts may keep this
# script's output open: the server is started first, wine writes to files.
set -u

dist="" version="" kind="" sim_for_wine=""
for arg in "$@"; do
  case "$arg" in
    --dist=*) dist=${arg#*=} ;;
    --version=*) version=${arg#*=} ;;
    --kind=*) kind=${arg#*=} ;;
    --sim=*) sim_for_wine=${arg#*=} ;;
    *) echo "unknown argument $arg"; exit 1 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# check DESCRIPTION COMMAND...: the command's success is the check.
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then ok "$what"; else fail "$what"; fi
}

[ -n "$dist" ] && [ -n "$version" ] || { echo "want --dist and --version"; exit 1; }
case "$kind" in deb | win32 | win64) ;; *) echo "--kind: deb, win32 or win64"; exit 1 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-packages-$kind.XXXXXX") || exit 1
sim_pid="" pipe_sim_pid=""
cleanup() {
  local pid
  for pid in $sim_pid $pipe_sim_pid; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ -d "$work/prefix" ]; then WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 </dev/null; fi
  if [ -n "${TORVEX_PACKAGES_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# start_sim SIM LINK: the packaged simulator, its pseudo-terminal linked at LINK,
# activated (activation code 12345678).
start_sim() {
  timeout 300 "$1" --link "$2" --activated </dev/null >"$work/sim.out" 2>"$work/sim.trace" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready ' "$work/sim.out" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulator did not start:"; cat "$work/sim.trace"
  return 1
}

# stripped_with_link FILE: stripped (no DWARF left) and naming its debug file.
stripped_with_link() {
  local sections
  sections=$(objdump -h "$1" 2>/dev/null) || return 1
  ! grep -q ' \.debug_info ' <<<"$sections" && grep -q ' \.gnu_debuglink ' <<<"$sections"
}
has_dwarf() { objdump -h "$1" 2>/dev/null | grep -q ' \.debug_info '; }
# machine_readable_mit FILE: a Debian machine-readable copyright file giving
# the torvex developers' MIT licence for every file, with its text.
machine_readable_mit() {
  head -n1 "$1" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -Pzq '\nFiles: \*\nCopyright: 2026 the torvex developers\nLicense: MIT\n' "$1" &&
    grep -q '^ Copyright (c) 2026 the torvex developers$' "$1" &&
    grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$1"
}
# bundle_copyright FILE: the zip's summary names zlib's licence for zlib.dll,
# and pugixml's holder for torvex-sim.exe.
bundle_copyright() {
  grep -Pzq '\nFiles: \*\nCopyright: 2026 the torvex developers\nLicense: MIT\n' "$1" &&
    grep -Pzq '\nFiles: bin/zlib.dll [^\n]*\nCopyright: [^\n]*Jean-loup Gailly and Mark Adler\n [^\n]*\nLicense: Zlib and MIT\n' "$1" &&
    grep -Pzq '\nFiles: bin/torvex-sim.exe [^\n]*\nCopyright: 2026 the torvex developers\n [^\n]*Kapoulkine[^\n]*\nLicense: MIT\n' "$1"
}
# shown PATTERN FILE: the first matching line, its Windows-1252 letters as '?'.
shown() { grep -a -m1 -- "$1" "$2" | tr -d '\r' | LC_ALL=C tr -c '[:print:]\n' '?'; }

# strict_c89 HEADER [COMPILER]: the header compiles as C89, pedantic errors on.
strict_c89() { "${2:-gcc}" -std=c89 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -x c "$1"; }

# cli_version "COMMAND" OUT: the client's --version names this version.
cli_version() {
  # shellcheck disable=SC2086  # COMMAND may be "wine PATH"
  $1 --version </dev/null >"$2" 2>&1
  check "torvex-cli --version says $version ($(shown . "$2"))" grep -q "$version" "$2"
}

# ---------------------------------------------------------------- Debian
check_debs() {
  local root=$work/root p deb
  command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
  for p in libtorvex1 libtorvex-dev torvex-tools torvex-dbg; do
    deb=$dist/${p}_${version}_amd64.deb
    [ -f "$deb" ] || skip "no $deb (run ./dev package)"
    dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x $deb"; return; }
    dpkg-deb -f "$deb" Depends >"$work/depends-$p"
  done

  # PACKAGE|extended regex its Depends must match
  local depends_rules=(
    "libtorvex1|(^|, )zlib1g($|[ ,])"
    "libtorvex1|(^|, )libc6 "
    "libtorvex-dev|(^|, )libtorvex1 \(= $version\)"
    "torvex-tools|(^|, )libtorvex1 \(= $version\)"
    "torvex-tools|(^|, )libc6 "
    "torvex-tools|(^|, )zlib1g "
  )
  local rule
  for rule in "${depends_rules[@]}"; do
    p=${rule%%|*}
    check "$p depends on /${rule#*|}/ ($(cat "$work/depends-$p"))" grep -Eq -- "${rule#*|}" "$work/depends-$p"
  done

  for p in libtorvex1 libtorvex-dev torvex-tools torvex-dbg; do
    check "$p's /usr/share/doc/$p/copyright: machine-readable, MIT, the torvex developers" \
      machine_readable_mit "$root/usr/share/doc/$p/copyright"
  done

  local lib=$root/usr/lib
  check "libtorvex.so.1 has the SONAME libtorvex.so.1" \
    bash -c "objdump -p '$lib/libtorvex.so.1' | grep -Eq 'SONAME +libtorvex\.so\.1$'"
  check "libtorvex.so (libtorvex-dev) leads to libtorvex.so.$version" \
    test "$(readlink -f "$lib/libtorvex.so")" = "$(readlink -f "$lib/libtorvex.so.$version")"
  check "torvex.h and torvex.def in /usr/include" test -f "$root/usr/include/torvex.h" -a -f "$root/usr/include/torvex.def"
  check "/usr/include/torvex.h compiles as C89 (gcc -std=c89 -pedantic-errors)" strict_c89 "$root/usr/include/torvex.h"
  local rule_file=$root/usr/lib/udev/rules.d/60-torvex.rules
  check "the udev rule gives the SAT's tty to dialout, 0660, and keeps ModemManager off" \
    grep -Eq '^SUBSYSTEM=="tty", ATTRS\{idVendor\}=="0525", ATTRS\{idProduct\}=="a4a7", GROUP="dialout", MODE="0660", ENV\{ID_MM_DEVICE_IGNORE\}="1"$' "$rule_file"
  check "the udev rule runs torvex-closing-wait on the SAT's tty as it appears" \
    grep -Eq '^SUBSYSTEM=="tty", ACTION=="add", ATTRS\{idVendor\}=="0525", ATTRS\{idProduct\}=="a4a7", RUN\+="torvex-closing-wait \$devnode"$' "$rule_file"
  check "torvex-closing-wait where udev finds a rule's helper" test -x "$root/usr/lib/udev/torvex-closing-wait"
  local bin
  for bin in usr/lib/libtorvex.so.$version usr/bin/torvex-cli usr/bin/torvex-sim usr/lib/udev/torvex-closing-wait; do
    check "$bin stripped, with a debug link" stripped_with_link "$root/$bin"
    local dir=${bin%/*} name=${bin##*/}
    check "$bin's debug information in torvex-dbg" has_dwarf "$root/$dir/.debug/$name.debug"
  done

  local sim=$root/usr/bin/torvex-sim cli=$root/usr/bin/torvex-cli
  check "torvex-sim --version says $version" bash -c "'$sim' --version | grep -qx 'torvex-sim $version'"
  cli_version "$cli" "$work/cli-version.txt"

  mkdir -p "$work/dev"
  start_sim "$sim" "$work/dev/COM5" || { fail "the packaged simulator"; return; }
  export TORVEX_DEV_DIR=$work/dev
  # No --lib: the client finds the packaged library from its own place (bin/ beside lib/).
  if "$cli" --port 5 ConsultarSAT 123 >"$work/cli.txt" 2>&1 &&
     grep -q '08000' "$work/cli.txt"; then
    ok "packaged torvex-cli through the packaged library: $(shown 08000 "$work/cli.txt")"
  else
    fail "packaged torvex-cli against the packaged simulator:"; cat "$work/cli.txt"
  fi
  # A program built against libtorvex-dev the usual way: -ltorvex.
  if cc -Wall -I"$root/usr/include" "$here/link_check.c" -L"$lib" -ltorvex -Wl,-rpath,"$lib" \
       -o "$work/link_check" >"$work/cc.txt" 2>&1; then
    if "$work/link_check" 5 >"$work/link_check.txt" 2>&1; then
      ok "a program linked with -ltorvex: $(shown ConsultarSAT "$work/link_check.txt")"
    else
      fail "the program linked with -ltorvex:"; cat "$work/link_check.txt"
    fi
  else
    fail "cc ... -ltorvex:"; cat "$work/cc.txt"
  fi
}

# ---------------------------------------------------------------- Windows
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The developer's kit in each zip, besides the binaries.
KIT_FILES="README.txt CHANGELOG.md docs/compatibility.md docs/reliability.md docs/performance.md
  examples/venda.xml examples/cancelamento.xml examples/day.txt examples/c/sell.c
  examples/python/sale.py examples/csharp/Torvex.cs examples/csharp/Sale.cs
  examples/pascal/torvex.pas examples/pascal/sale.pas"

# crlf_only FILE: every line ends with CR LF.
crlf_only() { [ -s "$1" ] && ! grep -qv $'\r$' "$1" && [ "$(tail -c1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; }

# readme_names_what_is_there README TOP: every path README.txt names (bin\...,
# examples\... and so on) is in the zip, but for the programs its recipes build
# (an .exe that is not torvex-*.exe) and NAME placeholders; and it sends the
# reader to nothing of the source tree.
readme_names_what_is_there() {
  local path missing=()
  while IFS= read -r path; do
    case "$path" in *NAME*) continue ;; bin\\torvex-*.exe) ;; *.exe) continue ;; esac
    [ -e "$2/${path//\\//}" ] || missing+=("$path")
  done < <(grep -oE '(bin|lib|include|examples|docs|share)\\[A-Za-z0-9_.\\-]*[A-Za-z0-9_\\]' "$1" | sort -u)
  grep -nE '\./dev|build/|README\.md|tools/|tests/' "$1" && return 1
  [ ${#missing[@]} -eq 0 ] || { echo "README.txt names what the zip lacks: ${missing[*]}"; return 1; }
}

# check_kit ZIP TOP TRIPLE: the kit's files, each entry once, every text file
# with CRLF, the README naming only what is there, torvex.h as strict C89.
check_kit() {
  local zip=$1 top=$2 triple=$3 f entries doubled lf=()
  entries=$(unzip -Z1 "$zip")
  doubled=$(sort <<<"$entries" | uniq -d | tr '\n' ' ')
  check "${zip##*/}: no entry twice${doubled:+ (twice: $doubled)}" test -z "$doubled"
  for f in $KIT_FILES; do
    check "${zip##*/} holds $f" test -f "$top/$f"
  done
  while IFS= read -r f; do
    case "$f" in */ | *.dll | *.exe | *.lib | *.a | *.debug) continue ;; esac
    crlf_only "$work/unpacked/$f" || lf+=("${f#*/}")
  done <<<"$entries"
  check "${zip##*/}: every text file has CRLF line ends${lf[*]:+ (not: ${lf[*]})}" test ${#lf[@]} -eq 0
  if readme_names_what_is_there "$top/README.txt" "$top" >"$work/readme.txt" 2>&1; then
    ok "${zip##*/}: README.txt names only what is in the zip"
  else
    fail "${zip##*/}: README.txt:"; cat "$work/readme.txt"
  fi
  # The C# example as README.txt builds it with the .NET Framework's csc (C# 5).
  local platform=x86
  [ "$triple" = x86_64-w64-mingw32 ] && platform=x64
  if command -v mcs >/dev/null; then
    check "${zip##*/}: examples/csharp compiles as C# 5 for $platform (mcs -langversion:5 -define:WINDOWS)" \
      mcs -nologo -warnaserror -langversion:5 -define:WINDOWS -platform:$platform -out:"$work/sale-cs.exe" \
        "$top/examples/csharp/Torvex.cs" "$top/examples/csharp/Sale.cs"
  else
    echo "note: no mcs; the zip's C# example was not compiled"
  fi
  check "${zip##*/}: include/torvex.h compiles as C89 (gcc -std=c89 -pedantic-errors)" \
    strict_c89 "$top/include/torvex.h"
  check "${zip##*/}: include/torvex.h compiles as C89 ($triple-gcc -std=c89 -pedantic-errors)" \
    strict_c89 "$top/include/torvex.h" "$triple-gcc"
}

# pipe_recipe TOP ARCH: README.txt's first recipe, in the zip's folder: the zip's
# torvex-sim.exe on a named pipe, sattavio.ini naming it as cmd's echo writes
# it, and no --port: torvex-cli.exe doctor, then the C example's sale (bin/sell.exe,
# built by check_zip before).
pipe_recipe() {
  local top=$1 arch=$2 out=$work/pipe-sim
  (cd "$top" && exec timeout 300 wine 'bin\torvex-sim.exe' --pipe torvex-sat --activated \
     --state sat.state </dev/null >"$out.out" 2>"$out.err") &
  pipe_sim_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$out.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -qF 'ready \\.\pipe\torvex-sat' "$out.out"; then
    fail "the zip's torvex-sim.exe --pipe torvex-sat under Wine ($arch):"; cat "$out.out" "$out.err"
    return
  fi
  printf 'PortaSAT=\\\\.\\pipe\\torvex-sat\r\n' >"$top/sattavio.ini"
  if [ -f "$top/bin/torvex-cli.exe" ]; then
    (cd "$top" && wine 'bin\torvex-cli.exe' doctor </dev/null >"$work/doctor.txt" 2>&1)
    local doctor_status=$?
    if [ "$doctor_status" -eq 0 ] && grep -qF 'the SAT answers on \\.\pipe\torvex-sat' "$work/doctor.txt"; then
      ok "the zip's torvex-cli.exe doctor on the pipe of sattavio.ini ($arch): $(shown '^verdict' "$work/doctor.txt")"
    else
      fail "the zip's torvex-cli.exe doctor on the pipe of sattavio.ini ($arch), status $doctor_status:"
      cat "$work/doctor.txt"
    fi
  fi
  rm -f "$top/cfe.xml"
  if [ -f "$top/bin/sell.exe" ] &&
     (cd "$top" && wine 'bin\sell.exe' 'examples\venda.xml' </dev/null >"$work/sell-pipe.txt" 2>&1) &&
     grep -q '^status 06000' "$work/sell-pipe.txt" && grep -q '<CFe>' "$top/cfe.xml"; then
    ok "the zip's examples/c/sell.c without --port, on torvex-sim.exe --pipe through PortaSAT ($arch): $(shown '^status' "$work/sell-pipe.txt")"
  else
    fail "the zip's examples/c/sell.c without --port, on torvex-sim.exe --pipe through PortaSAT ($arch):"
    cat "$work/sell-pipe.txt" "$out.err"
  fi
  rm -f "$top/sattavio.ini"
  kill -TERM "$pipe_sim_pid" 2>/dev/null; wait "$pipe_sim_pid" 2>/dev/null; pipe_sim_pid=""
}

check_zip() {
  local arch=$1 triple machine msvc_target msvc_machine
  case "$arch" in
    win32) triple=i686-w64-mingw32 machine=pei-i386 msvc_target=i686-pc-windows-msvc msvc_machine=x86 ;;
    win64) triple=x86_64-w64-mingw32 machine=pei-x86-64 msvc_target=x86_64-pc-windows-msvc msvc_machine=x64 ;;
  esac
  command -v unzip >/dev/null || skip "no unzip"
  command -v wine >/dev/null && command -v wineserver >/dev/null || skip "no wine"
  command -v "$triple-gcc" >/dev/null || skip "no $triple-gcc"
  local name=torvex-$version-$arch zip
  for zip in "$dist/$name.zip" "$dist/$name-debug.zip"; do
    [ -f "$zip" ] || skip "no $zip (run ./dev package)"
    unzip -q -o "$zip" -d "$work/unpacked" || { fail "unzip $zip"; return; }
  done
  local top=$work/unpacked/$name f
  for f in bin/torvex.dll bin/zlib.dll lib/torvex.lib lib/libtorvex.dll.a include/torvex.h \
           include/torvex.def bin/torvex-sim.exe; do
    check "$name.zip holds $f" test -f "$top/$f"
  done
  check_kit "$dist/$name.zip" "$top" "$triple"
  # The licence texts with their CRLF line ends undone, to match them by line.
  local doc=$work/doc-lf f
  mkdir -p "$doc"
  for f in "$top"/share/doc/torvex/*; do tr -d '\r' <"$f" >"$doc/${f##*/}"; done
  check "$name.zip: LICENSE is the MIT licence of the torvex developers" \
    grep -qx 'Copyright (c) 2026 the torvex developers' "$doc/LICENSE"
  check "$name.zip: LICENCE-zlib.txt holds zlib's licence" \
    grep -q 'Permission is granted to anyone to use this software for any purpose' "$doc/LICENCE-zlib.txt"
  check "$name.zip: LICENCE-mingw-w64-runtime.txt holds the MinGW-w64 runtime's licence" \
    grep -q 'mingw-w64-crt' "$doc/LICENCE-mingw-w64-runtime.txt"
  check "$name.zip: copyright gives MIT for every file, Zlib and MIT for zlib.dll, pugixml's MIT in torvex-sim.exe" \
    bundle_copyright "$doc/copyright"
  # What Windows shows as the file's copyright (the resource's UTF-16 text).
  check "$name.zip: LICENCE-pugixml.txt holds pugixml's licence (torvex-sim.exe)" \
    grep -q '^Copyright (c) [0-9-]* Arseny Kapoulkine' "$doc/LICENCE-pugixml.txt"
  for f in torvex.dll zlib.dll torvex-cli.exe torvex-sim.exe; do
    [ -f "$top/bin/$f" ] || continue
    check "$f's LegalCopyright names the torvex developers" \
      bash -c "strings -el '$top/bin/$f' | grep -q '^Copyright (c) 2026 the torvex developers'"
  done
  for f in torvex.dll zlib.dll torvex-sim.exe; do
    check "$f is $machine" bash -c "$triple-objdump -f '$top/bin/$f' | grep -q 'file format $machine'"
    check "$f stripped, with a debug link" stripped_with_link "$top/bin/$f"
    check "$f's debug information in $name-debug.zip" has_dwarf "$top/bin/.debug/$f.debug"
  done

  # The import libraries, as a POS program's build would use them: gcc with
  # libtorvex.dll.a; clang and lld, which read the MSVC format, with torvex.lib,
  # once for the MinGW target and once as MSVC's own link would (lld-link).
  local programs=()
  if "$triple-gcc" -Wall -I"$top/include" "$here/link_check.c" "$top/lib/libtorvex.dll.a" \
       -o "$top/bin/link_check_gcc.exe" >"$work/gcc.txt" 2>&1; then
    programs+=(link_check_gcc.exe)
  else
    fail "$triple-gcc ... libtorvex.dll.a:"; cat "$work/gcc.txt"
  fi
  if command -v clang >/dev/null && command -v ld.lld >/dev/null && command -v lld-link >/dev/null; then
    if clang --target="$triple" -fuse-ld=lld -Wall -I"$top/include" "$here/link_check.c" \
         -L"$(dirname "$("$triple-gcc" -print-libgcc-file-name)")" "$top/lib/torvex.lib" \
         -o "$top/bin/link_check_clang.exe" >"$work/clang.txt" 2>&1; then
      programs+=(link_check_clang.exe)
    else
      fail "clang/lld ... torvex.lib:"; cat "$work/clang.txt"
    fi
    # kernel32 for ExitProcess: MinGW's import library, which lld-link reads too
    # (its objects have no SafeSEH table, hence /safeseh:no on x86).
    local safeseh=()
    [ "$arch" = win32 ] && safeseh=(/safeseh:no)
    if clang --target="$msvc_target" -ffreestanding -fno-stack-protector -Wall -I"$top/include" \
         -c "$here/link_check_nocrt.c" -o "$work/link_check_nocrt.obj" >"$work/lld-link.txt" 2>&1 &&
       lld-link /nologo /entry:start /subsystem:console /machine:$msvc_machine "${safeseh[@]}" \
         /nodefaultlib "$work/link_check_nocrt.obj" "$top/lib/torvex.lib" \
         "/usr/$triple/lib/libkernel32.a" /out:"$top/bin/link_check_lld_link.exe" \
         >>"$work/lld-link.txt" 2>&1; then
      programs+=(link_check_lld_link.exe)
    else
      fail "clang (MSVC target) and lld-link ... torvex.lib:"; cat "$work/lld-link.txt"
    fi
  else
    fail "no clang, ld.lld and lld-link to link torvex.lib (./dev setup installs them)"
  fi

  export WINEPREFIX=$work/prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -p60 </dev/null >"$work/wineserver.txt" 2>&1
  if ! wineboot -i </dev/null >"$work/wineboot.txt" 2>&1; then
    fail "wineboot:"; cat "$work/wineboot.txt"; return
  fi
  local sim=$sim_for_wine
  [ -x "$sim" ] || { fail "no torvex-sim for the Windows checks (--sim)"; return; }
  mkdir -p "$WINEPREFIX/dosdevices"
  start_sim "$sim" "$WINEPREFIX/dosdevices/com5" || { fail "the simulator"; return; }
  # And as COM7, the port of README.txt's recipes.
  ln -s "$(readlink -f "$WINEPREFIX/dosdevices/com5")" "$WINEPREFIX/dosdevices/com7"

  # Run from a folder of its own: the DLLs must come from the program's folder.
  mkdir -p "$work/cwd"
  local program
  for program in "${programs[@]}"; do
    if (cd "$work/cwd" && wine "$top/bin/$program" 5 </dev/null >"$work/$program.txt" 2>"$work/$program.err"); then
      ok "$program under Wine ($arch) $(shown ConsultarSAT "$work/$program.txt")"
    else
      fail "$program under Wine ($arch):"; cat "$work/$program.txt"; tail -n 20 "$work/$program.err"
    fi
  done
  if [ -f "$top/bin/torvex-cli.exe" ]; then
    (cd "$work/cwd" && cli_version "wine $top/bin/torvex-cli.exe" "$work/cli-version.txt")
    if (cd "$work/cwd" && wine "$top/bin/torvex-cli.exe" --port 5 ConsultarSAT 123 </dev/null \
          >"$work/cli.txt" 2>&1) && grep -q '08000' "$work/cli.txt"; then
      ok "packaged torvex-cli.exe under Wine ($arch): $(shown 08000 "$work/cli.txt")"
    else
      fail "packaged torvex-cli.exe under Wine ($arch):"; cat "$work/cli.txt"
    fi
  else
    echo "note: no torvex-cli.exe in $name.zip; the bundle was run through link_check only"
  fi
  # The kit's C example built and run as README.txt says (MinGW-w64), and the
  # shop's day script of the zip, in the zip's folder against the simulator.
  if (cd "$top" && "$triple-gcc" -Iinclude examples/c/sell.c lib/libtorvex.dll.a -o bin/sell.exe \
        >"$work/sell-gcc.txt" 2>&1); then
    if (cd "$top" && wine bin/sell.exe --port 7 'examples\venda.xml' </dev/null >"$work/sell.txt" 2>&1) &&
       grep -q '^status 06000' "$work/sell.txt" && grep -q '<CFe>' "$top/cfe.xml"; then
      ok "the zip's examples/c/sell.c under Wine ($arch): $(shown '^status' "$work/sell.txt")"
    else
      fail "the zip's examples/c/sell.c under Wine ($arch):"; cat "$work/sell.txt"
    fi
  else
    fail "$triple-gcc ... examples/c/sell.c lib/libtorvex.dll.a:"; cat "$work/sell-gcc.txt"
  fi
  if [ -f "$top/bin/torvex-cli.exe" ]; then
    if (cd "$top" && wine 'bin\torvex-cli.exe' --port 7 --log sat.log --session auto \
          --script 'examples\day.txt' </dev/null >"$work/day.txt" 2>&1) &&
       grep -aq 'Cupom cancelado com sucesso' "$work/day.txt" && grep -q '<CFeCanc>' "$top/cfe-cancelamento.xml"; then
      ok "the zip's examples/day.txt through torvex-cli.exe under Wine ($arch)"
    else
      fail "the zip's examples/day.txt through torvex-cli.exe under Wine ($arch):"; cat "$work/day.txt"
    fi
  fi
  pipe_recipe "$top" "$arch"
  # The packaged simulator alone, as a Windows developer starts it from the zip.
  if (cd "$work/cwd" && wine "$top/bin/torvex-sim.exe" --version </dev/null >"$work/sim-version.txt" 2>&1) &&
     grep -q "torvex-sim $version" "$work/sim-version.txt"; then
    ok "packaged torvex-sim.exe under Wine ($arch): $(cat "$work/sim-version.txt")"
  else
    fail "packaged torvex-sim.exe --version under Wine ($arch):"; cat "$work/sim-version.txt"
  fi
}

case "$kind" in
  deb) check_debs ;;
  *) check_zip "$kind" ;;
esac
echo "packages ($kind): $failures failed"
[ "$failures" -eq 0 ]
