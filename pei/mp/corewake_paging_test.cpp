// Corewake's page tables on tables of the test's own: a range marked not
// present splits only the large pages on its way and keeps every other
// mapping; the identity map is as wide as the processor's addresses.
#include <gtest/gtest.h>

#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "pi/hob.h"
#include "pei/mp/corewake_paging.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

// The hardware's page-table bits: present, writable, user, large page and no-execute. They are
// spelled out here because the ones in corewake_paging.cpp are local to that file. An expected
// entry is an address ORed with these, so 0x12000000 | kP | kW | kLarge is a writable 2 MiB or 1
// GiB leaf, depending on the table it stands in.
constexpr UINT64 kP = 0x1, kW = 0x2, kU = 0x4, kLarge = 0x80, kNx = 1ull << 63;
constexpr UINT64 kAddress = 0x000FFFFFFFFFF000ull;
constexpr UINT32 kEfer = 0xC0000080;

// The page's contents are not relied on: the users below write all 512 entries before loading it.
UINT64 *Page () { return (UINT64 *) PeiPagesAlloc (1); }
// Strips only the flag bits. An encryption bit at 47 lies inside kAddress and would survive, so
// the tests that use one mask it off themselves.
UINT64 *Next (UINT64 Entry) { return (UINT64 *) (UINTN) (Entry & kAddress); }

// Four levels; the low 4 GiB as 1 GiB pages, the second one user and
// no-execute, the fourth absent.
UINT64 *LowFourGiB () {
  UINT64 *Top = Page ();
  UINT64 *Pdpt = Page ();
  for (UINTN Index = 0; Index < 512; ++Index) {
    // Zero means not present, which is what leaves the fourth GiB and everything from 512 GiB up
    // unmapped.
    Top[Index] = Pdpt[Index] = 0;
  }
  Top[0] = (UINT64) (UINTN) Pdpt | kP | kW;
  for (UINT64 Index = 0; Index < 3; ++Index) {
    Pdpt[Index] = (Index << 30) | kP | kW | kLarge;
  }
  // Bits the other two pages lack, so that a split of this page shows whether they are inherited.
  Pdpt[1] |= kU | kNx;
  CpuWriteCr3 ((UINTN) Top);
  // Bit 10 is the one the code under test reads: with it the walk starts at the 512 GiB level,
  // without it the top table would be indexed as a table of 1 GiB entries.
  MsrWrite (kEfer, 0x500);  // long mode active
  // The second-level table rather than the top one, since the splits show up in its entries.
  return Pdpt;
}

TEST (ConvertMemoryPageToNotPresent, SplitsTheLargePagesOnItsWayAndKeepsEveryOtherMapping) {
  PeiBench Bench (0x400000);
  UINT64 *Pdpt = LowFourGiB ();
  // 0x12345000 is entry 0 of the 1 GiB level, 0x91 of the 2 MiB level (0x12200000) and 0x145 of
  // the 4 KiB level; two pages take 0x145 and 0x146. The second page finds the tables that the
  // first one's splits left behind.
  ASSERT_EQ (ConvertMemoryPageToNotPresent (0x12345000, 0x2000, 0), EFI_SUCCESS);
  ASSERT_EQ (Pdpt[0] & kLarge, 0u) << "the GiB page became a table";
  UINT64 *Pd = Next (Pdpt[0]);
  EXPECT_EQ (Pd[0x90], 0x12000000u | kP | kW | kLarge) << "other 2 MiB pages stay large";
  ASSERT_EQ (Pd[0x91] & kLarge, 0u);
  UINT64 *Pt = Next (Pd[0x91]);
  EXPECT_EQ (Pt[0x144], 0x12344000u | kP | kW);
  EXPECT_EQ (Pt[0x145], 0x12345000u | kW) << "not present, still addressed";
  EXPECT_EQ (Pt[0x146], 0x12346000u | kW);
  EXPECT_EQ (Pt[0x147], 0x12347000u | kP | kW);
  EXPECT_EQ (Pdpt[2], 0x80000000u | kP | kW | kLarge) << "untouched";

  // The user and no-execute bits go down with a split.
  ASSERT_EQ (ConvertMemoryPageToNotPresent (0x40000000, 0x1000, 0), EFI_SUCCESS);
  // 0x40000000 is the very first page of its GiB, so entry 0 is split again while entry 1 stays a
  // 2 MiB page.
  UINT64 *UserPd = Next (Pdpt[1]);
  EXPECT_EQ (UserPd[1], 0x40200000u | kP | kW | kU | kLarge | kNx);
  EXPECT_EQ (Next (UserPd[0])[1], 0x40001000u | kP | kW | kU | kNx);
  EXPECT_EQ (Next (UserPd[0])[0], 0x40000000u | kW | kU | kNx);
}

