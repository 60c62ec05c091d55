// Configuration routing: block conversions in both directions with
// byte-reversed values and Progress on errors, routing by PATH= to the
// driver's configuration-access protocol, export and alternative
// configurations.
#include <gtest/gtest.h>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "platform/hii/hii_bytes_test.h"
#include "protocol/hii_config_access.h"

namespace {

using namespace hii_test;

// The hex digits of GUID and PATH follow the bytes in memory, while NAME spells four digits per
// character. GetAltConfigPicksTheSectionAsked relies on this: the name AB has to match 00410042.
const std::u16string kHeader = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00410042&PATH=7fff0400";
// PATH=00 is a single whole byte, the shortest path used here that still parses. The row with
// PATH=0 has half a byte and is refused.
const std::u16string kDummy = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

class HiiRouting : public testing::Test {
 protected:
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  void SetUp () override {
    dxe::Reset ();
    hii::Reset ();
    // Looked up after both resets, so each test works with the protocol instance of its own fresh
    // state and not with a pointer kept from an earlier test.
    ASSERT_EQ (dxe::Current ().SystemTable.BootServices->LocateProtocol (&gEfiHiiConfigRoutingProtocolGuid, nullptr,
                                                                         (VOID **) &Routing),
               EFI_SUCCESS);
  }
  // Strings returned by the routing calls are pool memory owned by the caller, so they go back
  // through FreePool and not through delete or free.
  static void Free (void *Buffer) { dxe::Current ().SystemTable.BootServices->FreePool (Buffer); }
};

// ---- BlockToConfig ----------------------------------------------------------

struct BlockToConfigRow {
  const char *Note;
  std::u16string Request;
  // Offsets in Request index this vector, and its size is the block size passed to the call.
  std::vector<uint8_t> Block;
  EFI_STATUS Status;
  std::u16string Config;
  size_t Progress;  // npos: the terminating NUL
};

// Lets a row say "all consumed" without counting characters; the loops replace it with the length
// of that row's own input.
constexpr size_t kEnd = std::u16string::npos;

// A value is the little-endian number in the block written as ordinary hex, so the bytes appear in
// reverse. With offset 2 and width 4, the bytes 01 02 03 ab become VALUE=ab030201.
TEST_F (HiiRouting, BlockToConfigWritesEachValueMostSignificantByteFirst) {
  // Offsets and widths are hex: 000A is index 10, the last byte of an 11-byte block. On errors
  // Progress stops at the '&' before the failing element, or at 0 when the first part fails.
  // "&OFFSET=0&WIDTH=1" is 17 characters, hence the header size plus 17 for a broken second
  // element. An element that parses but reaches beyond the block gives EFI_DEVICE_ERROR instead of
  // EFI_INVALID_PARAMETER. The wrap row adds 2 to the largest 64-bit offset, which would come out
  // as 1 and seem to fit.
  const std::vector<BlockToConfigRow> Rows = {
    // valid
    {"header only", kHeader, {1}, EFI_SUCCESS, kHeader, kEnd},
    {"one byte", kHeader + u"&OFFSET=0&WIDTH=1", {0x5A}, EFI_SUCCESS, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=5a", kEnd},
    {"four bytes reversed", kHeader + u"&OFFSET=2&WIDTH=4", {0, 0, 1, 2, 3, 0xAB}, EFI_SUCCESS,
     kHeader + u"&OFFSET=2&WIDTH=4&VALUE=ab030201", kEnd},
    {"no header", u"OFFSET=0&WIDTH=2", {0x34, 0x12}, EFI_SUCCESS, u"OFFSET=0&WIDTH=2&VALUE=1234", kEnd},
    {"offset and width kept as written", u"OFFSET=000A&WIDTH=01", std::vector<uint8_t> (11, 0xC3), EFI_SUCCESS,
     u"OFFSET=000A&WIDTH=01&VALUE=c3", kEnd},
    {"two elements", kHeader + u"&OFFSET=1&WIDTH=1&OFFSET=0&WIDTH=1", {0x0F, 0xF0}, EFI_SUCCESS,
     kHeader + u"&OFFSET=1&WIDTH=1&VALUE=f0&OFFSET=0&WIDTH=1&VALUE=0f", kEnd},
    {"last byte of the block", u"OFFSET=3&WIDTH=1", {0, 0, 0, 9}, EFI_SUCCESS, u"OFFSET=3&WIDTH=1&VALUE=09", kEnd},
    // malformed
    {"width zero", kHeader + u"&OFFSET=0&WIDTH=0", {1}, EFI_INVALID_PARAMETER, u"", kHeader.size ()},
    {"second element without width", kHeader + u"&OFFSET=0&WIDTH=1&OFFSET=1", {1, 2}, EFI_INVALID_PARAMETER, u"",
     kHeader.size () + 17},
    {"offset without digits", u"OFFSET=&WIDTH=1", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"short GUID", u"GUID=61df&NAME=&PATH=&OFFSET=0&WIDTH=1", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"name of odd digits", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=004&PATH=", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"not a request", u"FOO=1", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"empty", u"", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"junk after the width", u"OFFSET=0&WIDTH=1x", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"offset past 64 bits", u"OFFSET=10000000000000000&WIDTH=1", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"offset and width wrap", u"OFFSET=ffffffffffffffff&WIDTH=2", {1}, EFI_INVALID_PARAMETER, u"", 0},
    {"past the block", kHeader + u"&OFFSET=1&WIDTH=2", {1, 2}, EFI_DEVICE_ERROR, u"", kHeader.size ()},
  };
  for (const BlockToConfigRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EFI_STRING Config = nullptr, Progress = nullptr;
    EFI_STATUS Status = Routing->BlockToConfig (Routing, (EFI_STRING) Row.Request.c_str (), Row.Block.data (),
                                                Row.Block.size (), &Config, &Progress);
    EXPECT_EQ (Status, Row.Status);
    size_t Expected = Row.Progress == kEnd ? Row.Request.size () : Row.Progress;
    // Progress points into the caller's own request, so subtracting the start of that string gives
    // a character index. This needs Row.Request to stay unmodified between the call and the check.
    EXPECT_EQ (size_t (Progress - (const CHAR16 *) Row.Request.c_str ()), Expected);
    if (Status == EFI_SUCCESS) {
      ASSERT_NE (Config, nullptr);
      EXPECT_EQ (std::u16string (Config), Row.Config);
      Free (Config);
    } else {
      // Config starts as null and has to be null after a failure, so there is nothing to free on
      // this path.
      EXPECT_EQ (Config, nullptr);
    }
  }
}

// ---- ConfigToBlock ----------------------------------------------------------

struct ConfigToBlockRow {
  const char *Note;
  std::u16string Response;
  // Both the number of bytes allocated and the size passed in.
  size_t BlockSize;
  EFI_STATUS Status;
  std::vector<uint8_t> Block;  // after the call, from all 0xEE
  // On success this is the index of the last byte written, not a count: offset 1 with width 2
  // gives 2. When the block is too small it is the byte count needed, and for malformed input or a
  // header without elements it keeps the size passed in.
  size_t SizeOut;
  size_t Progress;
};

// The reverse of BlockToConfig: VALUE=0102 with width 2 is stored as 02 01. Bytes that no element
// covers must keep their old contents.
TEST_F (HiiRouting, ConfigToBlockStoresEachValueLeastSignificantByteFirst) {
  // Errors must leave the block untouched even when an earlier element was good, so parsing has to
  // finish before the first store. The second broken element starts after
  // "&OFFSET=0&WIDTH=1&VALUE=01", which is 26 characters. A value may have more digits than its
  // width if the extra ones are zeros: 0001 fits one byte, 101 does not. In the last row offset 3
  // plus width 2 needs 5 bytes, one more than the block has.
  const std::vector<ConfigToBlockRow> Rows = {
    // valid
    {"the browser's dummy header", kDummy + u"&OFFSET=1&WIDTH=2&VALUE=0102", 4, EFI_SUCCESS, {0xEE, 2, 1, 0xEE}, 2, kEnd},
    {"no header", u"OFFSET=0&WIDTH=1&VALUE=7F", 2, EFI_SUCCESS, {0x7F, 0xEE}, 0, kEnd},
    {"short value zero-extended", u"OFFSET=0&WIDTH=4&VALUE=1", 4, EFI_SUCCESS, {1, 0, 0, 0}, 3, kEnd},
    {"leading zeros beyond the width", u"OFFSET=0&WIDTH=1&VALUE=0001", 1, EFI_SUCCESS, {1}, 0, kEnd},
    {"two elements", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=aa&OFFSET=2&WIDTH=1&VALUE=BB", 3, EFI_SUCCESS,
     {0xAA, 0xEE, 0xBB}, 2, kEnd},
    {"alternative configurations are not applied",
     kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01" + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02", 1, EFI_SUCCESS, {1}, 0, kEnd},
    {"header without elements", kHeader, 2, EFI_SUCCESS, {0xEE, 0xEE}, 2, kEnd},
    // malformed
    {"value longer than its width", u"OFFSET=0&WIDTH=1&VALUE=101", 2, EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, 0},
    {"missing value", u"OFFSET=0&WIDTH=1", 2, EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, 0},
    {"value without digits", u"OFFSET=0&WIDTH=1&VALUE=", 2, EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, 0},
    {"second element broken", kDummy + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=1&VALUE=zz", 2,
     EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, kDummy.size () + 26},
    {"name-value element", kDummy + u"&Name=1", 2, EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, kDummy.size ()},
    {"header with a bad path", u"GUID=00000000000000000000000000000000&NAME=0000&PATH=0&OFFSET=0&WIDTH=1&VALUE=1", 2,
     EFI_INVALID_PARAMETER, {0xEE, 0xEE}, 2, 0},
    // too small: nothing written, the size needed returned
    {"block too small", u"OFFSET=0&WIDTH=1&VALUE=1&OFFSET=3&WIDTH=2&VALUE=1", 4, EFI_BUFFER_TOO_SMALL,
     {0xEE, 0xEE, 0xEE, 0xEE}, 5, 0},
  };
  for (const ConfigToBlockRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The 0xEE fill makes stray writes visible; a zero fill would hide wrongly stored zeros, such
    // as those of a zero-extended value.
    std::vector<uint8_t> Block (Row.BlockSize, 0xEE);
    UINTN Size = Row.BlockSize;
    EFI_STRING Progress = nullptr;
    EFI_STATUS Status = Routing->ConfigToBlock (Routing, (EFI_STRING) Row.Response.c_str (), Block.data (), &Size,
                                                &Progress);
    EXPECT_EQ (Status, Row.Status);
    EXPECT_EQ (Block, Row.Block);
    EXPECT_EQ (Size, Row.SizeOut);
    size_t Expected = Row.Progress == kEnd ? Row.Response.size () : Row.Progress;
    EXPECT_EQ (size_t (Progress - (const CHAR16 *) Row.Response.c_str ()), Expected);
  }
}

// A null block with size 0 is a size query. Offset 6 plus width 2 gives 8 bytes, so a caller can
// allocate that much and call again. Without a size pointer there is nowhere to report it, and the
// call is refused.
TEST_F (HiiRouting, ConfigToBlockWithoutABlockReportsTheSizeNeeded) {
  std::u16string Response = u"OFFSET=6&WIDTH=2&VALUE=1";
  UINTN Size = 0;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ (Routing->ConfigToBlock (Routing, (EFI_STRING) Response.c_str (), nullptr, &Size, &Progress),
             EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 8u);
  EXPECT_EQ (Routing->ConfigToBlock (Routing, (EFI_STRING) Response.c_str (), nullptr, nullptr, &Progress),
             EFI_INVALID_PARAMETER);
}

// Converts a block to text and feeds that text straight back. The three elements cover all ten
// bytes without gaps, so the result can be compared as a whole.
TEST_F (HiiRouting, BlocksSurviveARoundTrip) {
  std::vector<uint8_t> Block = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0xFF};
  std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=8&OFFSET=8&WIDTH=1&OFFSET=9&WIDTH=1";
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ (Routing->BlockToConfig (Routing, (EFI_STRING) Request.c_str (), Block.data (), Block.size (), &Config,
                                     &Progress),
             EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Config),
             kHeader + u"&OFFSET=0&WIDTH=8&VALUE=efcdab8967452301&OFFSET=8&WIDTH=1&VALUE=00&OFFSET=9&WIDTH=1&VALUE=ff");
  // Filled with a value that does not occur in Block, so a byte the conversion skipped would fail
  // the comparison.
  std::vector<uint8_t> Back (Block.size (), 0x55);
  UINTN Size = Back.size ();
  EXPECT_EQ (Routing->ConfigToBlock (Routing, Config, Back.data (), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ (Back, Block);
  Free (Config);
}

// ---- routing to drivers -----------------------------------------------------

// A driver's configuration access: answers each request with its header and
// one element, records what it was given, fails when told to.
struct Driver {
  // Must stay the first member: DriverOf casts the protocol pointer back to the Driver that
  // contains it.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  // Owns the device path bytes that are installed on Handle and that HeaderOf turns into PATH=
  // digits.
  std::vector<uint8_t> Path;
  EFI_HANDLE Handle = nullptr;
  // The texts received by DriverExtract and DriverRoute, in call order. A call that is told to
  // fail is recorded too.
  std::vector<std::u16string> Requests, Routed;
  EFI_STATUS Fail = EFI_SUCCESS;
  // Character index, within the string this driver receives, at which it reports Progress when
  // Fail is set.
  size_t FailAt = 0;
};

// Valid only for a protocol embedded in a Driver; the cast also drops const so that the callbacks
// can record into it.
Driver *DriverOf (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) { return (Driver *) This; }

EFI_STATUS EFIAPI DriverExtract (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                 EFI_STRING *Progress, EFI_STRING *Results) {
  Driver *D = DriverOf (This);
  // A null request asks for the whole configuration. The marker text takes its place so that the
  // export test can recognise such a call in both the record and the result.
  std::u16string Text = Request ? std::u16string (Request) : u"(all)";
  D->Requests.push_back (Text);
  // On failure Results is left alone, so the router has no string from this driver to append or
  // free.
  if (D->Fail != EFI_SUCCESS) {
    *Progress = Request + D->FailAt;
    return D->Fail;
  }
  *Progress = Request ? Request + Text.size () : nullptr;
  *Results = hii::PoolText (Text + u"&OFFSET=0&WIDTH=1&VALUE=aa");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverRoute (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                               EFI_STRING *Progress) {
  Driver *D = DriverOf (This);
  // Recorded before the failure check, and the stored copy then supplies the length for Progress
  // on success.
  D->Routed.push_back (Configuration);
  *Progress = Configuration + (D->Fail != EFI_SUCCESS ? D->FailAt : D->Routed.back ().size ());
  return D->Fail;
}

// Two lower-case digits per byte, high half first, in memory order: a1 00 becomes "a100". Unlike
// VALUE=, a path is not reversed.
std::u16string HexText (const std::vector<uint8_t> &Bytes) {
  std::u16string Text;
  for (uint8_t B : Bytes) {
    Text += u"0123456789abcdef"[B >> 4];
    Text += u"0123456789abcdef"[B & 15];
  }
  return Text;
}

// Adds two drivers whose device paths differ only in the mark byte, so the PATH= text alone
// decides which of them is called.
class HiiRoutingDrivers : public HiiRouting {
 protected:
  Driver A, B;
  void SetUp () override {
    HiiRouting::SetUp ();
    Install (A, 0xA1);
    Install (B, 0xB2);
  }
  void Install (Driver &D, uint8_t Mark) {
    // The third callback stays null because these tests do not go through it.
    D.Access = {DriverExtract, DriverRoute, nullptr};
    // The first node's length, 20, is its 4-byte header plus the 16-byte GUID; the 4-byte end node
    // follows. Without the end node the path would have no defined end.
    D.Path = Bytes ().Raw ({0x01, 0x04, 20, 0}).Guid ({Mark, 0, 0, {0}}).Raw ({0x7F, 0xFF, 4, 0}).Data;
    // Handle starts as null, so a new handle is created for each driver. The database keeps the
    // interface pointers themselves, so D must not move and D.Path must not be reallocated while
    // they are installed.
    ASSERT_EQ (dxe::Current ().SystemTable.BootServices->InstallMultipleProtocolInterfaces (
                 &D.Handle, &gEfiDevicePathProtocolGuid, D.Path.data (), &gEfiHiiConfigAccessProtocolGuid, &D.Access,
                 nullptr),
               EFI_SUCCESS);
  }
  static std::u16string HeaderOf (const Driver &D) {
    return u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=" + HexText (D.Path);
  }
};

// A new request begins at the next "&GUID=". The '&' between two requests belongs to neither of
// them, so each driver sees its own part only.
TEST_F (HiiRoutingDrivers, ExtractSendsEachRequestToTheDriverOfItsPath) {
  std::u16string Request = HeaderOf (A) + u"&OFFSET=0&WIDTH=1&" + HeaderOf (B);
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING) Request.c_str (), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ (Progress, (const CHAR16 *) Request.c_str () + Request.size ());
  EXPECT_EQ (A.Requests, std::vector<std::u16string> {HeaderOf (A) + u"&OFFSET=0&WIDTH=1"});
  EXPECT_EQ (B.Requests, std::vector<std::u16string> {HeaderOf (B)});
  // The element appears twice for the first driver because DriverExtract appends its fixed answer
  // to the full request text. The router joins the answers with '&'.
  EXPECT_EQ (std::u16string (Results), HeaderOf (A) + u"&OFFSET=0&WIDTH=1&OFFSET=0&WIDTH=1&VALUE=aa&" + HeaderOf (B) +
                                          u"&OFFSET=0&WIDTH=1&VALUE=aa");
  Free (Results);
}

TEST_F (HiiRoutingDrivers, ProgressPointsIntoTheFailingRequest) {
  std::u16string Unknown = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400";
  std::u16string Request = HeaderOf (A) + u"&" + Unknown;
  EFI_STRING Progress = nullptr, Results = nullptr;
  EXPECT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING) Request.c_str (), &Progress, &Results), EFI_NOT_FOUND);
  // The extra 1 steps over the joining '&', so Progress points at the "GUID=" of the request that
  // has no driver. The answer already obtained from the first driver is discarded and Results
  // stays null.
  EXPECT_EQ (Progress - (const CHAR16 *) Request.c_str (), ptrdiff_t (HeaderOf (A).size () + 1));
  EXPECT_EQ (Results, nullptr);

