// EDID of a video output: the discovered, active and override records.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID gEfiEdidDiscoveredProtocolGuid = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};
inline constexpr EFI_GUID gEfiEdidActiveProtocolGuid = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};

// The discovered and active records have this one layout.
#pragma pack(push, 1)
struct EFI_EDID_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT32 Pad;
  UINT8 *Edid;
};
#pragma pack(pop)
static_assert (sizeof (EFI_EDID_PROTOCOL) == 16);
