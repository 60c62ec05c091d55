// PEI memory services: installation of permanent memory, pages carved from
// the top of the free range, pool blocks as HOBs, and freed ranges kept as
// conventional-memory allocation HOBs that later requests reuse.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "pei/core/pei_core.h"

namespace {

constexpr UINT64 kPageSize = 0x1000;
constexpr UINT64 kPageMask = kPageSize - 1;
// The 8-byte HOB header and the block must together fit the 16-bit HOB length: 0xFFF0 + 8 =
// 0xFFF8, the largest multiple of 8 that 16 bits can hold.
constexpr UINTN kMaxPoolSize = 0xFFF0;

// The free range pages come from: permanent memory between InstallPeiMemory
// and the switch, the hand-off HOB's range otherwise.
struct FREE_RANGE {
  // A pointer, so that a caller moving the top writes straight into the private data or the
  // hand-off HOB. Bottom is a plain copy because the page services move only the top.
  EFI_PHYSICAL_ADDRESS *Top;
  EFI_PHYSICAL_ADDRESS Bottom;
};

FREE_RANGE PagesFreeRange (PrivateData *Private) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Private->HobList.HandoffInformationTable;
  // PeiInstallPeiMemory sets SwitchStackSignal, but until PeiMemoryInstalled follows, the hand-off
  // HOB still describes the old heap. In that window pages must come from the recorded permanent
  // range, or they would be taken from the old heap.
  if (Private->SwitchStackSignal && !Private->PeiMemoryInstalled) {
    return {&Private->FreePhysicalMemoryTop, Private->PhysicalMemoryBegin};
  }
  return {&HandOffHob->EfiFreeMemoryTop, HandOffHob->EfiFreeMemoryBottom};
}

// EfiConventionalMemory must stay refused: allocation HOBs of that type mark freed ranges here, so
// an allocation tagged with it would be handed out again by AllocateFromFreed.
BOOLEAN ValidPageType (EFI_MEMORY_TYPE MemoryType) {
  return (MemoryType <= EfiRuntimeServicesData) || MemoryType == EfiACPIReclaimMemory ||
         MemoryType == EfiACPIMemoryNVS;
}

EFI_PEI_HOB_POINTERS FirstHob (PrivateData *Private) { return Private->HobList; }

EFI_PEI_HOB_POINTERS NextHob (EFI_PEI_HOB_POINTERS Hob) {
  Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  return Hob;
}

// Turns the part [Base, Base + Length) of the allocation HOB Hob into an
// allocation of MemoryType; what remains below and above becomes HOBs of
// the range's former type.
VOID SplitAllocation (PrivateData *Private, EFI_HOB_MEMORY_ALLOCATION *Hob, EFI_PHYSICAL_ADDRESS Base,
                      UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  // The old values are read before the HOB is overwritten, as both leftovers are computed from
  // them. Taking the top two pages of a freed range [0x4000, 0x7000) turns this HOB into [0x5000,
  // 0x7000), and a second HOB keeps [0x4000, 0x5000) as freed.
  EFI_PHYSICAL_ADDRESS OldBase = Hob->AllocDescriptor.MemoryBaseAddress;
  UINT64 OldLength = Hob->AllocDescriptor.MemoryLength;
  EFI_MEMORY_TYPE OldType = Hob->AllocDescriptor.MemoryType;
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  // The strict comparisons here and below keep an exact fit from leaving HOBs of zero length
  // behind.
  if (Base > OldBase) {
    PeiCoreRecordMemoryAllocation (Private, OldBase, Base - OldBase, OldType, NULL);
  }
  EFI_PHYSICAL_ADDRESS End = Base + Length;
  EFI_PHYSICAL_ADDRESS OldEnd = OldBase + OldLength;
  if (OldEnd > End) {
    PeiCoreRecordMemoryAllocation (Private, End, OldEnd - End, OldType, NULL);
  }
}

