// pcdtool's images read back by a reader of this test's own, written from
// the layout's field offsets and not through the product code; then the
// product's check over whole and broken images, and the lookups, SKU
// patches and NV defaults it serves from.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcd/common/image.h"
#include "tools/pcdtool/layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- an independent reader --------------------------------------------------

uint64_t Le (const Bytes &B, size_t At, int Size) {
  EXPECT_LE (At + Size, B.size ()) << "read past the image at " << At;
  // The expectation above records the failure but does not stop the function, so this return is
  // what keeps the loop inside the buffer.
  if (At + Size > B.size ()) return 0;
  uint64_t V = 0;
  // Starts at the highest byte so that each shift makes room for the next lower one: 34 12 reads
  // as 0x1234.
  for (int I = Size - 1; I >= 0; I--) V = (V << 8) | B[At + I];
  return V;
}

// A view of one image that holds a reference, so the bytes must outlive it. Token numbers here are
// local to the image and start at 1, for the DXE image too.
struct Read {
  const Bytes &B;
  uint32_t Length () const { return uint32_t (Le (B, 20, 4)); }
  uint32_t Strings () const { return uint32_t (Le (B, 52, 4)); }
  uint32_t Ltn (unsigned T) const { return uint32_t (Le (B, Le (B, 40, 4) + 4 * (T - 1), 4)); }
  unsigned Count () const { return unsigned (Le (B, 68, 2)); }
  // Drops the class, the datum size and the boolean bit (bit 20) but keeps bit 29, which counts as
  // part of the offset.
  uint32_t Offset (unsigned T) const { return Ltn (T) & 0x20EFFFFF; }
  unsigned Datum (unsigned T) const { return (Ltn (T) >> 24) & 0xF; }
  // The size-table entry of buffer token T.
  std::pair<unsigned, unsigned> Sizes (unsigned T) const {
    unsigned Index = 0;
    // Only buffers have a size entry, so the index is the number of buffers before T. In the test
    // manifest, token 7 comes after buffer 6 and has index 1.
    for (unsigned U = 1; U < T; U++) Index += Datum (U) == 0;
    size_t At = Le (B, 56, 4) + 4 * Index;
    return {unsigned (Le (B, At, 2)), unsigned (Le (B, At + 2, 2))};
  }
  std::string Ascii (uint32_t StringOffset) const {
    std::string S;
    // Stops at the end of the image as well as at a zero, so a bad offset or a string without
    // terminator ends the loop instead of running on.
    for (size_t At = Strings () + StringOffset; At < B.size () && B[At] != 0; At++) S += char (B[At]);
    return S;
  }
  std::u16string Wide (uint32_t StringOffset) const {
    std::u16string S;
    for (size_t At = Strings () + StringOffset; At + 1 < B.size () && Le (B, At, 2) != 0; At += 2) S += char16_t (Le (B, At, 2));
    return S;
  }
  std::string Name (unsigned T) const {
    // Each row holds two string offsets, space and name. This is meaningful only for an image
    // built with "names"; otherwise the table offset is 0.
    size_t Entry = Le (B, 64, 4) + 8 * (T - 1);
    return Ascii (uint32_t (Le (B, Entry, 4))) + "." + Ascii (uint32_t (Le (B, Entry + 4, 4)));
  }
  // There is no bounds check here, so the range has to lie inside the image.
  Bytes At (size_t Offset, size_t Size) const { return Bytes (B.begin () + Offset, B.begin () + Offset + Size); }
};

// Put in front of every manifest by the tests, so these names are defined wherever a manifest uses
// them. The images hold only the GUIDs they refer to: "Space" never gets into the GUID table of
// the PEI image.
const char kGuids[] =
    "guid Space 11112222-3333-4444-5555-666677778888\n"
    "guid Other 99990000-3333-4444-5555-666677778888\n"
    "guid Vars 0A0B0C0D-1111-2222-3333-444455556666\n"
    "guid Common A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
    "guid Store 77777777-1111-2222-3333-444455556666\n";

// Every kind of token in the PEI image, a few in the DXE image.
const char kManifest[] =
    "skus 0 1 5\n"
    "image pei {\n"
    " names\n"
    " token 1 Space PcdFlag bool TRUE\n"
    " token 2 Space PcdByte uint8 0x12\n"
    " token 3 Space PcdWord uint16 0x3456\n"
    " token 4 Space PcdLong uint32 0x789ABCDE\n"
    " token 5 Space PcdQuad uint64 0x1122334455667788\n"
    " token 6 Space PcdBlob buffer 16 \"A1A2A3\"\n"
    " token 7 Space PcdText string 12 \"hello\"\n"
    " token 8 Space PcdZero uint32 0 tail\n"
    " token 9 Space PcdVpd vpd uint32 0x40\n"
    " token 10 Space PcdHii hii uint16 0x0102 var \"Setup\" Vars 4 attributes 3 lock\n"
    " token 11 Space PcdHiiText hii string 8 \"ab\" var \"Setup\" Vars 8\n"
    " token 12 Other PcdExWord uint16 7 ex 0x100\n"
    " token 13 Common NvStoreDefaultIdToken uint16 0 ex 0x30004\n"
    " token 14 Common VpdBaseAddressToken uint64 0 ex 0x30006\n"
    " sku 5 {\n"
    "  token 4 0x01020304\n"
    "  token 6 \"B1B2B3B4B5\"\n"
    "  token 7 \"sku\"\n"
    " }\n"
    "}\n"
    "image dxe {\n"
    " token 15 Space PcdDxeLong uint32 40\n"
    " token 16 Other PcdDxeEx uint8 9 ex 0x100\n"
    " token 17 Other PcdDxeEx2 uint8 10 ex 0x101\n"
    " sku 1 {\n"
    "  token 15 41\n"
    " }\n"
    "}\n";

