// IGMP: queries schedule reports (never for all-systems), reports from
// others cancel ours, the version 1 fallback and its 400 seconds, and the
// message bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/lists/lists.h"
#include "net/ip/ip4/ip4_common.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_igmp.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

using ip4_test::Ip;

// Drives the IGMP state through real message bytes and compares the group records and sent reports
// with what queries, reports and passing seconds should cause. SetUp links three records into the
// state's list; Receive builds a checksummed message and applies it, and Tick passes seconds and
// returns the groups reported meanwhile. The records are members of the fixture, so a test can
// read or preset a countdown directly between these calls.
class Ip4Igmp : public testing::Test {
 protected:
  void SetUp () override {
    Ip4IgmpInitState (&Igmp);
    for (UINT32 Address : {IP4_ALLSYSTEMS_ADDRESS, Ip (239, 1, 1, 1), Ip (239, 2, 2, 2)}) {
      Records.push_back (IP4_IGMP_GROUP_RECORD{});
      Records.back ().Address = Address;
      Records.back ().RefCnt = 1;
    }
    // Linking waits until the vector is full: the list runs through the Link inside each record,
    // and a later push_back could move the records and leave the list pointing at freed memory. No
    // test may grow Records for the same reason.
    for (IP4_IGMP_GROUP_RECORD &Record : Records) {
      ListInsertAtTail (&Igmp.GroupList, &Record.Link);
    }
  }
  IP4_IGMP_REFUSAL Receive (UINT8 Type, UINT8 MaxResp, UINT32 Group, bool BadSum = false, size_t Extra = 0) {
    UINT8 Message[8];
    Ip4IgmpBuildMessage (Type, Group, Message);
    // The builder writes response time 0; put the wanted one in and fix the sum.
    Message[1] = MaxResp;
    // The checksum field counts as 0 while the sum is formed, and the sum covers the Extra bytes
    // as well.
    Message[2] = Message[3] = 0;
    std::vector<UINT8> Bytes (Message, Message + 8);
    Bytes.resize (8 + Extra, 0);
    UINT16 Sum = (UINT16) ~NetChecksumBlock (Bytes.data (), (UINT32) Bytes.size ());
    if (BadSum) {
      Sum ^= 1;
    }
    memcpy (&Bytes[2], &Sum, 2);
    NET_PACKET *Packet = ip4_test::PacketOf (Bytes);
    IP4_IGMP_REFUSAL Why = Ip4IgmpApply (&Igmp, Packet);
    NetPacketRelease (Packet);
    return Why;
  }
  std::vector<UINT32> Tick (int Seconds) {
    std::vector<UINT32> Sent;
    for (int Second = 0; Second < Seconds; Second++) {
      // The reporter is a plain function pointer, so the lambda captures nothing and reaches Sent
      // through Context.
      Ip4IgmpTick (&Igmp, [] (VOID *Context, UINT32 Group) { ((std::vector<UINT32> *) Context)->push_back (Group); },
                   &Sent);
    }
    return Sent;
  }
  IP4_IGMP_STATE Igmp;
  std::vector<IP4_IGMP_GROUP_RECORD> Records;
};

TEST_F (Ip4Igmp, AGeneralQuerySchedulesEveryGroupButAllSystems) {
  Records[2].DelayTime = 1;  // already due sooner: kept
  ASSERT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 25, 0), IP4_IGMP_REFUSAL::None);
  EXPECT_EQ (Records[0].DelayTime, 0);
  EXPECT_EQ (Records[1].DelayTime, 2);
  EXPECT_EQ (Records[2].DelayTime, 1);
  EXPECT_EQ (Tick (1), (std::vector<UINT32>{Ip (239, 2, 2, 2)}));
  // The countdown of 2 fell to 1 in the tick before, so the report goes out in the first of these
  // five seconds and the other four send nothing.
  EXPECT_EQ (Tick (5), (std::vector<UINT32>{Ip (239, 1, 1, 1)}));
  EXPECT_TRUE (Records[1].ReportedByUs);
  // A query naming all-systems changes nothing either.
  ASSERT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 100, IP4_ALLSYSTEMS_ADDRESS), IP4_IGMP_REFUSAL::None);
  EXPECT_TRUE (Tick (20).empty ());
}

