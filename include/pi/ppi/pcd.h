// The configuration database's PEI interface: the same 31 slots, in the
// same order, as the DXE protocol.
#pragma once

#include "protocol/pcd.h"

typedef PCD_PROTOCOL PCD_PPI;
typedef PCD_PROTOCOL_CALLBACK PCD_PPI_CALLBACK;

inline constexpr EFI_GUID gPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

// The PI PPI and the get-info PPIs: the same records as the DXE protocols.
typedef EFI_PCD_PROTOCOL EFI_PEI_PCD_PPI;
typedef GET_PCD_INFO_PROTOCOL GET_PCD_INFO_PPI;
typedef EFI_GET_PCD_INFO_PROTOCOL EFI_GET_PCD_INFO_PPI;

inline constexpr EFI_GUID gEfiPeiPcdPpiGuid = {0x01F34D25, 0x4DE2, 0x23AD, {0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1}};
inline constexpr EFI_GUID gGetPcdInfoPpiGuid = {0x4D8B155B, 0xC059, 0x4C8F, {0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A}};
inline constexpr EFI_GUID gEfiGetPcdInfoPpiGuid = {0xA60C6B59, 0xE459, 0x425D, {0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81}};
