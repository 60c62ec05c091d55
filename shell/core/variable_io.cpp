// Variable access of the environment and alias stores.
#include "shell/core/variable_io.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Names longer than this are not the shell's: the walk stops there.
constexpr UINTN kNameSizeLimit = 64 * 1024;
// A store that never ends its enumeration cannot hold the walk forever.
constexpr UINTN kWalkLimit = 1 << 20;

}  // namespace

EFI_STATUS StoreRead (const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes) {
  // Most reads are of short values or of names that are not there (the
  // current directory is asked for after every line): a small read on the
  // stack answers those without a large block.
  UINT8 Probe[128];
  UINTN ProbeSize = sizeof Probe;
  UINT32 ProbeAttr = 0;
  EFI_STATUS ProbeStatus = gRT->GetVariable (Name, Guid, &ProbeAttr, &ProbeSize, Probe);
  if (ProbeStatus == EFI_SUCCESS && ProbeSize <= sizeof Probe) {
    // Two zero bytes past the largest even size the read filled.
    UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (ProbeSize + 3);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy (Buffer, Probe, ProbeSize);
    *Data = Buffer;
    *Size = ProbeSize;
    if (Attributes != NULL) {
      *Attributes = ProbeAttr;
    }
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (ProbeStatus) && ProbeStatus != EFI_BUFFER_TOO_SMALL) {
    return ProbeStatus;
  }
  UINTN BufferSize = ProbeStatus == EFI_BUFFER_TOO_SMALL && ProbeSize > 1024 ? ProbeSize : 1024;
  for (;;) {
    // Two zero bytes past the largest even size the read can fill.
    UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (BufferSize + 3);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN ReadSize = BufferSize;
    UINT32 Attr = 0;
    EFI_STATUS Status = gRT->GetVariable (Name, Guid, &Attr, &ReadSize, Buffer);
    if (Status == EFI_BUFFER_TOO_SMALL && ReadSize > BufferSize) {
      PoolFree (Buffer);
      BufferSize = ReadSize > BufferSize * 2 ? ReadSize : BufferSize * 2;
      continue;
    }
    if (EFI_ERROR (Status)) {
      PoolFree (Buffer);
      return Status;
    }
    *Data = Buffer;
    *Size = ReadSize;
    if (Attributes != NULL) {
      *Attributes = Attr;
    }
    return EFI_SUCCESS;
  }
}

EFI_STATUS StoreWalk (const EFI_GUID *Guid, EFI_STATUS (*Visit) (const CHAR16 *Name, VOID *Context), VOID *Context) {
  UINTN BufferSize = 128;
  CHAR16 *Name = (CHAR16 *) PoolAllocZeroed (BufferSize);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Found = {};
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Turn = 0; Turn < kWalkLimit; Turn++) {
    UINTN Size = BufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName (&Size, Name, &Found);
    if (Status == EFI_BUFFER_TOO_SMALL && Size > BufferSize && Size <= kNameSizeLimit) {
      UINTN NewSize = Size > BufferSize * 2 ? Size : BufferSize * 2;
      CHAR16 *Grown = (CHAR16 *) PoolRealloc (BufferSize, NewSize, Name);
      if (Grown == NULL) {
        Result = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Grown;
      BufferSize = NewSize;
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR (Status)) {
      Result = Status;
      break;
    }
    // The name must be terminated inside what the store wrote.
    Name[BufferSize / sizeof (CHAR16) - 1] = 0;
    if (MemCompare (&Found, Guid, sizeof (EFI_GUID)) == 0) {
      Result = Visit (Name, Context);
      if (EFI_ERROR (Result)) {
        break;
      }
    }
  }
  PoolFree (Name);
  return Result;
}

EFI_STATUS StoreDelete (const CHAR16 *Name, const EFI_GUID *Guid) { return gRT->SetVariable (Name, Guid, 0, 0, NULL); }

EFI_STATUS StoreWrite (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data) {
  VOID *Old = NULL;
  UINTN OldSize = 0;
  UINT32 OldAttributes = 0;
  EFI_STATUS Status = StoreRead (Name, Guid, &Old, &OldSize, &OldAttributes);
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR (Status) && OldAttributes == Attributes)) {
    // A replacement in place is all or nothing.
    if (Old != NULL) {
      PoolFree (Old);
    }
    return gRT->SetVariable (Name, Guid, Attributes, Size, Data);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = StoreDelete (Name, Guid);
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable (Name, Guid, Attributes, Size, Data);
    if (EFI_ERROR (Status)) {
      EFI_STATUS Restore = gRT->SetVariable (Name, Guid, OldAttributes, OldSize, Old);
      if (EFI_ERROR (Restore)) {
        DEBUG ((DEBUG_ERROR, "%a: the old value of %s could not be put back: %r\n", __func__, Name, Restore));
      }
    }
  }
  PoolFree (Old);
  return Status;
}