// Takes Pages pages from the top of the first freed range that holds them.
BOOLEAN AllocateFromFreed (PrivateData *Private, UINTN Pages, EFI_MEMORY_TYPE MemoryType,
                           EFI_PHYSICAL_ADDRESS *Memory) {
  UINT64 Bytes = (UINT64) Pages * kPageSize;
  for (EFI_PEI_HOB_POINTERS Hob = FirstHob (Private); !END_OF_HOB_LIST (Hob); Hob = NextHob (Hob)) {
    if (GET_HOB_TYPE (Hob) != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        Hob.MemoryAllocation->AllocDescriptor.MemoryType != EfiConventionalMemory) {
      continue;
    }
    EFI_HOB_MEMORY_ALLOCATION_HEADER &Descriptor = Hob.MemoryAllocation->AllocDescriptor;
    if (Descriptor.MemoryLength < Bytes) {
      continue;
    }
    // Allocating from the top leaves the remainder in one piece below when the range is page
    // aligned: with two pages wanted from [0x4000, 0x7000), Base is 0x7000 - 0x2000 = 0x5000. The
    // mask rounds an unaligned start down to a page.
    EFI_PHYSICAL_ADDRESS Base = (Descriptor.MemoryBaseAddress + Descriptor.MemoryLength - Bytes) & ~kPageMask;
    // Rounding down can move the start below the range even though its length was sufficient; such
    // a range cannot serve the request.
    if (Base < Descriptor.MemoryBaseAddress) {
      continue;
    }
    SplitAllocation (Private, Hob.MemoryAllocation, Base, Bytes, MemoryType);
    *Memory = Base;
    return TRUE;
  }
  return FALSE;
}

// Joins freed ranges that touch; TRUE when something was joined.
BOOLEAN MergeFreed (PrivateData *Private) {
  BOOLEAN Merged = FALSE;
  for (EFI_PEI_HOB_POINTERS Hob = FirstHob (Private); !END_OF_HOB_LIST (Hob); Hob = NextHob (Hob)) {
    if (GET_HOB_TYPE (Hob) != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        Hob.MemoryAllocation->AllocDescriptor.MemoryType != EfiConventionalMemory) {
      continue;
    }
    EFI_HOB_MEMORY_ALLOCATION_HEADER &First = Hob.MemoryAllocation->AllocDescriptor;
    // Only HOBs further down the list are compared, but adjacency is tested in both directions, so
    // the order of the HOBs need not follow the addresses.
    for (EFI_PEI_HOB_POINTERS Later = NextHob (Hob); !END_OF_HOB_LIST (Later); Later = NextHob (Later)) {
      if (GET_HOB_TYPE (Later) != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
          Later.MemoryAllocation->AllocDescriptor.MemoryType != EfiConventionalMemory) {
        continue;
      }
      EFI_HOB_MEMORY_ALLOCATION_HEADER &Second = Later.MemoryAllocation->AllocDescriptor;
      if (First.MemoryBaseAddress + First.MemoryLength == Second.MemoryBaseAddress) {
        // First lies directly below Second, so the joined range starts at First. When First lies
        // directly above instead, the base stays and only the length grows.
        Second.MemoryBaseAddress = First.MemoryBaseAddress;
      } else if (Second.MemoryBaseAddress + Second.MemoryLength != First.MemoryBaseAddress) {
        continue;
      }
      // The later HOB keeps the joined range because the outer loop has yet to reach it and can
      // then join it with further neighbours. The earlier HOB is retired, and
      // PeiCoreRecordMemoryAllocation may fill it again.
      Second.MemoryLength += First.MemoryLength;
      Hob.Header->HobType = EFI_HOB_TYPE_UNUSED;
      Merged = TRUE;
      break;
    }
  }
  return Merged;
}

}  // namespace

