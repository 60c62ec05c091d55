// The console logger: the text output in front of the real console, its
// history of screens, page break, the Ctrl-S pause and scroll-back.
#include "shell/core/console_logger.h"

#include "foundation/debug/debug.h"
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_in_ex.h"
#include "shell/core/file_adapters.h"
#include "shell/core/line_editor.h"
#include "shell/core/shell_protocol.h"
#include "shell/lib/shell_lib.h"
#include "uefi/guids.h"

// Stands between callers and the real text output: each wrapped call goes to the real console
// first and, once accepted, is mirrored into a ring of character and attribute rows. Output
// strings pass the no-console check, the Ctrl-S pause and the quit check, then go out whole or
// piece by piece with prompts. Line feeds advance the live screen's start row until the ring is
// full, after which the oldest row is reused. Scroll-back moves only the displayed start row and
// repaints straight to the real console. Installing builds the history before the system table is
// touched; uninstalling restores the table before freeing.
CONSOLE_LOGGER_PRIVATE_DATA *gShellConsoleInfo = NULL;
volatile BOOLEAN gShellHaltOutput = FALSE;

namespace {

// The shell's string ids of the page-break prompts.
constexpr EFI_STRING_ID kStringPressEnterOrQuit = 7;

CONSOLE_LOGGER_PRIVATE_DATA *LoggerOf (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // Works only because LoggerTextOut is embedded by value in the record: its address minus its
  // offset is the record. The install sets the signature given here.
  return CR (This, CONSOLE_LOGGER_PRIVATE_DATA, LoggerTextOut, CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE);
}

// The ring arithmetic divides by this, so it must not be zero; LoggerBuffersReset turns away zero
// rows or screens before it stores a size. 25 rows and 3 screens give 75.
UINTN HistoryRows (const CONSOLE_LOGGER_PRIVATE_DATA *Info) { return Info->RowsPerScreen * Info->ScreenCount; }

// Where history row Row is stored.
UINTN RingRow (const CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  // With 75 rows and RingStart 70, history row 10 is at (70 + 10) % 75 = 5.
  return (Info->RingStart + Row) % HistoryRows (Info);
}
CHAR16 *RowText (CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  // Character rows are two cells wider than the screen: at 80 columns ring row 2 starts at 2 * 82
  // = 164. Attribute rows have no such padding and start at 2 * 80 = 160, so an index into one
  // array does not fit the other.
  return Info->Buffer + RingRow (Info, Row) * (Info->ColumnsPerScreen + 2);
}
UINT32 *RowAttributes (CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  return Info->Attributes + RingRow (Info, Row) * Info->ColumnsPerScreen;
}

// Fills the visible columns only, so the two zero characters behind them survive.
VOID RowBlank (CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row, UINT32 Attribute) {
  CHAR16 *Text = RowText (Info, Row);
  UINT32 *Attributes = RowAttributes (Info, Row);
  for (UINTN Column = 0; Column < Info->ColumnsPerScreen; Column++) {
    Text[Column] = u' ';
    Attributes[Column] = Attribute;
  }
}

VOID HistoryLineFeed (CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  SIMPLE_TEXT_OUTPUT_MODE &Mode = Info->HistoryMode;
  if ((UINTN) Mode.CursorRow < HistoryRows (Info) - 1) {
    // New output belongs to the live screen, so scroll-back has to be left, as LoggerHistoryLeave
    // does, before anything more is written.
    ASSERT_AS (Info->OriginalStartRow == Info->CurrentStartRow,
               "ConsoleInfo->OriginalStartRow == ConsoleInfo->CurrentStartRow");
    // The live screen scrolls when its last row is left.
    const BOOLEAN Scrolls = Info->RowsPerScreen + Info->OriginalStartRow == (UINTN) Mode.CursorRow + 1;
    // With 25 rows, a live screen starting at history row 6 ends at row 30. A line feed there
    // gives 25 + 6 == 30 + 1 and scrolls; from row 29 it only moves the cursor down and keeps what
    // the next row holds.
    if (Scrolls) {
      Info->OriginalStartRow++;
      Info->CurrentStartRow++;
    }
    Mode.CursorRow++;
    if (Scrolls) {
      // The console fills the row it scrolls in with the current colours.
      RowBlank (Info, (UINTN) Mode.CursorRow, (UINT32) Mode.Attribute);
    }
    return;
  }
  // Once the cursor is on the last history row, neither it nor the start rows change any more;
  // turning the ring renumbers the rows under them. With 75 rows the live screen then stays at
  // history row 50.
  ASSERT_AS ((UINTN) Mode.CursorRow == HistoryRows (Info) - 1,
             "ConsoleInfo->HistoryMode.CursorRow == (INT32)((ConsoleInfo->RowsPerScreen * ConsoleInfo->ScreenCount)-1)");
  // The oldest row drops out of the ring; the new last row is blank.
  Info->RingStart = (Info->RingStart + 1) % HistoryRows (Info);
  // The last row now falls on the slot the oldest one had: RingStart going from 0 to 1 puts row 74
  // at (1 + 74) % 75 = 0. Without blanking, the old text would reappear at the bottom.
  RowBlank (Info, HistoryRows (Info) - 1, (UINT32) Mode.Attribute);
}

// Appends what was written to the console to the history, moving the
// history's cursor as the console moves its own: a character in the last
// column wraps at once.
VOID HistoryAppend (CONSOLE_LOGGER_PRIVATE_DATA *Info, const CHAR16 *Text) {
  // A failed buffer reset leaves both pointers NULL. Output still reaches the console then, only
  // unrecorded.
  if (Info->Buffer == NULL || Info->Attributes == NULL) {
    return;
  }
  SIMPLE_TEXT_OUTPUT_MODE &Mode = Info->HistoryMode;
  for (; *Text != 0; Text++) {
    switch (*Text) {
      case CHAR_LINEFEED:
        // A line feed keeps the column; only a carriage return or a wrap sets it to 0.
        HistoryLineFeed (Info);
        continue;
      case CHAR_CARRIAGE_RETURN:
        Mode.CursorColumn = 0;
        continue;
      case CHAR_BACKSPACE:
        // A backspace moves the cursor without erasing the cell, and at column 0 it does not go up
        // to the previous row.
        if (Mode.CursorColumn >= 1) {
          Mode.CursorColumn--;
        }
        continue;
      default:
        break;
    }
    if (Mode.CursorColumn < 0 || Mode.CursorRow < 0 || (UINTN) Mode.CursorRow >= HistoryRows (Info)) {
      return;  // a cursor the console refused to place; nothing to mirror
    }
    if ((UINTN) Mode.CursorColumn >= Info->ColumnsPerScreen) {
      Mode.CursorColumn = 0;
      HistoryLineFeed (Info);
    }
    // Both indexes are for the same cell. At 80 columns, ring row 2 and column 5 give character 2
    // * 82 + 5 = 169 and attribute 2 * 80 + 5 = 165.
    const UINTN PrintIndex = RingRow (Info, (UINTN) Mode.CursorRow) * (Info->ColumnsPerScreen + 2) +
                             (UINTN) Mode.CursorColumn;
    const UINTN AttributeIndex = RingRow (Info, (UINTN) Mode.CursorRow) * Info->ColumnsPerScreen +
                                 (UINTN) Mode.CursorColumn;
    ASSERT_AS (PrintIndex * sizeof (CHAR16) < Info->BufferSize,
               "PrintIndex + ConsoleInfo->HistoryMode.CursorRow < ConsoleInfo->BufferSize");
    ASSERT_AS (AttributeIndex * sizeof (UINT32) < Info->AttribSize, "PrintIndex < ConsoleInfo->AttribSize");
    Info->Buffer[PrintIndex] = *Text;
    Info->Attributes[AttributeIndex] = (UINT32) Mode.Attribute;
    Mode.CursorColumn++;
    // Wrapping here rather than before the next character keeps the cursor in step with the
    // console: a character at column 79 leaves it at column 0 of the next row, scrolling if
    // needed.
    if ((UINTN) Mode.CursorColumn >= Info->ColumnsPerScreen) {
      Mode.CursorColumn = 0;
      HistoryLineFeed (Info);
    }
  }
}

// Writes one piece to the real console and, when it took it, to the
// history.
EFI_STATUS PieceWrite (CONSOLE_LOGGER_PRIVATE_DATA *Info, const CHAR16 *Piece) {
  EFI_STATUS Status = Info->OldConOut->OutputString (Info->OldConOut, Piece);
  // Warnings are not errors here: a string the console accepted with a warning, such as one for an
  // unknown glyph, is recorded too.
  if (!EFI_ERROR (Status)) {
    HistoryAppend (Info, Piece);
  }
  return Status;
}

BOOLEAN IsHaltKey (const EFI_KEY_DATA &Key) {
  const UINT32 Shift = Key.KeyState.KeyShiftState;
  // The whole shift state is compared, so Ctrl held together with another shift key does not
  // match.
  const BOOLEAN Control = Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED) ||
                          Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  // A terminal sends Ctrl-S as its control character.
  return (Key.Key.UnicodeChar == u's' && Control) || Key.Key.UnicodeChar == 0x0013;
}