// After a failed build this returns empty images, and the test goes on with them, so a test that
// reads fields should check the size first.
pcdtool::Images BuildOrFail (const std::string &Text) {
  pcdtool::Images Out;
  std::string Error;
  EXPECT_TRUE (pcdtool::TryBuild (kGuids + Text, &Out, &Error)) << Error;
  return Out;
}

TEST (Pcdtool, LaysOutEveryTokenKindAsTheReaderFindsIt) {
  pcdtool::Images I = BuildOrFail (kManifest);
  // Stops the test before any header field is read from an image that is empty or too short.
  ASSERT_GT (I.Pei.size (), 80u);
  Read R{I.Pei};
  EXPECT_EQ (Le (I.Pei, 0, 4), 0x3C7D193Cu);
  EXPECT_EQ (Le (I.Pei, 16, 4), 7u);
  EXPECT_EQ (Le (I.Pei, 24, 8), 0u);
  EXPECT_EQ (Le (I.Pei, 32, 4), I.Pei.size ()) << "AllSkuLength covers the records";
  EXPECT_EQ (Le (I.Pei, 36, 4), 4u) << "one UINT32 in the tail";
  EXPECT_EQ (R.Count (), 14u);
  EXPECT_EQ (I.PeiTokenCount, 14u);
  EXPECT_EQ (Le (I.Pei, 70, 2), 3u);
  // The order is that of first use while going through the tokens: the variable GUID of token 10,
  // then the spaces of Ex tokens 12 and 13. Spaces of tokens that are not Ex are not listed.
  EXPECT_EQ (Le (I.Pei, 72, 2), 3u) << "Vars, Other, Common";

  // The mask removes the low 20 offset bits. What remains is datum size 1 in bits 24 to 27 and the
  // boolean flag in bit 20.
  EXPECT_EQ (R.Ltn (1) & 0xFFF00000, 0x01100000u) << "datum 1 with the boolean bit";
  EXPECT_EQ (R.At (R.Offset (1), 1), Bytes{1});
  EXPECT_EQ (Le (I.Pei, R.Offset (3), 2), 0x3456u);
  EXPECT_EQ (Le (I.Pei, R.Offset (4), 4), 0x789ABCDEu);
  EXPECT_EQ (Le (I.Pei, R.Offset (5), 8), 0x1122334455667788u);
  EXPECT_EQ (R.Datum (6), 0u);
  EXPECT_EQ (R.Sizes (6), std::make_pair (16u, 3u));
  EXPECT_EQ (R.At (R.Offset (6), 3), (Bytes{0xA1, 0xA2, 0xA3}));
  // 0xD0000000 selects the class bits and leaves out bit 29. A plain string has class 0x10000000
  // and datum 0.
  EXPECT_EQ (R.Ltn (7) & 0xD0000000, 0x10000000u);
  // "hello" and its terminating zero make 6 of the 12 bytes allowed.
  EXPECT_EQ (R.Sizes (7), std::make_pair (12u, 6u)) << "the second buffer token's entry";
  // The data area holds only a 4-byte offset for a string token; the text is in the string table.
  EXPECT_EQ (R.Ascii (uint32_t (Le (I.Pei, R.Offset (7), 4))), "hello");
  EXPECT_GE (R.Offset (8), R.Length ()) << "a tail token lies past the stored image";
  EXPECT_EQ (R.Ltn (9) & 0xD0000000, 0x40000000u);
  // For a VPD token the stored word is the offset given in the manifest, not a value.
  EXPECT_EQ (Le (I.Pei, R.Offset (9), 4), 0x40u);

  // HII heads: name, default, GUID, offset, attributes, property.
  size_t Head = R.Offset (10);
  EXPECT_EQ (R.Ltn (10) & 0xD0000000, 0x80000000u);
  EXPECT_EQ (R.Wide (uint32_t (Le (I.Pei, Head, 4))), u"Setup");
  // Two steps lead to the value: the head's second field gives the image offset of the default,
  // and the two bytes there are the value.
  EXPECT_EQ (Le (I.Pei, Le (I.Pei, Head + 4, 4), 2), 0x0102u);
  // The head stores an index into the GUID table, whose entries are 16 bytes each. The check after
  // it compares the first GUID field.
  size_t GuidAt = Le (I.Pei, 48, 4) + 16 * Le (I.Pei, Head + 8, 2);
  EXPECT_EQ (Le (I.Pei, GuidAt, 4), 0x0A0B0C0Du);
  EXPECT_EQ (Le (I.Pei, Head + 10, 2), 4u);
  EXPECT_EQ (Le (I.Pei, Head + 12, 4), 3u);
  EXPECT_EQ (Le (I.Pei, Head + 16, 2), 1u);
  size_t TextHead = R.Offset (11);
  EXPECT_EQ (R.Ltn (11) & 0xD0000000, 0x90000000u);
  // A text default takes one step more than a number: the head leads to a 4-byte string offset,
  // and that leads to the text.
  EXPECT_EQ (R.Ascii (uint32_t (Le (I.Pei, Le (I.Pei, TextHead + 4, 4), 4))), "ab");

  // The Ex map: local numbers in the PEI image.
  size_t Map = Le (I.Pei, 44, 4);
  // An Ex entry is 8 bytes: the Ex number in 4, the token number in 2 and the GUID index in 2. The
  // second entry therefore starts at Map + 8 and its token number at Map + 12.
  EXPECT_EQ (Le (I.Pei, Map, 4), 0x100u);
  EXPECT_EQ (Le (I.Pei, Map + 4, 2), 12u);
  EXPECT_EQ (Le (I.Pei, Map + 8, 4), 0x30004u);
  EXPECT_EQ (Le (I.Pei, Map + 12, 2), 13u);
  EXPECT_EQ (R.Name (12), "Other.PcdExWord");

  // SKU list and the one record of SKU 5.
  size_t Skus = Le (I.Pei, 60, 4);
  EXPECT_EQ (Le (I.Pei, Skus, 8), 3u);
  // The list is an 8-byte count followed by 8-byte ids, so Skus + 16 is the second id of 0, 1 and
  // 5.
  EXPECT_EQ (Le (I.Pei, Skus + 16, 8), 1u);
  size_t Record = (R.Length () + 7) & ~size_t (7);
  EXPECT_EQ (Le (I.Pei, Record, 8), 5u);
  EXPECT_EQ (Le (I.Pei, Record + 8, 8), 0u);
  uint32_t RecordLength = uint32_t (Le (I.Pei, Record + 16, 4));
  // The section ends exactly where its single record ends; nothing is padded after the last one.
  EXPECT_EQ (Record + RecordLength, I.Pei.size ());
  Bytes Patched (I.Pei.begin (), I.Pei.begin () + R.Length ());
  // Applies the record by hand: patches start behind the 20-byte head, and each word holds the
  // image offset in its low 24 bits and the new byte in the top 8.
  for (size_t P = Record + 20; P < Record + RecordLength; P += 4) {
    uint32_t Patch = uint32_t (Le (I.Pei, P, 4));
    Patched[Patch & 0xFFFFFF] = uint8_t (Patch >> 24);
  }
  Read S{Patched};
  EXPECT_EQ (Le (Patched, S.Offset (4), 4), 0x01020304u);
  // The record changes the size table as well as the contents: the default has 3 bytes, the SKU
  // value 5.
  EXPECT_EQ (S.Sizes (6).second, 5u);
  EXPECT_EQ (S.Ascii (uint32_t (Le (Patched, S.Offset (7), 4))), "sku");

  // The DXE image: its Ex map carries global numbers.
  Read D{I.Dxe};
  EXPECT_EQ (D.Count (), 3u);
  size_t DxeMap = Le (I.Dxe, 44, 4);
  // Token 16 is the second token of the DXE image, yet the map has 16 and not 2. Readers need to
  // know the number of PEI tokens to turn it into a local number.
  EXPECT_EQ (Le (I.Dxe, DxeMap + 4, 2), 16u);
  EXPECT_EQ (Le (I.Dxe, 64, 4), 0u) << "no names asked for";
}

