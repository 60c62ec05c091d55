// Boardinit's entry on the emulated machine as QEMU presents pc, q35 and
// microvm: the HOBs it leaves, the tokens it writes, the MTRRs it programs,
// the chipset registers it enables, the S3 path and the MP callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/platform/memory_detect.h"
#include "uefi/guids.h"
#include "uefi/memory.h"
#include "pei/platform/boardinit.h"
#include "pei/platform/fw_cfg.h"
#include "pei/platform/mtrr.h"
#include "pi/firmware_volume.h"
#include "pi/hob.h"
#include "pi/ppi/firmware_volume_info.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/signals.h"
#include "platform/machine/chipset.h"
#include "platform/machine/cmos.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci.h"
#include "platform/sec/pei_bench.h"

// Runs the module entry against an emulated machine and checks what it leaves behind. A test calls
// Build to create the machine and the token database, may then add fw_cfg files or CMOS bytes, and
// calls Run for one pass of the entry. Afterwards it reads the HOB list, the MTRRs, the chipset
// and the token map back through the fixture's helpers. The tokens and the write log are globals
// because the PCD functions are plain functions without a context argument, so Build resets them.
// The last test also installs a fake MP services PPI after Run, which makes the registered
// callbacks fire.
extern "C" const CHAR8 gEfiCallerBaseName[] = "Boardinit";

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// The tokens Boardinit touches, each with the width its users read.
std::map<UINTN, uint64_t> gTokens;
// Widths are in bytes. A token missing from this table gets width 0 from operator[], so touching
// an unlisted token fails the width check; a new token has to be added here first.
std::map<UINTN, unsigned> gWidths = {{1, 1},  {2, 8},  {3, 8},  {4, 8},  {5, 8},  {6, 1},  {7, 1},  {10, 4},
                                     {14, 4}, {15, 4}, {16, 1}, {17, 2}, {18, 8}, {19, 8}, {20, 8}, {21, 8},
                                     {22, 8}, {23, 8}};
// Tokens in the order they were set. The map alone cannot show a write, because Build seeds some
// tokens with values.
std::vector<UINTN> gWrites;

// Reading an absent token inserts it with value 0. A later count of 0 for a token therefore proves
// that it was neither written nor read. A wrong width is reported without stopping the run, and
// the stored value is still returned.
uint64_t Get (UINTN Token, unsigned Width) {
  EXPECT_EQ (gWidths[Token], Width) << "token " << Token;
  return gTokens[Token];
}
// The full value is stored even when the width is wrong, so the module's run goes on and later
// checks still see what it wrote.
EFI_STATUS Put (UINTN Token, unsigned Width, uint64_t Value) {
  EXPECT_EQ (gWidths[Token], Width) << "token " << Token;
  gTokens[Token] = Value;
  gWrites.push_back (Token);
  return EFI_SUCCESS;
}
// The typed accessors differ only in the width they pass on and the cast of the result; the width
// check in Get and Put is what catches a module that uses the wrong one.
UINT16 EFIAPI Get16 (UINTN T) { return (UINT16) Get (T, 2); }
UINT32 EFIAPI Get32 (UINTN T) { return (UINT32) Get (T, 4); }
UINT64 EFIAPI Get64 (UINTN T) { return Get (T, 8); }
BOOLEAN EFIAPI GetBool (UINTN T) { return (BOOLEAN) Get (T, 1); }
EFI_STATUS EFIAPI Set16 (UINTN T, UINT16 V) { return Put (T, 2, V); }
EFI_STATUS EFIAPI Set32 (UINTN T, UINT32 V) { return Put (T, 4, V); }
EFI_STATUS EFIAPI Set64 (UINTN T, UINT64 V) { return Put (T, 8, V); }
EFI_STATUS EFIAPI SetBool (UINTN T, BOOLEAN V) { return Put (T, 1, V); }

// One flat record for several HOB kinds, so that expected lists can be written as literals. Fields
// are reused: a CPU HOB puts its memory address bits in Base and its I/O address bits in Length,
// and Attributes is filled for resource descriptors only.
struct Hob {
  UINT16 Type;
  uint32_t Kind;  // resource type, or memory type of an allocation
  uint64_t Base, Length;
  uint32_t Attributes;
  // Compares all fields. Comparing two vectors of these also checks the order and the number of
  // the HOBs.
  bool operator== (const Hob &) const = default;
};

