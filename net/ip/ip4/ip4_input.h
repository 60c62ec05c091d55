// The first half of IPv4 input: the received header read through the
// bounded reader and checked, each refusal named, and the reassembly of
// fragments into datagrams, bounded in datagrams, fragments and bytes.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/netlib/net_buffer.h"

// Why a received datagram or fragment was dropped.
enum class IP4_REFUSAL : UINT8 {
  None,
  ShorterThanHeader,     // fewer than 20 bytes, or fewer than the header length
  NotVersion4,
  BadHeaderLength,       // header length field below 5 words
  BadTotalLength,        // total length below the header or above the frame
  BadChecksum,
  BadSource,             // a source that can never send
  BadOptions,
  TooLong,               // fragment end, or the datagram with its header, past 65535
  DontFragmentFragment,  // a fragment with don't-fragment set
  UnalignedFragment,     // more fragments follow a length that is not a multiple of 8
  EmptyFragment,         // a fragment without data
  DuplicateFragment,     // wholly inside data already held
  Incomplete,            // the last fragment does not meet the data before it
  PastLastFragment,      // data beyond the end the last fragment gave
  OutOfResources,
  Held,                  // kept for reassembly: not an error, nothing to deliver yet
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *Ip4RefusalText (IP4_REFUSAL Reason);

// Checks the header at the start of Packet and removes it: link filler past
// the total length is trimmed first; version, lengths, checksum (when not
// 0), source and options are checked; Head receives the header in host order
// and Options/OptionLen point at its options (valid while the packet lives).
// A source of 0.0.0.0 is taken only when AllowZeroSource (an address being
// obtained by DHCP).  The packet's Ip.Ip4 points at the wire header and its
// info gets Start, Length and End; None when the packet now holds the
// datagram's payload.
IP4_REFUSAL Ip4ParseHeader (NET_PACKET *Packet, BOOLEAN AllowZeroSource, IP4_HEAD *Head, const UINT8 **Options,
                            UINT32 *OptionLen);

#define IP4_FRAGMENT_BUCKETS 31
#define IP4_FRAGMENT_LIFE    120  // seconds

// What reassembly may hold at once.  The fragment limit stays below the
// link's pool of receive buffers (held fragments pin them), so a flood of
// fragments cannot stop reception; one 64 KiB datagram (45 fragments)
// still fits.
#define IP4_REASSEMBLY_MAX_DATAGRAMS 16
#define IP4_REASSEMBLY_MAX_FRAGMENTS 48
#define IP4_REASSEMBLY_MAX_BYTES     (128 * 1024)

// One datagram being reassembled.
struct IP4_FRAGMENT_SET {
  LIST_ENTRY Link;     // in its bucket
  LIST_ENTRY AgeLink;  // in the table's Age list, oldest first
  UINT32 Destination;
  UINT32 Source;
  UINT16 Id;
  UINT8 Protocol;
  INTN ExpectedLength;  // 0 until the last fragment arrived
  INTN ReceivedLength;
  UINT32 FragmentCount;
  LIST_ENTRY FragmentList;  // packets ordered by Start, without overlaps
  BOOLEAN HaveHead;
  IP4_HEAD Head;  // the first fragment's
  IP4_PACKET_INFO Info;
  UINT32 Life;
};

// The fragment sets of one service.
struct IP4_ASSEMBLE_TABLE {
  LIST_ENTRY Bucket[IP4_FRAGMENT_BUCKETS];
  LIST_ENTRY Age;
  UINT32 Datagrams;
  UINT32 Fragments;
  UINT32 Bytes;
};

VOID Ip4InitAssembleTable (IP4_ASSEMBLE_TABLE *Table);

// Frees every set with its fragments.
VOID Ip4CleanAssembleTable (IP4_ASSEMBLE_TABLE *Table);

// Takes a fragment whose info and Head were filled by Ip4ParseHeader.  The
// whole datagram when this fragment completes it (a new packet whose Ip.Ip4
// is the first fragment's header and whose info is the first fragment's
// with Start 0 and the full length); else NULL, and Reason says whether the
// fragment is held or was dropped.  The fragment is consumed either way.
// When the table is full the oldest sets make room.
// Head gives the fragment's header and receives the datagram's (total
// length with the whole payload, fragment field 0) when it completes.
NET_PACKET *Ip4FragmentCollect (IP4_ASSEMBLE_TABLE *Table, NET_PACKET *Packet, IP4_HEAD *Head, IP4_REFUSAL *Reason);

// One second passes: sets whose life runs out are freed.
VOID Ip4AssembleTick (IP4_ASSEMBLE_TABLE *Table);
