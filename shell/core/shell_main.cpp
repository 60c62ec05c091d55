// ShellMain and the key notify.
#include "shell/core/shell_main.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "shell/core/buffer_list.h"
#include "shell/core/command_line.h"
#include "shell/core/command_sets.h"
#include "shell/core/env_store.h"
#include "shell/core/execute.h"
#include "shell/core/executor.h"
#include "shell/core/file_adapters.h"
#include "shell/core/map_list.h"
#include "shell/core/script_runner.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/shell_strings.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"
#include "uefi/guids.h"

// Brings a shell up on an image, runs a start-up script or the given command, reads prompt lines
// until an exit is requested, and takes everything down again. ShellMain clears the one state
// record, notes whether another shell's parameters are on the image, then calls Run and CleanUp.
// Run acquires things in a fixed order and records them in mShell; CleanUp tests those records, so
// an early return in Run needs no unwinding of its own. Option bits set early steer the later
// steps. The key notify runs beside all this and reaches running commands through the
// execution-break event.
SHELL_CONSOLE_SEAMS gShellConsoleSeams = {};
// Holds the ShellOption bits. OptionsParse sets them from the words, and also adds
// ShellOptionNoStartup itself when a command is given.
UINT16 gShellOptions = 0;

namespace {

// Another shell's protocol instance this shell stands in for.
struct OLD_SHELL {
  LIST_NODE Link;
  // The pointer that was installed on Handle before ours; clean-up needs both to put the other
  // shell's instance back.
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
};

// Two calls of KeysRegister, for Ctrl-C and Ctrl-S, each with two characters and two Control keys:
// 2 * 2 * 2 = 8 slots.
constexpr UINTN kKeyNotifyCount = 8;

// One record for the whole run, zeroed by ShellMain. The BOOLEAN fields are set only after their
// step succeeded, and CleanUp reads them to know what has to be undone.
struct SHELL_STATE {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewParameters;
  // NULL when no shell parameters were on the image handle at the start, which makes this the root
  // shell. Otherwise it is the record to reinstall at the end.
  EFI_SHELL_PARAMETERS_PROTOCOL *OldParameters;
  BOOLEAN ParametersInstalled;
  BOOLEAN ProtocolPublished;
  BOOLEAN StringsRegistered;
  BOOLEAN LoggerInstalled;
  BOOLEAN EnvironmentLoaded;
  LIST_NODE OldShellList;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx;
  VOID *KeyNotifyHandles[kKeyNotifyCount];
  UINTN Countdown;
  CHAR16 *StartFile;
  // The words after StartFile joined by spaces, used only when CommandText is NULL.
  CHAR16 *FileOptions;
  // The image's own text, and where the given command starts in it.
  CHAR16 *OptionText;
  // Points into OptionText and is not freed by itself, so OptionText has to live until the given
  // command has run.
  const CHAR16 *CommandText;
  // -noconsolein's input, and the console input it replaced.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedConIn;
  EFI_HANDLE SavedConInHandle;
  EFI_EVENT NoKeyEvent;  // never signalled
};

SHELL_STATE mShell;

// ---- an input that never has a key (-noconsolein) ----

EFI_STATUS EFIAPI NoKeyReset (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
// EFI_NOT_READY is the usual answer when no key is waiting, so code that polls for keys carries on
// as with an idle keyboard.
EFI_STATUS EFIAPI NoKeyRead (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *) { return EFI_NOT_READY; }
// WaitForKey is filled in by Run, which creates the event before it puts this record into the
// system table.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL mNoKeyInput = {NoKeyReset, NoKeyRead, NULL};

// ---- options ----

struct OPTION_NAME {
  const CHAR16 *Name;
  UINT16 Bit;
};
// Names are compared whole and without case, so "-nostartup" is not taken for "-startup" and the
// search can stop at the first match.
const OPTION_NAME kOptionNames[] = {
  {u"-startup", ShellOptionStartup},         {u"-nostartup", ShellOptionNoStartup},
  {u"-noconsoleout", ShellOptionNoConsoleOut}, {u"-noconsolein", ShellOptionNoConsoleIn},
  {u"-nointerrupt", ShellOptionNoInterrupt}, {u"-nomap", ShellOptionNoMap},
  {u"-noversion", ShellOptionNoVersion},     {u"-delay", ShellOptionDelay},
  {u"-exit", ShellOptionExit},               {u"-nonest", ShellOptionNoNest},
};

INTN NameCollate (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  // The library's own comparison stands in when there is no collation protocol. The casts are
  // needed because StriColl takes non-const texts.
  return Collation != NULL ? Collation->StriColl (Collation, (CHAR16 *) First, (CHAR16 *) Second)
                           : ShellLibStriColl (First, Second);
}

// "-delay"'s value: decimal, or hexadecimal with "0x", after an optional
// ':'.  FALSE when the text is no number.
BOOLEAN DelayValue (const CHAR16 *Text, UINTN *Value) {
  if (*Text == u':') {
    Text++;
  }
  BOOLEAN Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  if (Hex) {
    Text += 2;
  }
  // Refuses an empty text as well as a ":" or "0x" with no digits behind it.
  if (*Text == 0) {
    return FALSE;
  }
  UINTN Result = 0;
  for (; *Text != 0; Text++) {
    UINTN Digit;
    CHAR16 C = *Text;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (Hex && Ucs2CharToUpper (C) >= u'A' && Ucs2CharToUpper (C) <= u'F') {
      Digit = Ucs2CharToUpper (C) - u'A' + 10;
    } else {
      return FALSE;
    }
    UINTN Base = Hex ? 16 : 10;
    // Tests for overflow before it can happen. If the maximum were 255 in base 10, digit 6 would
    // give (255 - 6) / 10 = 24, so 25 is refused (256) while 24 passes; digit 5 gives 25, so 255
    // itself still fits.
    if (Result > (MAX_UINTN - Digit) / Base) {
      return FALSE;
    }
    // For "0x1F" Result is 1 after the first digit and 1 * 16 + 15 = 31 after the second. *Value
    // is written only once the whole text has passed, so a refused text leaves the caller's value
    // alone.
    Result = Result * Base + Digit;
  }
  *Value = Result;
  return TRUE;
}

// Appends Word (in quotes when it holds a space) to *Text after a space.
EFI_STATUS WordAppend (CHAR16 **Text, UINTN *Size, const CHAR16 *Word) {
  // The quotes keep a word with a space together when the joined text is split again: "a" followed
  // by "b c" becomes a "b c".
  BOOLEAN Quote = StrStr (Word, u" ") != NULL;
  if ((*Text != NULL && StrAppendGrow (Text, Size, u" ", 0) == NULL) ||
      (Quote && StrAppendGrow (Text, Size, u"\"", 0) == NULL) || StrAppendGrow (Text, Size, Word, 0) == NULL ||
      (Quote && StrAppendGrow (Text, Size, u"\"", 0) == NULL)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The text from word Index of the image's own text on, as it was written:
// escapes and quotes reach the command untouched.
const CHAR16 *TextFromWord (const CHAR16 *Text, UINTN Index) {
  if (Text == NULL) {
    return NULL;
  }
  // No word can be longer than the text it is taken from, so one scratch buffer of the full size
  // serves every word.
  UINTN Size = StrSize (Text);
  CHAR16 *Word = (CHAR16 *) PoolAllocZeroed (Size);
  if (Word == NULL) {
    return NULL;
  }
  const CHAR16 *Cursor = Text;
  // Each call moves Cursor past one word, and the copied word itself is not used. For shell.efi
  // -nomap echo "a b" and Index 2, the result starts at echo with the quotes still in place.
  for (UINTN Skipped = 0; Skipped < Index && Cursor != NULL; Skipped++) {
    if (EFI_ERROR (NextCommandWord (TRUE, Size, Word, &Cursor))) {
      Cursor = NULL;
    }
  }
  PoolFree (Word);
  while (Cursor != NULL && (*Cursor == u' ' || *Cursor == u'\t')) {
    Cursor++;
  }
  // NULL also stands for nothing left; StartupRun then rebuilds the line from StartFile and
  // FileOptions.
  return Cursor != NULL && *Cursor != 0 ? Cursor : NULL;
}

// Options are recognised only up to the first word that is not one. That word becomes StartFile,
// and whatever follows belongs to the command, even a word such as "-exit". Needs the collation
// and the strings to be set up already, for comparing names and for reporting a bad option.
EFI_STATUS OptionsParse (EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  gShellOptions = 0;
  mShell.Countdown = 5;
  // Lives outside the loop because the size goes with the FileOptions buffer, which grows over
  // several passes.
  UINTN FileOptionsSize = 0;
  for (UINTN Index = 0; Index < Parameters->Argc; Index++) {
    const CHAR16 *Argument = Parameters->Argv[Index];
    if (mShell.StartFile != NULL) {
      if (EFI_ERROR (WordAppend (&mShell.FileOptions, &FileOptionsSize, Argument))) {
        return EFI_OUT_OF_RESOURCES;
      }
      continue;
    }
    BOOLEAN Known = FALSE;
    for (const OPTION_NAME &Option : kOptionNames) {
      if (NameCollate (Argument, Option.Name) == 0) {
        gShellOptions |= Option.Bit;
        Known = TRUE;
        UINTN Delay = 0;
        // The next word is consumed only if it is a number. "-delay 3 foo" sets the countdown to 3
        // and skips the 3; with "-delay foo" the countdown stays 5 and foo becomes the start file.
        if (Option.Bit == ShellOptionDelay && Index + 1 < Parameters->Argc &&
            DelayValue (Parameters->Argv[Index + 1], &Delay)) {
          mShell.Countdown = Delay;
          Index++;
        }
        break;
      }
    }
    if (Known) {
      continue;
    }
    // Tested before the check for the image's own name, so an unknown option is refused even as
    // the first word.
    if (Argument[0] == u'-') {
      if (gShellHiiHandle != NULL) {
        (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_GEN_PARAM_INV, gShellHiiHandle, Argument);
      }
      return EFI_INVALID_PARAMETER;
    }
    // Options were looked for first, so load options that begin with "-nomap" instead of an image
    // name still take effect; only a first word that is no option is skipped.
    if (Index == 0) {
      continue;  // the image's own name
    }
    UINTN StartSize = 0;
    if (EFI_ERROR (WordAppend (&mShell.StartFile, &StartSize, Argument))) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A given command takes the place of the start-up script. An explicit "-startup" still wins,
    // because StartupRun looks at that bit as well.
    gShellOptions |= ShellOptionNoStartup;
    mShell.CommandText = TextFromWord (mShell.OptionText, Index);
  }
  // Done after the loop so that it outranks "-delay" wherever the two stand on the line.
  if ((gShellOptions & ShellOptionNoInterrupt) != 0) {
    mShell.Countdown = 0;
  }
  return EFI_SUCCESS;
}

// ---- parameters and protocol ----

// The image's text: "ShellOpt" with the load options over its start, or
// the load options alone.  NULL when there is neither.
EFI_STATUS OptionTextRead (EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR16 **Text) {
  *Text = NULL;
  UINTN OptSize = 0;
  // With no buffer and a size of 0 the call only asks: EFI_BUFFER_TOO_SMALL means that the
  // variable exists, and OptSize then holds its size in bytes.
  EFI_STATUS Status = gRT->GetVariable (u"ShellOpt", &ShellVariableNamespaceGuid, NULL, &OptSize, NULL);
  ASSERT_AS (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_NOT_FOUND || Status == EFI_SUCCESS,
             "Status == EFI_BUFFER_TOO_SMALL || Status == EFI_NOT_FOUND");
  UINTN LoadSize = Loaded->LoadOptions != NULL ? Loaded->LoadOptionsSize : 0;
  UINT8 *Buffer = NULL;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The extra CHAR16 in the zeroed buffer is the terminator, since neither the variable nor the
    // load options has to end in one.
    Buffer = (UINT8 *) PoolAllocZeroed (OptSize + LoadSize + sizeof (CHAR16));
    if (Buffer == NULL || EFI_ERROR (gRT->GetVariable (u"ShellOpt", &ShellVariableNamespaceGuid, NULL, &OptSize,
                                                      Buffer))) {
      if (Buffer != NULL) {
        PoolFree (Buffer);
      }
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (LoadSize != 0) {
    Buffer = (UINT8 *) PoolAllocZeroed (LoadSize + sizeof (CHAR16));
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Buffer != NULL && LoadSize != 0) {
    // An odd last byte is dropped so that no half character enters the text: 7 bytes of load
    // options copy 6.
    MemCopy (Buffer, Loaded->LoadOptions, LoadSize & ~(UINTN) 1);
  }
  *Text = (CHAR16 *) Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS ParametersInstall (EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  mShell.NewParameters = (EFI_SHELL_PARAMETERS_PROTOCOL *) PoolAllocZeroed (sizeof (EFI_SHELL_PARAMETERS_PROTOCOL));
  if (mShell.NewParameters == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = OptionTextRead (Loaded, &mShell.OptionText);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Without any text Argc stays 0, and OptionsParse then leaves its defaults standing.
  if (mShell.OptionText != NULL) {
    Status = SplitCommandLineToArgv (mShell.OptionText, TRUE, &mShell.NewParameters->Argv, &mShell.NewParameters->Argc);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if (mShell.OldParameters == NULL) {
    mShell.NewParameters->StdIn = &StdInFile;
    mShell.NewParameters->StdOut = &StdOutFile;
    mShell.NewParameters->StdErr = &StdErrFile;
    Status = gBS->InstallProtocolInterface (&ImageHandle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            mShell.NewParameters);
  } else {
    // A nested shell takes over the streams of the shell that started it, so a redirection made
    // there also covers what runs here.
    mShell.NewParameters->StdIn = mShell.OldParameters->StdIn;
    mShell.NewParameters->StdOut = mShell.OldParameters->StdOut;
    mShell.NewParameters->StdErr = mShell.OldParameters->StdErr;
    Status = gBS->ReinstallProtocolInterface (ImageHandle, &gEfiShellParametersProtocolGuid, mShell.OldParameters,
                                              mShell.NewParameters);
  }
  ASSERT_EFI_ERROR (Status);
  // Tells CleanUp whether the handle has to be put back; the record and its Argv are freed in
  // either case.
  mShell.ParametersInstalled = !EFI_ERROR (Status);
  gShellParameters = mShell.NewParameters;
  return Status;
}

EFI_STATUS ProtocolPublish (EFI_HANDLE ImageHandle) {
  // An event of type 0 has no notify function: it is signalled by ShellKeyNotify and polled with
  // CheckEvent. It is created before the record is published because the record carries it.
  EFI_STATUS Status = gBS->CreateEvent (0, 0, NULL, NULL, &gShellProtocolRecord.ExecutionBreak);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiShellProtocolGuid, NULL, &Count, &Handles);
  if (!EFI_ERROR (Status) && Count != 0) {
    // Every handle that already has a shell protocol gets our record in place of its own, so
    // callers that look the protocol up reach this shell while it runs. The loop ends at the first
    // failure.
    for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
      OLD_SHELL *Old = (OLD_SHELL *) PoolAllocZeroed (sizeof (OLD_SHELL));
      Status = Old == NULL ? EFI_OUT_OF_RESOURCES
                           : gBS->HandleProtocol (Handles[Index], &gEfiShellProtocolGuid, (VOID **) &Old->Interface);
      if (!EFI_ERROR (Status)) {
        Old->Handle = Handles[Index];
        Status = gBS->ReinstallProtocolInterface (Old->Handle, &gEfiShellProtocolGuid, Old->Interface,
                                                  &gShellProtocolRecord);
      }
      // A node that failed never reached OldShellList, so clean-up would not find it and it is
      // freed here.
      if (EFI_ERROR (Status)) {
        if (Old != NULL) {
          PoolFree (Old);
        }
      } else {
        ListInsertAtTail (&mShell.OldShellList, &Old->Link);
      }
    }
  } else {
    // With no other instance present the record goes on the image's own handle. OldShellList then
    // stays empty, and that is how ShellProtocolCleanUp tells the two cases apart.
    Status = gBS->InstallProtocolInterface (&ImageHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &gShellProtocolRecord);
  }
  if (Handles != NULL) {
    gBS->FreePool (Handles);
  }
  ASSERT_EFI_ERROR (Status);
  mShell.ProtocolPublished = !EFI_ERROR (Status);
  gShellCoreSeams.Execute = Execute;
  return Status;
}

// Puts the other shells' instances back, or takes ours off the image.
VOID ShellProtocolCleanUp (EFI_HANDLE ImageHandle) {
  if (IsListEmpty (&mShell.OldShellList)) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface (ImageHandle, &gEfiShellProtocolGuid, &gShellProtocolRecord);
    ASSERT_EFI_ERROR (Status);
    return;
  }
  while (!IsListEmpty (&mShell.OldShellList)) {
    OLD_SHELL *Old = BASE_CR (GetFirstNode (&mShell.OldShellList), OLD_SHELL, Link);
    ListUnlinkNode (&Old->Link);
    EFI_STATUS Status =
        gBS->ReinstallProtocolInterface (Old->Handle, &gEfiShellProtocolGuid, &gShellProtocolRecord, Old->Interface);
    ASSERT_EFI_ERROR (Status);
    PoolFree (Old);
  }
}

// ---- keys ----

EFI_STATUS KeysRegister (CHAR16 Letter, CHAR16 Control) {
  // A console without the extended input protocol is not an error: the user is told, and the shell
  // goes on without these keys.
  if (mShell.TextInEx == NULL) {
    if (gShellHiiHandle != NULL) {
      (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_NO_IN_EX, gShellHiiHandle);
    }
    return EFI_SUCCESS;
  }
  if (gShellProtocolRecord.ExecutionBreak == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Left and right Control are different shift states, and a registration is for one state, so
  // each side needs its own.
  const UINT32 States[] = {EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED,
                           EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED};
  // The key can arrive as the letter with a Control state or as the control character, 0x0003 for
  // Ctrl-C; ShellKeyNotify accepts both.
  const CHAR16 Characters[] = {Letter, Control};
  for (CHAR16 Character : Characters) {
    for (UINT32 State : States) {
      // Looks for the first free slot because the array is shared by both calls: after four
      // registrations for Ctrl-C, those for Ctrl-S start at slot 4.
      UINTN Slot = 0;
      while (Slot < kKeyNotifyCount && mShell.KeyNotifyHandles[Slot] != NULL) {
        Slot++;
      }
      if (Slot == kKeyNotifyCount) {
        return EFI_OUT_OF_RESOURCES;
      }
      EFI_KEY_DATA Key = {};
      Key.Key.UnicodeChar = Character;
      Key.KeyState.KeyShiftState = State;
      EFI_STATUS Status =
          mShell.TextInEx->RegisterKeyNotify (mShell.TextInEx, &Key, ShellKeyNotify, &mShell.KeyNotifyHandles[Slot]);
      // Handles registered before the failure stay in the array, where CleanUp unregisters them.
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

// ---- start-up script ----

VOID CursorToLineStart () {
  (VOID) gST->ConOut->SetCursorPosition (gST->ConOut, 0, (UINTN) gST->ConOut->Mode->CursorRow);
}

// Counts down; FALSE when ESC was pressed (the script is skipped).
BOOLEAN Countdown () {
  (VOID) gST->ConOut->EnableCursor (gST->ConOut, FALSE);
  EFI_INPUT_KEY Key = {};
  BOOLEAN KeyRead = FALSE;
  // With a countdown of 5 the question shows 5, 4, 3, 2, 1 with a pause after each. A countdown of
  // 0 skips the loop, so no key is read and the script runs at once.
  for (UINTN Left = mShell.Countdown; Left != 0 && !KeyRead; Left--) {
    CursorToLineStart ();
    if (gShellHiiHandle != NULL) {
      (VOID) ShellPrintHiiAt (0, gST->ConOut->Mode->CursorRow, NULL, STR_SHELL_STARTUP_QUESTION, gShellHiiHandle,
                              (UINT32) Left);
    }
    // The time is in microseconds, so one pass takes a second. A key is looked for only after the
    // pause and can wait that long for its effect.
    gBS->Stall (1000000);
    if ((gShellOptions & ShellOptionNoConsoleIn) == 0) {
      KeyRead = !EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key));
    }
  }
  // Moves off the question's line, which exists only if the loop ran at least once.
  if (mShell.Countdown != 0 && gShellHiiHandle != NULL) {
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_CRLF, gShellHiiHandle);
  }
  (VOID) gST->ConOut->EnableCursor (gST->ConOut, TRUE);
  // Any key ends the wait, but only a plain ESC skips the script; another key just starts it
  // sooner.
  return !(KeyRead && Key.ScanCode == SCAN_ESC && Key.UnicodeChar == 0);
}

// The start-up script beside the image, else in the current directory or
// along "path".  Pool, or NULL when there is none.
CHAR16 *StartupScriptFind () {
  CHAR16 *Found = NULL;
  if (gShellImageDevicePath != NULL && gShellImageFilePath != NULL) {
    // GetMapFromDevicePath takes the address of the pointer and may move it, so Copy keeps the
    // start of the duplicate for freeing.
    EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePathDuplicate (gShellImageDevicePath);
    EFI_DEVICE_PATH_PROTOCOL *Copy = Walker;
    const CHAR16 *Maps = Walker == NULL ? NULL : GetMapFromDevicePath (&Walker);
    if (Maps != NULL) {
      // A private copy, because the list of names is cut at its first semicolon: "fs0:;hd0a:"
      // becomes "fs0:".
      CHAR16 *Home = ShellLibStrDup (Maps);
      if (Home != NULL) {
        CHAR16 *Semicolon = StrStr (Home, u";");
        if (Semicolon != NULL) {
          *Semicolon = 0;
        }
        (VOID) EnvSetVariable (u"homefilesystem", Home, TRUE);  // informational
        EFI_DEVICE_PATH_PROTOCOL *Full = DevicePathAppend (gShellImageDevicePath, gShellImageFilePath);
        CHAR16 *ImagePath = Full == NULL ? NULL : gShellProtocolRecord.GetFilePathFromDevicePath (Full);
        if (Full != NULL) {
          PoolFree (Full);
        }
        if (ImagePath != NULL) {
          CHAR16 *Slash = NULL;
          for (CHAR16 *At = ImagePath; *At != 0; At++) {
            Slash = *At == u'\\' ? At : Slash;
          }
          if (Slash != NULL) {
            Slash[1] = 0;
            UINTN Size = StrSize (ImagePath);
            Found = StrAppendGrow (&ImagePath, &Size, u"startup.nsh", 0);
            // On success the grown buffer belongs to Found, and clearing ImagePath keeps the code
            // below from freeing it.
            ImagePath = Found == NULL ? ImagePath : NULL;
          }
          if (ImagePath != NULL) {
            PoolFree (ImagePath);
          }
        }
        PoolFree (Home);
      }
    }
    if (Copy != NULL) {
      PoolFree (Copy);
    }
  }
  // The path was only put together, not checked. If no such file exists it is dropped and the
  // search below takes over.
  if (Found != NULL && ShellPathIsFile (Found) != EFI_SUCCESS) {
    PoolFree (Found);
    Found = NULL;
  }
  return Found != NULL ? Found : ShellSearchPath (u"startup.nsh");
}

EFI_STATUS StartupRun () {
  BOOLEAN Given = mShell.StartFile != NULL;
  // The script path is taken when "-startup" is given or when there is no command to run.
  BOOLEAN StartupWanted = (gShellOptions & ShellOptionStartup) != 0 || !Given;
  if (StartupWanted) {
    // "-nostartup" counts only without "-startup". It is a normal outcome, like a pressed ESC or a
    // missing script, so EFI_SUCCESS is returned and the prompt follows.
    if ((gShellOptions & ShellOptionNoStartup) != 0 && (gShellOptions & ShellOptionStartup) == 0) {
      return EFI_SUCCESS;
    }
    if (!Countdown ()) {
      return EFI_SUCCESS;
    }
    CHAR16 *Script = StartupScriptFind ();
    if (Script == NULL) {
      return EFI_SUCCESS;
    }
    CHAR16 *Full = ShellFullPath (Script);
    const CHAR16 *Path = Full != NULL ? Full : Script;
    EFI_STATUS Status = ScriptRunner (Path, Path, gShellParameters);
    if (Full != NULL) {
      PoolFree (Full);
    }
    PoolFree (Script);
    return Status;
  }
  // The given command as it was written; rebuilt from its words when the
  // text is not at hand.
  CHAR16 *Line = NULL;
  UINTN Size = 0;
  if (mShell.CommandText != NULL) {
    Line = StrAppendGrow (&Line, &Size, mShell.CommandText, 0);
  } else {
    Line = StrAppendGrow (&Line, &Size, mShell.StartFile, 0);
    if (Line != NULL && mShell.FileOptions != NULL &&
        (StrAppendGrow (&Line, &Size, u" ", 0) == NULL || StrAppendGrow (&Line, &Size, mShell.FileOptions, 0) == NULL)) {
      PoolFree (Line);
      Line = NULL;
    }
  }
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS CommandStatus = EFI_SUCCESS;
  // Two results come back: Status says whether the line could be run, CommandStatus what the
  // command itself returned.
  EFI_STATUS Status = CommandLineExecutor (Line, &CommandStatus);
  PoolFree (Line);
  // An exit the command asked for itself keeps its code.
  if ((gShellOptions & ShellOptionExit) != 0 && !ShellCommandGetExit ()) {
    // For "-exit": a failure to run the line outranks the command's own status as the exit code.
    RequestShellExit (BatchIsActive (), EFI_ERROR (Status) ? Status : CommandStatus);
  }
  return Status;
}

// ---- the prompt loop ----

// A plain line from the console keys, while no line editor answers the
// standard input: printable keys, backspace, Enter.
EFI_STATUS ConsoleLineRead (CHAR16 *Buffer, UINTN *Size) {
  // *Size counts bytes, on entry the room and on return the line without a terminator. For an 80
  // by 25 screen, 4000 bytes make a Limit of 2000 characters.
  UINTN Limit = *Size / sizeof (CHAR16);
  if (Limit == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Length = 0;
  for (;;) {
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    EFI_INPUT_KEY Key = {};
    // The event can fire without a key that can be read, so the loop simply waits again.
    if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      (VOID) gST->ConOut->OutputString (gST->ConOut, (CHAR16 *) u"\r\n");
      *Size = Length * sizeof (CHAR16);
      return EFI_SUCCESS;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      // With an empty line nothing is echoed, so backspace cannot wipe out the prompt.
      if (Length != 0) {
        Length--;
        (VOID) gST->ConOut->OutputString (gST->ConOut, (CHAR16 *) u"\b \b");
      }
      continue;
    }
    // Keys without a character, such as the arrows, carry 0 and fall below the space. Once Limit -
    // 1 characters are in, further keys are dropped without an echo, while Enter and backspace
    // still work.
    if (Key.UnicodeChar >= u' ' && Length + 1 < Limit) {
      Buffer[Length++] = Key.UnicodeChar;
      CHAR16 Echo[2] = {Key.UnicodeChar, 0};
      (VOID) gST->ConOut->OutputString (gST->ConOut, Echo);
    }
  }
}

VOID PromptLoop () {
  // Counts failures in a row: any line that is read sets it back to 0, and the sixteenth failure
  // without one ends the loop.
  UINTN Failures = 0;
  while (!ShellCommandGetExit ()) {
    BufferToFreeListFree ();
    gShellPageBreakEnabled = FALSE;
    if (gShellConsoleSeams.LoggerPageBreakReset != NULL) {
      gShellConsoleSeams.LoggerPageBreakReset ();
    }
    // Used as they stand if QueryMode does not fill them in.
    UINTN Columns = 80, Rows = 25;
    (VOID) gST->ConOut->QueryMode (gST->ConOut, (UINTN) gST->ConOut->Mode->Mode, &Columns, &Rows);
    UINTN Size = Columns * Rows * sizeof (CHAR16);
    // A line may fill a whole screen, 80 * 25 * 2 = 4000 bytes by default. The extra CHAR16 leaves
    // room for the terminator written at index Size / 2 when the read fills the buffer.
    CHAR16 *Buffer = (CHAR16 *) PoolAllocZeroed (Size + sizeof (CHAR16));
    if (Buffer == NULL) {
      continue;
    }
    LIST_NODE Saved;
    BufferListSave (&Saved);
    CursorToLineStart ();
    ShellPromptPrint ();
    EFI_STATUS Status = gShellProtocolRecord.ReadFile (gShellParameters->StdIn, &Size, Buffer);
    // Only the shell's own console input falls back to the plain key reader; a standard input that
    // came from elsewhere keeps its error.
    if (Status == EFI_UNSUPPORTED && gShellParameters->StdIn == (SHELL_FILE_HANDLE) &StdInFile) {
      Status = ConsoleLineRead (Buffer, &Size);
    }
    if (!EFI_ERROR (Status)) {
      Failures = 0;
      (VOID) gBS->CheckEvent (gShellProtocolRecord.ExecutionBreak);  // a break before the line is not for it
      Buffer[Size / sizeof (CHAR16)] = 0;
      (VOID) CommandLineExecutor (Buffer, NULL);  // the executor reported its failures
    } else if (++Failures == 16) {
      // An input that keeps failing would spin here for ever.
      DEBUG ((DEBUG_ERROR, "%a: standard input fails: %r\n", __func__, Status));
      // The break leaves the loop before the restore and the free at its end, so both are done
      // here as well.
      BufferListRestore (&Saved);
      PoolFree (Buffer);
      break;
    }
    BufferListRestore (&Saved);
    PoolFree (Buffer);
  }
}

// ---- clean-up ----

VOID CleanUp (EFI_HANDLE ImageHandle) {
  if (gShellImageDevicePath != NULL) {
    PoolFree (gShellImageDevicePath);
    gShellImageDevicePath = NULL;
  }
  if (gShellImageFilePath != NULL) {
    PoolFree (gShellImageFilePath);
    gShellImageFilePath = NULL;
  }
  // Puts the console back before its replacement event is closed below. The system table carries a
  // checksum over its fields, so it has to be computed anew after a pointer changes.
  if (mShell.SavedConIn != NULL) {
    gST->ConIn = mShell.SavedConIn;
    gST->ConsoleInHandle = mShell.SavedConInHandle;
    SystemTableCrcUpdate ();
  }
  if (mShell.NoKeyEvent != NULL) {
    gBS->CloseEvent (mShell.NoKeyEvent);
  }
  if (mShell.NewParameters != NULL) {
    if (mShell.ParametersInstalled) {
      // The reverse of ParametersInstall: a nested shell gives the handle back its earlier record,
      // a root shell removes its own. This comes before the record is freed, so the handle never
      // points at freed memory.
      EFI_STATUS Status =
          mShell.OldParameters != NULL
              ? gBS->ReinstallProtocolInterface (ImageHandle, &gEfiShellParametersProtocolGuid, mShell.NewParameters,
                                                 mShell.OldParameters)
              : gBS->UninstallProtocolInterface (ImageHandle, &gEfiShellParametersProtocolGuid, mShell.NewParameters);
      ASSERT_EFI_ERROR (Status);
    }
    FreeCommandLineArgv (mShell.NewParameters->Argv, mShell.NewParameters->Argc);
    PoolFree (mShell.NewParameters);
    gShellParameters = NULL;
  }
  if (mShell.ProtocolPublished) {
    // Only the root shell clears "cwd"; a nested one leaves it to the shell that goes on running.
    if (gShellIsRootShell) {
      (VOID) EnvSetVariable (u"cwd", NULL, TRUE);  // nothing to keep
    }
    ShellProtocolCleanUp (ImageHandle);
  }
  // Closed only after the record that carries the event has been taken off the handles. The key
  // notifies are still registered at this point, and with the field at NULL ShellKeyNotify answers
  // EFI_UNSUPPORTED instead of signalling.
  if (gShellProtocolRecord.ExecutionBreak != NULL) {
    gBS->CloseEvent (gShellProtocolRecord.ExecutionBreak);
    gShellProtocolRecord.ExecutionBreak = NULL;
  }
  for (VOID *&Handle : mShell.KeyNotifyHandles) {
    if (Handle != NULL && mShell.TextInEx != NULL) {
      (VOID) mShell.TextInEx->UnregisterKeyNotify (mShell.TextInEx, Handle);  // the console may be gone
    }
    Handle = NULL;
  }
  gShellCoreSeams.Execute = NULL;
  BufferToFreeListFree ();
  ASSERT_AS (IsListEmpty (ShellSplitList ()), "IsListEmpty (&ShellInfoObject.SplitList.Link)");
  if (mShell.StartFile != NULL) {
    PoolFree (mShell.StartFile);
  }
  if (mShell.FileOptions != NULL) {
    PoolFree (mShell.FileOptions);
  }
  if (mShell.OptionText != NULL) {
    PoolFree (mShell.OptionText);
  }
  MapListFree ();
  if (mShell.StringsRegistered) {
    ShellStringsUnregister ();
  }
  if (mShell.LoggerInstalled && gShellConsoleSeams.LoggerUninstall != NULL) {
    (VOID) gShellConsoleSeams.LoggerUninstall ();
    SystemTableCrcUpdate ();
  }
  if (mShell.EnvironmentLoaded) {
    EnvCacheFree ();
  }
  ShellLibUnbind (ImageHandle);
}

// The order matters throughout: strings come before anything that prints from them, the collation
// before the option names are compared, and options before the maps, banner and keys they switch.
// A failure returns at once and leaves the undoing to CleanUp.
EFI_STATUS Run (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A shell started by another runs in that one's screen.
  if (mShell.OldParameters == NULL) {
    EFI_STATUS Status = gST->ConOut->ClearScreen (gST->ConOut);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  (VOID) gBS->SetWatchdogTimer (0, 0, 0, NULL);  // a shell waits for people
  if (gShellConsoleSeams.LoggerInstall != NULL) {
    EFI_STATUS Status = gShellConsoleSeams.LoggerInstall (3);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    mShell.LoggerInstalled = TRUE;
    // The checksum is renewed here and again after the logger is uninstalled, so that it matches
    // the table in both states.
    SystemTableCrcUpdate ();
  }
  (VOID) gST->ConOut->EnableCursor (gST->ConOut, TRUE);
  if (EFI_ERROR (ShellStringsRegister (ImageHandle))) {
    return EFI_NOT_STARTED;
  }
  mShell.StringsRegistered = TRUE;
  // The page-break prompt takes its text from the strings: a start file
  // runs before any prompt resets the page break, and its commands may page.
  if (gShellConsoleSeams.LoggerPageBreakReset != NULL) {
    gShellConsoleSeams.LoggerPageBreakReset ();
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = ParametersInstall (ImageHandle, Loaded);
  if (!EFI_ERROR (Status)) {
    Status = ProtocolPublish (ImageHandle);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = ShellLibBind (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
  Status = CommandLibInit ();
  if (EFI_ERROR (Status)) {
    return Status;  // no collation
  }
  Status = EnvCacheLoad ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mShell.EnvironmentLoaded = TRUE;
  Status = OptionsParse (mShell.NewParameters);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gShellNoConsoleOut = (gShellOptions & ShellOptionNoConsoleOut) != 0;
  Status = BuildInitialMaps ();
  // A machine without file systems or block devices still gets a shell,
  // with no maps.
  if (Status == EFI_NOT_FOUND) {
    DEBUG ((DEBUG_INFO, "%a: no file systems or block devices: the shell starts with no maps\n", __func__));
    Status = EFI_SUCCESS;
  }
  ASSERT_EFI_ERROR (Status);
  BOOLEAN NoNest = (gShellOptions & ShellOptionNoNest) != 0;
  gShellNoNestOption = NoNest;
  EnvNoNestingWritable (NoNest);
  Status = EnvSetVariable (u"nonesting", NoNest ? u"True" : u"False", TRUE);
  ASSERT_EFI_ERROR (Status);

  // Duplicates, because CleanUp frees both paths while the originals belong to the handle and the
  // loaded image.
  gShellImageDevicePath = DevicePathDuplicate (DevicePathFromHandle (Loaded->DeviceHandle));
  gShellImageFilePath = DevicePathDuplicate (Loaded->FilePath);
  // An image loaded from memory has no device: it cannot nest, and looks
  // for its start-up script along "path" only.
  if (gShellImageDevicePath == NULL || gShellImageFilePath == NULL) {
    DEBUG ((DEBUG_INFO, "%a: the shell image has no device path: Execute runs in place\n", __func__));
  }

  if ((gShellOptions & ShellOptionNoVersion) == 0) {
    INT32 Row = gST->ConOut->Mode->CursorRow;
    (VOID) ShellPrintHiiAt (0, Row, NULL, STR_VER_OUTPUT_MAIN_SHELL, gShellHiiHandle, u"Interactive",
                            (UINT32) gShellProtocolRecord.MajorVersion, (UINT32) gShellProtocolRecord.MinorVersion);
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_VER_OUTPUT_MAIN_SUPPLIER, gShellHiiHandle, u"Zorvik");
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_VER_OUTPUT_MAIN_UEFI, gShellHiiHandle, gST->Hdr.Revision >> 16,
                            gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
  }
  // Until the map command is registered there is nothing to show.
  if ((gShellOptions & ShellOptionNoMap) == 0 && CommandIsRegistered (u"map")) {
    (VOID) CommandLineExecutor (u"map", NULL);
  }
  Status = AliasBuiltinsStore ();
  ASSERT_EFI_ERROR (Status);
  if (mProfileList != NULL) {
    Status = ShellProfilesVariableSet ();
    ASSERT_EFI_ERROR (Status);
  }
  CHAR16 Text[50];
  UnicodeFormat (Text, sizeof (Text), u"%d", 3);
  (VOID) EnvSetVariable (u"uefishellsupport", Text, TRUE);
  UnicodeFormat (Text, sizeof (Text), u"%d.%d", (UINT32) gShellProtocolRecord.MajorVersion,
                 (UINT32) gShellProtocolRecord.MinorVersion);
  (VOID) EnvSetVariable (u"uefishellversion", Text, TRUE);
  // The upper 16 bits hold the major revision and the lower 16 the minor: 0x00020046 gives "2.70".
  UnicodeFormat (Text, sizeof (Text), u"%d.%d", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
  Status = EnvSetVariable (u"uefiversion", Text, TRUE);
  ASSERT_EFI_ERROR (Status);

  // The extended input serves both Ctrl-C and Ctrl-S, so the lookup is skipped only when both
  // options rule those keys out.
  if ((gShellOptions & (ShellOptionNoInterrupt | ShellOptionNoConsoleIn)) !=
      (ShellOptionNoInterrupt | ShellOptionNoConsoleIn)) {
    if (EFI_ERROR (gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                        (VOID **) &mShell.TextInEx))) {
      mShell.TextInEx = NULL;
    }
  }
  if ((gShellOptions & ShellOptionNoInterrupt) == 0) {
    Status = KeysRegister (u'c', 0x0003);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if ((gShellOptions & ShellOptionNoConsoleIn) == 0) {
    Status = KeysRegister (u's', 0x0013);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  } else {
    // The original input is remembered before it is replaced; a non-NULL SavedConIn is also
    // CleanUp's sign that there is something to put back.
    mShell.SavedConIn = gST->ConIn;
    mShell.SavedConInHandle = gST->ConsoleInHandle;
    Status = gBS->CreateEvent (0, 0, NULL, NULL, &mShell.NoKeyEvent);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    mNoKeyInput.WaitForKey = mShell.NoKeyEvent;
    gST->ConIn = &mNoKeyInput;
    SystemTableCrcUpdate ();
  }

  Status = StartupRun ();
  // A failed start-up script or command does not keep the prompt away; only the two options or a
  // requested exit do. Status keeps the start-up result, whatever is run at the prompt.
  if ((gShellOptions & (ShellOptionNoConsoleIn | ShellOptionExit)) == 0 && !ShellCommandGetExit ()) {
    PromptLoop ();
  }
  return Status;
}

}  // namespace

// Called by the console driver while commands run, so it only signals the break event or halts the
// output and leaves the reaction to the code that polls.
EFI_STATUS EFIAPI ShellKeyNotify (EFI_KEY_DATA *KeyData) {
  if (KeyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 State = KeyData->KeyState.KeyShiftState;
  // Compares the whole state, so the letter counts only with exactly one Control key down; with
  // Shift held as well it does not match. The characters 0x0003 and 0x0013 are accepted in any
  // state.
  const BOOLEAN Control = State == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
                          State == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
  const CHAR16 Char = KeyData->Key.UnicodeChar;
  if ((Char == u'c' && Control) || Char == 0x0003) {
    return gShellProtocolRecord.ExecutionBreak == NULL ? EFI_UNSUPPORTED
                                                       : gBS->SignalEvent (gShellProtocolRecord.ExecutionBreak);
  }
  if (((Char == u's' && Control) || Char == 0x0013) && gShellConsoleSeams.HaltOutput != NULL) {
    gShellConsoleSeams.HaltOutput ();
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellMain (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  MemZero (&mShell, sizeof (mShell));
  // Has to follow the clearing above, which would wipe the list head's links.
  ListHeadInit (&mShell.OldShellList);
  gShellPageBreakEnabled = FALSE;
  gShellOptions = 0;
  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiShellParametersProtocolGuid,
                                      (VOID **) &mShell.OldParameters))) {
    mShell.OldParameters = NULL;
  }
  gShellIsRootShell = mShell.OldParameters == NULL;
  // A nested shell shares "path" with the one that started it.
  gShellMapsOwnPath = gShellIsRootShell;
  EFI_STATUS Status = Run (ImageHandle, SystemTable);
  // A code given by an exit request outranks the status of Run. It is read before CleanUp takes
  // the shell apart.
  EFI_STATUS Result = ShellCommandGetExit () ? (EFI_STATUS) ShellCommandGetExitCode () : Status;
  CleanUp (ImageHandle);
  return Result;
}
