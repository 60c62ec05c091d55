// Whole PEI runs: the emulated SEC enters the foundation on temporary RAM,
// a test module installs permanent memory, the foundation moves there and
// finishes at the DXE IPL stand-in with the HOB list.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/hw.h"

#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "foundation/pei/report_status_code.h"
#include "pei/core/pei_core.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"

extern "C" VOID EFIAPI PeiCoreEntry (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);

namespace {

using machine::Current;

constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

// Per-run choices of the test module.
uint64_t gPermanentSize = kPermanentSize;
uint64_t gHoleDescriptorAt = 0;  // guest address of a PPI placed in a hole of temporary RAM

constexpr EFI_GUID kTestPpiGuid = {0x1C7B3A55, 0x0E61, 0x4F6B, {0x9A, 0x43, 0x21, 0x5E, 0x70, 0xD2, 0x8C, 0x11}};
constexpr EFI_GUID kHoleGuid = {0x2D8E4B77, 0x61A0, 0x4E1C, {0x8B, 0x3F, 0x52, 0x0C, 0x94, 0x7A, 0xE1, 0x3D}};
constexpr EFI_GUID kTestHobGuid = {0x6B3E0F2A, 0x7D14, 0x4C88, {0xB0, 0x5A, 0x3D, 0x92, 0x11, 0xE4, 0x6F, 0x20}};

// Only the descriptor's own pointers are converted by the move; an
// interface holds no pointers into the heap.
struct TestPpi {
  UINT32 Magic;
  UINT32 Counter;
};

struct RunFacts {
  uint64_t TestPpiDescriptorBefore = 0;
  uint64_t TestPpiDescriptorAfter = 0;
  uint64_t TestPpiInterfaceAfter = 0;
  uint32_t MagicAfter = 0;
  uint32_t CounterAfter = 0;
  bool ServicesMatch = false;
  uint64_t EarlyPage = 0, LatePage = 0, PermanentPage = 0;
  uint64_t HoleDescriptorAfter = 0;
  uint32_t HoleMagicAfter = 0;
} gFacts;

uint64_t Guest (const void *Host) { return Current ().Memory.GuestAddress (Host); }

EFI_STATUS EFIAPI MemoryModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  // A PPI whose descriptor, GUID and interface all live in the temporary
  // heap.
  auto *Interface = (TestPpi *) PeiPoolAlloc (sizeof (TestPpi));
  Interface->Magic = 0x7E57;
  Interface->Counter = 7;
  auto *Guid = (EFI_GUID *) PeiPoolAllocCopy (sizeof (EFI_GUID), &kTestPpiGuid);
  auto *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *) PeiPoolAlloc (sizeof (EFI_PEI_PPI_DESCRIPTOR));
  *Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Guid, Interface};
  EXPECT_EQ (PeiLibInstallPpi (Descriptor), EFI_SUCCESS);
  gFacts.TestPpiDescriptorBefore = Guest (Descriptor);

  gFacts.EarlyPage = Guest (PeiPagesAlloc (1));
  auto *Memory = (UINT8 *) PhysicalAddressPointer (kPermanentBase);
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  PeiHobBuildCpu (36, 16);
  if (gHoleDescriptorAt != 0) {
    // Descriptor, GUID and interface in temporary RAM outside stack and heap.
    auto *Hole = (UINT8 *) PhysicalAddressPointer (gHoleDescriptorAt);
    auto *HoleGuid = (EFI_GUID *) (Hole + 32);
    auto *HoleInterface = (TestPpi *) (Hole + 48);
    *HoleGuid = kHoleGuid;
    *HoleInterface = {0x4013, 9};
    *(EFI_PEI_PPI_DESCRIPTOR *) Hole = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, HoleGuid,
                                        HoleInterface};
    EXPECT_EQ (PeiLibInstallPpi ((EFI_PEI_PPI_DESCRIPTOR *) Hole), EFI_SUCCESS);
  }
  EXPECT_EQ ((*PeiServices)->InstallPeiMemory (PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) Memory, gPermanentSize),
             EFI_SUCCESS);
  // Between the installation and the move, pages come from permanent memory.
  gFacts.LatePage = Guest (PeiPagesAlloc (2));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AfterMemoryModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  gFacts.ServicesMatch = PeiServicesTable () == PeiServices;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  TestPpi *Interface = NULL;
  if (PeiLibLocatePpi (&kTestPpiGuid, 0, &Descriptor, (VOID **) &Interface) == EFI_SUCCESS) {
    gFacts.TestPpiDescriptorAfter = Guest (Descriptor);
    gFacts.TestPpiInterfaceAfter = Guest (Interface);
    gFacts.MagicAfter = Interface->Magic;
    gFacts.CounterAfter = Interface->Counter;
  }
  if (PeiLibLocatePpi (&kHoleGuid, 0, &Descriptor, (VOID **) &Interface) == EFI_SUCCESS) {
    gFacts.HoleDescriptorAfter = Guest (Descriptor);
    gFacts.HoleMagicAfter = Interface->Magic;
  }
  gFacts.PermanentPage = Guest (PeiPagesAlloc (1));
  UINT32 Data = 0xC0FFEE;
  PeiHobBuildGuidData (&kTestHobGuid, &Data, sizeof (Data));
  return EFI_SUCCESS;
}

