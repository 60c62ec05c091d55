// The text editor's file buffer over files of a host directory mounted as
// a volume: files made and checked with printf, iconv and xxd read into
// lines with their line ends and written back byte for byte, the line
// edits, the cursor geometry, and saves that fail part-way, which leave
// the old file whole.
#include "shell/debug/edit/file_buffer.h"

#include <fstream>

#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"

namespace {

// Runs the file buffer against real files in a host directory mounted as fs0:, so that host tools,
// and not the buffer's own code, judge what it reads and writes. SetUp mounts and enters the
// directory, then starts the status bar and an 80 by 25 buffer; TearDown cleans up the buffer
// before the bar. A test makes a file with Put or Host, reads it, edits through the buffer's
// functions, saves, and compares the lines, the status text and the bytes on disk.
class TextFile : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
    ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
    ASSERT_EQ (FileBufferInit (80, 25), EFI_SUCCESS);
  }
  void TearDown () override {
    FileBufferCleanup ();
    StatusBarCleanup ();
    EditorScreenTest::TearDown ();
  }
  // Binary mode keeps CR and LF as given, which the line-end cases depend on.
  void Put (const std::string &Name, const std::string &Bytes) {
    std::ofstream File (Root + "/" + Name, std::ios::binary);
    File << Bytes;
  }
  std::string Host (const std::string &Line) { return debug1_test::HostCommand ("cd '" + Root + "' && " + Line); }
  std::string Xxd (const std::string &Name) { return Host ("xxd -p -c 0 '" + Name + "'"); }
  std::string Listing () { return Host ("ls -A | grep -v '^\\.'"); }
  std::string Status () { return Plain ((const char16_t *) StatusBarGetString ()); }
  storage::Volume &Fs () { return *Volumes.back (); }
  // The lines as text, each followed by its line-end kind.
  std::string Lines () {
    std::string Out;
    for (TextLine *Line = gFileBuffer.FirstLine; Line != nullptr; Line = FileBufferNextLine (Line)) {
      for (UINTN Index = 0; Index < Line->Size; Index++) {
        char16_t C = Line->Buffer[Index];
        char Hex[8];
        snprintf (Hex, sizeof Hex, "<%04x>", (unsigned) C);
        // A character from 0x80 up is spelled in hex, so U+00E9 shows as <00e9>; control
        // characters and NUL pass through as they are.
        Out += C < 0x80 ? std::string (1, (char) C) : std::string (Hex);
      }
      Out += "|" + std::to_string (Line->LineEnd) + "\n";
      EXPECT_EQ (Line->Buffer[Line->Size], 0) << "zero-terminated";
    }
    return Out;
  }
  std::string Root;
};

