#!/usr/bin/env python3
"""The shell's Level2 file commands on an independent UEFI platform's FAT.

Debian's u-boot for QEMU's x86-64 machine starts the firmware build's
Shell.efi from the FAT system partition of a GPT disk (as uboot_shell.py
does) with a script that makes directories, copies a file and a tree,
deletes a file and a tree, renames, changes an attribute, lists and shows
the volume.  u-boot's own FAT driver does the file-system work.  Afterwards
the partition is read with other tools: fsck.fat -n must find it clean, and
mtools must read the tree the script made, with the copied bytes.  What the
platform's file protocol refuses (u-boot renames nothing and keeps no
attributes) is reported, not failed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402
import uboot_shell  # noqa: E402

SCRIPT = ("fs0:\r\n"
          "mkdir lvl2\\sub\\deep lvl2\\gone\r\n"
          "cp data.txt lvl2\\sub\\copy.txt\r\n"
          "cp -r tree lvl2\r\n"
          "rm -q junk\r\n"
          "rm -q lvl2\\gone\r\n"
          "mv lvl2\\sub\\copy.txt lvl2\\sub\\renamed.txt\r\n"
          "attrib +r data.txt\r\n"
          "attrib data.txt\r\n"
          "ls -a lvl2\\sub\r\n"
          "ls -r lvl2\\tree\r\n"
          "vol\r\n"
          "ls nothere.txt\r\n")
DATA = "level two data\r\n" * 300
TREE = {"a.txt": "alpha\r\n", "b.txt": "bravo " * 1000}

EXPECT = [
    r"FS0:\\> mkdir lvl2\\sub\\deep lvl2\\gone",
    # cp is silent in a script: no "Copying" lines, only the closing mark.
    r"cp data\.txt lvl2\\sub\\copy\.txt\n- \[ok\]",
    r"cp -r tree lvl2\n- \[ok\]",
    r"Directory of: FS0:\\lvl2\\sub\\",
    r"Directory of: FS0:\\lvl2\\tree\\",
    r"b\.txt",
    r"bytes total disk space",
    r"bytes in each allocation unit",
    r"ls: File Not Found - 'nothere\.txt'",
]
NOT_EXPECTED = [r"ASSERT", r"Delete error", r"failed to open with create", r"IO Error"]
# Refusals of u-boot's file protocol, and what they say it lacks.
PLATFORM = [
    (r"mv: Status: ", "renames through the file information (mv on one volume)"),
    (r"attrib: File access error|Attrib: [D ][A ][S ][H ]  data\.txt",
     "attribute changes through the file information (attrib +r took no effect)"),
    (r"00/00/1980", "file times (every entry lists as 00/00/1980)"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--mtools", required=True)
    parser.add_argument("--fsck", default=shutil.which("fsck.fat") or "/usr/sbin/fsck.fat")
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("shell")
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy", "mtype", "mdir")):
        return 1
    if not os.path.exists(args.fsck):
        print("FAILED: fsck.fat (dosfstools) is needed")
        return 1
    work = tempfile.mkdtemp(prefix="uboot-level2-")
    try:
        disk = os.path.join(work, "disk.img")
        uboot_run.make_disk(disk, args.shell, args.mtools)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        target = "%s@@%d" % (disk, uboot_run.FIRST_LBA * 512)

        def mtool(tool, *rest, check=True):
            return subprocess.run([os.path.join(args.mtools, tool), "-i", target] + list(rest), check=check,
                                  capture_output=True, env=env)

        files = {"t.nsh": SCRIPT, "data.txt": DATA, "junk.txt": "junk"}
        for name, text in files.items():
            path = os.path.join(work, name)
            with open(path, "w", newline="") as out:
                out.write(text)
        mtool("mcopy", os.path.join(work, "t.nsh"), "::/t.nsh")
        mtool("mcopy", os.path.join(work, "data.txt"), "::/data.txt")
        mtool("mmd", "::/tree", "::/junk", "::/junk/inner")
        mtool("mcopy", os.path.join(work, "junk.txt"), "::/junk/inner/junk.txt")
        for name, text in TREE.items():
            path = os.path.join(work, name)
            with open(path, "w", newline="") as out:
                out.write(text)
            mtool("mcopy", path, "::/tree/" + name)

        started = time.monotonic()
        verdict, text, _ = uboot_shell.boot_shell(args, disk, work, "-nomap -nointerrupt -exit fs0:\\t.nsh",
                                                  args.timeout)
        shell_part = text[text.find("bootefi"):] if "bootefi" in text else ""
        if verdict == "ok":
            for pattern in EXPECT:
                if not re.search(pattern, shell_part):
                    verdict = "the shell's output does not match %r" % pattern
                    break
        debug = uboot_run.read_text(os.path.join(work, "debug.txt"))
        if verdict == "ok" and re.search(r"the strings of Level2 could not be added", debug):
            verdict = "the platform's HII database refused the Level2 strings"
        if verdict == "ok":
            for pattern in NOT_EXPECTED:
                if re.search(pattern, shell_part):
                    verdict = "the shell's output has %r" % pattern
                    break
        # The partition as other tools see it.
        partition = os.path.join(work, "partition.img")
        with open(disk, "rb") as whole, open(partition, "wb") as out:
            whole.seek(uboot_run.FIRST_LBA * 512)
            out.write(whole.read((uboot_run.LAST_LBA - uboot_run.FIRST_LBA + 1) * 512))
        fsck = subprocess.run([args.fsck, "-n", partition], capture_output=True, text=True)
        # u-boot's FAT driver leaves FAT32's free-cluster hint (the FSInfo
        # sector) as it was; fsck.fat reports that, and nothing else may be
        # wrong.
        findings = [line for line in fsck.stdout.splitlines()[1:] if line.strip() and
                    not re.match(r"(Free cluster summary wrong|  Auto-correcting|  1\) Correct|  2\) Don't correct|"
                                 r"Leaving filesystem unchanged|/dev/|.*files?, \d+/\d+ clusters)", line)]
        hint_stale = "Free cluster summary wrong" in fsck.stdout
        if verdict == "ok" and (findings or (fsck.returncode != 0 and not hint_stale)):
            verdict = "fsck.fat -n finds the volume damaged:\n" + fsck.stdout + fsck.stderr
        listing = mtool("mdir", "-/", "-b", "::/", check=False).stdout.decode("utf-8", "replace")
        names = set(line.strip().lower().replace("::/", "/") for line in listing.splitlines() if line.strip())
        renamed = "/lvl2/sub/renamed.txt" in names
        copied = "/lvl2/sub/renamed.txt" if renamed else "/lvl2/sub/copy.txt"
        wanted = {"/lvl2/sub/deep/", copied, "/lvl2/tree/a.txt", "/lvl2/tree/b.txt", "/data.txt"}
        unwanted = {"/junk/", "/junk/inner/junk.txt", "/lvl2/gone/"}
        if verdict == "ok":
            missing = [name for name in sorted(wanted) if name not in names and name.rstrip("/") not in names]
            present = [name for name in sorted(unwanted) if name in names or name.rstrip("/") in names]
            if missing or present:
                verdict = "mtools reads another tree (missing %s, still there %s):\n%s" % (missing, present, listing)
        if verdict == "ok":
            checks = [(copied, DATA), ("/lvl2/tree/b.txt", TREE["b.txt"]), ("/data.txt", DATA)]
            for name, text in checks:
                got = mtool("mtype", "::" + name, check=False).stdout
                if got != text.encode():
                    verdict = "%s holds %d bytes that are not the copy's %d" % (name, len(got), len(text))
                    break
        if verdict != "ok":
            print("FAILED: %s" % verdict)
            print("---- serial console:\n" + text[-8000:])
            print("---- debug port:\n" + uboot_run.read_text(os.path.join(work, "debug.txt"))[-3000:])
            return 1
        print(shell_part)
        print("---- the volume as mtools reads it:\n" + listing)
        print("---- fsck.fat -n: " + (fsck.stdout.strip().splitlines() or ["clean"])[-1])
        info = mtool("minfo", "::", check=False).stdout.decode("utf-8", "replace")
        shown = re.search(r"Volume (.*) \((rw|r)\)\n(\d+) bytes total disk space\n(\d+) bytes available on disk\n"
                          r"(\d+) bytes in each allocation unit", shell_part)
        cluster = re.search(r"cluster size: (\d+) sectors", info)
        sector = re.search(r"sector size: (\d+)", info)
        label = re.search(r'disk label="(.*)"', info)
        free = re.search(r"free clusters=(\d+)", info)
        if shown and cluster and sector:
            unit = int(cluster.group(1)) * int(sector.group(1))
            print("vol against minfo: label %r / %r, allocation unit %s / cluster %d bytes, free %s / %s bytes"
                  % (shown.group(1), label.group(1).strip() if label else "", shown.group(5), unit, shown.group(4),
                     int(free.group(1)) * unit if free else "?"))
        lacked = [what for pattern, what in PLATFORM if re.search(pattern, shell_part)]
        if hint_stale:
            lacked.append("an up-to-date FAT32 free-cluster hint after writing (fsck.fat: %s)" %
                          re.search(r"Free cluster summary wrong.*", fsck.stdout).group(0))
        print("the platform's file protocol lacked: %s" % ("; ".join(lacked) if lacked else "nothing the commands used"))
        print("the Level2 commands ran on u-boot's FAT in %.1f s" % (time.monotonic() - started))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
