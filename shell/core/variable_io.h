// Variable access of the environment and alias stores: a whole-value read,
// a name walk over one name space, and the write that keeps the old value
// when it fails.
#pragma once

#include "uefi/uefi.h"

// A stored variable read whole: Data is pool of Size bytes plus two zero
// bytes (so a UCS-2 value is terminated), the caller frees it.
EFI_STATUS StoreRead (const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes);

// Calls Visit (Name, Context) for every variable of name space Guid, in
// the store's order; a Visit error ends the walk with that status.
EFI_STATUS StoreWalk (const EFI_GUID *Guid, EFI_STATUS (*Visit) (const CHAR16 *Name, VOID *Context), VOID *Context);

// Writes a variable.  When it exists with other attributes it must be
// deleted first; should the new value then fail, the old one is written
// back, so a refused write leaves the store as it was.
EFI_STATUS StoreWrite (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data);

// Deletes a variable: EFI_NOT_FOUND when there is none.
EFI_STATUS StoreDelete (const CHAR16 *Name, const EFI_GUID *Guid);