TEST (Pcdtool, RefusesManifestsThatBreakTheNumbering) {
  const char *Bad[] = {
    "image pei {\n token 2 Space A uint8 1\n}\n",                                    // does not start at 1
    "image pei {\n token 1 Space A uint8 1 ex 1\n token 2 Space B uint8 1\n}\n",     // non-Ex after Ex
    "image pei {\n token 1 Space A uint8 0x100\n}\n",                                // value too wide
    "image pei {\n token 1 Space A buffer 2 \"010203\"\n}\n",                        // past its maximum
    "image pei {\n token 1 Space A uint8 1 tail\n}\n",                               // tail value not zero
    "image pei {\n token 1 Space A uint8 1\n}\nimage dxe {\n token 1 Space B uint8 1\n}\n",  // DXE from 1
    "skus 0 1\nimage pei {\n token 1 Space A uint8 1\n sku 2 {\n  token 1 3\n }\n}\n",      // unlisted SKU
  };
  // Each manifest breaks one rule and is otherwise well formed. Only the refusal is checked, not
  // the message, so the wording of errors can change.
  for (const char *Text : Bad) {
    pcdtool::Images Out;
    std::string Error;
    EXPECT_FALSE (pcdtool::TryBuild (std::string (kGuids) + Text, &Out, &Error)) << Text;
  }
}

