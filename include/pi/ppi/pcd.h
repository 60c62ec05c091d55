// The configuration database's PEI interface: the same 31 slots, in the
// same order, as the DXE protocol.
#pragma once

#include "protocol/pcd.h"

typedef PCD_PROTOCOL PCD_PPI;
typedef PCD_PROTOCOL_CALLBACK PCD_PPI_CALLBACK;

inline constexpr EFI_GUID gPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
