// runner: starts host-build images on the emulated machine's DXE side, with
// host directories as file systems, variables kept in a file, keys from the
// terminal or a file, and the image's status as the exit status.  With
// --pei it runs the PEI phase instead: the emulated SEC with a boot volume,
// the PEI foundation dispatching its modules, up to the DXE IPL stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "images/peitest/peitest.h"
#include "pcd/pei/tokenseed.h"
#include "pei/core/host_entries.h"
#include "pei/core/pei_core.h"
#include "pei/mp/corewake.h"
#include "pei/platform/boardinit.h"
#include "pei/statuscode/memory_record.h"
#include "pei/statuscode/router.h"
#include "pei/tpm/clearwindow.h"
#include "pei/tpm/trustboard.h"
#include "pei/tpm/trustprobe.h"
#include "pei/wakepath/wakepath.h"
#include "platform/console/console.h"
#include "platform/dxe/firmware.h"
#include "platform/dxe/firmware_volume.h"
#include "platform/machine/chipset.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/libtpms_engine.h"
#include "platform/machine/ap_threads.h"
#include "platform/machine/machine.h"
#include "platform/machine/tpm.h"
#include "platform/net/arp.h"
#include "platform/net/dhcp4.h"
#include "platform/net/dhcp6.h"
#include "platform/net/host_dns.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"
#include "platform/hii/browser.h"
#include "platform/hii/hii.h"
#include "platform/machine/utf8.h"
#include "platform/runner/options.h"
#include "platform/runner/smbios_tables.h"
#include "platform/sec/boot_volume.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "platform/sec/tpm_startup_standin.h"
#include "platform/sec/s3_mp_record_standin.h"
#include "pi/hob.h"
#include "platform/storage/block_device.h"
#include "platform/storage/volume.h"
#include "platform/dxe/io_protocols.h"
#include "protocol/loaded_image.h"

// The name the SEV page-table code gives its messages: only Clearwindow's
// host build reaches that code here.
extern "C" const CHAR8 gEfiCallerBaseName[] = "Clearwindow";

