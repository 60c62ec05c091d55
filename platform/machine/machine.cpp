// The emulated machine: port bus, debug console, CPU model and the host side
// of assertion stops.
#include "platform/machine/machine.h"

#include "platform/machine/ap_threads.h"
#include "platform/machine/chipset.h"
#include "platform/machine/cmos.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/serial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace machine {

namespace {
constexpr uint16_t kDebugPort = 0x402;
constexpr uint32_t kSevStatusMsr = 0xC0010131;

Machine *gMachine = nullptr;

// The port bus uses widths 1, 2 and 4: width 2 gives 0xFFFF. Width 4 is a case of its own because
// shifting a 32-bit value by 32 is undefined.
uint32_t Mask (unsigned Width) {
  return Width == 4 ? 0xFFFFFFFFu : ((1u << (Width * 8)) - 1);
}
}  // namespace

uint32_t DebugConsole::Read (uint16_t, unsigned) {
  ++ProbeReads;
  return ProbeByte;
}

void DebugConsole::Write (uint16_t, unsigned Width, uint32_t Value) {
  // The low byte goes out first, as on a port bus: a 2-byte write of 0x4241 appends "AB". Stream
  // sees each character after it is stored.
  for (unsigned i = 0; i < Width; ++i) {
    Output.push_back (static_cast<char> ((Value >> (8 * i)) & 0xFF));
    if (Stream) {
      Stream (Output.back ());
    }
  }
}

// The base of the presets, each of which calls the one before it and then overrides some values.
// As it clears leaves and MSRs, a preset must come before AddMtrrs or single settings, or those
// are lost.
void CpuModel::SetBareMetal () {
  Leaves.clear ();
  Msrs.clear ();
  // A leaf is given as EAX, EBX, ECX, EDX, but the vendor name runs EBX, EDX, ECX, so its last
  // four letters stand third here.
  SetLeaf (0, 0, {0x10, 0x68747541, 0x444D4163, 0x69746E65});  // "AuthenticAMD"
  SetLeaf (1, 0, {0x00A00F11, 0, 0x00000000, 0x178BFBFF});
  SetLeaf (0x80000000, 0, {0x80000008, 0, 0, 0});
}

void CpuModel::SetNoSev () {
  SetBareMetal ();
  SetLeaf (1, 0, {0x00A00F11, 0, 0x80000000, 0x178BFBFF});  // hypervisor bit
  SetLeaf (0x80000000, 0, {0x8000001F, 0, 0, 0});
  // The leaf is within the reported maximum but has no feature bits, so a probe gets all the way
  // to it and still finds no encryption.
  SetLeaf (0x8000001F, 0, {0, 0, 0, 0});
  SetMsr (kSevStatusMsr, 0);
}

void CpuModel::SetSev () {
  SetNoSev ();
  // 0x0B sets bits 0, 1 and 3. The low six bits of 0x16F are 0x2F, which is the 47 of the C-bit.
  SetLeaf (0x8000001F, 0, {0x0000000B, 0x0000016F, 0, 0});  // SME, SEV, SEV-ES; C-bit 47
  SetMsr (kSevStatusMsr, 0x1);
}

void CpuModel::SetSevEs () {
  SetSev ();
  // Bit 0 reports SEV active and bit 1 SEV-ES. CPUID stays as SetSev left it, so this MSR alone
  // separates the two presets.
  SetMsr (kSevStatusMsr, 0x3);
}

void CpuModel::AddMtrrs (unsigned Count, unsigned PhysicalBits) {
  // The low byte of the capability register is the number of variable ranges; bits 8 and 10
  // announce fixed ranges and write-combining. A Count of 8 gives 0x508.
  SetMsr (0xFE, 0x500u | Count);
  SetMsr (0x2FF, 0);
  // Each MTRR has to exist, even as 0, because ReadMsr faults on an MSR it does not find.
  for (uint32_t Msr : {0x250u, 0x258u, 0x259u, 0x268u, 0x269u, 0x26Au, 0x26Bu, 0x26Cu, 0x26Du, 0x26Eu, 0x26Fu}) {
    SetMsr (Msr, 0);
  }
  // A variable range takes two MSRs, base and mask, so a Count of 8 fills 0x200 to 0x20F.
  for (unsigned Index = 0; Index < 2 * Count; ++Index) {
    SetMsr (0x200 + Index, 0);
  }
  auto Max = CpuId (0x80000000, 0);
  // The maximum leaf is only ever raised, so the 0x8000001F of the SEV presets survives. The query
  // above also leaves an entry in CpuIdLog.
  if (Max.Eax < 0x80000008) {
    SetLeaf (0x80000000, 0, {0x80000008, Max.Ebx, Max.Ecx, Max.Edx});
  }
  // Physical address bits go in the low byte, linear bits in the next, where 0x30 is 48. With
  // PhysicalBits 40 the value is 0x3028.
  SetLeaf (0x80000008, 0, {0x3000u | PhysicalBits, 0, 0, 0});
}