// A machine as QEMU builds it, a PEI heap, and the token database.
class BoardinitRun : public ::testing::Test {
 protected:
  std::unique_ptr<PeiBench> Bench;

  // Sizes are in bytes: Below is RAM from address 0, Above is RAM from 4 GiB. The bench comes
  // first because the calls after it configure the current machine. A test may call this twice;
  // files, CMOS bytes and tokens must then be set up again.
  void Build (machine::Board Board, uint64_t Below, uint64_t Above, uint16_t Cpus = 1) {
    Bench = std::make_unique<PeiBench> (0x10000, Below);
    auto &M = machine::Current ();
    M.SetBoard (Board);
    // CMOS and the E820 table below get the same sizes, so the module finds the same RAM whichever
    // source it reads.
    M.Rtc->SetMemorySize (Below, Above);
    std::vector<machine::FwCfg::E820Entry> E820 = {{0, Below, 1}};
    // Added only when there is high RAM, which keeps a zero-length entry out of the table.
    if (Above != 0) E820.push_back ({4 * kGiB, Above, 1});
    M.Config->SetE820 (E820);
    M.Config->SetCpuCounts (Cpus, Cpus);
    M.Cpu.AddMtrrs (8, 40);
    // The SEC's empty DXE volume.
    auto *Volume = (EFI_FIRMWARE_VOLUME_HEADER *) M.Memory.HostPointer (BOARDINIT_DXE_FV_BASE, 0x48);
    // Fields not assigned below stay all ones, as in erased flash. Only the GUID, length,
    // signature and attributes carry real values.
    std::memset (Volume, 0xFF, 0x48);
    Volume->FileSystemGuid = gEfiFirmwareFileSystem2Guid;
    Volume->FvLength = BOARDINIT_DXE_FV_SIZE;
    Volume->Signature = EFI_FVH_SIGNATURE;
    Volume->Attributes = 0x0004FEFF;  // 16-byte alignment
    // Replaces the whole map, so nothing survives from an earlier Build. The two seeds stand for
    // defaults the module finds: in a 2-processor run token 15 goes from 64 to 2, and token 23
    // starts at 32 GiB.
    gTokens = {{15, 64}, {23, 0x800000000}};
    gWrites.clear ();
    // Static, as is the descriptor, because the PPI database keeps pointers to them after Build
    // returns. Accessors not assigned below stay null, so a module that starts using another one
    // needs it filled in here.
    static PCD_PPI Pcd = {};
    Pcd.Get16 = Get16;
    Pcd.Get32 = Get32;
    Pcd.Get64 = Get64;
    Pcd.GetBool = GetBool;
    Pcd.Set16 = Set16;
    Pcd.Set32 = Set32;
    Pcd.Set64 = Set64;
    Pcd.SetBool = SetBool;
    static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gPcdPpiGuid, &Pcd};
    // A fatal failure in a helper leaves only the helper, not the test that called it; the same
    // holds for Run.
    ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
  }

  void Run () { ASSERT_EQ (BoardinitEntryPoint (NULL, Bench->Services ()), EFI_SUCCESS); }

  // Walks the list from its first HOB to the end marker and keeps list order. Types without a
  // branch below give an empty result. The guard bounds the walk if the list is damaged, for
  // example by a HOB of length 0, on which the pointer would never advance.
  std::vector<Hob> Hobs (UINT16 Type) {
    std::vector<Hob> Out;
    auto *At = (const UINT8 *) Bench->Private.HobList.Raw;
    for (unsigned Guard = 0; Guard < 10000; ++Guard) {
      auto *Header = (const EFI_HOB_GENERIC_HEADER *) At;
      if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
      if (Header->HobType == Type && Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
        auto *R = (const EFI_HOB_RESOURCE_DESCRIPTOR *) At;
        Out.push_back ({Type, R->ResourceType, R->PhysicalStart, R->ResourceLength, R->ResourceAttribute});
      } else if (Header->HobType == Type && Type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        auto *A = (const EFI_HOB_MEMORY_ALLOCATION *) At;
        Out.push_back ({Type, A->AllocDescriptor.MemoryType, A->AllocDescriptor.MemoryBaseAddress,
                        A->AllocDescriptor.MemoryLength, 0});
      } else if (Header->HobType == Type && Type == EFI_HOB_TYPE_FV) {
        auto *F = (const EFI_HOB_FIRMWARE_VOLUME *) At;
        // The HOB can hold a host pointer into the emulated memory; translating it lets tests
        // compare with guest addresses such as 0x900000.
        Out.push_back ({Type, 0, machine::Current ().Memory.ToGuestIfInside (F->BaseAddress), F->Length, 0});
      } else if (Header->HobType == Type && Type == EFI_HOB_TYPE_CPU) {
        auto *C = (const EFI_HOB_CPU *) At;
        Out.push_back ({Type, 0, C->SizeOfMemorySpace, C->SizeOfIoSpace, 0});
      }
      At += Header->HobLength;
    }
    return Out;
  }

  // Needs an exact match of base, length and type. A larger allocation that covers the area does
  // not count, so a false result does not prove the area free.
  bool HasAllocation (uint64_t Base, uint64_t Length, uint32_t MemoryType) {
    for (const Hob &H : Hobs (EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
      if (H.Base == Base && H.Length == Length && H.Kind == MemoryType) return true;
    }
    return false;
  }

  // The memory type the MTRRs give an address.
  uint32_t TypeAt (uint64_t Address) {
    // Decodes the registers into ranges first, so tests check the effective type and do not depend
    // on how the module spread it over fixed and variable MTRRs.
    MTRR_SETTINGS Settings;
    MtrrReadAll (&Settings);
    MTRR_MEMORY_RANGE Ranges[200];
    UINTN Count = 0;
    EXPECT_EQ (MtrrSettingsToRanges (&Settings, MtrrVariableCount (), Ranges, 200, &Count), RETURN_SUCCESS);
    for (UINTN I = 0; I < Count; I++) {
      // Comparing the offset avoids the sum of base and length, which could overflow for a range
      // at the top of the address space. The first test keeps the subtraction from wrapping.
      if (Address >= Ranges[I].BaseAddress && Address - Ranges[I].BaseAddress < Ranges[I].Length) {
        return Ranges[I].Type;
      }
    }
    ADD_FAILURE () << "no range holds 0x" << std::hex << Address;
    // Not a valid memory type, so the caller's comparison fails as well.
    return 0xFF;
  }

  EFI_BOOT_MODE BootMode () {
    // Full configuration is boot mode 0, so a zero here could pass for a real answer if the call
    // failed.
    EFI_BOOT_MODE Mode = 0xFF;
    EXPECT_EQ (PeiLibGetBootMode (&Mode), EFI_SUCCESS);
    return Mode;
  }

  std::string Debug () { return machine::Current ().Debug->Output; }
};

