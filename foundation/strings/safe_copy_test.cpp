// Safe copy and concatenation: each check in its order with its status and
// message, overlap detection, and the destination left untouched on failure.
#include <array>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

// Drives the copy and append routines from tables in which each row states the placement of both
// texts, the sizes, and the expected status, message or result. RunRow builds the buffers, takes a
// snapshot, calls the routine through Call and then checks either the message and an unchanged
// buffer or the new text and the units behind it. The same runner serves CHAR16 and CHAR8.
// Separate tests at the end cover the length functions, misaligned pointers and the overlap
// arithmetic, which the tables do not reach directly.
enum class Op { Cpy, NCpy, Cat, NCat };

// The markers are negative so that they cannot be mistaken for an offset into the buffer, which
// starts at 0.
constexpr int Separate = -1;
constexpr int Null = -2;
constexpr int Literal = -3;  // a static text, far from the stack buffer

// Check selects how a row is judged: with a text the call must fail and Expected is unused, with
// nullptr it must succeed and Expected must be set.
struct CopyRow {
  const char *Note;
  Op Routine;
  int DestAt;               // offset of the destination in the buffer, or Null
  const char *DestText;     // text already in the destination
  UINTN DestMax;
  int SourceAt;             // offset of the source in the same buffer, Separate, Literal or Null
  const char *SourceText;
  UINTN Length;             // for the bounded forms
  RETURN_STATUS Status;
  const char *Expected;     // destination text after success
  const char *Check;        // failed check, or nullptr
};

// The largest size the routines accept, for both widths. Rows use Max + 1 to go just past it.
constexpr UINTN Max = 1000000;
constexpr RETURN_STATUS Ok = RETURN_SUCCESS;
constexpr RETURN_STATUS Invalid = RETURN_INVALID_PARAMETER;
constexpr RETURN_STATUS Small = RETURN_BUFFER_TOO_SMALL;
constexpr RETURN_STATUS Denied = RETURN_ACCESS_DENIED;
constexpr RETURN_STATUS BadSize = RETURN_BAD_BUFFER_SIZE;

// These texts are compared with the reported message, so they must keep the exact spelling, spaces
// and casts included.
const char *const UcsMaxText = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
const char *const UcsLengthText = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
const char *const UcsOverlap = "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
const char *const AsciiMaxText = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
const char *const AsciiOverlap =
  "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)";

