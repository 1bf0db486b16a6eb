#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs torvex-wine-bench.exe under Wine (32-bit) in a throwaway prefix whose COM7
# leads to torvex-sim, and prints its figures.
#
#   bench/wine/run_wine_bench.sh [--win32-build=DIR] [--sim=PATH] [--wait=MS] [EXCHANGES] [SALES]
#
# Defaults: build/win32 and build/linux/torvex-sim of this checkout.  --wait
# writes a sattavio.ini with EsperaAntesDoEnvio=MS (the drain's quiet time).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
win32_build=$root/build/win32
sim=$root/build/linux/torvex-sim
wait_ms=""
args=()
for arg in "$@"; do
  case "$arg" in
    --win32-build=*) win32_build=${arg#*=} ;;
    --sim=*) sim=${arg#*=} ;;
    --wait=*) wait_ms=${arg#*=} ;;
    *) args+=("$arg") ;;
  esac
done
for f in "$win32_build/torvex-wine-bench.exe" "$win32_build/torvex.dll" "$sim"; do
  [ -e "$f" ] || { echo "missing $f (build the linux and win32 presets first)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-wine-bench.XXXXXX") || exit 1
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >"$work/wineserver.txt" 2>&1
wineboot -i </dev/null >"$work/wineboot.txt" 2>&1 || { cat "$work/wineboot.txt"; exit 1; }

mkdir -p "$WINEPREFIX/dosdevices" "$work/bin" "$work/run"
timeout 900 "$sim" --link "$WINEPREFIX/dosdevices/com7" --activated --quiet \
  </dev/null >"$work/sim.out" 2>"$work/sim.trace" &
sim_pid=$!
for _ in $(seq 300); do
  grep -q '^ready ' "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
cp "$win32_build/torvex-wine-bench.exe" "$win32_build/torvex.dll" "$work/bin/"
[ -f "$win32_build/zlib.dll" ] && cp "$win32_build/zlib.dll" "$work/bin/"
# Measured as shipped: the build tree's DLLs carry their debug sections, which
# Wine maps with the rest and which would count in the working set.
command -v i686-w64-mingw32-strip >/dev/null &&
  i686-w64-mingw32-strip "$work/bin/torvex.dll" "$work/bin/"zlib.dll 2>/dev/null
# No GeraArqLog in the current directory's sattavio.ini: logging stays off.
[ -n "$wait_ms" ] && printf 'EsperaAntesDoEnvio=%s\r\n' "$wait_ms" >"$work/run/sattavio.ini"
cd "$work/run" && wine "$work/bin/torvex-wine-bench.exe" 7 "${args[@]}" </dev/null 2>"$work/wine.txt"
status=$?
[ "$status" -ne 0 ] && tail -n 20 "$work/wine.txt"
exit "$status"
