#!/usr/bin/env bash
# The run command: builds the host build and runs the foundation self-check,
# which starts the probe image on the emulated machine and prints what it
# wrote to the debug port.  Arguments go to the self-check (see --help).
#
#   run.sh --pei [--machine=pc|q35] [--tcg]
#       builds the firmware build's PEI flash image and boots it under QEMU
#       (KVM when /dev/kvm is usable, else or with --tcg TCG), showing the
#       debug port as it runs; exit status 0 when the boot reached the DXE
#       IPL stand-in.
set -u
cd "$(dirname "$0")/.."
. scripts/deps.sh

# build PRESET TARGET: configures and builds TARGET of PRESET, or prints
# the end of the build log and exits.
build () {
  local log=build/$1/run-build.log
  mkdir -p "build/$1"
  if ! { cmake --preset "$1" && cmake --build --preset "$1" -j "${JOBS:-$(nproc)}" --target "$2"; } >"$log" 2>&1; then
    echo "run.sh: the $1 build failed; end of $log:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

if [ "${1:-}" = "--pei" ]; then
  shift
  machine=pc
  accel=kvm
  { [ -r /dev/kvm ] && [ -w /dev/kvm ]; } || accel=tcg
  for arg in "$@"; do
    case $arg in
      --machine=pc|--machine=q35) machine=${arg#--machine=} ;;
      --tcg) accel=tcg ;;
      *) echo "usage: run.sh --pei [--machine=pc|q35] [--tcg]" >&2; exit 2 ;;
    esac
  done
  ensure_packages "${HOST_PACKAGES[@]}" "${FIRMWARE_PACKAGES[@]}" qemu-system-x86 || exit 1
  build firmware pei_fd
  echo "run.sh: booting build/firmware/bin/pei.fd on $machine with $accel; the debug port follows" >&2
  timeout 120 qemu-system-x86_64 -machine "$machine" -accel "$accel" -cpu max -m 256 -nodefaults -display none \
    -no-reboot -bios build/firmware/bin/pei.fd -debugcon stdio -global isa-debugcon.iobase=0x402 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null
  status=$?
  # isa-debug-exit: (value << 1) | 1, values of platform/sec/firmware/sec_layout.h.
  case $status in
    33) echo; echo "run.sh: PEI reached the DXE IPL stand-in" >&2; exit 0 ;;
    65) echo; echo "run.sh: the SEC found no PEI core to enter" >&2 ;;
    67) echo; echo "run.sh: a processor exception stopped the boot" >&2 ;;
    124) echo; echo "run.sh: no end after 120 s (an assertion waits for ever)" >&2 ;;
    *) echo; echo "run.sh: QEMU ended with status $status" >&2 ;;
  esac
  exit 1
fi

ensure_packages "${HOST_PACKAGES[@]}" || exit 1
build host selfcheck
exec build/host/tools/selfcheck/selfcheck "$@"
