// The DXE initial program loader: the end of the PEI phase.  Entry does not
// return on success.
#pragma once

#include "pi/pei_services.h"

struct EFI_DXE_IPL_PPI;

typedef EFI_STATUS (EFIAPI *EFI_DXE_IPL_ENTRY) (const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                               EFI_PEI_HOB_POINTERS HobList);

#pragma pack(push, 1)
struct EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DXE_IPL_PPI) == 8);

inline constexpr EFI_GUID gEfiDxeIplPpiGuid = {0x0AE8CE5D, 0xE448, 0x4437, {0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31}};
