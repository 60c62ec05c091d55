// The stored configuration variable: the layout a fresh NIC writes, a round
// trip of every stored item, and a table of hostile variables whose checksum
// is right but whose records are not.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/ip/ip4/ip4_stored_config.h"
#include "net/ip/netlib/net_buffer.h"

namespace {

// Variables are made in two ways here: through Ip4StoredConfigBuild, to pin the layout and the
// round trip, and by hand through Raw, to get records that the builder would not write. Build
// follows the two-call pattern, asking for the size with a null buffer and then filling one of
// exactly that size. Raw signs whatever it holds with a correct checksum, so its cases get past
// the whole-variable check and reach the record checks. Views point into the byte vectors, which
// therefore stay alive while a view is examined.
std::vector<UINT8> Build (const IP4_STORED_ITEM *Items) {
  UINTN Size = 0;
  EXPECT_EQ (Ip4StoredConfigBuild (Items, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Out (Size);
  EXPECT_EQ (Ip4StoredConfigBuild (Items, Out.data (), &Size), EFI_SUCCESS);
  return Out;
}

TEST (Ip4StoredConfig, AFreshNicWritesTwentyBytesHoldingTheStaticPolicy) {
  UINT32 Policy = 0;
  IP4_STORED_ITEM Items[IP4_CONFIG2_ITEM_COUNT] = {};
  Items[IP4_CONFIG2_ITEM_POLICY] = {TRUE, 4, (const UINT8 *) &Policy};
  std::vector<UINT8> Bytes = Build (Items);
  ASSERT_EQ (Bytes.size (), 20u);
  // Leaves out the two checksum bytes. Then come count 1, offset 16, two reserved bytes, size 4
  // and type 1, and last the four policy bytes.
  EXPECT_EQ (std::vector<UINT8> (Bytes.begin () + 2, Bytes.end ()),
             (std::vector<UINT8>{1, 0, 16, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ (NetChecksumBlock (Bytes.data (), 20), 0xFFFF);
}

TEST (Ip4StoredConfig, EveryStoredItemComesBack) {
  UINT32 Policy = 1;
  const UINT8 Manual[8] = {192, 0, 2, 2, 255, 255, 255, 0};
  const UINT8 Gateways[4] = {192, 0, 2, 1};
  const UINT8 Dns[8] = {192, 0, 2, 53, 198, 51, 100, 53};
  IP4_STORED_ITEM Items[IP4_CONFIG2_ITEM_COUNT] = {};
  Items[1] = {TRUE, 4, (const UINT8 *) &Policy};
  Items[2] = {TRUE, 8, Manual};
  Items[3] = {TRUE, 4, Gateways};
  Items[4] = {TRUE, 8, Dns};
  std::vector<UINT8> Bytes = Build (Items);
  // Header 4, four records of 12, and data of 4 + 8 + 4 + 8 = 24: 76 bytes in all.
  EXPECT_EQ (Bytes.size (), 4u + 4 * 12 + 24);
  IP4_STORED_VIEW View;
  ASSERT_EQ (Ip4StoredConfigParse (Bytes.data (), Bytes.size (), &View), IP4_STORED_REFUSAL::None);
  EXPECT_EQ (View.RecordsRefused, 0u);
  EXPECT_FALSE (View.Item[0].Present);
  for (UINT32 Type = 1; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    ASSERT_TRUE (View.Item[Type].Present) << Type;
    ASSERT_EQ (View.Item[Type].DataSize, Items[Type].DataSize) << Type;
    EXPECT_EQ (memcmp (View.Item[Type].Data, Items[Type].Data, Items[Type].DataSize), 0) << Type;
  }
  // The data is packed from the end downwards in item order.
  EXPECT_EQ (View.Item[1].Data, Bytes.data () + Bytes.size () - 4);
}

// A variable from raw records and data, with a correct checksum.
struct Raw {
  // Offset is wider than its field; Bytes writes only the low 16 bits of it.
  struct Rec {
    UINT32 Offset, Size, Type;
  };
  std::vector<Rec> Records;
  std::vector<UINT8> Tail;  // bytes after the records
  // A negative value means the real number of records; anything else is claimed in the header
  // without adding records.
  int CountOverride = -1;
  std::vector<UINT8> Bytes () const {
    UINT32 Count = CountOverride >= 0 ? (UINT32) CountOverride : (UINT32) Records.size ();
    std::vector<UINT8> Out = {0, 0, (UINT8) Count, (UINT8) (Count >> 8)};
    for (const Rec &R : Records) {
      // The reserved bytes are deliberately not zero: a sound record must be taken whatever they
      // hold.
      UINT8 B[12] = {(UINT8) R.Offset, (UINT8) (R.Offset >> 8), 0xAA, 0xBB};
      memcpy (B + 4, &R.Size, 4);
      memcpy (B + 8, &R.Type, 4);
      Out.insert (Out.end (), B, B + 12);
    }
    Out.insert (Out.end (), Tail.begin (), Tail.end ());
    // Taken last, over the finished bytes with the checksum field still zero.
    UINT16 Sum = (UINT16) ~NetChecksumBlock (Out.data (), (UINT32) Out.size ());
    memcpy (Out.data (), &Sum, 2);
    return Out;
  }
};

// Whole is the verdict on the variable, while Refused and PresentMask tell what became of its
// records. A refused record leaves Whole at None, so both levels have to be stated.
struct HostileCase {
  const char *What;
  Raw Variable;
  IP4_STORED_REFUSAL Whole;
  UINT32 Refused;     // records refused
  UINT32 PresentMask; // items taken
};

TEST (Ip4StoredConfig, HostileVariablesTable) {
  const std::vector<UINT8> Policy0 = {0, 0, 0, 0};
  // One record ends at 4 + 12 = 16 and two end at 28, hence the offsets below. Size 5 at offset 16
  // reaches 21 in a 20-byte variable, one byte too far; offset 4 points at the record itself.
  const HostileCase Cases[] = {
    {"one sound policy record", {{{16, 4, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 0, 1u << 1},
    {"record count past the end", {{{16, 4, 1}}, Policy0, 300}, IP4_STORED_REFUSAL::RecordsPastEnd, 0, 0},
    {"record count 0xFFFF", {{}, {}, 0xFFFF}, IP4_STORED_REFUSAL::RecordsPastEnd, 0, 0},
    {"data type 5", {{{16, 4, 5}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"data type 0xFFFFFFFF", {{{16, 4, 0xFFFFFFFF}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"interface information", {{{16, 4, 0}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"size past the end", {{{16, 5, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"size 0xFFFFFFFF", {{{16, 0xFFFFFFFF, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"offset past the end", {{{0xFFF0, 4, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"data inside the records", {{{4, 4, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 0},
    {"policy 7", {{{16, 4, 1}}, {7, 0, 0, 0}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"policy of 3 bytes", {{{16, 3, 1}}, {0, 0, 0, 0}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"two policies: the first stays", {{{28, 4, 1}, {28, 4, 1}}, Policy0}, IP4_STORED_REFUSAL::None, 1, 1u << 1},
    {"manual address with a mask that is not contiguous",
     {{{16, 8, 2}}, {192, 0, 2, 2, 255, 0, 255, 0}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"manual address that is the subnet broadcast",
     {{{16, 8, 2}}, {192, 0, 2, 255, 255, 255, 255, 0}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"manual address cleared", {{{16, 8, 2}}, {0, 0, 0, 0, 0, 0, 0, 0}}, IP4_STORED_REFUSAL::None, 0, 1u << 2},
    {"gateway of 6 bytes", {{{16, 6, 3}}, {192, 0, 2, 1, 0, 0}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"multicast gateway", {{{16, 4, 3}}, {224, 0, 0, 1}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"loopback DNS server", {{{16, 4, 4}}, {127, 0, 0, 1}}, IP4_STORED_REFUSAL::None, 1, 0},
    {"no DNS servers", {{{16, 0, 4}}, {}}, IP4_STORED_REFUSAL::None, 0, 1u << 4},
    {"a bad record beside a good one",
     {{{28, 4, 1}, {32, 4, 4}}, {0, 0, 0, 0, 255, 255, 255, 255}}, IP4_STORED_REFUSAL::None, 1, 1u << 1},
  };
  for (const HostileCase &Case : Cases) {
    std::vector<UINT8> Bytes = Case.Variable.Bytes ();
    // Not initialised on purpose of no case: Parse clears it, also when it refuses the whole
    // variable.
    IP4_STORED_VIEW View;
    EXPECT_EQ (Ip4StoredConfigParse (Bytes.data (), Bytes.size (), &View), Case.Whole) << Case.What;
    EXPECT_EQ (View.RecordsRefused, Case.Refused) << Case.What;
    // Bit n stands for type n, so a policy alone gives 2. Comparing the whole mask also catches an
    // item taken under a wrong type.
    UINT32 Mask = 0;
    for (UINT32 Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
      Mask |= View.Item[Type].Present ? (1u << Type) : 0;
    }
    EXPECT_EQ (Mask, Case.PresentMask) << Case.What;
  }
}

TEST (Ip4StoredConfig, ShortOrCorruptVariablesAreRefusedWhole) {
  IP4_STORED_VIEW View;
  // One byte short of the header, so the length is refused before the checksum is looked at.
  const UINT8 Three[3] = {0xFF, 0xFF, 0};
  EXPECT_EQ (Ip4StoredConfigParse (Three, 3, &View), IP4_STORED_REFUSAL::TooShort);
  // With size 0 the null pointer is never read.
  EXPECT_EQ (Ip4StoredConfigParse (nullptr, 0, &View), IP4_STORED_REFUSAL::TooShort);
  Raw Good{{{16, 4, 1}}, {0, 0, 0, 0}};
  std::vector<UINT8> Bytes = Good.Bytes ();
  // Byte 18 lies in the policy data (16 to 19). Flipping one bit after signing changes the sum,
  // and the item must then be absent although its record is intact.
  Bytes[18] ^= 1;
  EXPECT_EQ (Ip4StoredConfigParse (Bytes.data (), Bytes.size (), &View), IP4_STORED_REFUSAL::BadChecksum);
  EXPECT_FALSE (View.Item[1].Present);
}

TEST (Ip4StoredConfig, AVariablePast65535BytesIsNeverWritten) {
  // Offsets are 16 bits: a DNS list that would push data past them fails.
  std::vector<UINT8> Dns (65536 - 4 - 12, 0);
  for (size_t At = 0; At < Dns.size (); At += 4) {
    Dns[At] = 192;
    Dns[At + 2] = 2;
    Dns[At + 3] = 53;
  }
  IP4_STORED_ITEM Items[IP4_CONFIG2_ITEM_COUNT] = {};
  Items[4] = {TRUE, (UINT32) Dns.size (), Dns.data ()};
  UINTN Size = 0;
  // The list of 65520 bytes plus 16 makes 65536, one past the limit. The limit is tested before
  // the room, so even a size query gets this error.
  EXPECT_EQ (Ip4StoredConfigBuild (Items, nullptr, &Size), EFI_BAD_BUFFER_SIZE);
  // One server fewer gives 65532; the list only shrinks in steps of four bytes.
  Items[4].DataSize -= 4;
  std::vector<UINT8> Bytes = Build (Items);
  EXPECT_EQ (Bytes.size (), 65532u);
  IP4_STORED_VIEW View;
  ASSERT_EQ (Ip4StoredConfigParse (Bytes.data (), Bytes.size (), &View), IP4_STORED_REFUSAL::None);
  EXPECT_EQ (View.Item[4].DataSize, 65516u);
  IP4_STORED_ITEM Info[IP4_CONFIG2_ITEM_COUNT] = {};
  // Present alone decides: interface information is refused even with no data.
  Info[0] = {TRUE, 0, nullptr};
  EXPECT_EQ (Ip4StoredConfigBuild (Info, nullptr, &Size), EFI_INVALID_PARAMETER);
}

}  // namespace
