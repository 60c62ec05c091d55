// goto, exit, shift and stall.
#include "shell/commands/level1/level1.h"

namespace {

// Small commands that steer a running script or the shell itself. Those with parameters parse them
// through Level1Start into a PACKAGE_GUARD, check the count or the number, and only then act, so a
// bad argument changes nothing. "goto" and "shift" work on the current script and refuse to run
// without one, while "exit" and "stall" also work at the prompt.
const ParamItem kNoParams[] = {{NULL, ParamKindEnd}};
const ParamItem kExitParams[] = {{u"/b", ParamFlag}, {NULL, ParamKindEnd}};

// Frees the parameter package on every return path of a handler, also when parsing failed and
// Package may still be NULL. It is passed by reference because a copy would free the same package
// twice.
struct PACKAGE_GUARD {
  ParamPackage *Package = NULL;
  ~PACKAGE_GUARD () { ParamPackageFree (Package); }
};

SHELL_STATUS Level1Start (const CHAR16 *Command, const ParamItem *Table, PACKAGE_GUARD &Args) {
  return CommandParamStart (Command, Table, TRUE, FALSE, Level1HiiHandle, STR_L1_PROBLEM, &Args.Package);
}

// Exactly one positional argument, or the count's message.
SHELL_STATUS OneArgument (const CHAR16 *Command, const ParamPackage *Package) {
  // The command's name is counted too, so "stall 100" gives 2.
  UINTN Count = ParamPackageCount (Package);
  if (Count > 2) {
    LEVEL1_PRINT (STR_L1_TOO_MANY, Command);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    LEVEL1_PRINT (STR_L1_TOO_FEW, Command);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The number of exit's and stall's argument: decimal, or hexadecimal after
// "0x".  The library's conversion would read a word such as "abc" as
// hexadecimal; here it is no number.
EFI_STATUS Level1NumberParse (const CHAR16 *Text, UINT64 *Value) {
  // With this check in front, "10" gives 10 and "0x10" gives 16, while "abc" is refused before the
  // conversion sees it.
  if (!NumberTextCheck (Text, FALSE, FALSE, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellParseUint64 (Text, Value, FALSE, FALSE);
}

}  // namespace

SHELL_STATUS EFIAPI GotoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = CurrentScript ();
  if (Script == NULL) {
    LEVEL1_PRINT (STR_L1_NOT_IN_SCRIPT, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  PACKAGE_GUARD Args;
  SHELL_STATUS Status = Level1Start (u"goto", kNoParams, Args);
  if (Status == SHELL_SUCCESS) {
    Status = OneArgument (u"goto", Args.Package);
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  // Labels are searched for with their colon, so "goto end" looks for ":end". The guard does not
  // cover this string, so each path below frees it by hand, after the message that prints it.
  CHAR16 *Target = NULL;
  UINTN Size = 0;
  if (StrAppendGrow (&Target, &Size, u":", 0) == NULL ||
      StrAppendGrow (&Target, &Size, ParamPackageGetRaw (Args.Package, 1), 0) == NULL) {
    if (Target != NULL) {
      PoolFree (Target);
    }
    return SHELL_OUT_OF_RESOURCES;
  }
  // Labels inside loops the search enters from outside are passed over.
  if (!ScriptTagSearch (TRUE, u"endfor", u"for", Target, Script, FALSE, FALSE, TRUE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, Target, u"Goto", CurrentLineNumber ());
    Status = SHELL_NOT_FOUND;
  }
  PoolFree (Target);
  return Status;
}

SHELL_STATUS EFIAPI ExitCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PACKAGE_GUARD Args;
  SHELL_STATUS Status = Level1Start (u"exit", kExitParams, Args);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  // Without an argument Text is NULL and the exit code stays 0.
  UINT64 Code = 0;
  const CHAR16 *Text = ParamPackageGetRaw (Args.Package, 1);
  if (Text != NULL && EFI_ERROR (Level1NumberParse (Text, &Code))) {
    LEVEL1_PRINT (STR_L1_PARAM_INV, u"exit", Text);
    return SHELL_INVALID_PARAMETER;
  }
  // "/b" counts only inside a script: "exit /b 3" passes TRUE and 3 there, but FALSE and 3 at the
  // prompt.
  RequestShellExit (CurrentScript () != NULL && ParamPackageHasFlag (Args.Package, u"/b"), Code);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ShiftCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = CurrentScript ();
  if (Script == NULL) {
    LEVEL1_PRINT (STR_L1_NOT_IN_SCRIPT, u"shift");
    return SHELL_UNSUPPORTED;
  }
  // The last remaining entry is never shifted out, so Argc does not fall below 1 here.
  if (Script->Argc <= 1 || Script->Argv == NULL) {
    LEVEL1_PRINT (STR_L1_TOO_FEW, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != NULL) {
    PoolFree (Script->Argv[0]);
  }
  // The string in slot 0 is already freed; the other pointers move down without copying their
  // text. With a, b, c the array becomes b, c, NULL and Argc goes from 3 to 2. Clearing the last
  // slot keeps one string from being held twice.
  for (UINTN Index = 1; Index < Script->Argc; Index++) {
    Script->Argv[Index - 1] = Script->Argv[Index];
  }
  Script->Argv[Script->Argc - 1] = NULL;
  Script->Argc--;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI StallCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PACKAGE_GUARD Args;
  SHELL_STATUS Status = Level1Start (u"stall", kNoParams, Args);
  if (Status == SHELL_SUCCESS) {
    Status = OneArgument (u"stall", Args.Package);
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  const CHAR16 *Text = ParamPackageGetRaw (Args.Package, 1);
  UINT64 Microseconds = 0;
  if (EFI_ERROR (Level1NumberParse (Text, &Microseconds))) {
    LEVEL1_PRINT (STR_L1_PARAM_INV, u"stall", Text);
    return SHELL_INVALID_PARAMETER;
  }
  // The shell waits here for the whole time before the command returns.
  if (EFI_ERROR (gBS->Stall ((UINTN) Microseconds))) {
    LEVEL1_PRINT (STR_L1_STALL_FAILED, u"stall");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
