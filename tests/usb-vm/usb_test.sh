#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real-USB scenario (scenario.py) in the test bed, for ctest and ./dev usb-test.
#   usb_test.sh SOURCE_DIR BUILD_DIR
# Status 77 (ctest: skipped), saying why, when this machine cannot run the test
# bed (no qemu, or the machine does not boot within its limit).
set -uo pipefail
source_dir=$(cd "$1" && pwd -P)
build_dir=$(cd "$2" && pwd -P)
vm=$source_dir/tests/usb-vm/usb-vm.sh
if ! reason=$("$vm" check); then
  echo "skipped: the USB test bed cannot run here: $reason"
  exit 77
fi
"$vm" prepare || { echo "skipped: the test bed's kernel could not be prepared"; exit 77; }
"$vm" run --source "$source_dir" "$build_dir" python3 "$source_dir/tests/usb-vm/scenario.py" "$source_dir" "$build_dir" \
  "$build_dir/usb-vm-results.txt"
status=$?
if [ "$status" -eq 125 ]; then
  echo "skipped: the test bed's machine did not reach the command (no boot within its limit, or its /init failed: see above)"
  exit 77
fi
exit "$status"
