// The parse command: one column of the chosen records of standard-format
// output, from a file or from a pipe.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

const ParamItem kParseParams[] = {{u"-i", ParamValue}, {u"-s", ParamValue}, {NULL, ParamKindEnd}};

constexpr const CHAR16 *kBlockStart = u"ShellCommand,";

BOOLEAN StartsWith (const CHAR16 *Line, const CHAR16 *Prefix) {
  return StrnCompare (Line, Prefix, StrLen (Prefix)) == 0;
}

// TRUE when standard input is a pipe: the console's input has no position
// and would wait for a typed line instead.
BOOLEAN InputIsPiped (SHELL_FILE_HANDLE Input) {
  UINT64 Position = 0;
  if (Input == NULL || EFI_ERROR (ShellFileGetPosition (Input, &Position))) {
    return FALSE;
  }
  UINT8 Probe[2];
  UINTN Size = sizeof Probe;
  BOOLEAN Data = !EFI_ERROR (ShellFileRead (Input, &Size, Probe)) && Size == sizeof Probe;
  ShellFileSetPosition (Input, Position);
  return Data;
}

// Prints column Column of Line; FALSE when the line has fewer columns.
BOOLEAN PrintColumn (const CHAR16 *Line, UINTN Column) {
  const CHAR16 *Start = Line;
  for (UINTN Index = 1; Index < Column; Index++) {
    const CHAR16 *Next = StrStr (Start, u",\"");
    if (Next == NULL) {
      return FALSE;
    }
    Start = Next + 1;
  }
  const CHAR16 *End = StrStr (Start, u",\"");
  UINTN Length = End == NULL ? StrLen (Start) : (UINTN) (End - Start);
  while (Length > 0 && *Start == u' ') {
    Start++;
    Length--;
  }
  if (Length > 0 && *Start == u'"') {
    Start++;
    Length--;
  }
  if (Length > 0 && Start[Length - 1] == u'"' && !(Length >= 2 && Start[Length - 2] == u'^')) {
    Length--;
  }
  Level2Pool<CHAR16> Value ((CHAR16 *) PoolAlloc ((Length + 1) * sizeof (CHAR16)));
  if (Value.Get () == NULL) {
    return TRUE;
  }
  UINTN To = 0;
  for (UINTN From = 0; From < Length; From++) {
    if (Start[From] == u'^' && From + 1 < Length && (Start[From + 1] == u'^' || Start[From + 1] == u'"')) {
      From++;
    }
    Value.Get ()[To++] = Start[From];
  }
  Value.Get ()[To] = 0;
  ShellPrintAt (-1, -1, u"%s\r\n", Value.Get ());
  return TRUE;
}

SHELL_STATUS ParseInput (SHELL_FILE_HANDLE Input, BOOLEAN Piped, const CHAR16 *Table, UINTN Column, UINTN Instance,
                         UINTN Block) {
  BOOLEAN Ascii = FALSE;
  UINTN Blocks = 0;
  CHAR16 *Line = NULL;
  // Up to the chosen block.
  while (Blocks < Block) {
    Line = ShellFileHandleReadLineAlloc (Input, &Ascii);
    if (Line == NULL || (Piped && Line[0] == 0)) {
      if (Line != NULL) {
        PoolFree (Line);
      }
      return SHELL_SUCCESS;
    }
    Blocks += StartsWith (Line, kBlockStart) ? 1 : 0;
    PoolFree (Line);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Matched = 0, TableLength = StrLen (Table);
  while ((Line = ShellFileHandleReadLineAlloc (Input, &Ascii)) != NULL) {
    Level2Pool<CHAR16> Owned (Line);
    if (Line[0] == 0 || StartsWith (Line, kBlockStart)) {
      break;
    }
    // The record name is whole: "FileInfo" is no "FileInfoX".
    if (!StartsWith (Line, Table) || (Line[TableLength] != u',' && Line[TableLength] != 0)) {
      continue;
    }
    Matched++;
    if (Instance != 0 && Instance != Matched) {
      continue;
    }
    if (Column != MAX_UINTN && !PrintColumn (Line, Column)) {
      LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"parse", u"Column Index");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ParseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Params Params;
  SHELL_STATUS Result = Level2Open (u"parse", kParseParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  SHELL_FILE_HANDLE StdIn = NULL;
  BOOLEAN Piped = !EFI_ERROR (gEfiShellProtocol->OpenFileByName (u">i", &StdIn, EFI_FILE_MODE_READ)) &&
                  InputIsPiped (StdIn);
  UINTN Positional = Params.Count () - 1;
  if ((Piped && Positional != 2) || (!Piped && (Positional < 2 || Positional > 3))) {
    LEVEL2_PRINT (L2_TOO_FEW, u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *FileName = Piped ? NULL : Params.Raw (1);
  const CHAR16 *Table = Params.Raw (Piped ? 1 : 2);
  const CHAR16 *ColumnText = Params.Raw (Piped ? 2 : 3);
  UINTN Column = ColumnText != NULL ? ShellParseUintn (ColumnText) : MAX_UINTN;
  UINTN Instance = Params.Value (u"-i") != NULL ? ShellParseUintn (Params.Value (u"-i")) : 0;
  UINTN Block = Params.Value (u"-s") != NULL ? ShellParseUintn (Params.Value (u"-s")) : 1;
  if (Piped) {
    return ParseInput (StdIn, TRUE, Table, Column, Instance, Block);
  }
  SHELL_FILE_HANDLE Input = NULL;
  if (EFI_ERROR (ShellFileOpenByName (FileName, &Input, EFI_FILE_MODE_READ, 0))) {
    LEVEL2_PRINT (L2_FILE_OPEN_FAIL, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  if (ShellPathIsDirectory (FileName) == EFI_SUCCESS) {
    ShellFileClose (&Input);
    LEVEL2_PRINT (L2_NOT_FILE, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  Result = ParseInput (Input, FALSE, Table, Column, Instance, Block);
  ShellFileClose (&Input);
  return Result;
}
