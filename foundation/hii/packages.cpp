// Package lists: registration from package arrays, removal, the list of
// every HII handle, and the scans of form-set opcodes.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/ifr_walk.h"
#include "foundation/hii/internal.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Packages of an array: its length less the 4 bytes of the length itself.
UINTN ArrayPackages (const UINT8 *Array) {
  // A length of 4 or less counts as no packages, so the subtraction cannot wrap: 10 gives 6, while
  // 4 and 0 both give 0.
  UINT32 Length = ReadUnalignedU32 (Array);
  return Length > sizeof (UINT32) ? Length - sizeof (UINT32) : 0;
}

}  // namespace

// The arrays after DeviceHandle must end with a NULL argument, since nothing else stops the two
// passes over them. The first pass adds up the sizes, the second copies the packages into one list
// in argument order. NULL comes back when there is nothing to register, memory runs out, or the
// database is absent or refuses the list.
EFI_HII_HANDLE EFIAPI HiiPackagesRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  ASSERT_AS (PackageListGuid != NULL, "PackageListGuid != ((void *) 0)");
  VA_LIST Args;
  UINTN Sum = 0;
  VA_START (Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG (Args, const UINT8 *); Array != NULL; Array = VA_ARG (Args, const UINT8 *)) {
    Sum += ArrayPackages (Array);
  }
  VA_END (Args);
  if (Sum == 0 || PackageListGuid == NULL) {
    return NULL;
  }
  // List header, packages and end package: a single 6-byte package gives 20 + 6 + 4 = 30.
  UINTN Total = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + Sum + sizeof (EFI_HII_PACKAGE_HEADER);
  // PackageLength has 32 bits, so a larger total would be cut when stored there.
  if (Total > MAX_UINT32) {
    return NULL;
  }
  UINT8 *List = (UINT8 *) PoolAllocZeroed (Total);
  if (List == NULL) {
    return NULL;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Header = (EFI_HII_PACKAGE_LIST_HEADER *) List;
  GuidCopy (&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = (UINT32) Total;
  UINT8 *At = List + sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  // The arguments were used up by the sizing pass and must be started again. Both passes measure
  // with ArrayPackages, so the copies fill exactly the Sum bytes allocated for them.
  VA_START (Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG (Args, const UINT8 *); Array != NULL; Array = VA_ARG (Args, const UINT8 *)) {
    UINTN Size = ArrayPackages (Array);
    MemCopy (At, Array + sizeof (UINT32), Size);
    At += Size;
  }
  VA_END (Args);
  // The end package: length 4, type 0xDF.
  WriteUnalignedU32 (At, sizeof (EFI_HII_PACKAGE_HEADER) | ((UINT32) EFI_HII_PACKAGE_END << 24));

  EFI_HII_HANDLE HiiHandle = NULL;
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  // Stays an error when there is no database, so the return below yields NULL in that case as
  // well.
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Database != NULL) {
    Status = Database->NewPackageList (Database, Header, DeviceHandle, &HiiHandle);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "HII: the database refused package list %g: %r\n", PackageListGuid, Status));
    }
  }
  PoolFree (List);
  return EFI_ERROR (Status) ? NULL : HiiHandle;
}