const PEI_HOST_ENTRY kModules[] = {
  {{0xA1, 0, 0, {}}, MemoryModule},
  {{0xA2, 0, 0, {}}, AfterMemoryModule},
  {{0xA3, 0, 0, {}}, sec::DxeIplStandInEntry},
};

// The boot volume carries the three modules in this order.
std::vector<uint8_t> ModuleVolume () {
  std::string Files;
  for (const PEI_HOST_ENTRY &Module : kModules) Files += HostModuleFile (Module.Name);
  return HostModuleVolume (Files);
}

class PeiRun : public testing::TestWithParam<bool> {
 protected:
  void Boot (sec::Options Options, uint64_t PermanentSize = kPermanentSize, uint64_t HoleDescriptorAt = 0) {
    machine::Reset ();
    gFacts = {};
    gPermanentSize = PermanentSize;
    gHoleDescriptorAt = HoleDescriptorAt;
    gPeiHostEntries = kModules;
    gPeiHostEntryCount = ARRAY_SIZE (kModules);
    Options.BootVolume = ModuleVolume ();
    Sec = std::make_unique<sec::Sec> (std::move (Options));
    Sec->Run (PeiCoreEntry);
  }
  std::unique_ptr<sec::Sec> Sec;
};

// The HOB list at the DXE IPL, by kind in order: the hand-off table, the
// foundation's pool blocks (dispatch notifies, the PPI array its volume
// PPIs open, volume table, callback notifies of the volume announcements,
// the dispatcher's file state and handles, the module's PPI parts), the
// page allocated before memory (moved to the top of permanent memory), the
// module's HOBs, the pages taken from permanent memory before the move,
// the new stack, the pages allocated after the move and the GUID HOB.
// Without the SEC's migration the foundation also copied the IDT into a
// page of its own.  Addresses are compared by containment, not by value,
// so a change of a pool block's size leaves the test as it is.
const std::vector<std::string> kKindsWithMigrationPpi = {
    "Handoff", "Pool", "MemoryAllocation BootServicesData", "Resource", "Cpu", "MemoryAllocation BootServicesData",
    "MemoryAllocation BootServicesData name 4ED4BF27-4092-42E9-807D-527B1D00C9BD", "MemoryAllocation BootServicesCode",
    "MemoryAllocation BootServicesData", "Guid 6B3E0F2A-7D14-4C88-B05A-3D9211E46F20", "MemoryAllocation BootServicesCode",
    "End"};
const std::vector<std::string> kKindsWithoutMigrationPpi = {
    "Handoff", "Pool", "MemoryAllocation BootServicesData", "Resource", "Cpu", "MemoryAllocation BootServicesData",
    "MemoryAllocation BootServicesData name 4ED4BF27-4092-42E9-807D-527B1D00C9BD", "MemoryAllocation BootServicesCode",
    "MemoryAllocation BootServicesCode", "MemoryAllocation BootServicesData", "Guid 6B3E0F2A-7D14-4C88-B05A-3D9211E46F20",
    "MemoryAllocation BootServicesCode", "End"};

// One line of the stand-in's HOB dump: "ADDRESS KIND ..." with, for the
// kinds that have them, a range "LOW-HIGH".
struct HobLine {
  uint64_t At = 0;
  std::string Kind;  // the kind with its memory type and name, without numbers
  uint64_t Low = 0, High = 0;
  std::string Text;
};

std::vector<HobLine> ParseHobs (const std::string &Text) {
  std::vector<HobLine> Out;
  std::istringstream In (Text);
  std::string Line;
  while (std::getline (In, Line)) {
    HobLine H;
    H.Text = Line;
    std::istringstream Words (Line);
    std::string Word;
    Words >> Word;
    H.At = std::stoull (Word, nullptr, 16);
    Words >> H.Kind;
    while (Words >> Word) {
      size_t Dash = Word.find ('-');
      if (Word.rfind ("0x", 0) == 0 && Dash != std::string::npos && H.High == 0) {
        H.Low = std::stoull (Word.substr (0, Dash), nullptr, 16);
        H.High = std::stoull (Word.substr (Dash + 1), nullptr, 16);
      } else if (H.Kind == "MemoryAllocation" || Word == "name" || (H.Kind.rfind ("MemoryAllocation", 0) == 0 &&
                                                                      H.Kind.find (" name") != std::string::npos) ||
                 (H.Kind == "Guid" && Word.size () == 36)) {
        H.Kind += " " + Word;
      }
    }
    Out.push_back (H);
  }
  return Out;
}

