// The S3 resume PPI the DXE IPL calls instead of entering DXE on a resume,
// and the signals of the S3 resume path.
#pragma once

#include "pi/pei_services.h"

struct EFI_PEI_S3_RESUME2_PPI;

// Restores the saved configuration and wakes the operating system; does not
// return on success.
typedef EFI_STATUS (EFIAPI *EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2) (EFI_PEI_S3_RESUME2_PPI *This);

#pragma pack(push, 1)
struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2 S3RestoreConfig2;
};
#pragma pack(pop)
static_assert (sizeof (EFI_PEI_S3_RESUME2_PPI) == 8);

inline constexpr EFI_GUID gEfiPeiS3Resume2PpiGuid = {0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};
inline constexpr EFI_GUID gS3BootScriptFinishedPpiGuid = {0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};
inline constexpr EFI_GUID gEndOfS3ResumeSignalGuid = {0x96F5296D, 0x05F7, 0x4F3C, {0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};
// Installed once SMM finished its S3 work.  The value is this project's own
// (replace it before working with another vendor's SMM core).
inline constexpr EFI_GUID gS3SmmInitDonePpiGuid = {0x3C1D7E40, 0x52A8, 0x4B6F, {0x91, 0x0E, 0x6D, 0x2B, 0x84, 0xC7, 0x35, 0x1A}};
