// The PEI HOB library: walking by type and by GUID, and one builder per HOB
// kind the PEI modules hand to the DXE phase.
#include "foundation/pei/hob_lib.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/services.h"

namespace {

// Volume header fields the alignment check reads (offset 44: attributes).
constexpr UINTN kFvAttributesOffset = 44;
// This flag is bit 31 of the attributes. The mask below covers bits 16 to 20, which hold the
// alignment as a power of two: 0x00100000 gives the exponent 16, that is 64 KiB.
constexpr UINT32 kFvbWeakAlignment = 0x80000000;
constexpr UINT32 kFvbAlignmentMask = 0x001F0000;

// Creates a HOB of Type and Length; an assertion when there is no room.
VOID *CreateHob (UINT16 Type, UINT16 Length) {
  VOID *Hob = NULL;
  EFI_STATUS Status = PeiLibCreateHob (Type, Length, &Hob);
  if (EFI_ERROR (Status)) {
    // The pointer is cleared on an error status so that the assertion and the callers' own tests
    // rest on one value, whatever the service left in it.
    Hob = NULL;
  }
  // An assertion can return, as in the continue mode the tests use, so NULL still goes back and
  // each builder tests for it before it writes a field.
  ASSERT_AS (Hob != NULL, "Hob != ((void *) 0)");
  return Hob;
}

// A volume that carries no weak-alignment flag must start on the boundary
// its attributes ask for (at least 8 bytes).
BOOLEAN FvAligned (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  // The base may be misaligned, which is what this check has to find out, so the field is read
  // without assuming 4-byte alignment. The volume header must already be readable at BaseAddress.
  UINT32 Attributes = ReadUnalignedU32 ((const UINT8 *) (UINTN) BaseAddress + kFvAttributesOffset);
  if ((Attributes & kFvbWeakAlignment) != 0) {
    return TRUE;
  }
  // The exponent is at most 31, so the shift stays within 32 bits. Attributes of 0x00040000 give 1
  // << 4, a 16-byte boundary.
  UINT32 Alignment = 1u << ((Attributes & kFvbAlignmentMask) >> 16);
  if (Alignment < 8) {
    Alignment = 8;
  }
  // Alignment is a power of two, so the mask leaves the distance from the last boundary. For 64
  // KiB, 0x918000 & 0xFFFF is 0x8000 and the volume is refused.
  if ((BaseAddress & (Alignment - 1)) != 0) {
    DEBUG ((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n", BaseAddress,
            Length, Alignment));
    ASSERT_AS (FALSE, "((BOOLEAN)(0==1))");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

VOID *PeiHobList (VOID) {
  VOID *HobList = NULL;
  EFI_STATUS Status = PeiLibGetHobList (&HobList);
  ASSERT_EFI_ERROR (Status);
  ASSERT_AS (HobList != NULL, "HobList != ((void *) 0)");
  return HobList;
}

// HobStart itself is tested before the walk moves, so a caller that wants the HOB after a match
// must step over the match first.
VOID *PeiHobNextType (UINT16 Type, const VOID *HobStart) {
  ASSERT_AS (HobStart != NULL, "HobStart != ((void *) 0)");
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) HobStart;
  while (Hob.Raw != NULL && !END_OF_HOB_LIST (Hob)) {
    if (GET_HOB_TYPE (Hob) == Type) {
      return Hob.Raw;
    }
    // A HOB shorter than its header would never advance the walk.
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  }
  return NULL;
}

VOID *PeiHobFirstType (UINT16 Type) { return PeiHobNextType (Type, PeiHobList ()); }

VOID *PeiHobNextGuid (const EFI_GUID *Guid, const VOID *HobStart) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) HobStart;
  while ((Hob.Raw = (UINT8 *) PeiHobNextType (EFI_HOB_TYPE_GUID_EXTENSION, Hob.Raw)) != NULL) {
    // The length is tested before the name is read: a GUID HOB under 24 bytes (8 of header, 16 of
    // name) has no complete name to compare.
    if (GET_HOB_LENGTH (Hob) >= sizeof (EFI_HOB_GUID_TYPE) && CompareGuid (Guid, &Hob.Guid->Name)) {
      return Hob.Raw;
    }
    // The type walk hands back a GUID HOB of any length; one shorter than
    // its header would be stepped over by nothing, or into itself.
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    // Without this step the type walk would return the same GUID HOB again, since it starts with
    // the one it is given.
    Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  }
  return NULL;
}

VOID *PeiHobFirstGuid (const EFI_GUID *Guid) { return PeiHobNextGuid (Guid, PeiHobList ()); }

VOID *PeiHobBuildGuid (const EFI_GUID *Guid, UINTN DataLength) {
  ASSERT_AS (DataLength <= PEI_HOB_GUID_DATA_MAX, "DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))");
  // The limit is 0xFFF8 - 24 = 0xFFE0 bytes. It has to hold before the cast to UINT16 below:
  // 0xFFE8 bytes of data would make 0x10000, which the cast turns into 0.
  if (DataLength > PEI_HOB_GUID_DATA_MAX) {
    return NULL;
  }
  auto *Hob = (EFI_HOB_GUID_TYPE *) CreateHob (EFI_HOB_TYPE_GUID_EXTENSION,
                                               (UINT16) (sizeof (EFI_HOB_GUID_TYPE) + DataLength));
  if (Hob == NULL) {
    return NULL;
  }
  GuidCopy (&Hob->Name, Guid);
  // The data starts right after the name, 24 bytes into the HOB. It is not filled here; that is
  // left to the caller.
  return Hob + 1;
}

