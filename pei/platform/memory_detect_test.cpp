// Boardinit's memory detection against the emulated CMOS and fw_cfg, with
// resource HOBs in a PEI heap of the foundation's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pei/platform/fw_cfg.h"
#include "pei/platform/memory_detect.h"
#include "pi/hob.h"
#include "platform/machine/cmos.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

// Sets up an emulated machine for each case, calls the detection functions and compares their
// results, HOBs and debug text. Tests that use fw_cfg call QemuFwCfgInitialize once the machine is
// configured, and again after SetFeatures (0) takes the interface away. Replacing the e820 file
// later needs no new call, because the file is looked up on each scan. SystemMemoryHobs and Debug
// gather what the functions leave behind.
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;

// Gives a copy of all text printed so far, so callers search it for a fragment rather than compare
// it whole.
std::string Debug () { return machine::Current ().Debug->Output; }

struct Resource {
  uint64_t Base, Length;
  bool operator== (const Resource &) const = default;
};

// Walks the list by each HOB's own length and collects the resource descriptors in order, without
// filtering on the resource type; an unexpected one would therefore fail the comparison.
std::vector<Resource> SystemMemoryHobs (PeiBench &Bench) {
  std::vector<Resource> Out;
  auto *Hob = (const UINT8 *) Bench.Private.HobList.Raw;
  // The bound ends the walk if a damaged list has a zero length or no end marker.
  for (unsigned Guard = 0; Guard < 10000; ++Guard) {
    auto *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (Header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = (const EFI_HOB_RESOURCE_DESCRIPTOR *) Hob;
      EXPECT_EQ (R->ResourceAttribute, 0x3C07u);
      Out.push_back ({R->PhysicalStart, R->ResourceLength});
    }
    Hob += Header->HobLength;
  }
  return Out;
}

TEST (MemoryDetect, CmosGivesRamBelowAndAboveFourGiB) {
  machine::Reset ();
  machine::Current ().Rtc->SetMemorySize (3 * kGiB, 5 * kGiB);
  EXPECT_EQ (GetSystemMemorySizeBelow4gb (), 3 * kGiB);
  EXPECT_EQ (GetSystemMemorySizeAbove4gb (), 5 * kGiB);
  // The sizes are changed without a reset, so this also shows that the functions read CMOS anew on
  // each call. 256 MiB is stored as 0xF00 units above 16 MiB.
  machine::Current ().Rtc->SetMemorySize (256 * kMiB, 0);
  EXPECT_EQ (GetSystemMemorySizeBelow4gb (), 256 * kMiB);
  EXPECT_EQ (GetSystemMemorySizeAbove4gb (), 0u);
}

TEST (MemoryDetect, WithoutAnRtcRamBelowFourGiBComesFromTheE820File) {
  PeiBench Bench (0x10000);
  auto &M = machine::Current ();
  M.UnmapPorts (M.Rtc.get ());  // nothing answers: reads give all ones
  // Only the first record counts: the second is not RAM although it ends at 4 GiB, and the third
  // starts exactly at the limit.
  M.Config->SetE820 ({{0, 0x20000000, 1}, {0xFEFFC000, 0x4000, 2}, {0x100000000, 0x40000000, 1}});
  QemuFwCfgInitialize ();
  EXPECT_EQ (GetSystemMemorySizeBelow4gb (), 0x20000000u);
  EXPECT_NE (Debug ().find ("RAM below 4 GiB ends at 0x20000000 by etc/e820"), std::string::npos) << Debug ();
  // RAM reaching 4 GiB does not fit the 32-bit answer: CMOS's (wrapped)
  // reading stands, as it does without the file.
  M.Config->SetE820 ({{0, 0x100000000, 1}});
  // Both bytes read 0xFF, so the sum is 0xFFFF0000 + 0x1000000 = 0x100FF0000, of which 32 bits
  // keep 0x00FF0000.
  EXPECT_EQ (GetSystemMemorySizeBelow4gb (), 0x00FF0000u);
  M.Config->SetFeatures (0);
  QemuFwCfgInitialize ();
  EXPECT_EQ (GetSystemMemorySizeBelow4gb (), 0x00FF0000u);
}

