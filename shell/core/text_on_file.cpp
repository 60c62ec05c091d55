// A file as a keyboard and as a text console, for redirected input and
// output.
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/file_adapters.h"
#include "uefi/guids.h"

namespace {

// Presents an open shell file as a UEFI text input or text output protocol, so that redirected
// programs read keys from it and print into it. Each struct starts with its protocol, which lets
// the functions cast the protocol pointer back to the struct. A Create function allocates the
// struct, installs the protocol on a new handle and returns both; the matching Close function
// takes that protocol pointer, uninstalls and frees. The file handle is borrowed and is not closed
// here. Input ends when the byte count taken at creation runs out, while output goes straight to
// the file's Write.
struct TextInOnFile {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  SHELL_FILE_HANDLE FileHandle;
  EFI_HANDLE Handle;
  UINT64 RemainingBytes;
};

// ConsoleTextOut is the real console, asked only for its mode data; text goes to FileHandle alone.
struct TextOutOnFile {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut;
  EFI_HANDLE Handle;
  SHELL_FILE_HANDLE FileHandle;
};

// Inside the shell a file handle is the file's own interface.
EFI_FILE_PROTOCOL *FileOf (SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *) Handle; }

EFI_STATUS EFIAPI TextInReset (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// Input is always ready: the wait signals at once.
VOID EFIAPI TextInWaitNotify (EFI_EVENT Event, VOID *) { gBS->SignalEvent (Event); }

// Turns one character of the file into one key. ScanCode stays 0, so function and arrow keys
// cannot come from a file.
EFI_STATUS EFIAPI TextInReadKey (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TextInOnFile *In = (TextInOnFile *) This;
  EFI_FILE_PROTOCOL *File = FileOf (In->FileHandle);
  // The U+FEFF tag at the start of the text is no key: it is read past,
  // once.  From an ASCII file the tag is the wrapper's own and holds no
  // file byte.
  for (UINTN Turn = 0;; Turn++) {
    // The count is also 0 when the file's size could not be read at creation, so such a file reads
    // as empty.
    if (In->RemainingBytes == 0) {
      return EFI_NOT_READY;
    }
    Key->ScanCode = 0;
    // Cleared before the read so that a read of a single byte leaves the high byte zero.
    Key->UnicodeChar = 0;
    UINTN Size = sizeof (CHAR16);
    EFI_STATUS Status = File->Read (File, &Size, &Key->UnicodeChar);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // The file ended before the count did. Zeroing the count makes later calls return without
    // reading again.
    if (Size == 0) {
      In->RemainingBytes = 0;
      return EFI_NOT_READY;
    }
    const BOOLEAN Tag = Key->UnicodeChar == 0xFEFF;
    // A 6-byte UCS-2 file of a tag and two characters counts 6, 4, 2, 0. An ASCII file "ab" starts
    // at 2, stays there for the tag, then goes to 1 and 0.
    const UINT64 Used = (Tag && gShellAsciiInputRedirection) ? 0 : gShellAsciiInputRedirection ? 1 : 2;
    // Stops at 0 instead of wrapping when one odd byte is left and two are used.
    In->RemainingBytes = In->RemainingBytes > Used ? In->RemainingBytes - Used : 0;
    // Turn counts the reads of this call, so a call drops at most one tag; a second one right
    // behind it is returned as a key.
    if (!Tag || Turn != 0) {
      return EFI_SUCCESS;
    }
  }
}

TextOutOnFile *OutOf (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return (TextOutOnFile *) This; }

EFI_STATUS EFIAPI OutReset (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
// The terminating zero is not written: "ab" is a write of 4 bytes. The file's status goes back to
// the caller.
EFI_STATUS EFIAPI OutString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  EFI_FILE_PROTOCOL *File = FileOf (OutOf (This)->FileHandle);
  UINTN Size = StrLen (String) * sizeof (CHAR16);
  return File->Write (File, &Size, String);
}
EFI_STATUS EFIAPI OutTestString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }
// The size comes from the real console, which must get its own protocol pointer, not This.
EFI_STATUS EFIAPI OutQueryMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = OutOf (This)->ConsoleTextOut;
  return Console->QueryMode (Console, Mode, Columns, Rows);
}
// Refused because the mode data is a copy taken at creation that no function here updates.
EFI_STATUS EFIAPI OutSetMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_UNSUPPORTED; }
// Succeeds without effect, as do the screen and cursor calls below, so a program that sets colours
// carries on and only its text reaches the file.
EFI_STATUS EFIAPI OutSetAttribute (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutClearScreen (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutSetCursorPosition (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutEnableCursor (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

}  // namespace

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *CreateTextInOnFile (SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle) {
  if (FileHandle == NULL || Handle == NULL) {
    return NULL;
  }
  TextInOnFile *In = (TextInOnFile *) PoolAllocZeroed (sizeof (TextInOnFile));
  if (In == NULL) {
    return NULL;
  }
  EFI_FILE_PROTOCOL *File = FileOf (FileHandle);
  UINT64 Position = 0;
  UINTN InfoSize = 0;
  EFI_FILE_INFO *Info = NULL;
  // The call with size 0 fails on purpose to learn the needed size, which varies with the file
  // name's length. A failure in this chain is not an error here; the count just stays 0.
  if (File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL) == EFI_BUFFER_TOO_SMALL &&
      (Info = (EFI_FILE_INFO *) PoolAllocZeroed (InfoSize)) != NULL &&
      !EFI_ERROR (File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info)) &&
      !EFI_ERROR (File->GetPosition (File, &Position))) {
    // Reading starts at the current position: 100 bytes with the position at 40 leave 60, and a
    // position past the end leaves 0.
    In->RemainingBytes = Info->FileSize > Position ? Info->FileSize - Position : 0;
  }
  if (Info != NULL) {
    PoolFree (Info);
  }
  In->FileHandle = FileHandle;
  In->Protocol.Reset = TextInReset;
  In->Protocol.ReadKeyStroke = TextInReadKey;
  // A wait-type event runs its notify function when someone waits on it or checks it, and that
  // function signals it.
  EFI_STATUS Status =
      gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, TextInWaitNotify, NULL, &In->Protocol.WaitForKey);
  if (!EFI_ERROR (Status)) {
    // A NULL handle makes the install create a new one.
    In->Handle = NULL;
    Status = gBS->InstallProtocolInterface (&In->Handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &In->Protocol);
    if (EFI_ERROR (Status)) {
      // The event is undone here because the struct holding it is freed just below.
      gBS->CloseEvent (In->Protocol.WaitForKey);
    }
  }
  if (EFI_ERROR (Status)) {
    PoolFree (In);
    return NULL;
  }
  *Handle = In->Handle;
  return &In->Protocol;
}

