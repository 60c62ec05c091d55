#!/usr/bin/env python3
"""A real S3 cycle under QEMU: suspend, QMP system_wakeup, and the resume's
PEI path into a test stub at the waking vector.

  s3_qemu_test.py --machine pc|q35 --fvbuild FVBUILD --manifest FVM -I DIR

Builds the PEI flash image from FVM with Wakepath, Trustboard and the TPM
driver's stand-in (TpmStartupStandIn, platform/sec/tpm_startup_standin.cpp)
added.  QEMU runs with S3 enabled
(PIIX4_PM.disable_s3=0 on pc, ICH9-LPC.disable_s3=0 on q35) and
fw_cfg "opt/vantor/s3-wake" naming the waking mode.  On the normal boot
the DXE IPL stand-in fills the lock boxes, the FACS and a boot script and
writes SLP_TYP=S3 to the PM1 control register; QEMU suspends (QMP event
SUSPEND), the test sends system_wakeup, and QEMU's RTC has left the resume
request in CMOS.  The resume must run Boardinit in the S3 boot mode,
Wakepath (lock boxes, boot script, FACS) and, with swtpm behind the TPM
device, Trustboard's platform-hierarchy change at the end of PEI; the stub
then reports what it found and ends the run with status 35.

Every cycle runs with 4 processors: Corewake must find them all on the
normal boot and again on the resume, where it runs in place from flash (the
foundation copies no module then) and takes them from the normal boot's MP
data record without counting them again: the S3 MP record stand-in
(platform/sec/s3_mp_record_standin.cpp) builds the MP data HOB from the
address the normal boot's DXE IPL stand-in left.  On the resume the DXE IPL stand-in
runs a procedure on every AP through the MP services before it calls the
S3 resume PPI.  Before the suspend the stand-in sends TPM2_Shutdown(STATE)
through the firmware's TPM transport, so the resume's TPM2_Startup(STATE)
succeeds and the TPM is not started clear after the wake.  For each machine, with swtpm behind
tpm-tis (pc) or tpm-crb (q35), a 64-bit
waking vector (entered in long mode), a 32-bit
one (entered in protected mode without paging) and a 16-bit one (entered in
real mode through the executor's transfer routine) are woken.  After the
last resume, on the same swtpm, tpm2_changeauth -c platform with an empty
old authorisation must fail: the platform authorisation is again not the
empty one after the resume.  A last cycle asks the boot-script executor
(fw_cfg "opt/vantor/s3-fault") to raise #UD after the resume module loaded
its GDT: the exception report must reach COM1 with CS 0x38.

With --runner the same three cycles run on the emulated machine (runner
--pei --s3=MODE on the flash image's boot volume), whose stand-in leaves the
same state and whose stubs must report the same lines.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
sys.path.insert(0, os.path.join(HERE, "..", "tpm"))
import qemu_boot_test  # noqa: E402
import trustboard_qemu_test  # noqa: E402  (swtpm and tpm2-tools helpers)

Failed = qemu_boot_test.Failed
EXIT_WAKE_OK = (0x11 << 1) | 1
EXIT_WAKE_WRONG = (0x12 << 1) | 1
EXIT_RESUME_FAILED = (0x13 << 1) | 1
EXIT_SEC_EXCEPTION = (0x21 << 1) | 1
TIME_OUT = 120
# Processors of every cycle: Corewake wakes the APs on the normal boot.
SMP = 4
REPORT_END = re.compile(r"!!!! (Find image based on IP.*|Can't find image information\.) !!!!\n")

FILES = [
    ("S3MpRecordStandIn", "2C7E5A10-4D83-4B21-9E6F-13A8C4507D0A", "TRUE"),
    ("TpmStartupStandIn", "2C7E5A10-4D83-4B21-9E6F-13A8C4507D07", "MasterBootModePpi AND PcdPpi AND TpmMmioAccessiblePpi"),
    ("Trustboard", trustboard_qemu_test.TRUSTBOARD_GUID, "S3ResumeMarkPpi"),
    ("Wakepath", "5B8E2F31-7C46-4D19-A25D-931E6B70C428", "MasterBootModePpi"),
]


def manifest_with_s3(text):
    guids = "".join("guid %s %s\n" % (name, guid) for name, guid, _ in FILES)
    guids += "guid S3ResumeMarkPpi %s\n" % trustboard_qemu_test.MARK_PPI
    text = text.replace("guid MemoryDiscoveredPpi", guids + "guid MemoryDiscoveredPpi", 1)
    files = "".join('    file peim %s {\n      xip\n      section pei-depex "%s"\n      section pe32 "%s.efi"\n'
                    '      section ui "%s"\n    }\n' % (name, depex, name, name) for name, _, depex in FILES)
    if "    file peim Handoff {\n" not in text:
        raise Failed("the flash manifest's hand-off file is not where this test adds to it")
    text = text.replace("    file peim Handoff {\n", files + "    file peim Handoff {\n", 1)
    # The PEI foundation does not shadow modules on a resume, so the test
    # module that waits for its own shadowing never signals; the hand-off
    # file waits for memory and the boot mode only.
    waits = 'section pei-depex "MemoryDiscoveredPpi AND MasterBootModePpi AND WickShadowedPpi"'
    if waits not in text:
        raise Failed("the hand-off file's dependency is not the one this test changes")
    return text.replace(waits, 'section pei-depex "MemoryDiscoveredPpi AND MasterBootModePpi"', 1)


class Qmp:
    """A QMP connection: commands, and the events seen on the way."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for _ in range(200):
            try:
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise Failed("QMP socket %s never opened" % path)
        self.sock.settimeout(TIME_OUT)
        self.buffer = b""
        self.events = []
        self.read()  # greeting
        self.command("qmp_capabilities")

    def read(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise Failed("QMP connection closed")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name):
        self.sock.sendall(json.dumps({"execute": name}).encode() + b"\n")
        while True:
            reply = self.read()
            if "event" in reply:
                self.events.append(reply["event"])
                continue
            if "error" in reply:
                raise Failed("QMP %s: %s" % (name, reply["error"]))
            return reply

    def wait_event(self, name, seconds):
        end = time.monotonic() + seconds
        while name not in self.events:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                reply = self.read()
            except socket.timeout:
                raise Failed("no QMP %s event within %d s" % (name, seconds))
            if "event" in reply:
                self.events.append(reply["event"])