// The kinds in order, runs of pool blocks as one.
std::vector<std::string> Kinds (const std::vector<HobLine> &Hobs) {
  std::vector<std::string> Out;
  for (const HobLine &H : Hobs) {
    if (!(H.Kind == "Pool" && !Out.empty () && Out.back () == "Pool")) {
      Out.push_back (H.Kind);
    }
  }
  return Out;
}

bool InPermanentMemory (uint64_t Address) {
  return Address >= kPermanentBase && Address < kPermanentBase + kPermanentSize;
}

TEST_P (PeiRun, ReachesTheDxeIplFromPermanentMemoryWithTheExpectedHobList) {
  sec::Options Options;
  Options.TemporaryRamSupport = GetParam ();
  Boot (Options);
  const auto &Report = sec::LastDxeIpl ();
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (Report.Reached) << Port;
  EXPECT_EQ (Report.HobListAddress, 0x01520000u);
  std::vector<HobLine> Hobs = ParseHobs (Report.HobText);
  ASSERT_GE (Hobs.size (), 3u) << Report.HobText;
  EXPECT_EQ (Kinds (Hobs), GetParam () ? kKindsWithMigrationPpi : kKindsWithoutMigrationPpi) << Report.HobText;
  // The list: from the hand-off table at its start, each HOB behind the
  // one before, up to the end the table names; the table's memory is the
  // resource's, and its free range lies between the list and the pages.
  const HobLine &Handoff = Hobs.front ();
  EXPECT_EQ (Handoff.At, Report.HobListAddress);
  EXPECT_EQ (Handoff.Low, kPermanentBase);
  EXPECT_EQ (Handoff.High, kPermanentBase + kPermanentSize);
  uint64_t FreeLow = 0, FreeHigh = 0, End = 0;
  ASSERT_EQ (std::sscanf (Handoff.Text.c_str () + Handoff.Text.find (" free "), " free 0x%" SCNx64 "-0x%" SCNx64 " end 0x%" SCNx64,
                          &FreeLow, &FreeHigh, &End),
             3)
    << Handoff.Text;
  EXPECT_EQ (Hobs.back ().At, End);
  EXPECT_LT (End, FreeLow);
  for (size_t Index = 1; Index < Hobs.size (); ++Index) {
    EXPECT_GT (Hobs[Index].At, Hobs[Index - 1].At) << Hobs[Index].Text;
  }
  // Every allocation inside permanent memory and outside the free range,
  // none over another; the stack's below the list, the rest above it.
  std::vector<std::pair<uint64_t, uint64_t>> Ranges;
  for (const HobLine &H : Hobs) {
    if (H.Kind.rfind ("MemoryAllocation", 0) != 0) {
      continue;
    }
    SCOPED_TRACE (H.Text);
    EXPECT_LT (H.Low, H.High);
    EXPECT_TRUE (InPermanentMemory (H.Low) && H.High <= kPermanentBase + kPermanentSize);
    EXPECT_TRUE (H.High <= FreeLow || H.Low >= FreeHigh);
    EXPECT_EQ (H.Kind.find (" name ") != std::string::npos, H.High <= Report.HobListAddress);
    for (const auto &[Low, High] : Ranges) {
      EXPECT_TRUE (H.High <= Low || H.Low >= High);
    }
    Ranges.emplace_back (H.Low, H.High);
  }

  // The services pointer below the (moved) IDT names the new instance.
  EXPECT_TRUE (InPermanentMemory (Report.IdtBase));
  EXPECT_EQ (Report.ServicesCell, reinterpret_cast<uintptr_t> (Report.Services));
  EXPECT_TRUE (InPermanentMemory (Current ().Memory.GuestAddress (Report.Services)));
  EXPECT_TRUE (gFacts.ServicesMatch);
  EXPECT_EQ (Sec->Seen.Migrated, GetParam ());

  // The PPI installed from the temporary heap is found in its new place.
  EXPECT_GE (gFacts.TestPpiDescriptorBefore, 0x818000u);
  EXPECT_LT (gFacts.TestPpiDescriptorBefore, 0x820000u);
  EXPECT_EQ (gFacts.TestPpiDescriptorAfter, gFacts.TestPpiDescriptorBefore - 0x818000 + 0x1520000);
  EXPECT_TRUE (InPermanentMemory (gFacts.TestPpiInterfaceAfter));
  EXPECT_EQ (gFacts.MagicAfter, 0x7E57u);
  EXPECT_EQ (gFacts.CounterAfter, 7u);

  // Pages: before memory from the temporary heap's top, between the
  // installation and the move from permanent memory's top.
  EXPECT_EQ (gFacts.EarlyPage, 0x81F000u);
  EXPECT_EQ (gFacts.LatePage, 0x54FE000u);
  EXPECT_EQ (gFacts.PermanentPage, GetParam () ? 0x54F9000u : 0x54F8000u);

  // Temporary RAM is gone once the second pass no longer needs it.
  EXPECT_TRUE (Sec->Seen.TemporaryRamReleased);

  // The stack the first pass used is reported, and leaves a margin.
  auto Used = Port.find ("  temporary memory stack ever used:       ");
  ASSERT_NE (Used, std::string::npos) << Port;
  unsigned long Bytes = std::stoul (Port.substr (Used + 42));
  EXPECT_GT (Bytes, 0u);
  EXPECT_LT (Bytes, Options.Ram.StackSize / 2);
  EXPECT_NE (Port.find ("DXE IPL Entry\r\n"), std::string::npos);
  // The foundation reports under its own file-name GUID.
  EXPECT_EQ (gPeiCallerId.Data1, 0x8E7A3C14u);
}

