// The C-bit editor of the live page tables, the 2 MiB page-table pools it
// draws split tables from, and the write protection of those pools.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/memory_allocation.h"
#include "pei/platform/mem_encrypt_sev.h"

namespace {

// SetMemoryEncDec walks four table levels from the top for the current address, and either flips
// the C-bit in a leaf that the remaining range covers or splits that leaf and walks again.
// SplitPage takes the replacement tables from AllocatePageTableMemory, which starts another pool
// through GrowPool when the current one is too small. On success, and only if CR0.WP was set on
// entry, the pools are made read-only through the active tables. Entries and pool headers may then
// be written only while CR0.WP is clear, so splitting and protecting both happen before it is
// restored.
constexpr UINT64 kPresent = 0x1;
constexpr UINT64 kWritable = 0x2;
constexpr UINT64 kLargePage = 0x80;
constexpr UINT64 kAddressBits = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 kSize4K = 0x1000;
constexpr UINT64 kSize2M = 0x200000;
constexpr UINT64 kSize1G = 0x40000000;
constexpr UINTN kCr0WriteProtect = 0x10000;
constexpr UINTN kEntriesPerTable = 512;
constexpr UINTN kPoolPages = 512;  // one 2 MiB pool

// This header sits in the first page of its own pool, so that page is never handed out. The pools
// form a ring through Next, and a lone pool points to itself.
struct PAGE_TABLE_POOL {
  PAGE_TABLE_POOL *Next;
  // Byte offset from the pool's start to its next unused page. It grows as PagesLeft shrinks, so
  // the two together always describe 2 MiB.
  UINT64 NextFreeOffset;
  UINT64 PagesLeft;
};

// The newest pool, the only one allocations draw from; NULL until the first allocation.
PAGE_TABLE_POOL *mPageTablePool;

// The C-bit lies inside kAddressBits, so it must be stripped separately. With mask 0x800000000000,
// entry 0x800004001003 gives table address 0x4001000.
UINT64 *Table (UINT64 Entry, UINT64 Mask) { return (UINT64 *) (UINTN) (Entry & ~Mask & kAddressBits); }
// Nine bits select one of 512 entries: 0xFED40000 has index 3 at shift 30, 0x1F6 at shift 21 and
// 0x140 at shift 12.
UINTN IndexAt (UINT64 Address, UINTN Shift) { return (UINTN) ((Address >> Shift) & 0x1FF); }

// A fresh 2 MiB-aligned pool, linked after the current one and made current.
BOOLEAN GrowPool (VOID) {
  // Twice the needed size guarantees an aligned 2 MiB block inside, wherever the allocation
  // starts.
  UINT8 *Raw = (UINT8 *) PeiPagesAllocType (EfiBootServicesData, 2 * kPoolPages);
  if (Raw == NULL) {
    DEBUG ((DEBUG_ERROR, "ERROR: Out of aligned pages\r\n"));
    return FALSE;
  }
  UINTN Start = (UINTN) Raw;
  UINTN Aligned = (Start + kSize2M - 1) & ~(UINTN) (kSize2M - 1);
  // The pages before and after the aligned block are given back. If Raw is 0x1300000, Aligned is
  // 0x1400000, Head is 256, and 1024 - 256 - 512 = 256 pages are freed at the tail.
  UINTN Head = (Aligned - Start) / kSize4K;
  if (Head != 0) {
    PeiPagesFree (Raw, Head);
  }
  if (2 * kPoolPages - Head - kPoolPages != 0) {
    PeiPagesFree ((VOID *) (Aligned + kSize2M), 2 * kPoolPages - Head - kPoolPages);
  }
  auto *Pool = (PAGE_TABLE_POOL *) Aligned;
  Pool->NextFreeOffset = kSize4K;
  Pool->PagesLeft = kPoolPages - 1;
  if (mPageTablePool == NULL) {
    Pool->Next = Pool;
  } else {
    Pool->Next = mPageTablePool->Next;
    mPageTablePool->Next = Pool;
  }
  mPageTablePool = Pool;
  return TRUE;
}

// Splits the large page of *Entry (Size 1 GiB or 2 MiB) into a table of
// 512 pages of the next size, each carrying the mask, present and
// writable.  Other attribute bits of the old entry are not carried over.
BOOLEAN SplitPage (UINT64 *Entry, UINT64 Size, UINT64 Mask, BOOLEAN Mapped, const CHAR8 *NoPageText,
                   const CHAR8 *NoMaskText) {
  UINT64 *NewTable = (UINT64 *) AllocatePageTableMemory (1);
  ASSERT_AS (NewTable != NULL, NoPageText);
  if (NewTable == NULL) {
    return FALSE;
  }
  if (Mapped) {
    ASSERT_AS ((*Entry & Mask) != 0, NoMaskText);
  }
  // Dropping the bits below the page size leaves the frame base, clear of attributes such as the
  // large-page PAT bit at bit 12.
  UINT64 Base = *Entry & ~Mask & kAddressBits & ~(Size - 1);
  UINT64 Step = Size / kEntriesPerTable;
  // Bit 7 marks a large page in a 2 MiB entry but is a PAT bit in a 4 KiB entry, so it is set only
  // when splitting 1 GiB.
  UINT64 Leaf = (Step == kSize4K) ? (kPresent | kWritable) : (kPresent | kWritable | kLargePage);
  // The table is filled before *Entry points to it, so the live mapping never passes through a
  // half-built table. For a 1 GiB page at 0xC0000000, index 0x1F6 maps 0xFEC00000.
  for (UINTN Index = 0; Index < kEntriesPerTable; Index++) {
    NewTable[Index] = (Base + Index * Step) | Mask | Leaf;
  }
  *Entry = (UINT64) (UINTN) NewTable | Mask | kPresent | kWritable;
  return TRUE;
}

VOID ChangeCbit (UINT64 *Entry, UINT64 Mask, MEM_ENCRYPT_MODE Mode) {
  *Entry = (Mode == SevDecrypt) ? (*Entry & ~Mask) : (*Entry | Mask);
}

// Clears the writable bit of every entry mapping one 2 MiB unit of a pool,
// splitting a 1 GiB (or larger) page on the way.
VOID ProtectUnit (UINT64 Address, UINT64 Mask) {
  static const UINTN kShift[] = {12, 21, 30, 39};
  // Protection goes into the tables the processor is using now, even when the edit was made under
  // another Cr3Base.
  UINT64 *Level = Table (CpuReadCr3 (), Mask);
  for (UINTN Depth = 4; Depth-- > 0;) {
    UINT64 *Entry = &Level[IndexAt (Address, kShift[Depth])];
    if ((*Entry & kPresent) == 0) {
      return;  // not mapped: nothing to protect
    }
    UINT64 Size = 1ULL << kShift[Depth];
    BOOLEAN Leaf = (Depth == 0) || ((*Entry & kLargePage) != 0);
    if (!Leaf) {
      Level = Table (*Entry, Mask);
      continue;
    }
    // Clearing the writable bit here would also lock memory outside the pool. After the split, the
    // next pass looks at the smaller entry covering Address.
    if (Size > kSize2M) {
      ASSERT_AS (Depth > 1, "Level > 1");
      if (!SplitPage (Entry, Size, Mask, FALSE, "NewPageTable != ((void *) 0)", "")) {
        return;
      }
      Level = Table (*Entry, Mask);
      continue;
    }
    if ((*Entry & kWritable) == 0) {
      return;  // already read-only
    }
    if (Size == kSize2M) {
      *Entry &= ~kWritable;
      return;
    }
    // Pools are 2 MiB aligned, so First is 0 and the loop covers exactly one table of 4 KiB
    // entries.
    UINTN First = IndexAt (Address, 12);
    for (UINTN Index = First; Index < First + kEntriesPerTable; Index++) {
      ASSERT_AS (Index < kEntriesPerTable, "Index < 0x00001000/sizeof (UINT64)");
      if (Index >= kEntriesPerTable) {
        return;
      }
      Level[Index] &= ~kWritable;
    }
    return;
  }
}

VOID ProtectPageTablePools (UINT64 Mask) {
  if (mPageTablePool == NULL) {
    return;
  }
  PAGE_TABLE_POOL *Pool = mPageTablePool;
  do {
    // The sum stays at 2 MiB: 0x1000 + 511 pages when new, 0x3000 + 509 pages after two
    // allocations. Each pool is therefore one unit.
    UINT64 Size = Pool->NextFreeOffset + Pool->PagesLeft * kSize4K;
    for (UINT64 Offset = 0; Offset < Size; Offset += kSize2M) {
      ProtectUnit ((UINT64) (UINTN) Pool + Offset, Mask);
    }
    Pool = Pool->Next;
  } while (Pool != mPageTablePool);
}

}  // namespace

