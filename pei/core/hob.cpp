// The HOB list: the hand-off HOB at its start tells where free memory is;
// new HOBs are appended at the free bottom and the end-of-list HOB moves
// behind them.
#include "foundation/base/memory.h"
#include "pei/core/pei_core.h"

namespace {

// Builds the HOB list at the start of a memory range and grows it upward. PeiCoreBuildHandOffHob
// must run first: it writes the hand-off HOB and an end marker and stores the list's address in
// PrivateData, where the other functions find it. PeiCreateHob adds one HOB and
// PeiInstallSecHobData a whole list, both by writing over the end marker and placing a new one
// behind. The free bottom lies directly behind the end marker after each of these steps, and the
// room checks rely on that.
constexpr UINT16 kMaxHobLength = 0xFFF8;

// Does not check for room; the callers do that or, for the first HOB, rely on the range given.
// They take the address behind the returned marker as the new free bottom.
EFI_HOB_GENERIC_HEADER *WriteEndOfList (VOID *At) {
  auto *End = (EFI_HOB_GENERIC_HEADER *) At;
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof (EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  return End;
}

}  // namespace

VOID PeiCoreBuildHandOffHob (PrivateData *Private, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  auto *Hob = (EFI_HOB_HANDOFF_INFO_TABLE *) (UINTN) MemoryBegin;
  Hob->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Hob->Header.HobLength = sizeof (EFI_HOB_HANDOFF_INFO_TABLE);
  Hob->Header.Reserved = 0;
  Hob->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  // This is the mode until PeiSetBootMode stores another.
  Hob->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Hob->EfiMemoryTop = MemoryBegin + MemoryLength;
  Hob->EfiMemoryBottom = MemoryBegin;
  Hob->EfiFreeMemoryTop = MemoryBegin + MemoryLength;
  EFI_HOB_GENERIC_HEADER *End = WriteEndOfList (Hob + 1);
  Hob->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS) (UINTN) End;
  Hob->EfiFreeMemoryBottom = (EFI_PHYSICAL_ADDRESS) (UINTN) (End + 1);
  Private->HobList.Raw = (UINT8 *) Hob;
}

EFI_STATUS EFIAPI PeiGetHobList (const EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  if (HobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  *HobList = Private->HobList.Raw;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCreateHob (const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob) {
  // A larger length would round up to 0x10000 below, which becomes 0 in 16 bits.
  if (Length > kMaxHobLength) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Private->HobList.HandoffInformationTable;
  // HOBs stay 8-byte aligned because each length is a multiple of 8: 0x15 becomes 0x18. The
  // rounded length is also what the header records.
  Length = (UINT16) ((Length + 0x7) & ~0x7u);
  UINT64 FreeMemory = HandOffHob->EfiFreeMemoryTop - HandOffHob->EfiFreeMemoryBottom;
  // Length alone is enough to compare, since the old end marker's space is reused and the new
  // marker takes as much again at the other end.
  if (FreeMemory < Length) {
    DEBUG ((DEBUG_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINTN) Length));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryTop));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  // With the end marker at 0x1000 and the free bottom at 0x1008, a HOB of 0x18 bytes starts at
  // 0x1000, the new marker goes to 0x1018 and the free bottom to 0x1020. The bytes behind the
  // generic header are left for the caller to fill.
  auto *Header = (EFI_HOB_GENERIC_HEADER *) (UINTN) HandOffHob->EfiEndOfHobList;
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
  EFI_HOB_GENERIC_HEADER *End = WriteEndOfList ((UINT8 *) Header + Length);
  HandOffHob->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS) (UINTN) End;
  HandOffHob->EfiFreeMemoryBottom = (EFI_PHYSICAL_ADDRESS) (UINTN) (End + 1);
  *Hob = Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiGetBootMode (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = PEI_CORE_FROM_SERVICES (PeiServices)->HobList.HandoffInformationTable->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiSetBootMode (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  // The mode is kept only in the hand-off HOB, so PeiGetBootMode and the image loader see the
  // change at once.
  PEI_CORE_FROM_SERVICES (PeiServices)->HobList.HandoffInformationTable->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS PeiInstallSecHobData (PrivateData *Private, const EFI_HOB_GENERIC_HEADER *SecHobList) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Private->HobList.HandoffInformationTable;
  ASSERT_AS (HandOffHob != NULL, "HandOffHob != ((void *) 0)");
  if (HandOffHob == NULL || SecHobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ASSERT_AS (SecHobList->HobType != EFI_HOB_TYPE_HANDOFF, "HobStart.Header->HobType != 0x0001");
  // The list already starts with its own hand-off HOB, so the one passed in may only hold HOBs to
  // be appended.
  if (SecHobList->HobType == EFI_HOB_TYPE_HANDOFF) {
    return EFI_INVALID_PARAMETER;
  }

  // The SEC's list up to its end-of-list HOB.  A HOB shorter than its
  // header or one that would run the length past what any list can hold
  // ends the walk as malformed.
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) SecHobList;
  UINT64 SecHobListLength = 0;
  UINT64 FreeMemory = HandOffHob->EfiFreeMemoryTop - HandOffHob->EfiFreeMemoryBottom;
  while (!END_OF_HOB_LIST (Hob)) {
    // A length of 0 would keep the walk on the same HOB forever.
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER) || SecHobListLength > FreeMemory) {
      break;
    }
    SecHobListLength += GET_HOB_LENGTH (Hob);
    Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  }
  ASSERT_AS ((SecHobListLength & 0x7) == 0, "(SecHobListLength & 0x7) == 0");
  // A walk that broke off early is not standing on an end-of-list HOB, which is how it is told
  // from a complete one.
  if (!END_OF_HOB_LIST (Hob) || (SecHobListLength & 0x7) != 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Reached with too long a list only if the last HOB passed the limit. With 0x100 bytes free,
  // HOBs of 0x90 and 0x80 bytes followed by the end give this error; a third HOB would have ended
  // the walk as invalid.
  if (FreeMemory < SecHobListLength) {
    DEBUG ((DEBUG_ERROR, "PeiInstallSecHobData fail: SecHobListLength - 0x%08x\n", (UINTN) SecHobListLength));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryTop));
    DEBUG ((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN) HandOffHob->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  // The copy goes over the current end-of-list HOB.
  auto *Destination = (UINT8 *) (UINTN) HandOffHob->EfiEndOfHobList;
  // The length leaves out the source's end-of-list HOB; a new one is written behind the copy.
  MemCopy (Destination, SecHobList, (UINTN) SecHobListLength);
  EFI_HOB_GENERIC_HEADER *End = WriteEndOfList (Destination + SecHobListLength);
  HandOffHob->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS) (UINTN) End;
  HandOffHob->EfiFreeMemoryBottom = (EFI_PHYSICAL_ADDRESS) (UINTN) (End + 1);
  return EFI_SUCCESS;
}