TEST (ConvertMemoryPageToNotPresent, RefusesRangesAboveFourGiBOrNotMapped) {
  PeiBench Bench (0x400000);
  UINT64 *Pdpt = LowFourGiB ();
  UINT64 Before = Pdpt[2];
  // Only 0x1000 bytes remain below 4 GiB from this base, so the length check refuses the range
  // before any entry is touched.
  EXPECT_EQ (ConvertMemoryPageToNotPresent (0xFFFFF000, 0x2000, 0), EFI_UNSUPPORTED) << "crosses 4 GiB";
  EXPECT_EQ (ConvertMemoryPageToNotPresent (0x100000000ull, 0x1000, 0), EFI_UNSUPPORTED);
  // This one passes the range check and fails in the walk, at the absent entry 3, before anything
  // is split.
  EXPECT_EQ (ConvertMemoryPageToNotPresent (0xC0000000, 0x1000, 0), EFI_UNSUPPORTED) << "the fourth GiB is absent";
  EXPECT_EQ (Pdpt[2], Before);
}

TEST (ConvertMemoryPageToNotPresent, KeepsTheEncryptionBitOutOfTableAddresses) {
  PeiBench Bench (0x400000);
  // Bit 47 is also a valid address bit, so a walk that did not mask it would follow a wrong table
  // pointer.
  constexpr UINT64 kC = 1ull << 47;
  UINT64 *Pdpt = LowFourGiB ();
  Pdpt[0] |= kC;
  ASSERT_EQ (ConvertMemoryPageToNotPresent (0x1000, 0x1000, kC), EFI_SUCCESS);
  EXPECT_EQ (Pdpt[0] & kC, kC);
  UINT64 *Pd = (UINT64 *) (UINTN) (Pdpt[0] & ~kC & kAddress);
  // The split takes the bit out of the base, then puts it into each of the 512 new entries.
  EXPECT_EQ (Pd[1], 0x200000u | kC | kP | kW | kLarge);
  UINT64 *Pt = (UINT64 *) (UINTN) (Pd[0] & ~kC & kAddress);
  EXPECT_EQ (Pt[1], 0x1000u | kC | kW);
}

TEST (EnablePagingForRelocatedRanges, MapsEveryAddressTheProcessorHasInItsLargestPages) {
  struct Case {
    unsigned PhysicalBits;
    bool GiBPages;
    UINTN TopEntries;
  };
  // One top entry spans 2^39 bytes: 40 bits need 2 and 39 bits need 1. 52 bits are cut to 48,
  // which fills all 512.
  for (Case C : {Case{40, true, 2}, Case{39, false, 1}, Case{52, true, 512}}) {
    SCOPED_TRACE (C.PhysicalBits);
    PeiBench Bench (0x800000);
    machine::CpuModel &Cpu = machine::Current ().Cpu;
    // The highest extended leaf has to reach 0x80000008, or the width falls back to 36 bits.
    Cpu.SetLeaf (0x80000000, 0, {0x80000008, 0, 0, 0});
    Cpu.SetLeaf (0x80000001, 0, {0, 0, 0, C.GiBPages ? 1u << 26 : 0});
    Cpu.SetLeaf (0x80000008, 0, {C.PhysicalBits, 0, 0, 0});
    MsrWrite (kEfer, 0x500);
    // A limit of 0 means the whole width.
    ASSERT_TRUE (EnablePagingForRelocatedRanges (0, 0));
    UINT64 *Top = (UINT64 *) (UINTN) CpuReadCr3 ();
    for (UINTN Index = 0; Index < 512; ++Index) {
      EXPECT_EQ ((Top[Index] & kP) != 0, Index < C.TopEntries) << Index;
    }
    // The last present top entry, so the addresses checked lie in the highest 512 GiB mapped.
    UINT64 *Pdpt = Next (Top[C.TopEntries - 1]);
    UINT64 Base = (UINT64) (C.TopEntries - 1) << 39;
    if (C.GiBPages) {
      EXPECT_EQ (Pdpt[5], (Base + (5ull << 30)) | kP | kW | kLarge);
    } else {
      EXPECT_EQ (Next (Pdpt[5])[7], (Base + (5ull << 30) + (7ull << 21)) | kP | kW | kLarge);
    }
    // CR4 bit 5 is PAE and CR0 bit 31 is paging; both are set after CR3 is loaded.
    EXPECT_NE (CpuReadCr4 () & (1u << 5), 0u);
    EXPECT_NE (CpuReadCr0 () & (1ull << 31), 0u);
  }
}