// Several rows break two rules at once to pin the order of the checks, so swapping two checks in
// the routines fails here even if each still works alone. Offsets and sizes count characters: a
// source at 4 lies inside a destination of 16 (8 bytes < 32), but just behind one of 4 (8 < 8 is
// false).
const CopyRow UcsRows[] = {
  // StrCpyS, checks in order
  {"NULL destination", Op::Cpy, Null, "", 8, Separate, "abc", 0, Invalid, nullptr, "(Destination != ((void *) 0))"},
  {"NULL source", Op::Cpy, 0, "", 8, Null, "", 0, Invalid, nullptr, "(Source != ((void *) 0))"},
  {"both NULL: the destination is checked first", Op::Cpy, Null, "", 8, Null, "", 0, Invalid, nullptr,
   "(Destination != ((void *) 0))"},
  {"DestMax above the maximum", Op::Cpy, 0, "", Max + 1, Separate, "abc", 0, Invalid, nullptr, UcsMaxText},
  {"DestMax above the maximum beats DestMax 0 and overlap", Op::Cpy, 0, "", Max + 1, 0, "abc", 0, Invalid, nullptr,
   UcsMaxText},
  {"DestMax at the maximum is allowed", Op::Cpy, 0, "", Max, Literal, "abc", 0, Ok, "abc", nullptr},
  {"DestMax 0", Op::Cpy, 0, "", 0, Separate, "abc", 0, Invalid, nullptr, "(DestMax != 0)"},
  {"DestMax equal to the source length", Op::Cpy, 0, "", 3, Separate, "abc", 0, Small, nullptr,
   "(DestMax > SourceLen)"},
  {"DestMax one more than the source length", Op::Cpy, 0, "", 4, Separate, "abc", 0, Ok, "abc", nullptr},
  {"empty source into one character", Op::Cpy, 0, "", 1, Separate, "", 0, Ok, "", nullptr},
  {"too small is decided before overlap", Op::Cpy, 0, "", 2, 0, "abc", 0, Small, nullptr, "(DestMax > SourceLen)"},
  {"source inside the destination", Op::Cpy, 0, "", 16, 4, "abc", 0, Denied, nullptr, UcsOverlap},
  {"destination inside the source", Op::Cpy, 2, "", 8, 0, "abcdef", 0, Denied, nullptr, UcsOverlap},
  {"copy onto itself", Op::Cpy, 0, "", 8, 0, "abc", 0, Denied, nullptr, UcsOverlap},
  {"source right after the destination", Op::Cpy, 0, "", 4, 4, "abc", 0, Ok, "abc", nullptr},
  {"destination right after the source and its NUL", Op::Cpy, 4, "", 4, 0, "abc", 0, Ok, "abc", nullptr},

  // StrnCpyS: the Length limit sits after the DestMax limit
  {"Length above the maximum", Op::NCpy, 0, "", 8, Separate, "abc", Max + 1, Invalid, nullptr, UcsLengthText},
  {"DestMax limit is checked before Length", Op::NCpy, 0, "", Max + 1, Separate, "abc", Max + 1, Invalid, nullptr,
   UcsMaxText},
  {"Length limit is checked before DestMax 0", Op::NCpy, 0, "", 0, Separate, "abc", Max + 1, Invalid, nullptr,
   UcsLengthText},
  {"Length truncates", Op::NCpy, 0, "", 8, Separate, "abcdef", 2, Ok, "ab", nullptr},
  {"Length 0 gives an empty text", Op::NCpy, 0, "", 8, Separate, "abc", 0, Ok, "", nullptr},
  {"Length beyond the source copies the source", Op::NCpy, 0, "", 8, Separate, "abc", 6, Ok, "abc", nullptr},
  {"Length fitting a small destination", Op::NCpy, 0, "", 3, Separate, "abcdef", 2, Ok, "ab", nullptr},
  {"Length not fitting the destination", Op::NCpy, 0, "", 3, Separate, "abcdef", 3, Small, nullptr,
   "(DestMax > SourceLen)"},
  {"overlap within Length", Op::NCpy, 0, "", 8, 2, "abcdef", 2, Denied, nullptr, UcsOverlap},

  // StrCatS
  {"append", Op::Cat, 0, "ab", 8, Separate, "cd", 0, Ok, "abcd", nullptr},
  {"append exactly filling DestMax", Op::Cat, 0, "ab", 5, Separate, "cd", 0, Ok, "abcd", nullptr},
  {"append one too many", Op::Cat, 0, "ab", 4, Separate, "cd", 0, Small, nullptr, "(CopyLen > SourceLen)"},
  {"destination without NUL within DestMax", Op::Cat, 0, "abcd", 4, Separate, "x", 0, BadSize, nullptr,
   "(CopyLen != 0)"},
  {"NULL destination before the NUL check", Op::Cat, Null, "", 4, Separate, "x", 0, Invalid, nullptr,
   "(Destination != ((void *) 0))"},
  {"DestMax 0 before the NUL check", Op::Cat, 0, "abcd", 0, Separate, "x", 0, Invalid, nullptr, "(DestMax != 0)"},
  {"append an empty text", Op::Cat, 0, "ab", 3, Separate, "", 0, Ok, "ab", nullptr},
  {"source is the destination's own text", Op::Cat, 0, "ab", 8, 0, "ab", 0, Denied, nullptr, UcsOverlap},
  {"source in the destination's free room", Op::Cat, 0, "ab", 12, 6, "cd", 0, Denied, nullptr, UcsOverlap},

  // StrnCatS
  {"bounded append", Op::NCat, 0, "ab", 8, Separate, "cdef", 2, Ok, "abcd", nullptr},
  {"bounded append fits where the whole would not", Op::NCat, 0, "ab", 5, Separate, "cdef", 2, Ok, "abcd", nullptr},
  {"bounded append too long", Op::NCat, 0, "ab", 4, Separate, "cdef", 2, Small, nullptr, "(CopyLen > SourceLen)"},
  {"bounded append Length above the maximum", Op::NCat, 0, "ab", 8, Separate, "cd", Max + 1, Invalid, nullptr,
   UcsLengthText},
  {"bounded append without NUL", Op::NCat, 0, "abcd", 4, Separate, "cd", 1, BadSize, nullptr, "(CopyLen != 0)"},
};

