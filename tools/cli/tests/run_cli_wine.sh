#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvex-cli.exe under Wine against torvex-sim: it loads torvex.dll from its own
# folder (a decoy torvex.dll waits in the current directory), prints the library's
# Windows-1252 texts as UTF-8, and exits as on Linux.
#
#   run_cli_wine.sh --win-build=DIR --sim=PATH [--arch=win32|win64]
#
# Exit status 0 when every check passes; 77 (ctest: skipped) when the Windows
# build, Wine or the simulator is missing.
set -u
win_build="" sim="" arch=win32
for arg in "$@"; do
  case "$arg" in
    --win-build=*) win_build=${arg#*=} ;;
    --sim=*) sim=${arg#*=} ;;
    --arch=*) arch=${arg#*=} ;;
  esac
done
skip() { echo "SKIPPED: $*"; exit 77; }
[ -f "$win_build/torvex-cli.exe" ] && [ -f "$win_build/torvex.dll" ] ||
  skip "no torvex-cli.exe and torvex.dll in '$win_build' (build the Windows preset first)"
command -v wine >/dev/null && command -v wineserver >/dev/null && command -v wineboot >/dev/null ||
  skip "wine is not installed"
[ -x "$sim" ] || skip "no torvex-sim ('$sim')"
here=$(cd "$(dirname "$0")" && pwd)

source "$here/sim_helpers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-cli-wine.XXXXXX") || exit 1
check_dir=$work/run
cleanup() {
  stop_sims
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A throwaway prefix; nothing Wine starts may keep ctest's output open.
export WINEPREFIX=$work/prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p30 </dev/null >"$work/wineserver.txt" 2>&1
wineboot -i </dev/null >"$work/wineboot.txt" 2>&1 || { echo "wineboot failed:"; cat "$work/wineboot.txt"; exit 1; }

mkdir -p "$WINEPREFIX/dosdevices"
start_sim "$WINEPREFIX/dosdevices/com5" "$work/sim" --activated

mkdir -p "$work/bin" "$work/run"
cp "$win_build/torvex-cli.exe" "$win_build/torvex.dll" "$work/bin/"
[ -f "$win_build/zlib.dll" ] && cp "$win_build/zlib.dll" "$work/bin/"
cp "$here/../../../examples/venda.xml" "$work/run/"
printf 'not a DLL\n' >"$work/run/torvex.dll"  # what a current-directory load would find
printf '12345678\r\n' >"$work/run/code.txt"   # --code-file: the first line
printf '12345678' >"$work/run/code.raw"        # @FILE: the whole content

cli() { wine "$work/bin/torvex-cli.exe" "$@"; }
check 0 '^torvex-cli [0-9]+\.[0-9]+\.[0-9]+' cli --version
check 0 '08000 SAT em operação' cli --port 5 consult
check 0 'serial number +NSERIE +900004019' cli --port 5 status --code-file code.txt
check 0 '"NSERIE": "900004019"' cli --port 5 --json status --code-file code.txt
check 0 'Base64ToAscii: [0-9]+ bytes saved to cfe.xml' cli --port 5 --session auto \
  EnviarDadosVenda @code.raw @venda.xml --save-base64 cfe.xml
check 1 '16001' cli --port 5 --session auto BloquearSAT wrong
check 2 'Erro ao tentar abrir a porta \[transport failure\]' cli --port 7 consult
check 64 'no activation code' cli --port 5 status
# doctor: every line, the SAT answering; zlib.dll beside the DLL and its convention.
check 0 'verdict: the SAT answers on COM5' cli --port 5 doctor
case $arch in
  win32) convention='stdcall \(a trial call of inflateEnd took its argument off the stack\)' ;;
  *) convention='the one calling convention of 64-bit Windows' ;;
esac
check 0 "zlib: +.*zlib.dll: $convention" cli --port 5 doctor
check 3 'verdict: no SAT: the port COM7 .*does not exist' cli --port 7 doctor
# The common kind of zlib.dll (cdecl: the MinGW build) beside the 32-bit DLL.
mingw_zlib=/usr/i686-w64-mingw32/lib/zlib1.dll
if [ "$arch" = win32 ] && [ -f "$mingw_zlib" ]; then
  mkdir -p "$work/cdecl"
  cp "$win_build/torvex-cli.exe" "$win_build/torvex.dll" "$work/cdecl/"
  cp "$mingw_zlib" "$work/cdecl/zlib.dll"
  check 0 'zlib: +.*cdecl\\zlib.dll: cdecl \(a trial call of inflateEnd left its argument on the stack\)' \
    wine "$work/cdecl/torvex-cli.exe" --port 5 doctor
fi
# Beside the other width's DLL: said in words, by the exports and by doctor.
case $arch in win32) other=win64 ;; *) other=win32 ;; esac
if [ -f "$win_build/../$other/torvex.dll" ]; then
  width=${arch#win} other_width=${other#win}
  mkdir -p "$work/other"
  cp "$win_build/torvex-cli.exe" "$work/other/"
  cp "$win_build/../$other/torvex.dll" "$work/other/"
  said="torvex.dll is a $other_width-bit library and this torvex-cli.exe is $width-bit: take the DLL from the $arch zip"
  check 69 "^torvex-cli: $said" wine "$work/other/torvex-cli.exe" --port 5 consult
  check 69 "verdict: the library cannot be used: $said" wine "$work/other/torvex-cli.exe" --port 5 doctor
else
  echo "SKIPPED (no $other build beside $win_build): torvex-cli.exe with the other width's DLL"
fi
# The last sale and the wind-down's files, through the Windows file system.
check 0 'document saved to last.xml' cli --port 5 last-session --code-file code.txt \
  --save-base64 last.xml
check 4 'not ready: the SAT is not blocked' cli --port 5 wind-down --out wd --code-file code.txt
grep -q 'last-cfe.xml [0-9]* bytes, SHA-256 [0-9a-f]\{64\}' "$work/run/wd/report.txt" 2>/dev/null ||
  { echo "FAILED: no last-cfe.xml in the wind-down report"; failed=1; }
grep -q '<CFe>' "$work/run/cfe.xml" 2>/dev/null || { echo "FAILED: no signed CF-e in cfe.xml"; failed=1; }
exit $failed
