#!/usr/bin/env bash
# A day at a shop: libtorvex.so drives the SAT simulator through torvex-cli.
#   tools/demo/run-demo.sh <linux build dir>      (./dev demo runs it after building)
# The decoded documents, the library's log and the requests the device saw are
# left in <build dir>/demo-output/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/linux}
[ -d "$BUILD" ] || { echo "run-demo: no build folder $BUILD (build first: ./dev build)" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
CLI=$BUILD/torvex-cli
SIM=$BUILD/torvex-sim
[ -x "$SIM" ] || SIM=$BUILD/tools/sim/torvex-sim
for tool in "$CLI" "$SIM"; do
  [ -x "$tool" ] || { echo "run-demo: $tool is missing (build first: ./dev build)" >&2; exit 1; }
done

CODE=12345678           # activation code until the change near the end of the day
NEW_CODE=87654321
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

# The simulator links $TMP/COM5 to its pseudo-terminal; the library opens
# $TORVEX_DEV_DIR/COM5 for port 5.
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
export TORVEX_DEV_DIR=$TMP

# The same device as a USB CDC port (vendor 0525, product A4A7) in a small sysfs
# tree, so that automatic discovery and the port probing exports find it as ttyACM0.
make_sysfs() {
  local sys=$TMP/sys dev=$TMP/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
  mkdir -p "$dev/1-1:1.0/tty/ttyACM0" "$sys/class/tty" "$sys/bus/usb/devices"
  printf '0525\n' >"$dev/idVendor"
  printf 'a4a7\n' >"$dev/idProduct"
  printf '0100\n' >"$dev/bcdDevice"
  printf '%s\n' "$SERIAL" >"$dev/serial"
  printf '02\n' >"$dev/bDeviceClass"
  printf '2\n' >"$dev/bNumInterfaces"
  printf '00\n' >"$dev/1-1:1.0/bInterfaceNumber"
  ln -s ../.. "$dev/1-1:1.0/tty/ttyACM0/device"
  ln -s "$dev/1-1:1.0/tty/ttyACM0" "$sys/class/tty/ttyACM0"
  ln -s "$dev" "$sys/bus/usb/devices/1-1"
  ln -s "$dev/1-1:1.0" "$sys/bus/usb/devices/1-1:1.0"
  ln -s "$PTY" "$TMP/ttyACM0"
}
make_sysfs
export TORVEX_SYSFS_ROOT=$TMP/sys

SIGN_AC=$(sed -n 's:.*<signAC>\(.*\)</signAC>.*:\1:p' "$ROOT/examples/venda.xml" | head -n 1)

# One torvex-cli process runs the whole day with one loaded library; each
# command gets a fresh session number from GeraNumeroSessao.
cat >"$OUT/day.txt" <<EOF
# A day at a shop (run by tools/demo/run-demo.sh).
# Morning: is the SAT there, activate it, tie it to the point-of-sale software.
ConsultarSAT
AtivarSAT 1 $CODE $CNPJ 35
AssociarAssinatura $CODE $CNPJ$CNPJ '$SIGN_AC'
ConsultarStatusOperacional $CODE
# A sale of one item, then its cancellation by the access key from the sale's reply.
EnviarDadosVenda $CODE '@$ROOT/examples/venda.xml' --save-base64 '$OUT/cfe-venda.xml'
CancelarUltimaVenda $CODE \$LAST_KEY '@$ROOT/examples/cancelamento.xml' --save-base64 '$OUT/cfe-cancelamento.xml'
ConsultarNumeroSessao $CODE \$LAST_SALE_SESSION
# Evening: the device's log, blocking and unblocking, a new activation code.
ExtrairLogs $CODE --save-base64 '$OUT/sat-log.txt'
BloquearSAT $CODE
DesbloquearSAT $CODE
TrocarCodigoDeAtivacao $CODE 1 $NEW_CODE $NEW_CODE
TesteFimAFim $NEW_CODE '@$ROOT/examples/venda.xml'
EOF

echo "== torvex demo: a day at a shop against the SAT simulator (serial $SERIAL)"
echo "   library    $BUILD/libtorvex.so"
echo "   simulator  $SIM on $PTY, linked as $TMP/COM5 and $TMP/ttyACM0"
echo "   commands   $OUT/day.txt"
"$CLI" --port 5 --log "$OUT/torvex.log" --session auto --script "$OUT/day.txt"

echo
echo "== automatic discovery: no port chosen, the library finds the SAT on the USB bus"
"$CLI" --session auto ConsultarSAT -- GetPortaSAT "$SERIAL" "$NEW_CODE" -- GetMapaPortasSAT "$NEW_CODE"

echo
echo "== demo output in $OUT"
for f in cfe-venda.xml cfe-cancelamento.xml sat-log.txt torvex.log day.txt simulator.txt; do
  if [ -s "$OUT/$f" ]; then
    printf '   %-22s %7d bytes\n' "$f" "$(wc -c <"$OUT/$f")"
  else
    printf '   %-22s (empty or missing)\n' "$f"
  fi
done
echo "   requests.txt           what the device received, one request per line"
if [ -f "$OUT/torvex.log" ]; then
  if grep -qw -e "$CODE" -e "$NEW_CODE" "$OUT/torvex.log"; then
    echo "   note: an activation code appears in clear in torvex.log"
  else
    echo "   torvex.log shows no activation code in clear"
  fi
fi