// The Ctrl-S pause: waits for a key other than Ctrl-S.  Without the
// extended keyboard there is no pause.
VOID PauseWhileHalted () {
  // Cleared before the keyboard is looked up, so the early return below does not leave a request
  // that each later output would take up again.
  gShellHaltOutput = FALSE;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = NULL;
  if (gST->ConsoleInHandle == NULL ||
      EFI_ERROR (gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **) &InputEx)) ||
      InputEx == NULL) {
    return;
  }
  for (;;) {
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent (1, &InputEx->WaitForKeyEx, &Index);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      break;
    }
    EFI_KEY_DATA Key = {};
    Status = InputEx->ReadKeyStrokeEx (InputEx, &Key);
    // A signalled event does not guarantee a complete keystroke; with none to read, the wait
    // starts over.
    if (Status == EFI_NOT_READY) {
      continue;
    }
    // A read error also ends the pause, so a failing keyboard cannot hold output forever. The key
    // that ends it is consumed and does not reach the running command.
    if (EFI_ERROR (Status) || !IsHaltKey (Key)) {
      break;
    }
  }
  // The key notify saw the Ctrl-S keys the pause took: they asked for
  // this pause, not for the next one.
  gShellHaltOutput = FALSE;
}

// Asks the quit-or-continue question with page break off.
EFI_STATUS PageBreakPrompt (SHELL_PROMPT_RESPONSE *Answer) {
  // While this is FALSE, LoggerOutputString writes without counting rows, so text the prompt
  // prints through the logger cannot start another prompt inside this one.
  gShellPageBreakEnabled = FALSE;
  SHELL_PROMPT_RESPONSE *Response = NULL;
  EFI_STATUS Status = ShellPromptHii (ShellPromptResponseTypeQuitContinue, kStringPressEnterOrQuit,
                                      gShellLineEditor.HiiHandle, (VOID **) &Response);
  // TRUE is the value from before the call, since PrintWithPageBreak runs only with page break on.
  // It is put back whether or not the prompt succeeded.
  gShellPageBreakEnabled = TRUE;
  // Success without a response would leave *Answer unwritten, so it is turned into an error.
  if (!EFI_ERROR (Status) && Response == NULL) {
    Status = EFI_DEVICE_ERROR;
  }
  if (Response != NULL) {
    *Answer = *Response;
    PoolFree (Response);
  }
  return Status;
}

