// Announcements of firmware volumes found by modules: the plain form and
// the form with the volume's authentication status.
#pragma once

#include "pi/firmware_volume.h"
#include "pi/pei_services.h"

#pragma pack(push, 1)
// Describes a discovered firmware volume to whoever is notified of the PPI, giving its format,
// location and size and the volume and file that contain it. The parent names are pointers and are
// null for a volume that is not nested. The second record repeats the first one's 48 bytes
// unchanged and appends the status.
struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT8 Pad[4];
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
};

struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT8 Pad[4];
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  // Starts at 48, right after the shared part; Pad2 rounds the size to 56.
  UINT32 AuthenticationStatus;
  UINT8 Pad2[4];
};
#pragma pack(pop)
static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, FvInfoSize) == 24);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFvName) == 32);
static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus) == 48);

inline constexpr EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid = {0x49EDB1C1, 0xBF21, 0x4761, {0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39}};
inline constexpr EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid = {0xEA7CA24B, 0xDED5, 0x4DAD, {0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38}};
