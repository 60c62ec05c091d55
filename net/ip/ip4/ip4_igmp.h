// IGMP version 2 with the version 1 fallback: the group records of one NIC,
// what received queries and reports do to them, the one-second countdowns,
// and the 8-byte messages.  Joining and leaving through the link lie above.
#pragma once

#include "net/ip/netlib/net_buffer.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

#define IGMP_MEMBERSHIP_QUERY    0x11
#define IGMP_V1_MEMBERSHIP_REPORT 0x12
#define IGMP_V2_MEMBERSHIP_REPORT 0x16
#define IGMP_LEAVE_GROUP         0x17

#define IGMP_V1ROUTER_PRESENT 400  // seconds a version 1 querier is remembered
#define IGMP_UNSOLICITED_REPORT 10  // seconds to the repeat of a join's report
#define IGMP_MESSAGE_LENGTH 8

// Why a received IGMP message changed nothing.
enum class IP4_IGMP_REFUSAL : UINT8 {
  None,
  TooShort,
  BadChecksum,
  UnknownType,
};

const CHAR8 *Ip4IgmpRefusalText (IP4_IGMP_REFUSAL Reason);

struct IP4_IGMP_GROUP_RECORD {
  LIST_ENTRY Link;
  INTN RefCnt;
  UINT32 Address;  // host order
  INTN DelayTime;  // seconds to the next report; 0: none pending
  BOOLEAN ReportedByUs;
  EFI_MAC_ADDRESS Mac;
};

struct IP4_IGMP_STATE {
  INTN V1QuerierSeconds;
  LIST_ENTRY GroupList;
};

VOID Ip4IgmpInitState (IP4_IGMP_STATE *Igmp);

// The record of a group, or NULL.
IP4_IGMP_GROUP_RECORD *Ip4IgmpFindGroup (IP4_IGMP_STATE *Igmp, UINT32 Address);

// Applies a received message (the IP header already removed; the packet is
// not consumed).  Queries schedule reports within their response time (a
// response time of 0 marks a version 1 querier); a report from another
// member cancels ours.  The all-systems group is never reported (RFC 2236).
IP4_IGMP_REFUSAL Ip4IgmpApply (IP4_IGMP_STATE *Igmp, NET_PACKET *Packet);

// Sends a report for Group: the driver's output path.
typedef VOID (*IP4_IGMP_REPORTER) (VOID *Context, UINT32 Group);

// One second passes: the version 1 querier is forgotten at 0, and each
// report that falls due is sent through Report.
VOID Ip4IgmpTick (IP4_IGMP_STATE *Igmp, IP4_IGMP_REPORTER Report, VOID *Context);

// The report type the NIC sends now: version 1 while a version 1 querier
// was seen, else version 2.
UINT8 Ip4IgmpReportType (const IP4_IGMP_STATE *Igmp);

// The 8-byte message {type, response time 0, checksum, group}.
VOID Ip4IgmpBuildMessage (UINT8 Type, UINT32 Group, UINT8 *Message);