VOID PeiCoreRecordMemoryAllocation (PrivateData *Private, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    EFI_MEMORY_TYPE MemoryType, const EFI_GUID *Name) {
  EFI_HOB_MEMORY_ALLOCATION *Allocation = NULL;
  for (EFI_PEI_HOB_POINTERS Hob = FirstHob (Private); !END_OF_HOB_LIST (Hob); Hob = NextHob (Hob)) {
    // A retired allocation HOB is refilled before a new one is made, which keeps repeated
    // allocating and freeing from growing the HOB list. The length must match exactly, since the
    // entry keeps its place and size in the list.
    if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_UNUSED && GET_HOB_LENGTH (Hob) == sizeof (EFI_HOB_MEMORY_ALLOCATION)) {
      Hob.Header->HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
      Allocation = Hob.MemoryAllocation;
      break;
    }
  }
  if (Allocation == NULL) {
    ASSERT_AS (((BaseAddress & kPageMask) == 0) && ((Length & kPageMask) == 0),
               "((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)");
    VOID *Hob = NULL;
    if (EFI_ERROR (PeiCreateHob ((const EFI_PEI_SERVICES **) &Private->ServicesInUse, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                 sizeof (EFI_HOB_MEMORY_ALLOCATION), &Hob))) {
      return;
    }
    Allocation = (EFI_HOB_MEMORY_ALLOCATION *) Hob;
  }
  EFI_HOB_MEMORY_ALLOCATION_HEADER &Descriptor = Allocation->AllocDescriptor;
  // The name is written in both cases, because a refilled HOB still carries the one of its former
  // allocation.
  if (Name != NULL) {
    GuidCopy (&Descriptor.Name, Name);
  } else {
    MemZero (&Descriptor.Name, sizeof (Descriptor.Name));
  }
  Descriptor.MemoryBaseAddress = BaseAddress;
  Descriptor.MemoryLength = Length;
  Descriptor.MemoryType = MemoryType;
  MemZero (Descriptor.Reserved, sizeof (Descriptor.Reserved));
}

