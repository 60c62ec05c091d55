// The emulated machine's processor and port devices, as seen from host tests
// and the runner.  Product code never includes this file: it reaches the
// machine only through the routines of include/base/hw.h.
//
// Tests inject through Set*/Inject* members and observe through the logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/cpu_state.h"
#include "platform/machine/memory.h"
#include "platform/machine/mmio.h"

namespace machine {

// Run just before the machine ends the process at once (a failed assertion,
// a fault): what an interactive run changed outside, the terminal, is put
// back.  It must be async-signal-safe.
inline void (*BeforeHardExit) () = nullptr;

class Chipset;
class LocalApics;
class ApThreads;
class Cmos;
class FwCfg;
class SerialPort;
enum class Board;

// One access seen on the port bus.
struct PortAccess {
  uint16_t Port;
  uint8_t Width;       // 1, 2 or 4 bytes per unit
  bool Write;
  bool String;         // one repeated string instruction (rep ins / rep outs)
  uint64_t Count;      // units moved by this access
  std::vector<uint8_t> Bytes;  // data of a write, or data returned by a read
};

// A device that answers a range of ports.
class PortDevice {
 public:
  virtual ~PortDevice () = default;
  virtual uint32_t Read (uint16_t Port, unsigned Width) = 0;
  virtual void Write (uint16_t Port, unsigned Width, uint32_t Value) = 0;
};

// The hypervisor's debug console at port 0x402: reads answer the probe byte,
// written bytes are captured.
class DebugConsole : public PortDevice {
 public:
  uint8_t ProbeByte = 0xE9;
  std::string Output;          // every byte written, in order
  unsigned ProbeReads = 0;     // reads of the port
  // When set, each byte also goes here as it is written, so it survives a
  // run that ends abruptly (a failed assertion exits at once).
  std::function<void (char Byte)> Stream;

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;
};

// Processor model: CPUID leaves and MSRs.  Reading an MSR the model does not
// have is a general-protection fault, which fails the run.  Each processor
// (the calling thread's, see LocalApics::CurrentProcessor) has MSRs of its
// own: an AP's start as the reset template (SnapshotResetMsrs) or, without
// one, as processor 0's were at its first access.  Safe to call from every
// processor's thread at once.
class CpuModel {
 public:
  struct Leaf {
    uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  };

  // Presets.  Each replaces every leaf and MSR.
  void SetNoSev ();              // hypervisor guest, AMD leaves, no SEV
  void SetSev ();                // SEV active, SEV-ES not (status 01)
  void SetSevEs ();              // SEV and SEV-ES active (status 11)
  void SetBareMetal ();          // no hypervisor bit, no extended SEV leaf
  // Adds MTRRs in their reset state to the current preset: Count variable
  // pairs, the fixed ranges and write-combining, and a physical address
  // width of PhysicalBits (CPUID 0x80000008).
  void AddMtrrs (unsigned Count, unsigned PhysicalBits);

  void SetLeaf (uint32_t Function, uint32_t SubFunction, Leaf Value);
  void SetMsr (uint32_t Index, uint64_t Value);
  void RemoveMsr (uint32_t Index);

  Leaf CpuId (uint32_t Function, uint32_t SubFunction);
  uint64_t ReadMsr (uint32_t Index);
  void WriteMsr (uint32_t Index, uint64_t Value);

  // The local APICs, when the machine has them: they answer the APIC MSRs
  // and give each processor its own APIC ID in CPUID leaves 1, 0xB and 0x1F.
  LocalApics *Apics = nullptr;
  // Called after every MSR write the model keeps (not the APIC's), so a test
  // can model side effects such as a microcode load.
  std::function<void (uint32_t Index, uint64_t Value)> OnMsrWrite;

  std::vector<uint32_t> CpuIdLog;   // leaves asked, in order
  std::vector<uint32_t> MsrReadLog; // MSRs read, in order

  // Takes processor 0's MSRs as they are now as every AP's power-on state.
  void SnapshotResetMsrs ();
  // Sets an MSR of processor Index (0 is the boot processor).
  void SetMsrOf (unsigned Index, uint32_t Msr, uint64_t Value);
  // An MSR of processor Index; false when it has none.
  bool MsrOf (unsigned Index, uint32_t Msr, uint64_t &Value);

