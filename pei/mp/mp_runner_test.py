#!/usr/bin/env python3
"""The emulated machine's processors: runner --pei --cpus=COUNT.

  mp_runner_test.py --flash FD --runner RUNNER

Runs the PEI flash image's boot volume on the host build's runner with 1,
4, 64 and 288 processors, each AP a host thread.  Boardinit must read the
count from fw_cfg, Corewake must find every processor (x2APIC forced above
255), report each one's microcode once, and hand the run on to the DXE IPL
stand-in.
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


def check(runner, flash, count, work):
    log, _ = qemu_boot_test.host_run(runner, flash, work, "q35", ["--cpus=%d" % count])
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flash", required=True)
    parser.add_argument("--runner", required=True)
    args = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory() as work:
            for count in COUNTS:
                check(args.runner, args.flash, count, work)
    except qemu_boot_test.Failed as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
