// The shell's check application: what a command image sees of the shell.
// "print" writes its words in brackets, "fail" returns an error, "copy"
// counts its runs in a global (each load its own copy) and says whether
// the shell that started it is the root shell, "execute" hands the rest of
// its line to the shell protocol's Execute ("execute-file" the first line of
// a file), and "readkey" waits for a key.  Copied as say.efi it prints
// its words (the run command's examples use it so).  Its text goes to the
// standard output of its parameters record.
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "protocol/shell.h"
#include "protocol/simple_text_in.h"
#include "uefi/guids.h"

extern "C" const EFI_GUID gImageFileGuid = {0x1B7E5A20, 0x3C44, 0x4E0B, {0x92, 0x1D, 0x6A, 0x0F, 0x53, 0xC8, 0x27, 0x9E}};

namespace {

UINTN mCopyRuns;
EFI_SHELL_PROTOCOL *mShell;
EFI_SHELL_PARAMETERS_PROTOCOL *mParameters;

VOID EFIAPI Say (const CHAR16 *Format, ...) {
  CHAR16 Text[512];
  VA_LIST Marker;
  VA_START (Marker, Format);
  UnicodeFormatList (Text, sizeof (Text), Format, Marker);
  VA_END (Marker);
  UINTN Size = StrLen (Text) * sizeof (CHAR16);
  (VOID) mShell->WriteFile (mParameters->StdOut, &Size, Text);  // nowhere else to say it
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ShellCheckEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **) &mParameters)) ||
      EFI_ERROR (gBS->LocateProtocol (&gEfiShellProtocolGuid, NULL, (VOID **) &mShell))) {
    return EFI_UNSUPPORTED;
  }
  mCopyRuns++;
  // Copied as "say.efi" it prints its words, as an echo command would.
  const CHAR16 *Name = mParameters->Argc > 0 ? mParameters->Argv[0] : u"";
  for (const CHAR16 *At = Name; *At != 0; At++) {
    Name = *At == u'\\' ? At + 1 : Name;
  }
  if ((Name[0] | 0x20) == u's' && (Name[1] | 0x20) == u'a' && (Name[2] | 0x20) == u'y') {
    for (UINTN Index = 1; Index < mParameters->Argc; Index++) {
      Say (Index == 1 ? u"%s" : u" %s", mParameters->Argv[Index]);
    }
    Say (u"\r\n");
    return EFI_SUCCESS;
  }
  const CHAR16 *Mode = mParameters->Argc > 1 ? mParameters->Argv[1] : u"print";
  if (StrCompare (Mode, u"fail") == 0) {
    return EFI_NOT_FOUND;
  }
  if (StrCompare (Mode, u"readkey") == 0) {
    EFI_INPUT_KEY Key;
    UINTN Index = 0;
    while (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key) != EFI_SUCCESS) {
      gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index);
    }
    return EFI_SUCCESS;
  }
  if (StrCompare (Mode, u"copy") == 0) {
    Say (u"copy run %u, %a shell\r\n", (UINT32) mCopyRuns, mShell->IsRootShell () ? "root" : "nested");
    return EFI_SUCCESS;
  }
  if (StrCompare (Mode, u"execute-file") == 0 && mParameters->Argc > 2) {
    // The line in an ASCII file, so that no shell read it first.
    SHELL_FILE_HANDLE File = NULL;
    CHAR8 Ascii[256] = {};
    UINTN Size = sizeof (Ascii) - 1;
    if (EFI_ERROR (mShell->OpenFileByName (mParameters->Argv[2], &File, EFI_FILE_MODE_READ)) ||
        EFI_ERROR (mShell->ReadFile (File, &Size, Ascii))) {
      return EFI_NOT_FOUND;
    }
    mShell->CloseFile (File);
    CHAR16 Line[256] = {};
    for (UINTN Index = 0; Index < Size && Ascii[Index] != '\r' && Ascii[Index] != '\n'; Index++) {
      Line[Index] = (CHAR16) Ascii[Index];
    }
    EFI_STATUS Returned = EFI_SUCCESS;
    EFI_STATUS Status = mShell->Execute (&ImageHandle, Line, NULL, &Returned);
    Say (u"execute %r returned %r\r\n", Status, Returned);
    return Status;
  }
  if (StrCompare (Mode, u"execute") == 0) {
    // The rest of the load options, as written.
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
    gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
    const CHAR16 *Line = StrStr ((const CHAR16 *) Loaded->LoadOptions, u"execute ");
    if (Line == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Returned = EFI_SUCCESS;
    EFI_STATUS Status = mShell->Execute (&ImageHandle, (CHAR16 *) Line + 8, NULL, &Returned);
    Say (u"execute %r returned %r\r\n", Status, Returned);
    return Status;
  }
  Say (u"check");
  for (UINTN Index = 2; Index < mParameters->Argc; Index++) {
    Say (u" [%s]", mParameters->Argv[Index]);
  }
  Say (u"\r\n");
  return EFI_SUCCESS;
}
