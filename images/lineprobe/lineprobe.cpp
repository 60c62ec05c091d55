// Lineprobe: reads command lines through the shell's line editor, behind
// the console logger, as the shell's prompt loop does, and answers a few
// words, so the editor and the logger can be driven from a terminal:
//   lines N    prints N numbered rows
//   pages N    the same with page break on
//   slow N     prints N rows a fifth of a second apart; Ctrl-C stops it
//   exit       ends the run
// Anything else is answered "said: " and the line.  The volumes of the
// machine are mapped, the first is the current directory.
#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_in_ex.h"
#include "shell/core/buffer_list.h"
#include "shell/core/console_logger.h"
#include "shell/core/env_store.h"
#include "shell/core/file_adapters.h"
#include "shell/core/line_editor.h"
#include "shell/core/map_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/string_package.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "uefi/guids.h"

// Entry sets up the shell's libraries, the prompt strings, the console logger and the break event,
// then publishes the shell protocols on its own image handle and runs the prompt loop. The loop
// reads a line through the shell protocol's ReadFile and passes it to Run, which prints rows or
// echoes the line. Key callbacks reach a running command only through shared state: the
// ExecutionBreak event, which Rows polls, and the halt flag. Setup order matters, since the
// callbacks signal an event that must already exist, and teardown undoes the steps that succeeded.
extern "C" const EFI_GUID gImageFileGuid = {0x3C6E1A52, 0x7B0D, 0x4E2F, {0x9A, 0x41, 0x5D, 0x28, 0x6F, 0x13, 0xB7, 0x90}};

namespace {

constexpr EFI_GUID kPackageList = {0x3C6E1A53, 0x7B0D, 0x4E2F, {0x9A, 0x41, 0x5D, 0x28, 0x6F, 0x13, 0xB7, 0x90}};

// The zero and NULL row ends the table, because StringPackageArrayBuild is given no count.
const SHELL_STRING_ROW kStrings[] = {
  {6, u"%NPress ENTER to continue:%E"},
  {7, u"%NPress ENTER to continue or 'Q' break:%E"},
  {0, NULL},
};

EFI_SHELL_PARAMETERS_PROTOCOL mParameters;
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *mInputEx = NULL;
// One slot for each pairing of two characters with two Ctrl keys; another key in KeysRegister
// needs a larger array.
VOID *mNotifyHandles[4] = {};

// Ctrl-C asks the running command to stop, Ctrl-S pauses output.
EFI_STATUS EFIAPI KeyNotify (EFI_KEY_DATA *KeyData) {
  // The callback only signals the event. Rows notices it before its next row, so a command stops
  // between rows, not inside one.
  if (KeyData->Key.UnicodeChar == 0x0003) {
    return gBS->SignalEvent (gShellProtocolRecord.ExecutionBreak);
  }
  if (KeyData->Key.UnicodeChar == 0x0013) {
    gShellHaltOutput = TRUE;
  }
  return EFI_SUCCESS;
}

VOID KeysRegister () {
  // Without the extended input protocol the probe still runs, just without these keys; the NULL
  // also makes KeysUnregister skip its calls.
  if (EFI_ERROR (gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **) &mInputEx))) {
    mInputEx = NULL;
    return;
  }
  const CHAR16 Chars[] = {0x0003, 0x0013};
  // Left and right Ctrl are separate state bits, so each character is registered once for either
  // key.
  const UINT32 States[] = {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED,
                           EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED};
  UINTN Slot = 0;
  for (CHAR16 Char : Chars) {
    for (UINT32 State : States) {
      EFI_KEY_DATA Key = {};
      Key.Key.UnicodeChar = Char;
      Key.KeyState.KeyShiftState = State;
      mInputEx->RegisterKeyNotify (mInputEx, &Key, KeyNotify, &mNotifyHandles[Slot++]);
    }
  }
}

VOID KeysUnregister () {
  for (VOID *&Handle : mNotifyHandles) {
    if (mInputEx != NULL && Handle != NULL) {
      mInputEx->UnregisterKeyNotify (mInputEx, Handle);
    }
    Handle = NULL;
  }
}

// The number after a word, or 0.
UINTN NumberAfter (const CHAR16 *Line, const CHAR16 *Word) {
  const UINTN Length = StrLen (Word);
  // A matching prefix proves that Line has at least Length characters, so reading Line[Length]
  // stays within the string.
  if (StrnCompare (Line, Word, Length) != 0 || Line[Length] != u' ') {
    return 0;
  }
  UINTN Value = 0;
  return RETURN_ERROR (StrDecimalToUintnS (Line + Length + 1, NULL, &Value)) || Value > 10000 ? 0 : Value;
}

VOID Rows (UINTN Count, BOOLEAN Slowly) {
  for (UINTN Row = 1; Row <= Count; Row++) {
    // CheckEvent also clears a signaled event, so one Ctrl-C stops one command.
    if (gBS->CheckEvent (gShellProtocolRecord.ExecutionBreak) == EFI_SUCCESS) {
      ShellPrintAt (-1, -1, u"aborted\r\n");
      return;
    }
    // A print error ends the rows early and silently.
    if (EFI_ERROR (ShellPrintAt (-1, -1, Slowly ? u"tick %Lu\r\n" : u"row %Lu\r\n", (UINT64) Row))) {
      return;
    }
    if (Slowly) {
      gBS->Stall (200000);
    }
  }
}

