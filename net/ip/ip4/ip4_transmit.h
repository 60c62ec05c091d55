// The checks a child's transmit token passes before its datagram is built.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "protocol/ip4.h"

// What a check looks at besides the token.
struct IP4_TRANSMIT_CONTEXT {
  const EFI_IP4_CONFIG_DATA *Config;
  UINT32 Address;     // the interface's, host order
  UINT32 SubnetMask;
  UINT32 Mtu;         // the largest payload per frame
};

// Checks the transmit data in the published order: sizes and fragments,
// then (unless raw) options, override addresses and the header length,
// then the don't-fragment limit; for raw data the header in the first
// fragment must fit that fragment (its length field at least 5 words) and
// carry don't-fragment.  HeadLen receives the header length the datagram
// will have.  BAD_BUFFER_SIZE for sizes past the limits, else
// INVALID_PARAMETER.
EFI_STATUS Ip4TransmitCheck (const IP4_TRANSMIT_CONTEXT *Context, const EFI_IP4_TRANSMIT_DATA *TxData, UINT32 *HeadLen);
