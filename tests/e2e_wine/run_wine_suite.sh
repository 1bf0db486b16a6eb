#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs torvex-wine-tests.exe against the real torvex.dll under Wine, in a
# throwaway prefix whose COM ports lead to torvex-sim instances.
#
#   run_wine_suite.sh --build=DIR [--arch=win32|win64] --sim=PATH [--pty-pair=PATH] [gtest flags...]
#
# --arch is the Windows build in DIR (default win32): the prefix is made for it
# (WINEARCH), each architecture in a prefix of its own.
#
# --pty-pair (torvex-pty-pair) joins COM7 and COM8 like a null-modem cable, with
# the build's own torvex-sim.exe serving COM8 (the simulator "windows", COM7 to
# the program); without it, or without torvex-sim.exe, those tests skip.
#
# TORVEX_WINE_KEEP=1 keeps the scratch dir (prefix, traces, debug.txt) for a look.
# Exit status: that of the test program; 77 (ctest: skipped) when the Windows
# program, Wine or the simulator is missing; 1 when the set-up fails.
#
# Nothing that Wine starts may keep this script's standard output or error open
# (ctest reads them until every writer is gone): the server is started first by
# hand, and every wine, wineboot and simulator process writes to files only.
set -u

# ---------------------------------------------------------------- simulators
# One per line: NAME COM-NUMBER [torvex-sim arguments...]
# The test program finds each as TORVEX_SIM_<NAME> (COM number),
# TORVEX_SIM_<NAME>_TRACE and TORVEX_SIM_<NAME>_REQUESTS (Windows paths).
SIMULATORS=(
  "normal 5"
  "silent 6 --fault silent"
  "commands 23"
  "sale 24 --activated"
  "disc-a 41 --serial 900000001"
  "disc-b 42 --serial 900000002"
  "busy 10 --activated"
  "late 17 --fault late"
  "late-sale 18 --fault late --activated"
  "late-lookup 19 --fault late --activated"
  "chatter 9 --fault chatter --chatter-length 20000"
  "noise 11 --fault noise --fault-arg 5000"
  "corrupt 12 --fault corrupt"
  "short-length 13 --fault short-length --activated"
  "slow 14 --fault delay --fault-arg 1500"
  "flood 15 --fault chatter --chatter-length 2097138"
)

# ---------------------------------------------------------------- runs
# The program runs once per line: GTEST-FILTER|USB-DEVICES[|OPTIONS].  USB-DEVICES
# are the items of fake_sats.sh (registry entries for device discovery) that the
# run sees; the program finds them in TORVEX_FAKE_SATS (empty: no USB device).
# OPTIONS: "no-zlib" runs the program from a folder without zlib.dll, with a
# zlib.dll planted in its current directory instead (which the DLL must ignore);
# "mingw-zlib" from a folder whose zlib.dll is MinGW-w64's cdecl zlib1.dll
# (TORVEX_WINE_ZLIB=mingw).
# Give each test to exactly one run.
RUNS=(
  "*-WineNoZlibTest.*:WineCdeclZlibTest.*:WineDiscoveryTest.*|"
  "WineNoZlibTest.*||no-zlib"
  "WineCdeclZlibTest.*||mingw-zlib"
  "WineDiscoveryTest.GetPorta*:WineDiscoveryTest.GetMapa*:WineDiscoveryTest.NoPortChosen*|other:0403:6001:FT4XYZ=COM44 mixed:900000001=COM41 900000002=COM42 composite:900000003=COM41"
  "WineDiscoveryTest.ForeignHardwareId*|foreign:900000001=COM41 900000002=COM42"
  "WineDiscoveryTest.NoSatAttached|other:0403:6001:FT4XYZ=COM44"
)