VOID *PeiHobBuildGuidData (const EFI_GUID *Guid, const VOID *Data, UINTN DataLength) {
  ASSERT_AS (Data != NULL || DataLength == 0, "Data != ((void *) 0) || DataLength == 0");
  VOID *HobData = PeiHobBuildGuid (Guid, DataLength);
  // A NULL Data goes with a DataLength of 0 and gives a HOB that carries only its name, so there
  // is nothing to copy.
  if (HobData == NULL || Data == NULL) {
    return HobData;
  }
  return MemCopy (HobData, Data, DataLength);
}

VOID PeiHobBuildResourceDescriptor (EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                    EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes) {
  auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *) CreateHob (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                         sizeof (EFI_HOB_RESOURCE_DESCRIPTOR));
  if (Hob == NULL) {
    return;
  }
  // The function takes no owner, so the GUID is written as zero and not left as the HOB was
  // created.
  MemZero (&Hob->Owner, sizeof (Hob->Owner));
  Hob->ResourceType = ResourceType;
  Hob->ResourceAttribute = ResourceAttribute;
  Hob->PhysicalStart = PhysicalStart;
  Hob->ResourceLength = NumberOfBytes;
}

VOID PeiHobBuildMemoryAllocation (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  EFI_PEI_HOB_POINTERS Hob;
  // A freed allocation record of the right size is taken over first.
  Hob.Raw = (UINT8 *) PeiHobList ();
  while ((Hob.Raw = (UINT8 *) PeiHobNextType (EFI_HOB_TYPE_UNUSED, Hob.Raw)) != NULL) {
    // Only a record of exactly this size will do, because its HobLength is kept as it stands.
    // Unused records of other sizes are stepped over.
    if (GET_HOB_LENGTH (Hob) == sizeof (EFI_HOB_MEMORY_ALLOCATION)) {
      Hob.Header->HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
      break;
    }
    Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  }
  // NULL means the walk ran out of unused records. After the break Hob still points at the record
  // taken over, and both paths meet at the field writes below.
  if (Hob.Raw == NULL) {
    ASSERT_AS (((BaseAddress & (0x1000 - 1)) == 0) && ((Length & (0x1000 - 1)) == 0),
               "((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)");
    Hob.Raw = (UINT8 *) CreateHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof (EFI_HOB_MEMORY_ALLOCATION));
    if (Hob.Raw == NULL) {
      return;
    }
  }
  // The whole descriptor is written, because a reused record still holds the values of the freed
  // allocation.
  EFI_HOB_MEMORY_ALLOCATION_HEADER *Descriptor = &Hob.MemoryAllocation->AllocDescriptor;
  MemZero (&Descriptor->Name, sizeof (Descriptor->Name));
  Descriptor->MemoryBaseAddress = BaseAddress;
  Descriptor->MemoryLength = Length;
  Descriptor->MemoryType = MemoryType;
  MemZero (Descriptor->Reserved, sizeof (Descriptor->Reserved));
}

VOID PeiHobBuildFv (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  if (!FvAligned (BaseAddress, Length)) {
    return;
  }
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME *) CreateHob (EFI_HOB_TYPE_FV, sizeof (EFI_HOB_FIRMWARE_VOLUME));
  if (Hob == NULL) {
    return;
  }
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
}

VOID PeiHobBuildFv2 (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, const EFI_GUID *FvName,
                     const EFI_GUID *FileName) {
  if (!FvAligned (BaseAddress, Length)) {
    return;
  }
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME2 *) CreateHob (EFI_HOB_TYPE_FV2, sizeof (EFI_HOB_FIRMWARE_VOLUME2));
  if (Hob == NULL) {
    return;
  }
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
  GuidCopy (&Hob->FvName, FvName);
  GuidCopy (&Hob->FileName, FileName);
}

VOID PeiHobBuildFv3 (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT32 AuthenticationStatus,
                     BOOLEAN ExtractedFv, const EFI_GUID *FvName, const EFI_GUID *FileName) {
  if (!FvAligned (BaseAddress, Length)) {
    return;
  }
  auto *Hob = (EFI_HOB_FIRMWARE_VOLUME3 *) CreateHob (EFI_HOB_TYPE_FV3, sizeof (EFI_HOB_FIRMWARE_VOLUME3));
  if (Hob == NULL) {
    return;
  }
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
  Hob->AuthenticationStatus = AuthenticationStatus;
  Hob->ExtractedFv = ExtractedFv;
  MemZero (Hob->Pad, sizeof (Hob->Pad));
  // The names mean something only for a volume extracted from a file.
  MemZero (&Hob->FvName, 2 * sizeof (EFI_GUID));
  // The clear above spans both names and so relies on FileName directly following FvName. A NULL
  // argument leaves its GUID zero, and either name can be given without the other.
  if (FvName != NULL) {
    GuidCopy (&Hob->FvName, FvName);
  }
  if (FileName != NULL) {
    GuidCopy (&Hob->FileName, FileName);
  }
}

// Both sizes count address bits, not bytes: 36 and 16 describe 64 GiB of memory space and 64 KiB
// of I/O space.
VOID PeiHobBuildCpu (UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace) {
  auto *Hob = (EFI_HOB_CPU *) CreateHob (EFI_HOB_TYPE_CPU, sizeof (EFI_HOB_CPU));
  if (Hob == NULL) {
    return;
  }
  Hob->SizeOfMemorySpace = SizeOfMemorySpace;
  Hob->SizeOfIoSpace = SizeOfIoSpace;
  MemZero (Hob->Reserved, sizeof (Hob->Reserved));
}
