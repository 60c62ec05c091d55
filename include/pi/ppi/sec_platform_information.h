// SEC platform information: the processors' built-in self-test results as
// the reset-time code saw them.
#pragma once

#include "pi/pei_services.h"

#pragma pack(push, 1)
// IA-32 / x64 health flags (bit 0 status, bit 1 tested).
union EFI_SEC_PLATFORM_INFORMATION_RECORD {
  UINT32 Uint32;
};

struct EFI_SEC_PLATFORM_INFORMATION_CPU {
  UINT32 CpuLocation;
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
};

struct EFI_SEC_PLATFORM_INFORMATION_RECORD2 {
  // Gives the number of valid CpuInstance entries; bound loops by this, not by the declared array
  // length.
  UINT32 NumberOfCpus;
  // Declared with one element but extended by the provider. The real size is 4 + 8 * NumberOfCpus,
  // so four processors need 36 bytes while sizeof gives 12.
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
};
#pragma pack(pop)
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD) == 4);
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_CPU) == 8);
static_assert (OFFSET_OF (EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 4);

// StructureSize is in and out: the caller passes its buffer size, and when that is too small the
// call fails and stores the size needed. Callers therefore ask once, allocate and ask again.
typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION) (const EFI_PEI_SERVICES **PeiServices,
                                                          UINT64 *StructureSize,
                                                          EFI_SEC_PLATFORM_INFORMATION_RECORD *PlatformInformationRecord);
// Follows the same size protocol, which matters more here because the record grows with the
// processor count.
typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION2) (const EFI_PEI_SERVICES **PeiServices,
                                                           UINT64 *StructureSize,
                                                           EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);

#pragma pack(push, 1)
struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_SEC_PLATFORM_INFORMATION PlatformInformation;
};

struct EFI_SEC_PLATFORM_INFORMATION2_PPI {
  EFI_SEC_PLATFORM_INFORMATION2 PlatformInformation2;
};
#pragma pack(pop)

inline constexpr EFI_GUID gEfiSecPlatformInformationPpiGuid = {0x6F8C2B35, 0xFEF4, 0x448D, {0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77}};
inline constexpr EFI_GUID gEfiSecPlatformInformation2PpiGuid = {0x9E9F374B, 0x8F16, 0x4230, {0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97}};