// ---- the product's check ----------------------------------------------------

bool Check (const Bytes &B, unsigned First = 0, PCD_IMAGE_REFUSAL *Why = nullptr) {
  // An exact-size copy, so the sanitizer build sees any read past the end.
  std::vector<uint8_t> Copy (B);
  // Spare capacity behind the last byte could hide a read past the end, so the allocation is cut
  // down to the size.
  Copy.shrink_to_fit ();
  return PcdImageCheck (Copy.data (), Copy.size (), First, Why);
}

TEST (PcdImageCheck, AcceptsTheToolsImages) {
  pcdtool::Images I = BuildOrFail (kManifest);
  PCD_IMAGE_REFUSAL Why;
  EXPECT_TRUE (Check (I.Pei, 0, &Why)) << PcdImageRefusalText (Why);
  // First has to be the number of PEI tokens here, because the Ex map of the DXE image carries
  // global numbers.
  EXPECT_TRUE (Check (I.Dxe, I.PeiTokenCount, &Why)) << PcdImageRefusalText (Why);
  // With First 0 the map's numbers 16 and 17 are taken as local ones, and the image has just 3
  // tokens.
  EXPECT_FALSE (Check (I.Dxe, 0, &Why)) << "global Ex numbers past a DXE image taken as the PEI one";
  EXPECT_EQ (Why, PCD_IMAGE_REFUSAL::ExEntry);
}

// One damaged spot for each case: the low Size bytes of Value replace the bytes that At points to,
// little-endian.
struct Breakage {
  const char *What;
  // A function instead of a fixed offset, since many spots can only be found through the tables of
  // the image. It is a plain pointer, so the lambdas in the table cannot capture anything.
  size_t (*At) (const Bytes &);  // where to write
  uint64_t Value;
  int Size;
  PCD_IMAGE_REFUSAL Expected;
};

size_t Field (const Bytes &, size_t Offset) { return Offset; }
size_t TokenEntry (const Bytes &B, unsigned T) { return Le (B, 40, 4) + 4 * (T - 1); }
// The first SKU record begins at the image length rounded up to 8. Adding 16 to that reaches the
// record's length field, and adding 20 its first patch.
size_t FirstRecord (const Bytes &B) { return (Le (B, 20, 4) + 7) & ~size_t (7); }