namespace {

using machine::Utf8;
using runner::kExitLoad;
using runner::kExitStuck;
using runner::kExitUsage;
using runner::kParsed;
using runner::Options;
using runner::OutputFile;
using runner::ParseOptions;

int StatusExit (EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  uint64_t Code = Status & ~MAX_BIT;
  if (EFI_ERROR (Status)) {
    return Code >= 1 && Code <= 99 ? static_cast<int> (Code) : 99;
  }
  return 100 + static_cast<int> (Code <= 23 ? Code : 23);
}

std::u16string Utf16 (const std::string &Text) {
  std::u16string Out;
  for (unsigned char C : Text) {
    Out.push_back (C < 0x80 ? C : u'?');
  }
  return Out;
}

bool ReadFile (const std::string &Path, std::string &Bytes) {
  std::ifstream In (Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  return true;
}

// The kind of file at Path, for a refusal; empty for a regular file.
// Missing: what it says when nothing is there.
std::string NotARegularFile (const std::string &Path, const char *Missing = "does not exist") {
  struct stat Info;
  if (stat (Path.c_str (), &Info) != 0) {
    return errno == ENOENT ? Missing : std::strerror (errno);
  }
  if (S_ISREG (Info.st_mode)) {
    return {};
  }
  return S_ISDIR (Info.st_mode) ? "is a directory" : S_ISFIFO (Info.st_mode) ? "is a pipe, not a regular file"
                                                                               : "is not a regular file";
}

// Common status names, for messages.
std::string StatusText (EFI_STATUS Status) {
  static const char *const kErrors[] = {
    nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR", "EFI_END_OF_MEDIA", nullptr, nullptr,
    "EFI_END_OF_FILE", "EFI_INVALID_LANGUAGE", "EFI_COMPROMISED_DATA"};
  char Text[64];
  std::snprintf (Text, sizeof Text, "status %#llx", static_cast<unsigned long long> (Status));
  uint64_t Code = Status & ~MAX_BIT;
  if (EFI_ERROR (Status) && Code < sizeof (kErrors) / sizeof (kErrors[0]) && kErrors[Code] != nullptr) {
    return std::string (Text) + ", " + kErrors[Code];
  }
  return Text;
}

// The debug port goes to its file byte by byte as the images write it, so
// what led up to an assertion (which ends the process at once) is kept.
void StreamDebugPort (OutputFile &Port) {
  if (Port.Fd >= 0) {
    machine::Current ().Debug->Stream = [&Port] (char Byte) { Port.Write (std::string (1, Byte)); };
  }
}

// The status-code router's file name in the boot volumes (images/boot,
// platform/sec/firmware).
constexpr EFI_GUID kSignalhubFileGuid = {0x3B9D4E62, 0x7A15, 0x4C8F, {0xB2, 0x06, 0x5E, 0x91, 0xD4, 0x3A, 0x70, 0xC7}};
// The status-code ring's and the TPM modules' (images/signalsink,
// images/clearwindow, images/trustprobe).
constexpr EFI_GUID kSignalsinkFileGuid = {0x5E2A7C31, 0x9D04, 0x4B6F, {0xA1, 0x38, 0x7C, 0x50, 0xE2, 0x96, 0x1B, 0xD4}};
constexpr EFI_GUID kClearwindowFileGuid = {0x5D2A7C31, 0x0E84, 0x4F6B, {0x9A, 0x13, 0x7C, 0x40, 0xB2, 0x5E, 0x81, 0xD9}};
constexpr EFI_GUID kTrustprobeFileGuid = {0x2A7D90C4, 0x61E3, 0x4F28, {0x9B, 0x15, 0xC8, 0x3E, 0x04, 0x7A, 0x52, 0xE1}};
// The platform module's (images/boardinit).
constexpr EFI_GUID kBoardinitFileGuid = {0x4D37A1E2, 0x6C58, 0x4B09, {0x8E, 0x21, 0x5A, 0x93, 0xC0, 0x7F, 0x14, 0xB6}};
// The S3 resume module's, Trustboard's and the TPM driver stand-in's
// (images/wakepath, images/trustboard, platform/sec/firmware).
constexpr EFI_GUID kWakepathFileGuid = {0x5B8E2F31, 0x7C46, 0x4D19, {0xA2, 0x5D, 0x93, 0x1E, 0x6B, 0x70, 0xC4, 0x28}};
constexpr EFI_GUID kTrustboardFileGuid = {0x2A7D90C5, 0x61E3, 0x4F28, {0x9B, 0x15, 0xC8, 0x3E, 0x04, 0x7A, 0x52, 0xE1}};
constexpr EFI_GUID kTpmStartupFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x07}};
// The S3 cycle's stand-in that keeps the MP data record over the suspend.
constexpr EFI_GUID kS3MpRecordFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x0A}};
// The processors' module's (images/corewake).
constexpr EFI_GUID kCorewakeFileGuid = {0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};

// The modules a PEI run can call: the status-code router and ring,
// Tokenseed, the TPM modules and the test modules' host builds by file name, their hand-off file as the DXE IPL
// stand-in.  Their images in the volume are still found, loaded and
// relocated; see pei/core/host_entries.h.
const PEI_HOST_ENTRY kPeiHostEntries[] = {{kSignalhubFileGuid, SignalhubPeiEntry},
                                          {gPeiTestLanternFileGuid, LanternPeiEntry},
                                          {gPeiTestSeedbedFileGuid, SeedbedPeiEntry},
                                          {gPeiTestWickFileGuid, WickPeiEntry},
                                          {gPeiTestHandoffFileGuid, sec::DxeIplStandInEntry},
                                          {gTokenseedFileGuid, TokenseedEntryPoint},
                                          {kSignalsinkFileGuid, SignalsinkPeiEntry},
                                          {kClearwindowFileGuid, ClearwindowmEntryPoint},
                                          {kTrustprobeFileGuid, TrustprobemEntryPoint},
                                          {kBoardinitFileGuid, BoardinitEntryPoint},
                                          {kWakepathFileGuid, WakepathEntryPoint},
                                          {kTrustboardFileGuid, TrustboardEntryPoint},
                                          {kTpmStartupFileGuid, TpmStartupStandInEntry},
                                          {kS3MpRecordFileGuid, S3MpRecordStandInEntry},
                                          {kCorewakeFileGuid, CorewakeEntryPoint}};

