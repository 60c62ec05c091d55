// The move to permanent memory.  After the module that installed permanent
// memory returns, the foundation builds a stack at the start of that
// memory, copies its heap, stack, allocated pages and the rest of
// temporary RAM into it, and enters the second pass on the new stack.
#include "foundation/base/memory.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/services.h"
#include "pei/core/pei_core.h"
#include "pi/ppi/temporary_ram.h"

namespace {

constexpr UINT64 kPageSize = 0x1000;

// Offset and direction from Old to New.
VOID Distance (UINTN Old, UINTN New, UINTN *Offset, BOOLEAN *Positive) {
  *Positive = New >= Old ? TRUE : FALSE;
  *Offset = New >= Old ? New - Old : Old - New;
}

UINTN Move (UINTN Value, UINTN Offset, BOOLEAN Positive) { return Positive ? Value + Offset : Value - Offset; }

// The stack is read and copied as raw memory, frames included: a checked
// build must not treat the live frames' guard areas as faults here.
#define RAW_MEMORY_ACCESS __attribute__ ((no_sanitize ("address")))

RAW_MEMORY_ACCESS VOID CopyStack (VOID *Destination, const VOID *Source, UINTN Length) {
  auto *To = (volatile UINT8 *) Destination;
  auto *From = (const volatile UINT8 *) Source;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

// Counts the stack words the SEC's fill pattern still marks as never used.
RAW_MEMORY_ACCESS UINTN StackEverUsed (const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  auto *Word = (const UINT32 *) SecCoreData->StackBase;
  auto *End = (const UINT32 *) ((UINTN) SecCoreData->StackBase + SecCoreData->StackSize);
  while (Word < End && *Word == SEC_STACK_FILL_PATTERN) {
    Word++;
  }
  return (UINTN) End - (UINTN) Word;
}

VOID ReportTemporaryMemory (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Private->HobList.HandoffInformationTable;
  DEBUG ((DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase,
          (UINT32) SecCoreData->StackSize));
  DEBUG ((DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n", SecCoreData->PeiTemporaryRamBase,
          (UINT32) SecCoreData->PeiTemporaryRamSize));
  DEBUG ((DEBUG_INFO, "Total temporary memory:    %d bytes.\n", (UINT32) SecCoreData->TemporaryRamSize));
  DEBUG ((DEBUG_INFO, "  temporary memory stack ever used:       %d bytes.\n",
          (UINT32) StackEverUsed (SecCoreData)));
  DEBUG ((DEBUG_INFO, "  temporary memory heap used for HobList: %d bytes.\n",
          (UINT32) (HandOffHob->EfiFreeMemoryBottom - (UINTN) Private->HobList.Raw)));
  DEBUG ((DEBUG_INFO, "  temporary memory heap occupied by memory pages: %d bytes.\n",
          (UINT32) (HandOffHob->EfiMemoryTop - HandOffHob->EfiFreeMemoryTop)));
  for (EFI_PEI_HOB_POINTERS Hob = Private->HobList; !END_OF_HOB_LIST (Hob); Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob)) {
    if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      EFI_HOB_MEMORY_ALLOCATION_HEADER &Descriptor = Hob.MemoryAllocation->AllocDescriptor;
      DEBUG ((DEBUG_INFO, "Memory Allocation 0x%08x 0x%0lx - 0x%0lx\n", (UINTN) Descriptor.MemoryType,
              Descriptor.MemoryBaseAddress, Descriptor.MemoryBaseAddress + Descriptor.MemoryLength - 1));
    }
  }
}

// Records a piece of temporary RAM outside heap and stack, copies it to
// *Destination and advances *Destination past it.
VOID MoveHole (PEI_MOVED_RANGE *Hole, UINTN Base, UINTN End, UINTN *Destination) {
  Hole->Base = Base;
  Hole->Size = End > Base ? End - Base : 0;
  if (Hole->Size == 0) {
    return;
  }
  MemCopy ((VOID *) *Destination, (const VOID *) Base, Hole->Size);
  Distance (Base, *Destination, &Hole->Offset, &Hole->OffsetPositive);
  *Destination += Hole->Size;
}

}  // namespace

