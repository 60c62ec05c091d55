// IP security processing of the IPv4 driver: the image watches for an
// IPsec 2 protocol and, once one is there, hands every received datagram
// (after reassembly) and every datagram to be sent (before fragmentation)
// to its ProcessExt, which may pass it, refuse it, or give back new
// buffers in place of the old.
#pragma once

#include "net/ip/ip4/ip4_driver.h"
#include "protocol/ipsec2.h"

// The room a security header and trailer take, off the payload per frame
// while processing is on.
#define IP4_IPSEC_OVERHEAD 54

// Registers the notify that finds an IPsec 2 protocol (also one installed
// before the image).  Runs from the image entry.
EFI_STATUS Ip4IpSecWatch (VOID);

// Closes the notify and forgets the protocol (unload, and between tests).
VOID Ip4IpSecForget (VOID);

// TRUE once an IPsec 2 protocol was found.
BOOLEAN Ip4IpSecInstalled (VOID);

// Processes one datagram in Direction; only while Ip4IpSecInstalled ().
// Head is the header in host order (converted to network order for the
// call and back after), Options and OptLen its options; all three may be
// changed by the protocol.  When the protocol hands back new buffers, a new
// packet over them replaces *Packet: outbound with a transmit wrap the
// wrap's packet is replaced and the old one let go without giving the
// caller's buffers back twice; otherwise the new packet holds the old one
// and releases it, and signals the protocol's recycle event, when it goes.
// Inbound, the new packet's Ip.Ip4 and info are the old one's.  The
// protocol's error is returned as it is (the packet then unchanged).
EFI_STATUS Ip4IpSecApply (IP4_NIC_SERVICE *Service, IP4_HEAD *Head, NET_PACKET **Packet, const UINT8 **Options,
                          UINT32 *OptLen, EFI_IPSEC_TRAFFIC_DIR Direction, IP4_TRANSMIT_WRAP *Wrap);

// TRUE when the protocol left Head all zero: a tunnel was taken off and the
// packet now holds the inner datagram with its own header.
BOOLEAN Ip4IpSecTunnelled (const IP4_HEAD *Head);
