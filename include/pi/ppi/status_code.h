// The PEI status-code PPI and the GUID of the extended-data record that
// carries caller-specific data.
#pragma once

#include "pi/pei_services.h"
#include "uefi/guids.h"  // gEfiStatusCodeSpecificDataGuid, declared once there

#pragma pack(push, 1)
struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
#pragma pack(pop)

inline constexpr EFI_GUID gEfiPeiStatusCodePpiGuid = {0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};

// Status-code values the PEI foundation reports.
#define EFI_SOFTWARE_PEI_CORE              0x03020000
#define EFI_SW_PC_INIT                     0x00000000
#define EFI_SW_PC_INIT_BEGIN               0x00000002
#define EFI_SW_PC_INIT_END                 0x00000003
#define EFI_SW_PS_EC_RESET_NOT_AVAILABLE   0x00001000
