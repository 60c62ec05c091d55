// Hexadecimal byte text and GUID text, with libuuid's parser (and the byte
// swap of the first three fields) as the reference for GUIDs.
#include <uuid/uuid.h>

#include <array>
#include <random>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

// Checks the two parsers with tables of fixed texts and, for GUIDs, with generated ones compared
// against a reference parser. Every output is filled with a recognizable pattern before the call,
// so a refused text can be shown to have written nothing. Two kinds of refusal are kept apart: a
// violated constraint must write a message, while text that is merely malformed returns
// RETURN_UNSUPPORTED silently. The recorded output is reset between calls where a test expects
// different messages.
class HexBytes : public StringsTest {};

struct HexRow {
  const char *Note;
  const char16_t *Text;  // nullptr: NULL
  // Counts digits, two for each byte written, so it must be even.
  UINTN Length;
  bool NullBuffer;
  UINTN MaxBufferSize;
  RETURN_STATUS Status;
  // The whole buffer after the call, with '#' where nothing may be written.
  std::array<UINT8, 4> Expected;
  const char *Check;  // constraint message, or nullptr
};

TEST_F (HexBytes, ConvertsExactlyLengthDigits) {
  const HexRow Rows[] = {
    // Valid
    {"two bytes", u"A1b2", 4, false, 4, RETURN_SUCCESS, {0xA1, 0xB2, '#', '#'}, nullptr},
    {"only Length digits are read", u"0102zz", 4, false, 2, RETURN_SUCCESS, {0x01, 0x02, '#', '#'}, nullptr},
    {"Length 0 writes nothing", u"zz", 0, false, 0, RETURN_SUCCESS, {'#', '#', '#', '#'}, nullptr},
    // Checks in order
    {"NULL text", nullptr, 2, false, 4, RETURN_INVALID_PARAMETER, {'#', '#', '#', '#'}, "(String != ((void *) 0))"},
    {"NULL buffer", u"01", 2, true, 4, RETURN_INVALID_PARAMETER, {'#', '#', '#', '#'}, "(Buffer != ((void *) 0))"},
    {"Length above the maximum", u"01", MAX_UNICODE_STRING_LENGTH + 2, false, MAX_UINTN, RETURN_INVALID_PARAMETER,
     {'#', '#', '#', '#'}, "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
    {"odd Length", u"012", 3, false, 4, RETURN_INVALID_PARAMETER, {'#', '#', '#', '#'},
     "((Length & 0x00000001) == 0)"},
    {"buffer too small", u"010203", 6, false, 2, RETURN_BUFFER_TOO_SMALL, {'#', '#', '#', '#'},
     "(MaxBufferSize >= Length / 2)"},
    // Not hexadecimal: no message, nothing written
    {"a non-digit at the end", u"012g", 4, false, 4, RETURN_UNSUPPORTED, {'#', '#', '#', '#'}, nullptr},
    {"text shorter than Length stops at its NUL", u"01", 8, false, 4, RETURN_UNSUPPORTED, {'#', '#', '#', '#'},
     nullptr},
    {"a blank", u" 1", 2, false, 4, RETURN_UNSUPPORTED, {'#', '#', '#', '#'}, nullptr},
  };
  for (const HexRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    std::array<UINT8, 4> Buffer = {'#', '#', '#', '#'};
    EXPECT_EQ (StrHexToBytes (Row.Text, Row.Length, Row.NullBuffer ? nullptr : Buffer.data (), Row.MaxBufferSize),
               Row.Status);
    // Checked for failing rows as well. In "012g" the first pair is valid, yet 0x01 must not
    // appear, because all digits are tested before any byte is stored.
    EXPECT_EQ (Buffer, Row.Expected);
    // A nullptr covers success and RETURN_UNSUPPORTED alike: neither writes a message.
    if (Row.Check != nullptr) {
      ExpectConstraintMessage ("StrHexToBytes", Row.Check, Row.Status);
    } else {
      ExpectNoMessage ();
    }
  }
}

class GuidText : public StringsTest {};

// Differs from every fixed text used here in all fields, so a partly written GUID would show.
EFI_GUID Sentinel () { return {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}}; }

// Comparing raw memory is sound because the fields of 4, 2, 2 and 8 bytes fill the 16-byte
// structure without padding.
bool Same (const EFI_GUID &A, const EFI_GUID &B) { return memcmp (&A, &B, sizeof (A)) == 0; }

TEST_F (GuidText, ReadsBothCasesIntoTheLittleEndianFields) {
  // The fourth group, AA0D, supplies the first two bytes of Data4 and the last twelve digits the
  // other six, all in text order.
  const EFI_GUID Expected = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EFI_GUID Upper = Sentinel (), Lower = Sentinel ();
  EXPECT_EQ (StrToGuid (u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &Upper), RETURN_SUCCESS);
  EXPECT_EQ (StrToGuid (u"8be4df61-93ca-11d2-aa0d-00e098032b8c", &Lower), RETURN_SUCCESS);
  EXPECT_TRUE (Same (Upper, Expected));
  EXPECT_TRUE (Same (Lower, Expected));
  // The first field's bytes in memory are the text's bytes reversed.
  EXPECT_EQ (((UINT8 *) &Upper)[0], 0x61);
  // What follows the 36th character is not examined.
  EFI_GUID Trailing = Sentinel ();
  EXPECT_EQ (StrToGuid (u"8BE4DF61-93CA-11D2-AA0D-00E098032B8Cxyz", &Trailing), RETURN_SUCCESS);
  EXPECT_TRUE (Same (Trailing, Expected));
  ExpectNoMessage ();
}

