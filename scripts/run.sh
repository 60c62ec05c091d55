#!/usr/bin/env bash
# The run command: builds the host build and boots the emulated machine into
# the Shell, with examples/ mapped (read-only) as FS0 and the example tools
# as FS1; the variables are kept in build/run/vars.bin.  See --help.
#
#   run.sh --pei [--machine=pc|q35] [--tcg]
#       builds the firmware build's PEI flash image and boots it under QEMU
#       (KVM when /dev/kvm is usable, else or with --tcg TCG), showing the
#       debug port as it runs; exit status 0 when the boot reached the DXE
#       IPL stand-in.
#   run.sh --selfcheck [ARGUMENT]...
#       runs the foundation self-check instead (the probe image).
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

usage () {
  cat <<'USAGE'
usage: run.sh [-- SHELL-ARGUMENT...]
       run.sh --pei [--machine=pc|q35] [--tcg]
       run.sh --selfcheck [ARGUMENT]...

Boots the emulated machine into the Shell.  FS0 is the repository's
examples/ folder (read-only): startup.nsh greets you after the countdown,
and args.nsh, variables.nsh and nested.nsh are sample scripts.  FS1 holds
the example tools (say.efi, check.efi).  Variables are kept in
build/run/vars.bin.  Arguments after -- go to the shell, for example
  bash scripts/run.sh -- -nostartup
  bash scripts/run.sh -- -nomap -exit fs0:\args.nsh one "two words"

On a terminal the shell reads your keys.  To leave, type exit, or press
Ctrl-] (the run ends at once).

With standard input not a terminal, its bytes are the keys (a new line is
Enter; the first key ends the countdown), for example
  printf '\nargs.nsh a b\n' | bash scripts/run.sh
and the run ends when the keys are used up (exit status 124).
USAGE
}

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  usage
  exit 0
fi
if [ "${1:-}" = "--selfcheck" ]; then
  shift
  ensure_packages "${HOST_PACKAGES[@]}" || exit 1
  build host selfcheck
  exec build/host/tools/selfcheck/selfcheck "$@"
fi
if [ $# -gt 0 ]; then
  if [ "$1" != "--" ]; then
    usage >&2
    exit 2
  fi
  shift
fi

ensure_packages "${HOST_PACKAGES[@]}" || exit 1
build host runner
build host Shell
build host ShellCheck
run=build/run
mkdir -p "$run/tools/efi/tools"
cp build/host/bin/ShellCheck.so "$run/tools/efi/tools/say.efi"
cp build/host/bin/ShellCheck.so "$run/tools/efi/tools/check.efi"
cp build/host/bin/Shell.so "$run/tools/Shell.efi"
runner=(build/host/bin/runner --read-only-fs examples --fs "$run/tools" --vars "$run/vars.bin")
if [ -t 0 ] && [ -t 1 ]; then
  exec "${runner[@]}" "$run/tools/Shell.efi" "$@"
fi
# Keys from the pipe: the runner reads them from a file.
keys=$(mktemp "${TMPDIR:-/tmp}/run-keys.XXXXXX")
trap 'rm -f "$keys"' EXIT
cat >"$keys"
"${runner[@]}" --keys "$keys" "$run/tools/Shell.efi" "$@"
