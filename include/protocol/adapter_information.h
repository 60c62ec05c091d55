// The Adapter Information protocol and the media-state information block.
#pragma once

#include "uefi/types.h"

inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = {0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}};

// Information type: the link state of a NIC as one status (SUCCESS, NO_MEDIA
// or NOT_READY while the link settles).
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = {0xD7C74207, 0xA831, 0x4A26, {0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6}};

#pragma pack(push, 1)
struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};
#pragma pack(pop)
static_assert (sizeof (EFI_ADAPTER_INFO_MEDIA_STATE) == 8);

struct EFI_ADAPTER_INFORMATION_PROTOCOL;

// The block is a new pool buffer that the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_ADAPTER_INFO_GET_INFO) (EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                       const EFI_GUID *InformationType, VOID **InformationBlock,
                                                       UINTN *InformationBlockSize);
typedef EFI_STATUS (EFIAPI *EFI_ADAPTER_INFO_SET_INFO) (EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                       const EFI_GUID *InformationType, VOID *InformationBlock,
                                                       UINTN InformationBlockSize);
typedef EFI_STATUS (EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES) (EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                  EFI_GUID **InfoTypesBuffer,
                                                                  UINTN *InfoTypesBufferCount);

#pragma pack(push, 1)
struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};
#pragma pack(pop)
static_assert (sizeof (EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);