// Writes Text, stopping with the prompt each time a screenful of rows
// has been written since the last one.
EFI_STATUS PrintWithPageBreak (CONSOLE_LOGGER_PRIVATE_DATA *Info, const CHAR16 *Text) {
  // The text is copied because pieces are cut by planting a terminator in it, which the caller's
  // constant string does not allow.
  const UINTN Length = StrLen (Text);
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy ((Length + 1) * sizeof (CHAR16), Text);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The walk counts columns itself from where the console's cursor stands.
  INT32 Column = Info->OldConOut->Mode->CursorColumn;
  // LineStart marks the first character not yet written; everything before it has gone to
  // PieceWrite.
  CHAR16 *LineStart = Copy;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR16 *Walker = Copy;; Walker++) {
    if (*Walker == 0) {
      // The rest after the last cut is written without counting a row: "abc" alone leaves
      // LinesSincePause as it was.
      if (*LineStart != 0) {
        Status = PieceWrite (Info, LineStart);
      }
      break;
    }
    // Writes the piece through this character.
    auto WriteThrough = [&] () {
      // For "ab\ncd" the cut at the line feed replaces c with a terminator, writes "ab\n", puts c
      // back and moves LineStart to it. Walker[1] stays inside the copy, because this runs only
      // when Walker is before the terminator.
      CHAR16 Saved = Walker[1];
      Walker[1] = 0;
      EFI_STATUS Written = PieceWrite (Info, LineStart);
      Walker[1] = Saved;
      LineStart = Walker + 1;
      return Written;
    };
    switch (*Walker) {
      case CHAR_LINEFEED:
        Status = WriteThrough ();
        Info->LinesSincePause++;
        break;
      case CHAR_CARRIAGE_RETURN:
        Column = 0;
        break;
      case CHAR_BACKSPACE:
        if (Column > 0) {
          Column--;
        }
        break;
      default:
        // The row counts as full one character before the console wraps.
        Column++;
        // At 80 columns, starting from column 0, the 79th character makes Column 79, and 79 + 1 ==
        // 80 ends the piece. So 79 characters and a line feed count as two rows, 78 and a line
        // feed as one.
        if ((UINTN) Column + 1 == Info->ColumnsPerScreen) {
          Status = WriteThrough ();
          Info->LinesSincePause++;
          Column = 0;
        }
        break;
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    // One row less than the screen leaves room for the prompt: 25 rows stop after 24. The count
    // lives in the record, so many short strings add up to one screen. The test for zero keeps the
    // unsigned subtraction from wrapping.
    if (Info->RowsPerScreen > 0 && Info->LinesSincePause >= Info->RowsPerScreen - 1) {
      SHELL_PROMPT_RESPONSE Answer = ShellPromptResponseContinue;
      Status = PageBreakPrompt (&Answer);
      if (EFI_ERROR (Status)) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
      // The piece before the prompt is already on the screen, yet the call reports an error and
      // drops the rest. OutputEnabled stays FALSE, refusing later strings, until
      // LoggerPageBreakReset; the event tells the running command to stop.
      if (Answer == ShellPromptResponseQuit) {
        Info->OutputEnabled = FALSE;
        if (gShellProtocolRecord.ExecutionBreak != NULL) {
          gBS->SignalEvent (gShellProtocolRecord.ExecutionBreak);
        }
        Status = EFI_DEVICE_ERROR;
        break;
      }
      Info->LinesSincePause = 0;
    }
  }
  PoolFree (Copy);
  return Status;
}

