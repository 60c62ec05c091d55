// The console logger on the emulated console: the history it keeps (and
// redraws cell for cell), scroll-back limits, page break and the Q answer,
// the Ctrl-S pause, mode changes, and its place in the system table.
#include "shell/core/console_shell_test.h"

#include <string>

namespace {

// Drives the logger through the system table's console output and compares the emulated screen
// with the logger's own counters. The tests print numbered lines, so the text at a screen row
// tells which history row is shown there. Most run on 25 rows of 80 columns with three screens
// kept, 75 history rows in all. Keys are queued before the output that will read them, and global
// switches set by a test affect the next print at once. The helpers build the lines, snapshot
// cells and cursor, check the table's checksum and search the transcript.
class ConsoleLogger : public ConsoleShell {
 protected:
  std::u16string Line (int Number) {
    std::string Text = "line " + std::to_string (Number) + "\r\n";
    return std::u16string (Text.begin (), Text.end ());
  }
  // The console's cells and cursor, for before-and-after comparisons.
  struct Picture {
    std::vector<std::vector<console::Cell>> Cells;
    int Column, Row;
  };
  Picture Take () { return {Con->Grid (), Con->Output.Mode.CursorColumn, Con->Output.Mode.CursorRow}; }
  bool SystemTableCrcValid () {
    // The checksum is computed into a separate variable with the stored field at zero, as it was
    // when first calculated, and the field is then put back so the check changes nothing.
    UINT32 Stored = gST->Hdr.CRC32;
    UINT32 Computed = 0;
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32 (gST, gST->Hdr.HeaderSize, &Computed);
    gST->Hdr.CRC32 = Stored;
    return Stored == Computed;
  }
  std::string Transcript () {
    std::string Out;
    for (char16_t C : Con->Transcript) {
      // Each character outside ASCII becomes one question mark, so positions found in the result
      // still match the transcript.
      Out.push_back (C < 0x80 ? (char) C : '?');
    }
    return Out;
  }
  static size_t Count (const std::string &Text, const std::string &Part) {
    size_t N = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) {
      N++;
    }
    return N;
  }
};

TEST_F (ConsoleLogger, StandsInForTheConsoleAndGivesItBack) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = &Con->Output.Protocol;
  EXPECT_EQ (gST->ConOut, &Logger->LoggerTextOut);
  EXPECT_EQ (gST->ConsoleOutHandle, gImageHandle);
  EXPECT_EQ (gShellConsoleInfo, Logger);
  EXPECT_TRUE (SystemTableCrcValid ());
  EXPECT_EQ (Logger->RowsPerScreen, 25u);
  EXPECT_EQ (Logger->ColumnsPerScreen, 80u);
  // The factor 3 is the number of screens, and 82 is 80 columns plus the two padding characters;
  // attributes have no padding.
  EXPECT_EQ (Logger->BufferSize, 25u * 3 * 82 * 2);
  EXPECT_EQ (Logger->AttribSize, 25u * 80 * 3 * 4);
  ASSERT_EQ (ConsoleLoggerUninstall (Logger), EFI_SUCCESS);
  // The uninstall freed the record, so the pointer must not be used again.
  Logger = nullptr;
  EXPECT_EQ (gST->ConOut, Real);
  EXPECT_EQ (gShellConsoleInfo, nullptr);
  EXPECT_TRUE (SystemTableCrcValid ());
}

// Callers reading the output mode get screen rows, also once the history
// holds more rows than the screen.
TEST_F (ConsoleLogger, TheModeRecordCountsScreenRows) {
  for (int Number = 0; Number < 30; Number++) {
    ASSERT_EQ (Print (Line (Number)), EFI_SUCCESS);
  }
  EXPECT_EQ (gST->ConOut->Mode->CursorRow, 24);
  // Thirty lines leave the cursor on history row 30. The screen's last row is 24, so the live
  // screen starts at 30 - 24 = 6.
  EXPECT_EQ (Logger->HistoryMode.CursorRow, 30);
  EXPECT_EQ (Logger->OriginalStartRow, 6u);
  Place (3, 2);
  EXPECT_EQ (gST->ConOut->Mode->CursorRow, 2);
  // Screen row 2 plus the start row 6.
  EXPECT_EQ (Logger->HistoryMode.CursorRow, 8);
}