constexpr UINT16 kRes = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;

TEST_F (BoardinitRun, DescribesAPcMachineWith256MiB) {
  Build (machine::Board::I440fx, 256 * kMiB, 0, 2);
  Run ();
  // RAM comes first, then MMIO, then I/O; the second field is the resource type. The legacy hole
  // fills the gap between the RAM pieces: 0xA0000 + 0x60000 = 1 MiB. The PCI window ends at
  // 0x80000000 + 0x7C000000 = 0xFC000000, below the I/O APIC page.
  EXPECT_EQ (Hobs (kRes), (std::vector<Hob>{{kRes, 0, 0, 0xA0000, 0x3C07},
                                            {kRes, 0, kMiB, 255 * kMiB, 0x3C07},
                                            {kRes, 1, 0xA0000, 0x60000, 0x407},
                                            {kRes, 1, 0x80000000, 0x7C000000, 0x407},
                                            {kRes, 1, 0xFEC00000, 0x1000, 0x407},
                                            {kRes, 1, 0xFED00000, 0x400, 0x407},
                                            {kRes, 1, 0xFEE00000, 0x100000, 0x407},
                                            {kRes, 2, 0xC000, 0x4000, 0x3}}));
  EXPECT_EQ (Hobs (EFI_HOB_TYPE_FV), (std::vector<Hob>{{EFI_HOB_TYPE_FV, 0, 0x900000, 0xC00000, 0}}));
  // The 64-bit PCI window decides the width: it starts at 32 GiB and is 32 GiB long, so it ends at
  // 64 GiB, which is 2^36.
  EXPECT_EQ (Hobs (EFI_HOB_TYPE_CPU), (std::vector<Hob>{{EFI_HOB_TYPE_CPU, 0, 36, 16, 0}}));
  // Without S3 the fixed areas are boot-services data; the volumes reserved.
  EXPECT_TRUE (HasAllocation (0x806000, 0x1000, EfiBootServicesData));
  EXPECT_TRUE (HasAllocation (0x80B000, 0x1000, EfiBootServicesData));
  EXPECT_TRUE (HasAllocation (0x820000, 0xE0000, EfiBootServicesData));
  EXPECT_TRUE (HasAllocation (0x900000, 0xC00000, EfiBootServicesData));
  // This area is reserved only with S3 support; the S3 test expects the same range as ACPI NVS.
  EXPECT_FALSE (HasAllocation (0x810000, 0x10000, EfiACPIMemoryNVS));

  EXPECT_EQ (gTokens[17], 0x1237u);
  EXPECT_EQ (gTokens[14], 2u);
  EXPECT_EQ (gTokens[15], 2u);
  EXPECT_EQ (gTokens[18], 0xC000u);
  EXPECT_EQ (gTokens[19], 0x4000u);
  EXPECT_EQ (gTokens[20], 0x80000000u);
  EXPECT_EQ (gTokens[21], 0x7C000000u);
  EXPECT_EQ (gTokens[22], 0x800000000u);  // 32 GiB window above 4 GiB, aligned to its size
  EXPECT_EQ (gTokens[23], 0x800000000u);
  EXPECT_NE (gTokens[2], 0u);
  // Counting instead of indexing matters here: gTokens[1] would insert the token and read as 0.
  EXPECT_EQ (gTokens.count (1), 0u);

  // The memory-type information HOB, the master boot mode PPI and the DXE
  // volume's announcement.
  auto *Guid = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gEfiMemoryTypeInformationGuid);
  ASSERT_NE (Guid, nullptr);
  // Pairs of a memory type and a page count, for example type 10 (ACPI NVS) with 0x80 pages. Six
  // pairs of 8 bytes make the 48 bytes checked below, and the last pair has a count of 0.
  const UINT32 Expected[] = {10, 0x80, 9, 0x10, 0, 0x80, 5, 0x100, 6, 0x100, 15, 0};
  EXPECT_EQ (Guid->Header.HobLength, sizeof (EFI_HOB_GUID_TYPE) + 48);
  EXPECT_EQ (std::memcmp (Guid + 1, Expected, 48), 0);
  VOID *Ppi = NULL;
  EXPECT_EQ (PeiLibLocatePpi (&gEfiPeiMasterBootModePpiGuid, 0, NULL, &Ppi), EFI_SUCCESS);
  ASSERT_EQ (PeiLibLocatePpi (&gEfiPeiFirmwareVolumeInfoPpiGuid, 0, NULL, &Ppi), EFI_SUCCESS);
  auto *Info = (const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *) Ppi;
  EXPECT_EQ (Info->FvInfo, machine::Current ().Memory.HostPointer (0x900000));
  EXPECT_EQ (Info->FvInfoSize, 0xC00000u);
  EXPECT_EQ (BootMode (), (EFI_BOOT_MODE) BOOT_WITH_FULL_CONFIGURATION);

  // PEI memory from 0x1500000 to the top of low RAM (below the cap).
  // PEI memory: the top of low RAM, capped at 36 bits' page tables (66
  // pages) plus 64 MiB.
  uint64_t Cap = 66 * 0x1000ull + 64 * kMiB;
  // The cap is 0x42000 + 0x4000000 = 0x4042000, so PEI memory starts at 0x10000000 - 0x4042000 =
  // 0xBFBE000, far above the fixed areas.
  EXPECT_EQ (Bench->Private.PhysicalMemoryLength, Cap);
  EXPECT_EQ (Bench->Guest (Bench->Private.PhysicalMemoryBegin), 256 * kMiB - Cap);

  // MTRRs: write-back RAM, the legacy hole and the PCI hole uncached.
  EXPECT_EQ (TypeAt (0), (uint32_t) CacheWriteBack);
  EXPECT_EQ (TypeAt (0xA0000), (uint32_t) CacheUncacheable);
  EXPECT_EQ (TypeAt (0xFFFFF), (uint32_t) CacheUncacheable);
  EXPECT_EQ (TypeAt (0x100000), (uint32_t) CacheWriteBack);
  // Lies above the 256 MiB of RAM but below the PCI hole, and is still write-back: on this board
  // the uncached area starts at the hole, not at the end of RAM. The addresses here sit on both
  // sides of a border to catch an error of one byte.
  EXPECT_EQ (TypeAt (0x7FFFFFFF), (uint32_t) CacheWriteBack);
  EXPECT_EQ (TypeAt (0x80000000), (uint32_t) CacheUncacheable);
  EXPECT_EQ (TypeAt (0xFFFFFFFF), (uint32_t) CacheUncacheable);

  // The PM block is decoded at 0xB000, and A20 is on.
  auto &Chip = *machine::Current ().Chip;
  EXPECT_TRUE (Chip.PmEnabled ());
  EXPECT_EQ (Chip.PmBase (), 0xB000);
  EXPECT_NE (PortRead8 (0x92) & 0x02, 0);
  for (const char *Line : {"Platform PEIM Loaded", "CMOS:", "Reserved variable store memory: 0x",
                           "Platform PEI Firmware Volume Initialization", "QemuInitializeRam called",
                           "MaxCpuCountInitialization: BootCpuCount=2 mMaxCpuCount=2"}) {
    EXPECT_NE (Debug ().find (Line), std::string::npos) << Line;
  }
}