def cycle(qemu, accel, machine, flash, work, mode, tpm=None, fault=False):
    """One boot, suspend, wake and resume; returns (status, debug log, seconds).
    With FAULT the boot-script executor raises #UD after the resume module's
    GDT switch: the run ends once COM1 holds the whole exception report
    (status None), and the debug log is followed by COM1's text."""
    name = mode + ("-fault" if fault else "")
    log = os.path.join(work, "s3-%s-%s.log" % (machine, name))
    serial = os.path.join(work, "com1-%s-%s.log" % (machine, name))
    qmp_path = os.path.join(work, "qmp-%s-%s" % (machine, name))
    s3 = "PIIX4_PM.disable_s3=0" if machine == "pc" else "ICH9-LPC.disable_s3=0"
    command = [qemu, "-machine", machine, "-accel", accel, "-cpu", "max", "-m", "256", "-smp", str(SMP),
               "-nodefaults", "-display", "none", "-no-reboot", "-bios", flash, "-global", s3,
               "-fw_cfg", "name=opt/vantor/s3-wake,string=%s" % mode, "-serial", "file:" + serial,
               "-debugcon", "file:" + log, "-global", "isa-debugcon.iobase=0x402",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
    if fault:
        command += ["-fw_cfg", "name=opt/vantor/s3-fault,string=ud"]
    if tpm is not None:
        interface = "tis" if machine == "pc" else "crb"
        command += ["-chardev", "socket,id=chrtpm,path=" + tpm, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                    "-device", "tpm-%s,tpmdev=tpm0" % interface]
    start = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        qmp = Qmp(qmp_path)
        qmp.wait_event("SUSPEND", TIME_OUT)
        text = open(log, errors="replace").read()
        if "suspending" not in text:
            raise Failed("%s/%s: QEMU suspended before the stand-in asked:\n%s" % (machine, mode, text[-3000:]))
        qmp.command("system_wakeup")
        if fault:
            # The report ends the run (the SEC's handlers) or stops the
            # processor after COM1's last line (the PEI handlers).
            end = time.monotonic() + TIME_OUT
            while time.monotonic() < end and process.poll() is None and not REPORT_END.search(read(serial)):
                time.sleep(0.2)
            return process.poll(), read(log) + "COM1:\n" + read(serial), time.monotonic() - start
        try:
            _, errors = process.communicate(timeout=TIME_OUT)
        except subprocess.TimeoutExpired:
            raise Failed("%s/%s: no end %d s after the wake; end of the debug log:\n%s"
                         % (machine, mode, TIME_OUT, open(log, errors="replace").read()[-4000:]))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
    return process.returncode, read(log), time.monotonic() - start


def read(path):
    return open(path, errors="replace").read().replace("\r", "") if os.path.exists(path) else ""


def expect(where, text, lines):
    at = 0
    for line in lines:
        found = text.find(line, at)
        if found < 0:
            raise Failed("%s: the debug log lacks %r (in this order):\n%s" % (where, line, text[-6000:]))
        at = found + len(line)


def stub_lines(mode):
    """What the resume and the waking stub of MODE say, in order."""
    lines = ["Tpm2HierarchyChangeAuth Result: - Success", "Signal EndOfS3Resume",
             "Transfer to %sbit OS waking vector" % mode]
    if mode == "64":
        return lines + ["wake stub: 64-bit vector reached: cs 0x38, long mode 1, paging 1, boot script 1, cmos 1, "
                        "lock box 1", "wake stub: state as expected"]
    if mode == "32":
        return lines + ["wake stub: 32-bit vector reached in protected mode without paging, cs 0x10, ds 0x18; "
                        "failed checks 0x00"]
    return lines + ["wake stub: 16-bit vector reached in real mode at its CS:IP; failed checks 0x00"]


def common_lines(cpus, standin_shuts_down=True):
    """What the cycle says before the waking stub, in order, with CPUS
    processors (one AP procedure each but the boot processor's)."""
    lines = ["S3 support was detected on QEMU", "MpInitLib: Find %d processors in system." % cpus]
    if standin_shuts_down:
        lines.append("DXE IPL stand-in: TPM2_Shutdown(STATE) Success, response code 0x0")
    lines += ["DXE IPL stand-in: S3 prepared for a %s-bit", "suspending",
              # the resume: Corewake runs in place from flash, finds the
              # processors again and its MP services run a procedure on
              # each AP
              "Platform PEIM Loaded", "S3 MP record stand-in: the previous boot's MP data record at 0x",
              "Corewake: S3 resume, the processors are started in place",
              "MpInitialize: the processors of the previous run's MP data at 0x",
              "MpInitLib: Find %d processors in system." % cpus,
              "S3 resume mark: TPM2_Startup(STATE) Success, response code 0x0",
              "DXE IPL stand-in: MP services on the resume: %d processors (Success)" % cpus]
    if cpus > 1:
        lines.append("DXE IPL stand-in: StartupAllAPs Success, the procedure ran %d times, on processors 0x%X"
                     % (cpus - 1, ((1 << cpus) - 1) & ~1))
    return lines + ["DXE IPL stand-in: S3 resume through the S3 resume PPI", "Enter S3 PEIM",
                    "AcpiS3Context = 10100", "S3ResumeExecuteBootScript()",
                    "transfer control to Standalone Boot Script Executor", "boot-script executor: 3 records run"]


COMMON = common_lines(SMP)


def check_tpm_resumed(where, text):
    """The TPM state saved by TPM2_Shutdown(STATE) before the suspend is
    resumed: no clear start after the wake."""
    resume = text[text.find("suspending"):]
    if "TPM2_Startup(CLEAR)" in resume:
        raise Failed("%s: the TPM was started clear after the wake:\n%s" % (where, resume[-4000:]))


def check_fault(qemu, accel, machine, flash, work):
    """An exception after the resume module loaded its GDT (whose 0x18 is
    data, the selector the IDT's gates were built on) is reported on COM1
    rather than resetting the machine."""
    where = "%s/%s/exception after the GDT switch" % (machine, accel)
    status, text, seconds = cycle(qemu, accel, machine, flash, work, "64", fault=True)
    expect(where, text, ["Enter S3 PEIM", "S3ResumeExecuteBootScript()",
                         "boot-script executor: raising #UD with cs 0x38"])
    # Whichever handlers the IDT holds on the resume: the PEI ones report on
    # COM1, the SEC's on the debug port and end the run with their status.
    if REPORT_END.search(text):
        expect(where, text, ["COM1:", "!!!! X64 Exception Type - 06(#UD - Invalid Opcode)", "CS  - 0000000000000038"])
    elif status == EXIT_SEC_EXCEPTION:
        expect(where, text, ["SEC: processor exception 6 #UD"])
    else:
        raise Failed("%s: the exception was not reported (status %s, a reset or a hang):\n%s"
                     % (where, status, text[-4000:]))
    print("%s: reported in %.2f s" % (where, seconds))


def check_host(args, flash, work):
    """The same cycle on the emulated machine: the runner's --s3 suspends
    after the normal boot, wakes the machine with its memory kept, and runs
    the resume into the stand-in's stubs (a real TPM, libtpms, behind the
    register map QEMU's device has)."""
    tpm = "fifo" if args.machine == "pc" else "crb"
    for mode in ["64", "32", "16"]:
        where = "host %s/%s-bit vector" % (args.machine, mode)
        try:
            text, _ = qemu_boot_test.host_run(args.runner, flash, work, args.machine, ["--s3=" + mode, "--tpm=" + tpm])
        except Failed as problem:
            raise Failed("%s: %s" % (where, problem))
        text = text.replace("\r", "")
        # The emulated machine has one processor, and the runner itself
        # sends TPM2_Shutdown(STATE) before the suspend.
        common = [line.replace("%s", mode) for line in common_lines(1, standin_shuts_down=False)]
        # libtpms is reset at the wake and keeps the state saved before the
        # suspend, as a TPM does.
        expect(where, text, common + stub_lines(mode))
        check_tpm_resumed(where, text)
        if "refused (" in text:
            raise Failed("%s: a refusal on the resume path:\n%s" % (where, text[-4000:]))
        print("%s: woken and resumed" % where)


def check(args):
    qemu, accel = qemu_boot_test.qemu_and_accelerator(args.qemu)
    with tempfile.TemporaryDirectory() as work:
        flash = qemu_boot_test.build_flash(args.fvbuild, args.include, manifest_with_s3(open(args.manifest).read()),
                                           work)
        state = os.path.join(work, "tpm")
        os.mkdir(state)
        swtpm, control = trustboard_qemu_test.start_swtpm(state)
        try:
            for mode in ["64", "32", "16"]:
                where = "%s/%s/%s-bit vector" % (args.machine, accel, mode)
                status, text, seconds = cycle(qemu, accel, args.machine, flash, work, mode, tpm=control)
                expect(where, text, [line.replace("%s", mode) for line in COMMON] + stub_lines(mode))
                if status != EXIT_WAKE_OK:
                    raise Failed("%s: status %d:\n%s" % (where, status, text[-4000:]))
                if "refused (" in text:
                    raise Failed("%s: a refusal on the resume path:\n%s" % (where, text[-4000:]))
                check_tpm_resumed(where, text)
                print("%s: woken and resumed in %.2f s" % (where, seconds))
            check_fault(qemu, accel, args.machine, flash, work)
            # The TPM as the resume left it.
            code, output = trustboard_qemu_test.tool(control, "tpm2_changeauth", "-c", "platform", "attacker")
            if code == 0 or "0X9A2" not in output.upper():
                raise Failed("%s: after the resume tpm2_changeauth -c platform with an empty authorisation gave "
                             "status %d (an authorisation failure expected):\n%s" % (args.machine, code, output))
            print("%s: after the resume the platform authorisation is not the empty one" % args.machine)
            if args.runner:
                check_host(args, flash, work)
        finally:
            swtpm.kill()
            swtpm.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(qemu_boot_test.variant_main(
        __doc__, check, lambda parser: (parser.add_argument("--machine", choices=["pc", "q35"], required=True),
                                        parser.add_argument("--runner", help="the host build's runner: the same "
                                                            "cycle on the emulated machine too"))))
