# SPDX-License-Identifier: MIT
# Sourced by the client's and the examples' test scripts.
#
#   cli_and_sim_options NAME ARGS...
#                                  sets cli and sim from --cli=PATH --sim=PATH,
#                                  or says "usage: NAME --cli=PATH --sim=PATH"
#                                  and exits 2
#   make_scratch PREFIX            a scratch folder $work with $work/run as
#                                  check_dir, removed (and the simulators
#                                  stopped) at exit
#   start_sim LINK OUT ARGS...     torvex-sim ($sim) linked at LINK, its output in
#                                  OUT.out and OUT.err; waits for "ready"; its pid
#                                  joins sim_pids (stop_sims ends them)
#   check STATUS REGEX COMMAND...  runs COMMAND in $check_dir with no input; passes
#                                  when it exits with STATUS and its output matches
#                                  REGEX, else prints the output and sets failed=1

cli_and_sim_options() {
  local name=$1 arg
  shift
  cli="" sim=""
  for arg in "$@"; do
    case "$arg" in
      --cli=*) cli=${arg#*=} ;;
      --sim=*) sim=${arg#*=} ;;
    esac
  done
  [ -x "$cli" ] && [ -x "$sim" ] || { echo "usage: $name --cli=PATH --sim=PATH" >&2; exit 2; }
}

make_scratch() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  mkdir -p "$work/run"
  check_dir=$work/run
  trap 'stop_sims; rm -rf "$work"' EXIT
}

sim_pids=()
failed=0
check_count=0

start_sim() {
  local link=$1 out=$2
  shift 2
  # timeout: should the test be killed outright, the simulator still ends.
  timeout 600 "$sim" --link "$link" --quiet "$@" </dev/null >"$out.out" 2>"$out.err" &
  sim_pids+=($!)
  for _ in $(seq 200); do
    grep -q '^ready ' "$out.out" 2>/dev/null && return 0
    kill -0 "${sim_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "torvex-sim did not start:"
  cat "$out.err"
  exit 1
}

stop_sims() {
  local pid
  for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null; done
  sim_pids=()
}

check() {
  local want=$1 pattern=$2 output
  shift 2
  check_count=$((check_count + 1))
  output=$check_dir/../check-$check_count.txt
  (cd "$check_dir" && "$@" </dev/null >"$output" 2>&1)
  local got=$?
  if [ "$got" -ne "$want" ] || ! grep -Eq -- "$pattern" "$output"; then
    echo "FAILED ($got, wanted $want; /$pattern/): $*"
    sed 's/^/    /' "$output"
    failed=1
  else
    echo "ok ($got): $*"
  fi
}
