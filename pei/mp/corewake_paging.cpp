// Corewake's page tables: the identity map built when ranges were relocated
// and the not-present marking of their former places.
#include "pei/mp/corewake_paging.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pei/sev/identity_map.h"
#include "pi/hob.h"

namespace {

struct PAGE_LEVEL {
  UINT64 Length;
  UINT64 AddressMask;
  UINTN Shift;
};

// By PAGE_ATTRIBUTE; every level has 9 index bits.
constexpr PAGE_LEVEL kLevels[] = {
    {0, 0, 0},
    {0x1000, 0x000FFFFFFFFFF000ull, 12},
    {0x200000, 0x000FFFFFFFE00000ull, 21},
    {0x40000000, 0x000FFFFFC0000000ull, 30},
    {0x8000000000ull, 0x000FFF8000000000ull, 39},
};

constexpr UINT64 kPresent = 0x1;
constexpr UINT64 kReadWrite = 0x2;
constexpr UINT64 kLargePage = 0x80;
// No-execute, dirty, accessed, user, writable and present: what a split
// page keeps of the page it came from.
constexpr UINT64 kInheritedBits = 0x8000000000000067ull;
constexpr UINT64 kTableAddress = 0x000FFFFFFFFFF000ull;
constexpr UINT64 kFourGiB = 0x100000000ull;
constexpr UINT32 kEferLongModeActive = 1u << 10;

UINT64 *NewTable () {
  auto *Table = (UINT64 *) PeiPagesAlloc (1);
  if (Table != NULL) {
    MemZero (Table, 0x1000);
  }
  return Table;
}

UINT64 NewTableAddress (VOID *) { return (UINT64) (UINTN) NewTable (); }

// Loads Top as the page tables and turns paging on.
VOID LoadPageTables (UINT64 Top) {
  CpuWriteCr3 ((UINTN) Top);
  CpuWriteCr4 (CpuReadCr4 () | (1u << 5));
  CpuWriteCr0 (CpuReadCr0 () | (1ull << 31));
}

BOOLEAN LongModeActive () { return (MsrRead (0xC0000080) & kEferLongModeActive) != 0; }

// The table an entry points to, without the encryption bit.
UINT64 *TableOf (UINT64 Entry, UINT64 EncryptionMask) {
  return (UINT64 *) (UINTN) (Entry & ~EncryptionMask & kTableAddress);
}

}  // namespace

BOOLEAN SplitPage (UINT64 *PageEntry, PAGE_ATTRIBUTE PageAttribute, PAGE_ATTRIBUTE SplitAttribute, BOOLEAN Recursively,
                   UINT64 EncryptionMask) {
  ASSERT_AS (SplitAttribute < PageAttribute, "SplitAttribute < PageAttribute");
  ASSERT_AS (SplitAttribute != PageNone, "SplitAttribute != PageNone");
  if (SplitAttribute >= PageAttribute || SplitAttribute == PageNone) {
    return FALSE;
  }
  UINT64 *New = NewTable ();
  ASSERT_AS (New != NULL, "NewPageEntry != ((void *) 0)");
  if (New == NULL) {
    return FALSE;
  }
  const PAGE_ATTRIBUTE Lower = (PAGE_ATTRIBUTE) (PageAttribute - 1);
  UINT64 Base = *PageEntry & ~EncryptionMask & kLevels[PageAttribute].AddressMask;
  UINT64 Bits = *PageEntry & kInheritedBits;
  for (UINTN Index = 0; Index < 512; ++Index) {
    New[Index] = (Base + Index * kLevels[Lower].Length) | EncryptionMask | Bits;
    if (Lower != Page4K) {
      New[Index] |= kLargePage;
      if (Recursively && Lower > SplitAttribute &&
          !SplitPage (&New[Index], Lower, SplitAttribute, TRUE, EncryptionMask)) {
        return FALSE;
      }
    }
  }
  *PageEntry = (UINT64) (UINTN) New | EncryptionMask | kPresent | kReadWrite;
  return TRUE;
}

