#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvex-gadget on a plain folder given as --configfs: what up writes (the tree,
# the USB identity and serial number, the function linked into the
# configuration, the controller written to UDC), that up refuses a second time
# and with no controller, and that down leaves nothing, twice over.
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
mkdir -p "$cfg" "$work/sys/class/udc/musb-hdrc.2.auto" "$work/empty-sys/class/udc"
g=$cfg/usb_gadget/torvex

# The controller: the first of the board's, as the default finds it.
check "up" env TORVEX_SYSFS_ROOT="$work/sys" "$gadget_tool" up --serial 900123456 --configfs "$cfg"
check "identity 0525:a4a7, USB 2.0" bash -c "$(declare -f has); g=$g; has idVendor 0x0525 && has idProduct 0xa4a7 && has bcdUSB 0x0200"
check "the serial number and torvex's own strings" bash -c "$(declare -f has); g=$g
  has strings/0x409/serialnumber 900123456 && has strings/0x409/manufacturer torvex &&
  has strings/0x409/product 'torvex SAT simulator'"
check "one configuration, one acm.usb0 function" test -d "$g/functions/acm.usb0" -a -d "$g/configs/c.1"
check "acm.usb0 linked into the configuration" \
  test "$(readlink "$g/configs/c.1/acm.usb0")" = "$g/functions/acm.usb0"
check "the controller written to UDC" bash -c "$(declare -f has); g=$g; has UDC musb-hdrc.2.auto"
check "nothing else in the tree" test "$(cd "$g" && find . | sort | tr '\n' ' ')" = \
  ". ./UDC ./bDeviceClass ./bDeviceProtocol ./bDeviceSubClass ./bcdDevice ./bcdUSB ./configs ./configs/c.1 ./configs/c.1/MaxPower ./configs/c.1/acm.usb0 ./configs/c.1/strings ./configs/c.1/strings/0x409 ./configs/c.1/strings/0x409/configuration ./functions ./functions/acm.usb0 ./idProduct ./idVendor ./strings ./strings/0x409 ./strings/0x409/manufacturer ./strings/0x409/product ./strings/0x409/serialnumber "

before=$(cd "$cfg" && find . -exec stat -c '%n %s %Y' {} + | sort)
"$gadget_tool" up --udc other.udc --configfs "$cfg" >"$work/again.txt" 2>&1
status=$?
check "up a second time refused" test "$status" -ne 0
check "  with a message naming the gadget" grep -q "there already" "$work/again.txt"
check "  and the gadget as it was" test "$(cd "$cfg" && find . -exec stat -c '%n %s %Y' {} + | sort)" = "$before"

check "down" "$gadget_tool" down --configfs "$cfg"
check "down leaves nothing" test -z "$(ls -A "$cfg")"
check "down with nothing there is no error" "$gadget_tool" down --configfs "$cfg"

TORVEX_SYSFS_ROOT="$work/empty-sys" "$gadget_tool" up --configfs "$cfg" >"$work/noudc.txt" 2>&1
status=$?
check "up with no controller refused" test "$status" -ne 0
check "  saying so" grep -q "no USB device controller" "$work/noudc.txt"
check "  leaving nothing" test -z "$(ls -A "$cfg")"

# --udc names the controller; the default serial is the simulator's.
check "up --udc" "$gadget_tool" up --udc dummy_udc.0 --configfs "$cfg"
check "  that controller, the default serial" bash -c "$(declare -f has); g=$g
  has UDC dummy_udc.0 && has strings/0x409/serialnumber 900004019"
check "  then down leaves nothing" bash -c "'$gadget_tool' down --configfs '$cfg' && test -z \"\$(ls -A '$cfg')\""

"$gadget_tool" sideways >/dev/null 2>&1
check "an unknown action is a usage error (2)" test $? -eq 2

echo "torvex-gadget: $failures failed"
[ "$failures" -eq 0 ]
