#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvex-gadget on a plain folder given as --configfs: what up writes (the tree,
# the USB identity, the CDC ACM class bytes and serial number, the power, the
# function linked into the configuration, the controller written to UDC, the
# tty of the function's port_num in the env file), that up refuses a second time,
# with no controller, a misspelled or busy one, a serial with letters and
# without configfs, that down refuses while a program holds the tty, that serve
# keeps an option's blanks, and that down leaves nothing, twice over.  (The
# real configfs: tests/usb-vm.)
#   gadget_test.sh PATH-TO-torvex-gadget
set -u
gadget_tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-gadget.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
has() { [ "$(cat "$g/$1" 2>/dev/null)" = "$2" ] || { echo "  $1: '$(cat "$g/$1" 2>/dev/null)', not '$2'"; return 1; }; }

cfg=$work/configfs
mkdir -p "$cfg" "$work/sys/class/udc/musb-hdrc.2.auto" "$work/sys-dummy/class/udc/dummy_udc.0" \
  "$work/empty-sys/class/udc" "$work/dev" "$work/run"
g=$cfg/usb_gadget/torvex
export TORVEX_GADGET_RUN_DIR=$work/run TORVEX_GADGET_DEV_DIR=$work/dev

# The controller: the first of the board's, as the default finds it; the kernel
# gives the function ttyGS1 (the board has a serial gadget of its own).
check "up" env TORVEX_SYSFS_ROOT="$work/sys" TORVEX_GADGET_PORT_NUM=1 "$gadget_tool" up --serial 900123456 --configfs "$cfg"
check "identity 0525:a4a7, USB 2.0" bash -c "$(declare -f has); g=$g; has idVendor 0x0525 && has idProduct 0xa4a7 && has bcdUSB 0x0200"
check "class 02, subclass 02, protocol 01 (CDC ACM: Windows' own usbser.sys)" bash -c "$(declare -f has); g=$g
  has bDeviceClass 0x02 && has bDeviceSubClass 0x02 && has bDeviceProtocol 0x01"
check "self-powered, 2 mA" bash -c "$(declare -f has); g=$g; has configs/c.1/bmAttributes 0xc0 && has configs/c.1/MaxPower 2"
check "the tty of port_num in the env file" test "$(cat "$work/run/env")" = "TORVEX_TTY=$work/dev/ttyGS1"
check "the serial number and torvex's own strings" bash -c "$(declare -f has); g=$g
  has strings/0x409/serialnumber 900123456 && has strings/0x409/manufacturer torvex &&
  has strings/0x409/product 'torvex SAT simulator'"
check "one configuration, one acm.usb0 function" test -d "$g/functions/acm.usb0" -a -d "$g/configs/c.1"
check "acm.usb0 linked into the configuration" \
  test "$(readlink "$g/configs/c.1/acm.usb0")" = "$g/functions/acm.usb0"
check "the controller written to UDC" bash -c "$(declare -f has); g=$g; has UDC musb-hdrc.2.auto"
check "nothing else in the tree" test "$(cd "$g" && find . | sort | tr '\n' ' ')" = \
  ". ./UDC ./bDeviceClass ./bDeviceProtocol ./bDeviceSubClass ./bcdDevice ./bcdUSB ./configs ./configs/c.1 ./configs/c.1/MaxPower ./configs/c.1/acm.usb0 ./configs/c.1/bmAttributes ./configs/c.1/strings ./configs/c.1/strings/0x409 ./configs/c.1/strings/0x409/configuration ./functions ./functions/acm.usb0 ./functions/acm.usb0/port_num ./idProduct ./idVendor ./strings ./strings/0x409 ./strings/0x409/manufacturer ./strings/0x409/product ./strings/0x409/serialnumber "

before=$(cd "$cfg" && find . -exec stat -c '%n %s %Y' {} + | sort)
"$gadget_tool" up --udc other.udc --configfs "$cfg" >"$work/again.txt" 2>&1
status=$?
check "up a second time refused" test "$status" -ne 0
check "  with a message naming the gadget" grep -q "there already" "$work/again.txt"
check "  and the gadget as it was" test "$(cd "$cfg" && find . -exec stat -c '%n %s %Y' {} + | sort)" = "$before"