TEST (PcdImageCheck, RefusesImagesWhoseOffsetsOrPatchesLeaveTheImage) {
  pcdtool::Images I = BuildOrFail (kManifest);
  const Bytes &Good = I.Pei;
  uint32_t Length = uint32_t (Le (Good, 20, 4));
  // Values are chosen to break the intended rule. A token table at Length - 8 leaves 8 bytes where
  // 14 entries need 56; a current size of 17 is one more than the maximum of token 6. Writing 0x54
  // to the top byte of a descriptor keeps datum size 4 and changes only the class. When the test
  // manifest changes, these numbers have to be checked again.
  const Breakage Cases[] = {
    {"signature", [] (const Bytes &B) { return Field (B, 0); }, 0, 1, PCD_IMAGE_REFUSAL::Signature},
    {"version 6", [] (const Bytes &B) { return Field (B, 16); }, 6, 4, PCD_IMAGE_REFUSAL::Version},
    {"image longer than the section", [] (const Bytes &B) { return Field (B, 20); }, Good.size () + 1, 4, PCD_IMAGE_REFUSAL::ImageLength},
    {"image shorter than its header", [] (const Bytes &B) { return Field (B, 20); }, 79, 4, PCD_IMAGE_REFUSAL::ImageLength},
    {"all-SKU length past the section", [] (const Bytes &B) { return Field (B, 32); }, Good.size () + 8, 4, PCD_IMAGE_REFUSAL::AllSkuLength},
    {"huge zero tail", [] (const Bytes &B) { return Field (B, 36); }, 0xFFFFFFF0, 4, PCD_IMAGE_REFUSAL::RunTimeSize},
    {"token table past the end", [] (const Bytes &B) { return Field (B, 40); }, Length - 8, 4, PCD_IMAGE_REFUSAL::TokenTable},
    {"Ex map past the end", [] (const Bytes &B) { return Field (B, 44); }, Length - 4, 4, PCD_IMAGE_REFUSAL::ExMap},
    {"GUID table past the end", [] (const Bytes &B) { return Field (B, 48); }, Length, 4, PCD_IMAGE_REFUSAL::GuidTable},
    {"size table past the end", [] (const Bytes &B) { return Field (B, 56); }, Length - 2, 4, PCD_IMAGE_REFUSAL::SizeTable},
    {"SKU count past the end", [] (const Bytes &B) { return Le (B, 60, 4); }, 0x1000000, 8, PCD_IMAGE_REFUSAL::SkuList},
    {"name table past the end", [] (const Bytes &B) { return Field (B, 64); }, Length - 8, 4, PCD_IMAGE_REFUSAL::NameTable},
    {"more Ex entries than tokens", [] (const Bytes &B) { return Field (B, 70); }, 15, 2, PCD_IMAGE_REFUSAL::ExMap},
    {"class 0x50000000", [] (const Bytes &B) { return TokenEntry (B, 4) + 3; }, 0x54, 1, PCD_IMAGE_REFUSAL::TokenClass},
    {"datum size 3", [] (const Bytes &B) { return TokenEntry (B, 4) + 3; }, 0x03, 1, PCD_IMAGE_REFUSAL::TokenDatumSize},
    {"value offset past the run-time copy", [] (const Bytes &B) { return TokenEntry (B, 5); }, 0x08EFFFF0, 4, PCD_IMAGE_REFUSAL::TokenOffset},
    {"offset bit 29 set", [] (const Bytes &B) { return TokenEntry (B, 5) + 3; }, 0x28, 1, PCD_IMAGE_REFUSAL::TokenOffset},
    {"string value past the end", [] (const Bytes &B) { return size_t (Le (B, TokenEntry (B, 7), 4) & 0x20EFFFFF); }, 0xFFFFFF00, 4, PCD_IMAGE_REFUSAL::StringValue},
    {"current size above maximum", [] (const Bytes &B) { return size_t (Le (B, 56, 4) + 2); }, 17, 2, PCD_IMAGE_REFUSAL::BufferSize},
    {"HII GUID index out of the table", [] (const Bytes &B) { return size_t ((Le (B, TokenEntry (B, 10), 4) & 0x20EFFFFF) + 8); }, 9, 2, PCD_IMAGE_REFUSAL::HiiGuid},
    {"HII name past the end", [] (const Bytes &B) { return size_t (Le (B, TokenEntry (B, 10), 4) & 0x20EFFFFF); }, 0x7FFFFFF0, 4, PCD_IMAGE_REFUSAL::HiiName},
    {"HII default past the end", [] (const Bytes &B) { return size_t ((Le (B, TokenEntry (B, 10), 4) & 0x20EFFFFF) + 4); }, 0xFFFFFFFF, 4, PCD_IMAGE_REFUSAL::HiiHead},
    {"Ex entry naming token 0", [] (const Bytes &B) { return size_t (Le (B, 44, 4) + 4); }, 0, 2, PCD_IMAGE_REFUSAL::ExEntry},
    {"Ex entry with Ex number 0", [] (const Bytes &B) { return size_t (Le (B, 44, 4)); }, 0, 4, PCD_IMAGE_REFUSAL::ExEntry},
    {"Ex pair listed twice", [] (const Bytes &B) { return size_t (Le (B, 44, 4) + 8); }, 0x100 | (13ull << 32) | (1ull << 48), 8, PCD_IMAGE_REFUSAL::ExEntry},
    {"Ex entry past the last token", [] (const Bytes &B) { return size_t (Le (B, 44, 4) + 4); }, 15, 2, PCD_IMAGE_REFUSAL::ExEntry},
    {"SKU record longer than the area", [] (const Bytes &B) { return FirstRecord (B) + 16; }, 0x1000, 4, PCD_IMAGE_REFUSAL::SkuRecord},
    {"SKU record shorter than its header", [] (const Bytes &B) { return FirstRecord (B) + 16; }, 19, 4, PCD_IMAGE_REFUSAL::SkuRecord},
    {"SKU patch past the run-time copy", [] (const Bytes &B) { return FirstRecord (B) + 20; }, 0x00FFFFFF, 3, PCD_IMAGE_REFUSAL::SkuRecord},
    {"a value over the token table", [] (const Bytes &B) { return TokenEntry (B, 4); }, 80, 3, PCD_IMAGE_REFUSAL::ValueOverlap},
    {"SKU patch on the token table", [] (const Bytes &B) { return FirstRecord (B) + 20; }, 40, 3, PCD_IMAGE_REFUSAL::SkuRecord},
  };
  for (const Breakage &C : Cases) {
    // Every case starts from the good image, so one damage cannot cover up another.
    Bytes B = Good;
    size_t At = C.At (B);
    // An offset function that lands outside would make the test itself write out of bounds, so
    // this stops the test first.
    ASSERT_LE (At + C.Size, B.size ()) << C.What;
    for (int K = 0; K < C.Size; K++) B[At + K] = uint8_t (C.Value >> (8 * K));
    // Reset for each case, so that a reason left from the case before cannot satisfy the
    // comparison.
    PCD_IMAGE_REFUSAL Why = PCD_IMAGE_REFUSAL::None;
    EXPECT_FALSE (Check (B, 0, &Why)) << C.What;
    // The exact reason matters: a refusal for something else would mean that the intended check
    // was never reached.
    EXPECT_EQ (Why, C.Expected) << C.What << ": " << PcdImageRefusalText (Why);
  }
  // The same GUID twice in the table.
  Bytes Twice = Good;
  size_t Guids = Le (Twice, 48, 4);
  // Copies entry 0 over entry 1. The table keeps its size and bounds, so the duplicate is the only
  // thing wrong with it.
  std::copy (Twice.begin () + Guids, Twice.begin () + Guids + 16, Twice.begin () + Guids + 16);
  PCD_IMAGE_REFUSAL Why = PCD_IMAGE_REFUSAL::None;
  EXPECT_FALSE (Check (Twice, 0, &Why));
  EXPECT_EQ (Why, PCD_IMAGE_REFUSAL::GuidTable);
  // Every truncation of the section is refused or still within bounds.
  for (size_t Size = 0; Size < Good.size (); Size++) {
    Bytes B (Good.begin (), Good.begin () + Size);
    EXPECT_FALSE (Check (B)) << Size;
  }
}

