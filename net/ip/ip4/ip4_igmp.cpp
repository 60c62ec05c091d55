// IGMP group records and message handling.
#include "net/ip/ip4/ip4_igmp.h"

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

// Tracks when a multicast group on the list owes a membership report. Ip4IgmpInitState has to run
// first; Ip4IgmpApply then sets DelayTime on a query and clears it on another host's report, and
// Ip4IgmpTick counts it down and calls Report at zero. These steps share the group list and
// V1QuerierSeconds in IP4_IGMP_STATE, and the latter decides which type Ip4IgmpReportType returns.
// Times are in seconds, so one tick stands for one second.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "shorter than 8 bytes",
  "bad checksum",
  "unknown type",
};
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) IP4_IGMP_REFUSAL::UnknownType + 1);

IP4_IGMP_REFUSAL Refuse (IP4_IGMP_REFUSAL Why) {
  DEBUG ((DEBUG_INFO, "Ip4: IGMP message ignored: %a\n", Ip4IgmpRefusalText (Why)));
  return Why;
}

#define GROUP_FROM_LINK(Node) BASE_CR (Node, IP4_IGMP_GROUP_RECORD, Link)

}  // namespace

const CHAR8 *Ip4IgmpRefusalText (IP4_IGMP_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

VOID Ip4IgmpInitState (IP4_IGMP_STATE *Igmp) {
  NET_CHECK (Igmp != NULL, return);
  Igmp->V1QuerierSeconds = 0;
  ListHeadInit (&Igmp->GroupList);
}

IP4_IGMP_GROUP_RECORD *Ip4IgmpFindGroup (IP4_IGMP_STATE *Igmp, UINT32 Address) {
  NET_CHECK (Igmp != NULL, return NULL);
  for (LIST_ENTRY *Node = Igmp->GroupList.ForwardLink; Node != &Igmp->GroupList; Node = Node->ForwardLink) {
    IP4_IGMP_GROUP_RECORD *Group = GROUP_FROM_LINK (Node);
    if (Group->Address == Address) {
      return Group;
    }
  }
  return NULL;
}

IP4_IGMP_REFUSAL Ip4IgmpApply (IP4_IGMP_STATE *Igmp, NET_PACKET *Packet) {
  NET_CHECK ((Igmp != NULL) && (Packet != NULL), return IP4_IGMP_REFUSAL::TooShort);
  if (Packet->TotalSize < IGMP_MESSAGE_LENGTH) {
    return Refuse (IP4_IGMP_REFUSAL::TooShort);
  }
  // A checksum field of 0 gets no exemption here, unlike in ICMP.
  if (NetPacketChecksum (Packet) != 0xFFFF) {
    return Refuse (IP4_IGMP_REFUSAL::BadChecksum);
  }
  BYTE_READER Message = NetPacketPullHeader (Packet, IGMP_MESSAGE_LENGTH);
  UINT8 Type = Message.ReadU8 ();
  UINT8 MaxRespTime = Message.ReadU8 ();
  Message.Skip (2);
  UINT32 Group = Message.ReadBe32 ();
  if (Message.Failed ()) {
    return Refuse (IP4_IGMP_REFUSAL::TooShort);
  }

  if (Type == IGMP_MEMBERSHIP_QUERY) {
    // A response time of 0 marks a version 1 querier; it is taken as 100 tenths, 10 seconds.
    if (MaxRespTime == 0) {
      Igmp->V1QuerierSeconds = IGMP_V1ROUTER_PRESENT;
      MaxRespTime = 100;
    }
    // Tenths become whole seconds: 100 gives 10, and 5 gives 0, which is raised to 1 because a
    // DelayTime of 0 means no report is due.
    INTN Delay = MaxRespTime / 10;
    if (Delay < 1) {
      Delay = 1;
    }
    // A query for the all-systems group, or a general one, never schedules
    // the all-systems group itself.
    for (LIST_ENTRY *Node = Igmp->GroupList.ForwardLink; Node != &Igmp->GroupList; Node = Node->ForwardLink) {
      IP4_IGMP_GROUP_RECORD *Record = GROUP_FROM_LINK (Node);
      if ((Record->Address == IP4_ALLSYSTEMS_ADDRESS) || ((Group != 0) && (Group != Record->Address))) {
        continue;
      }
      // A query can start a timer or shorten it, never extend it: with Delay 10, a record at 0
      // goes to 10 and one at 3 stays at 3.
      if ((Record->DelayTime == 0) || (Record->DelayTime > Delay)) {
        Record->DelayTime = Delay;
      }
    }
    return IP4_IGMP_REFUSAL::None;
  }
  if ((Type == IGMP_V1_MEMBERSHIP_REPORT) || (Type == IGMP_V2_MEMBERSHIP_REPORT)) {
    IP4_IGMP_GROUP_RECORD *Record = Ip4IgmpFindGroup (Igmp, Group);
    // Another member has answered, so the pending report is dropped; a record with no timer
    // running keeps its ReportedByUs.
    if ((Record != NULL) && (Record->DelayTime > 0)) {
      Record->DelayTime = 0;
      Record->ReportedByUs = FALSE;
    }
    return IP4_IGMP_REFUSAL::None;
  }
  return Refuse (IP4_IGMP_REFUSAL::UnknownType);
}

VOID Ip4IgmpTick (IP4_IGMP_STATE *Igmp, IP4_IGMP_REPORTER Report, VOID *Context) {
  NET_CHECK ((Igmp != NULL) && (Report != NULL), return);
  // Counts down before the reports, so a type chosen inside Report already sees version 2 when the
  // last second runs out.
  if (Igmp->V1QuerierSeconds > 0) {
    Igmp->V1QuerierSeconds--;
  }
  for (LIST_ENTRY *Node = Igmp->GroupList.ForwardLink; Node != &Igmp->GroupList; Node = Node->ForwardLink) {
    IP4_IGMP_GROUP_RECORD *Record = GROUP_FROM_LINK (Node);
    ASSERT (Record->DelayTime >= 0);
    if ((Record->DelayTime > 0) && (--Record->DelayTime == 0)) {
      // The walk reads this node's link after the call, so Report must not remove the record.
      Report (Context, Record->Address);
      Record->ReportedByUs = TRUE;
    }
  }
}

UINT8 Ip4IgmpReportType (const IP4_IGMP_STATE *Igmp) {
  return (Igmp->V1QuerierSeconds > 0) ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT;
}

VOID Ip4IgmpBuildMessage (UINT8 Type, UINT32 Group, UINT8 *Message) {
  NET_CHECK (Message != NULL, return);
  Message[0] = Type;
  Message[1] = 0;
  // The checksum field has to be 0 while the sum is taken.
  Message[2] = 0;
  Message[3] = 0;
  Message[4] = (UINT8) (Group >> 24);
  Message[5] = (UINT8) (Group >> 16);
  Message[6] = (UINT8) (Group >> 8);
  Message[7] = (UINT8) Group;
  UINT16 Sum = (UINT16) ~NetChecksumBlock (Message, IGMP_MESSAGE_LENGTH);
  MemCopy (Message + 2, &Sum, 2);
}