// Without GiB pages the whole width would take a GiB of tables: the map
// ends at the highest address the HOB list describes.
TEST (EnablePagingForRelocatedRanges, StopsWhereTheDescribedMemoryEnds) {
  PeiBench Bench (0x800000);
  machine::CpuModel &Cpu = machine::Current ().Cpu;
  Cpu.SetLeaf (0x80000000, 0, {0x80000008, 0, 0, 0});
  Cpu.SetLeaf (0x80000001, 0, {0, 0, 0, 0});
  // Far wider than the described memory, so it is the limit and not the width that ends the map.
  Cpu.SetLeaf (0x80000008, 0, {48, 0, 0, 0});
  MsrWrite (kEfer, 0x500);
  // 4 GiB plus 0x48000000 ends at 0x148000000, inside the sixth GiB, hence six entries below.
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0x100000000ull, 0x48000000);
  UINT64 Limit = HighestDescribedAddress ();
  EXPECT_EQ (Limit, 0x148000000ull);
  ASSERT_TRUE (EnablePagingForRelocatedRanges (0, Limit));
  UINT64 *Top = (UINT64 *) (UINTN) CpuReadCr3 ();
  EXPECT_NE (Top[0] & kP, 0u);
  EXPECT_EQ (Top[1] & kP, 0u);
  UINT64 *Pdpt = Next (Top[0]);
  for (UINTN Index = 0; Index < 512; ++Index) {
    EXPECT_EQ ((Pdpt[Index] & kP) != 0, Index < 6) << "up to 6 GiB, the limit rounded up to 1 GiB: " << Index;
  }
  // This last 2 MiB page, at 0x17FE00000, lies beyond the described end and is mapped only through
  // the rounding.
  EXPECT_EQ (Next (Pdpt[5])[511], (0x140000000ull + (511ull << 21)) | kP | kW | kLarge);
}

// Under SEV the rebuilt map keeps what the loaded one shares with the
// hypervisor: a GHCB page inside an encrypted 2 MiB range and a device
// window's 2 MiB page stay shared; everything else is encrypted.
struct MappedPage {
  bool Present;
  bool Encrypted;
  // The table level where the walk ended: 1 for a 4 KiB page, 2 for 2 MiB, 3 for 1 GiB; for an
  // absent page, the level of the missing entry.
  unsigned Level;
};

// Follows the tables in software as the processor would, masking the encryption bit from CR3 and
// from each entry before using it as an address.
MappedPage WalkHost (UINT64 Cr3, UINT64 Address, UINT64 Mask) {
  UINT64 Table = Cr3 & ~Mask & kAddress;
  for (unsigned Level = 4; Level >= 1; --Level) {
    UINT64 Entry = ((const UINT64 *) (UINTN) Table)[(Address >> (12 + 9 * (Level - 1))) & 0x1FF];
    if ((Entry & kP) == 0) return {false, false, Level};
    if (Level == 1 || (Entry & kLarge) != 0) {
      UINT64 Size = 1ull << (12 + 9 * (Level - 1));
      // Both sides are rounded down to the page size, so an address in the middle of a page, such
      // as kWindow + 0x1234, can be looked up too.
      EXPECT_EQ (Entry & ~Mask & kAddress & ~(Size - 1), Address & ~(Size - 1)) << "identity";
      return {true, (Entry & Mask) != 0, Level};
    }
    Table = Entry & ~Mask & kAddress;
  }
  return {false, false, 0};
}

