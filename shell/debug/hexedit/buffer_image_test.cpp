// The hex editor's buffer: line layout, cursor geometry, deletion and
// insertion against a flat model of the bytes, and lines drawn on the
// emulated console's grid.
#include "shell/debug/editors/editor_test.h"
#include "shell/debug/hexedit/buffer_image.h"

namespace {

// Checks the hex buffer by loading known bytes and comparing its lines, cursor and drawn rows with
// worked-out values or with a std::vector edited the same way. Each test starts on a fresh 80 by
// 25 buffer. Load then replaces the bytes and resets cursor and view, because the buffer is one
// global that earlier steps have changed. Counting gives every byte its index modulo 256, so a
// lost or shifted byte shows up as a wrong value.
class Buffer : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    ASSERT_EQ (HexBufferImageInit (80, 25), EFI_SUCCESS);
  }
  void TearDown () override {
    HexBufferImageCleanup ();
    EditorScreenTest::TearDown ();
  }
  void Load (const std::vector<uint8_t> &Bytes) {
    HexBufferImageFreeLines ();
    ASSERT_EQ (HexBufferImageFromBytes (Bytes.data (), Bytes.size ()), EFI_SUCCESS);
    gHexBuffer.CurrentLine = gHexBuffer.FirstLine;
    gHexBuffer.Cursor = {1, 1};
    gHexBuffer.ScreenCursor = {2, 10};
    gHexBuffer.ViewTop = 1;
  }
  std::vector<uint8_t> Bytes () {
    std::vector<uint8_t> Out (HexBufferImageTotalSize ());
    HexBufferImageToBytes (Out.data (), Out.size ());
    return Out;
  }
  static std::vector<uint8_t> Counting (size_t Size) {
    std::vector<uint8_t> Out (Size);
    for (size_t Index = 0; Index < Size; Index++) {
      Out[Index] = (uint8_t) Index;
    }
    return Out;
  }
  // The cursor as a byte number from 0.
  static UINTN CursorByte () { return (gHexBuffer.Cursor.Row - 1) * 16 + gHexBuffer.Cursor.Column - 1; }
  // Byte 20 becomes row 2, column 5, and CursorByte turns that back into (2 - 1) * 16 + 5 - 1 =
  // 20.
  static void CursorTo (UINTN B) { HexBufferImageMovePosition (B / 16 + 1, B % 16 + 1, TRUE); }
};

TEST_F (Buffer, LinesHoldSixteenBytesAndTheLastIsWhereBytesAppend) {
  // The line count is Size / 16 + 1: 32 bytes fill two lines and leave an empty third, while 33
  // put one byte into the third.
  struct {
    size_t Size;
    UINTN Lines;
    UINTN LastSize;
  } Cases[] = {{0, 1, 0}, {1, 1, 1}, {16, 2, 0}, {32, 3, 0}, {33, 3, 1}, {47, 3, 15}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Size);
    Load (Counting (Case.Size));
    EXPECT_EQ (gHexBuffer.LineCount, Case.Lines);
    EXPECT_EQ (HexBufferImageTotalSize (), Case.Size);
    EXPECT_EQ (Bytes (), Counting (Case.Size));
    // HexBufferImageLineAt counts from the current line, so that has to be the first one here.
    // Lines - 1 steps then reach the last line, and one more step, or one back from the start,
    // leaves the list.
    gHexBuffer.CurrentLine = gHexBuffer.FirstLine;
    HexLine *Last = HexBufferImageLineAt ((INTN) Case.Lines - 1);
    ASSERT_NE (Last, nullptr);
    EXPECT_EQ (Last->Size, Case.LastSize);
    EXPECT_EQ (HexBufferImageLineAt ((INTN) Case.Lines), nullptr);
    EXPECT_EQ (HexBufferImageLineAt (-1), nullptr);
  }
  // Only whole lines that fit are copied out.
  Load (Counting (40));
  std::vector<uint8_t> Short (20, 0xEE);
  HexBufferImageToBytes (Short.data (), Short.size ());
  EXPECT_EQ (std::vector<uint8_t> (Short.begin (), Short.begin () + 16), Counting (16));
  EXPECT_EQ (Short[16], 0xEE);
}

