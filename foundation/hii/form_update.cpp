// Replacing the opcodes between two labels of a registered form.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/ifr_walk.h"
#include "foundation/hii/internal.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// The first opcode of a handle, checked against the bytes in use.
BOOLEAN FirstOpCode (HII_OPCODE_HANDLE Handle, const UINT8 **OpCode, UINTN *Length) {
  // A 2-byte header must be in use before IfrLength may read the length from it.
  if (Handle == NULL || Handle->Buffer == NULL || Handle->Position < sizeof (EFI_IFR_OP_HEADER)) {
    return FALSE;
  }
  *Length = IfrLength (Handle->Buffer);
  *OpCode = Handle->Buffer;
  // A length shorter than a header or reaching past Position would make the later comparison read
  // bytes that are not part of the opcode.
  return *Length >= sizeof (EFI_IFR_OP_HEADER) && *Length <= Handle->Position;
}

BOOLEAN SameOpCode (const UINT8 *OpCode, UINTN Length, const UINT8 *Label, UINTN LabelLength) {
  // Lengths are compared first so that MemCompare stays within both opcodes. The whole opcode has
  // to match, header included, so labels that differ only in their number are kept apart.
  return Length == LabelLength && MemCompare (OpCode, Label, Length) == 0;
}

// Writes the updated form package into Out (room for the package plus the
// start handle's opcodes).  FALSE leaves the package as it was: the form or
// a label is missing, or its opcodes cannot be walked.
BOOLEAN UpdatePackage (const UINT8 *Package, UINTN PackageLength, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                       HII_OPCODE_HANDLE Start, HII_OPCODE_HANDLE End, UINT8 *Out, UINTN *OutLength) {
  const UINT8 *StartLabel, *EndLabel = NULL;
  UINTN StartLength, EndLength = 0;
  // Each handle must begin with its label. End is optional, and its label is only read when the
  // handle is there.
  if (!FirstOpCode (Start, &StartLabel, &StartLength) || (End != NULL && !FirstOpCode (End, &EndLabel, &EndLength))) {
    return FALSE;
  }
  const UINT8 *Body = Package + sizeof (EFI_HII_PACKAGE_HEADER);
  UINTN BodyLength = PackageLength - sizeof (EFI_HII_PACKAGE_HEADER);
  HII_OPCODE_WALKER OpCodes (Body, BodyLength);
  BOOLEAN InFormSet = FALSE, InForm = FALSE;
  UINTN Length;
  const UINT8 *OpCode;
  // Find the start label inside the form.
  for (;;) {
    OpCode = OpCodes.Next (&Length);
    if (OpCode == NULL) {
      return FALSE;
    }
    if (OpCode[0] == EFI_IFR_FORM_SET_OP) {
      // A NULL FormSetGuid accepts whichever form set comes up. The length test comes first so
      // that the GUID behind the 2-byte header is known to lie within the opcode.
      InFormSet = Length >= OFFSET_OF (EFI_IFR_FORM_SET, Guid) + sizeof (EFI_GUID) &&
                  (FormSetGuid == NULL || CompareGuid ((const EFI_GUID *) (OpCode + 2), FormSetGuid));
      // A new form set ends the form seen before it, so a label between its header and its first
      // form does not match.
      InForm = FALSE;
    } else if (OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) {
      // Form and form map opcodes both keep the form id right after the header, so one read at
      // offset 2 serves both.
      InForm = InFormSet && Length >= 4 && ReadUnalignedU16 (OpCode + 2) == FormId;
    } else if (InForm && SameOpCode (OpCode, Length, StartLabel, StartLength)) {
      break;
    }
  }
  // The walker now stands behind the start label, so that label is part of the head that is kept.
  // Without an end handle ResumeAt stays equal to KeepHead: nothing is removed and the new opcodes
  // are only inserted.
  UINTN KeepHead = OpCodes.Offset ();
  UINTN ResumeAt = KeepHead;
  if (End != NULL) {
    // Skip to the end label, which stays.
    for (;;) {
      // The offset is taken before the step because the kept tail must begin with the end label,
      // not behind it.
      UINTN Before = OpCodes.Offset ();
      OpCode = OpCodes.Next (&Length);
      if (OpCode == NULL) {
        return FALSE;
      }
      if (SameOpCode (OpCode, Length, EndLabel, EndLength)) {
        ResumeAt = Before;
        break;
      }
    }
  }
  // The rest must be whole opcodes too.
  while (OpCodes.Next (&Length) != NULL) {
  }
  // Next gives NULL both at the end of the opcodes and on a malformed one; Failed tells the two
  // apart.
  if (OpCodes.Failed ()) {
    return FALSE;
  }
  // The start handle's own label is left out, since the package already keeps its copy. Take a
  // 200-byte body, a start label ending at 60, an end label beginning at 100, and a 50-byte start
  // handle with a 21-byte label: 29 bytes go in, and the new length is 4 + 60 + 29 + 100 = 193.
  UINTN Inserted = Start->Position - StartLength;
  UINTN NewLength = sizeof (EFI_HII_PACKAGE_HEADER) + KeepHead + Inserted + (BodyLength - ResumeAt);
  if (NewLength > 0xFFFFFF) {
    return FALSE;
  }
  UINT8 *At = Out;
  WriteUnalignedU32 (At, (UINT32) NewLength | ((UINT32) EFI_HII_PACKAGE_FORMS << 24));
  At += sizeof (EFI_HII_PACKAGE_HEADER);
  MemCopy (At, Body, KeepHead);
  At += KeepHead;
  MemCopy (At, Start->Buffer + StartLength, Inserted);
  At += Inserted;
  MemCopy (At, Body + ResumeAt, BodyLength - ResumeAt);
  *OutLength = NewLength;
  return TRUE;
}

}  // namespace