TEST_F (BoardinitRun, DescribesAQ35MachineWithRamAboveFourGiB) {
  Build (machine::Board::Q35, 2 * kGiB, 6 * kGiB, 4);
  Run ();
  std::vector<Hob> Resources = Hobs (kRes);
  // Compared with pc, the 256 MiB at 0xB0000000 are reserved and the PCI window starts right after
  // them, at 0xC0000000. There is also a 16 KiB block at 0xFED1C000, and the I/O window starts
  // lower: 0x6000 + 0xA000 = 0x10000.
  std::vector<Hob> Want = {{kRes, 0, 0, 0xA0000, 0x3C07},
                           {kRes, 0, kMiB, 2 * kGiB - kMiB, 0x3C07},
                           {kRes, 0, 4 * kGiB, 6 * kGiB, 0x3C07},
                           {kRes, 1, 0xA0000, 0x60000, 0x407},
                           {kRes, 1, 0xC0000000, 0x3C000000, 0x407},
                           {kRes, 1, 0xFEC00000, 0x1000, 0x407},
                           {kRes, 1, 0xFED00000, 0x400, 0x407},
                           {kRes, 1, 0xFED1C000, 0x4000, 0x407},
                           {kRes, 5, 0xB0000000, 0x10000000, 0x407},
                           {kRes, 1, 0xFEE00000, 0x100000, 0x407},
                           {kRes, 2, 0x6000, 0xA000, 0x3}};
  EXPECT_EQ (Resources, Want);
  // The range needs an allocation as well as its resource descriptor, so that later phases treat
  // it as taken.
  EXPECT_TRUE (HasAllocation (0xB0000000, 0x10000000, EfiReservedMemoryType));
  EXPECT_EQ (gTokens[17], 0x29C0u);
  EXPECT_EQ (gTokens[20], 0xC0000000u);
  // RAM ends at 10 GiB: the 32 GiB window starts at 32 GiB and ends at
  // 2^36, which 36 bits address.
  EXPECT_EQ (gTokens[22], 32 * kGiB);
  EXPECT_EQ (Hobs (EFI_HOB_TYPE_CPU), (std::vector<Hob>{{EFI_HOB_TYPE_CPU, 0, 36, 16, 0}}));
  EXPECT_EQ (TypeAt (0xAFFFFFFF), (uint32_t) CacheWriteBack);
  EXPECT_EQ (TypeAt (0xB0000000), (uint32_t) CacheUncacheable);
  EXPECT_EQ (TypeAt (4 * kGiB), (uint32_t) CacheWriteBack);
  auto &Chip = *machine::Current ().Chip;
  EXPECT_TRUE (Chip.PmEnabled ());
  EXPECT_EQ (Chip.PmBase (), 0x600);
  // Bit 0 enables the decode and the upper bits hold the base, so this register and the next must
  // agree with the 0xB0000000 and 0xFED1C000 ranges described to DXE.
  EXPECT_EQ (Chip.HostBridge->Get32 (0x60), 0xB0000001u);
  EXPECT_EQ (Chip.PmFunction->Get32 (0xF0), 0xFED1C001u);
  // PEI memory is capped: 36 bits of page tables plus 64 MiB, at the top.
  uint64_t Cap = ((64 + 1) * 1 + 1) * 0x1000ull + 64 * kMiB;
  EXPECT_EQ (Bench->Private.PhysicalMemoryLength, Cap);
  // The memory comes from the top of low RAM even though more RAM lies above 4 GiB: 0x80000000 -
  // 0x4042000 = 0x7BFBE000.
  EXPECT_EQ (Bench->Guest (Bench->Private.PhysicalMemoryBegin), 2 * kGiB - Cap);
}