// Only Cpy and Cat may appear here, because the CHAR8 overload of Call sends anything other than
// Cpy to AsciiStrCatS.
const CopyRow AsciiRows[] = {
  {"NULL destination", Op::Cpy, Null, "", 8, Separate, "abc", 0, Invalid, nullptr, "(Destination != ((void *) 0))"},
  {"NULL source", Op::Cpy, 0, "", 8, Null, "", 0, Invalid, nullptr, "(Source != ((void *) 0))"},
  {"DestMax above the maximum", Op::Cpy, 0, "", Max + 1, Separate, "abc", 0, Invalid, nullptr, AsciiMaxText},
  {"DestMax 0", Op::Cpy, 0, "", 0, Separate, "abc", 0, Invalid, nullptr, "(DestMax != 0)"},
  {"DestMax equal to the source length", Op::Cpy, 0, "", 3, Separate, "abc", 0, Small, nullptr,
   "(DestMax > SourceLen)"},
  {"copy", Op::Cpy, 0, "", 4, Separate, "abc", 0, Ok, "abc", nullptr},
  {"overlap", Op::Cpy, 0, "", 8, 3, "abc", 0, Denied, nullptr, AsciiOverlap},
  {"odd addresses are fine for ASCII", Op::Cpy, 1, "", 4, Separate, "abc", 0, Ok, "abc", nullptr},
  {"append", Op::Cat, 0, "ab", 5, Separate, "cd", 0, Ok, "abcd", nullptr},
  {"append one too many", Op::Cat, 0, "ab", 4, Separate, "cd", 0, Small, nullptr, "(CopyLen > SourceLen)"},
  {"append without NUL", Op::Cat, 0, "abcd", 4, Separate, "x", 0, BadSize, nullptr, "(CopyLen != 0)"},
  {"append overlapping", Op::Cat, 0, "ab", 8, 1, "b", 0, Denied, nullptr, AsciiOverlap},
};

// Gives the name expected in the message. The bounded operations have no ASCII variant, so they
// ignore the flag.
const char *RoutineName (Op Routine, bool Ascii) {
  switch (Routine) {
    case Op::Cpy: return Ascii ? "AsciiStrCpyS" : "StrCpyS";
    case Op::NCpy: return "StrnCpyS";
    case Op::Cat: return Ascii ? "AsciiStrCatS" : "StrCatS";
    case Op::NCat: return "StrnCatS";
  }
  return "?";
}

// Overloaded on the character type, so RunRow can make one call for both widths. The parameter Max
// hides the constant of the same name.
RETURN_STATUS Call (Op Routine, CHAR16 *D, UINTN Max, const CHAR16 *S, UINTN Length) {
  switch (Routine) {
    case Op::Cpy: return StrCpyS (D, Max, S);
    case Op::NCpy: return StrnCpyS (D, Max, S, Length);
    case Op::Cat: return StrCatS (D, Max, S);
    case Op::NCat: return StrnCatS (D, Max, S, Length);
  }
  return RETURN_SUCCESS;
}

// Length is accepted to match the other overload and dropped, as neither ASCII routine takes one.
RETURN_STATUS Call (Op Routine, CHAR8 *D, UINTN Max, const CHAR8 *S, UINTN) {
  return (Routine == Op::Cpy) ? AsciiStrCpyS (D, Max, S) : AsciiStrCatS (D, Max, S);
}

// Writes the terminator as well, so the text needs its length plus one unit at At.
template <typename CharT>
void Place (CharT *At, const char *Text) {
  for (; *Text != 0; Text++) {
    *At++ = (CharT) *Text;
  }
  *At = 0;
}