EFI_STATUS CloseTextInOnFile (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn) {
  if (TextIn == NULL) {
    return EFI_SUCCESS;
  }
  TextInOnFile *In = (TextInOnFile *) TextIn;
  // The uninstall runs even when closing the event fails; the earlier of two errors is the one
  // returned.
  EFI_STATUS First = gBS->CloseEvent (In->Protocol.WaitForKey);
  EFI_STATUS Status = gBS->UninstallProtocolInterface (In->Handle, &gEfiSimpleTextInProtocolGuid, &In->Protocol);
  if (!EFI_ERROR (First)) {
    First = Status;
  }
  PoolFree (In);
  return First;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *CreateTextOutOnFile (SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle,
                                                      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut) {
  if (ConsoleTextOut == NULL || FileHandle == NULL || Handle == NULL) {
    return NULL;
  }
  TextOutOnFile *Out = (TextOutOnFile *) PoolAllocZeroed (sizeof (TextOutOnFile));
  SIMPLE_TEXT_OUTPUT_MODE *Mode = (SIMPLE_TEXT_OUTPUT_MODE *) PoolAllocZeroed (sizeof (SIMPLE_TEXT_OUTPUT_MODE));
  // Both blocks are requested before the check, so either may be the one to free.
  if (Out == NULL || Mode == NULL) {
    if (Out != NULL) {
      PoolFree (Out);
    }
    if (Mode != NULL) {
      PoolFree (Mode);
    }
    return NULL;
  }
  // A snapshot: later mode changes on the console do not show here. Without console mode data the
  // fields stay zero.
  if (ConsoleTextOut->Mode != NULL) {
    MemCopy (Mode, ConsoleTextOut->Mode, sizeof (*Mode));
  }
  // The order must match the protocol's member order, with the private mode copy last.
  Out->Protocol = {OutReset,      OutString,       OutTestString,        OutQueryMode,    OutSetMode,
                   OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, Mode};
  Out->ConsoleTextOut = ConsoleTextOut;
  Out->FileHandle = FileHandle;
  if (EFI_ERROR (gBS->InstallProtocolInterface (&Out->Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &Out->Protocol))) {
    PoolFree (Mode);
    PoolFree (Out);
    return NULL;
  }
  *Handle = Out->Handle;
  return &Out->Protocol;
}

EFI_STATUS CloseTextOutOnFile (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut) {
  if (TextOut == NULL) {
    return EFI_SUCCESS;
  }
  TextOutOnFile *Out = OutOf (TextOut);
  EFI_STATUS Status = gBS->UninstallProtocolInterface (Out->Handle, &gEfiSimpleTextOutProtocolGuid, &Out->Protocol);
  // Frees the mode copy made at creation, before the struct that holds its pointer.
  PoolFree (Out->Protocol.Mode);
  PoolFree (Out);
  return Status;
}
