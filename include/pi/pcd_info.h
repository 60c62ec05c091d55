// The token information the get-info interfaces return, and the PI token
// types they report.
#pragma once

#include "uefi/types.h"

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8 = 0,
  EFI_PCD_TYPE_16 = 1,
  EFI_PCD_TYPE_32 = 2,
  EFI_PCD_TYPE_64 = 3,
  EFI_PCD_TYPE_BOOL = 4,
  EFI_PCD_TYPE_PTR = 5,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;
};
static_assert (sizeof (EFI_PCD_INFO) == 24);
static_assert (OFFSET_OF (EFI_PCD_INFO, PcdSize) == 8);