// Rebuilds the whole package list in a copy and hands it to the database in one call, so a failure
// before that call leaves the registered list untouched. A NULL EndOpCodeHandle inserts behind the
// start label without removing anything.
EFI_STATUS HiiFormUpdate (EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                          HII_OPCODE_HANDLE StartOpCodeHandle, HII_OPCODE_HANDLE EndOpCodeHandle) {
  ASSERT_AS (HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  ASSERT_AS (StartOpCodeHandle != NULL, "StartOpCodeHandle != ((void *) 0)");
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  if (HiiHandle == NULL || StartOpCodeHandle == NULL || Database == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *List;
  UINTN ListSize;
  // From here the exported List belongs to this function and has to be freed on each later way
  // out.
  EFI_STATUS Status = HiiPackageListExport (HiiHandle, &List, &ListSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (ListSize < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) {
    PoolFree (List);
    return EFI_NOT_FOUND;
  }
  // Each forms package grows by at most the start handle's opcodes.
  UINTN Forms = 0;
  {
    HII_PACKAGE_WALKER Count (List, ListSize);
    UINTN Length;
    UINT8 Type;
    while (Count.Next (&Length, &Type) != NULL) {
      Forms += Type == EFI_HII_PACKAGE_FORMS ? 1 : 0;
    }
  }
  // For a 1000-byte list with two forms packages and 60 bytes of start opcodes this gives 1120.
  // Scratch gets the same size, which covers any single updated package.
  UINTN Room = ListSize + Forms * StartOpCodeHandle->Position;
  UINT8 *NewList = (UINT8 *) PoolAlloc (Room);
  UINT8 *Scratch = (UINT8 *) PoolAlloc (Room);
  if (NewList == NULL || Scratch == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  {
    // The braces keep these initialized locals out of the scope of Done; C++ does not allow the
    // earlier goto to jump past them otherwise.
    MemCopy (NewList, List, sizeof (EFI_HII_PACKAGE_LIST_HEADER));
    UINTN Used = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
    BOOLEAN Updated = FALSE;
    HII_PACKAGE_WALKER Packages (List, ListSize);
    UINTN Length;
    UINT8 Type;
    for (const UINT8 *Package = Packages.Next (&Length, &Type); Package != NULL;
         Package = Packages.Next (&Length, &Type)) {
      UINTN NewLength;
      // The package is built in Scratch first, so a refusal leaves NewList clean for the plain
      // copy below. The loop goes on after a success, so each forms package with a matching form
      // and labels is updated.
      if (Type == EFI_HII_PACKAGE_FORMS &&
          UpdatePackage (Package, Length, FormSetGuid, FormId, StartOpCodeHandle, EndOpCodeHandle, Scratch,
                         &NewLength)) {
        MemCopy (NewList + Used, Scratch, NewLength);
        Used += NewLength;
        Updated = TRUE;
      } else {
        MemCopy (NewList + Used, Package, Length);
        Used += Length;
      }
    }
    // A walk that broke off would have copied only part of the list, so it must not reach the
    // database even if an update succeeded.
    if (Packages.Failed () || !Updated) {
      Status = EFI_NOT_FOUND;
      goto Done;
    }
    // The list is closed by an END package, which is a header alone.
    WriteUnalignedU32 (NewList + Used, sizeof (EFI_HII_PACKAGE_HEADER) | ((UINT32) EFI_HII_PACKAGE_END << 24));
    Used += sizeof (EFI_HII_PACKAGE_HEADER);
    // The header copied earlier still holds the old total, and the new one is known only now. It
    // counts the list header and the END package too.
    WriteUnalignedU32 (NewList + OFFSET_OF (EFI_HII_PACKAGE_LIST_HEADER, PackageLength), (UINT32) Used);
    Status = Database->UpdatePackageList (Database, HiiHandle, (EFI_HII_PACKAGE_LIST_HEADER *) NewList);
  }
Done:
  PoolFree (List);
  // Either allocation may have failed while the other succeeded, so each is tested on its own.
  if (NewList != NULL) {
    PoolFree (NewList);
  }
  if (Scratch != NULL) {
    PoolFree (Scratch);
  }
  return Status;
}
