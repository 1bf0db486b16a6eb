#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real Linux USB stack in a small virtual machine, for torvex's tests.
#
# Debian 12's own kernel (linux-image-amd64, fetched with apt-get download) boots
# under qemu with dummy_hcd: a USB device controller and a USB host controller
# joined inside one kernel.  A gadget made through configfs on the dummy UDC is
# enumerated by the same kernel as a real USB device (sysfs entries, cdc-acm's
# /dev/ttyACM*), and clearing its UDC is a real unplug.  The root is a busybox
# initramfs; the host's root is shared read-only over 9p and the command runs
# chrooted into it, with SHARED_DIR (the build tree) read-write at its own path,
# so the host's binaries run unchanged.  The machine's own /tmp and /run are
# empty tmpfs; a folder the command reads there on the host (a source tree in
# /tmp) is shared again at its own path with --source.
#
#   usb-vm.sh check                       can this machine run it? (status 0, or
#                                         the reason on standard output, status 1)
#   usb-vm.sh prepare                     kernel, modules, initramfs into the cache
#   usb-vm.sh run [--source DIR] SHARED_DIR COMMAND [ARG]...
#                                         boot, run COMMAND as root inside, exit with
#                                         its status: 124 the time limit passed, 125
#                                         the machine did not boot within its limit;
#                                         DIR is shared read-only at its own path
#
# Settings: TORVEX_USB_VM_CACHE [~/.cache/torvex-usb-vm], TORVEX_USB_VM_TIMEOUT
# (seconds for the whole run [240]), TORVEX_USB_VM_BOOT_LIMIT (seconds from qemu's
# start to the command's [60]), TORVEX_USB_VM_ACCEL (auto, kvm, tcg [auto: KVM when
# /dev/kvm opens and boots the guest within 15 s, else TCG, remembered]).
# No qemu outlives the script: it runs under setpriv --pdeathsig, and every way
# out stops it by its PID.
set -Eeuo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SELF=$HERE/$(basename "${BASH_SOURCE[0]}")
# (CI may run without HOME: the user's own home then.)
CACHE=${TORVEX_USB_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/torvex-usb-vm}
TIMEOUT=${TORVEX_USB_VM_TIMEOUT:-240}
BOOT_LIMIT=${TORVEX_USB_VM_BOOT_LIMIT:-60}
ACCEL=${TORVEX_USB_VM_ACCEL:-auto}
KVM_BOOT_LIMIT=15
QEMU=qemu-system-x86_64
# virtio and 9p for the shares, configfs, the gadget side, the host side.
MODULES="virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_acm cdc-acm"

note() { echo "usb-vm: $*" >&2; }
die() { note "$*"; exit 2; }

# ---------------------------------------------------------------- the guest's /init
write_init() {
  cat <<'INIT'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
stty -onlcr 2>/dev/null
# isa-debug-exit ends qemu at once.
halt_now() { sync; printf '\001' | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null; sleep 1; poweroff -f; }
die() { echo "usb-vm: $*"; dmesg | tail -n 30; echo 125 >/ctl/status; halt_now; }
while read -r m; do modprobe "$m" || die "modprobe $m failed"; done </etc/modules
echo /bin/modprobe >/proc/sys/kernel/modprobe
o=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$o" ctl /ctl || die "no control share"
IFS= read -r shared </ctl/shared
IFS= read -r source 2>/dev/null </ctl/source || source=""
IFS= read -r cwd </ctl/cwd
read -r limit </ctl/limit
r=/newroot
mount -t 9p -o "$o,ro,cache=loose" hostroot $r || die "no host root"
mount -t proc proc $r/proc
mount -t sysfs sysfs $r/sys
mount -t configfs configfs $r/sys/kernel/config || die "no configfs"
mount -t devtmpfs devtmpfs $r/dev
mkdir -p $r/dev/pts $r/dev/shm
# What udev would make: the descriptor links bash's process substitution uses.
ln -s /proc/self/fd $r/dev/fd
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $r/dev/pts
mount -t tmpfs -o mode=1777 tmpfs $r/dev/shm
mount -t tmpfs -o mode=755 tmpfs $r/run
mount -t tmpfs -o mode=1777 tmpfs $r/tmp
# A folder inside the machine's own /tmp is made there first; the build tree
# may be inside the source tree, so the source goes first.
if [ -n "$source" ]; then
  mkdir -p "$r$source" 2>/dev/null
  mount -t 9p -o "$o,ro,cache=loose" source "$r$source" || die "cannot mount $source"
fi
mkdir -p "$r$shared" 2>/dev/null
mount -t 9p -o "$o,cache=mmap" shared "$r$shared" || die "cannot mount $shared"
cp /ctl/cmd $r/run/usb-vm-cmd
read -r up _ </proc/uptime
echo "usb-vm: up after ${up}s: kernel $(uname -r), UDC $(ls /sys/class/udc | tr '\n' ' ')"
: >/ctl/started
chroot $r /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root USER=root TERM=dumb LANG=C.UTF-8 TORVEX_USB_VM=1 /bin/bash /run/usb-vm-cmd </dev/null &
command=$!
( sleep "$limit"; echo "usb-vm: the command ran for ${limit}s: stopped"; echo 124 >/ctl/status; halt_now ) &
watchdog=$!
wait $command
status=$?
kill $watchdog 2>/dev/null
echo "$status" >/ctl/status
dmesg >/ctl/dmesg
halt_now
INIT
}

