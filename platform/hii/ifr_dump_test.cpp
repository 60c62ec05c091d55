// The IFR reader on opcodes written byte by byte: a small form read back
// field by field, and malformed opcodes refused with their offset.
#include <gtest/gtest.h>

#include "platform/hii/hii_bytes_test.h"
#include "platform/hii/ifr_dump.h"

namespace {

using hii_test::Bytes;

// The sixteen bytes of this GUID all differ, so a field read from a shifted offset or in the wrong
// byte order changes the printed text.
constexpr EFI_GUID kSet = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// A question header: prompt, help, question id, store, offset, flags.
Bytes &Question (Bytes &B, uint16_t Id, uint16_t Store, uint16_t Offset, uint8_t Flags) {
  // Appends 11 bytes, so with the two-byte opcode header the caller writes first, type-specific
  // data starts at byte 13. Prompt and help are fixed at 20 and 21, which a listing prints as 0x14
  // and 0x15. Returning B lets the caller chain the rest of the opcode.
  return B.U16 (20).U16 (21).U16 (Id).U16 (Store).U16 (Offset).U8 (Flags);
}

TEST (IfrDump, ReadsAFormWrittenByHand) {
  Bytes B;
  // Bit 7 of the second byte opens a scope and the low bits are the length: 2 + 16 + 2 + 2 + 1 =
  // 23, plus 16 for the one class GUID counted by the flags byte, gives 39.
  B.U8 (0x0E).U8 (0x80 | 39).Guid (kSet).U16 (2).U16 (3).U8 (1).Guid (kSet);  // form set, one class
  B.U8 (0x01).U8 (0x86).U16 (7).U16 (4);                                     // form 7
  // The flags byte 0x01 makes minimum, maximum and step two bytes each, hence 13 + 1 + 3 * 2 = 20.
  Question (B.U8 (0x05).U8 (0x80 | 20), 0x30, 1, 4, 0x04).U8 (0x01).U16 (1).U16 (9).U16 (1);  // one of, 2 bytes
  // Type 0x01 carries a two-byte value, so the length is 6 + 2 = 8.
  B.U8 (0x09).U8 (8).U16 (22).U8 (0x10).U8 (0x01).U16 (5);                   // option 5
  B.U8 (0x29).U8 (2);
  // The first three GUID fields are stored low byte first, so 35 17 0B 0F reads back as 0F0B1735,
  // while the last eight bytes keep their order.
  B.U8 (0x5F).U8 (21).Raw ({0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE});
  B.U8 (0x00).U16 (0x1234);                                                  // label 0x1234
  // These close the form and then the form set; without both, the listing would be refused for
  // open scopes.
  B.U8 (0x29).U8 (2).U8 (0x29).U8 (2);
  hii::IfrListing L = hii::DisassembleIfr (B.Data.data (), B.Data.size ());
  ASSERT_TRUE (L.Ok) << L.Text ();
  // Comparing the whole text also catches extra, missing or reordered fields. An END is indented
  // like the opcode whose scope it closes, not like that scope's contents.
  EXPECT_EQ (L.Text (),
             "FORM_SET len=39 scope Guid=01020304-0506-0708-090A-0B0C0D0E0F10 Title=0x2 Help=0x3 Flags=0x1 "
             "ClassGuid0=01020304-0506-0708-090A-0B0C0D0E0F10\n"
             "  FORM len=6 scope FormId=0x7 Title=0x4\n"
             "    ONE_OF len=20 scope Prompt=0x14 Help=0x15 QuestionId=0x30 VarStoreId=0x1 VarOffset=0x4 "
             "QuestionFlags=0x4 Flags=0x1 Minimum=0x1 Maximum=0x9 Step=0x1\n"
             "      ONE_OF_OPTION len=8 Option=0x16 Flags=0x10 Type=0x1 Value=0x5\n"
             "    END len=2\n"
             "    GUID_LABEL len=21 Guid=0F0B1735-87A0-4193-B266-538C38AF48CE Number=0x1234\n"
             "  END len=2\n"
             "END len=2\n");
}

struct Malformed {
  const char *Note;
  std::vector<uint8_t> Data;
  const char *Error;  // start of the reason
  hii::IfrRefusal Reason;
};

TEST (IfrDump, RefusesMalformedOpcodes) {
  Bytes Check;
  // A full checkbox is 2 + 11 + 1 = 14 bytes; the row that uses it drops the last byte but leaves
  // 14 in the header.
  Question (Check.U8 (0x06).U8 (14), 1, 1, 0, 0).U8 (0);
  // Where a row expects "not N", N is the length the opcode's own contents call for: two class
  // GUIDs need 23 + 2 * 16 = 55, four-byte one-of limits need 14 + 3 * 4 = 26, an eight-byte
  // option value needs 6 + 8 = 14, and three list values need 6 + 3 * 2 = 12. Rows that begin with
  // a valid 0x46 opcode show that the offset names the failing opcode, not the start of the data.
  const std::vector<Malformed> Rows = {
    // lengths
    {"length 0", {0x29, 0x00}, "at offset 0x0: opcode length 0", hii::IfrRefusal::OpcodeLength},
    {"length 1", {0x46, 0x01, 0x00}, "at offset 0x0: opcode length 1", hii::IfrRefusal::OpcodeLength},
    {"one byte left", {0x46, 0x02, 0x46}, "at offset 0x2: one byte left", hii::IfrRefusal::HeaderCut},
    {"past the end", {0x46, 0x02, 0x06, 0x0E, 0x00}, "at offset 0x2: opcode of length 14 runs past", hii::IfrRefusal::OpcodeLength},
    {"checkbox one byte short", std::vector<uint8_t> (Check.Data.begin (), Check.Data.end () - 1), "at offset 0x0",
     hii::IfrRefusal::OpcodeLength},
    // counts and flags that disagree with the length
    {"class count past the opcode", Bytes ().U8 (0x0E).U8 (23).Guid (kSet).U16 (1).U16 (2).U8 (2).Data,
     "at offset 0x0: FORM_SET length 23, not 55", hii::IfrRefusal::BadLayout},
    {"one-of width from flags", Bytes ().U8 (0x05).U8 (17).Raw (std::vector<uint8_t> (11, 0)).U8 (0x02).Raw ({0, 0, 0}).Data,
     "at offset 0x0: ONE_OF length 17, not 26", hii::IfrRefusal::BadLayout},
    {"option of an unknown type", Bytes ().U8 (0x09).U8 (7).U16 (1).U8 (0).U8 (0x20).U8 (0).Data,
     "at offset 0x0: ONE_OF_OPTION unknown value type", hii::IfrRefusal::BadLayout},
    {"option shorter than its type", Bytes ().U8 (0x09).U8 (7).U16 (1).U8 (0).U8 (0x03).U8 (0).Data,
     "at offset 0x0: ONE_OF_OPTION length 7, not 14", hii::IfrRefusal::BadLayout},
    {"value list count past the opcode", Bytes ().U8 (0x14).U8 (8).U16 (1).U16 (3).U16 (0).Data,
     "at offset 0x0: EQ_ID_VAL_LIST length 8, not 12", hii::IfrRefusal::BadLayout},
    {"store name without its NUL", Bytes ().U8 (0x24).U8 (24).Guid (kSet).U16 (1).U16 (2).U8 ('a').U8 ('b').Data,
     "at offset 0x0: VARSTORE name", hii::IfrRefusal::BadLayout},
    {"label of the wrong length",
     Bytes ().U8 (0x5F).U8 (20).Raw ({0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF,
                                      0x48, 0xCE}).U8 (0).U8 (1).Data,
     "at offset 0x0: GUID length 20, not 21", hii::IfrRefusal::BadLayout},
    {"reference of no known form", Bytes ().U8 (0x0F).U8 (16).Raw (std::vector<uint8_t> (14, 0)).Data,
     "at offset 0x0: REF length 16", hii::IfrRefusal::BadLayout},
    // structure
    {"unknown opcode", {0xEE, 0x02}, "at offset 0x0: unknown opcode 0xEE", hii::IfrRefusal::UnknownOpcode},
    {"end without a scope", {0x46, 0x02, 0x29, 0x02}, "at offset 0x2: END without", hii::IfrRefusal::EndWithoutScope},
    {"scope left open", {0x0A, 0x82, 0x46, 0x02}, "at offset 0x4: 1 scope(s) left open", hii::IfrRefusal::ScopeOpen},
  };
  for (const Malformed &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    hii::IfrListing L = hii::DisassembleIfr (Row.Data.data (), Row.Data.size ());
    EXPECT_FALSE (L.Ok);
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the message may change freely.
    EXPECT_EQ (L.Error.rfind (Row.Error, 0), 0u) << L.Error;
    EXPECT_EQ (L.Reason, Row.Reason) << hii::IfrRefusalText (L.Reason);
  }
}

TEST (IfrDump, PackagesAndListsMustHoldTheirLengths) {
  std::vector<uint8_t> Forms = hii_test::Package (0x02, {0x46, 0x02});
  EXPECT_TRUE (hii::DisassembleFormsPackage (Forms.data (), Forms.size ()).Ok);
  EXPECT_FALSE (hii::DisassembleFormsPackage (Forms.data (), Forms.size () - 1).Ok);
  std::vector<uint8_t> Strings = hii_test::Package (0x04, {0x46, 0x02});
  EXPECT_FALSE (hii::DisassembleFormsPackage (Strings.data (), Strings.size ()).Ok);

  auto List = hii_test::PackageList (kSet, {Strings, Forms, Forms});
  hii::IfrListing L = hii::DisassemblePackageList (List.data (), List.size ());
  EXPECT_TRUE (L.Ok) << L.Text ();
  // One opcode comes from each forms package. The strings package holds the same two bytes, so
  // reading it as forms would give three.
  EXPECT_EQ (L.Ops.size (), 2u);
  auto Cut = List;
  Cut.resize (Cut.size () - 4);
  EXPECT_FALSE (hii::DisassemblePackageList (Cut.data (), Cut.size ()).Ok);
  // A package length of 0 would never advance the walk through the list, so it has to be refused.
  auto Zero = hii_test::PackageList (kSet, {{0x00, 0x00, 0x00, 0x02}});
  EXPECT_FALSE (hii::DisassemblePackageList (Zero.data (), Zero.size ()).Ok);

  // Each way a package or list is refused names its reason.
  struct Refused {
    const char *Note;
    hii::IfrListing Listing;
    hii::IfrRefusal Reason;
  };
  // 0x82 is length 2 with the scope bit set, and no END follows.
  auto Forms2 = hii_test::Package (0x02, {0x46, 0x82});
  auto Open = hii_test::PackageList (kSet, {Forms2});
  auto Long = List;
  // Byte 16, just after the list's GUID, is the low byte of its length. Patching it alone works as
  // long as the change does not carry into the next byte.
  Long[16] = uint8_t (List.size () + 1);
  auto Unended = List;
  Unended.resize (Unended.size () - 4);
  // The length is lowered to match the shortened bytes; otherwise the list would be refused for
  // its length before the absent end package is noticed.
  Unended[16] = uint8_t (Unended.size ());
  const Refused Rows[] = {
    {"package header cut", hii::DisassembleFormsPackage (Forms.data (), 3), hii::IfrRefusal::PackageHeader},
    {"strings as forms", hii::DisassembleFormsPackage (Strings.data (), Strings.size ()), hii::IfrRefusal::NotForms},
    {"package cut", hii::DisassembleFormsPackage (Forms.data (), Forms.size () - 1), hii::IfrRefusal::PackageLength},
    {"list cut", hii::DisassemblePackageList (Cut.data (), Cut.size ()), hii::IfrRefusal::ListLength},
    {"list longer than its bytes", hii::DisassemblePackageList (Long.data (), Long.size ()),
     hii::IfrRefusal::ListLength},
    {"no end package", hii::DisassemblePackageList (Unended.data (), Unended.size ()), hii::IfrRefusal::ListUnended},
    {"zero-length package", hii::DisassemblePackageList (Zero.data (), Zero.size ()), hii::IfrRefusal::PackageLength},
    {"scope open inside a list", hii::DisassemblePackageList (Open.data (), Open.size ()), hii::IfrRefusal::ScopeOpen},
  };
  for (const Refused &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_FALSE (Row.Listing.Ok);
    // The reason is checked besides Ok because a listing refused for the wrong cause would still
    // pass the line above.
    EXPECT_EQ (Row.Listing.Reason, Row.Reason) << Row.Listing.Error;
  }
}

}  // namespace
