// The runner's check image: an application that prints through the console,
// counts its runs in a non-volatile variable, reads a file of its volume and
// writes one back, and keeps a count of its own in a global, so two loads
// show whether each copy has its own.
#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "protocol/simple_text_in.h"

// The entry point works in a fixed order: it raises both counters, stores the persistent one,
// prints them, obeys the options, and only then touches files. A run told to fail or to wait has
// therefore already been counted. The stored number is handed on to WriteOutput, so the line in
// the file matches the one on the console. PrintInput goes first, and an error from it skips the
// write.
extern "C" const EFI_GUID gImageFileGuid = {0x4C7E0F31, 0x9B2A, 0x4D55, {0x8E, 0x61, 0x0A, 0x3F, 0xC2, 0x17, 0xB9, 0x40}};

namespace {

constexpr EFI_GUID kCheckVariableGuid = {0x4C7E0F31, 0x9B2A, 0x4D55, {0x8E, 0x61, 0x0A, 0x3F, 0xC2, 0x17, 0xB9, 0x41}};

UINTN mCopyRuns;

// Reads \input.txt of the image's volume (ASCII) and prints it.
EFI_STATUS PrintInput (EFI_HANDLE Device) {
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (Device, u"\\input.txt");
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The open call takes the pointer's address and may move it, so Path keeps the start of the
  // allocation for PoolFree.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0);
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    // A failed open is reported but not returned as an error, so a volume without the file still
    // gets its output.
    ConsoleFormatPrint (u"check: no input (%r)\r\n", Status);
    return EFI_SUCCESS;
  }
  CHAR8 Text[128];
  // One byte is held back for the terminator: at most 127 bytes are read, and longer input is cut
  // there.
  UINTN Size = sizeof (Text) - 1;
  Status = ReadFile (File, &Size, Text);
  FileProtocolClose (File);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Text[Size] = '\0';
  ConsoleFormatPrint (u"check: input %a\r\n", Text);
  return EFI_SUCCESS;
}

EFI_STATUS WriteOutput (EFI_HANDLE Device, UINT32 Runs) {
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (Device, u"\\output.txt");
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileOpenByDevicePath (&Cursor, &File,
                                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CHAR8 Text[32];
  // Even the largest count, 4294967295, fits the buffer. The print engine turns the line end into
  // CR LF, so run 1 gives 7 bytes.
  UINTN Size = AsciiFormat (Text, sizeof (Text), "run %u\n", Runs);
  // In UEFI this position means the end of the file, so a run appends its line and keeps the
  // earlier ones.
  Status = SetFilePosition (File, MAX_UINT64);
  if (!EFI_ERROR (Status)) {
    Status = WriteFile (File, &Size, Text);
  }
  FileProtocolClose (File);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RunnerCheckEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  mCopyRuns++;

  UINT32 Runs = 0;
  VOID *Value = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR (VariableReadAlloc (u"RunnerCheckRuns", &kCheckVariableGuid, &Value, &Size))) {
    // A value of another size is ignored, and the count starts again at 1, as it does without the
    // variable.
    if (Size == sizeof (Runs)) {
      Runs = *(UINT32 *) Value;
    }
    PoolFree (Value);
  }
  Runs++;
  EFI_STATUS Status = VariableSetReportOnError (u"RunnerCheckRuns", &kCheckVariableGuid,
                                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                sizeof (Runs), &Runs);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ConsoleMessagePrint (u"check: ");
  if (Loaded->LoadOptionsSize >= sizeof (CHAR16) && Loaded->LoadOptions != NULL) {
    ConsoleFormatPrint (u"options \"%s\", ", (CHAR16 *) Loaded->LoadOptions);
  }
  ConsoleFormatPrint (u"copy run %u, stored run %u\r\n", (UINT32) mCopyRuns, Runs);
  const CHAR16 *Options = Loaded->LoadOptionsSize >= sizeof (CHAR16) ? (const CHAR16 *) Loaded->LoadOptions : u"";
  // The search covers the whole option string, which the runner begins with the image's path.
  if (StrStr (Options, u"--fail") != NULL) {
    return EFI_NOT_FOUND;
  }
  if (StrStr (Options, u"--wait") != NULL) {
    UINTN Index;
    EFI_INPUT_KEY Key;
    Status = gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index);
    if (!EFI_ERROR (Status)) {
      Status = gST->ConIn->ReadKeyStroke (gST->ConIn, &Key);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // A cursor-down key carries no character and prints as key 0 scan 2.
    ConsoleFormatPrint (u"check: key %u scan %u\r\n", (UINT32) Key.UnicodeChar, (UINT32) Key.ScanCode);
  }
  // An image loaded from its bytes alone has no volume to read or write, and that counts as
  // success.
  if (Loaded->DeviceHandle == NULL) {
    return EFI_SUCCESS;
  }
  Status = PrintInput (Loaded->DeviceHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return WriteOutput (Loaded->DeviceHandle, Runs);
}