// StrToGuid collects the groups in local arrays and assigns the fields only after the last one, so
// even a text that fails on its final digit changes nothing.
TEST_F (GuidText, MalformedTextLeavesTheGuidAlone) {
  const char16_t *Bad[] = {
    u"",
    u"8BE4DF61",                              // cut after the first group
    u"8BE4DF61-93CA-11D2-AA0D-00E098032B8",   // one digit short
    u"8BE4DF6193CA-11D2-AA0D-00E098032B8C",   // missing dash
    u"8BE4DF61-93CA-11D2-AA0D_00E098032B8C",  // wrong separator
    u"8BE4DF6-193CA-11D2-AA0D-00E098032B8C",  // dash one place early
    u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
    u" 8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
    u"8BE4DF61-93CA-11D2-AA0D-00E098032B8G",
    u"0x8BE4DF-93CA-11D2-AA0D-00E098032B8C",
  };
  for (const char16_t *Text : Bad) {
    SCOPED_TRACE (Narrow (Text));
    // A new GUID for each text, so one wrong write cannot affect the following checks.
    EFI_GUID Guid = Sentinel ();
    EXPECT_EQ (StrToGuid (Text, &Guid), RETURN_UNSUPPORTED);
    EXPECT_TRUE (Same (Guid, Sentinel ()));
  }
  // Must precede the NULL calls below, which do write a message.
  ExpectNoMessage ();
  EFI_GUID Guid = Sentinel ();
  EXPECT_EQ (StrToGuid (nullptr, &Guid), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrToGuid", "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  // Removes the message about String, so that the next check sees only the one about Guid.
  machine::Reset ();
  EXPECT_EQ (StrToGuid (u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrToGuid", "(Guid != ((void *) 0))", RETURN_INVALID_PARAMETER);
}

// libuuid stores all 16 bytes in text order; the GUID layout keeps the first
// three fields little-endian.
EFI_GUID FromUuid (const uuid_t U) {
  EFI_GUID G;
  // The UINT32 casts matter for a first byte of 0x80 or more, which would otherwise be shifted
  // into the sign bit of an int.
  G.Data1 = ((UINT32) U[0] << 24) | ((UINT32) U[1] << 16) | ((UINT32) U[2] << 8) | U[3];
  G.Data2 = (UINT16) ((U[4] << 8) | U[5]);
  G.Data3 = (UINT16) ((U[6] << 8) | U[7]);
  // The last eight bytes have the same order in both layouts and are copied as they are.
  memcpy (G.Data4, U + 8, 8);
  return G;
}

TEST_F (GuidText, AgreesWithLibuuidOnRandomTexts) {
  std::mt19937 Random (3);
  const char Digits[] = "0123456789abcdefABCDEF";
  int Accepted = 0, Rejected = 0;
  for (int Turn = 0; Turn < 20000; Turn++) {
    // A well-formed text, then sometimes one character replaced.
    std::string Text;
    for (int Index = 0; Index < 36; Index++) {
      bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
      // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12. The
      // 22 is the number of characters in Digits without its NUL.
      Text.push_back (Dash ? '-' : Digits[Random () % 22]);
    }
    if (Random () % 2 == 0) {
      const char Noise[] = "-g x{0F";
      // The replacement need not spoil the text: '0' or 'F' in place of a digit, or '-' on a dash,
      // leaves it well formed. The reference parser therefore decides, not the fact that a
      // character was replaced.
      Text[Random () % 36] = Noise[Random () % 7];
    }
    uuid_t Reference;
    // uuid_parse returns 0 on success; Reference is read below only in that case.
    bool RefOk = uuid_parse (Text.c_str (), Reference) == 0;
    std::u16string Wide = U16 (Text.c_str ());
    EFI_GUID Guid = Sentinel ();
    RETURN_STATUS Status = StrToGuid ((const CHAR16 *) Wide.c_str (), &Guid);
    SCOPED_TRACE (Text);
    if (RefOk) {
      ASSERT_EQ (Status, RETURN_SUCCESS);
      EXPECT_TRUE (Same (Guid, FromUuid (Reference)));
      Accepted++;
    } else {
      ASSERT_EQ (Status, RETURN_UNSUPPORTED);
      EXPECT_TRUE (Same (Guid, Sentinel ()));
      Rejected++;
    }
  }
  // Guards against a one-sided run. About half the texts are unchanged and roughly 73 percent of
  // the others become invalid, so about 12,700 acceptances and 7,300 rejections are expected, well
  // above both limits.
  EXPECT_GT (Accepted, 5000);
  EXPECT_GT (Rejected, 5000);
}

}  // namespace