namespace {

// Fills Table, of Level, with the identity map of [Base, Limit) down to
// Smallest pages; what lies at Limit and above stays not present.
BOOLEAN FillIdentity (UINT64 *Table, PAGE_ATTRIBUTE Level, UINT64 Base, UINT64 Limit, PAGE_ATTRIBUTE Smallest,
                      UINT64 Mask) {
  for (UINTN Index = 0; Index < 512; ++Index) {
    UINT64 Address = Base + Index * kLevels[Level].Length;
    if (Address >= Limit) {
      break;
    }
    if (Level == Smallest) {
      Table[Index] = Address | Mask | kPresent | kReadWrite | (Level != Page4K ? kLargePage : 0);
      continue;
    }
    UINT64 *Lower = NewTable ();
    if (Lower == NULL || !FillIdentity (Lower, (PAGE_ATTRIBUTE) (Level - 1), Address, Limit, Smallest, Mask)) {
      return FALSE;
    }
    Table[Index] = (UINT64) (UINTN) Lower | Mask | kPresent | kReadWrite;
  }
  return TRUE;
}

}  // namespace

BOOLEAN EnablePagingForRelocatedRanges (UINT64 EncryptionMask, UINT64 AddressLimit) {
  const BOOLEAN LongMode = LongModeActive ();
  const PAGE_ATTRIBUTE Top = LongMode ? Page512G : Page1G;
  UINT32 MaxExtended = 0, AddressSizes = 0, ExtendedEdx = 0;
  CpuIdEx (0x80000000, 0, &MaxExtended, nullptr, nullptr, nullptr);
  UINT32 PhysicalBits = 36;
  if (MaxExtended >= 0x80000008) {
    CpuIdEx (0x80000008, 0, &AddressSizes, nullptr, nullptr, nullptr);
    PhysicalBits = AddressSizes & 0xFF;
  }
  if (PhysicalBits > 48) {
    PhysicalBits = 48;
  }
  if (MaxExtended >= 0x80000001) {
    CpuIdEx (0x80000001, 0, nullptr, nullptr, nullptr, &ExtendedEdx);
  }
  const PAGE_ATTRIBUTE Smallest = (LongMode && (ExtendedEdx & (1u << 26)) != 0) ? Page1G : Page2M;
  // The whole width in 2 MiB pages would take a GiB of tables: the map
  // stops where the machine's memory and devices end.
  UINT64 Limit = (UINT64) 1 << PhysicalBits;
  if (AddressLimit != 0 && AddressLimit < Limit) {
    Limit = (AddressLimit + kLevels[Page1G].Length - 1) & ~(kLevels[Page1G].Length - 1);
  }
  DEBUG ((DEBUG_INFO, "%a: identity map of 0x%lx bytes (%u address bits) in %a pages\n", "Corewake", Limit,
          PhysicalBits, Smallest == Page1G ? "1 GiB" : "2 MiB"));
  if (LongMode && MemEncryptSevIsEnabled () && (EncryptionMask & PAGE_TABLE_ENCRYPTION_BITS) != 0) {
    // The map loaded now shares pages with the hypervisor (the GHCBs, device
    // windows): they must stay shared, or its next read sees ciphertext.
    UINT64 Top = 0;
    EFI_STATUS Status = SevRebuildIdentityMap (CpuReadCr3 (), EncryptionMask, PhysicalBits < 32 ? 32 : PhysicalBits,
                                               Smallest == Page1G, Limit,
                                               NewTableAddress, nullptr, &Top);
    ASSERT_AS (!EFI_ERROR (Status), "PageTable != 0");
    if (EFI_ERROR (Status)) {
      return FALSE;
    }
    LoadPageTables (Top);
    return TRUE;
  }
  UINT64 *PageTable = NewTable ();
  ASSERT_AS (PageTable != 0, "PageTable != 0");
  if (PageTable == NULL) {
    return FALSE;
  }
  UINT64 Mask = EncryptionMask & kLevels[Smallest].AddressMask;
  // A PAE top table has 4 entries: 4 GiB is all it maps.
  if (!LongMode && Limit > ((UINT64) 4 << 30)) {
    Limit = (UINT64) 4 << 30;
  }
  if (!FillIdentity (PageTable, Top, 0, Limit, Smallest, Mask)) {
    ASSERT_AS (FALSE, "SplitPage succeeds");
    return FALSE;
  }
  if (!LongMode) {
    for (UINTN Index = 0; Index < 4; ++Index) {
      PageTable[Index] &= ~(kReadWrite | 0x4ull);  // PAE top entries have no such bits
    }
  }
  LoadPageTables ((UINT64) (UINTN) PageTable);
  return TRUE;
}

