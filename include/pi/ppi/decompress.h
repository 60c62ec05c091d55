// The decompression PPI: decodes a compression section for the PEI
// foundation's section search.
#pragma once

#include "pi/ffs.h"
#include "pi/pei_services.h"

struct EFI_PEI_DECOMPRESS_PPI;

// Decodes InputSection into pages or pool of the PPI's choosing.
typedef EFI_STATUS (EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS) (const EFI_PEI_DECOMPRESS_PPI *This,
                                                           const EFI_COMPRESSION_SECTION *InputSection,
                                                           VOID **OutputBuffer, UINTN *OutputSize);

struct EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};

inline constexpr EFI_GUID gEfiPeiDecompressPpiGuid = {0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7}};