void CpuModel::SetLeaf (uint32_t Function, uint32_t SubFunction, Leaf Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  Leaves[{Function, SubFunction}] = Value;
}

// Call with Lock held. Processor 0 owns Msrs; any other processor gets its own copy at first use,
// from the reset snapshot if there is one, otherwise from Msrs as it stands then. Later changes to
// processor 0 do not reach that copy.
std::map<uint32_t, uint64_t> &CpuModel::MsrsOf (unsigned Index) {
  if (Index == 0) {
    return Msrs;
  }
  auto It = ApMsrs.find (Index);
  if (It == ApMsrs.end ()) {
    It = ApMsrs.emplace (Index, HaveResetMsrs ? ResetMsrs : Msrs).first;
  }
  return It->second;
}

static unsigned CurrentIndex (const LocalApics *Apics) { return Apics != nullptr ? LocalApics::CurrentProcessor () : 0; }

// Acts on the calling thread's processor and neither consults the APIC nor calls OnMsrWrite, so it
// sets up state without the effects of a WRMSR.
void CpuModel::SetMsr (uint32_t Index, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  MsrsOf (CurrentIndex (Apics))[Index] = Value;
}

void CpuModel::RemoveMsr (uint32_t Index) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  MsrsOf (CurrentIndex (Apics)).erase (Index);
}

void CpuModel::SnapshotResetMsrs () {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  ResetMsrs = Msrs;
  HaveResetMsrs = true;
  // Dropping the APs' sets makes each one start again from the new snapshot at its next access.
  ApMsrs.clear ();
}

void CpuModel::SetMsrOf (unsigned Index, uint32_t Msr, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  MsrsOf (Index)[Msr] = Value;
}

// A missing MSR gives false, not a fault. The query is not logged and does not see the APIC's own
// MSRs.
bool CpuModel::MsrOf (unsigned Index, uint32_t Msr, uint64_t &Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  auto &Map = MsrsOf (Index);
  auto It = Map.find (Msr);
  if (It == Map.end ()) {
    return false;
  }
  Value = It->second;
  return true;
}

CpuModel::Leaf CpuModel::CpuId (uint32_t Function, uint32_t SubFunction) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  CpuIdLog.push_back (Function);
  auto It = Leaves.find ({Function, SubFunction});
  // A subleaf without an entry falls back to subleaf 0, so a leaf set once answers for all its
  // subleaves. An unknown leaf reads as four zeros.
  if (It == Leaves.end ()) {
    It = Leaves.find ({Function, 0});
  }
  Leaf Value = It == Leaves.end () ? Leaf{} : It->second;
  // The stored leaf is shared, so the caller's APIC ID is put into the copy: ID 3 makes the top
  // byte of EBX 0x03 in leaf 1. Leaves never set stay zero.
  if (Apics != nullptr && It != Leaves.end ()) {
    uint32_t Id = Apics->Current ().ApicId;
    if (Function == 1) {
      Value.Ebx = (Value.Ebx & 0x00FFFFFF) | ((Id & 0xFF) << 24);
    } else if (Function == 0xB || Function == 0x1F) {
      Value.Edx = Id;
    }
  }
  return Value;
}

