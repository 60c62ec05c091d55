#!/usr/bin/env python3
"""Checks that the firmware build of the foundation defines every seam routine.

Each routine of include/base/hw.h is an instruction in firmware and a call
into the emulated machine on the host.  A routine added to the header with
only its host side would link in every host test and then fail the first
firmware image that uses it; this check fails at once instead.
"""
import argparse
import subprocess
import sys

from seam import seam_routines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", default="llvm-nm")
    parser.add_argument("--seam", required=True, help="include/base/hw.h")
    parser.add_argument("library", help="the firmware build's foundation library")
    args = parser.parse_args()

    wanted = seam_routines(args.seam)
    if not wanted:
        print("%s: no routines found" % args.seam)
        return 1
    result = subprocess.run([args.nm, "--defined-only", "--extern-only", args.library],
                            capture_output=True, text=True)
    if result.returncode != 0:
        print("%s: nm failed: %s" % (args.library, result.stderr.strip()))
        return 1
    defined = {line.split()[-1] for line in result.stdout.splitlines()
               if len(line.split()) >= 3}
    missing = sorted(wanted - defined)
    if missing:
        print("%s: seam routines without a firmware body: %s" % (args.library, ", ".join(missing)))
        return 1
    print("%s: all %d seam routines have firmware bodies" % (args.library, len(wanted)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
