// What a partition's handle says about the entry it came from.
#pragma once

#include "uefi/uefi.h"

#define PARTITION_TYPE_OTHER 0x00
#define PARTITION_TYPE_MBR   0x01
#define PARTITION_TYPE_GPT   0x02

inline constexpr EFI_GUID gEfiPartitionInfoProtocolGuid = {
    0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};

#pragma pack(push, 1)
// The header; the MBR or GPT entry follows at offset 12 (16 bytes of MBR
// entry or a 128-byte GPT entry).
struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  UINT8 Info[128];
};
#pragma pack(pop)
static_assert (OFFSET_OF (EFI_PARTITION_INFO_PROTOCOL, System) == 8);
static_assert (sizeof (EFI_PARTITION_INFO_PROTOCOL) == 144);
