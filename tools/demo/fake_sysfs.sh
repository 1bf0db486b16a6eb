#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A small sysfs tree with one SAT (USB CDC, vendor 0525, product A4A7) on ttyACM0,
# so that the library's automatic discovery and the port probing exports find
# the simulator without a real device.
#
#   fake_sysfs.sh DIR SERIAL PTY
#
# Makes DIR/sys (use it as TORVEX_SYSFS_ROOT) and DIR/ttyACM0 -> PTY (with
# TORVEX_DEV_DIR=DIR the library opens it).
set -eu
dir=$1 serial=$2 pty=$3
sys=$dir/sys dev=$dir/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
mkdir -p "$dev/1-1:1.0/tty/ttyACM0" "$sys/class/tty" "$sys/bus/usb/devices"
printf '0525\n' >"$dev/idVendor"
printf 'a4a7\n' >"$dev/idProduct"
printf '0100\n' >"$dev/bcdDevice"
printf '%s\n' "$serial" >"$dev/serial"
printf '02\n' >"$dev/bDeviceClass"
printf '2\n' >"$dev/bNumInterfaces"
printf '00\n' >"$dev/1-1:1.0/bInterfaceNumber"
ln -s ../.. "$dev/1-1:1.0/tty/ttyACM0/device"
ln -s "$dev/1-1:1.0/tty/ttyACM0" "$sys/class/tty/ttyACM0"
ln -s "$dev" "$sys/bus/usb/devices/1-1"
ln -s "$dev/1-1:1.0" "$sys/bus/usb/devices/1-1:1.0"
ln -s "$pty" "$dir/ttyACM0"