EFI_STATUS ConvertMemoryPageToNotPresent (EFI_PHYSICAL_ADDRESS BaseAddress, UINTN Length, UINT64 EncryptionMask) {
  ASSERT_AS ((BaseAddress & 0xFFF) == 0, "(BaseAddress & (SIZE_4KB - 1)) == 0");
  ASSERT_AS ((Length & 0xFFF) == 0, "(Length & (SIZE_4KB - 1)) == 0");
  ASSERT_AS (Length > 0, "Length > 0");
  if ((BaseAddress & 0xFFF) != 0 || (Length & 0xFFF) != 0 || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (BaseAddress >= kFourGiB || Length > kFourGiB - BaseAddress) {
    return EFI_UNSUPPORTED;
  }
  const PAGE_ATTRIBUTE Top = LongModeActive () ? Page512G : Page1G;
  for (UINT64 Address = BaseAddress; Address < BaseAddress + Length; Address += 0x1000) {
    UINT64 *Table = TableOf (CpuReadCr3 (), EncryptionMask);
    for (UINTN Level = Top; Level >= Page4K;) {
      UINT64 *Entry = &Table[(Address >> kLevels[Level].Shift) & 0x1FF];
      if ((*Entry & kPresent) == 0) {
        return EFI_UNSUPPORTED;
      }
      if (Level == Page4K) {
        *Entry &= ~kPresent;
        break;
      }
      if ((*Entry & kLargePage) != 0) {
        // Down one level, and the walk goes on through the new table.
        if (!SplitPage (Entry, (PAGE_ATTRIBUTE) Level, (PAGE_ATTRIBUTE) (Level - 1), FALSE, EncryptionMask)) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
      Table = TableOf (*Entry, EncryptionMask);
      --Level;
    }
  }
  return EFI_SUCCESS;
}

UINT64 HighestDescribedAddress (VOID) {
  UINT64 Highest = kFourGiB;
  for (const auto *Hob = (const EFI_HOB_RESOURCE_DESCRIPTOR *) PeiHobFirstType (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
       Hob != NULL; Hob = (const EFI_HOB_RESOURCE_DESCRIPTOR *) PeiHobNextType (
                        EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, (const UINT8 *) Hob + Hob->Header.HobLength)) {
    UINT64 End = Hob->PhysicalStart + Hob->ResourceLength;
    if (End > Highest && End >= Hob->PhysicalStart) {
      Highest = End;
    }
  }
  for (const auto *Hob = (const EFI_HOB_MEMORY_ALLOCATION *) PeiHobFirstType (EFI_HOB_TYPE_MEMORY_ALLOCATION);
       Hob != NULL; Hob = (const EFI_HOB_MEMORY_ALLOCATION *) PeiHobNextType (
                        EFI_HOB_TYPE_MEMORY_ALLOCATION, (const UINT8 *) Hob + Hob->Header.HobLength)) {
    UINT64 End = Hob->AllocDescriptor.MemoryBaseAddress + Hob->AllocDescriptor.MemoryLength;
    if (End > Highest && End >= Hob->AllocDescriptor.MemoryBaseAddress) {
      Highest = End;
    }
  }
  return Highest;
}