TEST_F (ConsoleLogger, ARedrawShowsTheScreenCellForCell) {
  for (int Number = 0; Number < 40; Number++) {
    // Alternating colours give neighbouring rows different attributes, so a redraw that mixed up
    // rows or colours would show.
    gST->ConOut->SetAttribute (gST->ConOut, Number % 2 ? (EFI_YELLOW | EFI_BACKGROUND_BLUE) : EFI_LIGHTGRAY);
    ASSERT_EQ (Print (Line (Number)), EFI_SUCCESS);
  }
  Print (std::u16string (100, u'w'));  // wraps at the row end
  Print (u"\r\nabc\rX");               // a return without a line feed writes over the row
  Picture Before = Take ();
  EXPECT_EQ (Row (24), "Xbc");
  // Clearing through the real console bypasses the logger, so its history still holds what the
  // redraw has to bring back.
  Logger->OldConOut->ClearScreen (Logger->OldConOut);
  ASSERT_EQ (LoggerScreenRedraw (Logger), EFI_SUCCESS);
  Picture After = Take ();
  for (size_t R = 0; R < Before.Cells.size (); R++) {
    for (size_t C = 0; C < Before.Cells[R].size (); C++) {
      if (R + 1 == Before.Cells.size () && C + 1 == Before.Cells[R].size ()) {
        continue;  // never drawn, so the console does not scroll
      }
      ASSERT_EQ (After.Cells[R][C].Char, Before.Cells[R][C].Char) << "row " << R << " column " << C;
      ASSERT_EQ (After.Cells[R][C].Attribute, Before.Cells[R][C].Attribute) << "row " << R << " column " << C;
    }
  }
  // The redraw moves the console's cursor for every run, so it has to return it to the writing
  // position at the end.
  EXPECT_EQ (After.Column, Before.Column);
  EXPECT_EQ (After.Row, Before.Row);
}

TEST_F (ConsoleLogger, ScrollingBackStopsAtTheOldestRowAndForwardAtTheLiveScreen) {
  for (int Number = 0; Number < 5; Number++) {
    Print (Line (Number));
  }
  const std::string Live = Con->Screen ();
  EXPECT_EQ (LoggerHistoryShow (FALSE, Logger), EFI_SUCCESS);  // nothing above the screen
  EXPECT_EQ (LoggerHistoryShow (TRUE, Logger), EFI_SUCCESS);   // already live
  EXPECT_EQ (Con->Screen (), Live);
  EXPECT_EQ (Logger->CurrentStartRow, 0u);

  for (int Number = 5; Number < 40; Number++) {
    Print (Line (Number));
  }
  // Forty lines put the cursor on history row 40, and 40 - 24 = 16.
  ASSERT_EQ (Logger->OriginalStartRow, 16u);
  LoggerHistoryShow (FALSE, Logger);
  // Half of 25 rows is 12, and 16 - 12 = 4. The next step back is cut to the 4 rows that remain.
  EXPECT_EQ (Row (0), "line 4");  // half a screen back
  LoggerHistoryShow (FALSE, Logger);
  EXPECT_EQ (Row (0), "line 0");  // only as far as the oldest row
  EXPECT_EQ (Logger->CurrentStartRow, 0u);
  LoggerHistoryShow (TRUE, Logger);
  EXPECT_EQ (Row (0), "line 12");
  LoggerHistoryShow (TRUE, Logger);
  // Only 4 rows are left between 12 and the live screen at 16, so this step is shorter than 12.
  EXPECT_EQ (Row (0), "line 16");
  EXPECT_EQ (Logger->CurrentStartRow, Logger->OriginalStartRow);
  LoggerHistoryShow (FALSE, Logger);
  ASSERT_EQ (LoggerHistoryLeave (Logger), EFI_SUCCESS);
  EXPECT_EQ (Row (0), "line 16");
  EXPECT_EQ (Row (23), "line 39");
  EXPECT_EQ (Con->Output.Mode.CursorRow, 24);
  EXPECT_EQ (Con->Output.Mode.CursorColumn, 0);
  EXPECT_TRUE (Con->Output.Mode.CursorVisible);
}

