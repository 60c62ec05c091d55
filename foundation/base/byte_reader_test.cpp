// The bounded reader and the byte-order field types: reads at every
// boundary, the sticky failure, nested readers and views of packed layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/byte_reader.h"

namespace {

// Each byte is its offset plus one, so a value read shows where it came from: 0x06 can only be the
// byte at offset 5.
const UINT8 kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

#pragma pack(push, 1)
// Packed, the fields sit at offsets 0, 1 and 3 and end at 7. The view tests below depend on that
// size: a view at offset 3 ends exactly at the tenth byte.
struct SAMPLE_HEADER {
  UINT8 Type;
  BE_UINT16 Length;
  LE_UINT32 Value;
};
#pragma pack(pop)
static_assert (sizeof (SAMPLE_HEADER) == 7);

TEST (ByteOrder, FieldsStoreTheirOwnByteOrderWhateverTheHost) {
  BE_UINT32 Big;
  Big.Set (0x11223344);
  // Compares the stored bytes one by one instead of loading them as an integer, so the check does
  // not depend on the host's byte order.
  EXPECT_EQ (std::vector<UINT8> (Big.Bytes, Big.Bytes + 4), (std::vector<UINT8>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ (Big.Get (), 0x11223344u);
  LE_UINT32 Little;
  Little.Set (0x11223344);
  EXPECT_EQ (std::vector<UINT8> (Little.Bytes, Little.Bytes + 4), (std::vector<UINT8>{0x44, 0x33, 0x22, 0x11}));
  BE_UINT64 Wide;
  Wide.Set (0x0102030405060708ull);
  EXPECT_EQ (Wide.Bytes[0], 0x01);
  EXPECT_EQ (Wide.Get (), 0x0102030405060708ull);
  // Checked while compiling, which also proves that the conversions, and Get below, can be used in
  // constant expressions.
  static_assert (NTOHS (0x1234) == 0x3412 && HTONL (0x11223344) == 0x44332211);
  constexpr BE_UINT16 Constant = {{0xAB, 0xCD}};
  static_assert (Constant.Get () == 0xABCD);
}

TEST (ByteReader, ReadsTakeTheirByteOrderAndAdvance) {
  BYTE_READER Reader (kBytes, sizeof (kBytes));
  EXPECT_EQ (Reader.ReadU8 (), 0x01);
  EXPECT_EQ (Reader.ReadBe16 (), 0x0203);
  EXPECT_EQ (Reader.ReadLe16 (), 0x0504);
  // 1 + 2 + 2 bytes are consumed by now; the four-byte read that follows takes 06 to 09 and leaves
  // one.
  EXPECT_EQ (Reader.Offset (), 5u);
  EXPECT_EQ (Reader.ReadBe32 (), 0x06070809u);
  EXPECT_EQ (Reader.Remaining (), 1u);
  EXPECT_TRUE (Reader.Ok ());
  BYTE_READER Again (kBytes, sizeof (kBytes));
  EXPECT_EQ (Again.ReadLe64 (), 0x0807060504030201ull);
  BYTE_READER Big (kBytes, sizeof (kBytes));
  EXPECT_EQ (Big.ReadBe64 (), 0x0102030405060708ull);
  BYTE_READER Le32 (kBytes, sizeof (kBytes));
  EXPECT_EQ (Le32.ReadLe32 (), 0x04030201u);
}

// Every read of a given width at every length around it: it succeeds exactly
// when the bytes are there, and a failure leaves zero and a dead reader.
TEST (ByteReader, EveryReadFitsExactlyOrFailsWithZero) {
  struct Row {
    const char *Note;
    UINTN Width;
    // Each reader call is reduced to a number that is nonzero on success. The integer reads can
    // return their value directly because kBytes contains no zero byte; the others return whether
    // they succeeded.
    UINT64 (*Read) (BYTE_READER &);
  };
  const Row kRows[] = {
    {"u8", 1, [] (BYTE_READER &R) -> UINT64 { return R.ReadU8 (); }},
    {"le16", 2, [] (BYTE_READER &R) -> UINT64 { return R.ReadLe16 (); }},
    {"be16", 2, [] (BYTE_READER &R) -> UINT64 { return R.ReadBe16 (); }},
    {"le32", 4, [] (BYTE_READER &R) -> UINT64 { return R.ReadLe32 (); }},
    {"be32", 4, [] (BYTE_READER &R) -> UINT64 { return R.ReadBe32 (); }},
    {"le64", 8, [] (BYTE_READER &R) -> UINT64 { return R.ReadLe64 (); }},
    {"be64", 8, [] (BYTE_READER &R) -> UINT64 { return R.ReadBe64 (); }},
    {"take", 3, [] (BYTE_READER &R) -> UINT64 { return R.Take (3) != nullptr; }},
    {"read", 5, [] (BYTE_READER &R) -> UINT64 {
       UINT8 Out[5];
       // Filled with a value that kBytes does not contain, so bytes left untouched by a failed
       // Read would show up.
       memset (Out, 0xEE, sizeof (Out));
       BOOLEAN Done = R.Read (Out, sizeof (Out));
       // A failed copy leaves zeros, never a partial or stale value.
       for (UINT8 Byte : Out) EXPECT_EQ (Byte, Done ? Byte : 0);
       return Done;
     }},
    {"view", sizeof (SAMPLE_HEADER), [] (BYTE_READER &R) -> UINT64 { return R.View<SAMPLE_HEADER> () != nullptr; }},
    {"sub", 6, [] (BYTE_READER &R) -> UINT64 { return R.Sub (6).Ok (); }},
  };
  for (const Row &R : kRows) {
    // Runs from no bytes to one more than needed. The widest row needs 8, so the longest reader
    // covers 9 of the 10 bytes in kBytes.
    for (UINTN Length = 0; Length <= R.Width + 1; Length++) {
      SCOPED_TRACE (std::string (R.Note) + " over " + std::to_string (Length));
      BYTE_READER Reader (kBytes, Length);
      UINT64 Value = R.Read (Reader);
      if (Length >= R.Width) {
        EXPECT_TRUE (Reader.Ok ());
        EXPECT_NE (Value, 0u);
        EXPECT_EQ (Reader.Remaining (), Length - R.Width);
      } else {
        EXPECT_TRUE (Reader.Failed ());
        EXPECT_EQ (Value, 0u);
        // A failed reader reports nothing left even when bytes were there: a four-byte read over
        // three bytes leaves 0, not 3.
        EXPECT_EQ (Reader.Remaining (), 0u);
      }
    }
  }
}

TEST (ByteReader, AFailureSticksThroughLaterReadsThatWouldFit) {
  BYTE_READER Reader (kBytes, 4);
  EXPECT_EQ (Reader.ReadBe16 (), 0x0102);
  EXPECT_EQ (Reader.ReadBe32 (), 0u);  // two bytes short
  EXPECT_TRUE (Reader.Failed ());
  // The two bytes still there are not handed out any more.
  EXPECT_EQ (Reader.ReadU8 (), 0u);
  // Requests for zero bytes need no data, yet they are refused too: the failed state is tested as
  // well as the length. On a reader that has not failed, Skip (0) succeeds.
  EXPECT_EQ (Reader.Take (0), nullptr);
  EXPECT_FALSE (Reader.Skip (0));
  EXPECT_TRUE (Reader.Sub (0).Failed ());
  EXPECT_TRUE (Reader.SubAt (0, 1).Failed ());
  EXPECT_TRUE (Reader.From (0).Failed ());
  EXPECT_EQ (Reader.ViewAt<SAMPLE_HEADER> (0), nullptr);
  EXPECT_EQ (Reader.Current (), nullptr);
  // A failed reader also counts as at its end, so loops that run until the end stop after a
  // failure. Code that must tell the two apart has to ask Failed () or Ok ().
  EXPECT_TRUE (Reader.AtEnd ());
  UINTN Index = 99;
  // 0x03 is the very next unread byte, at offset 2, so only the earlier failure can hide it.
  EXPECT_FALSE (Reader.Find (0x03, &Index));

  // A check of the caller's own stops the reader the same way.
  BYTE_READER Checked (kBytes, sizeof (kBytes));
  Checked.Fail ();
  EXPECT_EQ (Checked.ReadU8 (), 0u);
  EXPECT_EQ (Checked.Remaining (), 0u);
}

TEST (ByteReader, ChildrenAreBoundedByTheirLengthAndTheirParent) {
  BYTE_READER Parent (kBytes, sizeof (kBytes));
  // Moves the parent off the start of the buffer, so a child wrongly based on the buffer instead
  // of the current position would read different bytes.
  Parent.Skip (1);
  BYTE_READER Child = Parent.Sub (4);  // bytes 02..05
  // Sub moves the parent past the whole child at once, 1 + 4 = 5, before the child has read
  // anything.
  EXPECT_EQ (Parent.Offset (), 5u);
  EXPECT_EQ (Child.ReadBe16 (), 0x0203);
  BYTE_READER Grandchild = Child.Sub (2);
  EXPECT_EQ (Grandchild.ReadBe16 (), 0x0405);
  EXPECT_EQ (Grandchild.ReadU8 (), 0u);  // past the grandchild, not into 06
  EXPECT_TRUE (Grandchild.Failed ());
  EXPECT_TRUE (Child.Ok ()) << "a child's failure stays in the child";
  // The child has used its four bytes, two by its own read and two by handing them to the
  // grandchild.
  EXPECT_TRUE (Child.AtEnd ());
  EXPECT_EQ (Parent.ReadU8 (), 0x06) << "the parent goes on after the child";

  // A declared length past the parent fails both.
  BYTE_READER Short (kBytes, 3);
  BYTE_READER Over = Short.Sub (4);
  EXPECT_TRUE (Over.Failed ());
  EXPECT_TRUE (Short.Failed ());

  // Rest takes everything left and ends the parent.
  BYTE_READER Whole (kBytes, sizeof (kBytes));
  Whole.Skip (8);
  BYTE_READER Tail = Whole.Rest ();
  EXPECT_EQ (Tail.ReadBe16 (), 0x090A);
  EXPECT_TRUE (Whole.AtEnd ());
  // Being at the end is not a failure; only a request for more than is left makes it one.
  EXPECT_TRUE (Whole.Ok ());
}

TEST (ByteReader, OffsetAddressedChildrenAndViewsCheckTheWholeRange) {
  struct Row {
    const char *Note;
    UINTN At, Count;
    bool Fits;
  };
  // The two rows with huge numbers defeat a check that adds first: 2 + ~0 wraps to 1, and ~0 + 2
  // wraps to 1 as well, both of which look smaller than 10. A start of 11 must fail even with a
  // count of zero.
  const Row kRows[] = {
    {"whole", 0, 10, true},
    {"empty at the end", 10, 0, true},
    {"last byte", 9, 1, true},
    {"one past the end", 10, 1, false},
    {"start past the end", 11, 0, false},
    {"count wraps the sum", 2, ~(UINTN) 0, false},
    {"offset near the top", ~(UINTN) 0, 2, false},
  };
  BYTE_READER Reader (kBytes, sizeof (kBytes));
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    BYTE_READER Child = Reader.SubAt (R.At, R.Count);
    EXPECT_EQ (Child.Ok (), R.Fits);
    if (R.Fits) {
      EXPECT_EQ (Child.Remaining (), R.Count);
    }
    // An offset equal to the length is accepted and gives an empty tail; 11 is the first one
    // refused.
    EXPECT_EQ (Reader.From (R.At).Ok (), R.At <= sizeof (kBytes));
  }
  EXPECT_TRUE (Reader.Ok ()) << "offset reads never fail the reader itself";
  EXPECT_EQ (Reader.Offset (), 0u);

  // 3 + 7 = 10 is the last offset at which the seven-byte header fits; offset 4 would need an
  // eleventh byte.
  const SAMPLE_HEADER *Header = Reader.ViewAt<SAMPLE_HEADER> (3);
  ASSERT_NE (Header, nullptr);
  EXPECT_EQ (Header->Type, 0x04);
  EXPECT_EQ (Header->Length.Get (), 0x0506);
  EXPECT_EQ (Header->Value.Get (), 0x0A090807u);
  EXPECT_EQ (Reader.ViewAt<SAMPLE_HEADER> (4), nullptr);
  EXPECT_EQ (Reader.Offset (), 0u);
}

TEST (ByteReader, ReadersOverNoMemoryAreEmptyOrFailed) {
  // A reader without memory starts out good and allows zero-length requests; it fails only when a
  // byte is asked for.
  BYTE_READER Empty;
  EXPECT_TRUE (Empty.Ok ());
  EXPECT_TRUE (Empty.AtEnd ());
  EXPECT_TRUE (Empty.Skip (0));
  EXPECT_TRUE (Empty.Sub (0).Ok ());
  EXPECT_EQ (Empty.ReadU8 (), 0u);
  EXPECT_TRUE (Empty.Failed ());
  // A null pointer with a nonzero length is failed from construction, before any read.
  BYTE_READER Missing (nullptr, 4);
  EXPECT_TRUE (Missing.Failed ());
  EXPECT_EQ (Missing.Remaining (), 0u);
}

TEST (ByteReader, FindLooksOnlyAtWhatIsLeft) {
  BYTE_READER Reader (kBytes, 6);
  UINTN Index = 0;
  EXPECT_TRUE (Reader.Find (0x03, &Index));
  EXPECT_EQ (Index, 2u);
  Reader.Skip (3);
  EXPECT_FALSE (Reader.Find (0x03, &Index));
  EXPECT_FALSE (Reader.Find (0x07, &Index)) << "byte 07 lies past the reader";
  EXPECT_TRUE (Reader.Find (0x06, &Index));
  // The index counts from the current position, not from the start: 0x06 is at offset 5, and after
  // skipping three bytes that is index 2.
  EXPECT_EQ (Index, 2u);
}

// The option walk the style guide gives: every turn consumes at least the
// two header bytes, a length below them or past the list stops the walk.
TEST (ByteReader, OptionWalkEndsOnEveryMalformedList) {
  struct Row {
    const char *Note;
    std::vector<UINT8> List;
    int Options;  // -1: refused
  };
  const Row kRows[] = {
    {"empty", {}, 0},
    {"one option", {1, 3, 0xAA}, 1},
    {"two options", {1, 2, 2, 4, 0, 0}, 2},
    {"length zero", {1, 0}, -1},
    {"length one", {1, 1, 1, 1}, -1},
    {"type without length", {1}, -1},
    {"length past the list", {1, 5, 0}, -1},
    {"second runs past", {1, 2, 2, 9}, -1},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    BYTE_READER Options (R.List.data (), R.List.size ());
    int Count = 0;
    // Each turn that does not break consumes the two header bytes and Length - 2 more, so what
    // remains shrinks until the loop ends.
    while (Options.Remaining () != 0) {
      Options.ReadU8 ();
      UINT8 Length = Options.ReadU8 ();
      // One check covers both reads because a failure sticks: for the list {1} the type is read,
      // the length read fails, and the walk is refused. The test for lengths below 2 must come
      // before the Sub, where Length - 2 would go negative and turn into a huge unsigned count.
      if (Options.Failed () || (Length < 2)) {
        Count = -1;
        break;
      }
      BYTE_READER Value = Options.Sub (Length - 2);
      // {1, 5, 0} gets here: the option claims three value bytes, one is left, and the failed Sub
      // marks Options itself as failed.
      if (Options.Failed ()) {
        Count = -1;
        break;
      }
      EXPECT_EQ (Value.Remaining (), Length - 2u);
      Count++;
    }
    EXPECT_EQ (Count, R.Options);
  }
}

}  // namespace
