// The header and fragmentation half of the IPv4 output path: a datagram
// becomes frames of at most Mtu + 20 bytes, the later fragments first, each
// with its own header.  Choosing the interface and the next hop and handing
// frames to the link lie above and below this.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/netlib/net_buffer.h"

// Hands one frame to the link.  First is TRUE for the datagram's own packet
// (which carries the caller's completion), FALSE for a slice that the sender
// releases when it is done with it, also on failure.
typedef EFI_STATUS (*IP4_FRAME_SENDER) (VOID *Sender, NET_PACKET *Frame, BOOLEAN First);

// Claims the header in the packet's head room and writes Head (host order)
// with the options a fragment at Head->Fragment's offset carries; the total
// length is the packet's size and the checksum is computed.  The packet's
// Ip.Ip4 points at the new header.  BUFFER_TOO_SMALL when the head room is
// short; INVALID_PARAMETER for bad options.
EFI_STATUS Ip4PrependHeader (NET_PACKET *Packet, IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen);

// Fragments the datagram in Packet (payload only) when it exceeds Mtu + 20
// with its header and sends every frame through Send: fragments n-1 down to
// 1 first, then Packet trimmed to the first fragment.  Head->HeadLen must
// hold 20 + the options rounded up to 4.  A raw datagram is never
// fragmented (BAD_BUFFER_SIZE).  The first error ends the walk and is
// returned; frames already handed over are the sender's to cancel.
EFI_STATUS Ip4FragmentDatagram (NET_PACKET *Packet, IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen, UINT32 Mtu,
                                BOOLEAN RawData, IP4_FRAME_SENDER Send, VOID *Sender);

// The host-order header of a wire header (HeadLen in bytes).
VOID Ip4HeadFromWire (const EFI_IP4_HEADER *Wire, IP4_HEAD *Head);

// Writes Head as a wire header (checksum field as Head has it).
VOID Ip4HeadToWire (const IP4_HEAD *Head, EFI_IP4_HEADER *Wire);