VOID MigrateMemoryPages (PrivateData *Private, BOOLEAN TemporaryRamMoved) {
  // Once the SEC moved temporary RAM, the hand-off HOB is read in its new
  // place: the old copy may be gone already.
  auto *HandOffHob = Private->HobList.HandoffInformationTable;
  if (TemporaryRamMoved) {
    HandOffHob = (EFI_HOB_HANDOFF_INFO_TABLE *) Move ((UINTN) HandOffHob, Private->HeapOffset,
                                                      Private->HeapOffsetPositive);
  }
  Private->MemoryPages.Size = (UINTN) (HandOffHob->EfiMemoryTop - HandOffHob->EfiFreeMemoryTop);
  if (Private->MemoryPages.Size == 0) {
    return;
  }
  Private->MemoryPages.Base = HandOffHob->EfiFreeMemoryTop;

  ASSERT_AS (Private->MemoryPages.Size <= Private->FreePhysicalMemoryTop,
             "Private->MemoryPages.Size <= Private->FreePhysicalMemoryTop");
  EFI_PHYSICAL_ADDRESS NewMemPagesBase = (Private->FreePhysicalMemoryTop - Private->MemoryPages.Size) & ~(kPageSize - 1);
  ASSERT_AS (NewMemPagesBase >= Private->PhysicalMemoryBegin, "NewMemPagesBase >= Private->PhysicalMemoryBegin");

  UINTN Source = (UINTN) Private->MemoryPages.Base;
  if (TemporaryRamMoved) {
    Source = Move (Source, Private->HeapOffset, Private->HeapOffsetPositive);
  }
  MemCopy ((VOID *) (UINTN) NewMemPagesBase, (const VOID *) Source, Private->MemoryPages.Size);
  Distance ((UINTN) Private->MemoryPages.Base, (UINTN) NewMemPagesBase, &Private->MemoryPages.Offset,
            &Private->MemoryPages.OffsetPositive);
  DEBUG ((DEBUG_INFO, "Pages Offset = 0x%lX\n", (UINT64) Private->MemoryPages.Offset));
  Private->FreePhysicalMemoryTop = NewMemPagesBase;
}

