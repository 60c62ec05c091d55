// The SEV identity-map rebuild on synthetic page tables: shared pages of
// the old map stay shared at whatever size they had, everything else is
// encrypted, and the new map is identity with as few tables as that needs.
#include <gtest/gtest.h>

#include "base/hw.h"
#include "pei/sev/identity_map.h"
#include "platform/machine/machine.h"

namespace {

constexpr uint64_t kCbit = 1ull << 47;
constexpr uint64_t kOld = 0x400000;       // the old tables
constexpr uint64_t kPool = 0x1000000;     // pages for the new ones
constexpr uint64_t kGhcbPage = 0x80C000;  // a shared 4 KiB page
constexpr uint64_t kShared2M = 0x10000000;

// Tables are linked by the address the processor reaches them at: on the
// host, where the emulated machine keeps that page.
uint64_t Reach (uint64_t Guest) { return (uint64_t) (uintptr_t) PhysicalAddressPointer (Guest); }
uint64_t Load (uint64_t Table, uint64_t Index) { return ((const uint64_t *) (uintptr_t) Table)[Index]; }

struct Pool {
  uint64_t Next = kPool;
  uint64_t End = kPool + 0x300000;
  unsigned Used = 0;
};

UINT64 Allocate (VOID *Context) {
  auto *P = static_cast<Pool *> (Context);
  if (P->Next >= P->End) return 0;
  uint64_t Page = P->Next;
  P->Next += 0x1000;
  ++P->Used;
  for (int I = 0; I < 512; ++I) machine::Current ().Memory.Put<uint64_t> (Page + I * 8, 0);
  return Reach (Page);
}

// The old map: the first GiB in 2 MiB pages, encrypted except one shared
// 2 MiB page; the 2 MiB range holding the GHCB page split into 4 KiB pages
// with only that page shared.
void BuildOldMap () {
  auto &Ram = machine::Current ().Memory;
  Ram.Put<uint64_t> (kOld, Reach (kOld + 0x1000) | kCbit | 3);
  Ram.Put<uint64_t> (kOld + 0x1000, Reach (kOld + 0x2000) | kCbit | 3);
  for (uint64_t I = 0; I < 512; ++I) {
    uint64_t A = I << 21;
    uint64_t E = A | 0x83 | ((A == kShared2M) ? 0 : kCbit);
    if (A == (kGhcbPage & ~0x1FFFFFull)) E = Reach (kOld + 0x3000) | kCbit | 3;
    Ram.Put<uint64_t> (kOld + 0x2000 + I * 8, E);
  }
  for (uint64_t J = 0; J < 512; ++J) {
    uint64_t A = (kGhcbPage & ~0x1FFFFFull) + J * 0x1000;
    Ram.Put<uint64_t> (kOld + 0x3000 + J * 8, A | 3 | ((A == kGhcbPage) ? 0 : kCbit));
  }
}

struct Leaf {
  bool Present;
  uint64_t Physical;
  bool Encrypted;
  unsigned Level;
};

Leaf Walk (uint64_t Cr3, uint64_t Address) {
  uint64_t Table = Cr3;
  for (unsigned Level = 4; Level >= 1; --Level) {
    unsigned Shift = 12 + 9 * (Level - 1);
    uint64_t E = Load (Table, (Address >> Shift) & 0x1FF);
    if ((E & 1) == 0) return {false, 0, false, Level};
    if (Level == 1 || (E & 0x80) != 0) {
      uint64_t Base = E & 0x000FFFFFFFFFF000ull & ~kCbit & ~((1ull << Shift) - 1);
      return {true, Base + (Address & ((1ull << Shift) - 1)), (E & kCbit) != 0, Level};
    }
    EXPECT_NE (E & kCbit, 0u) << "tables are private memory";
    Table = E & 0x000FFFFFFFFFF000ull & ~kCbit;
  }
  return {false, 0, false, 0};
}

TEST (SevIdentityMap, SharedPagesStaySharedAtTheirOwnSize) {
  for (bool Use1G : {true, false}) {
    SCOPED_TRACE (Use1G ? "1 GiB leaves" : "2 MiB leaves");
    machine::Reset ();
    BuildOldMap ();
    Pool P;
    uint64_t Cr3 = 0;
    ASSERT_EQ (SevRebuildIdentityMap (Reach (kOld) | kCbit, kCbit, 39, Use1G, 0, Allocate, &P, &Cr3), EFI_SUCCESS);
    struct {
      uint64_t Address;
      bool Encrypted;
      unsigned Level;  // with 1 GiB leaves
    } Rows[] = {
      {kGhcbPage + 0x10, false, 1},
      {kGhcbPage + 0x1000, true, 1},
      {kGhcbPage - 0x1000, true, 1},
      {kShared2M + 0x12345, false, 2},
      {kShared2M + 0x200000, true, 2},
      {0, true, 2},
      {0x3FFFFFFF, true, 2},
      {0x40000000, true, 3},         // past the old map: encrypted
      {0x7FFFFFFFFF, true, 3},       // the last byte of 2^39
    };
    for (auto &R : Rows) {
      SCOPED_TRACE (R.Address);
      Leaf L = Walk (Cr3, R.Address);
      ASSERT_TRUE (L.Present);
      EXPECT_EQ (L.Physical, R.Address) << "identity";
      EXPECT_EQ (L.Encrypted, R.Encrypted);
      EXPECT_EQ (L.Level, Use1G ? R.Level : (R.Level == 3 ? 2u : R.Level));
    }
    // The top table, a PDPT, a PD for the first GiB and a table of 4 KiB
    // pages for the GHCB's 2 MiB; with 2 MiB leaves a PD per GiB.
    EXPECT_EQ (P.Used, Use1G ? 4u : 3u + 512u);
  }
}

TEST (SevIdentityMap, WithoutAnOldMapEveryPageIsEncryptedAsBefore) {
  machine::Reset ();
  Pool P;
  uint64_t Cr3 = 0;
  ASSERT_EQ (SevRebuildIdentityMap (0, kCbit, 36, TRUE, 0, Allocate, &P, &Cr3), EFI_SUCCESS);
  EXPECT_EQ (P.Used, 2u);
  for (uint64_t A : {(uint64_t) 0, kGhcbPage, (uint64_t) 0xFEE00000, ((uint64_t) 1 << 36) - 1}) {
    Leaf L = Walk (Cr3, A);
    ASSERT_TRUE (L.Present);
    EXPECT_TRUE (L.Encrypted);
    EXPECT_EQ (L.Physical, A);
  }
  EXPECT_FALSE (Walk (Cr3, 1ull << 36).Present) << "nothing past the physical width";
}

TEST (SevIdentityMap, RunningOutOfTablesAndBadWidthsAreRefused) {
  machine::Reset ();
  BuildOldMap ();
  Pool P;
  P.End = kPool + 0x3000;  // three pages: the GHCB's 4 KiB table does not fit
  uint64_t Cr3 = 0;
  EXPECT_EQ (SevRebuildIdentityMap (Reach (kOld), kCbit, 39, TRUE, 0, Allocate, &P, &Cr3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Cr3, 0u);
  Pool Q;
  EXPECT_EQ (SevRebuildIdentityMap (Reach (kOld), kCbit, 49, TRUE, 0, Allocate, &Q, &Cr3), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SevRebuildIdentityMap (Reach (kOld), kCbit, 31, TRUE, 0, Allocate, &Q, &Cr3), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Q.Used, 0u);
}

}  // namespace