// Three screens of 25 rows are kept: older rows drop out of the ring.
TEST_F (ConsoleLogger, KeepsThreeScreensAndDropsTheOldestRows) {
  for (int Number = 0; Number < 200; Number++) {
    Print (Line (Number));
  }
  // With the ring full, the live screen is the last 25 of 75 rows and its start stays at 50.
  EXPECT_EQ (Logger->OriginalStartRow, 50u);
  // Steps of 12 go from 50 to 38, 26, 14 and 2, and the last one is cut to reach 0.
  while (Logger->CurrentStartRow != 0) {
    LoggerHistoryShow (FALSE, Logger);
  }
  EXPECT_EQ (Row (0), "line 126");
  EXPECT_EQ (Row (24), "line 150");
  LoggerHistoryLeave (Logger);
  EXPECT_EQ (Row (0), "line 176");
  EXPECT_EQ (Row (23), "line 199");
}

TEST_F (ConsoleLogger, PageBreakPromptsAfterEachScreenOfRows) {
  gShellPageBreakEnabled = TRUE;
  // One Enter is enough, since thirty lines reach the limit of 24 rows only once.
  Keys ("\r");
  for (int Number = 0; Number < 30; Number++) {
    ASSERT_EQ (Print (Line (Number)), EFI_SUCCESS) << Number;
  }
  const std::string Text = Transcript ();
  EXPECT_EQ (Count (Text, "Press ENTER to continue or 'Q' break:"), 1u);
  const size_t Prompt = Text.find ("Press ENTER");
  EXPECT_LT (Text.find ("line 23\r\n"), Prompt);
  EXPECT_GT (Text.find ("line 24\r\n"), Prompt);
  EXPECT_EQ (Logger->LinesSincePause, 6u);
  EXPECT_TRUE (gShellPageBreakEnabled);
}

// The row counts as full one column before the console wraps.
TEST_F (ConsoleLogger, PageBreakCountsRowsAsWritten) {
  gShellPageBreakEnabled = TRUE;
  const struct {
    const char *Note;
    std::u16string Text;
    UINTN Rows;
  } Cases[] = {
      {"78 characters and a line feed", std::u16string (78, u'x') + u"\r\n", 1},
      {"79 characters and a line feed", std::u16string (79, u'x') + u"\r\n", 2},
      {"a return starts the row again", std::u16string (50, u'x') + u"\r" + std::u16string (50, u'y') + u"\n", 1},
      {"backspaces move back", std::u16string (79, u'x') + u"\b\b" + u"\n", 2},
      {"no line feed, no row", u"abc", 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    // The column count starts from the console's cursor, so each case must begin at column 0, and
    // with a fresh row count to make its result independent of the case before.
    Place (0, 0);
    LoggerPageBreakReset (Logger);
    ASSERT_EQ (Print (Case.Text), EFI_SUCCESS);
    EXPECT_EQ (Logger->LinesSincePause, Case.Rows);
  }
}

TEST_F (ConsoleLogger, AQAnswerRefusesTheCommandsOutputUntilTheNextLine) {
  // A real event is needed because the quit answer signals it only when one is set.
  ASSERT_EQ (gBS->CreateEvent (0, 0, nullptr, nullptr, &gShellProtocolRecord.ExecutionBreak), EFI_SUCCESS);
  gShellPageBreakEnabled = TRUE;
  Keys ("q");
  std::vector<EFI_STATUS> Results;
  for (int Number = 0; Number < 30; Number++) {
    Results.push_back (Print (Line (Number)));
  }
  for (int Number = 0; Number < 23; Number++) {
    EXPECT_EQ (Results[Number], EFI_SUCCESS) << Number;
  }
  for (int Number = 23; Number < 30; Number++) {
    EXPECT_EQ (Results[Number], EFI_DEVICE_ERROR) << Number;
  }
  EXPECT_EQ (Transcript ().find ("line 24"), std::string::npos);
  EXPECT_EQ (gBS->CheckEvent (gShellProtocolRecord.ExecutionBreak), EFI_SUCCESS);  // the command is told to stop
  LoggerPageBreakReset (Logger);
  gShellPageBreakEnabled = FALSE;
  EXPECT_EQ (Print (u"next\r\n"), EFI_SUCCESS);
  EXPECT_NE (Transcript ().find ("next"), std::string::npos);
}

TEST_F (ConsoleLogger, CtrlSPausesOutputUntilAnotherKey) {
  gShellHaltOutput = TRUE;
  Keys ("\x13x");  // Ctrl-S again keeps the pause; x ends it
  ASSERT_EQ (Print (u"after"), EFI_SUCCESS);
  EXPECT_EQ (Row (0), "after");
  EXPECT_FALSE (gShellHaltOutput);
  EFI_INPUT_KEY Key;
  // Neither the repeated Ctrl-S nor the x may be left over for whoever reads the keyboard next.
  EXPECT_EQ (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key), EFI_NOT_READY) << "both keys were taken by the pause";

  // Without an extended keyboard there is no pause.
  EFI_HANDLE In = gST->ConsoleInHandle;
  gST->ConsoleInHandle = nullptr;
  gShellHaltOutput = TRUE;
  EXPECT_EQ (Print (u" more"), EFI_SUCCESS);
  // The handle goes back before the checks, so a failed expectation cannot leave the keyboard
  // detached.
  gST->ConsoleInHandle = In;
  EXPECT_EQ (Row (0), "after more");
}