TEST_F (BoardinitRun, LeavesMicrovmLowRamCachedAndWritesNoPciWindows) {
  Build (machine::Board::Microvm, 512 * kMiB, 0);
  Run ();
  // The token holds the microvm ID from the header, not the 0xFFFF that reading an absent host
  // bridge gives.
  EXPECT_EQ (gTokens[17], 0xFFF1u);
  for (UINTN Token : {18, 19, 20, 21}) EXPECT_EQ (gTokens.count (Token), 0u) << Token;
  std::vector<Hob> Mmio;
  for (const Hob &H : Hobs (kRes)) if (H.Kind == 1) Mmio.push_back (H);
  EXPECT_EQ (Mmio, (std::vector<Hob>{{kRes, 1, 0xA0000, 0x60000, 0x407},
                                     {kRes, 1, 0xFEA00000, 0x1000, 0x407},
                                     {kRes, 1, 0xFEC00000, 0x1000, 0x407},
                                     {kRes, 1, 0xFEC10000, 0x1000, 0x407}}));
  // Low RAM stays write-back; what lies above it below 4 GiB is uncached.
  EXPECT_EQ (TypeAt (0), (uint32_t) CacheWriteBack);
  EXPECT_EQ (TypeAt (0x1500000), (uint32_t) CacheWriteBack);
  EXPECT_EQ (TypeAt (512 * kMiB - 1), (uint32_t) CacheWriteBack);
  // Unlike on pc, the uncached area begins exactly where RAM ends.
  EXPECT_EQ (TypeAt (512 * kMiB), (uint32_t) CacheUncacheable);
  EXPECT_EQ (TypeAt (0xFEC00000), (uint32_t) CacheUncacheable);
  EXPECT_NE (Debug ().find ("MiscInitialization: microvm"), std::string::npos);
}