// The S3 cycle's second half: the machine, asleep with its memory kept and
// the resume flag in CMOS, is reset and runs the PEI phase again, which
// resumes through the S3 resume PPI into the stand-in's waking stub.
int ResumeFromS3 (const sec::Options &Settings, bool Tpm20Attached) {
  sec::RequestS3 (S3_WAKE_MODE::None);
  if (!sec::LastDxeIpl ().Suspended) {
    std::fprintf (stderr, "runner: the normal boot did not suspend the machine\n");
    return 1;
  }
  std::fprintf (stderr, "runner: the machine is suspended (S3); waking it\n");
  // The wake is a reset of the processor (its registers and MTRRs as after
  // power-on); memory, CMOS and the chipset keep what they had.
  auto &Machine = machine::Current ();
  Machine.Regs = machine::CpuRegisters{};
  Machine.Cpu.AddMtrrs (8, 40);
  // The TPM 2.0 is reset with the machine.  Before the suspend the
  // operating system saved its state with TPM2_Shutdown(STATE), which the
  // runner sends in its place; the resume's TPM2_Startup(STATE) takes it up.
  if (Tpm20Attached) {
    const std::vector<uint8_t> ShutdownState = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x45, 0x00, 0x01};
    std::vector<uint8_t> Answer = machine::LibtpmsExecute (ShutdownState);
    if ((Answer.size () < 10) || (Answer[6] | Answer[7] | Answer[8] | Answer[9]) != 0) {
      std::fprintf (stderr, "runner: TPM2_Shutdown(STATE) before the suspend was refused\n");
      return 1;
    }
    machine::ResetLibtpms ();
  }
  sec::Sec Resume (Settings);
  Resume.Run (PeiCoreEntry);
  const sec::DxeIplReport &Report = sec::LastDxeIpl ();
  if (!Report.Resumed) {
    std::fprintf (stderr, "runner: the wake did not resume (no S3 boot mode or no S3 resume PPI)\n");
    return 1;
  }
  if (!Report.Woken) {
    std::fprintf (stderr, "runner: the resume reached no waking vector (%s)\n", StatusText (Report.ResumeStatus).c_str ());
    return 1;
  }
  std::fprintf (stderr, "runner: the waking stub was reached%s\n",
                Report.WakeStateExpected ? " with the state it expects" : ", in a state it does not expect");
  return Report.WakeStateExpected ? 0 : 1;
}