uint64_t CpuModel::ReadMsr (uint32_t Index) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  MsrReadLog.push_back (Index);
  uint64_t ApicValue = 0;
  // The APIC is asked first, so 0x1B and 0x800 to 0x8FF do not reach the map while an APIC is
  // attached.
  if (Apics != nullptr && Apics->ReadMsr (Index, ApicValue)) {
    return ApicValue;
  }
  auto &Map = MsrsOf (CurrentIndex (Apics));
  auto It = Map.find (Index);
  if (It == Map.end ()) {
    char Text[64];
    std::snprintf (Text, sizeof Text, "rdmsr 0x%X: general-protection fault", Index);
    Current ().Fault (Text);
  }
  return It->second;
}

void CpuModel::WriteMsr (uint32_t Index, uint64_t Value) {
  std::unique_lock<std::recursive_mutex> Guard (Lock);
  if (Apics != nullptr && Apics->WriteMsr (Index, Value)) {
    return;
  }
  MsrsOf (CurrentIndex (Apics))[Index] = Value;
  // The value is stored and this lock released before the callback, so it sees the new value and
  // other threads can use the model while it runs. Writes the APIC took do not get here.
  Guard.unlock ();
  if (OnMsrWrite) {
    OnMsrWrite (Index, Value);
  }
}

Machine::Machine () : Debug (std::make_shared<DebugConsole> ()) {
  // A fresh machine starts on its boot processor, whatever this thread ran.
  LocalApics::SetCurrentProcessor (0);
  Cpu.SetNoSev ();
  MapPorts (kDebugPort, kDebugPort, Debug);
  Rtc = std::make_shared<Cmos> ();
  // As the hypervisor does before reset; guest RAM is all below 4 GiB.
  Rtc->SetMemorySize (Memory.Size (), 0);
  MapPorts (Cmos::kIndexPort, Cmos::kDataPort, Rtc);
  Serial = std::make_shared<SerialPort> ();
  MapPorts (SerialPort::kCom1, SerialPort::kCom1 + 7, Serial);
  Config = std::make_shared<FwCfg> ();
  MapPorts (FwCfg::kSelectorPort, FwCfg::kLastPort, Config);
  Apics = std::make_shared<LocalApics> ();
  // A plain pointer; the Apics member keeps the object alive. Until it is set, MSR settings go to
  // processor 0.
  Cpu.Apics = Apics.get ();
  MapMmio (LocalApics::kBase, 0x1000, Apics);
  Chip = std::make_shared<Chipset> (Board::I440fx);
  MapPorts (PciHost::kAddressPort, PciHost::kDataPort + 3, Chip->Pci);
  // Needs both Rtc and Chip, so it comes after they exist.
  WireSleep ();
}

Machine::~Machine () {
  // AP threads work on this machine, so they are handled here in the body, while the buses and
  // devices still exist; members are destroyed only afterwards.
  if (Aps) {
    Aps->PowerOff ();
  }
  Aps.reset ();
}

// As QEMU's RTC does when the machine suspends: the shutdown-status byte
// asks the firmware for an S3 resume at the next reset.
void Machine::WireSleep () {
  Chip->OnS3 = [this] { Rtc->Bytes[0x0F] = 0xFE; };
}

void Machine::SetBoard (machine::Board Kind) {
  // The old chipset's ranges go before the pointer is replaced, as the bus holds shared pointers
  // and would keep the old device answering. The S3 hook belongs to the chipset object, hence the
  // new WireSleep.
  UnmapPorts (Chip->Pci.get ());
  Chip->Unmap ();
  Chip = std::make_shared<Chipset> (Kind);
  MapPorts (PciHost::kAddressPort, PciHost::kDataPort + 3, Chip->Pci);
  WireSleep ();
}

void Machine::UnmapPorts (const PortDevice *Device) {
  std::erase_if (Ranges, [Device] (const Range &R) { return R.Device.get () == Device; });
}

void Machine::MapMmio (uint64_t Base, uint64_t Size, std::shared_ptr<MmioDevice> Device) {
  // New ranges go in front and the search stops at the first match, so the latest mapping wins
  // where two overlap.
  MmioRanges.insert (MmioRanges.begin (), MmioRange{Base, Size, std::move (Device)});
}

