#!/usr/bin/env python3
"""The emulated machine's processors against QEMU's: runner --pei --cpus.

  mp_runner_test.py --flash FD --runner RUNNER [--qemu QEMU]

Runs the PEI flash image's boot volume on the host build's runner with 1,
4, 64 and 288 processors, each AP a host thread.  Boardinit must read the
count from fw_cfg, Corewake must find every processor (x2APIC forced above
255), report each one's microcode once, and hand the run on to the DXE IPL
stand-in.  The same flash image then boots under QEMU (KVM when usable)
with -smp 1, 4 and 64 on q35: the processor lines and the HOB list's shape
(kinds, sizes, which range holds which) must be the runner's.
"""
import argparse
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (the runner's PEI run of a flash image)

COUNTS = [1, 4, 64, 288]
QEMU_COUNTS = [1, 4, 64]
MP_LINE = re.compile(r"^(MaxCpuCountInitialization: BootCpuCount.*|APIC MODE is \d|Force x2APIC mode!|"
                     r"MpInitLib: Find \d+ processors in system\.|CPU\[\d{4}\]: Microcode revision.*)$", re.M)


def check(runner, flash, count, work):
    """The runner's run with COUNT processors; returns (debug log, HOB text)."""
    log, hobs = qemu_boot_test.host_run(runner, flash, work, "q35", ["--cpus=%d" % count])
    expected = ["MaxCpuCountInitialization: BootCpuCount=%d mMaxCpuCount=%d" % (count, count),
                "APIC MODE is %d" % (2 if count > 255 else 1),
                "MpInitLib: Find %d processors in system." % count]
    if count > 255:
        expected.append("Force x2APIC mode!")
    for line in expected:
        if line not in log:
            raise qemu_boot_test.Failed("--cpus=%d: no '%s' on the debug port:\n%s" % (count, line, log[-3000:]))
    revisions = re.findall(r"CPU\[(\d{4})\]: Microcode revision", log)
    if [int(n) for n in revisions] != list(range(count)):
        raise qemu_boot_test.Failed("--cpus=%d: microcode lines for %s" % (count, revisions))
    print("--cpus=%d: every processor found" % count)
    return log, hobs


def compare_with_qemu(qemu, accel, flash, count, work, host_log, host_hobs):
    log = qemu_boot_test.boot_variant(qemu, "q35", accel, flash, work, "256", str(count))
    where = "q35/%s -smp %d" % (accel, count)
    if MP_LINE.findall(log) != MP_LINE.findall(host_log):
        raise qemu_boot_test.Failed("%s: the processor lines differ from runner --cpus=%d's:\n%s\n---- runner:\n%s"
                                    % (where, count, "\n".join(MP_LINE.findall(log)),
                                       "\n".join(MP_LINE.findall(host_log))))
    hobs = qemu_boot_test.hob_lines(log.split("DXE IPL stand-in: HOB list", 1)[-1])
    want = qemu_boot_test.shape(qemu_boot_test.hob_lines(host_hobs))
    if qemu_boot_test.shape(hobs) != want:
        raise qemu_boot_test.Failed("%s: the HOB list differs from runner --cpus=%d's:\n%s\n---- runner:\n%s"
                                    % (where, count, "\n".join(k + r for k, _, r in hobs), host_hobs))
    print("%s: the processors and the HOB list are the runner's" % where)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flash", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    args = parser.parse_args()
    try:
        qemu, accel = qemu_boot_test.qemu_and_accelerator(args.qemu)
        with tempfile.TemporaryDirectory() as work:
            for count in COUNTS:
                log, hobs = check(args.runner, args.flash, count, work)
                if count in QEMU_COUNTS:
                    compare_with_qemu(qemu, accel, args.flash, count, work, log, hobs)
    except qemu_boot_test.Failed as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
