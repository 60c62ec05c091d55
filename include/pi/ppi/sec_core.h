// Other PPIs the SEC may pass: where the PEI foundation's own volume is, and
// HOBs the SEC built before PEI.
#pragma once

#include "pi/pei_services.h"

#pragma pack(push, 1)
struct EFI_PEI_CORE_FV_LOCATION_PPI {
  VOID *PeiCoreFvLocation;
};
#pragma pack(pop)
static_assert (sizeof (EFI_PEI_CORE_FV_LOCATION_PPI) == 8);

struct EFI_SEC_HOB_DATA_PPI;
typedef EFI_STATUS (EFIAPI *EFI_SEC_HOB_DATA_GET) (const EFI_SEC_HOB_DATA_PPI *This, EFI_HOB_GENERIC_HEADER **HobList);

#pragma pack(push, 1)
struct EFI_SEC_HOB_DATA_PPI {
  EFI_SEC_HOB_DATA_GET GetHobs;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SEC_HOB_DATA_PPI) == 8);

inline constexpr EFI_GUID gEfiPeiCoreFvLocationPpiGuid = {0x52888EAE, 0x5B10, 0x47D0, {0xA8, 0x7F, 0xB8, 0x22, 0xAB, 0xA0, 0xCA, 0xF4}};
inline constexpr EFI_GUID gEfiSecHobDataPpiGuid = {0x3EBDAF20, 0x6667, 0x40D8, {0xB4, 0xEE, 0xF5, 0x99, 0x9A, 0xC1, 0xB7, 0x1F}};
