// IPv4 options: the syntax check for received and sent headers, and the
// copy into a fragment's header.
#pragma once

#include "uefi/types.h"

#define IP4_OPTION_EOP  0
#define IP4_OPTION_NOP  1
#define IP4_OPTION_RR   7
#define IP4_OPTION_LSRR 0x83
#define IP4_OPTION_SSRR 0x89
#define IP4_OPTION_COPY_MASK 0x80

// TRUE when the options are well formed.  Source routes must be used up
// (pointer = length + 1) on received headers and unused (pointer 4) on
// headers to be sent.
BOOLEAN Ip4OptionsValid (const UINT8 *Option, UINT32 OptionLen, BOOLEAN Rcvd);

// The options a fragment carries, into Buffer (40 bytes): no-operation bytes
// and, for the first fragment, every option; for later fragments only those
// with the copy bit.  The length is padded to a multiple of 4 with an end
// byte and zeros.  EFI_BUFFER_TOO_SMALL when the options do not fit 40
// bytes, INVALID_PARAMETER when they are not well formed.
EFI_STATUS Ip4CopyOption (const UINT8 *Option, UINT32 OptionLen, BOOLEAN FirstFragment, UINT8 *Buffer,
                          UINT32 *BufferLen);