// Guest RAM reached by a host pointer into guest memory or by its guest
// physical address; NULL when the address is neither.
void *Machine::RamPointer (uint64_t Address, unsigned Width) {
  auto *Host = reinterpret_cast<void *> (static_cast<uintptr_t> (Address));
  // Firmware code runs inside this process and may pass real pointers, so the host view is tried
  // before the guest physical one.
  if (Memory.Contains (Host, Width)) {
    return Host;
  }
  // Width is compared with the space left because Address + Width could wrap around for an address
  // near the top of 64 bits.
  if (Address < Memory.Size () && Width <= Memory.Size () - Address) {
    return Memory.HostPointer (Address, Width);
  }
  return nullptr;
}

bool Machine::MmioReachable (uint64_t Address, unsigned Width) {
  for (auto &R : MmioRanges) {
    if (Address >= R.Base && Address - R.Base < R.Size) {
      return true;
    }
  }
  return RamPointer (Address, Width) != nullptr;
}

uint64_t Machine::MmioRead (uint64_t Address, unsigned Width) {
  // Held for the whole access, so accesses from several AP threads do not interleave. It is
  // recursive so that a device may use the bus while serving one.
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  uint64_t Value = 0;
  bool Claimed = false;
  // Devices are searched before RAM, so a mapped device hides any memory at the same address. The
  // first byte decides who is hit.
  for (auto &R : MmioRanges) {
    if (Address >= R.Base && Address - R.Base < R.Size) {
      Value = R.Device->Read (Address, Width);
      Claimed = true;
      break;
    }
  }
  if (!Claimed) {
    void *Host = RamPointer (Address, Width);
    if (Host == nullptr) {
      char Text[64];
      std::snprintf (Text, sizeof Text, "MMIO read of nothing at 0x%llX", (unsigned long long) Address);
      Fault (Text);
    }
    std::memcpy (&Value, Host, Width);
  }
  // Width 8 is left out because shifting by 64 is undefined. For width 2 the mask is 0xFFFF, which
  // drops extra bits a device returned.
  if (Width < 8) {
    Value &= (1ull << (8 * Width)) - 1;
  }
  if (LogMmio) {
    MmioLog.push_back ({Address, static_cast<uint8_t> (Width), false, Value});
  }
  return Value;
}

void Machine::MmioWrite (uint64_t Address, unsigned Width, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  if (Width < 8) {
    Value &= (1ull << (8 * Width)) - 1;
  }
  // Logged before the device acts, so the entry exists even if the write faults, and accesses the
  // device makes in turn come after it. Reads are logged later, once their value is known.
  if (LogMmio) {
    MmioLog.push_back ({Address, static_cast<uint8_t> (Width), true, Value});
  }
  for (auto &R : MmioRanges) {
    if (Address >= R.Base && Address - R.Base < R.Size) {
      R.Device->Write (Address, Width, Value);
      return;
    }
  }
  void *Host = RamPointer (Address, Width);
  if (Host == nullptr) {
    char Text[64];
    std::snprintf (Text, sizeof Text, "MMIO write to nothing at 0x%llX", (unsigned long long) Address);
    Fault (Text);
  }
  std::memcpy (Host, &Value, Width);
}

void Machine::MapPorts (uint16_t First, uint16_t Last, std::shared_ptr<PortDevice> Device) {
  Ranges.insert (Ranges.begin (), Range{First, Last, std::move (Device)});
}

PortDevice *Machine::Find (uint16_t Port) {
  for (auto &R : Ranges) {
    if (Port >= R.First && Port <= R.Last) {
      return R.Device.get ();
    }
  }
  return nullptr;
}

// An unmapped port reads as all ones and ignores writes, as on a real bus.
uint32_t Machine::PortRead (uint16_t Port, unsigned Width) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  PortDevice *Device = Find (Port);
  uint32_t Value = Device ? (Device->Read (Port, Width) & Mask (Width)) : Mask (Width);
  if (LogPorts) {
    // The two flags mark a write and a string access; a single access has a count of 1.
    PortAccess A{Port, static_cast<uint8_t> (Width), false, false, 1, {}};
    A.Bytes.resize (Width);
    std::memcpy (A.Bytes.data (), &Value, Width);
    PortLog.push_back (std::move (A));
  }
  return Value;
}