# A stand-in for the simulator (or a getty) holding the tty.
: >"$work/dev/ttyGS1"
sleep 60 3<"$work/dev/ttyGS1" &
holder=$!
"$gadget_tool" down --configfs "$cfg" >"$work/held.txt" 2>&1
status=$?
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
check "down refused while a program holds the tty" test "$status" -eq 1
check "  naming it" grep -q "ttyGS1 is held by $holder (sleep)" "$work/held.txt"
check "  and the gadget as it was" test "$(cd "$cfg" && find . -exec stat -c '%n %s %Y' {} + | sort)" = "$before"

# serve: the tty of the env file; an option file's lines are arguments, blanks kept.
printf '%s\n' '# the shop' --emit 'xNome=Loja Modelo' '' --activated >"$work/options"
printf '#!/bin/sh\nfor a; do printf "[%%s]" "$a"; done; echo\n' >"$work/sim" && chmod +x "$work/sim"
TORVEX_SIM_OPTIONS_FILE=$work/options TORVEX_SIM=$work/sim NSERIE=900123456 SIM_OPTIONS='--quiet --seed 3' \
  "$gadget_tool" serve >"$work/serve.txt" 2>&1
check "serve runs the simulator on that tty, an option's blanks kept" grep -qxF \
  "[--port][$work/dev/ttyGS1][--serial][900123456][--state][/var/lib/torvex-sim/state][--emit][xNome=Loja Modelo][--activated][--quiet][--seed][3]" "$work/serve.txt"

check "down" "$gadget_tool" down --configfs "$cfg"
check "down leaves nothing" test -z "$(ls -A "$cfg")"
check "  nor the env file" test ! -e "$work/run/env"
check "down with nothing there is no error" "$gadget_tool" down --configfs "$cfg"

TORVEX_SYSFS_ROOT="$work/empty-sys" "$gadget_tool" up --configfs "$cfg" --udc-wait 0 >"$work/noudc.txt" 2>&1
status=$?
check "up with no controller refused" test "$status" -ne 0
check "  saying so" grep -q "no USB device controller" "$work/noudc.txt"
check "  leaving nothing" test -z "$(ls -A "$cfg")"

# --udc names the controller; the default serial is the simulator's.
check "up --udc" env TORVEX_SYSFS_ROOT="$work/sys-dummy" "$gadget_tool" up --udc dummy_udc.0 --configfs "$cfg"
check "  that controller, the default serial" bash -c "$(declare -f has); g=$g
  has UDC dummy_udc.0 && has strings/0x409/serialnumber 900004019"
check "  then down leaves nothing" bash -c "'$gadget_tool' down --configfs '$cfg' && test -z \"\$(ls -A '$cfg')\""

# Refused before anything is made: a misspelled controller, a busy one, letters
# in the serial, configfs not mounted and no --configfs.
mkdir -p "$cfg/usb_gadget/g1" && echo dummy_udc.0 >"$cfg/usb_gadget/g1/UDC"
refusals=(
  "a misspelled controller|no USB device controller named 'dumy_udc.0'|up --udc dumy_udc.0 --udc-wait 0 --configfs $cfg"
  "a busy controller|dummy_udc.0 is in use by the gadget $cfg/usb_gadget/g1|up --udc dummy_udc.0 --configfs $cfg"
  "letters in the serial|1 to 32 digits|up --serial 9000A4019 --configfs $cfg"
  "no configfs and no --configfs|configfs is not mounted at /sys/kernel/config|up"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r what message args <<<"$refusal"
  # shellcheck disable=SC2086
  TORVEX_SYSFS_ROOT="$work/sys-dummy" "$gadget_tool" $args >"$work/refused.txt" 2>&1
  status=$?
  if [ "$status" -eq 1 ] && grep -qF "$message" "$work/refused.txt" && [ ! -e "$g" ]; then
    ok "up refused with $what"
  else
    fail "up with $what: status $status, $(cat "$work/refused.txt")"
  fi
done
rm -rf "$cfg/usb_gadget"

"$gadget_tool" sideways >/dev/null 2>&1
check "an unknown action is a usage error (2)" test $? -eq 2

echo "torvex-gadget: $failures failed"
[ "$failures" -eq 0 ]