// Each case is read and saved without an edit. In the case with every line end, CR LF and LF CR
// each count as one end, which gives the kinds 1, 2, 3, 4, and 0 for the last line.
TEST_F (TextFile, FilesReadIntoLinesAndSaveBackByteForByte) {
  struct {
    const char *Note;
    std::string Make;      // a shell line that writes "in"
    std::string Lines;     // text|line-end per line
    UINTN Encoding;
    std::string Read;      // the status after reading
  } Cases[] = {
    {"CR LF ends, and the empty line after the last", "printf 'a\\r\\nb\\r\\n' > in", "a|3\nb|3\n|0\n", 1,
     "3 Lines Read"},
    {"every kind of line end kept per line", "printf 'a\\nb\\rc\\r\\nd\\n\\re' > in", "a|1\nb|2\nc|3\nd|4\ne|0\n", 1,
     "5 Lines Read"},
    {"an empty file is one empty line", ": > in", "|0\n", 1, "0 Lines Read"},
    {"one byte is ASCII, even FF", "printf '\\377' > in", "<00ff>|0\n", 1, "1 Lines Read"},
    {"a lone CR at the end", "printf 'x\\r' > in", "x|2\n|0\n", 1, "2 Lines Read"},
    {"UCS-2 with its mark, made by iconv", "printf 'h\\303\\251\\r\\n\\342\\202\\254\\n' | iconv -f UTF-8 -t UTF-16 > in",
     "h<00e9>|3\n<20ac>|1\n|0\n", 2, "3 Lines Read"},
    {"UCS-2: a lone surrogate is kept", "printf '\\377\\376\\000\\330A\\000' > in", "<d800>A|0\n", 2,
     "1 Lines Read"},
    {"control characters and NUL stay in the line", "printf 'a\\000b\\tc' > in", std::string ("a\0b\tc|0\n", 8), 1,
     "1 Lines Read"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Host (Case.Make);
    std::string Before = Xxd ("in");
    ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
    EXPECT_EQ (Status (), Case.Read);
    EXPECT_EQ (Lines (), Case.Lines);
    EXPECT_EQ (gFileBuffer.Encoding, Case.Encoding);
    EXPECT_FALSE (gFileBuffer.Modified);
    // An unmodified buffer is not written under its own name, and the byte comparison below would
    // then pass without a save.
    gFileBuffer.Modified = TRUE;
    ASSERT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
    EXPECT_EQ (Xxd ("in"), Before);
    EXPECT_EQ (Listing (), "in\n") << "no temporary file stays";
  }
}

TEST_F (TextFile, AVeryLongLineIsWrittenThroughTheCacheWhole) {
  // 3 MiB without a line end is one line longer than the save cache.
  Host ("head -c 3145728 /dev/zero | tr '\\0' 'x' > in && printf 'y\\n' >> in");
  std::string Sum = Host ("md5sum < in");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  ASSERT_EQ (gFileBuffer.LineCount, 2u);
  EXPECT_EQ (gFileBuffer.FirstLine->Size, 3145729u);
  gFileBuffer.Modified = TRUE;
  ASSERT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
  EXPECT_EQ (Host ("md5sum < in"), Sum);
  // As UCS-2 every character takes two bytes, and iconv reads the text back.
  gFileBuffer.Encoding = kTextEncodingUnicode;
  gFileBuffer.Modified = TRUE;
  ASSERT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
  // Two bytes of mark, then two for each of the 3145729 characters and for the LF: 6291462 bytes.
  EXPECT_EQ (Host ("stat -c %s in"), std::to_string (2 + 2 * (3145729 + 1)) + "\n");
  EXPECT_EQ (Host ("iconv -f UTF-16 -t UTF-8 < in | md5sum"), Sum);
}

TEST_F (TextFile, AnOddUcs2FileIsRefusedAndTheBufferStays) {
  Put ("good", "keep\r\n");
  ASSERT_EQ (FileBufferRead (u"good", FALSE), EFI_SUCCESS);
  // The mark FF FE, one whole character and half of another: five bytes.
  Host ("printf '\\377\\376A\\000B' > odd");
  EXPECT_EQ (FileBufferRead (u"odd", FALSE), EFI_LOAD_ERROR);
  EXPECT_EQ (Status (), "File Format Wrong");
  EXPECT_EQ (Lines (), "keep|3\n|0\n");
  EXPECT_EQ (Plain ((const char16_t *) gFileBuffer.FileName), "good");
}

TEST_F (TextFile, ANewNameGivesOneEmptyLineAndNoFile) {
  ASSERT_EQ (FileBufferRead (u"fresh.txt", FALSE), EFI_SUCCESS);
  EXPECT_EQ (Status (), "0 Lines Read");
  EXPECT_EQ (Lines (), "|0\n");
  EXPECT_EQ (Listing (), "");
  ASSERT_EQ (TextLineInsert (gFileBuffer.FirstLine, 0, (const CHAR16 *) u"hi", 2), EFI_SUCCESS);
  // The editor's commands set this flag themselves after a line edit, and so does the test;
  // without it the save would be skipped.
  gFileBuffer.Modified = TRUE;
  ASSERT_EQ (FileBufferSave (u"fresh.txt"), EFI_SUCCESS);
  EXPECT_EQ (Status (), "1 Lines Written");
  // The mark FF FE, then h and i as 68 00 and 69 00; the only line has no line end, so nothing
  // follows.
  EXPECT_EQ (Xxd ("fresh.txt"), "fffe68006900\n") << "a new file is UCS-2 until its type is switched";
}

TEST_F (TextFile, ASplitLineEndsAsTheLineBeforeIt) {
  struct {
    const char *Note;
    std::string File;
    UINTN Row, Column;  // where Enter is pressed
    std::string Saved;
  } Cases[] = {
    {"after LF lines, LF", "ab\ncd\n", 2, 2, "ab\nc\nd\n"},
    {"at the file's start, CR LF", "abcd", 1, 3, "ab\r\ncd"},
    {"after a LF CR line, LF CR", "x\n\rabcd", 2, 3, "x\n\rab\n\rcd"},
    {"inside a LF line after a CR LF one, LF twice", "a\r\nbc\nd", 2, 2, "a\r\nb\nc\nd"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Put ("in", Case.File);
    ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
    // The split falls before Column: in the first case row 2, column 2 cuts cd into c and d.
    FileBufferMovePosition (Case.Row, Case.Column);
    ASSERT_EQ (FileBufferSplitLine (), EFI_SUCCESS);
    EXPECT_EQ (gFileBuffer.Cursor.Row, Case.Row + 1);
    EXPECT_EQ (gFileBuffer.Cursor.Column, 1u);
    gFileBuffer.Modified = TRUE;
    ASSERT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
    std::ifstream Saved (Root + "/in", std::ios::binary);
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (Saved), {}), Case.Saved);
  }
}