int RunPei (Options &O) {
  std::string Bytes;
  sec::Options Settings;
  // A DXE volume that cannot be read is bad usage, told before the boot
  // volume is looked at.
  if (!O.DxeVolume.empty ()) {
    std::string Dxe;
    if (std::string Kind = NotARegularFile (O.DxeVolume); !Kind.empty () || !ReadFile (O.DxeVolume, Dxe)) {
      std::fprintf (stderr, "runner: cannot read the DXE volume '%s': %s\n", O.DxeVolume.c_str (),
                    Kind.empty () ? std::strerror (errno) : Kind.c_str ());
      return kExitUsage;
    }
    if (Dxe.size () > Settings.Ram.DxeFvSize) {
      std::fprintf (stderr, "runner: the DXE volume '%s' is larger than its slot of 0x%llx bytes\n",
                    O.DxeVolume.c_str (), static_cast<unsigned long long> (Settings.Ram.DxeFvSize));
      return kExitLoad;
    }
    Settings.DxeVolume.assign (Dxe.begin (), Dxe.end ());
  }
  if (std::string Kind = NotARegularFile (O.PeiVolume); !Kind.empty ()) {
    std::fprintf (stderr, "runner: cannot read the volume '%s': %s\n", O.PeiVolume.c_str (), Kind.c_str ());
    return kExitLoad;
  }
  if (!ReadFile (O.PeiVolume, Bytes)) {
    std::fprintf (stderr, "runner: cannot read the volume '%s': %s\n", O.PeiVolume.c_str (), std::strerror (errno));
    return kExitLoad;
  }
  Settings.BootVolume.assign (Bytes.begin (), Bytes.end ());
  if (std::string Fault = sec::CheckBootVolume (Settings.BootVolume, Settings.Ram.BootFvSize); !Fault.empty ()) {
    std::fprintf (stderr, "runner: the SEC refuses the boot volume '%s': %s\n", O.PeiVolume.c_str (), Fault.c_str ());
    return kExitLoad;
  }
  if (!O.DebugFile.Open ("debug-port") || !O.HobOutputFile.Open ("HOB output")) {
    return kExitUsage;
  }
  machine::Reset ();
  if (O.Machine == "q35") {
    machine::Current ().SetBoard (machine::Board::Q35);
  } else if (O.Machine == "microvm") {
    machine::Current ().SetBoard (machine::Board::Microvm);
  }
  // A processor with MTRRs in their reset state, as QEMU's are.
  machine::Current ().Cpu.AddMtrrs (8, 40);
  if (O.Cpus > 1) {
    machine::PresentProcessors (machine::Current (), static_cast<unsigned> (O.Cpus));
  }
  // The files QEMU's pc and q35 present by default: all RAM in one e820
  // record, and S3 offered (S3 and S4 enabled in "etc/system-states").
  machine::Current ().Config->SetE820 ({{0, machine::Current ().Memory.Size (), 1}});
  if (O.Machine != "microvm") {
    machine::Current ().Config->AddFile ("etc/system-states", std::vector<uint8_t>{0x80, 0, 0, 0x81, 0x82, 0x80});
  }
  // No TPM unless asked, as a virtual machine without one: its register
  // block reads all ones.  Asked, a real TPM behind the chosen map.
  using Tpm = machine::TpmDevice::Interface;
  Tpm Kind = O.Tpm == "tis12" ? Tpm::Tis12 : O.Tpm == "fifo" ? Tpm::Fifo : O.Tpm == "crb" ? Tpm::Crb : Tpm::Absent;
  machine::TpmDevice::Engine Engine;
  if (Kind != Tpm::Absent) {
    Engine = machine::StartLibtpms (Kind == Tpm::Tis12 ? machine::TpmVersion::Tpm12 : machine::TpmVersion::Tpm20);
  }
  machine::Current ().MapMmio (machine::TpmDevice::kBase, machine::TpmDevice::kSize,
                               std::make_shared<machine::TpmDevice> (Kind, Engine));
  StreamDebugPort (O.DebugFile);
  gPeiHostEntries = kPeiHostEntries;
  gPeiHostEntryCount = sizeof (kPeiHostEntries) / sizeof (kPeiHostEntries[0]);
  S3_WAKE_MODE Wake = O.S3 == "64" ? S3_WAKE_MODE::Wake64 : O.S3 == "32" ? S3_WAKE_MODE::Wake32
                    : O.S3 == "16" ? S3_WAKE_MODE::Wake16 : S3_WAKE_MODE::None;
  sec::RequestS3 (Wake);
  sec::Sec Sec (Settings);
  Sec.Run (PeiCoreEntry);
  if (!sec::LastDxeIpl ().Reached) {
    std::fprintf (stderr, "runner: the PEI run ended before the DXE IPL\n");
    return 1;
  }
  if (Wake != S3_WAKE_MODE::None) {
    return ResumeFromS3 (Settings, Kind == Tpm::Fifo || Kind == Tpm::Crb);
  }
  const std::vector<uint8_t> &Hobs = sec::LastDxeIpl ().HobBytes;
  O.HobOutputFile.Write (std::string (Hobs.begin (), Hobs.end ()));
  std::fputs (sec::LastDxeIpl ().HobText.c_str (), stdout);
  std::fflush (stdout);
  return 0;
}