void Machine::PortWrite (uint16_t Port, unsigned Width, uint32_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  Value &= Mask (Width);
  if (LogPorts) {
    PortAccess A{Port, static_cast<uint8_t> (Width), true, false, 1, {}};
    A.Bytes.resize (Width);
    std::memcpy (A.Bytes.data (), &Value, Width);
    PortLog.push_back (std::move (A));
  }
  if (PortDevice *Device = Find (Port)) {
    Device->Write (Port, Width, Value);
  }
}

void Machine::PortReadString (uint16_t Port, unsigned Width, uint64_t Count, void *Buffer) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  PortDevice *Device = Find (Port);
  auto *Out = static_cast<uint8_t *> (Buffer);
  // The port stays the same while the buffer advances by Width, as with REP INS. A missing device
  // fills the buffer with 0xFF bytes.
  for (uint64_t i = 0; i < Count; ++i) {
    uint32_t Value = Device ? (Device->Read (Port, Width) & Mask (Width)) : Mask (Width);
    std::memcpy (Out + i * Width, &Value, Width);
  }
  // The whole string is one log record, written even for a Count of 0.
  if (LogPorts) {
    PortAccess A{Port, static_cast<uint8_t> (Width), false, true, Count, {}};
    A.Bytes.assign (Out, Out + Count * Width);
    PortLog.push_back (std::move (A));
  }
}

void Machine::PortWriteString (uint16_t Port, unsigned Width, uint64_t Count, const void *Buffer) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  auto *In = static_cast<const uint8_t *> (Buffer);
  if (LogPorts) {
    PortAccess A{Port, static_cast<uint8_t> (Width), true, true, Count, {}};
    A.Bytes.assign (In, In + Count * Width);
    PortLog.push_back (std::move (A));
  }
  PortDevice *Device = Find (Port);
  // Without a device the data is dropped, though it was logged above. Value starts at 0, so a
  // narrow copy needs no mask.
  for (uint64_t i = 0; Device && i < Count; ++i) {
    uint32_t Value = 0;
    std::memcpy (&Value, In + i * Width, Width);
    Device->Write (Port, Width, Value);
  }
}

void Machine::AssertionRaised (const char *File, uint64_t Line, const char *Expression) {
  std::lock_guard<std::recursive_mutex> Guard (BusLock);
  // The last field stays empty until ImageStopped fills it in, which is how an open assertion is
  // told from a finished one.
  Assertions.push_back ({File ? File : "", Line, Expression ? Expression : "", ""});
}

void Machine::ImageStopped (const char *How) {
  // Only the newest assertion is completed, and only once; a second stop does not overwrite how
  // the first one ended.
  if (!Assertions.empty () && Assertions.back ().Stop.empty ()) {
    Assertions.back ().Stop = How;
  }
  // In this mode the function returns and the caller runs on; otherwise the process ends here.
  if (Asserts == AssertMode::Continue) {
    return;
  }
  const AssertionRecord *Last = Assertions.empty () ? nullptr : &Assertions.back ();
  std::fprintf (stderr, "machine: image stopped (%s) at failed assertion: %s(%llu): %s\n", How,
                Last ? Last->File.c_str () : "?", Last ? (unsigned long long) Last->Line : 0ULL,
                Last ? Last->Expression.c_str () : "?");
  std::fflush (stderr);
  // _exit skips exit handlers and static destructors, so this hook is the only chance to save
  // anything first.
  if (BeforeHardExit != nullptr) {
    BeforeHardExit ();
  }
  _exit (134);
}

// Never returns. Code all over the machine uses the iterator or pointer it has just found missing,
// relying on that. The exit status differs from that of an assertion stop, so a parent process can
// tell them apart.
void Machine::Fault (const std::string &What) {
  std::fprintf (stderr, "machine: fault: %s\n", What.c_str ());
  std::fflush (stderr);
  if (BeforeHardExit != nullptr) {
    BeforeHardExit ();
  }
  _exit (135);
}

Machine &Current () {
  if (gMachine == nullptr) {
    // The pointer is set only after the constructor finishes, so code run by the constructor must
    // not call Current, which would start building another machine.
    gMachine = new Machine ();
  }
  return *gMachine;
}

void Reset () {
  // The old machine is gone before the new one is built, and references obtained from Current
  // earlier are invalid from here on. Deleting null is fine when no machine existed yet.
  delete gMachine;
  gMachine = new Machine ();
}

}  // namespace machine