// ---- members ---------------------------------------------------------------

EFI_STATUS EFIAPI LoggerReset (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->Reset (Info->OldConOut, ExtendedVerification);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The history is rebuilt only after the console accepted the reset. A failure here is returned
  // although the console itself has been reset.
  return LoggerBuffersReset (Info);
}

EFI_STATUS EFIAPI LoggerOutputString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *Text) {
  if (gShellNoConsoleOut) {
    return EFI_UNSUPPORTED;
  }
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  ASSERT_AS (gShellConsoleInfo == Info, "ShellInfoObject.ConsoleInfo == ConsoleInfo");
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The request is looked at once per call, before anything is written, so a string already being
  // printed is finished first. The pause comes before the OutputEnabled check and therefore also
  // holds output that is then refused.
  if (gShellHaltOutput) {
    PauseWhileHalted ();
  }
  if (!Info->OutputEnabled) {
    return EFI_DEVICE_ERROR;
  }
  if (!gShellPageBreakEnabled) {
    return PieceWrite (Info, Text);
  }
  return PrintWithPageBreak (Info, Text);
}

EFI_STATUS EFIAPI LoggerTestString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *Text) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  return Info->OldConOut->TestString (Info->OldConOut, Text);
}

EFI_STATUS EFIAPI LoggerQueryMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                   UINTN *Rows) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  return Info->OldConOut->QueryMode (Info->OldConOut, ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI LoggerClearScreen (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

EFI_STATUS EFIAPI LoggerSetMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->SetMode (Info->OldConOut, ModeNumber);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The order matters: the mode pointer is taken again after the switch, the buffers are resized
  // for the new mode, and the clear then works with the new sizes and a live screen starting at
  // row 0.
  Info->LoggerTextOut.Mode = Info->OldConOut->Mode;
  Status = LoggerBuffersReset (Info);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return LoggerClearScreen (This);
}

EFI_STATUS EFIAPI LoggerSetAttribute (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->SetAttribute (Info->OldConOut, Attribute);
  if (!EFI_ERROR (Status)) {
    // Later characters and scrolled-in rows are recorded with this attribute, so it changes only
    // when the console took the new colours.
    Info->HistoryMode.Attribute = (INT32) Attribute;
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerClearScreen (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (gShellNoConsoleOut) {
    return EFI_UNSUPPORTED;
  }
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->ClearScreen (Info->OldConOut);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Info->Buffer != NULL && Info->Attributes != NULL) {
    // Rows above the live screen stay available for scroll-back. With the live screen at row 6,
    // rows 0 to 5 are kept and blanking begins at row 6.
    for (UINTN Row = Info->OriginalStartRow; Row < HistoryRows (Info); Row++) {
      RowBlank (Info, Row, (UINT32) Info->OldConOut->Mode->Attribute);
    }
  }
  // The cursor goes to the live screen's first row, a history row.
  Info->HistoryMode.CursorColumn = 0;
  Info->HistoryMode.CursorRow = (INT32) Info->OriginalStartRow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggerSetCursorPosition (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (gShellNoConsoleOut) {
    return EFI_UNSUPPORTED;
  }
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->SetCursorPosition (Info->OldConOut, Column, Row);
  if (!EFI_ERROR (Status)) {
    Info->HistoryMode.CursorColumn = (INT32) Column;
    // Callers give screen rows: row 2 with the live screen at history row 6 is recorded as row 8.
    Info->HistoryMode.CursorRow = (INT32) (Row + Info->OriginalStartRow);
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerEnableCursor (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = LoggerOf (This);
  EFI_STATUS Status = Info->OldConOut->EnableCursor (Info->OldConOut, Visible);
  if (!EFI_ERROR (Status)) {
    // LoggerScreenRedraw hides the cursor while drawing and uses this value to bring it back on
    // the live screen.
    Info->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}

// Clearing the pointers makes a second call harmless and is what the other functions test to see
// that there is no history. The row and column counts are left alone.
VOID HistoryFree (CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  if (Info->Buffer != NULL) {
    PoolFree (Info->Buffer);
    Info->Buffer = NULL;
  }
  if (Info->Attributes != NULL) {
    PoolFree (Info->Attributes);
    Info->Attributes = NULL;
  }
  Info->BufferSize = 0;
  Info->AttribSize = 0;
}

}  // namespace

EFI_STATUS LoggerBuffersReset (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ConsoleInfo;
  // The old history goes first, so every error return below leaves none. The size is read from the
  // console's current mode, which is why a mode switch must come before this call.
  HistoryFree (Info);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Info->OldConOut;
  EFI_STATUS Status = Console->QueryMode (Console, (UINTN) Console->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A console reporting a size no screen has keeps no history.
  if (Columns == 0 || Rows == 0 || Columns > 0x10000 || Rows > 0x10000 || Info->ScreenCount == 0 ||
      Info->ScreenCount > 64) {
    DEBUG ((DEBUG_ERROR, "%a: console of %Lu x %Lu keeps no history\n", __func__, (UINT64) Columns, (UINT64) Rows));
    return EFI_UNSUPPORTED;
  }
  Info->ColumnsPerScreen = Columns;
  Info->RowsPerScreen = Rows;
  // 25 rows, 3 screens and 80 columns take 25 * 3 * 82 * 2 = 12300 bytes here and 25 * 80 * 3 * 4
  // = 24000 for the attributes. The limits above keep both products far below the range of a
  // 64-bit UINTN.
  Info->BufferSize = Rows * Info->ScreenCount * (Columns + 2) * sizeof (CHAR16);
  Info->AttribSize = Rows * Columns * Info->ScreenCount * sizeof (UINT32);
  Info->Buffer = (CHAR16 *) PoolAllocZeroed (Info->BufferSize);
  Info->Attributes = (UINT32 *) PoolAllocZeroed (Info->AttribSize);
  // One buffer without the other is of no use, so whichever was allocated is released again.
  if (Info->Buffer == NULL || Info->Attributes == NULL) {
    HistoryFree (Info);
    return EFI_OUT_OF_RESOURCES;
  }
  Info->RingStart = 0;
  for (UINTN Row = 0; Row < HistoryRows (Info); Row++) {
    RowBlank (Info, Row, (UINT32) Console->Mode->Attribute);
  }
  // The console's cursor row can be copied unchanged because the live screen starts at history row
  // 0 from here on.
  Info->HistoryMode = *Console->Mode;
  Info->HistoryMode.MaxMode = 1;
  // An empty history starts at the live screen's first row.
  Info->OriginalStartRow = 0;
  Info->CurrentStartRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS LoggerScreenRedraw (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ConsoleInfo;
  if (Info->Buffer == NULL || Info->Attributes == NULL) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Info->OldConOut;
  const INT32 Remembered = Console->Mode->Attribute;
  Console->EnableCursor (Console, FALSE);
  // One run of equal attribute at a time, NUL-terminated in a copy.
  CHAR16 *Run = (CHAR16 *) PoolAlloc ((Info->ColumnsPerScreen + 1) * sizeof (CHAR16));
  if (Run == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN ScreenRow = 0; ScreenRow < Info->RowsPerScreen; ScreenRow++) {
    const UINTN Row = Info->CurrentStartRow + ScreenRow;
    if (Row >= HistoryRows (Info)) {
      break;
    }
    const CHAR16 *Text = RowText (Info, Row);
    const UINT32 *Attributes = RowAttributes (Info, Row);
    // The last cell of the screen stays unwritten: the console would scroll.
    const UINTN Columns = ScreenRow + 1 == Info->RowsPerScreen ? Info->ColumnsPerScreen - 1 : Info->ColumnsPerScreen;
    for (UINTN Column = 0; Column < Columns;) {
      UINTN End = Column;
      // The first comparison is of a cell with itself, so each run takes at least one cell and the
      // outer loop advances. Ten cells in one colour followed by seventy in another give two runs.
      while (End < Columns && Attributes[End] == Attributes[Column]) {
        // A zero character would end the run's string early, so it is drawn as a space.
        Run[End - Column] = Text[End] == 0 ? u' ' : Text[End];
        End++;
      }
      Run[End - Column] = 0;
      Console->SetAttribute (Console, Attributes[Column]);
      // Drawing goes straight to the real console, so it is not recorded again. The position is
      // set for each run because a full row has already wrapped the console's cursor.
      Console->SetCursorPosition (Console, Column, ScreenRow);
      EFI_STATUS Status = Console->OutputString (Console, Run);
      ASSERT_EFI_ERROR (Status);
      Column = End;
    }
  }
  PoolFree (Run);
  // While older rows are shown the cursor stays hidden, as the writing position belongs to the
  // live screen; only the colours are put back.
  if (Info->CurrentStartRow != Info->OriginalStartRow) {
    Console->SetAttribute (Console, (UINTN) Remembered);
    return EFI_SUCCESS;
  }
  Console->SetAttribute (Console, (UINTN) Info->HistoryMode.Attribute);
  // Turns the history row back into a screen row: 30 with the live screen at 6 is row 24.
  const INT32 ScreenRow = Info->HistoryMode.CursorRow - (INT32) Info->OriginalStartRow;
  if (ScreenRow >= 0) {
    Console->SetCursorPosition (Console, (UINTN) Info->HistoryMode.CursorColumn, (UINTN) ScreenRow);
  }
  Console->EnableCursor (Console, Info->HistoryMode.CursorVisible);
  return EFI_SUCCESS;
}

EFI_STATUS LoggerHistoryShow (BOOLEAN Forward, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ConsoleInfo;
  UINTN Step = Info->RowsPerScreen / 2;
  if (Forward) {
    // CurrentStartRow never passes OriginalStartRow, so this cannot wrap. With 25 rows a step is
    // 12: from a live screen at 16, going back gives 4, then 0, and going forward 12, then 16.
    const UINTN Room = Info->OriginalStartRow - Info->CurrentStartRow;
    Step = Step < Room ? Step : Room;
  } else {
    Step = Step < Info->CurrentStartRow ? Step : Info->CurrentStartRow;
  }
  // At either end nothing is cleared or redrawn.
  if (Step == 0) {
    return EFI_SUCCESS;
  }
  Info->OldConOut->ClearScreen (Info->OldConOut);
  Info->CurrentStartRow = Forward ? Info->CurrentStartRow + Step : Info->CurrentStartRow - Step;
  return LoggerScreenRedraw (Info);
}

EFI_STATUS LoggerHistoryLeave (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ConsoleInfo;
  if (Info->CurrentStartRow == Info->OriginalStartRow) {
    return EFI_SUCCESS;
  }
  Info->OldConOut->ClearScreen (Info->OldConOut);
  Info->CurrentStartRow = Info->OriginalStartRow;
  return LoggerScreenRedraw (Info);
}

VOID LoggerPageBreakReset (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  if (ConsoleInfo != NULL) {
    ConsoleInfo->OutputEnabled = TRUE;
    ConsoleInfo->LinesSincePause = 0;
  }
}

namespace {

VOID SystemTableCrcUpdate () {
  // The checksum covers the header it is stored in, so the field has to be zero while it is
  // computed.
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32 (gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
}

}  // namespace

EFI_STATUS ConsoleLoggerInstall (UINTN ScreenCount, CONSOLE_LOGGER_PRIVATE_DATA **ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ConsoleInfo = NULL;
  if (gST->ConOut == NULL) {
    return EFI_UNSUPPORTED;
  }
  CONSOLE_LOGGER_PRIVATE_DATA *Info = (CONSOLE_LOGGER_PRIVATE_DATA *) PoolAllocZeroed (sizeof *Info);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Info->Signature = CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE;
  Info->OldConOut = gST->ConOut;
  Info->OldConOutHandle = gST->ConsoleOutHandle;
  Info->ScreenCount = ScreenCount;
  Info->OutputEnabled = TRUE;
  // The members are filled by position, so the order must match the protocol's. The mode pointer
  // is the console's own, which lets callers see its cursor without any copying.
  Info->LoggerTextOut = {LoggerReset,        LoggerOutputString, LoggerTestString,
                         LoggerQueryMode,    LoggerSetMode,      LoggerSetAttribute,
                         LoggerClearScreen,  LoggerSetCursorPosition, LoggerEnableCursor,
                         Info->OldConOut->Mode};
  // Needs OldConOut and ScreenCount set above. The zeroed record also lets HistoryFree run after
  // any failure here.
  EFI_STATUS Status = LoggerBuffersReset (Info);
  if (!EFI_ERROR (Status)) {
    EFI_HANDLE Handle = gImageHandle;
    Status = gBS->InstallProtocolInterface (&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Info->LoggerTextOut);
  }
  if (EFI_ERROR (Status)) {
    HistoryFree (Info);
    PoolFree (Info);
    return Status;
  }
  // The system table changes only after everything that can fail has succeeded, so the error path
  // has nothing to undo in it. The checksum follows once both fields are set.
  gST->ConsoleOutHandle = gImageHandle;
  gST->ConOut = &Info->LoggerTextOut;
  SystemTableCrcUpdate ();
  gShellConsoleInfo = Info;
  *ConsoleInfo = Info;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLoggerUninstall (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONSOLE_LOGGER_PRIVATE_DATA *Info = ConsoleInfo;
  // The table is restored only if it still points to this logger.
  if (gST->ConOut == &Info->LoggerTextOut) {
    gST->ConOut = Info->OldConOut;
    gST->ConsoleOutHandle = Info->OldConOutHandle;
    SystemTableCrcUpdate ();
  }
  EFI_STATUS Status = gBS->UninstallProtocolInterface (gImageHandle, &gEfiSimpleTextOutProtocolGuid,
                                                       &Info->LoggerTextOut);
  HistoryFree (Info);
  if (gShellConsoleInfo == Info) {
    gShellConsoleInfo = NULL;
  }
  // The record is freed whatever the uninstall returned, so the caller's pointer is dead even on
  // an error status.
  PoolFree (Info);
  return Status;
}