TEST_F (Ip4Igmp, AGroupQueryAndAReportFromAnotherMember) {
  ASSERT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 5, Ip (239, 2, 2, 2)), IP4_IGMP_REFUSAL::None);
  EXPECT_EQ (Records[1].DelayTime, 0);
  EXPECT_EQ (Records[2].DelayTime, 1);  // under a second: at least 1
  ASSERT_EQ (Receive (IGMP_V2_MEMBERSHIP_REPORT, 0, Ip (239, 2, 2, 2)), IP4_IGMP_REFUSAL::None);
  EXPECT_EQ (Records[2].DelayTime, 0);
  EXPECT_FALSE (Records[2].ReportedByUs);
  EXPECT_TRUE (Tick (3).empty ());
}

TEST_F (Ip4Igmp, AVersion1QueryMakesReportsVersion1For400Seconds) {
  EXPECT_EQ (Ip4IgmpReportType (&Igmp), IGMP_V2_MEMBERSHIP_REPORT);
  ASSERT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 0, 0), IP4_IGMP_REFUSAL::None);
  EXPECT_EQ (Records[1].DelayTime, 10);
  EXPECT_EQ (Ip4IgmpReportType (&Igmp), IGMP_V1_MEMBERSHIP_REPORT);
  // A remembered querier starts at 400, so 399 ticks leave 1 and the next tick ends the fallback.
  Tick (399);
  EXPECT_EQ (Ip4IgmpReportType (&Igmp), IGMP_V1_MEMBERSHIP_REPORT);
  Tick (1);
  EXPECT_EQ (Ip4IgmpReportType (&Igmp), IGMP_V2_MEMBERSHIP_REPORT);
}

TEST_F (Ip4Igmp, MalformedMessagesChangeNothing) {
  EXPECT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 25, 0, true), IP4_IGMP_REFUSAL::BadChecksum);
  EXPECT_EQ (Receive (0x22, 25, 0), IP4_IGMP_REFUSAL::UnknownType);
  // A version 3 query (12 bytes and more) is read as a version 2 one.
  EXPECT_EQ (Receive (IGMP_MEMBERSHIP_QUERY, 30, 0, false, 4), IP4_IGMP_REFUSAL::None);
  // 3 also shows that the refused messages scheduled nothing: their 25 tenths would have left 2,
  // and a sooner countdown is kept.
  EXPECT_EQ (Records[1].DelayTime, 3);
  // Cleared so that the last loop shows what the short messages alone did.
  Records[1].DelayTime = Records[2].DelayTime = 0;
  for (size_t Len : {1, 4, 7}) {
    NET_PACKET *Packet = ip4_test::PacketOf (std::vector<UINT8> (Len, 0x11));
    EXPECT_EQ (Ip4IgmpApply (&Igmp, Packet), IP4_IGMP_REFUSAL::TooShort) << Len;
    NetPacketRelease (Packet);
  }
  for (const IP4_IGMP_GROUP_RECORD &Record : Records) {
    EXPECT_EQ (Record.DelayTime, 0);
  }
}

TEST_F (Ip4Igmp, MessagesCarryTypeGroupAndAValidChecksum) {
  UINT8 Message[8];
  Ip4IgmpBuildMessage (IGMP_LEAVE_GROUP, Ip (239, 1, 1, 1), Message);
  EXPECT_EQ (std::vector<UINT8> (Message, Message + 2), (std::vector<UINT8>{0x17, 0}));
  EXPECT_EQ (std::vector<UINT8> (Message + 4, Message + 8), (std::vector<UINT8>{239, 1, 1, 1}));
  EXPECT_EQ (NetChecksumBlock (Message, 8), 0xFFFF);
}

}  // namespace