template <typename CharT>
void RunRow (const CopyRow &Row) {
  // The rows share the same assertions, so the note is what tells which row failed.
  SCOPED_TRACE (Row.Note);
  machine::Reset ();
  constexpr bool Ascii = sizeof (CharT) == 1;

  // One buffer holds the destination and, for the overlap rows, the source;
  // '#' marks every unit the call must not touch.
  alignas (8) std::array<CharT, 64> Buffer;
  // The filler is not a NUL, so a routine that forgets its terminator yields a text that runs on
  // and fails the comparison.
  Buffer.fill ((CharT) '#');
  std::array<CharT, 16> Separated;
  Separated.fill ((CharT) '#');

  // DestText is placed even when it is empty, which gives the append routines a NUL to find. In
  // the rows without a NUL in range, "abcd" with DestMax 4 puts it at unit 4, just outside.
  CharT *Destination = (Row.DestAt == Null) ? nullptr : Buffer.data () + Row.DestAt;
  if (Destination != nullptr) {
    Place (Destination, Row.DestText);
  }
  const CharT *Source = nullptr;
  if (Row.SourceAt == Separate) {
    Place (Separated.data (), Row.SourceText);
    Source = Separated.data ();
  } else if (Row.SourceAt == Literal) {
    // With DestMax at 1000000 the destination claims 2000000 bytes of CHAR16, which could take in
    // Separated, another local, and turn the expected success into an overlap error. Static
    // storage keeps the source out of that range.
    static CharT Static[16];
    Place (Static, Row.SourceText);
    Source = Static;
  } else if (Row.SourceAt >= 0) {
    // Placed after the destination's text, so where the two share units the source wins. With the
    // source at 0 and the destination at 2, "abcdef" overwrites the NUL put at 2.
    Place (Buffer.data () + Row.SourceAt, Row.SourceText);
    Source = Buffer.data () + Row.SourceAt;
  }
  // Taken once both texts are in place and before the call, so that any difference comes from the
  // routine.
  auto Before = Buffer;

  RETURN_STATUS Status = Call (Row.Routine, Destination, Row.DestMax, Source, Row.Length);
  EXPECT_EQ (Status, Row.Status);

  // The whole buffer is compared, not just the destination, so a stray write anywhere in its 64
  // units shows. Returning here also keeps a null Destination away from the text comparison below.
  if (Row.Check != nullptr) {
    ExpectConstraintMessage (RoutineName (Row.Routine, Ascii), Row.Check, Row.Status);
    EXPECT_EQ (Buffer, Before) << "destination changed on failure";
    return;
  }
  ExpectNoMessage ();
  std::basic_string<CharT> Expected;
  for (const char *E = Row.Expected; *E != 0; E++) {
    Expected.push_back ((CharT) *E);
  }
  // The string is built up to the first NUL, so this proves the terminator as well as the
  // characters.
  EXPECT_EQ (std::basic_string<CharT> (Destination), Expected);
  // Nothing after the new terminator was written.
  UINTN End = (UINTN) (Destination - Buffer.data ()) + Expected.size () + 1;
  // Compared with the snapshot and not with '#', because a source may sit right behind the
  // destination. For "abc" at offset 1, End is 1 + 3 + 1 = 5.
  for (UINTN Index = End; Index < Buffer.size (); Index++) {
    EXPECT_EQ (Buffer[Index], Before[Index]) << "unit " << Index;
  }
}

class SafeCopy : public StringsTest {};

TEST_F (SafeCopy, Ucs2RoutinesFollowTheirCheckOrder) {
  for (const CopyRow &Row : UcsRows) {
    RunRow<CHAR16> (Row);
  }
}

TEST_F (SafeCopy, AsciiRoutinesFollowTheirCheckOrder) {
  for (const CopyRow &Row : AsciiRows) {
    RunRow<CHAR8> (Row);
  }
}