TEST_P (PeiRun, SmallPermanentMemoryGetsHalfOfItAsTheNewStack) {
  sec::Options Options;
  Options.TemporaryRamSupport = GetParam ();
  Boot (Options, 0x20000);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_NE (Current ().Debug->Output.find ("Old Stack size 32768, New stack size 65536\r\n"), std::string::npos);
  EXPECT_NE (sec::LastDxeIpl ().HobText.find ("MemoryAllocation 0x01500000-0x01510000 BootServicesData name "
                                              "4ED4BF27-4092-42E9-807D-527B1D00C9BD"),
             std::string::npos);
  EXPECT_EQ (gFacts.MagicAfter, 0x7E57u);
}

TEST_P (PeiRun, SecHobsJoinTheListBeforeAnyModuleRuns) {
  sec::Options Options;
  Options.TemporaryRamSupport = GetParam ();
  Options.OfferSecHobs = true;
  // A CPU HOB from the SEC.
  Options.SecHobs = {EFI_HOB_TYPE_CPU, 0, 0x10, 0, 0, 0, 0, 0, 39, 16, 0, 0, 0, 0, 0, 0};
  Boot (Options);
  const auto &Report = sec::LastDxeIpl ();
  ASSERT_TRUE (Report.Reached) << Current ().Debug->Output;
  // After the foundation's own pool blocks (notifies, PPIs, volumes, the
  // volume announcements' notifies).
  EXPECT_NE (Report.HobText.find ("0x01520490 Pool 256 bytes\n0x01520598 Cpu memory 39 bits io 16 bits\n"),
             std::string::npos)
    << Report.HobText;
}

INSTANTIATE_TEST_SUITE_P (MigrationModes, PeiRun, testing::Values (true, false),
                          [] (const testing::TestParamInfo<bool> &Info) {
                            return Info.param ? "WithTemporaryRamSupport" : "WithoutTemporaryRamSupport";
                          });

// Without the SEC's migration the foundation copies the parts of temporary
// RAM outside stack and heap too, and converts pointers into them.
TEST (PeiRunHoles, PointersIntoAHoleOfTemporaryRamFollowItsCopy) {
  machine::Reset ();
  sec::Options Options;
  Options.TemporaryRamSupport = false;
  Options.Ram.StackSize = 0x6000;  // [0x810000, 0x816000); hole [0x816000, 0x818000)
  gFacts = {};
  gPermanentSize = kPermanentSize;
  gHoleDescriptorAt = 0x816000;
  gPeiHostEntries = kModules;
  gPeiHostEntryCount = ARRAY_SIZE (kModules);
  Options.BootVolume = ModuleVolume ();
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  // The hole is copied right above the new stack, the heap after it.
  EXPECT_EQ (gFacts.HoleDescriptorAfter, 0x1520000u);
  EXPECT_EQ (gFacts.HoleMagicAfter, 0x4013u);
  EXPECT_EQ (sec::LastDxeIpl ().HobListAddress, 0x1522000u);
  EXPECT_EQ (gFacts.MagicAfter, 0x7E57u);
}

// The SEC maps the volume it is given whole, or not at all.
TEST (PeiRunSec, ABootVolumeLargerThanTheSlotIsAFaultNotACut) {
  EXPECT_EXIT (
      {
        machine::Reset ();
        sec::Options Options;
        Options.BootVolume.assign (Options.Ram.BootFvSize + 1, 0xFF);
        sec::Sec Sec (Options);
        Sec.Run (PeiCoreEntry);
      },
      testing::ExitedWithCode (135), "does not fit the slot");
}

}  // namespace