VOID HiiPackagesRemove (EFI_HII_HANDLE HiiHandle) {
  ASSERT_AS (HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  if (HiiHandle == NULL || Database == NULL) {
    return;
  }
  EFI_STATUS Status = Database->RemovePackageList (Database, HiiHandle);
  ASSERT_EFI_ERROR (Status);
}

// Asks for the size with an empty buffer first, then fetches the handles. An answer other than
// EFI_BUFFER_TOO_SMALL to the first call means there is nothing to list, and the result is NULL
// rather than an empty array. The caller frees the array with PoolFree.
EFI_HII_HANDLE *HiiHandlesList (VOID) {
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  if (Database == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = NULL;
  EFI_STATUS Status = Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One more entry than the database fills, so the array ends with NULL.
  EFI_HII_HANDLE *Handles = (EFI_HII_HANDLE *) PoolAllocZeroed (Size + sizeof (EFI_HII_HANDLE));
  if (Handles == NULL) {
    return NULL;
  }
  Status = Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, Handles);
  if (EFI_ERROR (Status)) {
    PoolFree (Handles);
    return NULL;
  }
  return Handles;
}

EFI_STATUS HiiPackageListExport (EFI_HII_HANDLE Handle, UINT8 **List, UINTN *Size) {
  *List = NULL;
  *Size = 0;
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  if (Database == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_PACKAGE_LIST_HEADER Probe;
  EFI_STATUS Status = Database->ExportPackageLists (Database, Handle, Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A success for a size of zero brings no list, so it turns into EFI_NOT_FOUND; EFI_SUCCESS
    // from this function means that *List is set.
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  *List = (UINT8 *) PoolAlloc (*Size);
  if (*List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The size was just given, so only an inconsistent database fails here.
  Status = Database->ExportPackageLists (Database, Handle, Size, (EFI_HII_PACKAGE_LIST_HEADER *) *List);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    PoolFree (*List);
    *List = NULL;
  }
  return Status;
}

// Exports the package list, then joins the first form-set opcode of each forms package back to
// back in one pool buffer, which the caller frees. On failure *Buffer stays NULL and *BufferSize
// 0.
EFI_STATUS HiiFormSetOpCodesGet (EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize) {
  ASSERT_AS (Buffer != NULL && BufferSize != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  *BufferSize = 0;
  UINT8 *List;
  UINTN ListSize;
  EFI_STATUS Status = HiiPackageListExport (Handle, &List, &ListSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT8 *Collected = NULL;
  UINTN CollectedSize = 0;
  // Holds until the first form set is copied, so a list without any ends as EFI_NOT_FOUND.
  Status = EFI_NOT_FOUND;
  HII_PACKAGE_WALKER Packages (List, ListSize);
  UINTN PackageLength;
  UINT8 Type;
  for (const UINT8 *Package = Packages.Next (&PackageLength, &Type); Package != NULL;
       Package = Packages.Next (&PackageLength, &Type)) {
    if (Type != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    // The opcodes start behind the package header. The package walker refuses packages shorter
    // than that header, which keeps the subtraction from wrapping.
    HII_OPCODE_WALKER OpCodes (Package + sizeof (EFI_HII_PACKAGE_HEADER), PackageLength - sizeof (EFI_HII_PACKAGE_HEADER));
    UINTN Length;
    for (const UINT8 *OpCode = OpCodes.Next (&Length); OpCode != NULL; OpCode = OpCodes.Next (&Length)) {
      if (OpCode[0] != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      // The result goes to a separate pointer so that Collected is still known, and freed at Done,
      // when the reallocation fails.
      UINT8 *Grown = (UINT8 *) PoolRealloc (CollectedSize, CollectedSize + Length, Collected);
      if (Grown == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        goto Done;
      }
      Collected = Grown;
      MemCopy (Collected + CollectedSize, OpCode, Length);
      CollectedSize += Length;
      Status = EFI_SUCCESS;
      // Leaves only the opcode loop: further form sets of the same package are ignored, and the
      // next package follows.
      break;
    }
  }
Done:
  PoolFree (List);
  // Running out of memory also drops the form sets already collected; the caller gets all of them
  // or none.
  if (EFI_ERROR (Status)) {
    if (Collected != NULL) {
      PoolFree (Collected);
    }
    return Status;
  }
  *Buffer = (EFI_IFR_FORM_SET *) Collected;
  *BufferSize = CollectedSize;
  return EFI_SUCCESS;
}

// Searches the joined form sets for the first one that carries ClassGuid. Each output may be NULL,
// and none is written unless a match is found.
BOOLEAN HiiFormOpCodeScan (EFI_HII_HANDLE Handle, const EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  EFI_IFR_FORM_SET *Buffer;
  UINTN Size;
  if (ClassGuid == NULL || EFI_ERROR (HiiFormSetOpCodesGet (Handle, &Buffer, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  HII_OPCODE_WALKER OpCodes ((const UINT8 *) Buffer, Size);
  UINTN Length;
  for (const UINT8 *OpCode = OpCodes.Next (&Length); OpCode != NULL && !Found; OpCode = OpCodes.Next (&Length)) {
    // The flags and identifiers lie in the fixed part, so a shorter opcode cannot be read as a
    // form set.
    if (Length < sizeof (EFI_IFR_FORM_SET)) {
      continue;
    }
    // Only the class GUIDs the opcode really holds are compared.
    UINTN Count = OpCode[OFFSET_OF (EFI_IFR_FORM_SET, Flags)] & 3;
    // The count from the flags is checked against the opcode's own length: two classes need 23 + 2
    // * 16 = 55 bytes, so an opcode of 39 bytes claiming two is skipped.
    if (Length < sizeof (EFI_IFR_FORM_SET) + Count * sizeof (EFI_GUID)) {
      continue;
    }
    for (UINTN Index = 0; Index < Count; ++Index) {
      const EFI_GUID *Class = (const EFI_GUID *) (OpCode + sizeof (EFI_IFR_FORM_SET) + Index * sizeof (EFI_GUID));
      if (CompareGuid (Class, ClassGuid)) {
        if (FormSetTitle != NULL) {
          *FormSetTitle = ReadUnalignedU16 (OpCode + OFFSET_OF (EFI_IFR_FORM_SET, FormSetTitle));
        }
        if (FormSetHelp != NULL) {
          *FormSetHelp = ReadUnalignedU16 (OpCode + OFFSET_OF (EFI_IFR_FORM_SET, Help));
        }
        if (FormSetGuid != NULL) {
          GuidCopy (FormSetGuid, (const EFI_GUID *) (OpCode + OFFSET_OF (EFI_IFR_FORM_SET, Guid)));
        }
        Found = TRUE;
        break;
      }
    }
  }
  PoolFree (Buffer);
  return Found;
}