TEST (EnablePagingForRelocatedRanges, KeepsSharedPagesSharedUnderSev) {
  constexpr UINT64 kC = 1ull << 47;
  // The GHCB page is 4 KiB entry 0xC inside 2 MiB page 5; the window is 2 MiB entry 0x1F6 of the
  // fourth GiB.
  constexpr UINT64 kGhcb = 0xA0C000, kWindow = 0xFEC00000;
  for (bool Sev : {true, false}) {
    SCOPED_TRACE (Sev ? "SEV" : "no SEV");
    PeiBench Bench (0x800000);
    machine::CpuModel &Cpu = machine::Current ().Cpu;
    if (Sev) {
      Cpu.SetSev ();
    } else {
      Cpu.SetNoSev ();
    }
    // The two passes differ in whether SEV is on, so nothing remembered from the pass before may
    // carry over.
    SevResetCachedState ();
    Cpu.SetLeaf (0x80000000, 0, {0x8000001F, 0, 0, 0});
    Cpu.SetLeaf (0x80000001, 0, {0, 0, 0, 0});
    Cpu.SetLeaf (0x80000008, 0, {48, 0, 0, 0});
    MsrWrite (kEfer, 0x500);
    // The map before: 4 GiB encrypted in 1 GiB pages but for the first GiB
    // in 2 MiB pages, one of them split around the GHCB page, and the
    // device window's 2 MiB page in the fourth GiB.
    UINT64 *Top = Page (), *Pdpt = Page (), *Low = Page (), *Ghcb = Page (), *High = Page ();
    for (UINTN I = 0; I < 512; ++I) {
      Top[I] = Pdpt[I] = 0;
      Low[I] = (I << 21) | kC | kP | kW | kLarge;
      Ghcb[I] = ((kGhcb & ~0x1FFFFFull) + (I << 12)) | kP | kW | (((kGhcb >> 12) & 0x1FF) == I ? 0 : kC);
      High[I] = (0xC0000000ull + (I << 21)) | kP | kW | kLarge | (((kWindow >> 21) & 0x1FF) == I ? 0 : kC);
    }
    // Has to follow the loop, which filled this entry with a large page.
    Low[(kGhcb >> 21) & 0x1FF] = (UINT64) (UINTN) Ghcb | kC | kP | kW;
    Top[0] = (UINT64) (UINTN) Pdpt | kC | kP | kW;
    Pdpt[0] = (UINT64) (UINTN) Low | kC | kP | kW;
    Pdpt[1] = 0x40000000 | kC | kP | kW | kLarge;
    Pdpt[2] = 0x80000000 | kC | kP | kW | kLarge;
    Pdpt[3] = (UINT64) (UINTN) High | kC | kP | kW;
    CpuWriteCr3 ((UINTN) Top | kC);

    ASSERT_TRUE (EnablePagingForRelocatedRanges (kC, 0x100000000ull));
    UINT64 Cr3 = CpuReadCr3 ();
    EXPECT_NE (Cr3 & ~kC, (UINT64) (UINTN) Top) << "a new map";
    // The shared pages with their neighbours, then a former 1 GiB page, which comes out in 2 MiB
    // pages because the processor model has no larger ones.
    struct {
      UINT64 Address;
      bool Shared;
      unsigned Level;
    } Rows[] = {
        {kGhcb, true, 1},           {kGhcb + 0x1000, false, 1}, {kGhcb - 0x1000, false, 1},
        {0, false, 2},              {kWindow + 0x1234, true, 2}, {kWindow + 0x200000, false, 2},
        {0x40000000, false, 2},     {0xFFFFF000, false, 2},
    };
    for (auto &R : Rows) {
      SCOPED_TRACE (R.Address);
      MappedPage M = WalkHost (Cr3, R.Address, kC);
      ASSERT_TRUE (M.Present);
      EXPECT_EQ (M.Encrypted, !(Sev && R.Shared));
      // Without SEV the map is built afresh and ignores the loaded one, so even the GHCB address
      // is an encrypted 2 MiB page.
      EXPECT_EQ (M.Level, Sev ? R.Level : 2u);
    }
    EXPECT_FALSE (WalkHost (Cr3, 0x100000000ull, kC).Present) << "the map ends at the limit";
  }
}

}  // namespace