TEST_F (Buffer, ScreenColumnsMapToBytesAndDigits) {
  // Bytes 1 to 8 start at 10 + 3 * (N - 1), so byte 8 is at 31. An extra blank splits the halves,
  // so bytes 9 to 16 start at 35 + 3 * (N - 9), which puts byte 16 at 56. Blanks belong to no
  // byte, and High must then be cleared, which is why it starts as TRUE.
  struct {
    UINTN X;
    UINTN Byte;
    bool High;
  } Cases[] = {{9, 0, false},  {10, 1, true},   {11, 1, false}, {12, 0, false}, {31, 8, true},
               {33, 0, false}, {34, 0, false},  {35, 9, true},  {36, 9, false}, {56, 16, true},
               {57, 16, false}, {58, 0, false}};
  for (const auto &Case : Cases) {
    BOOLEAN High = TRUE;
    EXPECT_EQ (HexColumnToByte (Case.X, &High), Case.Byte) << Case.X;
    EXPECT_EQ (High == TRUE, Case.High) << Case.X;
    if (Case.Byte != 0) {
      EXPECT_EQ (HexByteToColumn (Case.Byte) + (Case.High ? 0 : 1), Case.X);
    }
  }
  Load (Counting (64));
  HexBufferImageMovePosition (1, 9, FALSE);
  // Byte 9 starts at column 35; the low digit is one further right.
  EXPECT_EQ (gHexBuffer.ScreenCursor.Column, 36u);
  EXPECT_FALSE (gHexBuffer.OnHighDigit);
}

TEST_F (Buffer, TheViewFollowsTheCursorPastTheScreen) {
  Load (Counting (16 * 100));
  HexBufferImageMovePosition (23, 1, TRUE);  // the last line on screen (rows 2..24)
  EXPECT_EQ (gHexBuffer.ScreenCursor.Row, 24u);
  EXPECT_EQ (gHexBuffer.ViewTop, 1u);
  HexBufferImageMovePosition (24, 1, TRUE);  // one below: the view scrolls
  EXPECT_EQ (gHexBuffer.ScreenCursor.Row, 24u);
  EXPECT_EQ (gHexBuffer.ViewTop, 2u);
  HexBufferImageMovePosition (90, 3, TRUE);
  EXPECT_EQ (gHexBuffer.ViewTop, 68u);
  EXPECT_EQ (gHexBuffer.CurrentLine->Buffer[0], (uint8_t) (89 * 16));
  HexBufferImageMovePosition (2, 1, TRUE);  // far above: the view starts at line 1
  EXPECT_EQ (gHexBuffer.ScreenCursor.Row, 3u);
  EXPECT_EQ (gHexBuffer.ViewTop, 1u);
  EXPECT_EQ (gHexBuffer.CurrentLine->Buffer[0], 16);
}

TEST_F (Buffer, DeletionKeepsTheBytesAndTheCursorWhereTheyBelong) {
  // A cursor before the removed range stays and one behind it moves left by Count, as 20 - 16 = 4.
  // One inside the range lands on Position, as 39 does on 30.
  struct {
    size_t Size;
    UINTN Cursor, Position, Count;
    UINTN After;  // the cursor byte afterwards
  } Cases[] = {
    {40, 5, 5, 1, 5},      // the byte under the cursor: same byte number
    {40, 5, 4, 1, 4},      // the byte before it: one to the left
    {40, 5, 10, 3, 5},     // after the cursor: it stays
    {40, 20, 0, 16, 4},    // a whole line before it
    {40, 39, 30, 10, 30},  // the tail, cursor inside it
    {32, 31, 31, 1, 31},   // the last byte: cursor on the append position
    {16, 0, 0, 16, 0},     // everything
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (testing::Message () << Case.Position << "+" << Case.Count);
    Load (Counting (Case.Size));
    CursorTo (Case.Cursor);
    std::vector<uint8_t> Model = Counting (Case.Size);
    std::vector<uint8_t> Out (Case.Count);
    EXPECT_EQ (HexBufferImageDeleteBytes (Case.Position, Case.Count, Out.data ()), EFI_SUCCESS);
    EXPECT_EQ (Out, std::vector<uint8_t> (Model.begin () + Case.Position, Model.begin () + Case.Position + Case.Count));
    Model.erase (Model.begin () + Case.Position, Model.begin () + Case.Position + Case.Count);
    EXPECT_EQ (Bytes (), Model);
    EXPECT_EQ (CursorByte (), Case.After);
    EXPECT_TRUE (gHexBuffer.OnHighDigit);
    ASSERT_NE (gHexBuffer.CurrentLine, nullptr);
    HexLine *Current = gHexBuffer.CurrentLine;
    // The walk from the first line finds the line that Cursor.Row names. It must be the very node
    // CurrentLine pointed to, so a stale pointer after the lines are rebuilt fails here.
    gHexBuffer.CurrentLine = gHexBuffer.FirstLine;
    EXPECT_EQ (Current, HexBufferImageLineAt ((INTN) gHexBuffer.Cursor.Row - 1)) << "the cursor's line";
  }
}

