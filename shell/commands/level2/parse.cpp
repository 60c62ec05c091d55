// The parse command: one column of the chosen records of standard-format
// output, from a file or from a pipe.
#include "base/byte_reader.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Reads standard-format output line by line, from a file or from a pipe, and prints one column of
// each chosen record. The handler settles where the input comes from and what the arguments mean,
// ParseInput skips to the wanted block and picks its records, and ParseRecordColumn cuts one
// column out of a record and undoes its caret escapes. Each line and each value is pool memory
// that its receiver must free. The input is read forward once, so the block has to be found before
// its records are matched.
const ParamItem kParseParams[] = {{u"-i", ParamValue}, {u"-s", ParamValue}, {NULL, ParamKindEnd}};

// Serves twice in ParseInput: it counts blocks on the way to the chosen one, then ends that block
// when the next header comes.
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
  // The probed bytes belong to the first line, so the position goes back before ParseInput reads.
  ShellFileSetPosition (Input, Position);
  return Data;
}

// The character at Index of a record, read through the bounded reader; 0
// past the end.
CHAR16 RecordChar (const BYTE_READER &Record, UINTN Index) {
  // Keeps the byte offset below from wrapping round to a small one that would read the wrong
  // character.
  if (Index > MAX_UINTN / sizeof (CHAR16)) {
    return 0;
  }
  BYTE_READER One = Record.SubAt (Index * sizeof (CHAR16), sizeof (CHAR16));
  return One.ReadLe16 ();
}

// Prints column Column of Line; FALSE when the line has fewer columns.
BOOLEAN PrintColumn (const CHAR16 *Line, UINTN Column) {
  PARSE_REFUSAL Refusal = PARSE_REFUSAL::None;
  LEVEL2_POOL<CHAR16> Value (ParseRecordColumn (Line, StrLen (Line), Column, &Refusal));
  if (Value.Get () != NULL) {
    ShellPrintAt (-1, -1, u"%s\r\n", Value.Get ());
  }
  // Running out of memory prints nothing and still gives TRUE, so ParseInput does not report it as
  // a missing column.
  return Refusal != PARSE_REFUSAL::NoSuchColumn;
}

// Reaching the end before the chosen block is a success without output. Instance 0 takes all
// matching records, and a Column of MAX_UINTN means that none was given, so nothing is printed.
SHELL_STATUS ParseInput (SHELL_FILE_HANDLE Input, BOOLEAN Piped, const CHAR16 *Table, UINTN Column, UINTN Instance,
                         UINTN Block) {
  BOOLEAN Ascii = FALSE;
  UINTN Blocks = 0;
  CHAR16 *Line = NULL;
  // Up to the chosen block.
  while (Blocks < Block) {
    Line = ShellFileHandleReadLineAlloc (Input, &Ascii);
    // On a pipe an empty line ends the search as the end of input does; in a file, blank lines
    // between blocks are passed over.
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
    LEVEL2_POOL<CHAR16> Owned (Line);
    if (Line[0] == 0 || StartsWith (Line, kBlockStart)) {
      break;
    }
    // The record name is whole: "FileInfo" is no "FileInfoX".
    if (!StartsWith (Line, Table) || (Line[TableLength] != u',' && Line[TableLength] != 0)) {
      continue;
    }
    // Counted before the filter, so Instance 2 means the second matching record of this block, not
    // the second line.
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

// Length alone bounds the record, which needs no terminator. In FileInfo,"a^^b^"c","1" column 2
// starts at the quote at index 9 and ends at the comma at 18; without its outer quotes and escapes
// it comes out as a^b"c. The caller frees the result.
CHAR16 *ParseRecordColumn (const CHAR16 *Line, UINTN Length, UINTN Column, PARSE_REFUSAL *Refusal) {
  *Refusal = PARSE_REFUSAL::None;
  if (Line == NULL || Length > MAX_UINTN / sizeof (CHAR16) || Column == 0) {
    *Refusal = PARSE_REFUSAL::NoSuchColumn;
    DEBUG ((DEBUG_INFO, "%a: column %Lu of a %Lu-character record: none\n", __func__, (UINT64) Column, (UINT64) Length));
    return NULL;
  }
  BYTE_READER Record ((const UINT8 *) Line, Length * sizeof (CHAR16));
  // Column 1 starts the line; each further one starts at the double quote
  // after the next comma that has one after it.
  UINTN Start = 0;
  for (UINTN Index = 1; Index < Column; Index++) {
    UINTN At = Start;
    while (At + 1 < Length && !(RecordChar (Record, At) == u',' && RecordChar (Record, At + 1) == u'"')) {
      At++;
    }
    if (At + 1 >= Length) {
      *Refusal = PARSE_REFUSAL::NoSuchColumn;
      DEBUG ((DEBUG_INFO, "%a: the record has no column %Lu\n", __func__, (UINT64) Column));
      return NULL;
    }
    Start = At + 1;
  }
  UINTN End = Start;
  // At the last character the look-ahead falls past the end and reads 0, so no separator is seen
  // there.
  while (End < Length && !(RecordChar (Record, End) == u',' && RecordChar (Record, End + 1) == u'"')) {
    End++;
  }
  // Leading blanks and one double quote go, and one closing double quote
  // that is no escape.
  while (Start < End && RecordChar (Record, Start) == u' ') {
    Start++;
  }
  if (Start < End && RecordChar (Record, Start) == u'"') {
    Start++;
  }
  if (End > Start && RecordChar (Record, End - 1) == u'"' &&
      !(End - Start >= 2 && RecordChar (Record, End - 2) == u'^')) {
    End--;
  }
  // Undoing escapes only shortens the text, so the raw length plus a terminator is enough, even
  // for an empty value.
  CHAR16 *Value = (CHAR16 *) PoolAlloc ((End - Start + 1) * sizeof (CHAR16));
  if (Value == NULL) {
    *Refusal = PARSE_REFUSAL::OutOfMemory;
    DEBUG ((DEBUG_ERROR, "%a: no pool for a %Lu-character value\n", __func__, (UINT64) (End - Start)));
    return NULL;
  }
  UINTN To = 0;
  for (UINTN From = Start; From < End; From++) {
    CHAR16 C = RecordChar (Record, From);
    // A caret in last place has no partner and is copied as it is.
    CHAR16 Next = From + 1 < End ? RecordChar (Record, From + 1) : 0;
    if (C == u'^' && (Next == u'^' || Next == u'"')) {
      C = Next;
      From++;
    }
    Value[To++] = C;
  }
  Value[To] = 0;
  return Value;
}

SHELL_STATUS EFIAPI ParseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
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
  // Without a column text the value is MAX_UINTN, which ParseInput takes as no column.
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
  // A directory may open by name like a file, so it is ruled out before any line is read.
  if (ShellPathIsDirectory (FileName) == EFI_SUCCESS) {
    ShellFileClose (&Input);
    LEVEL2_PRINT (L2_NOT_FILE, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  Result = ParseInput (Input, FALSE, Table, Column, Instance, Block);
  ShellFileClose (&Input);
  return Result;
}
