// Files over a shell variable: what redirection into and out of a variable
// reads and writes.  Reads see the tag and then the value, with a position,
// so a reader comes to the end; writes append to the value.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/env_store.h"
#include "shell/core/file_adapters.h"
#include "shell/core/file_adapters_internal.h"
#include "uefi/guids.h"

namespace {

constexpr CHAR16 kTag = 0xFEFF;

struct EnvironmentFile {
  EFI_FILE_PROTOCOL Protocol;
  BOOLEAN Volatile;
  UINT64 Position;  // in the tag and value together
  CHAR16 Name[1];   // the whole name follows
};

EnvironmentFile *EnvOf (EFI_FILE_PROTOCOL *This) { return (EnvironmentFile *) This; }

// The value as a pool buffer of *Size bytes (with a NUL after it, not
// counted); a missing variable is EFI_NOT_FOUND.
EFI_STATUS ValueRead (const CHAR16 *Name, UINT8 **Value, UINTN *Size) {
  *Value = NULL;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = gRT->GetVariable (Name, &ShellVariableNamespaceGuid, NULL, &Needed, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_SUCCESS ? EFI_SUCCESS : Status;
  }
  UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (Needed + sizeof (CHAR16));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable (Name, &ShellVariableNamespaceGuid, NULL, &Needed, Buffer);
  if (EFI_ERROR (Status)) {
    PoolFree (Buffer);
    return Status;
  }
  *Value = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnvOpen (EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI EnvRead (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  EnvironmentFile *File = EnvOf (This);
  UINT8 *Value = NULL;
  UINTN ValueSize = 0;
  EFI_STATUS Status = ValueRead (File->Name, &Value, &ValueSize);
  if (EFI_ERROR (Status)) {
    // The tag alone, and why there is no value.
    if (*BufferSize >= sizeof (kTag) && File->Position == 0) {
      MemCopy (Buffer, &kTag, sizeof (kTag));
      *BufferSize = sizeof (kTag);
      File->Position = sizeof (kTag);
    } else {
      *BufferSize = 0;
    }
    return Status;
  }
  const UINT64 Total = sizeof (kTag) + ValueSize;
  const UINT64 Left = File->Position < Total ? Total - File->Position : 0;
  // A zero-size read asks whether anything is left to read.
  if (*BufferSize == 0 && Left != 0) {
    *BufferSize = (UINTN) Left;
    PoolFree (Value);
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Count = *BufferSize < Left ? *BufferSize : (UINTN) Left;
  UINT8 *Out = (UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT64 At = File->Position + Index;
    Out[Index] = At < sizeof (kTag) ? ((const UINT8 *) &kTag)[At] : Value[At - sizeof (kTag)];
  }
  File->Position += Count;
  *BufferSize = Count;
  PoolFree (Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnvWrite (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  EnvironmentFile *File = EnvOf (This);
  UINT8 *Old = NULL;
  UINTN OldSize = 0;
  EFI_STATUS Status = ValueRead (File->Name, &Old, &OldSize);
  if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  // Whole characters only: the value is UCS-2 text.
  const UINTN Adding = *BufferSize & ~(UINTN) 1;
  UINT8 *New = (UINT8 *) PoolAllocZeroed (OldSize + Adding + sizeof (CHAR16));
  if (New == NULL) {
    if (Old != NULL) {
      PoolFree (Old);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (Old != NULL) {
    MemCopy (New, Old, OldSize);
    PoolFree (Old);
  }
  MemCopy (New + OldSize, Buffer, Adding);
  // The store's write path keeps its cache in step and leaves the old value
  // when the write is refused.
  Status = EnvSetVariable (File->Name, (const CHAR16 *) New, File->Volatile);
  PoolFree (New);
  return Status;
}

EFI_STATUS EFIAPI EnvClose (EFI_FILE_PROTOCOL *This) {
  EnvironmentFile *File = EnvOf (This);
  UINT8 *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ValueRead (File->Name, &Value, &Size);
  if (!EFI_ERROR (Status)) {
    CHAR16 *Text = (CHAR16 *) Value;
    const UINTN Chars = Size / sizeof (CHAR16);
    // Output redirected into a variable loses its final line break.
    if (Chars >= 2 && Text[Chars - 2] == u'\r' && Text[Chars - 1] == u'\n') {
      Text[Chars - 2] = 0;
      Status = EnvSetVariable (File->Name, Text, File->Volatile);
    }
    PoolFree (Value);
  } else if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;
  }
  PoolFree (File);
  return Status;
}

EFI_STATUS EFIAPI EnvDelete (EFI_FILE_PROTOCOL *This) {
  EnvironmentFile *File = EnvOf (This);
  (VOID) EnvSetVariable (File->Name, u"", File->Volatile);  // an empty value removes it
  PoolFree (File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnvGetPosition (EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = EnvOf (This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnvSetPosition (EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EnvOf (This)->Position = Position;
  return EFI_SUCCESS;
}

// The size a reader will see: the tag and the value.
EFI_STATUS EFIAPI EnvGetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  UINT8 *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ValueRead (EnvOf (This)->Name, &Value, &Size);
  if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  if (Value != NULL) {
    PoolFree (Value);
  }
  return FileInfoFill (Type, BufferSize, Buffer, sizeof (kTag) + Size);
}

EFI_STATUS EFIAPI EnvSetInfo (EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI EnvFlush (EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

}  // namespace

EFI_FILE_PROTOCOL *CreateEnvironmentFile (const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  BOOLEAN Volatile = FALSE;
  if (EFI_ERROR (EnvIsVolatile (Name, &Volatile))) {
    return NULL;
  }
  const UINTN NameSize = StrSize (Name);
  EnvironmentFile *File = (EnvironmentFile *) PoolAllocZeroed (sizeof (EnvironmentFile) + NameSize);
  if (File == NULL) {
    return NULL;
  }
  File->Protocol = {SHELL_FILE_ADAPTER_REVISION, EnvOpen, EnvClose, EnvDelete, EnvRead, EnvWrite, EnvGetPosition,
                    EnvSetPosition, EnvGetInfo, EnvSetInfo, EnvFlush, NULL, NULL, NULL, NULL};
  File->Volatile = Volatile;
  MemCopy (File->Name, Name, NameSize);
  return &File->Protocol;
}