// A HOB list from a file: every HOB's length at least its header and inside
// the bytes, up to an end HOB.
bool HobListWellFormed (const std::string &Bytes) {
  for (size_t At = 0; At + sizeof (EFI_HOB_GENERIC_HEADER) <= Bytes.size ();) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy (&Header, Bytes.data () + At, sizeof (Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return true;
    if (Header.HobLength < sizeof (Header) || Header.HobLength > Bytes.size () - At) return false;
    At += Header.HobLength;
  }
  return false;
}

class Run {
 public:
  Options O;
  console::Console Con;
  std::vector<std::unique_ptr<storage::Volume>> Volumes;
  std::vector<std::unique_ptr<storage::BlockDevice>> Disks;
  dxe::CpuIo2 CpuIo;  // memory and ports as the platform offers them to drivers
  std::vector<std::string> Roots;  // resolved, for finding the image's volume
  EFI_HANDLE DxeVolume = nullptr;  // drivers start as though dispatched from it

  int Finish (int Code) {
    O.TranscriptFile.Write (Utf8 (Con.Transcript));
    O.ScreenFile.Write (Con.Screen ());
    std::fflush (stdout);
    return Code;
  }

  // The image's device path: through its volume when it lies in one, else a
  // file node with its name.
  std::vector<uint8_t> PathOf (const std::string &File, size_t &Volume) {
    char Resolved[PATH_MAX];
    std::string Full = realpath (File.c_str (), Resolved) ? Resolved : File;
    Volume = Volumes.size ();
    std::string Relative = Full.substr (Full.find_last_of ('/') + 1);
    std::vector<uint8_t> Path;
    for (size_t Index = 0; Index < Roots.size (); ++Index) {
      const std::string &Root = Roots[Index];
      if (Full.size () > Root.size () && Full.compare (0, Root.size (), Root) == 0 && Full[Root.size ()] == '/') {
        Volume = Index;
        Relative = Full.substr (Root.size () + 1);
        const std::vector<uint8_t> &Device = Volumes[Index]->DevicePath ();
        Path.assign (Device.begin (), Device.end () - END_DEVICE_PATH_LENGTH);
        break;
      }
    }
    std::u16string Name = u"\\" + Utf16 (Relative);
    for (char16_t &C : Name) {
      C = C == u'/' ? u'\\' : C;
    }
    size_t NodeLength = 4 + (Name.size () + 1) * 2;
    Path.insert (Path.end (), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t> (NodeLength),
                               static_cast<uint8_t> (NodeLength >> 8)});
    for (char16_t C : Name + u'\0') {
      Path.push_back (static_cast<uint8_t> (C));
      Path.push_back (static_cast<uint8_t> (C >> 8));
    }
    Path.insert (Path.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  // Loads File (through its volume when it has one), gives it its options
  // and starts it.  Returns false when it could not be loaded.
  bool Start (const std::string &File, const std::u16string &LoadOptions, EFI_STATUS &Status,
              EFI_HANDLE Device = nullptr) {
    dxe::Firmware &Fw = dxe::Current ();
    size_t Volume;
    std::vector<uint8_t> Path = PathOf (File, Volume);
    EFI_HANDLE Image = nullptr;
    std::string Bytes;
    if (Volume < Volumes.size ()) {
      Status = Fw.BootServices.LoadImage (FALSE, Fw.HostImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ()),
                                          nullptr, 0, &Image);
    } else if (std::string Kind = NotARegularFile (File); !Kind.empty ()) {
      std::fprintf (stderr, "runner: cannot read %s: %s\n", File.c_str (), Kind.c_str ());
      return false;
    } else if (ReadFile (File, Bytes)) {
      Status = Fw.BootServices.LoadImage (FALSE, Fw.HostImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ()),
                                          Bytes.data (), Bytes.size (), &Image);
    } else {
      std::fprintf (stderr, "runner: cannot read %s: %s\n", File.c_str (), std::strerror (errno));
      return false;
    }
    if (EFI_ERROR (Status)) {
      std::string Why = Fw.LoadImageRefusal.empty () ? std::string ("LoadImage failed") : Fw.LoadImageRefusal;
      std::fprintf (stderr, "runner: cannot load %s: %s (%s)\n", File.c_str (), Why.c_str (),
                    StatusText (Status).c_str ());
      return false;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Fw.BootServices.HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **> (&Loaded));
    if (Device != nullptr) {
      Loaded->DeviceHandle = Device;
    }
    std::u16string Options = LoadOptions;
    VOID *Buffer = nullptr;
    if (!Options.empty () &&
        Fw.BootServices.AllocatePool (EfiLoaderData, (Options.size () + 1) * 2, &Buffer) == EFI_SUCCESS) {
      std::memcpy (Buffer, Options.c_str (), (Options.size () + 1) * 2);
      Loaded->LoadOptions = Buffer;
      Loaded->LoadOptionsSize = static_cast<UINT32> ((Options.size () + 1) * 2);
    }
    Status = Fw.BootServices.StartImage (Image, nullptr, nullptr);
    if (Buffer != nullptr) {
      Fw.BootServices.FreePool (Buffer);
    }
    return true;
  }

  // An image that swapped the table's consoles must have put them back and
  // kept the table's CRC right.
  static void SystemTableCheck (dxe::Firmware &Fw, const EFI_SYSTEM_TABLE &Before) {
    EFI_SYSTEM_TABLE &Table = Fw.SystemTable;
    EFI_SYSTEM_TABLE Copy = Table;
    Copy.Hdr.CRC32 = 0;
    if (dxe::Crc32 (&Copy, Table.Hdr.HeaderSize) != Table.Hdr.CRC32) {
      std::fprintf (stderr, "runner: the system table's CRC does not match its contents after the run\n");
    }
    if (Table.ConIn != Before.ConIn || Table.ConOut != Before.ConOut || Table.StdErr != Before.StdErr ||
        Table.ConsoleInHandle != Before.ConsoleInHandle || Table.ConsoleOutHandle != Before.ConsoleOutHandle ||
        Table.StandardErrorHandle != Before.StandardErrorHandle) {
      std::fprintf (stderr, "runner: the system table's consoles were not put back after the run\n");
    }
  }

  int Main () {
    if (!O.TranscriptFile.Open ("transcript") || !O.ScreenFile.Open ("screen") || !O.DebugFile.Open ("debug-port")) {
      return kExitUsage;
    }
    machine::Reset ();
    StreamDebugPort (O.DebugFile);
    dxe::Reset ();
    dxe::Firmware &Fw = dxe::Current ();
    Fw.OnStuck = [this] (const std::string &Why) {
      std::fprintf (stderr, "runner: the run cannot go on: %s\n", Why.c_str ());
      std::exit (Finish (kExitStuck));
    };
    Fw.OnReset = [this] (const dxe::ResetRecord &Reset) {
      std::fprintf (stderr, "runner: reset (type %u, status %#llx)\n", static_cast<unsigned> (Reset.Type),
                    static_cast<unsigned long long> (Reset.Status));
      std::exit (Finish (StatusExit (Reset.Status)));
    };

    bool Terminal = O.Keys.empty () && isatty (STDIN_FILENO) && isatty (STDOUT_FILENO);
    Fw.RealTime = O.RealTime < 0 ? Terminal : O.RealTime == 1;
    Con.Install (Fw);
    hii::Reset ();
    hii::ResetBrowser ();
    if (Terminal) {
      std::string Error;
      if (!Con.UseTerminal (STDIN_FILENO, STDOUT_FILENO, Error)) {
        std::fprintf (stderr, "runner: %s\n", Error.c_str ());
        return kExitUsage;
      }
      Con.OnHostQuit = [this] () {
        std::fprintf (stderr, "\r\nrunner: Ctrl-] pressed: the run ends\r\n");
        std::exit (Finish (0));
      };
    } else {
      std::string Keys;
      if (std::string Kind = O.Keys.empty () ? "" : NotARegularFile (O.Keys); !Kind.empty ()) {
        std::fprintf (stderr, "runner: cannot read the key file %s: %s\n", O.Keys.c_str (), Kind.c_str ());
        return kExitUsage;
      }
      if (!O.Keys.empty () && !ReadFile (O.Keys, Keys)) {
        std::fprintf (stderr, "runner: cannot read the key file %s: %s\n", O.Keys.c_str (), std::strerror (errno));
        return kExitUsage;
      }
      Con.SetKeyScript (Keys);
      Con.TextSink = [] (const std::u16string &Text) {
        std::u16string Plain;
        for (char16_t C : Text) {
          if (C != u'\r') {
            Plain.push_back (C);
          }
        }
        std::string Out = Utf8 (Plain);
        std::fwrite (Out.data (), 1, Out.size (), stdout);
      };
    }

    for (const auto &[Directory, ReadOnly] : O.FileSystems) {
      char Resolved[PATH_MAX];
      struct stat Info;
      if (realpath (Directory.c_str (), Resolved) == nullptr) {
        std::fprintf (stderr, "runner: cannot map %s: %s\n", Directory.c_str (), std::strerror (errno));
        return kExitUsage;
      }
      if (stat (Resolved, &Info) != 0 || !S_ISDIR (Info.st_mode)) {
        std::fprintf (stderr, "runner: cannot map %s: not a directory (--fs maps a host directory)\n",
                      Directory.c_str ());
        return kExitUsage;
      }
      Roots.push_back (Resolved);
      Volumes.push_back (std::make_unique<storage::Volume> (Resolved, static_cast<unsigned> (Volumes.size ()), "",
                                                            ReadOnly));
      Volumes.back ()->Install (Fw);
    }
    for (const std::string &Image : O.Disks) {
      if (std::string Kind = NotARegularFile (Image); !Kind.empty ()) {
        std::fprintf (stderr, "runner: cannot offer the disk %s: %s\n", Image.c_str (), Kind.c_str ());
        return kExitUsage;
      }
      Disks.push_back (std::make_unique<storage::BlockDevice> (Image, storage::Attachment::Sata,
                                                               static_cast<unsigned> (16 + Disks.size ())));  // ports the volumes do not take
      if (EFI_ERROR (Disks.back ()->Install (Fw))) {
        std::fprintf (stderr, "runner: cannot offer the disk %s: it cannot be opened\n", Image.c_str ());
        return kExitUsage;
      }
    }
    CpuIo.Install (Fw);
    if (!O.Vars.empty ()) {
      // A variable file need not exist yet; what is there must be a file.
      // A new one is made on the first write, in a directory that must be there.
      size_t Slash = O.Vars.find_last_of ('/');
      std::string Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : O.Vars.substr (0, Slash);
      struct stat Info;
      std::string Kind = NotARegularFile (O.Vars, "");
      if (Kind.empty () && stat (O.Vars.c_str (), &Info) != 0 &&
          (stat (Directory.c_str (), &Info) != 0 || !S_ISDIR (Info.st_mode))) {
        Kind = "its directory " + Directory + " does not exist";
      }
      if (!Kind.empty ()) {
        std::fprintf (stderr, "runner: cannot keep variables in %s: %s\n", O.Vars.c_str (), Kind.c_str ());
        return kExitUsage;
      }
      Fw.Vars.File = O.Vars;
      std::string Error;
      if (!Fw.Vars.Load (Error)) {
        std::fprintf (stderr, "runner: %s\n", Error.c_str ());
        return kExitUsage;
      }
    }

    if (!O.HobList.empty ()) {
      std::string Bytes;
      std::string Kind = NotARegularFile (O.HobList);
      if (!Kind.empty () || !ReadFile (O.HobList, Bytes) || !HobListWellFormed (Bytes)) {
        std::fprintf (stderr, "runner: cannot read the HOB list '%s': %s\n", O.HobList.c_str (),
                      Kind.empty () ? "no well-formed list" : Kind.c_str ());
        return kExitUsage;
      }
      Fw.HobList.assign (Bytes.begin (), Bytes.end ());
      for (EFI_CONFIGURATION_TABLE &Table : Fw.ConfigurationTables) {
        if (std::memcmp (&Table.VendorGuid, &gEfiHobListGuid, sizeof (EFI_GUID)) == 0) {
          Table.VendorTable = Fw.HobList.data ();
        }
      }
      Fw.UpdateTableCrcs ();
    }
    if (!O.DxeVolume.empty ()) {
      std::string Bytes, Error;
      std::string Kind = NotARegularFile (O.DxeVolume);
      if (!Kind.empty () || !ReadFile (O.DxeVolume, Bytes)) {
        std::fprintf (stderr, "runner: cannot read the DXE volume '%s': %s\n", O.DxeVolume.c_str (),
                      Kind.empty () ? std::strerror (errno) : Kind.c_str ());
        return kExitUsage;
      }
      DxeVolume = dxe::InstallFirmwareVolume (Fw, std::vector<uint8_t> (Bytes.begin (), Bytes.end ()), Error);
      if (DxeVolume == nullptr) {
        std::fprintf (stderr, "runner: %s: %s\n", O.DxeVolume.c_str (), Error.c_str ());
        return kExitUsage;
      }
    }

    // SMBIOS tables as the firmware built them; the default capture is
    // left out quietly when the tree holding it is gone.
    std::string Smbios = O.Smbios.empty () ? RUNNER_DEFAULT_SMBIOS : O.Smbios;
    if (Smbios != "none" && (!O.Smbios.empty () || access (Smbios.c_str (), R_OK) == 0)) {
      runner::SmbiosCapture Capture;
      std::string Fault = NotARegularFile (Smbios);
      if (Fault.empty ()) Fault = runner::SmbiosRead (Smbios, Capture);
      if (Fault.empty ()) Fault = runner::SmbiosInstall (Fw, Capture);
      if (!Fault.empty ()) {
        std::fprintf (stderr, "runner: --smbios: %s holds no SMBIOS table: %s\n", Smbios.c_str (), Fault.c_str ());
        return kExitUsage;
      }
    }

    std::vector<EFI_HANDLE> Adapters;
    if (!O.Tap.empty ()) {
      // The adapter exists before the drivers start, as a NIC found at boot.
      auto Tap = std::make_shared<platform::TapLink> (O.Tap);
      if (!Tap->Ok ()) {
        std::fprintf (stderr, "runner: cannot attach the TAP device %s: %s\n", O.Tap.c_str (), Tap->Error ().c_str ());
        return kExitUsage;
      }
      platform::Nic::Config Setup;
      Setup.Mac = O.TapMac;
      platform::Nic &Adapter = platform::AddNic (Fw, Setup);
      Adapter.Wire = Tap;
      platform::AddArp (Fw, Adapter);
      platform::AddDhcp4 (Fw, Adapter);
      platform::AddDhcp6 (Fw, Adapter);
      platform::AddHostDns (Fw, Adapter.Handle);
      // Not connected here: the image connects it, after it has stored the
      // configuration the driver is to start with.
    }
    for (long Index = 0; Index < O.Nics; ++Index) {
      platform::Nic::Config Setup;
      Setup.Mac = {0x02, 0x00, 0x5E, 0x00, 0x00, static_cast<uint8_t> (Index + 1)};
      Setup.PciDevice = static_cast<uint8_t> (8 + Index);
      platform::Nic &Adapter = platform::AddNic (Fw, Setup);
      platform::AddArp (Fw, Adapter);
      platform::AddDhcp4 (Fw, Adapter);
      Adapters.push_back (Adapter.Handle);
    }

    EFI_STATUS Status = EFI_SUCCESS;
    for (const std::string &Driver : O.Drivers) {
      if (!Start (Driver, Utf16 (Driver), Status, DxeVolume)) {
        return Finish (kExitLoad);
      }
      if (EFI_ERROR (Status)) {
        std::fprintf (stderr, "runner: driver %s returned status %#llx\n", Driver.c_str (),
                      static_cast<unsigned long long> (Status));
      }
    }
    for (EFI_HANDLE Adapter : Adapters) {
      // A driver that does not bind is not an error here.
      Fw.BootServices.ConnectController (Adapter, nullptr, nullptr, TRUE);
    }
    std::u16string CommandLine = Utf16 (O.Image);
    for (const std::string &Argument : O.Arguments) {
      CommandLine += u" " + Utf16 (Argument);
    }
    const EFI_SYSTEM_TABLE Before = Fw.SystemTable;
    for (long Index = 0; Index < O.Runs; ++Index) {
      if (!Start (O.Image, CommandLine, Status)) {
        return Finish (kExitLoad);
      }
      SystemTableCheck (Fw, Before);
      if (Status != EFI_SUCCESS) {
        break;
      }
    }
    if (Status != EFI_SUCCESS) {
      std::fprintf (stderr, "runner: %s returned status %#llx\n", O.Image.c_str (),
                    static_cast<unsigned long long> (Status));
    }
    return Finish (StatusExit (Status));
  }
};

}  // namespace

// The run lives as long as the process: it ends from deep inside a run (a
// reset, a wait that cannot end) through exit, where destroying the console
// and volumes under the firmware that still points at them would be unsafe.
// Held here it stays reachable, so the leak checker still sees real leaks.
Run *gRun = nullptr;

int main (int argc, char **argv) {
  gRun = new Run;
  Options &O = gRun->O;
  if (int Status = ParseOptions (argc, argv, O); Status != kParsed) {
    return Status;
  }
  return O.Pei ? RunPei (O) : gRun->Main ();
}
