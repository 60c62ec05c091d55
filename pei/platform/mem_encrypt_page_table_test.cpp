// The C-bit editor on page tables built in guest memory, checked with a
// walker of the test's own, and the pool protection that follows an edit.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/pei/services.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pi/ppi/pcd.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "PageTableTest";

namespace {

constexpr uint64_t kCbit = 1ull << 47;  // the SEV presets' C-bit
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kTablesGuest = 0x4000000;  // the test's own tables

struct Mapping {
  uint64_t PageSize;
  uint64_t Entry;
};

// The test's walker: the leaf entry mapping Address and its page size.
Mapping Walk (uint64_t Cr3, uint64_t Address) {
  const unsigned Shift[] = {39, 30, 21, 12};
  uint64_t TableAddress = Cr3 & ~0xFFFull & ~kCbit;
  for (unsigned Level = 0; Level < 4; ++Level) {
    uint64_t Entry = reinterpret_cast<uint64_t *> (TableAddress)[(Address >> Shift[Level]) & 0x1FF];
    if ((Entry & 1) == 0) return {0, 0};
    if (Level == 3 || (Level > 0 && (Entry & 0x80))) return {1ull << Shift[Level], Entry};
    TableAddress = Entry & 0x000FFFFFFFFFF000ull & ~kCbit;
  }
  return {0, 0};
}

uint64_t Frame (const Mapping &M) { return M.Entry & 0x000FFFFFFFFFF000ull & ~kCbit & ~(M.PageSize - 1); }

class SetMemoryEncDecTest : public ::testing::Test {
 protected:
  // A PEI heap large enough for a page-table pool, an SEV-ES processor, and
  // tables that map the first 4 GiB of guest physical addresses and the
  // host range of guest RAM (where the pools are) with encrypted 1 GiB
  // pages, PML4 and PDPT pages writable.
  void SetUp () override {
    Bench = std::make_unique<PeiBench> (0x800000);
    machine::Current ().Cpu.SetSevEs ();
    SevResetCachedState ();
    SevResetPageTablePool ();
    Next = kTablesGuest;
    Pml4 = NewTable ();
    MapGiB (0, 4);
    uint64_t HostBase = reinterpret_cast<uint64_t> (machine::Current ().Memory.Base ()) & ~(kGiB - 1);
    MapGiB (HostBase, 2);
    machine::Current ().Regs.Cr3 = reinterpret_cast<uint64_t> (Pml4);
  }

  uint64_t *NewTable () {
    auto *T = machine::Current ().Memory.At<uint64_t> (Next);
    std::memset (T, 0, 4096);
    Next += 4096;
    return T;
  }

  void MapGiB (uint64_t Base, unsigned Count) {
    for (unsigned i = 0; i < Count; ++i) {
      uint64_t A = Base + i * kGiB;
      uint64_t &L4 = Pml4[(A >> 39) & 0x1FF];
      if (!(L4 & 1)) L4 = reinterpret_cast<uint64_t> (NewTable ()) | kCbit | 3;
      auto *Pdpt = reinterpret_cast<uint64_t *> (L4 & 0x000FFFFFFFFFF000ull & ~kCbit);
      Pdpt[(A >> 30) & 0x1FF] = A | kCbit | 0x83;
    }
  }

  uint64_t Cr3 () { return machine::Current ().Regs.Cr3; }
  std::string Debug () { return machine::Current ().Debug->Output; }

