// The GUID-defined section extraction PPI: installed under the definition
// GUID of the sections it decodes.
#pragma once

#include "pi/pei_services.h"

struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION) (const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This,
                                                            const VOID *InputSection, VOID **OutputBuffer,
                                                            UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};