TEST_F (SafeCopy, DestinationWithoutNulIsNeverScannedPastDestMax) {
  // The destination's room ends at a guard the scan must not reach.
  alignas (8) CHAR16 Buffer[5] = {u'a', u'b', u'c', u'd', 0};
  // The four characters fill DestMax, so the measured length is 4, the room left is 4 - 4 = 0, and
  // the append is refused.
  EXPECT_EQ (StrCatS (Buffer, 4, u"x"), RETURN_BAD_BUFFER_SIZE);
  // Without a NUL inside the limit the length is the limit itself. A null text counts as length 0,
  // whatever the limit.
  EXPECT_EQ (StrnLenS (Buffer, 4), 4u);
  EXPECT_EQ (StrnLenS (Buffer, 0), 0u);
  EXPECT_EQ (StrnLenS (nullptr, 9), 0u);
  EXPECT_EQ (AsciiStrnLenS ("abc", 2), 2u);
  EXPECT_EQ (AsciiStrnLenS (nullptr, 2), 0u);
}

TEST_F (SafeCopy, MisalignedUcs2PointersAreAssertions) {
  // Needed so that the call goes on after the failed alignment assertion and the recorded list can
  // be examined.
  ContinueAfterAssertions ();
  alignas (8) CHAR16 Buffer[8] = {};
  CHAR16 *Odd = (CHAR16 *) ((UINT8 *) Buffer + 1);
  // DestMax 0 is what stops the routine once the assertion has been passed, so nothing is stored
  // through the odd pointer.
  StrCpyS (Odd, 0, u"a");  // fails before any store
  // ASSERT and not EXPECT, because the next line indexes the list. Destination is tested before
  // Source, so its expression comes first.
  ASSERT_GE (Assertions ().size (), 1u);
  EXPECT_EQ (Assertions ()[0].Expression, "((UINTN) Destination & 0x00000001) == 0");
}

TEST_F (SafeCopy, OverlapTestCoversBothDirectionsAndTheTopOfMemory) {
  // The addresses are made up and never dereferenced; only their distance matters. The first four
  // checks put the edge at 7 < 8 and 8 < 8, in both argument orders.
  UINT8 *Base = (UINT8 *) 0x1000;
  EXPECT_TRUE (InternalSafeStringIsOverlap (Base, 8, Base + 7, 1));
  EXPECT_FALSE (InternalSafeStringIsOverlap (Base, 8, Base + 8, 1));
  EXPECT_TRUE (InternalSafeStringIsOverlap (Base + 7, 1, Base, 8));
  EXPECT_FALSE (InternalSafeStringIsOverlap (Base + 8, 1, Base, 8));
  // Two empty ranges at one address do not overlap, since the distance 0 is not below the size 0.
  EXPECT_FALSE (InternalSafeStringIsOverlap (Base, 0, Base, 0));
  // Four bytes from here end exactly at the top of the address space, where start plus size would
  // wrap to 0. The distance down to Base is far more than 16, so the answer is still no overlap.
  UINT8 *Top = (UINT8 *) (MAX_UINTN - 3);
  EXPECT_FALSE (InternalSafeStringIsOverlap (Top, 4, Base, 16));
  // The distance is MAX_UINTN - 3 - 0x1000, just below the size MAX_UINTN - 0x1000, so the large
  // range reaches Top.
  EXPECT_TRUE (InternalSafeStringIsOverlap (Base, MAX_UINTN - 0x1000, Top, 1));
  // Four CHAR16 units take 8 bytes, so a second text 8 bytes on is clear and one 6 bytes on is
  // not. Four CHAR8 units are already clear at 4 bytes.
  EXPECT_TRUE (InternalSafeStringNoStrOverlap ((CHAR16 *) Base, 4, (CHAR16 *) (Base + 8), 4));
  EXPECT_FALSE (InternalSafeStringNoStrOverlap ((CHAR16 *) Base, 4, (CHAR16 *) (Base + 6), 4));
  EXPECT_TRUE (InternalSafeStringNoAsciiStrOverlap ((CHAR8 *) Base, 4, (CHAR8 *) (Base + 4), 4));
}

}  // namespace
