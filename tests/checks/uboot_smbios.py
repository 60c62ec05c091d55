#!/usr/bin/env python3
"""smbiosview on an independent UEFI platform's own SMBIOS tables.

Debian's u-boot for QEMU's x86-64 machine builds SMBIOS tables of its own
and announces them through the configuration table.  The firmware build's
Shell.efi is started from the GPT disk as uboot_shell.py does and driven at
its prompt: `smbiosview -s` gives the entry point and the structure list,
`dmem` dumps the table's bytes from guest memory, `smbiosview` decodes every
structure.  The dumped bytes, behind an entry point made for them, are read
by dmidecode --from-dump; its structures (type and handle, in order) and its
strings for the BIOS and system information must be what smbiosview showed.
What u-boot's tables lack or do differently is reported, not failed.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402
import uboot_shell  # noqa: E402

PROMPT = r"Shell> "


def dump_bytes(text):
    """The bytes of dmem's hex lines ("  ADDR: 00 11 ...-... *...*")."""
    out = bytearray()
    for line in text.splitlines():
        found = re.match(r"\s*[0-9A-Fa-f]+: ((?:[0-9A-Fa-f]{2}[ -]){1,16})", line)
        if found:
            out += bytes(int(b, 16) for b in re.findall(r"[0-9A-Fa-f]{2}", found.group(1)))
    return bytes(out)


def dmidecode_dump(table, major, minor):
    """dmidecode's --dump-bin layout: a 3.0 entry point, the table at 0x20."""
    ep = bytearray(b"_SM3_" + bytes(19))
    ep[6] = 0x18
    ep[7], ep[8] = major, minor
    ep[10] = 1
    ep[12:16] = struct.pack("<I", len(table))
    ep[16:24] = struct.pack("<Q", 0x20)
    ep[5] = (-sum(ep)) & 0xFF
    return bytes(ep) + bytes(8) + table


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    uboot_shell.add_platform_arguments(parser)
    parser.add_argument("--dmidecode", default=shutil.which("dmidecode") or "/usr/sbin/dmidecode")
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy")):
        return 1
    if not os.path.exists(args.dmidecode):
        print("FAILED: dmidecode is needed")
        return 1
    work = tempfile.mkdtemp(prefix="uboot-smbios-")
    parts = {}

    def command(console, at, line, name):
        console.send(line + "\r")
        end = console.wait(PROMPT, console.wait(re.escape(line), at, 30) or at, 120)
        if end is None:
            return None
        parts[name] = uboot_shell.plain(console.text[at:end])
        return end

    def drive(console, at):
        at = console.wait(PROMPT, at, 120)
        if at is None:
            return "no shell prompt"
        at = command(console, at, "smbiosview -s", "stats")
        if at is None:
            return "smbiosview -s did not come back to the prompt"
        address = re.search(r"Table Address:\s+0x([0-9A-Fa-f]+)", parts["stats"])
        length = re.search(r"Table (?:Length|Max Size):\s+(\d+)", parts["stats"])
        if address is None or length is None:
            return "smbiosview -s showed no entry point:\n" + parts["stats"]
        parts["length"] = int(length.group(1))
        at = command(console, at, "dmem 0x%s 0x%x" % (address.group(1), parts["length"]), "dmem")
        if at is None:
            return "dmem did not come back to the prompt"
        at = command(console, at, "smbiosview", "all")
        if at is None:
            return "smbiosview did not come back to the prompt"
        console.send("exit\r")
        return None

    try:
        disk = uboot_shell.ShellDisk(args, work)
        verdict, text, shell_time = uboot_shell.boot_shell(args, disk.path, work, "-nostartup -nomap -noversion",
                                                           args.shell_timeout, drive=drive)
        notes = []
        if verdict == "ok":
            table = dump_bytes(parts["dmem"])[:parts["length"]]
            version = re.search(r"Version:\s+(\d+)\.(\d+)", parts["stats"])
            if len(table) != parts["length"] or version is None:
                verdict = "dmem gave %d of %d bytes" % (len(table), parts["length"])
        if verdict == "ok":
            path = os.path.join(work, "uboot.dump")
            with open(path, "wb") as out:
                out.write(dmidecode_dump(table, int(version.group(1)), int(version.group(2))))
            peer = subprocess.run([args.dmidecode, "--from-dump", path], capture_output=True, text=True)
            theirs = [(int(t), int(h, 16)) for h, t in
                      re.findall(r"Handle 0x([0-9A-F]{4}), DMI type (\d+),", peer.stdout)]
            # The first entry point's pass (u-boot may announce both kinds).
            stats = parts["stats"].split("Entry Point Structure")[1]
            listed = [(int(t), int(h, 16)) for t, h in
                      re.findall(r"Type=(\d+)\s+Handle=0x([0-9A-F]+)\s+Offset", stats)]
            decoded = [(int(t), int(h, 16)) for t, h in
                       re.findall(r"Type=(\d+), Handle=0x([0-9A-F]+)", parts["all"].split("Entry Point Structure")[1])]
            if not theirs:
                verdict = "dmidecode read no structure from the dumped table:\n" + peer.stdout + peer.stderr
            elif listed != theirs:
                verdict = "smbiosview -s lists %s, dmidecode %s" % (listed, theirs)
            elif decoded != theirs:
                verdict = "smbiosview decodes %s, dmidecode reads %s" % (decoded, theirs)
        if verdict == "ok":
            # Strings both show: ours "Name: value", dmidecode's "\tLabel: value".
            for ours, label in (("Vendor", "Vendor"), ("BiosVersion", "Version"), ("Manufacturer", "Manufacturer"),
                                ("ProductName", "Product Name")):
                mine = re.search(r"\n" + ours + r": ([^\n]*)", parts["all"])
                peer_value = re.search(r"\n\t" + label + r": ([^\n]*)", peer.stdout)
                if mine is None or peer_value is None:
                    notes.append("%s not shown by %s" % (ours, "smbiosview" if mine is None else "dmidecode"))
                    continue
                expected = "" if peer_value.group(1) == "Not Specified" else peer_value.group(1).strip()
                if mine.group(1).strip() != expected:
                    verdict = "%s: smbiosview shows %r, dmidecode %r" % (ours, mine.group(1), expected)
                    break
        if verdict == "ok" and re.search(r"ASSERT|damaged", text):
            verdict = "the shell asserted or found the table damaged"
        if verdict != "ok":
            print("FAILED: %s" % verdict)
            print("---- serial console:\n" + text[-8000:])
            print("---- debug port:\n" + uboot_run.read_text(os.path.join(work, "debug.txt"))[-3000:])
            return 1
        print(parts["stats"])
        print("---- dmidecode on the dumped table:\n" + peer.stdout)
        eps = re.findall(r"(SMBIOS 3\.0 \(64-bit\) Entry Point|SMBIOS Entry Point) Structure", parts["stats"])
        print("u-boot announces: %s; %d structures, types %s" % (", ".join(eps), len(theirs),
                                                                  sorted(set(t for t, _ in theirs))))
        if notes:
            print("differences: " + "; ".join(notes))
        print("smbiosview read u-boot's tables as dmidecode does (tcg): the shell took %.1f s" % shell_time)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