VOID *AllocatePageTableMemory (UINTN Pages) {
  if (mPageTablePool == NULL || mPageTablePool->PagesLeft < Pages) {
    if (!GrowPool ()) {
      return NULL;
    }
  }
  UINT8 *Page = (UINT8 *) mPageTablePool + mPageTablePool->NextFreeOffset;
  mPageTablePool->NextFreeOffset += Pages * kSize4K;
  mPageTablePool->PagesLeft -= Pages;
  MemZero (Page, Pages * kSize4K);
  DEBUG ((DEBUG_VERBOSE, "%a:%a: Buffer=0x%Lx Pages=%ld\n", gEfiCallerBaseName, "AllocatePageTableMemory",
          (UINT64) (UINTN) Page, (UINT64) Pages));
  return Page;
}

// Drops the reference only; no pages are freed.
VOID SevResetPageTablePool (VOID) { mPageTablePool = NULL; }

EFI_STATUS SetMemoryEncDec (UINT64 Cr3Base, UINT64 Physical, UINT64 Length, MEM_ENCRYPT_MODE Mode,
                            BOOLEAN CacheFlush) {
  DEBUG ((DEBUG_VERBOSE, "%a:%a: Cr3Base=0x%Lx Physical=0x%Lx Length=0x%Lx Mode=%a CacheFlush=%u\n", gEfiCallerBaseName,
          "SetMemoryEncDec", Cr3Base, Physical, Length, Mode == SevDecrypt ? "Decrypt" : "Encrypt",
          (UINT32) CacheFlush));
  UINT64 Mask = SevPageTableAddressMask ();
  if (Mask == 0) {
    return EFI_ACCESS_DENIED;
  }
  UINT64 TableMask = Mask | 0xFFF;

  // The flush precedes the edit, so dirty lines are written back under the old C-bit setting. A
  // zero Length is excluded because Length - 1 would wrap.
  if (CacheFlush && Length != 0) {
    ASSERT_AS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - Physical),
               "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address)");
    // Each cache line of the range, or the whole cache: a full write-back
    // covers the range either way, and is the form every processor has.
    CpuWriteBackInvalidateCaches ();
  }

  UINTN Cr0 = CpuReadCr0 ();
  BOOLEAN WriteProtect = (BOOLEAN) ((Cr0 & kCr0WriteProtect) != 0);
  // With WP set, even supervisor writes to read-only pages fault, and pools protected by an
  // earlier call are read-only.
  if (WriteProtect) {
    CpuWriteCr0 (Cr0 & ~kCr0WriteProtect);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 Cr3 = (Cr3Base != 0) ? Cr3Base : CpuReadCr3 ();
  // A split changes neither Physical nor Length, so the next pass finds the smaller entry. One 4
  // KiB page inside a 1 GiB page takes three passes: split, split, change. Entries changed before
  // a failure stay changed.
  while (Length != 0) {
    UINT64 *Pml4 = (UINT64 *) (UINTN) (Cr3 & ~TableMask);
    UINT64 *Pml4e = &Pml4[IndexAt (Physical, 39)];
    if ((*Pml4e & kPresent) == 0) {
      DEBUG ((DEBUG_ERROR, "%a:%a: bad PML4 for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec", Physical));
      Status = EFI_NO_MAPPING;
      break;
    }
    UINT64 *Pdpe = &Table (*Pml4e, Mask)[IndexAt (Physical, 30)];
    if ((*Pdpe & kPresent) == 0) {
      DEBUG ((DEBUG_ERROR, "%a:%a: bad PDPE for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec", Physical));
      Status = EFI_NO_MAPPING;
      break;
    }
    if ((*Pdpe & kLargePage) != 0) {
      // The whole page must lie in the remaining range; otherwise memory outside it would change
      // too.
      if ((Physical & (kSize1G - 1)) == 0 && Length >= kSize1G) {
        ChangeCbit (Pdpe, Mask, Mode);
        DEBUG ((DEBUG_VERBOSE, "%a:%a: updated 1GB entry for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec",
                Physical));
        Physical += kSize1G;
        Length -= kSize1G;
      } else {
        DEBUG ((DEBUG_VERBOSE, "%a:%a: splitting 1GB page for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec",
                Physical));
        if (!SplitPage (Pdpe, kSize1G, Mask, TRUE, "PageDirectoryEntry != ((void *) 0)", "*PageEntry1G & AddressEncMask")) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
      }
      continue;
    }
    UINT64 *Pde = &Table (*Pdpe, Mask)[IndexAt (Physical, 21)];
    if ((*Pde & kPresent) == 0) {
      DEBUG ((DEBUG_ERROR, "%a:%a: bad PDE for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec", Physical));
      Status = EFI_NO_MAPPING;
      break;
    }
    if ((*Pde & kLargePage) != 0) {
      if ((Physical & (kSize2M - 1)) == 0 && Length >= kSize2M) {
        ChangeCbit (Pde, Mask, Mode);
        Physical += kSize2M;
        Length -= kSize2M;
      } else {
        DEBUG ((DEBUG_VERBOSE, "%a:%a: splitting 2MB page for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec",
                Physical));
        if (!SplitPage (Pde, kSize2M, Mask, TRUE, "PageTableEntry != ((void *) 0)", "*PageEntry2M & AddressEncMask")) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
      }
      continue;
    }
    UINT64 *Pte = &Table (*Pde, Mask)[IndexAt (Physical, 12)];
    if ((*Pte & kPresent) == 0) {
      DEBUG ((DEBUG_ERROR, "%a:%a: bad PTE for Physical=0x%Lx\n", gEfiCallerBaseName, "SetMemoryEncDec", Physical));
      Status = EFI_NO_MAPPING;
      break;
    }
    ChangeCbit (Pte, Mask, Mode);
    // A length of 0x1800 leaves 0x800 after the first page and 0 after the second, so two pages
    // change.
    Physical += kSize4K;
    // A range that ends inside a page still changes that whole page.
    Length = (Length > kSize4K) ? Length - kSize4K : 0;
  }

  if (Status == EFI_SUCCESS) {
    if (WriteProtect) {
      ProtectPageTablePools (Mask);
    }
    // Reloading CR3 drops cached non-global translations, so it follows both the C-bit edits and
    // the pool protection.
    CpuWriteCr3 (CpuReadCr3 ());
  }
  // Reached on failure as well, so a broken-off walk also gets its write protection back.
  if (WriteProtect) {
    CpuWriteCr0 (CpuReadCr0 () | kCr0WriteProtect);
  }
  return Status;
}