FRAME_MOVED_BY_SEC VOID PeiMemoryStackSwitch (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private) {
  if (!Private->SwitchStackSignal) {
    return;
  }
  ReportTemporaryMemory (SecCoreData, Private);

  // New stack: half of permanent memory, rounded up to a page, at most
  // 128 KiB, at the start of permanent memory.
  UINT64 NewStackSize = ((Private->PhysicalMemoryLength >> 1) + kPageSize - 1) & ~(kPageSize - 1);
  if (NewStackSize > PEI_MAX_NEW_STACK_SIZE) {
    NewStackSize = PEI_MAX_NEW_STACK_SIZE;
  }
  DEBUG ((DEBUG_INFO, "Old Stack size %d, New stack size %d\n", (INT32) SecCoreData->StackSize,
          (INT32) NewStackSize));
  ASSERT_AS (NewStackSize >= SecCoreData->StackSize, "NewStackSize >= SecCoreData->StackSize");

  UINTN TopOfNewStack = (UINTN) (Private->PhysicalMemoryBegin + NewStackSize);
  UINTN TopOfOldStack = (UINTN) SecCoreData->StackBase + SecCoreData->StackSize;
  Distance (TopOfOldStack, TopOfNewStack, &Private->StackOffset, &Private->StackOffsetPositive);

  DEBUG ((DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n", Private->PhysicalMemoryBegin, NewStackSize));
  PeiCoreRecordMemoryAllocation (Private, Private->PhysicalMemoryBegin, NewStackSize, EfiBootServicesData,
                                 &gEfiHobMemoryAllocStackGuid);

  EFI_TEMPORARY_RAM_SUPPORT_PPI *TemporaryRamSupportPpi = NULL;
  EFI_STATUS Status = PeiLocatePpi ((const EFI_PEI_SERVICES **) &Private->ServicesInUse,
                                    &gEfiTemporaryRamSupportPpiGuid, 0, NULL, (VOID **) &TemporaryRamSupportPpi);
  if (!EFI_ERROR (Status)) {
    UINTN BaseOfNewHeap = TopOfNewStack;
    Distance ((UINTN) SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap, &Private->HeapOffset,
              &Private->HeapOffsetPositive);
    DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64) Private->HeapOffset,
            (UINT64) Private->StackOffset));

    // Both records live on the stack: their copies are where they move by
    // the stack offset.  Only these are used once the SEC has moved us.
    auto *MovedSecCoreData =
      (const EFI_SEC_PEI_HAND_OFF *) Move ((UINTN) SecCoreData, Private->StackOffset, Private->StackOffsetPositive);
    auto *MovedPrivate = (PrivateData *) Move ((UINTN) Private, Private->StackOffset, Private->StackOffsetPositive);

    // Copies temporary RAM and returns on the copy of this stack.
    TemporaryRamSupportPpi->TemporaryRamMigration (
      (const EFI_PEI_SERVICES **) &Private->ServicesInUse, (EFI_PHYSICAL_ADDRESS) (UINTN) SecCoreData->TemporaryRamBase,
      (EFI_PHYSICAL_ADDRESS) (TopOfNewStack - SecCoreData->StackSize), SecCoreData->TemporaryRamSize);

    MigrateMemoryPages (MovedPrivate, TRUE);
    PeiFoundationMain (MovedSecCoreData, NULL, MovedPrivate);
    ASSERT_AS (FALSE, "((BOOLEAN)(0==1))");
    return;
  }

  // Without the SEC's help the foundation copies everything itself, then
  // enters the second pass with the original records, which stay readable
  // until temporary RAM is released.
  MigrateMemoryPages (Private, FALSE);
  PeiServicesTableMove ();

  UINTN HoleMemSize = SecCoreData->TemporaryRamSize - SecCoreData->StackSize - SecCoreData->PeiTemporaryRamSize;
  UINTN BaseOfNewHeap = TopOfNewStack;
  if (HoleMemSize != 0) {
    BaseOfNewHeap = (BaseOfNewHeap + HoleMemSize + 7) & ~(UINTN) 7;
  }
  Distance ((UINTN) SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap, &Private->HeapOffset,
            &Private->HeapOffsetPositive);
  DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64) Private->HeapOffset,
          (UINT64) Private->StackOffset));

  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Private->HobList.HandoffInformationTable;
  UINTN HeapTemporaryRamSize = (UINTN) (HandOffHob->EfiFreeMemoryBottom - HandOffHob->EfiMemoryBottom);
  ASSERT_AS (BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop,
             "BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop");
  MemCopy ((VOID *) BaseOfNewHeap, SecCoreData->PeiTemporaryRamBase, HeapTemporaryRamSize);
  CopyStack ((VOID *) (TopOfNewStack - SecCoreData->StackSize), SecCoreData->StackBase, SecCoreData->StackSize);

  MemZero (Private->Holes, sizeof (Private->Holes));
  if (HoleMemSize != 0) {
    UINTN TempBase = (UINTN) SecCoreData->TemporaryRamBase;
    UINTN TempEnd = TempBase + SecCoreData->TemporaryRamSize;
    UINTN Stack = (UINTN) SecCoreData->StackBase;
    UINTN Heap = (UINTN) SecCoreData->PeiTemporaryRamBase;
    UINTN LowBase = Stack < Heap ? Stack : Heap;
    UINTN LowEnd = Stack < Heap ? Stack + SecCoreData->StackSize : Heap + SecCoreData->PeiTemporaryRamSize;
    UINTN HighBase = Stack < Heap ? Heap : Stack;
    UINTN HighEnd = Stack < Heap ? Heap + SecCoreData->PeiTemporaryRamSize : Stack + SecCoreData->StackSize;
    UINTN Destination = TopOfNewStack;
    MoveHole (&Private->Holes[0], TempBase, LowBase, &Destination);
    MoveHole (&Private->Holes[1], LowEnd, HighBase, &Destination);
    MoveHole (&Private->Holes[2], HighEnd, TempEnd, &Destination);
  }

  SwitchStack (PeiSecondPassEntry, (VOID *) SecCoreData, Private, (VOID *) (TopOfNewStack & ~(UINTN) 0xF));
}

extern "C" VOID EFIAPI PeiSecondPassEntry (VOID *SecCoreData, VOID *OldCoreData) {
  PeiFoundationMain ((const EFI_SEC_PEI_HAND_OFF *) SecCoreData, NULL, (PrivateData *) OldCoreData);
}