TEST (ScanOrAdd64BitE820Ram, AddsWholePagesOfRamAboveFourGiBOnly) {
  PeiBench Bench (0x10000);
  auto &Config = *machine::Current ().Config;
  Config.SetE820 ({{0, 0x80000000, 1},
                   {0xFEFFC000, 0x4000, 2},
                   {0x100000001, 0x3FFFFFFF, 1},   // from 4 GiB + 1 byte: added from 4 GiB + 4 KiB
                   {0x200000000, 0x1800, 1},       // ends inside a page
                   {0x300000000, 0x10000000, 3},   // not RAM
                   {0xFFFFFFFFFFFFF000, 0x2000, 1},  // wraps: skipped
                   {0x100000000 - 0x1000, 0x3000, 1}}); // starts below 4 GiB: never added
  QemuFwCfgInitialize ();
  UINT64 Max = 0;
  ASSERT_EQ (ScanOrAdd64BitE820Ram (&Max), EFI_SUCCESS);
  // The maximum is the exact end, 0x200000000 + 0x1800, not cut to a page as the HOBs are.
  EXPECT_EQ (Max, 0x200001800u);
  ASSERT_EQ (ScanOrAdd64BitE820Ram (NULL), EFI_SUCCESS);
  // The first scan had an output pointer and must have built nothing, so the list holds just the
  // second scan's HOBs. The first record loses the page it starts inside, leaving 0x40000000 -
  // 0x1000 bytes.
  EXPECT_EQ (SystemMemoryHobs (Bench),
             std::vector<Resource> ({{0x100001000, 0x3FFFF000}, {0x200000000, 0x1000}}));

  // A file that is no whole number of records; no file at all.
  Config.AddFile ("etc/e820", std::vector<UINT8> (30));
  // 30 bytes is one record of 20 and half of another, which is refused before anything is read.
  EXPECT_EQ (ScanOrAdd64BitE820Ram (&Max), EFI_PROTOCOL_ERROR);
  machine::Current ().Config->SetFeatures (0);
  QemuFwCfgInitialize ();
  EXPECT_EQ (ScanOrAdd64BitE820Ram (&Max), EFI_UNSUPPORTED);
}

