// The constant stream files, memory files and the ASCII wrapper.
#include "shell/core/file_adapters.h"
#include "shell/core/file_adapters_internal.h"
#include "shell/core/line_editor.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "uefi/guids.h"

// Presents the shell's streams as file protocol instances: static tables for the console streams
// and the NUL device, and pool-allocated objects for memory files and ASCII wrappers. Callers go
// through the function pointers, and the allocated kinds get their state back by casting the
// protocol pointer to the struct it heads. Callers exchange UCS-2 text: AsciiFromText narrows it
// on the way into an ASCII store, and WrapperRead widens bytes on the way out, with the 0xFEFF tag
// ahead of the first one. An allocated instance lives until its Close, which for a wrapper closes
// the file beneath as well.
BOOLEAN gShellNoConsoleOut = FALSE;
BOOLEAN gShellAsciiInputRedirection = FALSE;

namespace {

// The byte order mark of UCS-2 text; in little-endian memory it is the bytes FF FE.
constexpr CHAR16 kTag = 0xFEFF;

// These streams are not directories, so there is nothing to open by name; the caller's result
// pointer is left untouched.
EFI_STATUS EFIAPI NotFoundOpen (EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
// Reports success so that a constant stream can be closed like any other file while its static
// table stays in place. Memory files use it for Delete and Flush, so their storage goes with Close
// alone.
EFI_STATUS EFIAPI Nothing (EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI NoRead (EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoWrite (EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetPosition (EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetPosition (EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetInfo (EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetInfo (EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) { return EFI_UNSUPPORTED; }

// Writes at most *BufferSize bytes of text: the text ends at its NUL or at
// the size, whichever comes first.
EFI_STATUS TextToConsole (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, UINTN Size, const VOID *Buffer, BOOLEAN SkipTag) {
  if (Console == NULL || Buffer == NULL) {
    return EFI_UNSUPPORTED;
  }
  // An odd trailing byte is dropped by the division: a size of 5 gives 2 characters.
  const UINTN Chars = Size / sizeof (CHAR16);
  // The caller's text need not be terminated within its size, but OutputString stops only at a
  // NUL. The extra zeroed character supplies that NUL, and it also makes Text[0] readable when the
  // size is 0.
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed ((Chars + 1) * sizeof (CHAR16));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (Text, Buffer, Chars * sizeof (CHAR16));
  // The tag marks the encoding and is not text to display, so standard output steps over it. Text
  // keeps the start of the allocation because that is what must be freed.
  const CHAR16 *Start = (SkipTag && Text[0] == kTag) ? Text + 1 : Text;
  EFI_STATUS Status = Console->OutputString (Console, (CHAR16 *) Start);
  PoolFree (Text);
  return Status;
}

EFI_STATUS EFIAPI StdOutWrite (EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  // Checked on every write, so a change of the flag takes effect at once. Standard error does not
  // look at it.
  if (gShellNoConsoleOut) {
    return EFI_UNSUPPORTED;
  }
  return TextToConsole (gST->ConOut, *BufferSize, Buffer, TRUE);
}

EFI_STATUS EFIAPI StdErrWrite (EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  return TextToConsole (gST->StdErr, *BufferSize, Buffer, FALSE);
}

// Zero bytes with success is how a file protocol reports the end of a file, so a reader stops at
// once. The buffer is not touched and may be null.
EFI_STATUS EFIAPI NulRead (EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  *BufferSize = 0;
  return EFI_SUCCESS;
}
// Leaves the size as passed, which tells the caller that the whole text was taken.
EFI_STATUS EFIAPI NulWrite (EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_SUCCESS; }

// ---- memory files -----------------------------------------------------------

struct MemoryFile {
  // Must stay the first member: MemoryOf casts the protocol pointer straight to the struct, and
  // MemoryClose frees that same address.
  EFI_FILE_PROTOCOL Protocol;
  UINT8 *Buffer;
  // Byte offset of the next read or write. It is at most FileSize, except in a new Unicode file,
  // where it stands at 2 behind the tag while FileSize is still 0.
  UINT64 Position;
  // Bytes allocated, as opposed to FileSize, the bytes that count as data.
  UINT64 BufferSize;
  // TRUE keeps written bytes exactly as given; FALSE narrows written text to one byte per
  // character.
  BOOLEAN Unicode;
  UINT64 FileSize;
};

MemoryFile *MemoryOf (EFI_FILE_PROTOCOL *This) { return (MemoryFile *) This; }

// Room for Needed bytes.  Growth doubles, so a pipe written in many small
// pieces is copied a bounded number of times over.
EFI_STATUS MemoryReserve (MemoryFile *File, UINT64 Needed) {
  if (Needed <= File->BufferSize) {
    return EFI_SUCCESS;
  }
  UINT64 NewSize = File->BufferSize * 2;
  // Doubling alone is too little for a small or empty buffer. With 2 bytes held and 6 needed,
  // doubling gives 4, so the size becomes 1030; when 1031 are needed later, doubling gives 2060,
  // more than 1031 + 1024, and wins.
  if (NewSize < Needed + 1024) {
    NewSize = Needed + 1024;
  }
  UINT8 *Grown = (UINT8 *) PoolRealloc (File->BufferSize, NewSize, File->Buffer);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Buffer and size change together and only after the growth succeeded, so a failed reserve
  // leaves the fields describing the old buffer.
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryClose (EFI_FILE_PROTOCOL *This) {
  MemoryFile *File = MemoryOf (This);
  if (File->Buffer != NULL) {
    PoolFree (File->Buffer);
  }
  PoolFree (File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  MemoryFile *File = MemoryOf (This);
  // The comparison comes before the subtraction because a new Unicode file has Position 2 and
  // FileSize 0; the unsigned difference would wrap to a huge count. Such a file reads as empty.
  const UINT64 Left = File->Position < File->FileSize ? File->FileSize - File->Position : 0;
  if (*BufferSize > Left) {
    *BufferSize = (UINTN) Left;
  }
  if (*BufferSize != 0) {
    MemCopy (Buffer, File->Buffer + File->Position, *BufferSize);
    File->Position += *BufferSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryWrite (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  MemoryFile *File = MemoryOf (This);
  if (File->Unicode) {
    // The reserve must precede the copy, since it may move Buffer. On failure neither position nor
    // size has changed.
    EFI_STATUS Status = MemoryReserve (File, File->Position + *BufferSize);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    MemCopy (File->Buffer + File->Position, Buffer, *BufferSize);
    File->Position += *BufferSize;
    // The file ends where the latest write ends. Writing 3 bytes at position 0 of a 6-byte file
    // leaves a 3-byte file.
    File->FileSize = File->Position;
    return EFI_SUCCESS;
  }
  // Stored as ASCII: the characters up to the size or their NUL.  The
  // position moves by the characters stored, so it never runs ahead of the
  // bytes held.
  UINTN Length = 0;
  CHAR8 *Ascii = AsciiFromText ((const CHAR16 *) Buffer, *BufferSize / sizeof (CHAR16), &Length);
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // One byte more than the text, for the NUL that is copied along. The NUL is not counted in
  // FileSize, and the next write at that position overwrites it: after "abc" the position is 3 and
  // byte 3 holds the NUL.
  EFI_STATUS Status = MemoryReserve (File, File->Position + Length + 1);
  if (!EFI_ERROR (Status)) {
    MemCopy (File->Buffer + File->Position, Ascii, Length + 1);
    File->Position += Length;
    File->FileSize = File->Position;
  }
  PoolFree (Ascii);
  return Status;
}

EFI_STATUS EFIAPI MemoryGetPosition (EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = MemoryOf (This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemorySetPosition (EFI_FILE_PROTOCOL *This, UINT64 Position) {
  MemoryFile *File = MemoryOf (This);
  // Refusing positions past the end keeps a later write from leaving a gap of undefined bytes. The
  // end itself is allowed, for appending.
  if (Position > File->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  // A new Unicode file reports size 0, because its tag starts to count with the first write.
  return FileInfoFill (Type, BufferSize, Buffer, MemoryOf (This)->FileSize);
}

// ---- the ASCII wrapper --------------------------------------------------------

struct AsciiWrapperFile {
  // Must stay the first member, for the cast in WrapperOf and for the frees in WrapperClose and
  // WrapperDelete.
  EFI_FILE_PROTOCOL Protocol;
  BOOLEAN Unicode;
  EFI_FILE_PROTOCOL *Wrapped;
  // The tag has been read at position 0.  A reader taking two bytes at a
  // time gets the tag alone, which moves the wrapped file nowhere; without
  // this it would get the tag again for ever.
  BOOLEAN TagRead;
};

AsciiWrapperFile *WrapperOf (EFI_FILE_PROTOCOL *This) { return (AsciiWrapperFile *) This; }

EFI_STATUS EFIAPI WrapperOpen (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64 Mode,
                               UINT64 Attributes) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  // The wrapped file gets itself as This, as in the other forwarding methods; it would misread the
  // wrapper's layout. The file opened comes back without a wrapper around it.
  return W->Open (W, New, Name, Mode, Attributes);
}
EFI_STATUS EFIAPI WrapperClose (EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  EFI_STATUS Status = W->Close (W);
  // The wrapper goes whatever the wrapped file answered, so This must not be used after the call,
  // even on an error.
  PoolFree (This);
  return Status;
}
EFI_STATUS EFIAPI WrapperDelete (EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  EFI_STATUS Status = W->Delete (W);
  PoolFree (This);
  return Status;
}
EFI_STATUS EFIAPI WrapperGetPosition (EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  // Counts bytes of the wrapped file, not the UCS-2 bytes delivered: after the tag and "abc" it is
  // 3, not 8.
  return W->GetPosition (W, Position);
}
EFI_STATUS EFIAPI WrapperSetPosition (EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  EFI_STATUS Status = W->SetPosition (W, Position);
  // Back at the start the tag is due again, but only if the wrapped file really moved.
  if (!EFI_ERROR (Status) && Position == 0) {
    WrapperOf (This)->TagRead = FALSE;
  }
  return Status;
}
EFI_STATUS EFIAPI WrapperGetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  return W->GetInfo (W, Type, Size, Buffer);
}
EFI_STATUS EFIAPI WrapperSetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN Size, const VOID *Buffer) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  return W->SetInfo (W, Type, Size, Buffer);
}
EFI_STATUS EFIAPI WrapperFlush (EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *W = WrapperOf (This)->Wrapped;
  return W->Flush (W);
}

EFI_STATUS EFIAPI WrapperRead (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  AsciiWrapperFile *File = WrapperOf (This);
  if (File->Unicode) {
    return File->Wrapped->Read (File->Wrapped, BufferSize, Buffer);
  }
  // Characters are delivered whole, so an odd size is rounded down: 7 becomes 6.
  UINTN Size = *BufferSize & ~(UINTN) 1;
  if (Size < 2) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  UINT64 Position = 0;
  EFI_STATUS Status = File->Wrapped->GetPosition (File->Wrapped, &Position);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Position 0 alone is not enough, because a read of just the tag leaves the wrapped file there.
  const BOOLEAN Tag = Position == 0 && !File->TagRead;
  // Each output character costs one file byte, and the tag takes one output place without using
  // any. For 100 bytes at the start that is 50 - 1 = 49 file bytes; for 2 bytes it is 0, and the
  // read below is skipped.
  UINTN Bytes = Size / 2 - (Tag ? 1 : 0);
  CHAR8 *Ascii = (CHAR8 *) PoolAllocZeroed (Bytes + 1);
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Bytes == 0 ? EFI_SUCCESS : File->Wrapped->Read (File->Wrapped, &Bytes, Ascii);
  if (!EFI_ERROR (Status)) {
    CHAR16 *Out = (CHAR16 *) Buffer;
    if (Tag) {
      *Out++ = kTag;
    }
    for (UINTN Index = 0; Index < Bytes; Index++) {
      // The cast stops sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9 rather than
      // 0xFFE9.
      Out[Index] = (UINT8) Ascii[Index];
    }
    *BufferSize = Bytes * 2 + (Tag ? 2 : 0);
    // Set after a successful read only, so a failed first read still owes the tag.
    File->TagRead = File->TagRead || Tag;
  }
  PoolFree (Ascii);
  return Status;
}

EFI_STATUS EFIAPI WrapperWrite (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  AsciiWrapperFile *File = WrapperOf (This);
  if (File->Unicode) {
    return File->Wrapped->Write (File->Wrapped, BufferSize, Buffer);
  }
  UINTN Length = 0;
  CHAR8 *Ascii = AsciiFromText ((const CHAR16 *) Buffer, *BufferSize / sizeof (CHAR16), &Length);
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller's size stays as it passed it.
  UINTN Written = Length;
  EFI_STATUS Status = File->Wrapped->Write (File->Wrapped, &Written, Ascii);
  PoolFree (Ascii);
  return Status;
}

}  // namespace

CHAR8 *AsciiFromText (const CHAR16 *Text, UINTN Chars, UINTN *Length) {
  // Zeroed with one spare place, so the result ends in a NUL even when all Chars characters are
  // kept.
  CHAR8 *Ascii = (CHAR8 *) PoolAllocZeroed (Chars + 1);
  *Length = 0;
  if (Ascii == NULL) {
    return NULL;
  }
  // The count is tested before the character, so the text is not read past Chars when it has no
  // NUL.
  while (*Length < Chars && Text[*Length] != 0) {
    Ascii[*Length] = (CHAR8) (Text[*Length] < 0x80 ? Text[*Length] : '?');
    (*Length)++;
  }
  return Ascii;
}

EFI_STATUS FileInfoFill (const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer, UINT64 FileSize) {
  constexpr UINTN kFileInfoSize = 88;  // the record without a name
  if (!CompareGuid (Type, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  // The size is checked before the buffer, which lets a caller ask with size 0 and a null buffer
  // and learn the 88 bytes it needs.
  if (*BufferSize < kFileInfoSize) {
    *BufferSize = kFileInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MemZero (Buffer, kFileInfoSize);
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *) Buffer;
  Info->Size = kFileInfoSize;
  Info->FileSize = FileSize;
  Info->PhysicalSize = FileSize;
  *BufferSize = kFileInfoSize;
  return EFI_SUCCESS;
}

// The entries are positional and must follow the member order of EFI_FILE_PROTOCOL. The four NULLs
// at the end are the Ex functions, which belong to a later protocol revision than the one stated
// here.
EFI_FILE_PROTOCOL StdInFile = {SHELL_FILE_ADAPTER_REVISION, NotFoundOpen, Nothing, Nothing, LineEditor, NoWrite,
                               NoGetPosition, NoSetPosition, NoGetInfo, NoSetInfo, Nothing, NULL, NULL, NULL, NULL};
EFI_FILE_PROTOCOL StdOutFile = {SHELL_FILE_ADAPTER_REVISION, NotFoundOpen, Nothing, Nothing, NoRead, StdOutWrite,
                                NoGetPosition, NoSetPosition, NoGetInfo, NoSetInfo, Nothing, NULL, NULL, NULL, NULL};
EFI_FILE_PROTOCOL StdErrFile = {SHELL_FILE_ADAPTER_REVISION, NotFoundOpen, Nothing, Nothing, NoRead, StdErrWrite,
                                NoGetPosition, NoSetPosition, NoGetInfo, NoSetInfo, Nothing, NULL, NULL, NULL, NULL};
EFI_FILE_PROTOCOL NulFile = {SHELL_FILE_ADAPTER_REVISION, NotFoundOpen, Nothing, Nothing, NulRead, NulWrite,
                             NoGetPosition, NoSetPosition, NoGetInfo, NoSetInfo, Nothing, NULL, NULL, NULL, NULL};

EFI_FILE_PROTOCOL *CreateMemoryFile (BOOLEAN Unicode) {
  MemoryFile *File = (MemoryFile *) PoolAllocZeroed (sizeof (MemoryFile));
  if (File == NULL) {
    return NULL;
  }
  File->Protocol = {SHELL_FILE_ADAPTER_REVISION, NotFoundOpen, MemoryClose, Nothing, MemoryRead, MemoryWrite,
                    MemoryGetPosition, MemorySetPosition, MemoryGetInfo, NoSetInfo, Nothing, NULL, NULL, NULL, NULL};
  File->Unicode = Unicode;
  if (Unicode) {
    // The tag becomes part of the data with the first write.
    File->Buffer = (UINT8 *) PoolAllocCopy (sizeof (kTag), &kTag);
    if (File->Buffer == NULL) {
      PoolFree (File);
      return NULL;
    }
    File->BufferSize = sizeof (kTag);
    File->Position = sizeof (kTag);
  }
  return &File->Protocol;
}

EFI_FILE_PROTOCOL *CreateAsciiWrapperFile (EFI_FILE_PROTOCOL *Wrapped) {
  if (Wrapped == NULL) {
    return NULL;
  }
  AsciiWrapperFile *File = (AsciiWrapperFile *) PoolAllocZeroed (sizeof (AsciiWrapperFile));
  if (File == NULL) {
    return NULL;
  }
  // Copying the whole table first takes over members not replaced below, such as the revision.
  File->Protocol = *Wrapped;
  File->Protocol.Open = WrapperOpen;
  File->Protocol.Close = WrapperClose;
  File->Protocol.Delete = WrapperDelete;
  File->Protocol.Read = WrapperRead;
  File->Protocol.Write = WrapperWrite;
  File->Protocol.GetPosition = WrapperGetPosition;
  File->Protocol.SetPosition = WrapperSetPosition;
  File->Protocol.GetInfo = WrapperGetInfo;
  File->Protocol.SetInfo = WrapperSetInfo;
  File->Protocol.Flush = WrapperFlush;
  // From here the wrapper owns the wrapped file, so the caller closes the wrapper and not both.
  // When creation fails, ownership stays with the caller.
  File->Wrapped = Wrapped;
  File->Unicode = FALSE;
  return &File->Protocol;
}