  // A driver's own Progress is carried over into the whole string.
  B.Fail = EFI_INVALID_PARAMETER;
  B.FailAt = 10;
  std::u16string Config = HeaderOf (A) + u"&OFFSET=0&WIDTH=1&VALUE=1&" + HeaderOf (B) + u"&OFFSET=0&WIDTH=1&VALUE=2";
  EXPECT_EQ (Routing->RouteConfig (Routing, (EFI_STRING) Config.c_str (), &Progress), EFI_INVALID_PARAMETER);
  // "&OFFSET=0&WIDTH=1&VALUE=1&" is 26 characters, so the second configuration starts there after
  // the first header. The driver's own 10 is added to that start.
  EXPECT_EQ (Progress - (const CHAR16 *) Config.c_str (), ptrdiff_t (HeaderOf (A).size () + 26 + 10));
  // Routing is not undone: the first driver has already received its part when the second one
  // fails.
  EXPECT_EQ (A.Routed.size (), 1u);

  // Routing needs a header to find a driver, so elements alone fail at the very start, although
  // the block conversions accept them.
  std::u16string Bad = u"OFFSET=0&WIDTH=1";
  EXPECT_EQ (Routing->RouteConfig (Routing, (EFI_STRING) Bad.c_str (), &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Progress, (const CHAR16 *) Bad.c_str ());
}

TEST_F (HiiRoutingDrivers, ExportAsksEveryDriverWithPackages) {
  auto List = PackageList ({1, 2, 3, {4}}, {Package (0x02, {0x29, 0x02})});
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  EFI_HII_HANDLE Handle = nullptr;
  // Registering the list under B.Handle ties it to that driver. The other driver offers
  // configuration access too but has no packages, so the export must pass it by.
  ASSERT_EQ (Db->NewPackageList (Db, AsList (List), B.Handle, &Handle), EFI_SUCCESS);
  EFI_STRING Results = nullptr;
  ASSERT_EQ (Routing->ExportConfig (Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Results), u"(all)&OFFSET=0&WIDTH=1&VALUE=aa");
  EXPECT_TRUE (A.Requests.empty ());
  Free (Results);
}

TEST_F (HiiRouting, GetAltConfigPicksTheSectionAsked) {
  // Placed first with another GUID, so taking simply the first section would give VALUE=09 and
  // fail.
  std::u16string Other = u"GUID=ffeeddccbbaa99887766554433221100&NAME=&PATH=7fff0400";
  std::u16string Response = Other + u"&OFFSET=0&WIDTH=1&VALUE=09&" + kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&" +
                            kHeader + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02";
  // The same GUID as in kHeader. Its integer fields are little-endian in memory, so 0x8BE4DF61
  // reads 61dfe48b in the text.
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EFI_STRING Out = nullptr;
  ASSERT_EQ (Routing->GetAltConfig (Routing, (EFI_STRING) Response.c_str (), &Guid, (EFI_STRING) u"AB", nullptr,
                                    nullptr, &Out),
             EFI_SUCCESS);
  // A null alternative id selects the section without ALTCFG.
  EXPECT_EQ (std::u16string (Out), kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01");
  Free (Out);
  // Alternative id 1 matches ALTCFG=0001. Name and path are null here and do not narrow the
  // search.
  UINT16 Id = 1;
  ASSERT_EQ (Routing->GetAltConfig (Routing, (EFI_STRING) Response.c_str (), &Guid, nullptr, nullptr, &Id, &Out),
             EFI_SUCCESS);
  // The ALTCFG element is dropped, which leaves a plain header with elements that ConfigToBlock
  // would apply.
  EXPECT_EQ (std::u16string (Out), kHeader + u"&OFFSET=0&WIDTH=1&VALUE=02");
  Free (Out);
  // No section carries this id, and the plain section must not be returned in its place.
  Id = 2;
  EXPECT_EQ (Routing->GetAltConfig (Routing, (EFI_STRING) Response.c_str (), &Guid, nullptr, nullptr, &Id, &Out),
             EFI_NOT_FOUND);
}

}  // namespace
