#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes fake USB serial devices visible to Wine's SetupAPI, so that the DLL's
# discovery runs for real: each device becomes a key under
# HKLM\System\CurrentControlSet\Enum\USB of the Ports class, with its
# HardwareID and a "Device Parameters" subkey holding PortName.
#
# usage: fake_sats.sh WINEPREFIX [ITEM...]
#
# Every call replaces the devices a previous call made in that prefix, so the
# ITEMs are exactly the devices attached afterwards; no ITEM: nothing attached.
#   SERIAL=COMn                  a SAT:  USB\VID_0525&PID_A4A7\SERIAL,
#                                HardwareID USB\VID_0525&PID_A4A7&REV_0100
#   mixed:SERIAL=COMn            a SAT whose HardwareID is mixed case
#                                (USB\Vid_0525&Pid_a4a7&Rev_0100)
#   composite:ID=COMn            an interface of a composite SAT:
#                                USB\VID_0525&PID_A4A7&MI_00\ID
#   foreign:SERIAL=COMn          the SAT's instance identifier with a foreign
#                                HardwareID (USB\VID_1234&PID_5678&REV_0100)
#   other:VVVV:PPPP:SERIAL=COMn  another vendor's USB serial device
#   noport:SERIAL                a SAT whose key has no PortName
# Any ITEM=COMn may end in @PATH: $WINEPREFIX/dosdevices/comn then links to
# PATH (a simulator's pseudo-terminal), replacing an older link.
#
# Members come in the registry's key order: by device key (VID_0403... before
# VID_0525&PID_A4A7 before VID_0525&PID_A4A7&MI_00), then by SERIAL, so pick
# serial numbers in the order the test wants.
#
# Runs `wine regedit` itself with its output in $WINEPREFIX/torvex-fake-sats.log.
# Start `wineserver -p60` for the prefix first (Wine's services keep the first
# wine process's output open; see wine-notes.md).  Exit status 0 when imported.
set -euo pipefail

usage() {
    sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

[ $# -ge 1 ] || usage
case "$1" in -h | --help) usage ;; esac
prefix=$1
shift
[ -d "$prefix/drive_c" ] || {
    echo "fake_sats.sh: $prefix is not a Wine prefix (no drive_c)" >&2
    exit 2
}
export WINEPREFIX=$prefix

enum='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB'
ports_guid='{4D36E978-E325-11CE-BFC1-08002BE10318}'
state=$prefix/torvex-fake-sats.keys
reg_file=$prefix/drive_c/torvex-fake-sats.reg
sat='VID_0525&PID_A4A7'

# A REG_MULTI_SZ value with one string, as REGEDIT4 writes it.
multi_sz() {
    printf '%s\0\0' "$1" | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//'
}

declare -a device_keys=()
remember() {
    local k
    for k in "${device_keys[@]+"${device_keys[@]}"}"; do
        if [ "$k" = "$1" ]; then return 0; fi
    done
    device_keys+=("$1")
}

# device_key instance hardware_id port(empty: none)
device() {
    local key="$enum\\$1\\$2"
    remember "$1"
    printf '[%s]\n' "$key"
    printf '"Class"="Ports"\n"ClassGUID"="%s"\n' "$ports_guid"
    printf '"DeviceDesc"="USB serial device"\n'
    printf '"HardwareID"=hex(7):%s\n\n' "$(multi_sz "$3")"
    printf '[%s\\Device Parameters]\n' "$key"
    # REGEDIT4 strings escape a backslash (a port name such as pipe\NAME).
    if [ -n "$4" ]; then printf '"PortName"="%s"\n' "${4//\\/\\\\}"; fi
    printf '\n'
}

# The COM link of an item's "@PATH" part.
declare -a links=()

{
    printf 'REGEDIT4\n\n'
    if [ -f "$state" ]; then
        while IFS= read -r old; do
            if [ -n "$old" ]; then printf '[-%s\\%s]\n\n' "$enum" "$old"; fi
        done <"$state"
    fi
    for item in "$@"; do
        kind=sat
        entry=$item
        case "$item" in
            mixed:* | composite:* | foreign:* | other:* | noport:*)
                kind=${item%%:*}
                entry=${item#*:}
                ;;
        esac
        target=
        case "$entry" in *@*) target=${entry#*@}; entry=${entry%%@*} ;; esac
        port=
        case "$entry" in *=*) port=${entry#*=}; entry=${entry%%=*} ;; esac
        if [ "$kind" != noport ] && [ -z "$port" ]; then
            echo "fake_sats.sh: $item: no =COMn" >&2
            exit 2
        fi
        if [ -z "$entry" ]; then
            echo "fake_sats.sh: $item: no serial" >&2
            exit 2
        fi
        case "$kind" in
            sat) device "$sat" "$entry" 'USB\VID_0525&PID_A4A7&REV_0100' "$port" ;;
            mixed) device "$sat" "$entry" 'USB\Vid_0525&Pid_a4a7&Rev_0100' "$port" ;;
            composite) device "$sat&MI_00" "$entry" 'USB\VID_0525&PID_A4A7&REV_0100&MI_00' "$port" ;;
            foreign) device "$sat" "$entry" 'USB\VID_1234&PID_5678&REV_0100' "$port" ;;
            noport) device "$sat" "$entry" 'USB\VID_0525&PID_A4A7&REV_0100' "" ;;
            other)
                IFS=: read -r vid pid serial <<<"$entry"
                if [ -z "$vid" ] || [ -z "$pid" ] || [ -z "$serial" ]; then
                    echo "fake_sats.sh: $item: want other:VVVV:PPPP:SERIAL=COMn" >&2
                    exit 2
                fi
                device "VID_$vid&PID_$pid" "$serial" "USB\\VID_$vid&PID_$pid&REV_0100" "$port"
                ;;
        esac
        if [ -n "$target" ]; then links+=("$port" "$target"); fi
    done
} >"$reg_file"

if ! wine regedit /S 'C:\torvex-fake-sats.reg' >"$prefix/torvex-fake-sats.log" 2>&1; then
    echo "fake_sats.sh: wine regedit failed, see $prefix/torvex-fake-sats.log" >&2
    exit 1
fi
printf '%s\n' "${device_keys[@]+"${device_keys[@]}"}" >"$state"

i=0
while [ $i -lt ${#links[@]} ]; do
    name=$(printf '%s' "${links[$i]}" | tr 'A-Z' 'a-z')
    mkdir -p "$prefix/dosdevices"
    ln -sfn "${links[$((i + 1))]}" "$prefix/dosdevices/$name"
    i=$((i + 2))
done
