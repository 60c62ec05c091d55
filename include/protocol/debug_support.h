// The debug-support protocol: only the instruction-set field the shell reads
// comes first; the rest of the members follow it.
#pragma once

#include "uefi/uefi.h"


inline constexpr EFI_GUID gEfiDebugSupportProtocolGuid = {
    0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}};

#pragma pack(push, 1)
struct EFI_DEBUG_SUPPORT_PROTOCOL {
  UINT32 Isa;
  UINT32 Pad;
  VOID *GetMaximumProcessorIndex;
  VOID *RegisterPeriodicCallback;
  VOID *RegisterExceptionCallback;
  VOID *InvalidateInstructionCache;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DEBUG_SUPPORT_PROTOCOL) == 40);

// A driver's record of the UEFI revision it follows.
inline constexpr EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = {
    0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}};

#pragma pack(push, 1)
struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;
  UINT32 FirmwareVersion;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