TEST_F (Buffer, ARangeOutsideTheBufferIsNeverDeleted) {
  // Selections can end past the data (a press at the append position).
  struct {
    // With 40 bytes, {39, 2} ends one byte too far. The last two cases make Position + Count wrap
    // to 1 and 0, so a check on the plain sum would let them pass.
    UINTN Position, Count;
  } Cases[] = {{0, 41}, {40, 1}, {39, 2}, {MAX_UINTN, 2}, {1, MAX_UINTN}};
  for (const auto &Case : Cases) {
    Load (Counting (40));
    CursorTo (7);
    // A refused range still returns EFI_SUCCESS, so only the unchanged bytes and cursor show that
    // nothing was removed.
    EXPECT_EQ (HexBufferImageDeleteBytes (Case.Position, Case.Count, nullptr), EFI_SUCCESS);
    EXPECT_EQ (Bytes (), Counting (40));
    EXPECT_EQ (CursorByte (), 7u);
  }
  // An empty buffer keeps its one empty line, since that is where bytes append.
  Load ({});
  EXPECT_EQ (HexBufferImageDeleteBytes (0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ (gHexBuffer.LineCount, 1u);
}

TEST_F (Buffer, InsertionShiftsTheRestAndRebuildsTheLines) {
  Load (Counting (20));
  const uint8_t Add[] = {0xA0, 0xA1, 0xA2};
  ASSERT_EQ (HexBufferImageInsertBytes (15, 3, Add), EFI_SUCCESS);
  std::vector<uint8_t> Model = Counting (20);
  Model.insert (Model.begin () + 15, Add, Add + 3);
  EXPECT_EQ (Bytes (), Model);
  // Load left the cursor on byte 0; the insertion moves it to the insert position.
  EXPECT_EQ (CursorByte (), 15u);
  // Now there are 23 bytes, so position 23 appends. The total becomes 32, and 33 is then the first
  // position past the append point.
  ASSERT_EQ (HexBufferImageInsertBytes (23, 9, Counting (9).data ()), EFI_SUCCESS);
  EXPECT_EQ (gHexBuffer.LineCount, 3u) << "32 bytes and the append line";
  EXPECT_EQ (HexBufferImageInsertBytes (33, 1, Add), EFI_INVALID_PARAMETER);
}

TEST_F (Buffer, LinesDrawOffsetDigitsAndCharacters) {
  std::vector<uint8_t> Data = Counting (35);
  Data[0] = 0x0A;
  Data[1] = 0x41;
  Data[33] = 0xFF;
  Load (Data);
  HexBufferImageRefreshAll ();
  // Grid rows count from 0, so Row (1) is screen row 2, the first line of the view. The control
  // byte 0x0A is drawn as a dot.
  EXPECT_EQ (Con->Row (1), "       0 0a 41 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  .A..............");
  // Line 3 holds 0x20 (a blank in the character column), 0xFF and '"'.
  EXPECT_EQ (Con->Row (3), std::string ("      20 20 ff 22") + std::string (42, ' ') + " \xc3\xbf\"");
  EXPECT_EQ (Con->Row (4), "") << "no line";
  // The console mode counts from 0: column 9 and row 1 are screen column 10 and row 2, where the
  // cursor was before drawing.
  EXPECT_EQ (gST->ConOut->Mode->CursorColumn, 9);
  EXPECT_EQ (gST->ConOut->Mode->CursorRow, 1);
  // A selection from byte 3 to byte 18 is shown inverse, blanks between
  // selected bytes too, and not the blank after the last one.
  gHexBuffer.BlockStart = 3;
  gHexBuffer.BlockEnd = 18;
  HexBufferImageRefreshAll ();
  const UINTN Normal = gHexBuffer.Attribute;
  // Row is a grid index from 0 but Column is a screen column from 1, unlike
  // HexBufferImageIsInSelection below, which takes both from 1.
  auto Attr = [&] (int Row, UINTN Column) { return Con->Grid ()[Row][Column - 1].Attribute; };
  EXPECT_EQ (Attr (1, 13), Normal) << "byte 2";
  EXPECT_NE (Attr (1, 16), Normal) << "byte 3";
  EXPECT_NE (Attr (1, 18), Normal) << "the blank after byte 3";
  EXPECT_NE (Attr (1, 34), Normal) << "the blanks after byte 8";
  EXPECT_NE (Attr (2, 13), Normal) << "byte 2 of line 2 (byte 18)";
  EXPECT_EQ (Attr (2, 15), Normal) << "the blank after the last selected byte";
  EXPECT_EQ (Attr (2, 16), Normal);
  EXPECT_TRUE (HexBufferImageIsInSelection (2, 16));
  EXPECT_TRUE (HexBufferImageIsInSelection (3, 14));
  // Column 15 is drawn between two bytes, so it maps to byte 0 and is never in the selection,
  // whatever its colour.
  EXPECT_FALSE (HexBufferImageIsInSelection (3, 15));
  EXPECT_FALSE (HexBufferImageIsInSelection (2, 15));
  EXPECT_FALSE (HexBufferImageIsInSelection (4, 10));
}

}  // namespace