 private:
  std::map<std::pair<uint32_t, uint32_t>, Leaf> Leaves;
  std::map<uint32_t, uint64_t> Msrs;
  std::map<uint32_t, uint64_t> ResetMsrs;
  bool HaveResetMsrs = false;
  std::map<unsigned, std::map<uint32_t, uint64_t>> ApMsrs;
  std::recursive_mutex Lock;
  std::map<uint32_t, uint64_t> &MsrsOf (unsigned Index);
};

// What a failed assertion does on the host.
enum class AssertMode {
  Abort,     // report the text on stderr and end the process with status 134
  Continue,  // record it and return, as a debugger would, to reach the fallback
};

struct AssertionRecord {
  std::string File;
  uint64_t Line;
  std::string Expression;
  std::string Stop;  // "breakpoint" or "deadloop", once the image stopped
};

class Machine {
 public:
  Machine ();
  ~Machine ();  // stops the AP threads first

  // Port bus.
  void MapPorts (uint16_t First, uint16_t Last, std::shared_ptr<PortDevice> Device);
  uint32_t PortRead (uint16_t Port, unsigned Width);
  void PortWrite (uint16_t Port, unsigned Width, uint32_t Value);
  void PortReadString (uint16_t Port, unsigned Width, uint64_t Count, void *Buffer);
  void PortWriteString (uint16_t Port, unsigned Width, uint64_t Count, const void *Buffer);
  std::vector<PortAccess> PortLog;  // every access, in order
  bool LogPorts = true;

  // Removes every range that Device answers.
  void UnmapPorts (const PortDevice *Device);

  // Devices.
  std::shared_ptr<DebugConsole> Debug;
  CpuModel Cpu;

  // PEI-phase devices: guest RAM, processor registers, the virtual clock,
  // the chipset (PCI configuration ports, host bridge, ACPI PM timer; an
  // i440FX board unless SetBoard chose another), CMOS and COM1.
  GuestMemory Memory;
  CpuRegisters Regs;
  VirtualClock Clock;
  std::shared_ptr<Chipset> Chip;
  std::shared_ptr<Cmos> Rtc;
  std::shared_ptr<SerialPort> Serial;
  // The hypervisor's configuration interface (ports 0x510-0x51B), with DMA.
  std::shared_ptr<FwCfg> Config;
  // One local APIC per processor at 0xFEE00000 (one processor by default).
  std::shared_ptr<LocalApics> Apics;
  void SetBoard (machine::Board Kind);
  // Connects the chipset's sleep request to the RTC's S3 resume flag.
  void WireSleep ();

  // Memory-mapped devices (see mmio.h).
  void MapMmio (uint64_t Base, uint64_t Size, std::shared_ptr<MmioDevice> Device);
  uint64_t MmioRead (uint64_t Address, unsigned Width);
  void MmioWrite (uint64_t Address, unsigned Width, uint64_t Value);
  std::vector<MmioAccess> MmioLog;
  // Whether an access of Width bytes at Address reaches a device or RAM.
  bool MmioReachable (uint64_t Address, unsigned Width);
  bool LogMmio = true;

  // Assertions.
  AssertMode Asserts = AssertMode::Abort;
  std::vector<AssertionRecord> Assertions;
  void AssertionRaised (const char *File, uint64_t Line, const char *Expression);
  void ImageStopped (const char *How);  // returns only in Continue mode

  std::atomic<uint64_t> Pauses{0};

  // The application processors as host threads (ap_threads.h); none until
  // a test or the runner presents more than one processor.
  std::shared_ptr<ApThreads> Aps;

  // Held by every access on the port and MMIO buses and by the assertion
  // record, so the processors' threads may share the devices.
  std::recursive_mutex BusLock;

  // Fails the run: an access the real machine would fault on.
  [[noreturn]] void Fault (const std::string &What);

 private:
  struct Range {
    uint16_t First, Last;
    std::shared_ptr<PortDevice> Device;
  };
  std::vector<Range> Ranges;
  PortDevice *Find (uint16_t Port);

  struct MmioRange {
    uint64_t Base, Size;
    std::shared_ptr<MmioDevice> Device;
  };
  std::vector<MmioRange> MmioRanges;
  void *RamPointer (uint64_t Address, unsigned Width);
};

// The registers of the processor the calling thread runs: an AP thread's
// own, else the machine's Regs.
CpuRegisters &ThisCpu ();

// The machine the current process runs.  Reset() gives a fresh one: a debug
// console at 0x402 answering 0xE9, a guest CPU without SEV, assertions abort.
Machine &Current ();
void Reset ();

}  // namespace machine