// Nothing is moved here: the range is only recorded, and SwitchStackSignal makes PagesFreeRange
// use it from the next page request on. A further call before PeiMemoryInstalled is set replaces
// the range and resets its top.
EFI_STATUS EFIAPI PeiInstallPeiMemory (const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                       UINT64 MemoryLength) {
  DEBUG ((DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n", MemoryBegin, MemoryLength));
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if (Private->PeiMemoryInstalled) {
    DEBUG ((DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    // A late call is reported in the debug output but still succeeds, and the recorded range stays
    // as it was.
    return EFI_SUCCESS;
  }
  // A range that wraps cannot be permanent memory.
  if (MemoryLength == 0 || MemoryBegin + MemoryLength < MemoryBegin) {
    return EFI_INVALID_PARAMETER;
  }
  Private->PhysicalMemoryBegin = MemoryBegin;
  Private->PhysicalMemoryLength = MemoryLength;
  Private->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Private->SwitchStackSignal = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePages (const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  if (!ValidPageType (MemoryType) || Memory == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if (Private->HobList.Raw == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  FREE_RANGE Range = PagesFreeRange (Private);
  // Bytes above the last page boundary are skipped: a top of 0x5234 gives a padding of 0x234 and a
  // new top of 0x5000.
  UINT64 Padding = *Range.Top & kPageMask;
  // These values are unsigned, so both comparisons must come before the subtractions; otherwise a
  // top below the bottom would look like a huge free range.
  if (*Range.Top < Range.Bottom || *Range.Top - Range.Bottom < Padding) {
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: Out of space after padding.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  *Range.Top -= Padding;

  UINT64 RemainingPages = (*Range.Top - Range.Bottom) >> 12;
  // The comparison is made in pages, so the byte count is formed only for a request known to fit
  // and cannot overflow.
  if (Pages <= RemainingPages) {
    *Range.Top -= (UINT64) Pages * kPageSize;
    *Memory = *Range.Top;
    PeiCoreRecordMemoryAllocation (Private, *Memory, (UINT64) Pages * kPageSize, MemoryType, NULL);
    return EFI_SUCCESS;
  }

  // Not enough between the bottom and the top: reuse freed ranges, joining
  // neighbours while that changes something.
  do {
    // The first attempt comes before any joining. Each successful join retires a HOB, so
    // MergeFreed finally finds nothing to join and the loop ends.
    if (AllocateFromFreed (Private, Pages, MemoryType, Memory)) {
      return EFI_SUCCESS;
    }
  } while (MergeFreed (Private));

  DEBUG ((DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", (UINT64) Pages));
  DEBUG ((DEBUG_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n", RemainingPages));
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI PeiFreePages (const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  UINT64 Bytes = (UINT64) Pages * kPageSize;
  // The limit on Pages keeps the byte count within 64 bits, and the sum is checked for wrapping:
  // two pages at 0xFFFFFFFFFFFFF000 would end at 0x1000, below their start.
  if (Pages == 0 || (Memory & kPageMask) != 0 || Pages > (MAX_UINT64 >> 12) || Memory + Bytes < Memory ||
      Memory + Bytes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if (Private->HobList.Raw == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  EFI_HOB_MEMORY_ALLOCATION *Owner = NULL;
  for (EFI_PEI_HOB_POINTERS Hob = FirstHob (Private); !END_OF_HOB_LIST (Hob); Hob = NextHob (Hob)) {
    if (GET_HOB_TYPE (Hob) != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      continue;
    }
    EFI_HOB_MEMORY_ALLOCATION_HEADER &Descriptor = Hob.MemoryAllocation->AllocDescriptor;
    // The pages must lie wholly inside one allocation that is not already freed. Freeing the same
    // pages twice, or a range that spans two allocations, therefore ends in EFI_NOT_FOUND.
    if (Descriptor.MemoryType != EfiConventionalMemory && Memory >= Descriptor.MemoryBaseAddress &&
        Memory + Bytes <= Descriptor.MemoryBaseAddress + Descriptor.MemoryLength) {
      Owner = Hob.MemoryAllocation;
      break;
    }
  }
  if (Owner == NULL) {
    return EFI_NOT_FOUND;
  }
  SplitAllocation (Private, Owner, Memory, Bytes, EfiConventionalMemory);

  // Freed ranges at the free top give their pages back to the free range.
  FREE_RANGE Range = PagesFreeRange (Private);
  // After the split, Owner describes exactly the freed pages. With the top at 0x8000 and the page
  // at 0x9000 freed earlier, freeing the page at 0x8000 raises the top to 0x9000; the search then
  // finds the earlier page, and the top ends at 0xA000.
  EFI_HOB_MEMORY_ALLOCATION *Freed = Owner;
  while (Freed != NULL && *Range.Top == Freed->AllocDescriptor.MemoryBaseAddress) {
    *Range.Top += Freed->AllocDescriptor.MemoryLength;
    // The HOB is retired because its pages belong to the free range again; left as a freed range,
    // they could be handed out from both places.
    Freed->Header.HobType = EFI_HOB_TYPE_UNUSED;
    Freed = NULL;
    for (EFI_PEI_HOB_POINTERS Hob = FirstHob (Private); !END_OF_HOB_LIST (Hob); Hob = NextHob (Hob)) {
      if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
          Hob.MemoryAllocation->AllocDescriptor.MemoryType == EfiConventionalMemory &&
          Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == *Range.Top) {
        Freed = Hob.MemoryAllocation;
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePool (const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  // Checked before the cast below, which would cut a larger sum to 16 bits: a size of 0x10000 plus
  // the header would become a HOB of 8 bytes.
  if (Size > kMaxPoolSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Hob = NULL;
  EFI_STATUS Status = PeiCreateHob (PeiServices, EFI_HOB_TYPE_MEMORY_POOL,
                                    (UINT16) (sizeof (EFI_HOB_MEMORY_POOL) + Size), &Hob);
  // Exhaustion is the caller's to handle (the pool helpers give NULL).
  if (EFI_ERROR (Status)) {
    *Buffer = NULL;
    return Status;
  }
  *Buffer = (EFI_HOB_MEMORY_POOL *) Hob + 1;
  return EFI_SUCCESS;
}