// ---- lookups and SKUs ---------------------------------------------------------

struct RunTime {
  // Section is the stored input with its SKU records; Image is the writable copy that the lookups
  // and patches work on.
  Bytes Section, Image;
  explicit RunTime (const Bytes &S) : Section (S) {
    EXPECT_TRUE (PcdImageCheck (Section.data (), Section.size (), 0, nullptr));
    // The run-time size includes the tail, which has no stored bytes, so the copy is zeroed first
    // and only the stored image length is copied over it.
    Image.assign (PcdImageRunTimeSize (Section.data ()), 0);
    std::memcpy (Image.data (), Section.data (), PcdImageLength (Section.data ()));
  }
};

TEST (PcdImage, SizesTypesAndExLookupsFollowTheDescriptors) {
  pcdtool::Images I = BuildOrFail (kManifest);
  RunTime R (I.Pei);
  VOID *Image = R.Image.data ();
  // The token size is the current size, 3 bytes here, while the maximum stays at the 16 bytes
  // reserved.
  EXPECT_EQ (PcdImageTokenSize (Image, 6), 3u);
  EXPECT_EQ (PcdImageMaximumSize (Image, 6), 16u);
  EXPECT_EQ (PcdImageTokenSize (Image, 7), 6u);
  const EFI_PCD_TYPE Types[] = {EFI_PCD_TYPE_BOOL, EFI_PCD_TYPE_8, EFI_PCD_TYPE_16, EFI_PCD_TYPE_32,
                                EFI_PCD_TYPE_64, EFI_PCD_TYPE_PTR, EFI_PCD_TYPE_PTR};
  // Token numbers start at 1 and the array at 0, hence T - 1. Tokens 6 and 7, a buffer and a
  // string, both report the pointer type.
  for (unsigned T = 1; T <= 7; T++) EXPECT_EQ (PcdTokenPcdType (PcdImageLocalToken (Image, T)), Types[T - 1]) << T;
  EXPECT_EQ (PcdTokenOffset (0x00100000 | 0x1234), 0x1234u) << "the boolean bit is not an offset bit";
  EXPECT_EQ (PcdTokenOffset (0x20000010), 0x20000010u) << "bit 29 is";
  // One byte over the maximum of 16: the call is refused and puts the maximum into Size, so a
  // caller can see the limit.
  UINTN Size = 17;
  EXPECT_FALSE (PcdImageSetCurrentSize (Image, 6, &Size));
  EXPECT_EQ (Size, 16u);
  Size = 2;
  EXPECT_TRUE (PcdImageSetCurrentSize (Image, 6, &Size));
  // Setting a size that fits changes what the image reports, so later lookups see 2 instead of the
  // 3 bytes it was built with.
  EXPECT_EQ (PcdImageTokenSize (Image, 6), 2u);
  BOOLEAN Found;
  const EFI_GUID Other = {0x99990000, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
  EXPECT_EQ (PcdImageExLookup (Image, &Other, 0x100, &Found), 12u);
  // Both failing lookups return 0, and Found tells them apart: here the GUID is in the image but
  // has no number 0x101; further down the GUID itself is absent.
  EXPECT_EQ (PcdImageExLookup (Image, &Other, 0x101, &Found), 0u);
  EXPECT_TRUE (Found);
  const EFI_GUID Absent = {1, 2, 3, {4}};
  EXPECT_EQ (PcdImageExLookup (Image, &Absent, 0x100, &Found), 0u);
  EXPECT_FALSE (Found);
  const CHAR8 *Space, *Name;
  // Names can be read because the PEI manifest says "names"; the assertion guards the two pointers
  // used next.
  ASSERT_TRUE (PcdImageNames (Image, 2, &Space, &Name));
  EXPECT_STREQ (Space, "Space");
  EXPECT_STREQ (Name, "PcdByte");
  EXPECT_TRUE (PcdImageSkuListed (Image, 5));
  EXPECT_FALSE (PcdImageSkuListed (Image, 2));
}

TEST (PcdImage, ApplyingASkuPatchesOnlyItsOwnRecord) {
  pcdtool::Images I = BuildOrFail (kManifest);
  RunTime R (I.Pei);
  Bytes Before = R.Image;
  // SKU 1 is in the list of the image but has no record, as only the DXE image gives it a value.
  // Being listed and having a record are separate things.
  EXPECT_EQ (PcdImageApplySku (R.Image.data (), R.Section.data (), R.Section.size (), 1), EFI_NOT_FOUND);
  EXPECT_EQ (R.Image, Before) << "an absent SKU leaves the image unchanged";
  EXPECT_EQ (PcdImageApplySku (R.Image.data (), R.Section.data (), R.Section.size (), 5), EFI_SUCCESS);
  Read S{R.Image};
  EXPECT_EQ (Le (R.Image, S.Offset (4), 4), 0x01020304u);
  EXPECT_EQ (PcdImageTokenSize (R.Image.data (), 6), 5u);
  // A record whose base SKU is not 0 is skipped even when its SKU matches.
  Bytes Section = I.Pei;
  size_t Record = FirstRecord (Section);
  // Byte 8 is the start of the base SKU field behind the record's 8-byte SKU id. The check in
  // RunTime is still expected to accept the section, so it is the apply step that skips the
  // record.
  Section[Record + 8] = 1;
  RunTime Based (Section);
  EXPECT_EQ (PcdImageApplySku (Based.Image.data (), Section.data (), Section.size (), 5), EFI_NOT_FOUND);
  // A copy whose patch was bent onto a table after the check is refused.
  Section = I.Pei;
  // The low three bytes of the first patch are its target. Offset 40 is the header field that says
  // where the token table is; the new byte at Record + 23 stays as it was.
  Section[Record + 20] = 40, Section[Record + 21] = 0, Section[Record + 22] = 0;
  // The run-time copy comes from the undamaged section, so the apply call cannot rely on the
  // earlier check and has to find the bad target itself.
  RunTime Plain (I.Pei);
  EXPECT_EQ (PcdImageApplySku (Plain.Image.data (), Section.data (), Section.size (), 5), EFI_VOLUME_CORRUPTED);
}

// ---- NV-store defaults ----------------------------------------------------------

const char kNvManifest[] =
    "image pei {\n"
    " token 1 Common NvStoreDefaultValueToken nvdefaults 256 ex 0x30005 {\n"
    "  store Store 32\n"
    "  default 0 0\n"
    "  delta 0 1 20:0xAA 31:0xBB\n"
    "  delta 3 1 21:0xCC\n"
    " }\n"
    "}\n";

TEST (PcdNvDefault, TheStoreAndTheSectionOfADefaultIdArePatched) {
  pcdtool::Images I = BuildOrFail (kNvManifest);
  RunTime R (I.Pei);
  // The token is an ordinary buffer, so its descriptor leads straight to the bytes of the default
  // list in the data area.
  const UINT8 *Buffer = PcdImageAt (R.Image.data (), PcdTokenOffset (PcdImageLocalToken (R.Image.data (), 1)));
  UINTN Size = PcdImageTokenSize (R.Image.data (), 1);
  const UINT8 *Store;
  UINTN StoreSize;
  ASSERT_TRUE (PcdNvDefaultStore (Buffer, Size, &Store, &StoreSize));
  ASSERT_EQ (StoreSize, 32u);
  EXPECT_EQ (Le (Bytes (Store, Store + 4), 0, 4), 0x77777777u);
  Bytes Copy (Store, Store + StoreSize);
  EXPECT_TRUE (PcdNvDefaultApply (Buffer, Size, Copy.data (), StoreSize, 0, 0)) << "the first section holds (0, 0)";
  // The first section holds the whole store and no patches, so asking for default 0 of SKU 0
  // succeeds and changes nothing.
  EXPECT_EQ (Copy, Bytes (Store, Store + StoreSize));
  // The arguments are default id and then SKU, the reverse of the manifest line "delta 0 1". The
  // patches at 20 and 31 are applied, while byte 21 belongs to SKU 3 and stays 0.
  EXPECT_TRUE (PcdNvDefaultApply (Buffer, Size, Copy.data (), StoreSize, 1, 0));
  EXPECT_EQ (Copy[20], 0xAA);
  EXPECT_EQ (Copy[31], 0xBB);
  EXPECT_EQ (Copy[21], 0);
  // No section names default 2, so the call reports failure.
  EXPECT_FALSE (PcdNvDefaultApply (Buffer, Size, Copy.data (), StoreSize, 2, 0));
  // The end marker ends the list before the total length.
  Bytes Cut (Buffer, Buffer + Size);
  // The first section starts at 16 and is 56 bytes long: 8 for the lengths, 16 for the entry and
  // 32 for the store. The second one therefore starts at 72.
  size_t Second = (16 + Le (Cut, 16, 4) + 7) & ~size_t (7);
  // The end marker replaces the length of the second section. The one for default 1 of SKU 3 lies
  // behind it, at 104, and must no longer be found although the total length still covers it.
  Cut[Second] = Cut[Second + 1] = Cut[Second + 2] = Cut[Second + 3] = 0xFF;
  Bytes Fresh (Store, Store + StoreSize);
  EXPECT_FALSE (PcdNvDefaultApply (Cut.data (), Cut.size (), Fresh.data (), StoreSize, 1, 3));
  // Malformed buffers: a store larger than its section, a section past the
  // total, a patch past the store.
  Bytes Bad (Buffer, Buffer + Size);
  // The field at 20 holds 4 + 16 = 20, so the store starts at 16 + 4 + 20 = 40 and its size field
  // at 56. A size of 240 is more than the 56-byte section can hold.
  Bad[16 + 4 + Le (Bad, 20, 4) + 16] = 0xF0;
  EXPECT_FALSE (PcdNvDefaultStore (Bad.data (), Bad.size (), &Store, &StoreSize));
  Bad.assign (Buffer, Buffer + Size);
  // Makes the first section 0x0FF0 bytes long, 4080 in a buffer of 140.
  Bad[16] = 0xF0, Bad[17] = 0x0F;
  EXPECT_FALSE (PcdNvDefaultStore (Bad.data (), Bad.size (), &Store, &StoreSize));
  Bad.assign (Buffer, Buffer + Size);
  // The first patch of the second section lies at 72 + 4 + 20 = 96. Its offset changes from 20 to
  // 64, past the 32-byte store. The lookup of the store refuses the buffer, so sections behind the
  // first are checked as well.
  Bad[Second + 4 + Le (Bad, Second + 4, 4)] = 0x40;
  EXPECT_FALSE (PcdNvDefaultStore (Bad.data (), Bad.size (), &Store, &StoreSize));
}

}  // namespace

