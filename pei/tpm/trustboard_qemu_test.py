#!/usr/bin/env python3
"""Trustboard under QEMU with a TPM 2.0 (swtpm): the platform hierarchy's
authorisation is changed, and tpm2-tools sees it afterwards.

  trustboard_qemu_test.py --interface tis|crb --fvbuild FVBUILD --manifest FVM -I DIR

Builds the PEI flash image from FVM with two more files: a test module
(platform/sec/tpm_startup_standin.cpp) that starts the TPM and makes
the boot an S3 resume with an event log, and Trustboard, which acts only
then.  swtpm runs behind QEMU's tpm-tis or tpm-crb on q35.  The debug log
must show the authorisation changed, with neither the random value nor the
HierarchyChangeAuth command dumped.  Then, on the same TPM (swtpm keeps
running; swtpm_bridge.py hands tpm2-tools a data channel without
initialising it again):

  - tpm2_getcap pcrs lists the banks whose largest digest sized the new
    authorisation;
  - tpm2_changeauth -c platform with an empty old authorisation fails, where
    on a fresh TPM (the control run) it succeeds.

A run that outlives its time-out fails; so does a QEMU or swtpm that cannot
start.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (flash building, exit codes, KVM probe)

Failed = qemu_boot_test.Failed
BRIDGE = os.path.join(HERE, "swtpm_bridge.py")
MARK_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D06"
MARK_PPI = "6A1F3C24-9B47-4E15-A30D-52E8719C4B06"
TRUSTBOARD_GUID = "2A7D90C5-61E3-4F28-9B15-C83E047A52E1"
DIGEST_SIZES = {"sha1": 20, "sha256": 32, "sha384": 48, "sha512": 64, "sm3_256": 32}


def manifest_with_trustboard(text):
    text = text.replace("guid MemoryDiscoveredPpi",
                        "guid S3ResumeMark %s\nguid S3ResumeMarkPpi %s\nguid Trustboard %s\nguid MemoryDiscoveredPpi"
                        % (MARK_GUID, MARK_PPI, TRUSTBOARD_GUID), 1)
    files = ('    file peim S3ResumeMark {\n      xip\n'
             '      section pei-depex "MasterBootModePpi AND PcdPpi AND TpmMmioAccessiblePpi"\n'
             '      section pe32 "S3ResumeMark.efi"\n      section ui "S3ResumeMark"\n    }\n'
             '    file peim Trustboard {\n      xip\n      section pei-depex "S3ResumeMarkPpi"\n'
             '      section pe32 "Trustboard.efi"\n      section ui "Trustboard"\n    }\n')
    if "    file peim Handoff {\n" not in text:
        raise Failed("the flash manifest's hand-off file is not where this test adds to it")
    return text.replace("    file peim Handoff {\n", files + "    file peim Handoff {\n", 1)


def start_swtpm(state):
    """swtpm as a TPM 2.0 on a control socket in STATE, kept running after
    QEMU leaves it; returns (process, control socket)."""
    control = os.path.join(state, "ctrl")
    swtpm = shutil.which("swtpm")
    if swtpm is None:
        raise Failed("swtpm is not installed (Debian package swtpm)")
    process = subprocess.Popen([swtpm, "socket", "--tpm2", "--tpmstate", "dir=" + state,
                                "--ctrl", "type=unixio,path=" + control],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(control) or process.poll() is not None:
            break
        time.sleep(0.05)
    if not os.path.exists(control):
        raise Failed("swtpm did not start")
    return process, control


def tool(control, *arguments):
    """A tpm2-tools command on the TPM behind CONTROL: (status, output)."""
    command = [arguments[0], "-T", "cmd:%s %s %s" % (sys.executable, BRIDGE, control)] + list(arguments[1:])
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        raise Failed("%s is not installed (Debian package tpm2-tools)" % arguments[0])
    return run.returncode, run.stdout + run.stderr


def banks(control):
    status, text = tool(control, "tpm2_getcap", "pcrs")
    if status != 0:
        raise Failed("tpm2_getcap pcrs failed:\n" + text)
    return sorted(re.findall(r"^\s*-\s*(\w+):\s*\[", text, re.M))


ALGORITHMS = {0x0004: "sha1", 0x000B: "sha256", 0x000C: "sha384", 0x000D: "sha512", 0x0012: "sm3_256"}


def check_dumps(where, log):
    """Checks the transports' command dumps in LOG: the random value's
    answer and the HierarchyChangeAuth command stand in as notes, never as
    bytes.  Returns the banks the PCR capability answer listed."""
    exchanges = []
    for kind, text in re.findall(r"^(?:Tpm2TisTpm|PtpCrbTpm)Command (Send|Receive) - (.*)$", log, re.M):
        if kind == "Send":
            exchanges.append([text, None])
        elif exchanges:
            exchanges[-1][1] = text
    hidden = {"HierarchyChangeAuth": False, "random": False}
    found = []
    for sent, received in exchanges:
        if sent.startswith("(HierarchyChangeAuth, not shown)"):
            hidden["HierarchyChangeAuth"] = True
            continue
        command = bytes.fromhex(sent.replace(" ", "")) if re.fullmatch(r"[0-9A-F ]+", sent.strip()) else b""
        code = int.from_bytes(command[6:10], "big") if len(command) >= 10 else None
        if code == 0x129:
            raise Failed("%s: a HierarchyChangeAuth was dumped: %s" % (where, sent))
        if code == 0x17B:
            if received is None or not received.startswith("(random bytes, not shown)"):
                raise Failed("%s: the random value was dumped: %s" % (where, received))
            hidden["random"] = True
        if code == 0x17A and command[10:14] == b"\x00\x00\x00\x05" and received:
            answer = bytes.fromhex(received.replace(" ", ""))
            count, at = int.from_bytes(answer[15:19], "big"), 19
            for _ in range(count):
                found.append(ALGORITHMS.get(int.from_bytes(answer[at:at + 2], "big"), "?"))
                at += 3 + answer[at + 2]
    if not all(hidden.values()):
        raise Failed("%s: the exchanges that carry the secret did not run (or were dumped some other way): %s"
                     % (where, hidden))
    return sorted(found)


def check(args):
    qemu, accel = qemu_boot_test.qemu_and_accelerator(args.qemu)
    with tempfile.TemporaryDirectory() as work:
        flash = qemu_boot_test.build_flash(args.fvbuild, args.include,
                                           manifest_with_trustboard(open(args.manifest).read()), work)
        # The control run: on a fresh TPM an empty platform authorisation
        # is taken.
        fresh = os.path.join(work, "fresh")
        os.mkdir(fresh)
        process, control = start_swtpm(fresh)
        try:
            subprocess.run(["swtpm_ioctl", "--unix", control, "-i"], capture_output=True, timeout=30)
            status, text = tool(control, "tpm2_startup", "-c")
            status, text = tool(control, "tpm2_changeauth", "-c", "platform", "control")
            if status != 0:
                raise Failed("the control run: tpm2_changeauth -c platform fails on a fresh TPM:\n" + text)
        finally:
            process.kill()
            process.wait(timeout=10)

        state = os.path.join(work, "tpm")
        os.mkdir(state)
        process, control = start_swtpm(state)
        try:
            device = ["-chardev", "socket,id=chrtpm,path=" + control, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                      "-device", "tpm-%s,tpmdev=tpm0" % args.interface]
            status, log, seconds = qemu_boot_test.boot(qemu, "q35", accel, flash, work, extra=device)
            log = log.replace("\r", "")
            where = "q35/%s/tpm-%s" % (accel, args.interface)
            if status != qemu_boot_test.EXIT_DXE_IPL:
                raise Failed("%s: status %d:\n%s" % (where, status, log[-4000:]))
            for line in ["TrustprobemEntryPoint: TPM2 detected", "S3 resume mark: TPM2_Startup(CLEAR) Success, response code 0x0",
                         "S3 resume mark: boot mode S3 resume", "Tpm2HierarchyChangeAuth Result: - Success"]:
                if line not in log:
                    raise Failed("%s: the debug log lacks %r:\n%s" % (where, line, log[-6000:]))
            read = check_dumps(where, log)
            # The same TPM, as the firmware left it.
            found = banks(control)
            status, text = tool(control, "tpm2_changeauth", "-c", "platform", "attacker")
            if status == 0 or "0X9A2" not in text.upper():
                raise Failed("%s: tpm2_changeauth -c platform with an empty authorisation gave status %d "
                             "(an authorisation failure expected):\n%s" % (where, status, text))
        finally:
            process.kill()
            process.wait(timeout=10)
    if not read:
        raise Failed("the debug log holds no PCR capability answer of Trustboard's")
    if read != found:
        raise Failed("Trustboard read the banks %s, tpm2_getcap lists %s" % (read, found))
    size = max(DIGEST_SIZES.get(b, 0) for b in found)
    print("%s: platform authorisation changed in %.2f s; tpm2_changeauth with the empty one refused; banks %s "
          "(authorisation of %d bytes)" % (where, seconds, ", ".join(found), size))


if __name__ == "__main__":
    sys.exit(qemu_boot_test.variant_main(__doc__, check, lambda parser: parser.add_argument("--interface", choices=["tis", "crb"], required=True)))
