// alias, cls, echo, getmtc, pause and ver.
#include "protocol/simple_text_out.h"
#include "shell/commands/level3/level3.h"

namespace {

// Runs a group of small console commands. Each handler at the end passes its flag table and its
// run function to Level3CommandRun, and the run function works on the parsed package it is given
// and returns the shell status. Arguments start at position 1 and the package's count includes
// position 0, so a count of 1 means no arguments. Aliases and the shell's version come from the
// shell protocol, while colours and the cursor row are read from the console's current mode.
const ParamItem kAliasParams[] = {{u"-v", ParamFlag}, {u"-d", ParamValue}, {NULL, ParamKindEnd}};
const ParamItem kClsParams[] = {{u"-sfo", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kEchoParams[] = {{u"-on", ParamFlag}, {u"-off", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kNoParams[] = {{NULL, ParamKindEnd}};
const ParamItem kPauseParams[] = {{u"-q", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kVerParams[] = {
  {u"-s", ParamFlag}, {u"-terse", ParamFlag}, {u"-t", ParamFlag}, {u"-_pa", ParamFlag}, {NULL, ParamKindEnd}};

// One alias as "marker name:command"; built-in aliases never show the
// volatile marker, whatever their variable says.
SHELL_STATUS AliasPrintOne (const CHAR16 *Name) {
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = gEfiShellProtocol->GetAlias (Name, &Volatile);
  if (Command == NULL) {
    LEVEL3_PRINT (STR_L3_PARAM_INV, u"alias", Name);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR16 Marker = Volatile && !AliasIsRegistered (Name) ? u'*' : u' ';
  LEVEL3_PRINT (STR_ALIAS_OUTPUT, (UINTN) Marker, Name, Command);
  return SHELL_SUCCESS;
}

// The names come as one string separated by semicolons, which is cut up in a private copy because
// the protocol's string is const. No list at all counts as success, and the walk stops at the
// first alias that fails to print.
SHELL_STATUS AliasPrintAll (VOID) {
  const CHAR16 *List = gEfiShellProtocol->GetAlias (NULL, NULL);
  if (List == NULL) {
    return SHELL_SUCCESS;
  }
  UINTN Length = StrLen (List);
  CHAR16 *Names = (CHAR16 *) PoolAllocCopy ((Length + 1) * sizeof (CHAR16), List);
  if (Names == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  CHAR16 *Walker = Names;
  while (*Walker != 0 && Status == SHELL_SUCCESS) {
    CHAR16 *End = Walker;
    while (*End != 0 && *End != u';') {
      End++;
    }
    // Last has to be taken before the separator is overwritten, as afterwards both kinds of end
    // look alike. For "ls;dir" the first pass ends at index 2 and moves on to 3; the second ends
    // at the terminator, where Walker stays and the loop stops.
    BOOLEAN Last = *End == 0;
    *End = 0;
    if (*Walker != 0) {
      Status = AliasPrintOne (Walker);
    }
    Walker = Last ? End : End + 1;
  }
  PoolFree (Names);
  return Status;
}

SHELL_STATUS AliasSet (const CHAR16 *Alias, const CHAR16 *Command, BOOLEAN Volatile) {
  // The executor has already removed the quotes of a quoted command text;
  // one that still carries both keeps neither.
  CHAR16 *Text = NULL;
  UINTN Length = StrLen (Command);
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (Length >= 2 && Command[0] == u'"' && Command[Length - 1] == u'"') {
    // For ls in quotes Length is 4: two characters are copied into room for four, and the zeroed
    // rest ends the string.
    Text = (CHAR16 *) PoolAllocZeroed (Length * sizeof (CHAR16));
    if (Text == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    MemCopy (Text, Command + 1, (Length - 2) * sizeof (CHAR16));
    Command = Text;
  }
  // Replace is FALSE here, so an alias that already exists is refused rather than overwritten, and
  // shows up as access denied.
  EFI_STATUS Status = gEfiShellProtocol->SetAlias (Command, Alias, FALSE, Volatile);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Status == EFI_ACCESS_DENIED) {
    LEVEL3_PRINT (STR_L3_ACCESS_DENIED, u"alias");
    Result = SHELL_ACCESS_DENIED;
  } else if (Status == EFI_NOT_FOUND) {
    LEVEL3_PRINT (STR_L3_NOT_EXIST, u"alias", Command);
    Result = SHELL_NOT_FOUND;
  } else if (EFI_ERROR (Status)) {
    LEVEL3_PRINT (STR_L3_ERR_STATUS, u"alias", Status);
    Result = SHELL_DEVICE_ERROR;
  }
  // Command may point into Text, so the buffer has to outlive the messages above.
  if (Text != NULL) {
    PoolFree (Text);
  }
  return Result;
}

SHELL_STATUS AliasRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"alias";
  UINTN Count = ParamPackageCount (Package);
  const CHAR16 *Param1 = ParamPackageGetRaw (Package, 1);
  const CHAR16 *Param2 = ParamPackageGetRaw (Package, 2);
  if (ParamPackageHasFlag (Package, u"-d")) {
    const CHAR16 *Name = ParamPackageGetValue (Package, u"-d");
    // The name to delete is the value of -d, not a positional argument, so anything at position 1
    // is one too many.
    if (ParamPackageHasFlag (Package, u"-v") || Count > 1) {
      LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    if (Name == NULL) {
      LEVEL3_PRINT (STR_L3_TOO_FEW, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    // With a NULL alias, SetAlias takes its first argument as the alias to delete.
    EFI_STATUS Status = gEfiShellProtocol->SetAlias (Name, NULL, TRUE, FALSE);
    if (Status == EFI_ACCESS_DENIED) {
      LEVEL3_PRINT (STR_L3_ACCESS_DENIED, Cmd);
      return SHELL_ACCESS_DENIED;
    }
    if (Status == EFI_NOT_FOUND) {
      LEVEL3_PRINT (STR_L3_NOT_EXIST, Cmd, Name);
      return SHELL_NOT_FOUND;
    }
    if (EFI_ERROR (Status)) {
      LEVEL3_PRINT (STR_L3_ERR_STATUS, Cmd, Status);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (ParamPackageHasFlag (Package, u"-v")) {
    // With -v an alias can be set but not listed, so exactly a name and a command are needed, a
    // count of 3.
    if (Count < 3) {
      LEVEL3_PRINT (STR_L3_TOO_FEW, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    if (Count > 3) {
      LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    return AliasSet (Param1, Param2, TRUE);
  }
  switch (Count) {
    case 0:
    case 1:
      return AliasPrintAll ();
    case 2:
      return AliasPrintOne (Param1);
    case 3:
      return AliasSet (Param1, Param2, FALSE);
    default:
      LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
      return SHELL_INVALID_PARAMETER;
  }
}

// A colour argument: a number of at most MaxLength characters, beginning
// with a digit, not above Maximum.
BOOLEAN ColourParse (const CHAR16 *Text, UINTN MaxLength, UINTN Maximum, UINTN *Value) {
  UINTN Length = StrLen (Text);
  // The length limit also keeps the sum below from overflowing: two digits cannot pass 99. Value
  // is written only on success.
  if (Length == 0 || Length > MaxLength || Text[0] < u'0' || Text[0] > u'9') {
    return FALSE;
  }
  UINTN Result = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] < u'0' || Text[Index] > u'9') {
      return FALSE;
    }
    Result = Result * 10 + (Text[Index] - u'0');
  }
  if (Result > Maximum) {
    return FALSE;
  }
  *Value = Result;
  return TRUE;
}

SHELL_STATUS ClsRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"cls";
  UINTN Count = ParamPackageCount (Package);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ParamPackageHasFlag (Package, u"-sfo")) {
    if (Count > 1) {
      LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    INT32 Attribute = ConOut->Mode->Attribute;
    LEVEL3_PRINT (STR_L3_SFO_HEADER, Cmd);
    // The low four bits are the foreground and the next three the background, so an attribute of
    // 0x1F gives 15 and 1.
    LEVEL3_PRINT (STR_CLS_SFO, Attribute, Attribute & 0xF, (Attribute >> 4) & 7);
    return SHELL_SUCCESS;
  }
  if (Count <= 1) {
    ConOut->ClearScreen (ConOut);
    return SHELL_SUCCESS;
  }
  if (Count > 3) {
    LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Background = 0;
  const CHAR16 *BackText = ParamPackageGetRaw (Package, 1);
  if (!ColourParse (BackText, 1, 7, &Background)) {
    LEVEL3_PRINT (STR_L3_PARAM_INV, Cmd, BackText);
    return SHELL_INVALID_PARAMETER;
  }
  // Without a second colour the current foreground is kept: background 1 over an attribute of 0x07
  // sets 0x17.
  UINTN Foreground = (UINTN) ConOut->Mode->Attribute & 0xF;
  const CHAR16 *ForeText = ParamPackageGetRaw (Package, 2);
  if (ForeText != NULL && !ColourParse (ForeText, 2, 15, &Foreground)) {
    LEVEL3_PRINT (STR_L3_PARAM_INV, Cmd, ForeText);
    return SHELL_INVALID_PARAMETER;
  }
  // The attribute goes first because ClearScreen fills the screen with the background colour set
  // at that moment.
  EFI_STATUS Status = ConOut->SetAttribute (ConOut, Foreground | (Background << 4));
  ASSERT_EFI_ERROR (Status);
  Status = ConOut->ClearScreen (ConOut);
  ASSERT_EFI_ERROR (Status);
  return SHELL_SUCCESS;
}

// A flag ends the command at once, so words beside it are not printed, and -on wins when both are
// given.
SHELL_STATUS EchoRun (ParamPackage *Package) {
  if (ParamPackageHasFlag (Package, u"-on")) {
    ShellCommandSetEchoState (TRUE);
    return SHELL_SUCCESS;
  }
  if (ParamPackageHasFlag (Package, u"-off")) {
    ShellCommandSetEchoState (FALSE);
    return SHELL_SUCCESS;
  }
  UINTN Count = ParamPackageCount (Package);
  if (Count <= 1) {
    LEVEL3_PRINT (ShellCommandGetEchoState () ? STR_ECHO_ON : STR_ECHO_OFF);
    return SHELL_SUCCESS;
  }
  CHAR16 *Text = NULL;
  UINTN Size = 0;
  // The words are joined again with one space between them. If an append fails, what was built so
  // far is freed and nothing is printed.
  for (UINTN Position = 1; Position < Count; Position++) {
    if ((Position > 1 && StrAppendGrow (&Text, &Size, u" ", 0) == NULL) ||
        StrAppendGrow (&Text, &Size, ParamPackageGetRaw (Package, Position), 0) == NULL) {
      if (Text != NULL) {
        PoolFree (Text);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  // The text is passed as an argument, so a percent sign in it is not read as a format.
  ShellPrintAt (-1, -1, u"%s\r\n", Text);
  PoolFree (Text);
  return SHELL_SUCCESS;
}

SHELL_STATUS GetMtcRun (ParamPackage *Package) {
  if (ParamPackageCount (Package) > 1) {
    LEVEL3_PRINT (STR_L3_TOO_MANY, u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  // Each successful call advances the firmware's counter, so running the command changes the value
  // it reports. Failures return a status without a message here.
  EFI_STATUS Status = gBS->GetNextMonotonicCount (&Count);
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR (Status)) {
    return SHELL_DEVICE_ERROR;
  }
  LEVEL3_PRINT (STR_GETMTC_OUTPUT, Count);
  return SHELL_SUCCESS;
}

SHELL_STATUS PauseRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"pause";
  if (!gEfiShellProtocol->BatchIsActive ()) {
    LEVEL3_PRINT (STR_L3_SCRIPT_ONLY, Cmd);
    return SHELL_UNSUPPORTED;
  }
  if (ParamPackageCount (Package) > 1) {
    LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_PROMPT_RESPONSE *Response = NULL;
  EFI_STATUS Status;
  if (ParamPackageHasFlag (Package, u"-q")) {
    Status = ShellPrompt (ShellPromptResponseTypeQuitContinue, NULL, (VOID **) &Response);
  } else {
    Status = ShellPromptHii (ShellPromptResponseTypeQuitContinue, STR_PAUSE_PROMPT, Level3HiiHandle,
                             (VOID **) &Response);
  }
  // A failed prompt or a missing answer counts as quit, so the script does not simply run on. The
  // NULL test must stand before the dereference.
  BOOLEAN Quit = EFI_ERROR (Status) || Response == NULL || *Response == ShellPromptResponseQuit;
  if (Response != NULL) {
    PoolFree (Response);
  }
  if (Quit) {
    RequestShellExit (TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS VerRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"ver";
  if (ParamPackageCount (Package) > 1) {
    LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Terse = ParamPackageHasFlag (Package, u"-terse") || ParamPackageHasFlag (Package, u"-t");
  INT32 Row = gST->ConOut->Mode->CursorRow;
  UINT32 Major = gEfiShellProtocol->MajorVersion;
  UINT32 Minor = gEfiShellProtocol->MinorVersion;
  if (ParamPackageHasFlag (Package, u"-s")) {
    if (Terse) {
      LEVEL3_PRINT (STR_L3_FLAG_CONFLICT, Cmd, u"-t or -terse", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    ShellPrintHiiAt (0, Row, NULL, STR_VER_SHELL_SHORT, Level3HiiHandle, Major, Minor);
  } else {
    ShellPrintHiiAt (0, Row, NULL, STR_VER_MAIN_SHELL, Level3HiiHandle, u"Interactive", Major, Minor);
    if (!Terse) {
      LEVEL3_PRINT (STR_VER_MAIN_SUPPLIER, u"Zorvik");
      // The revision holds the major number in its upper 16 bits and the minor in the lower ones:
      // 0x00020046 gives 2 and 70.
      LEVEL3_PRINT (STR_VER_MAIN_UEFI, gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor,
                    gST->FirmwareRevision);
    }
  }
  // This line follows either form of output, so the flag combines with -s as well as with -terse.
  if (ParamPackageHasFlag (Package, u"-_pa")) {
    ShellPrintAt (-1, -1, u"%d\r\n", 64);
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Neither argument is used by these handlers; the run functions reach the firmware and the shell
// through globals.
SHELL_STATUS EFIAPI AliasCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"alias", kAliasParams, FALSE, AliasRun);
}
SHELL_STATUS EFIAPI ClsCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"cls", kClsParams, FALSE, ClsRun);
}
SHELL_STATUS EFIAPI EchoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"echo", kEchoParams, TRUE, EchoRun);
}
SHELL_STATUS EFIAPI GetMtcCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"getmtc", kNoParams, FALSE, GetMtcRun);
}
SHELL_STATUS EFIAPI PauseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"pause", kPauseParams, FALSE, PauseRun);
}
SHELL_STATUS EFIAPI VerCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"ver", kVerParams, FALSE, VerRun);
}