TEST_F (BoardinitRun, ReservesTheS3AreasAndResumesIntoThem) {
  Build (machine::Board::Q35, 1 * kGiB, 0, 2);
  auto &M = machine::Current ();
  // S3 support needs the full six bytes with the top bit of the fourth set; a later test cuts the
  // file to five bytes and gets no support.
  M.Config->AddFile ("etc/system-states", std::vector<uint8_t>{0, 0, 0, 0x81, 0, 0});
  Run ();
  EXPECT_EQ (gTokens[1], 1u);
  // A fixed 0x80000 bytes plus 0x8000 for each of the two processors is 0x90000, so the area
  // starts at 0x40000000 - 0x90000 = 0x3FF70000.
  uint64_t S3Size = 0x80000 + 2 * 0x8000, S3Base = 1 * kGiB - S3Size;
  EXPECT_TRUE (HasAllocation (S3Base, S3Size, EfiACPIMemoryNVS));
  EXPECT_TRUE (HasAllocation (0x810000, 0x10000, EfiACPIMemoryNVS));
  EXPECT_TRUE (HasAllocation (0x807000, 0x1000, EfiACPIMemoryNVS));
  EXPECT_TRUE (HasAllocation (0x800000, 0x6000, EfiACPIMemoryNVS));
  // Without S3 this page is boot-services data, which the operating system may reuse. As ACPI NVS
  // it keeps its content until the resume.
  EXPECT_TRUE (HasAllocation (0x806000, 0x1000, EfiACPIMemoryNVS));
  EXPECT_TRUE (HasAllocation (0x820000, 0xE0000, EfiACPIMemoryNVS));
  EXPECT_NE (Debug ().find ("S3 support was detected on QEMU"), std::string::npos);
  // The normal boot's PEI memory ends below the S3 area.
  EXPECT_EQ (Bench->Guest (Bench->Private.PhysicalMemoryBegin) + Bench->Private.PhysicalMemoryLength, S3Base);

  // Resume: CMOS says so; the PEI memory is the S3 area, only RAM below
  // 640 KiB is described, no fixed area, volume or token of the normal path.
  Build (machine::Board::Q35, 1 * kGiB, 0, 2);
  auto &R = machine::Current ();  // a fresh machine
  R.Config->AddFile ("etc/system-states", std::vector<uint8_t>{0, 0, 0, 0x81, 0, 0});
  // A marker byte, checked after the run, shows that the resume path does not clear this page.
  R.Memory.Put<uint8_t> (BOARDINIT_LOCK_BOX_PAGE, 0x5A);
  // Has to follow Build, because the CMOS belongs to the machine just created.
  CmosWrite8 (CMOS_SHUTDOWN_STATUS, 0xFE);
  Run ();
  EXPECT_EQ (BootMode (), (EFI_BOOT_MODE) BOOT_ON_S3_RESUME);
  // The request is consumed. Left at 0xFE, it would turn the next ordinary reset into a resume.
  EXPECT_EQ (CmosRead8 (CMOS_SHUTDOWN_STATUS), 0u);
  EXPECT_EQ (Bench->Guest (Bench->Private.PhysicalMemoryBegin), S3Base);
  EXPECT_EQ (Bench->Private.PhysicalMemoryLength, S3Size);
  std::vector<Hob> Ram;
  for (const Hob &H : Hobs (kRes)) if (H.Kind == 0) Ram.push_back (H);
  EXPECT_EQ (Ram, (std::vector<Hob>{{kRes, 0, 0, 0xA0000, 0x3C07}}));
  EXPECT_TRUE (Hobs (EFI_HOB_TYPE_FV).empty ());
  EXPECT_EQ (R.Memory.Get<uint8_t> (BOARDINIT_LOCK_BOX_PAGE), 0x5A);  // kept for the resume
  // Looks in the write log because Build seeds token 23, so its presence in the map proves
  // nothing.
  for (UINTN Token : {2, 18, 20, 22, 23}) {
    EXPECT_EQ (std::find (gWrites.begin (), gWrites.end (), Token), gWrites.end ()) << Token;
  }
  EXPECT_EQ (gTokens[14], 2u);  // counts, chipset and MTRRs run on resume too
  EXPECT_EQ (gTokens[17], 0x29C0u);
  EXPECT_EQ (TypeAt (0xB0000000), (uint32_t) CacheUncacheable);
}