TEST_F (ConsoleLogger, ASmallerModeClearsTheScreenAndEmptiesTheHistory) {
  ASSERT_EQ (gST->ConOut->SetMode (gST->ConOut, 1), EFI_SUCCESS);  // 80 x 50
  EXPECT_EQ (Logger->RowsPerScreen, 50u);
  for (int Number = 0; Number < 80; Number++) {
    // Eighty lines are more than 50 rows hold, so there is history above the screen for the mode
    // change to discard.
    Print (Line (Number));
  }
  ASSERT_EQ (gST->ConOut->SetMode (gST->ConOut, 0), EFI_SUCCESS);
  EXPECT_EQ (Logger->RowsPerScreen, 25u);
  EXPECT_EQ (Logger->OriginalStartRow, 0u);
  EXPECT_EQ (Con->Screen (), std::string (25, '\n'));
  // With both start rows at 0 there is nothing to scroll back to, so no old line may reappear.
  LoggerHistoryShow (FALSE, Logger);
  EXPECT_EQ (Con->Screen (), std::string (25, '\n'));
  EXPECT_EQ (gST->ConOut->Mode->Mode, 0);
}

TEST_F (ConsoleLogger, NoConsoleOutPassesNothingOn) {
  gShellNoConsoleOut = TRUE;
  EXPECT_EQ (Print (u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ (gST->ConOut->ClearScreen (gST->ConOut), EFI_UNSUPPORTED);
  EXPECT_EQ (gST->ConOut->SetCursorPosition (gST->ConOut, 1, 1), EFI_UNSUPPORTED);
  // The switch is global and is turned off before the screen is examined.
  gShellNoConsoleOut = FALSE;
  EXPECT_EQ (Row (0), "");
}

TEST_F (ConsoleLogger, ClearScreenStartsTheLiveScreenAfresh) {
  for (int Number = 0; Number < 30; Number++) {
    Print (Line (Number));
  }
  ASSERT_EQ (gST->ConOut->ClearScreen (gST->ConOut), EFI_SUCCESS);
  Print (u"top\r\n");
  EXPECT_EQ (Row (0), "top");
  // Scrolled back and forth, the cleared screen shows what was written
  // after the clear, at its top.
  LoggerHistoryShow (FALSE, Logger);
  // The clear kept rows 0 to 5 above the live screen at row 6, so a step back is cut from 12 to 6
  // and shows the first line.
  EXPECT_EQ (Row (0), "line 0");
  LoggerHistoryLeave (Logger);
  EXPECT_EQ (Row (0), "top");
  EXPECT_EQ (Row (1), "");
}

TEST_F (ConsoleLogger, OutOfPoolOnResetKeepsNoHistory) {
  FailAllocations (1);
  EXPECT_EQ (gST->ConOut->Reset (gST->ConOut, FALSE), EFI_OUT_OF_RESOURCES);
  // Both pointers must be NULL, because a single remaining buffer would not be a usable history.
  EXPECT_EQ (Logger->Buffer, nullptr);
  EXPECT_EQ (Logger->Attributes, nullptr);
  EXPECT_EQ (Print (u"still shown"), EFI_SUCCESS);
  EXPECT_EQ (Row (0), "still shown");
  EXPECT_EQ (LoggerScreenRedraw (Logger), EFI_NOT_READY);
  EXPECT_EQ (gST->ConOut->Reset (gST->ConOut, TRUE), EFI_SUCCESS);
  // A later reset with enough memory brings the history back without a new install.
  EXPECT_NE (Logger->Buffer, nullptr);
}

}  // namespace