namespace {

// The system's own manifest: both images pass the check, and the tokens
// other modules read by number have the widths they read them with.
TEST (Pcdtool, TheGlobalManifestGivesTheNumbersModulesUse) {
  std::ifstream In (TOKEN_MANIFEST);
  std::string Text ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  // A file that cannot be opened yields an empty text, so this also catches a wrong path.
  ASSERT_FALSE (Text.empty ()) << TOKEN_MANIFEST;
  pcdtool::Images I;
  std::string Error;
  ASSERT_TRUE (pcdtool::TryBuild (Text, &I, &Error)) << Error;
  PCD_IMAGE_REFUSAL Why;
  ASSERT_TRUE (PcdImageCheck (I.Pei.data (), I.Pei.size (), 0, &Why)) << PcdImageRefusalText (Why);
  ASSERT_TRUE (PcdImageCheck (I.Dxe.data (), I.Dxe.size (), I.PeiTokenCount, &Why)) << PcdImageRefusalText (Why);
  // The DXE numbers follow directly from this count: with 33 PEI tokens the first DXE token is 34.
  // Adding a PEI token shifts every DXE number and the tables below.
  ASSERT_EQ (I.PeiTokenCount, 33u);
  // PEI tokens by number (Boardinit, the TPM modules) and DXE ones.
  const std::pair<unsigned, unsigned> Pei[] = {{1, 1}, {2, 8}, {5, 8}, {8, 1}, {9, 1}, {10, 4}, {13, 0},
                                               {14, 4}, {15, 4}, {16, 1}, {17, 2}, {23, 8}};
  // The pairs are token number and width in bytes; width 0 stands for a buffer, as for token 13.
  for (auto [Token, Width] : Pei) EXPECT_EQ (PcdDatumSize (PcdImageLocalToken (I.Pei.data (), Token)), Width) << Token;
  EXPECT_EQ (PcdImageMaximumSize (I.Pei.data (), 13), 16u) << "the TPM instance GUID";
  const std::pair<unsigned, unsigned> Dxe[] = {{34, 4}, {35, 4}, {38, 1}, {39, 4}, {40, 4}, {41, 2}};
  for (auto [Token, Width] : Dxe) {
    // The lookup takes the local number, so the PEI tokens are subtracted: token 34 is entry 1 of
    // the DXE image.
    EXPECT_EQ (PcdDatumSize (PcdImageLocalToken (I.Dxe.data (), Token - 33)), Width) << Token;
  }
  EXPECT_EQ (PcdTokenClass (PcdImageLocalToken (I.Dxe.data (), 41 - 33)), PCD_TYPE_HII);
  // Passes null for the optional Found result and expects the last PEI token. The map of the PEI
  // image holds local numbers, which are the global ones too.
  EXPECT_EQ (PcdImageExLookup (I.Pei.data (), &gEfiCommonryTokenSpaceGuid, 0x30006, nullptr), 33u);
}

}  // namespace