// One command line; FALSE for "exit".
BOOLEAN Run (const CHAR16 *Line) {
  if (StrCompare (Line, u"exit") == 0) {
    return FALSE;
  }
  const UINTN Lines = NumberAfter (Line, u"lines");
  const UINTN Pages = NumberAfter (Line, u"pages");
  const UINTN Slow = NumberAfter (Line, u"slow");
  if (Lines != 0) {
    Rows (Lines, FALSE);
  } else if (Pages != 0) {
    // Page break is on for these rows alone, so the prompt and later commands print without it.
    gShellPageBreakEnabled = TRUE;
    Rows (Pages, FALSE);
    gShellPageBreakEnabled = FALSE;
  } else if (Slow != 0) {
    Rows (Slow, TRUE);
  } else {
    ShellPrintAt (-1, -1, u"said: %s\r\n", Line);
  }
  return TRUE;
}

VOID PromptLoop (CONSOLE_LOGGER_PRIVATE_DATA *Logger) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  gST->ConOut->QueryMode (gST->ConOut, (UINTN) gST->ConOut->Mode->Mode, &Columns, &Rows);
  // The buffer takes one screenful of characters: 80 by 25 gives 4000 bytes.
  const UINTN Size = Columns * Rows * sizeof (CHAR16);
  CHAR16 *Line = (CHAR16 *) PoolAlloc (Size);
  if (Line == NULL) {
    return;
  }
  for (BOOLEAN More = TRUE; More;) {
    LoggerPageBreakReset (Logger);
    // Without this, a Ctrl-C pressed after the last row would abort the next command at once.
    gBS->CheckEvent (gShellProtocolRecord.ExecutionBreak);  // a break of the last line is over
    gST->ConOut->SetCursorPosition (gST->ConOut, 0, (UINTN) gST->ConOut->Mode->CursorRow);
    ShellPrintAt (-1, -1, u"%Eline> %N");
    // ReadFile takes the capacity in bytes and returns the bytes read, so this is set again on
    // each pass.
    UINTN Read = Size;
    EFI_STATUS Status = gEfiShellProtocol->ReadFile (mParameters.StdIn, &Read, Line);
    if (EFI_ERROR (Status)) {
      break;
    }
    // The count is in bytes: a Read of 8 puts the terminator at Line[4].
    Line[Read / sizeof (CHAR16)] = 0;
    More = Run (Line);
    BufferToFreeListFree ();
  }
  PoolFree (Line);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LineprobeEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  EFI_STATUS Status = CommandLibConstructor ();
  // Each step runs only if the one before it succeeded, and Status keeps the first failure.
  if (EFI_ERROR (Status) || EFI_ERROR (Status = CommandLibInit ()) || EFI_ERROR (Status = EnvCacheLoad ())) {
    return Status;
  }
  UINT8 *Package = StringPackageArrayBuild (kStrings, "en-US");
  EFI_HII_HANDLE Hii = Package == NULL ? NULL : HiiPackagesRegister (&kPackageList, ImageHandle, Package, NULL);
  if (Package != NULL) {
    PoolFree (Package);
  }
  LineEditorSettingsInit (Hii);
  CONSOLE_LOGGER_PRIVATE_DATA *Logger = NULL;
  Status = ConsoleLoggerInstall (gShellLineEditor.LogScreenCount, &Logger);
  if (!EFI_ERROR (Status)) {
    mParameters.StdIn = &StdInFile;
    mParameters.StdOut = &StdOutFile;
    mParameters.StdErr = &StdErrFile;
    gShellParameters = &mParameters;
    // Type 0 has no notify function, which lets CheckEvent poll the event.
    Status = gBS->CreateEvent (0, 0, NULL, NULL, &gShellProtocolRecord.ExecutionBreak);
  }
  // Starting from a non-NULL handle adds the protocols to the image's handle instead of creating a
  // new one.
  EFI_HANDLE Handle = ImageHandle;
  if (!EFI_ERROR (Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces (&Handle, &gEfiShellProtocolGuid, &gShellProtocolRecord,
                                                     &gEfiShellParametersProtocolGuid, &mParameters, NULL);
  }
  if (!EFI_ERROR (Status)) {
    Status = ShellLibBind (ImageHandle, SystemTable);
    if (!EFI_ERROR (Status)) {
      BuildInitialMaps ();
      SetCurDir (NULL, u"fs0:\\");
      KeysRegister ();
      gST->ConOut->ClearScreen (gST->ConOut);
      PromptLoop (Logger);
      // The callbacks go before the event they signal is closed.
      KeysUnregister ();
      ShellLibUnbind (ImageHandle);
      MapListFree ();
    }
    gBS->UninstallMultipleProtocolInterfaces (ImageHandle, &gEfiShellProtocolGuid, &gShellProtocolRecord,
                                              &gEfiShellParametersProtocolGuid, &mParameters, NULL);
  }
  // The event is still NULL if the logger failed to install.
  if (gShellProtocolRecord.ExecutionBreak != NULL) {
    gBS->CloseEvent (gShellProtocolRecord.ExecutionBreak);
    gShellProtocolRecord.ExecutionBreak = NULL;
  }
  if (Logger != NULL) {
    ConsoleLoggerUninstall (Logger);
  }
  LineEditorSettingsFree ();
  if (Hii != NULL) {
    HiiPackagesRemove (Hii);
  }
  BufferToFreeListFree ();
  EnvCacheFree ();
  CommandLibDestructor ();
  return Status;
}