TEST_F (TextFile, LinesJoinGrowAndShrink) {
  Put ("in", "ab\r\ncd\n");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  ASSERT_EQ (FileBufferJoinNext (gFileBuffer.FirstLine), EFI_SUCCESS);
  EXPECT_EQ (Lines (), "abcd|1\n|0\n") << "the joined line ends as the second did";
  EXPECT_EQ (gFileBuffer.LineCount, 2u);
  // Nine characters into a full line of four: it grows in steps of 8.
  ASSERT_EQ (TextLineInsert (gFileBuffer.FirstLine, 2, (const CHAR16 *) u"123456789", 9), EFI_SUCCESS);
  // The line needs 13 characters: 4 + 8 = 12 is too few, so a second step makes 20.
  EXPECT_EQ (gFileBuffer.FirstLine->Capacity, 4u + 16u);
  // The line is ab123456789cd here. A count that runs past the end is cut to what is left, so ten
  // characters stay.
  TextLineRemove (gFileBuffer.FirstLine, 10, 100);
  EXPECT_EQ (Lines (), "ab12345678|1\n|0\n");
  // Size is 10, so index 10 would append and 11 is the first one refused.
  EXPECT_EQ (TextLineInsert (gFileBuffer.FirstLine, 11, (const CHAR16 *) u"z", 1), EFI_INVALID_PARAMETER);
  // Out of pool: the lines stay as they were.
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  // The next allocation is the one that fails, and the join needs one even though the line it
  // appends is empty.
  EXPECT_EQ (FileBufferJoinNext (gFileBuffer.FirstLine), EFI_OUT_OF_RESOURCES);
  Fw->Mem.InjectFailureAt = 0;
  EXPECT_EQ (Lines (), "ab12345678|1\n|0\n");
}

TEST_F (TextFile, CursorMovesFarDownKeepTheScreenRowAndScroll) {
  std::string Text;
  for (int Index = 1; Index <= 100; Index++) {
    Text += "line " + std::to_string (Index) + "\n";
  }
  Put ("in", Text);
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  // The text area starts on screen row 2, below the title bar, so a file row shows at Row -
  // ViewOrigin.Row + 2: 5 - 1 + 2 = 6.
  FileBufferMovePosition (5, 1);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Row, 6u);
  // Screen row 6 is kept, so the view has to start at 60 - 6 + 2 = 56.
  FileBufferMovePosition (60, 3);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Row, 6u) << "below the view the screen row stays";
  EXPECT_EQ (gFileBuffer.ViewOrigin.Row, 56u);
  EXPECT_EQ (Plain (std::u16string ((const char16_t *) gFileBuffer.CurrentLine->Buffer)), "line 60");
  FileBufferMovePosition (58, 1);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Row, 4u) << "inside the view it moves with the row";
  FileBufferMovePosition (2, 1);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Row, 3u) << "far above, the view starts at line 1";
  EXPECT_EQ (gFileBuffer.ViewOrigin.Row, 1u);
  // Columns: past the right edge the cursor stays on the last column.
  std::u16string Long (200, u'q');
  ASSERT_EQ (TextLineInsert (gFileBuffer.CurrentLine, 0, (const CHAR16 *) Long.c_str (), 200), EFI_SUCCESS);
  // Column 150 shown on screen column 80 puts the view at 150 - 80 + 1 = 71.
  FileBufferMovePosition (2, 150);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Column, 80u);
  EXPECT_EQ (gFileBuffer.ViewOrigin.Column, 71u);
  FileBufferMovePosition (2, 1);
  EXPECT_EQ (gFileBuffer.ScreenCursor.Column, 1u);
  EXPECT_EQ (gFileBuffer.ViewOrigin.Column, 1u);
}

