// Image starts and Execute.
#include "shell/core/execute.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "shell/core/command_line.h"
#include "shell/core/env_store.h"
#include "shell/core/executor.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/shell_strings.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"
#include "uefi/guids.h"

// Both paths must be set before Execute can nest; while either is NULL, lines run in this shell.
EFI_DEVICE_PATH_PROTOCOL *gShellImageDevicePath = NULL;
EFI_DEVICE_PATH_PROTOCOL *gShellImageFilePath = NULL;
BOOLEAN gShellNoNestOption = FALSE;

namespace {

// The shell's variables saved, and only Environment's pairs in force.
EFI_STATUS EnvironmentReplace (CHAR16 **Environment, LIST_NODE *Saved) {
  ListHeadInit (Saved);
  EFI_STATUS Status = EnvListLoad (Saved);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = EnvApplyPairs ((const CHAR16 *const *) Environment);
  // A caller owns Saved only after success. Here the list is freed at once, so a failed replace
  // must not be followed by EnvironmentRestore.
  if (EFI_ERROR (Status)) {
    EnvListFree (Saved);
  }
  return Status;
}

VOID EnvironmentRestore (LIST_NODE *Saved) {
  // A failed restore reaches only the debug assertion; the caller still returns the status of the
  // command it ran.
  EFI_STATUS Status = EnvListStore (Saved);
  ASSERT_EFI_ERROR (Status);
}

// Starts an image with a line.  KeepEscapes leaves "^#" for a nested shell
// to see (it turns them into '#' itself, after its comment cut).
EFI_STATUS ImageStart (EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *CommandLine,
                       CHAR16 **Environment, EFI_STATUS *StartStatus, BOOLEAN KeepEscapes) {
  if (DevicePath == NULL || ParentImageHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The image gets its own copy because undoing escapes edits the text in place, and because
  // LoadOptions points at it for as long as the image runs.
  CHAR16 *Options = ShellLibStrDup (CommandLine == NULL ? u"" : CommandLine);
  if (Options == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!KeepEscapes) {
    HashEscapesUndo (Options);
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage (FALSE, *ParentImageHandle, DevicePath, NULL, 0, &Image);
  if (EFI_ERROR (Status)) {
    // LoadImage can fail and still return a handle, as with EFI_SECURITY_VIOLATION, where the
    // image is loaded but may not be started.
    if (Image != NULL) {
      (VOID) gBS->UnloadImage (Image);  // what the loader kept
    }
    PoolFree (Options);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->OpenProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded, gImageHandle, NULL,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // Firmware loads applications into EfiLoaderCode memory and drivers into boot or runtime
  // services code, so the code type tells them apart before anything is started.
  if (!EFI_ERROR (Status) && Loaded->ImageCodeType != EfiLoaderCode) {
    // A driver would stay resident with nothing to stop it: it is refused,
    // and the caller hears so.
    if (gShellHiiHandle != NULL) {
      (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_IMAGE_NOT_APP, gShellHiiHandle);
    }
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR (Status)) {
    (VOID) gBS->UnloadImage (Image);
    PoolFree (Options);
    if (StartStatus != NULL) {
      *StartStatus = Status;
    }
    return Status;
  }
  ASSERT_AS (Loaded->LoadOptionsSize == 0, "LoadedImage->LoadOptionsSize == 0");
  Loaded->LoadOptions = Options;
  // The size is in bytes and includes the terminator: "ls" gives 6.
  Loaded->LoadOptionsSize = (UINT32) StrSize (Options);

  LIST_NODE SavedEnvironment;
  BOOLEAN EnvironmentSaved = FALSE;
  // From here on a failure no longer returns early. Each step runs only while Status is good, and
  // all paths meet at the release code at the end.
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters =
      (EFI_SHELL_PARAMETERS_PROTOCOL *) PoolAllocZeroed (sizeof (EFI_SHELL_PARAMETERS_PROTOCOL));
  if (Parameters == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR (Status) && Environment != NULL) {
    Status = EnvironmentReplace (Environment, &SavedEnvironment);
    EnvironmentSaved = !EFI_ERROR (Status);
  }
  if (!EFI_ERROR (Status)) {
    // The streams are borrowed from the shell's own record, so the cleanup below frees Argv and
    // the record but closes no handle.
    Parameters->StdIn = gShellParameters->StdIn;
    Parameters->StdOut = gShellParameters->StdOut;
    Parameters->StdErr = gShellParameters->StdErr;
    Status = SplitCommandLineToArgv (Options, TRUE, &Parameters->Argv, &Parameters->Argc);
  }
  CHAR16 *ImagePath = EFI_ERROR (Status) ? NULL : gShellProtocolRecord.GetFilePathFromDevicePath (DevicePath);
  if (!EFI_ERROR (Status) && ImagePath != NULL) {
    // An empty command line splits into no words, so an array of one slot is made to hold the
    // image's path.
    if (Parameters->Argc == 0) {
      Parameters->Argv = (CHAR16 **) PoolAllocZeroed (sizeof (CHAR16 *));
      if (Parameters->Argv == NULL) {
        PoolFree (ImagePath);
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Parameters->Argv[0] = ImagePath;
        Parameters->Argc = 1;
      }
    } else {
      // The typed first word gives way to the image's path, and the array takes ownership of it:
      // FreeCommandLineArgv later frees ImagePath with the other words.
      PoolFree (Parameters->Argv[0]);
      Parameters->Argv[0] = ImagePath;
    }
  }
  if (!EFI_ERROR (Status)) {
    // The record has to be on the image's handle before the start, since an application looks for
    // its parameters there as soon as it runs.
    Status = gBS->InstallProtocolInterface (&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, Parameters);
    ASSERT_EFI_ERROR (Status);
  }
  if (!EFI_ERROR (Status)) {
    // The image's result goes to *StartStatus alone, and Status stays EFI_SUCCESS even if the
    // application returns an error. Firmware unloads an application when it returns, so this
    // branch does not call UnloadImage.
    EFI_STATUS Started = gBS->StartImage (Image, NULL, NULL);
    if (StartStatus != NULL) {
      *StartStatus = Started;
    }
    // Some platforms delete an application's handle, and all on it, when it
    // returns: then the record is off already.
    EFI_STATUS Removed = gBS->UninstallProtocolInterface (Image, &gEfiShellParametersProtocolGuid, Parameters);
    if (EFI_ERROR (Removed)) {
      DEBUG ((DEBUG_INFO, "%a: the image's handle went with it (%r)\n", __func__, Removed));
    }
  } else {
    (VOID) gBS->UnloadImage (Image);
  }
  // The record is freed only after it was taken off the handle, so nobody can find it there once
  // its memory is gone.
  if (Parameters != NULL) {
    FreeCommandLineArgv (Parameters->Argv, Parameters->Argc);
    PoolFree (Parameters);
  }
  if (EnvironmentSaved) {
    EnvironmentRestore (&SavedEnvironment);
  }
  PoolFree (Options);
  return Status;
}

// "nonesting" as stored: TRUE when it reads "True" (any case).
BOOLEAN NoNestingSet () {
  UINTN Size = 0;
  // Asking with a size of 0 makes an existing variable answer EFI_BUFFER_TOO_SMALL and fill in
  // Size. Any other answer, such as EFI_NOT_FOUND, counts as not set.
  if (gRT->GetVariable (u"nonesting", &ShellVariableNamespaceGuid, NULL, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  // Stored texts have no terminator, so one zeroed character is added: the 8 bytes of "True" get a
  // buffer of 10, and StrLen then finds 4.
  CHAR16 *Value = (CHAR16 *) PoolAllocZeroed (Size + sizeof (CHAR16));
  if (Value == NULL) {
    return FALSE;
  }
  BOOLEAN Set = !EFI_ERROR (gRT->GetVariable (u"nonesting", &ShellVariableNamespaceGuid, NULL, &Size, Value)) &&
                StrLen (Value) == 4 && Ucs2CharToUpper (Value[0]) == u'T' && Ucs2CharToUpper (Value[1]) == u'R' &&
                Ucs2CharToUpper (Value[2]) == u'U' && Ucs2CharToUpper (Value[3]) == u'E';
  PoolFree (Value);
  return Set;
}

}  // namespace

EFI_STATUS ExecuteImageByDevicePath (EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                     const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartStatus) {
  return ImageStart (ParentImageHandle, DevicePath, CommandLine, Environment, StartStatus, FALSE);
}

EFI_STATUS EFIAPI Execute (EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                           EFI_STATUS *StatusCode) {
  if (CommandLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a device path to load a second copy from, the line runs here.
  BOOLEAN CanNest = gShellImageDevicePath != NULL && gShellImageFilePath != NULL;
  // Nesting is the default. It takes both "-nonest" and a "nonesting" that reads "True" to run the
  // line here; either one alone still starts a nested shell.
  if (CanNest && !(gShellNoNestOption && NoNestingSet ())) {
    EFI_DEVICE_PATH_PROTOCOL *Self = DevicePathAppend (gShellImageDevicePath, gShellImageFilePath);
    UINTN PrefixLength = StrLen (kNestedShellPrefix);
    // The prefix has 34 characters, so "ls" needs 34 + 2 + 1 = 37, or 74 bytes. The second copy
    // below brings the terminator along.
    CHAR16 *Line = (CHAR16 *) PoolAllocZeroed ((PrefixLength + StrLen (CommandLine) + 1) * sizeof (CHAR16));
    // This status stands if either allocation failed, and the frees below then release whichever
    // one succeeded.
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    if (Self != NULL && Line != NULL) {
      MemCopy (Line, kNestedShellPrefix, PrefixLength * sizeof (CHAR16));
      MemCopy (Line + PrefixLength, CommandLine, StrSize (CommandLine));
      // The nested shell reads the caller's line as it was written.
      Status = ImageStart (ParentImageHandle, Self, Line, Environment, StatusCode, TRUE);
    }
    if (Self != NULL) {
      PoolFree (Self);
    }
    if (Line != NULL) {
      PoolFree (Line);
    }
    return Status;
  }
  LIST_NODE Saved;
  BOOLEAN EnvironmentSaved = FALSE;
  if (Environment != NULL) {
    // Without nesting the pairs replace this shell's own variables while the line runs, so they
    // must be put back afterwards even when the line fails.
    EFI_STATUS Status = EnvironmentReplace (Environment, &Saved);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    EnvironmentSaved = TRUE;
  }
  EFI_STATUS Status = CommandLineExecutor (CommandLine, StatusCode);
  if (EnvironmentSaved) {
    EnvironmentRestore (&Saved);
  }
  return Status;
}
