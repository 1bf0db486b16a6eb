#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A day at a shop: libtorvex.so drives the SAT simulator through torvex-cli, one
# line per thing the shop does.
#   tools/demo/run-demo.sh <linux build dir>      (./dev demo runs it after building)
# The decoded documents, the library's log, the device's log and the requests the
# device saw are left in <build dir>/demo-output/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tools/demo
BUILD=${1:-$ROOT/build/linux}
[ -d "$BUILD" ] || { echo "run-demo: no build folder $BUILD (build first: ./dev build)" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
CLI=$BUILD/torvex-cli
SIM=$BUILD/torvex-sim
for tool in "$CLI" "$SIM"; do
  [ -x "$tool" ] || { echo "run-demo: $tool is missing (build first: ./dev build)" >&2; exit 1; }
done

CNPJ=16716114000172     # the shop (taxpayer) and its software house in the sample
SERIAL=900004019
OUT=$BUILD/demo-output
rm -rf "$OUT"
mkdir -p "$OUT"

TMP=$(mktemp -d "${TMPDIR:-/tmp}/torvex-demo.XXXXXX")
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  [ -f "$TMP/requests.txt" ] && cp "$TMP/requests.txt" "$OUT/requests.txt"
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A new SAT, not activated yet, with its factory activation code.
"$SIM" --link "$TMP/COM5" --serial "$SERIAL" --record "$TMP/requests.txt" \
  >"$TMP/sim.out" 2>"$OUT/simulator.txt" &
SIM_PID=$!
PTY=
for _ in $(seq 100); do
  PTY=$(sed -n 's/^ready //p' "$TMP/sim.out")
  [ -n "$PTY" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$PTY" ]; then
  echo "run-demo: the simulator did not start:" >&2
  cat "$OUT/simulator.txt" >&2
  exit 1
fi
# The library opens $TORVEX_DEV_DIR/COM5 for port 5; the same device also sits
# on a small fake USB bus as ttyACM0, for discovery.
export TORVEX_DEV_DIR=$TMP TORVEX_SYSFS_ROOT=$TMP/sys
bash "$HERE/fake_sysfs.sh" "$TMP" "$SERIAL" "$PTY"

# The activation code never goes on a command line: the client takes it from
# TORVEX_CODE, the raw calls from a file (@FILE).
export TORVEX_CODE=12345678
printf '%s' "$TORVEX_CODE" >"$TMP/code"
SIGN_AC=$(sed -n 's:.*<signAC>\(.*\)</signAC>.*:\1:p' "$ROOT/examples/venda.xml" | head -n 1)

summary() { python3 "$HERE/demo_summary.py" "$@"; }
# Each step is a torvex-cli process of its own; the steps number their sessions
# themselves, so that no two share one (the device keeps each session's reply,
# which ConsultarNumeroSessao asks for).
SESSION=100
# step TEXT CLI-ARGS...: one line, what the shop does and what the SAT said.
step() {
  local text=$1 json
  shift
  SESSION=$((SESSION + 1))
  json=$("$CLI" --json --log "$OUT/torvex.log" --session "$SESSION" "$@" 2>>"$OUT/client-errors.txt") || true
  LAST_JSON=$json
  printf '  %-58s %s\n' "$text" "$(summary reply <<<"$json")"
}

echo "A day at a shop, against a simulated SAT (serial $SERIAL, as the library sees it on COM5)"
echo
step "The technician looks for the SAT on the USB bus" find >/dev/null
printf '  %-58s %s\n' "The technician looks for the SAT on the USB bus" "$(summary find <<<"$LAST_JSON")"
step "It is activated with the shop's CNPJ" --port 5 activate --cnpj "$CNPJ"
step "The shop's POS software is tied to it" --port 5 \
  AssociarAssinatura "@$TMP/code" "$CNPJ$CNPJ" "$SIGN_AC"
step "Opening: the POS checks that the SAT is answering" --port 5 consult
step "... and its status" --port 5 status
step "A customer buys coffee: the sale goes to the SAT" --port 5 \
  EnviarDadosVenda "@$TMP/code" "@$ROOT/examples/venda.xml" --save-base64 "$OUT/cfe-venda.xml"
KEY=$(summary field chaveConsulta <<<"$LAST_JSON")
SALE_SESSION=$(summary field numeroSessao <<<"$LAST_JSON")
if [ -s "$OUT/cfe-venda.xml" ]; then
  echo "      the signed CF-e, as the POS prints it:"
  summary cfe "$OUT/cfe-venda.xml" | sed 's/^/        /'
fi
step "The customer changes their mind: the sale is cancelled" --port 5 \
  CancelarUltimaVenda "@$TMP/code" "$KEY" "@$ROOT/examples/cancelamento.xml" \
  --save-base64 "$OUT/cfe-cancelamento.xml"
step "The POS asks what the SAT answered to the sale's session" --port 5 \
  ConsultarNumeroSessao "@$TMP/code" "$((10#$SALE_SESSION))"
step "Closing: the device's log is saved" --port 5 logs -o "$OUT/sat-log.txt"
step "The SAT is blocked for the night" --port 5 block
step "Morning: it is unblocked" --port 5 unblock
printf '%s' 87654321 >"$TMP/new-code"
step "The manager changes the activation code" --port 5 change-code --new-code-file "$TMP/new-code"
export TORVEX_CODE=87654321
step "... and the new code works" --port 5 status

echo
echo "Left in $OUT:"
for f in cfe-venda.xml cfe-cancelamento.xml sat-log.txt torvex.log simulator.txt; do
  [ -s "$OUT/$f" ] && printf '  %-22s %7d bytes\n' "$f" "$(wc -c <"$OUT/$f")"
done
echo "  requests.txt           what the device received, one request per line"
if [ -f "$OUT/torvex.log" ] && grep -qw -e 12345678 -e 87654321 "$OUT/torvex.log"; then
  echo "  note: an activation code appears in clear in torvex.log"
fi
