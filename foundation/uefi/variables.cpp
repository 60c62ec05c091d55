// Variable reads into fresh pool buffers.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

// Reads a variable in two steps: a query with no buffer learns the length, then a second call
// fills a pool block of that length. Both outputs are cleared first, so a failed query or read
// leaves a NULL value and size 0. On success the caller owns the block. The global form only
// supplies the vendor GUID.
EFI_STATUS VariableReadAlloc (const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  ASSERT_AS (Name != NULL && Guid != NULL && Value != NULL,
             "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)");
  if (Name == NULL || Guid == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = NULL;
  if (Size != NULL) {
    *Size = 0;
  }
  UINTN BufferSize = 0;
  EFI_STATUS Status = gRT->GetVariable (Name, Guid, NULL, &BufferSize, NULL);
  // Only "too small" means there is a value to fetch; a missing variable's EFI_NOT_FOUND goes
  // straight back to the caller.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Value = PoolAlloc (BufferSize);
  ASSERT_AS (*Value != NULL, "*Value != ((void *) 0)");
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable may have grown since the size was asked; that read fails
  // and nothing is kept.
  Status = gRT->GetVariable (Name, Guid, NULL, &BufferSize, *Value);
  if (EFI_ERROR (Status)) {
    PoolFree (*Value);
    *Value = NULL;
    return Status;
  }
  if (Size != NULL) {
    *Size = BufferSize;
  }
  return Status;
}

EFI_STATUS GlobalVariableReadAlloc (const CHAR16 *Name, VOID **Value, UINTN *Size) {
  return VariableReadAlloc (Name, &gEfiGlobalVariableGuid, Value, Size);
}