# ---------------------------------------------------------------- check, prepare
check() {
  command -v "$QEMU" >/dev/null || { echo "no $QEMU (apt-get install qemu-system-x86)"; return 1; }
  command -v busybox >/dev/null && ! ldd "$(command -v busybox)" >/dev/null 2>&1 ||
    { echo "no static busybox (apt-get install busybox-static)"; return 1; }
  local t
  for t in cpio dpkg-deb setpriv gzip flock; do
    command -v $t >/dev/null || { echo "no $t"; return 1; }
  done
  [ -f "$CACHE/stamp" ] || apt-cache show linux-image-amd64 >/dev/null 2>&1 ||
    { echo "apt cannot find linux-image-amd64 (apt-get update)"; return 1; }
}

kernel_deb() {
  local found
  found=$(ls -t "$CACHE"/debs/linux-image-*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$found" ]; then
    local package
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
    [ -n "$package" ] || die "cannot tell linux-image-amd64's kernel package (apt-get update)"
    mkdir -p "$CACHE/debs"
    note "fetching $package with apt-get download"
    (cd "$CACHE/debs" && apt-get download -q "$package" >&2 2>/dev/null) || die "apt-get download $package failed"
    found=$(ls -t "$CACHE"/debs/linux-image-*.deb | head -n 1)
  fi
  echo "$found"
}

# The kernel's ELF image out of the bzImage, when it has a PVH entry (qemu boots
# it without the decompressor: seconds saved under TCG).
extract_vmlinux() {  # BZIMAGE OUT
  local setup offset length start
  setup=$(od -An -t u1 -j $((0x1f1)) -N 1 "$1" | tr -d ' ')
  offset=$(od -An -t u4 -j $((0x248)) -N 4 "$1" | tr -d ' ')
  length=$(od -An -t u4 -j $((0x24c)) -N 4 "$1" | tr -d ' ')
  start=$(((setup + 1) * 512 + offset))
  [ "$(tail -c +$((start + 1)) "$1" | head -c 6 | od -An -t x1 | tr -d ' \n')" = fd377a585a00 ] || return 1
  tail -c +$((start + 1)) "$1" | head -c "$length" | xz -dc --single-stream >"$2" 2>/dev/null || true
  [ "$(head -c 4 "$2" | od -An -t x1 | tr -d ' \n')" = 7f454c46 ] || return 1
  LC_ALL=C grep -qaP '\x04\x00\x00\x00[\x04\x08]\x00\x00\x00\x12\x00\x00\x00Xen\x00' "$2"
}

# A newc archive of /dev/console alone, written by hand (mknod would need root),
# so that the kernel gives /init a console; the kernel reads archives one after
# another.
console_archive() {
  local ino=1
  entry() {  # NAME MODE NLINK MAJOR MINOR
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%s\0' \
      $ino "$2" 0 0 "$3" 0 0 0 0 "$4" "$5" $((${#1} + 1)) 0 "$1"
    head -c $(((4 - (110 + ${#1} + 1) % 4) % 4)) /dev/zero
    ino=$((ino + 1))
  }
  entry dev $((0040755)) 2 0 0
  entry dev/console $((0020600)) 1 5 1
  entry 'TRAILER!!!' 0 1 0 0
}

# The modules asked for and all they depend on, as modules.dep lists them.
module_files() {  # MODULES.DEP
  local m
  for m in $MODULES; do
    awk -v want="${m//-/_}" -F: '{ n = $1; sub(/.*\//, "", n); sub(/\.ko(\.[a-z]+)?$/, "", n); gsub(/-/, "_", n)
      if (n == want) { print $1; gsub(/^ +/, "", $2); if ($2 != "") print $2; exit } }' "$1" | tr ' ' '\n'
  done | awk 'NF && !seen[$0]++'
}

# Runs side by side share the cache: prepare holds it alone, a run shares it
# (its files stay as they are until the run ends).
lock_cache() {  # -x or -s
  mkdir -p "$CACHE"
  exec 9>>"$CACHE/lock"
  flock "$1" 9
}

prepare() {
  check >/dev/null || die "$(check)"
  lock_cache -x
  local deb busybox key
  deb=$(kernel_deb)
  busybox=$(command -v busybox)
  key=$({ sha256sum <"$SELF"; sha256sum <"$deb"; sha256sum <"$busybox"; } | sha256sum | cut -d' ' -f1)
  [ "$(cat "$CACHE/stamp" 2>/dev/null)" = "$key" ] && [ -f "$CACHE/initramfs.img" ] && return 0
  note "preparing from $(basename "$deb")"
  rm -rf "$CACHE"/prepare.*
  local work
  work=$(mktemp -d "$CACHE/prepare.XXXXXX")
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards --no-anchored 'vmlinuz-*' '*/modules/*'
  local vmlinuz kver mods
  vmlinuz=$(find "$work" -path '*/boot/vmlinuz-*' -type f | head -n 1)
  [ -n "$vmlinuz" ] || die "no kernel in $deb"
  kver=${vmlinuz##*/vmlinuz-}
  mods=$(find "$work" -type d -path "*/lib/modules/$kver" | head -n 1)
  "$busybox" depmod -b "${mods%/lib/modules/$kver}" "$kver"
  local root=$work/root f
  mkdir -p "$root"/{bin,etc,proc,sys,dev,ctl,newroot} "$root/lib/modules/$kver"
  cp "$busybox" "$root/bin/busybox"
  for f in $("$busybox" --list); do [ "$f" = busybox ] || ln -sf busybox "$root/bin/$f"; done
  while read -r f; do
    mkdir -p "$root/lib/modules/$kver/$(dirname "$f")"
    case $f in
      *.xz) xz -dc "$mods/$f" >"$root/lib/modules/$kver/${f%.xz}" ;;
      *) cp "$mods/$f" "$root/lib/modules/$kver/$f" ;;
    esac
  done < <(module_files "$mods/modules.dep")
  "$busybox" depmod -b "$root" "$kver"
  printf '%s\n' $MODULES >"$root/etc/modules"
  write_init >"$root/init"
  chmod 755 "$root/init"
  { console_archive; (cd "$root" && find . ! -name . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet); } |
    gzip -6 >"$work/initramfs.img"
  rm -f "$CACHE/vmlinux"
  extract_vmlinux "$vmlinuz" "$work/vmlinux" && mv "$work/vmlinux" "$CACHE/vmlinux"
  cp "$vmlinuz" "$CACHE/vmlinuz"
  mv "$work/initramfs.img" "$CACHE/initramfs.img"
  echo "$kver" >"$CACHE/kernel-version"
  echo "$key" >"$CACHE/stamp"
  rm -rf "$work"
}

# ---------------------------------------------------------------- run
qemu_pid="" rundir=""
stop_qemu() {
  if [ -n "$qemu_pid" ]; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
  fi
}
clean_up() { stop_qemu; [ -z "$rundir" ] || rm -rf "$rundir"; rundir=""; }

kvm_opens() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] &&
    echo quit | "$QEMU" -machine none -accel kvm -nodefaults -display none -monitor stdio >/dev/null 2>&1
}

# One boot under ACCEL; the command must start within LIMIT seconds.  Sets
# boot_end: done, slow (no start within LIMIT) or timeout; and boot_seconds.
boot_end="" boot_seconds=""
boot() {  # ACCEL LIMIT SHARED [SOURCE]
  local accel=$1 limit=$2 cpu=max opt=tcg,thread=multi kernel=$CACHE/vmlinuz firmware=() source=()
  [ -z "${4:-}" ] ||
    source=(-virtfs "local,path=$4,mount_tag=source,security_model=none,readonly=on,multidevs=remap")
  [ "$accel" = kvm ] && cpu=host opt=kvm
  [ -f "$CACHE/vmlinux" ] && kernel=$CACHE/vmlinux
  [ -f /usr/share/qemu/qboot.rom ] && firmware=(-bios /usr/share/qemu/qboot.rom)
  rm -f "$rundir"/{status,started,dmesg}
  local start=$EPOCHREALTIME
  setpriv --pdeathsig KILL -- "$QEMU" -nodefaults -no-user-config -nographic -no-reboot \
    -machine pc -accel "$opt" -cpu "$cpu" -smp 2 -m 512 "${firmware[@]}" \
    -kernel "$kernel" -initrd "$CACHE/initramfs.img" \
    -append "console=ttyS0 loglevel=4 panic=-1 edd=off 8250.nr_uarts=1" \
    -chardev stdio,id=console,signal=off -serial chardev:console -monitor none \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$3,mount_tag=shared,security_model=none,multidevs=remap" "${source[@]}" \
    -virtfs "local,path=$rundir,mount_tag=ctl,security_model=none" </dev/null &
  qemu_pid=$!
  boot_end=""
  local now
  while [ -z "$boot_end" ]; do
    now=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print int(b - a) }')
    if ! kill -0 "$qemu_pid" 2>/dev/null; then boot_end=done
    elif [ ! -e "$rundir/started" ] && [ "$now" -ge "$limit" ]; then boot_end=slow
    elif [ "$now" -ge "$TIMEOUT" ]; then boot_end=timeout
    else sleep 0.1; fi
  done
  [ ! -e "$rundir/started" ] ||
    boot_seconds=$(awk -v a="$start" -v b="$(stat -c %.3Y "$rundir/started")" 'BEGIN { printf "%.2f", b - a }')
  stop_qemu
}

run() {
  local shared source=""
  if [ "${1:-}" = --source ]; then
    source=$(cd "${2:-}" && pwd -P) || die "no folder ${2:-}"
    shift 2
  fi
  [ $# -ge 2 ] || die "usage: usb-vm.sh run [--source DIR] SHARED_DIR COMMAND [ARG]..."
  shared=$(cd "$1" && pwd -P) || die "no folder $1"
  shift
  prepare
  lock_cache -s
  trap clean_up EXIT
  trap 'clean_up; exit 130' INT
  trap 'clean_up; exit 143' TERM HUP
  rundir=$(mktemp -d "${TMPDIR:-/tmp}/torvex-usb-vm.XXXXXX")
  local cwd here
  cwd=$shared here=$(pwd -P)
  case $here/ in "$shared"/*) cwd=$here ;; esac
  printf '%s\n' "$shared" >"$rundir/shared"
  printf '%s\n' "$source" >"$rundir/source"
  printf '%s\n' "$cwd" >"$rundir/cwd"
  echo $((TIMEOUT - 10)) >"$rundir/limit"
  { printf 'cd -- %q || exit 126\nset --' "$cwd"; printf ' %q' "$@"; printf '\nexec "$@"\n'; } >"$rundir/cmd"

  local accel=$ACCEL memo
  memo=$CACHE/accel-$(uname -r | tr -c 'A-Za-z0-9._\n-' _)
  if [ "$accel" = auto ]; then
    if ! kvm_opens; then accel=tcg
    elif [ "$(cat "$memo" 2>/dev/null)" = tcg ]; then accel=tcg
    else
      boot kvm "$KVM_BOOT_LIMIT" "$shared" "$source"
      if [ "$boot_end" = slow ]; then
        note "KVM did not boot the guest in ${KVM_BOOT_LIMIT}s: TCG from now on ($memo)"
        echo tcg >"$memo"
        accel=tcg
      else
        echo kvm >"$memo"
        accel=done-kvm
      fi
    fi
  fi
  [ "$accel" = done-kvm ] || boot "$accel" "$BOOT_LIMIT" "$shared" "$source"
  local status=125
  [ -s "$rundir/status" ] && status=$(cat "$rundir/status")
  case $boot_end in
    slow) note "the machine did not reach the command within ${BOOT_LIMIT}s"; status=125 ;;
    timeout) note "no end after ${TIMEOUT}s: the machine was stopped"; status=124 ;;
  esac
  [ -z "$boot_seconds" ] || note "accel ${accel#done-}, boot ${boot_seconds}s (qemu start to command start), status $status"
  clean_up
  trap - EXIT INT TERM HUP
  return "$status"
}

case ${1:-} in
  check) check ;;
  prepare) prepare ;;
  run) shift; run "$@" ;;
  *) sed -n '14,20p' "$SELF" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
