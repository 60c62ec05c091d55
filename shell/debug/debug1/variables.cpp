// The variable helpers of setvar and dmpstore.
#include "shell/debug/debug1/variables.h"

#include "shell/debug/debug1/debug1.h"

// Checks a typed GUID, reads a variable of unknown size, and turns attribute bits into text.
// Reading goes in two steps, a size query and then the real read into a new buffer, and the
// outputs are filled only once the second step has succeeded.
BOOLEAN VariableGuidParse (const CHAR16 *Text, EFI_GUID *Guid) {
  return Text != NULL && StrLen (Text) == 36 && !EFI_ERROR (StrToGuid (Text, Guid));
}

EFI_STATUS VariableRead (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, VOID **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = gRT->GetVariable (Name, Guid, Attributes, &Needed, NULL);
  if (Status == EFI_SUCCESS) {
    return Status;  // an empty value
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Buffer = PoolAllocZeroed (Needed);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable (Name, Guid, Attributes, &Needed, Buffer);
  // The second read can fail even though the query worked, so the buffer is freed here and *Data
  // stays NULL.
  if (EFI_ERROR (Status)) {
    PoolFree (Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

CHAR16 *VariableAttributeText (UINT32 Attributes) {
  CHAR16 Text[32];
  Text[0] = 0;
  auto Add = [&] (const CHAR16 *Part) { StrCatS (Text, ARRAY_SIZE (Text), Part); };
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    Add (u"+NV");
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    // Runtime access is printed with BS whether or not the boot service bit is set.
    Add (u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    Add (u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    Add (u"+HR");
  }
  if ((Attributes & 0x10) != 0) {
    Add (u"+AW");
  }
  if ((Attributes & 0x20) != 0) {
    Add (u"+AT");
  }
  // Each part brings its own plus sign, so skipping one character turns "+NV+BS" into "NV+BS".
  const CHAR16 *Result = Text[0] == 0 ? u"Invalid" : Text + 1;
  return (CHAR16 *) PoolAllocCopy (StrSize (Result), Result);
}