// The CMOS request alone is not enough. The byte is still cleared, and the DXE volume is published
// as on a normal boot.
TEST_F (BoardinitRun, AResumeRequestWithoutS3SupportBootsNormally) {
  Build (machine::Board::I440fx, 256 * kMiB, 0);
  machine::Current ().Config->AddFile ("etc/system-states", std::vector<uint8_t>{0, 0, 0, 0x81, 0});  // 5 bytes
  CmosWrite8 (CMOS_SHUTDOWN_STATUS, 0xFE);
  Run ();
  EXPECT_EQ (BootMode (), (EFI_BOOT_MODE) BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ (gTokens.count (1), 0u);
  EXPECT_EQ (CmosRead8 (CMOS_SHUTDOWN_STATUS), 0u);
  EXPECT_EQ (Hobs (EFI_HOB_TYPE_FV).size (), 1u);
}

TEST_F (BoardinitRun, TakesTokensFromTheHypervisorsFiles) {
  Build (machine::Board::I440fx, 256 * kMiB, 0);
  auto &Config = *machine::Current ().Config;
  // A size of 0, accepted with its trailing newline, turns the 64-bit PCI window off: token 23
  // changes from its seed to 0 and token 22 is never touched.
  Config.AddFile ("opt/vantor/X-PciMmio64Mb", "0\n");
  Config.AddFile ("opt/vantor/PcdSetNxForStack", "yes");
  Config.AddFile ("opt/vantor/PcdResizeXterm", "maybe");  // malformed: left alone
  Run ();
  EXPECT_EQ (gTokens[23], 0u);
  EXPECT_EQ (gTokens.count (22), 0u);
  EXPECT_EQ (gTokens[7], 1u);
  EXPECT_EQ (gTokens.count (6), 0u);
  EXPECT_NE (Debug ().find ("GetFirstNonAddress: disabling 64-bit PCI host aperture"), std::string::npos);
  // RAM alone decides the width.
  EXPECT_EQ (Hobs (EFI_HOB_TYPE_CPU), (std::vector<Hob>{{EFI_HOB_TYPE_CPU, 0, 36, 16, 0}}));
}

// MP services whose StartupAllAPs runs the procedure for Aps processors or
// fails with Result.
struct FakeMp {
  static inline unsigned Aps = 0;
  static inline EFI_STATUS Result = EFI_SUCCESS;
  // Counts procedure runs over both callbacks, so the test resets it before installing the PPI.
  static inline unsigned Runs = 0;
  static EFI_STATUS EFIAPI StartupAllAPs (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, EFI_AP_PROCEDURE Procedure,
                                          BOOLEAN SingleThread, UINTN Timeout, VOID *Argument) {
    // The callbacks must ask for all processors at once and without a time limit, which is what a
    // timeout of 0 means.
    EXPECT_FALSE (SingleThread);
    EXPECT_EQ (Timeout, 0u);
    if (EFI_ERROR (Result)) return Result;
    for (unsigned I = 0; I < Aps; I++) {
      // Runs one after another on the caller's thread, so an MSR write in the procedure lands in
      // the same emulated processor.
      Procedure (Argument);
      Runs++;
    }
    // The real service reports EFI_NOT_STARTED when there are no other processors. The callbacks
    // have to take that as success, or a single-processor machine would never get its own MSR
    // written.
    return Aps == 0 ? EFI_NOT_STARTED : EFI_SUCCESS;
  }
};

TEST_F (BoardinitRun, MpCallbacksRunOnEveryProcessorOnceTheServicesAppear) {
  struct Case {
    const char *Note;
    unsigned Aps;
    EFI_STATUS Result;
    bool FeatureFile;
    // Runs for one callback. With the feature-control file two callbacks are registered, so three
    // APs give 6 runs; without it they give 3.
    unsigned ExpectedRuns;
  } Cases[] = {{"one processor: no APs counts as success", 0, EFI_SUCCESS, true, 0},
               {"three APs", 3, EFI_SUCCESS, true, 3},
               {"no feature-control file: one callback only", 3, EFI_SUCCESS, false, 3},
               {"StartupAllAPs fails: this processor is left alone", 3, EFI_DEVICE_ERROR, true, 0}};
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Note);
    Build (machine::Board::I440fx, 256 * kMiB, 0);
    auto &M = machine::Current ();
    if (C.FeatureFile) {
      uint64_t Value = 0x5;
      std::vector<uint8_t> Bytes (8);
      std::memcpy (Bytes.data (), &Value, 8);
      // Must be in place before Run, since the entry decides from this file whether to register
      // the second callback.
      M.Config->AddFile ("etc/msr_feature_control", Bytes);
    }
    M.Cpu.SetMsr (MSR_IA32_FEATURE_CONTROL, 0);
    Run ();
    FakeMp::Aps = C.Aps;
    FakeMp::Result = C.Result;
    FakeMp::Runs = 0;
    static EFI_PEI_MP_SERVICES_PPI Mp = {};
    Mp.StartupAllAPs = FakeMp::StartupAllAPs;
    static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gEfiPeiMpServicesPpiGuid, &Mp};
    // Drops the entry's own output, so the searches below see only what the callbacks print.
    M.Debug->Output.clear ();
    // The callbacks run inside this call, so the fake has to be configured before it and the
    // results can be checked right after it.
    ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
    EXPECT_EQ (FakeMp::Runs, C.ExpectedRuns * (C.FeatureFile ? 2 : 1));
    EXPECT_NE (Debug ().find ("Boardinit: ClearCacheOnMpServicesAvailable"), std::string::npos);
    // The calling processor writes its own MSR only after StartupAllAPs succeeded. With
    // EFI_DEVICE_ERROR it keeps the 0 set above, and the error message checked below appears.
    bool Written = C.FeatureFile && !EFI_ERROR (C.Result);
    EXPECT_EQ (M.Cpu.ReadMsr (MSR_IA32_FEATURE_CONTROL), Written ? 0x5u : 0u);
    EXPECT_EQ (Debug ().find ("StartupAllAps(): ") != std::string::npos, EFI_ERROR (C.Result));
  }
}

}  // namespace
