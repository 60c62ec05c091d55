// Read access to UEFI variables in PEI.
#pragma once

#include "uefi/types.h"

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_VARIABLE2) (const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                    const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                                                    UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2) (const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                              UINTN *VariableNameSize, CHAR16 *VariableName,
                                                              EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert (sizeof (EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 16);

inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