// Each expected base is the end of RAM or hot-plug memory rounded up to a multiple of the window
// size. With 5 GiB above 4 GiB, RAM ends at 9 GiB, the 32 GiB window starts at 32 GiB and the
// first free address is 64 GiB.
TEST (GetFirstNonAddress, PlacesThe64BitWindowAboveRamAndHotPlugMemory) {
  struct Row {
    const char *Note;
    uint64_t Above4g;            // CMOS, and e820 when UseE820
    bool UseE820;
    const char *ApertureFile;    // opt/vantor/X-PciMmio64Mb, or none
    uint64_t HotPlugEnd;         // etc/reserved-memory-end, 0 for none
    uint64_t FirstNonAddress, Base, Size;
    const char *Message;
  } Rows[] = {
    {"no RAM above 4 GiB, 32 GiB default", 0, true, nullptr, 0, 64 * kGiB, 32 * kGiB, 32 * kGiB,
     "Pci64Base=0x800000000 Pci64Size=0x800000000"},
    {"5 GiB above 4 GiB", 5 * kGiB, true, nullptr, 0, 64 * kGiB, 32 * kGiB, 32 * kGiB, nullptr},
    {"CMOS when there is no e820", 40 * kGiB, false, nullptr, 0, 96 * kGiB, 64 * kGiB, 32 * kGiB, nullptr},
    {"aperture from fw_cfg", 0, true, "4096\n", 0, 5 * kGiB + 4 * kGiB - kGiB, 4 * kGiB, 4 * kGiB, nullptr},
    {"aperture 0 disables the window", 2 * kGiB, true, "0", 0, 6 * kGiB, 0, 0, "disabling 64-bit PCI host aperture"},
    {"malformed aperture keeps the default", 0, true, "12k", 0, 64 * kGiB, 32 * kGiB, 32 * kGiB,
     "ignoring malformed 64-bit PCI host aperture size from fw_cfg"},
    {"hot-plug memory end moves it up", 1 * kGiB, true, nullptr, 40 * kGiB, 96 * kGiB, 64 * kGiB, 32 * kGiB,
     "HotPlugMemoryEnd=0xA00000000"},
  };
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    PeiBench Bench (0x10000);
    // CMOS gets the same size whether or not e820 is used, so the row without the file exercises
    // the fallback: 4 + 40 = 44 GiB, rounded up to 64 GiB.
    machine::Current ().Rtc->SetMemorySize (2 * kGiB, R.Above4g);
    auto &Config = *machine::Current ().Config;
    if (R.UseE820) {
      std::vector<machine::FwCfg::E820Entry> E820 = {{0, 2 * kGiB, 1}};
      // Without high RAM no record is added, so the scan must supply its own starting value of 4
      // GiB.
      if (R.Above4g) E820.push_back ({4 * kGiB, R.Above4g, 1});
      Config.SetE820 (E820);
    }
    if (R.ApertureFile) Config.AddFile ("opt/vantor/X-PciMmio64Mb", std::string (R.ApertureFile));
    if (R.HotPlugEnd) {
      std::vector<UINT8> Bytes (8);
      std::memcpy (Bytes.data (), &R.HotPlugEnd, 8);
      Config.AddFile ("etc/reserved-memory-end", Bytes);
    }
    QemuFwCfgInitialize ();
    // Size goes in as the default and comes back as the choice, so it is set afresh for each row.
    UINT64 Base = 0, Size = 32 * kGiB;
    EXPECT_EQ (GetFirstNonAddress (FALSE, &Base, &Size), R.FirstNonAddress);
    EXPECT_EQ (Base, R.Base);
    EXPECT_EQ (Size, R.Size);
    if (R.Message) EXPECT_NE (Debug ().find (R.Message), std::string::npos) << Debug ();
  }
}

TEST (PhysMemAddressWidthFor, CountsTheBitsOfTheFirstNonAddressFrom36) {
  EXPECT_EQ (PhysMemAddressWidthFor (1ull << 36), 36);
  EXPECT_EQ (PhysMemAddressWidthFor ((1ull << 36) + 1), 37);
  // 4 GiB alone would need 32 bits; the lower limit raises this and the zero case to 36.
  EXPECT_EQ (PhysMemAddressWidthFor (4 * kGiB), 36);
  EXPECT_EQ (PhysMemAddressWidthFor (0), 36);
  EXPECT_EQ (PhysMemAddressWidthFor (1ull << 40), 40);
  EXPECT_EQ (PeiMemoryCap (40), 1027ull * 4096 + 64 * kMiB);
  // 36 bits span 64 GiB: 64 page directories, one PDP page and one PML4 page.
  EXPECT_EQ (PeiMemoryCap (36), (64ull + 1 + 1) * 4096 + 64 * kMiB);
}

TEST (QemuUc32Base, RoundsTheHoleBelowFourGiBToAPowerOfTwo) {
  struct Row {
    uint64_t Low;
    uint32_t Base;
    bool Rounded;
  } Rows[] = {{3 * kGiB, 0xC0000000, false}, {3584 * kMiB, 0xE0000000, false}, {2304 * kMiB, 0xC0000000, true}};
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Low);
    machine::Reset ();
    machine::Current ().Rtc->SetMemorySize (R.Low, 0);
    EXPECT_EQ (QemuUc32Base (0x1237), R.Base);
    // Checks both ways: the message must appear for the rounded row and stay absent for the other
    // two.
    EXPECT_EQ (Debug ().find ("rounded UC32 base from 0x90000000 up to 0xC0000000, for an UC32 size of 0x40000000") !=
                 std::string::npos,
               R.Rounded);
  }
  // These two identifiers return before RAM size is read, so the last row's setting has no
  // influence.
  EXPECT_EQ (QemuUc32Base (0x29C0), 0xB0000000u);
  EXPECT_EQ (QemuUc32Base (0xFFFF), 0u);
}

}  // namespace