  std::unique_ptr<PeiBench> Bench;
  uint64_t Next = 0;
  uint64_t *Pml4 = nullptr;
};

TEST_F (SetMemoryEncDecTest, DecryptingOnePageInsideAGiBPageSplitsTwiceAndKeepsTheMapping) {
  uint64_t Page = 0xFED40000;
  ASSERT_EQ (SetMemoryEncDec (0, Page, 0x1000, SevDecrypt, TRUE), EFI_SUCCESS);
  Mapping M = Walk (Cr3 (), Page);
  EXPECT_EQ (M.PageSize, 0x1000u);
  EXPECT_EQ (Frame (M), Page);
  EXPECT_EQ (M.Entry & kCbit, 0u);
  // The neighbours: same frames, still encrypted, at each level's size.
  for (uint64_t Other : {Page - 0x1000, Page + 0x1000, Page + 2 * kMiB, 3 * kGiB, 2 * kGiB + 0x5000}) {
    Mapping N = Walk (Cr3 (), Other);
    SCOPED_TRACE (Other);
    ASSERT_NE (N.PageSize, 0u);
    EXPECT_EQ (Frame (N) + (Other & (N.PageSize - 1)), Other);
    EXPECT_NE (N.Entry & kCbit, 0u);
  }
  EXPECT_EQ (Walk (Cr3 (), Page + 2 * kMiB).PageSize, 2 * kMiB);
  EXPECT_EQ (Walk (Cr3 (), 2 * kGiB).PageSize, kGiB);
  // Two table pages from the pool, a cache flush and a TLB flush.
  size_t Taken = 0;
  for (size_t At = Debug ().find ("AllocatePageTableMemory"); At != std::string::npos;
       At = Debug ().find ("AllocatePageTableMemory", At + 1)) {
    ++Taken;
  }
  EXPECT_GE (Taken, 2u);
  EXPECT_NE (Debug ().find ("splitting 1GB page for Physical=0xFED40000"), std::string::npos) << Debug ();
  EXPECT_NE (Debug ().find ("splitting 2MB page for Physical=0xFED40000"), std::string::npos);
  EXPECT_GE (machine::Current ().Regs.CacheFlushes, 1u);
  // Encrypting it again restores the bit.
  ASSERT_EQ (SetMemoryEncDec (0, Page, 0x1000, SevEncrypt, FALSE), EFI_SUCCESS);
  EXPECT_NE (Walk (Cr3 (), Page).Entry & kCbit, 0u);
}

TEST_F (SetMemoryEncDecTest, AWholeAlignedGiBChangesOneEntryWithoutSplitting) {
  ASSERT_EQ (SetMemoryEncDec (0, kGiB, kGiB, SevDecrypt, FALSE), EFI_SUCCESS);
  Mapping M = Walk (Cr3 (), kGiB + 0x123000);
  EXPECT_EQ (M.PageSize, kGiB);
  EXPECT_EQ (M.Entry & kCbit, 0u);
  EXPECT_NE (Walk (Cr3 (), 2 * kGiB).Entry & kCbit, 0u);
  EXPECT_NE (Debug ().find ("updated 1GB entry for Physical=0x40000000"), std::string::npos);
  EXPECT_EQ (Debug ().find ("AllocatePageTableMemory"), std::string::npos);
}

TEST_F (SetMemoryEncDecTest, WithWriteProtectionTheTablePoolBecomesReadOnly) {
  ASSERT_NE (machine::Current ().Regs.Cr0 & 0x10000, 0u);
  ASSERT_EQ (SetMemoryEncDec (0, 0xFED40000, 0x1000, SevDecrypt, TRUE), EFI_SUCCESS);
  EXPECT_NE (machine::Current ().Regs.Cr0 & 0x10000, 0u);  // restored
  // The pool holds the split tables: find it from the PDE of the page.
  Mapping Pte = Walk (Cr3 (), 0xFED40000);
  ASSERT_EQ (Pte.PageSize, 0x1000u);
  uint64_t PdpteTable = Pml4[0] & 0x000FFFFFFFFFF000ull & ~kCbit;
  uint64_t Pde = reinterpret_cast<uint64_t *> (PdpteTable)[3];
  uint64_t Pool = (Pde & 0x000FFFFFFFFFF000ull & ~kCbit) & ~(2 * kMiB - 1);
  Mapping P = Walk (Cr3 (), Pool);
  ASSERT_EQ (P.PageSize, 2 * kMiB) << "the GiB page holding the pool is split to protect it";
  EXPECT_EQ (P.Entry & 2, 0u);
  EXPECT_NE (Walk (Cr3 (), Pool + 2 * kMiB).Entry & 2, 0u) << "memory beside the pool stays writable";
}

TEST_F (SetMemoryEncDecTest, WithoutWriteProtectionNothingIsProtectedAndWpStaysClear) {
  machine::Current ().Regs.Cr0 &= ~0x10000ull;
  ASSERT_EQ (SetMemoryEncDec (0, 0xFED40000, 0x1000, SevDecrypt, TRUE), EFI_SUCCESS);
  EXPECT_EQ (machine::Current ().Regs.Cr0 & 0x10000, 0u);
  uint64_t HostBase = reinterpret_cast<uint64_t> (machine::Current ().Memory.Base ());
  EXPECT_EQ (Walk (Cr3 (), HostBase + 0x1000000).PageSize, kGiB);
}

TEST_F (SetMemoryEncDecTest, RefusesWithoutAMaskAndStopsAtAMissingLevel) {
  // A level that is not present: the walk stops with its message, no TLB
  // flush, write protection back on.
  uint64_t Flushes = machine::Current ().Regs.TlbFlushes;
  EXPECT_EQ (SetMemoryEncDec (0, 0x8000000000ull, 0x1000, SevDecrypt, FALSE), EFI_NO_MAPPING);
  EXPECT_NE (Debug ().find ("bad PML4 for Physical=0x8000000000"), std::string::npos);
  EXPECT_EQ (machine::Current ().Regs.TlbFlushes, Flushes);
  EXPECT_NE (machine::Current ().Regs.Cr0 & 0x10000, 0u);
  EXPECT_EQ (SetMemoryEncDec (0, 5 * kGiB, 0x1000, SevDecrypt, FALSE), EFI_NO_MAPPING);
  EXPECT_NE (Debug ().find ("bad PDPE for Physical=0x140000000"), std::string::npos);

  // A processor without SEV has no usable mask.
  machine::Current ().Cpu.SetNoSev ();
  SevResetCachedState ();
  EXPECT_EQ (SetMemoryEncDec (0, 0xFED40000, 0x1000, SevDecrypt, FALSE), EFI_ACCESS_DENIED);
}

TEST_F (SetMemoryEncDecTest, ALengthThatIsNoWholeNumberOfPagesEndsWithTheLastPage) {
  ASSERT_EQ (SetMemoryEncDec (0, 0xFED40000, 0x1800, SevDecrypt, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Walk (Cr3 (), 0xFED40000).Entry & kCbit, 0u);
  EXPECT_EQ (Walk (Cr3 (), 0xFED41000).Entry & kCbit, 0u);
  EXPECT_NE (Walk (Cr3 (), 0xFED42000).Entry & kCbit, 0u);
}

// A configuration database that records the token writes.
std::vector<std::pair<UINTN, UINT64>> gTokenWrites;
EFI_STATUS EFIAPI RecordSet64 (UINTN Token, UINT64 Value) {
  gTokenWrites.push_back ({Token, Value});
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordSetBool (UINTN Token, BOOLEAN Value) {
  gTokenWrites.push_back ({Token, Value});
  return EFI_SUCCESS;
}

TEST_F (SetMemoryEncDecTest, SevEsSetUpSharesOneGhcbPerCpuAndMovesTheGdt) {
  static PCD_PPI Pcd = {};
  Pcd.Set64 = RecordSet64;
  Pcd.SetBool = RecordSetBool;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              (EFI_GUID *) &gPcdPpiGuid, &Pcd};
  ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
  gTokenWrites.clear ();
  // A GDT of three descriptors somewhere in flash-like memory.
  auto *OldGdt = machine::Current ().Memory.At<uint64_t> (0x3000000);
  OldGdt[0] = 0;
  OldGdt[1] = 0x00AF9B000000FFFFull;
  OldGdt[2] = 0x00CF93000000FFFFull;
  machine::Current ().Regs.Gdtr = {23, reinterpret_cast<uint64_t> (OldGdt)};

  AmdSevEsInitialize (8);

  ASSERT_EQ (gTokenWrites.size (), 3u);
  EXPECT_EQ (gTokenWrites[0], (std::pair<UINTN, UINT64> (16, 1)));
  EXPECT_EQ (gTokenWrites[2], (std::pair<UINTN, UINT64> (4, 0x10000)));
  uint64_t Ghcb = gTokenWrites[1].second;
  EXPECT_EQ (gTokenWrites[1].first, 3u);
  EXPECT_EQ (machine::Current ().Cpu.ReadMsr (0xC0010130), Ghcb);
  for (unsigned Page = 0; Page < 16; ++Page) {
    SCOPED_TRACE (Page);
    bool Shared = Page % 2 == 0;
    EXPECT_EQ ((Walk (Cr3 (), Ghcb + Page * 0x1000).Entry & kCbit) == 0, Shared);
    if (!Shared) {
      uint64_t Backup = *reinterpret_cast<uint64_t *> (Ghcb + Page * 0x1000 + 0x18);
      EXPECT_NE (Backup, 0u);
      EXPECT_EQ (Backup & 0xFFF, 0u);
    }
  }
  EXPECT_NE (Debug ().find ("SEV-ES is enabled, 16 GHCB pages allocated starting at 0x"), std::string::npos);
  EXPECT_NE (Debug ().find ("SEV-ES is enabled, 8 GHCB backup pages allocated starting at 0x"), std::string::npos);
  auto &Gdtr = machine::Current ().Regs.Gdtr;
  EXPECT_EQ (Gdtr.Limit, 23);
  EXPECT_NE (Gdtr.Base, reinterpret_cast<uint64_t> (OldGdt));
  EXPECT_EQ (std::memcmp (reinterpret_cast<void *> (Gdtr.Base), OldGdt, 24), 0);

  // Without SEV-ES nothing happens.
  machine::Current ().Cpu.SetSev ();
  SevResetCachedState ();
  gTokenWrites.clear ();
  AmdSevEsInitialize (8);
  EXPECT_TRUE (gTokenWrites.empty ());
}

}  // namespace