TEST_F (TextFile, SavingUnchangedOrReadOnlyWritesNothing) {
  Put ("in", "text\n");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  // An old time stamp makes a rewrite visible even when the bytes come out the same.
  Host ("touch -d 2001-01-01 in");
  std::string Stamp = Host ("stat -c %Y in");
  EXPECT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
  EXPECT_EQ (Host ("stat -c %Y in"), Stamp) << "unmodified under its own name";
  ASSERT_EQ (FileBufferSave (u"other"), EFI_SUCCESS) << "under a new name it is written";
  EXPECT_EQ (Xxd ("other"), "746578740a\n");
  gFileBuffer.ReadOnly = TRUE;
  gFileBuffer.Modified = TRUE;
  EXPECT_EQ (FileBufferSave (u"other"), EFI_ACCESS_DENIED);
  EXPECT_EQ (Status (), "Read Only File Can Not Be Saved");
  EXPECT_TRUE (gFileBuffer.Modified);
}

TEST_F (TextFile, AFailedSaveLeavesTheOldFileWhole) {
  Put ("in", "one\r\ntwo\r\n");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  TextLine *First = gFileBuffer.FirstLine;
  FileBufferUnlink (First);
  TextLineFree (First);
  // CurrentLine still points to the freed line here. FirstLine has moved on with the unlink, but
  // the current line is set by the caller, as in CutLine.
  gFileBuffer.CurrentLine = gFileBuffer.FirstLine;
  gFileBuffer.Modified = TRUE;
  std::string Before = Xxd ("in");
  struct {
    const char *Note;
    const char *Member;
    storage::Failure Fault;
    const char *Said;
  } Cases[] = {
    {"the write", "Write", {EFI_DEVICE_ERROR, ""}, "Write File Failed"},
    {"the flush", "Flush", {EFI_DEVICE_ERROR, ""}, "Write File Failed"},
    {"the create", "Open", {EFI_VOLUME_FULL, "in.new~"}, "Create File Failed"},
    {"the old file moving aside", "SetInfo", {EFI_ACCESS_DENIED, "\\in", 1, true, 0}, "Write File Failed"},
    {"the new file taking the name", "SetInfo", {EFI_ACCESS_DENIED, "\\in.new~", 1, true, 1}, "Write File Failed"},
  };
  // A save creates in.new~, writes and flushes it, moves the old file aside and gives the new one
  // its name; each case makes one of these steps fail.
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Fs ().InjectFailure[Case.Member] = Case.Fault;
    EXPECT_EQ (FileBufferSave (u"in"), EFI_LOAD_ERROR);
    // Cleared so that the fault does not carry over into the next case or the last save.
    Fs ().InjectFailure.clear ();
    EXPECT_EQ (Status (), Case.Said);
    EXPECT_EQ (Xxd ("in"), Before);
    EXPECT_EQ (Listing (), "in\n") << "neither copy stays";
    EXPECT_TRUE (gFileBuffer.Modified);
  }
  // The same buffer saves once the faults are gone, so the failed saves lost no text; the bytes
  // are the remaining line, two with its CR LF.
  ASSERT_EQ (FileBufferSave (u"in"), EFI_SUCCESS);
  EXPECT_EQ (Xxd ("in"), "74776f0d0a\n");
}

TEST_F (TextFile, ADirectoryIsNeitherReadNorSaved) {
  Put ("in", "x");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  Host ("mkdir sub");
  EXPECT_EQ (FileBufferRead (u"sub", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Status (), "Directory Can Not Be Edited");
  gFileBuffer.Modified = TRUE;
  EXPECT_EQ (FileBufferSave (u"sub"), EFI_LOAD_ERROR);
  EXPECT_EQ (Status (), "Directory Can Not Be Saved");
  EXPECT_EQ (Lines (), "x|0\n");
}

TEST_F (TextFile, TheTextAreaShowsTheViewAndEscapesPercent) {
  Put ("in", "50% off\n\tTab\n");
  ASSERT_EQ (FileBufferRead (u"in", FALSE), EFI_SUCCESS);
  // Starts from an empty screen, so the text found below was drawn by the refresh.
  gST->ConOut->ClearScreen (gST->ConOut);
  FileBufferRefresh ();
  std::string Screen = Con->Screen ();
  // The newline ties the text to the start of a screen row; a % taken as a format would not come
  // out as typed.
  EXPECT_NE (Screen.find ("\n50% off"), std::string::npos) << Screen;
  EXPECT_NE (Screen.find ("\n.Tab"), std::string::npos) << "a control character shows as '.'";
}

}  // namespace