# ---------------------------------------------------------------- post-checks
# The program runs with WINEDEBUG=+debugstr, so the DLL's OutputDebugStringA
# texts land in debug.txt.  One per line: DESCRIPTION|EXTENDED-REGEX that must
# match somewhere in that file, or DESCRIPTION|!EXTENDED-REGEX that must match
# nowhere in it.  (Wine shows each text quoted, with \n for a line feed.)
POSTCHECKS=(
  'debugger output of a request|OutputDebugStringA "000123\|ConsultarSAT"'
  'debugger output of a reply|OutputDebugStringA "000123\|08000\|SAT em opera'
  'a masked AtivarSAT request|OutputDebugStringA "[0-9]{6}\|AtivarSAT\|1\|[^|"]+\|16716114000172\|35"'
  'a masked TrocarCodigoDeAtivacaoSAT request|OutputDebugStringA "[0-9]{6}\|TrocarCodigoDeAtivacaoSAT\|[^|"]+\|1\|[^|"]+\|[^|"]+"'
  'a masked EnviarDadosVenda request|OutputDebugStringA "[0-9]{6}\|EnviarDadosVenda\|[^|"]+\|'
  'no activation code in the debugger output|!(^|[^0-9])(12345678|87654321)([^0-9]|$)|NovoCodigo2024'
)

# ---------------------------------------------------------------- arguments
build=""
arch=win32
sim=""
pty_pair=""
gtest_args=()
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#*=} ;;
    --arch=*) arch=${arg#*=} ;;
    --sim=*) sim=${arg#*=} ;;
    --pty-pair=*) pty_pair=${arg#*=} ;;
    *) gtest_args+=("$arg") ;;
  esac
done

skip() { echo "SKIPPED: $*"; exit 77; }

case "$arch" in
  win32 | win64) ;;
  *) echo "--arch: win32 or win64, not '$arch'"; exit 1 ;;
esac
exe=$build/torvex-wine-tests.exe
dll=$build/torvex.dll
[ -n "$build" ] && [ -f "$exe" ] && [ -f "$dll" ] ||
  skip "no torvex-wine-tests.exe and torvex.dll in '${build}' (build the $arch preset first)"
command -v wine >/dev/null && command -v wineserver >/dev/null && command -v wineboot >/dev/null ||
  skip "wine is not installed"
# Debian's wine starts /usr/lib/wine/wine64 for 64-bit programs (package wine64).
[ "$arch" = win32 ] || command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] ||
  skip "64-bit wine is not installed"
[ -n "$sim" ] && [ -x "$sim" ] || skip "no torvex-sim ('${sim}')"

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-$arch.XXXXXX") || exit 1
sim_pids=()

cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 </dev/null
  fi
  if [ -n "${TORVEX_WINE_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export WINEPREFIX=$work/prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Windows view of a Unix path (Wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

started=$SECONDS
mkdir -p "$WINEPREFIX"
# The server first, so that it does not inherit our output; it ends by itself
# 60 s after its last client if we do not get to end it.
wineserver -p60 </dev/null >"$work/wineserver.txt" 2>&1
if ! wineboot -i </dev/null >"$work/wineboot.txt" 2>&1; then
  echo "wineboot failed:"; cat "$work/wineboot.txt"; exit 1
fi
echo "prefix ready in $((SECONDS - started)) s"

# ---------------------------------------------------------------- the simulators
mkdir -p "$WINEPREFIX/dosdevices"
for row in "${SIMULATORS[@]}"; do
  read -r -a words <<<"$row"
  name=${words[0]} com=${words[1]}
  sim_args=("${words[@]:2}")
  var=TORVEX_SIM_$(echo "$name" | tr 'a-z-' 'A-Z_')
  out=$work/sim-$name
  # timeout: should this script be killed outright, the simulator still ends.
  timeout 960 "$sim" --link "$WINEPREFIX/dosdevices/com$com" --record "$out.requests" \
    "${sim_args[@]}" </dev/null >"$out.out" 2>"$out.trace" &
  sim_pids+=($!)
  for _ in $(seq 300); do
    grep -q '^ready ' "$out.out" 2>/dev/null && break
    kill -0 "${sim_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^ready ' "$out.out" 2>/dev/null; then
    echo "torvex-sim '$name' did not start:"; cat "$out.trace"; exit 1
  fi
  touch "$out.requests"
  export "$var=$com" "${var}_TRACE=$(winpath "$out.trace")" "${var}_REQUESTS=$(winpath "$out.requests")"
  echo "simulator $name on COM$com: $(head -n1 "$out.out") ${sim_args[*]}"
done

# ---------------------------------------------------------------- the Windows simulator
# The build's torvex-sim.exe on COM8, the program's end of the line on COM7: the
# two sides of a null-modem pair of pseudo-terminals.
# Waits (3 s at most) for a line starting with $2 in the file $1.
wait_for_line() {
  for _ in $(seq 300); do grep -q "^$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
if [ -x "$pty_pair" ] && [ -f "$build/torvex-sim.exe" ]; then
  out=$work/sim-windows
  timeout 960 "$pty_pair" "$WINEPREFIX/dosdevices/com8" "$WINEPREFIX/dosdevices/com7" \
    </dev/null >"$work/pair.out" 2>"$work/pair.err" &
  sim_pids+=($!)
  wait_for_line "$work/pair.out" ready || { echo "torvex-pty-pair did not start:"; cat "$work/pair.err"; exit 1; }
  # Its state file is saved after every request: replacing a file is Windows' own business.
  timeout 960 wine "$build/torvex-sim.exe" --port COM8 --activated --record "$(winpath "$out.requests")" \
    --state "$(winpath "$out.state")" \
    </dev/null >"$out.out" 2>"$out.trace" &
  sim_pids+=($!)
  # Wine starts a program in a second or two; a loaded machine takes longer.
  for _ in 1 2 3 4 5 6 7 8 9 10; do wait_for_line "$out.out" ready && break; done
  if ! grep -q '^ready COM8' "$out.out"; then
    echo "torvex-sim.exe did not start:"; cat "$out.out" "$out.trace"; exit 1
  fi
  touch "$out.requests"
  export TORVEX_SIM_WINDOWS=7 TORVEX_SIM_WINDOWS_TRACE="$(winpath "$out.trace")" \
    TORVEX_SIM_WINDOWS_REQUESTS="$(winpath "$out.requests")"
  echo "simulator windows (torvex-sim.exe --port COM8 --activated) for COM7: $(head -n1 "$out.out")"
  # A port that is not there: status 2, one line naming it, no state file made.
  # (A port another program holds cannot be shown here: Wine lets a second
  # program open a COM port that Windows keeps for the first.)
  wine "$build/torvex-sim.exe" --port COM301 --state "$(winpath "$work/refused.state")" \
    </dev/null >"$work/refused.out" 2>"$work/refused.err"
  refused_status=$?
  if [ "$refused_status" -eq 2 ] && [ "$(wc -l <"$work/refused.err")" -eq 1 ] &&
     grep -q '^torvex-sim: cannot open the port COM301: ' "$work/refused.err" &&
     [ ! -e "$work/refused.state" ]; then
    windows_sim_refusal="ok: torvex-sim.exe --port COM301: status 2, $(cat "$work/refused.err")"
  else
    windows_sim_refusal="FAILED: torvex-sim.exe --port COM301: status $refused_status, $(cat "$work/refused.err")"
  fi
else
  echo "no torvex-pty-pair ('${pty_pair}') or $build/torvex-sim.exe: the Windows simulator's tests skip"
fi

# ---------------------------------------------------------------- the pipe simulators
# torvex-sim.exe --pipe NAME: the tests name \\.\pipe\NAME (TORVEX_SIM_<NAME>_PATH)
# by PortaSAT or TORVEX_PORTA, with no USB device attached.
# One per line: NAME PIPE-NAME [torvex-sim arguments...]
PIPE_SIMULATORS=(
  "pipe tvx --activated"
  "pipe-hangup tvh --fault hangup"
)
if [ -f "$build/torvex-sim.exe" ]; then
  for row in "${PIPE_SIMULATORS[@]}"; do
    read -r -a words <<<"$row"
    name=${words[0]} pipe=${words[1]}
    var=TORVEX_SIM_$(echo "$name" | tr 'a-z-' 'A-Z_')
    out=$work/sim-$name
    timeout 960 wine "$build/torvex-sim.exe" --pipe "$pipe" --record "$(winpath "$out.requests")" \
      "${words[@]:2}" </dev/null >"$out.out" 2>"$out.trace" &
    sim_pids+=($!)
    for _ in 1 2 3 4 5 6 7 8 9 10; do wait_for_line "$out.out" ready && break; done
    if ! grep -qF "ready \\\\.\\pipe\\${pipe}" "$out.out"; then
      echo "torvex-sim.exe --pipe $pipe did not start:"; cat "$out.out" "$out.trace"; exit 1
    fi
    touch "$out.requests"
    export "$var=1" "${var}_PATH=\\\\.\\pipe\\${pipe}" "${var}_TRACE=$(winpath "$out.trace")" \
      "${var}_REQUESTS=$(winpath "$out.requests")"
    echo "simulator $name: $(head -n1 "$out.out") ${words[*]:2}"
  done
  # A second simulator on a pipe that one serves: status 2, one line naming it.
  wine "$build/torvex-sim.exe" --pipe tvx </dev/null >"$work/pipe-taken.out" 2>"$work/pipe-taken.err"
  taken_status=$?
  if [ "$taken_status" -eq 2 ] && [ "$(wc -l <"$work/pipe-taken.err")" -eq 1 ] &&
     grep -qF 'torvex-sim: cannot make the pipe \\.\pipe\tvx: ' "$work/pipe-taken.err"; then
    pipe_sim_refusal="ok: a second torvex-sim.exe --pipe tvx: status 2, $(cat "$work/pipe-taken.err")"
  else
    pipe_sim_refusal="FAILED: a second torvex-sim.exe --pipe tvx: status $taken_status, $(cat "$work/pipe-taken.err")"
  fi
fi

# ---------------------------------------------------------------- the program
mkdir -p "$work/bin" "$work/run"
cp "$exe" "$dll" "$work/bin/"
[ -f "$build/zlib.dll" ] && cp "$build/zlib.dll" "$work/bin/"
[ -f "$build/torvex-sim.exe" ] && cp "$build/torvex-sim.exe" "$work/bin/"
# The sample documents, for the sale tests.
cp "$here/../../examples/"*.xml "$work/bin/" 2>/dev/null
# For "no-zlib" runs: the same without zlib.dll, which waits in the current
# directory instead.
mkdir -p "$work/bin-nozlib" "$work/run-nozlib"
cp "$exe" "$dll" "$work/bin-nozlib/"
cp "$here/../../examples/"*.xml "$work/bin-nozlib/" 2>/dev/null
[ -f "$build/zlib.dll" ] && cp "$build/zlib.dll" "$work/run-nozlib/"
# For "mingw-zlib" runs: MinGW-w64's own zlib1.dll (libz-mingw-w64) as zlib.dll.
mingw_triplet=i686-w64-mingw32
[ "$arch" = win64 ] && mingw_triplet=x86_64-w64-mingw32
mkdir -p "$work/bin-mingwzlib"
cp "$exe" "$dll" "$work/bin-mingwzlib/"
cp "$here/../../examples/"*.xml "$work/bin-mingwzlib/" 2>/dev/null
mingw_zlib=/usr/$mingw_triplet/lib/zlib1.dll
[ -f "$mingw_zlib" ] && cp "$mingw_zlib" "$work/bin-mingwzlib/zlib.dll"

cd "$work/run" || exit 1
status=0
ran_all=1
n=0
for row in "${RUNS[@]}"; do
  n=$((n + 1))
  filter=${row%%|*} devices=${row#*|} options=""
  case "$devices" in *"|"*) options=${devices#*|} devices=${devices%%|*} ;; esac
  bin=$work/bin run_dir=$work/run
  unset TORVEX_WINE_ZLIB
  case " $options " in *" no-zlib "*) bin=$work/bin-nozlib run_dir=$work/run-nozlib ;; esac
  case " $options " in *" mingw-zlib "*) bin=$work/bin-mingwzlib; export TORVEX_WINE_ZLIB=mingw ;; esac
  # Extra arguments on the command line (a --gtest_filter, say) replace the table.
  if [ ${#gtest_args[@]} -gt 0 ]; then
    [ "$n" -gt 1 ] && break
    args=("${gtest_args[@]}") devices="" options="" bin=$work/bin run_dir=$work/run ran_all=0
  else
    args=("--gtest_filter=$filter")
  fi
  if [ -f "$here/fake_sats.sh" ]; then
    # shellcheck disable=SC2086  # one word per device
    if ! bash "$here/fake_sats.sh" "$WINEPREFIX" $devices </dev/null >"$work/fake_sats-$n.txt" 2>&1; then
      echo "fake_sats.sh $devices failed:"; cat "$work/fake_sats-$n.txt"; exit 1
    fi
  elif [ -n "$devices" ]; then
    echo "run $n needs USB devices ($devices) but there is no fake_sats.sh"; exit 1
  fi
  export TORVEX_FAKE_SATS="$devices"
  echo "=== run $n: ${args[*]}${devices:+ with USB devices: $devices}${options:+ ($options)}"
  run_started=$SECONDS
  (cd "$run_dir" && WINEDEBUG=-all,+debugstr wine "$bin/torvex-wine-tests.exe" "${args[@]}" \
    </dev/null >"$work/tests-$n.txt" 2>"$work/debug-$n.txt")
  run_status=$?
  cat "$work/tests-$n.txt"
  echo "=== run $n: exit $run_status after $((SECONDS - run_started)) s"
  # A program that could not start prints nothing of gtest's.
  if ! grep -q '^\[==========\]' "$work/tests-$n.txt"; then
    echo "the test program did not run; Wine said:"; tail -n 40 "$work/debug-$n.txt"
    [ "$run_status" -eq 0 ] && run_status=1
  fi
  [ "$run_status" -ne 0 ] && status=$run_status
  cat "$work/debug-$n.txt" >>"$work/debug.txt"
done

# ---------------------------------------------------------------- post-checks
for refusal in "${windows_sim_refusal:-}" "${pipe_sim_refusal:-}"; do
  [ -n "$refusal" ] || continue
  echo "post-check $refusal"
  case "$refusal" in FAILED*) status=1 ;; esac
done
# Only when the whole table ran (a filtered run may not make these calls).
if [ "$ran_all" -eq 1 ]; then
  for check in "${POSTCHECKS[@]}"; do
    what=${check%%|*} pattern=${check#*|}
    if [ "${pattern:0:1}" = "!" ]; then
      pattern=${pattern:1}
      if grep -Eq -- "$pattern" "$work/debug.txt"; then
        echo "post-check FAILED: $what (/$pattern/ matches in the debugger output:)"
        grep -En -m 5 -- "$pattern" "$work/debug.txt" | cut -c1-300
        status=1
      else
        echo "post-check ok: $what"
      fi
    elif grep -Eq -- "$pattern" "$work/debug.txt"; then
      echo "post-check ok: $what"
    else
      echo "post-check FAILED: $what (no match for /$pattern/ in the debugger output)"
      status=1
    fi
  done
fi
if [ "$status" -ne 0 ]; then
  for row in "${SIMULATORS[@]}" windows "${PIPE_SIMULATORS[@]}"; do
    name=${row%% *}
    [ -f "$work/sim-$name.trace" ] || continue
    echo "--- trace of simulator $name"; tail -n 20 "$work/sim-$name.trace"
  done
fi
echo "wine suite: $((SECONDS - started)) s in all"
exit "$status"
