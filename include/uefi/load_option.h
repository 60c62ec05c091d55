// The stored layouts of boot-manager variables: the load option of
// Boot####, Driver####, SysPrep#### and PlatformRecovery####, and the hot-key
// option of Key####.  Both are packed, little-endian, with variable-length
// tails, so only their fixed heads are declared.
#pragma once

#include "uefi/types.h"

#define LOAD_OPTION_ACTIVE          0x00000001
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002
#define LOAD_OPTION_HIDDEN          0x00000008

// Attributes, FilePathListLength; then the NUL-terminated UCS-2
// description, FilePathListLength bytes of device path and the optional
// data up to the end of the variable.
#pragma pack(push, 1)
struct EFI_LOAD_OPTION_HEAD {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert (sizeof (EFI_LOAD_OPTION_HEAD) == 6);

// KeyData bits 30-31 count the EFI_INPUT_KEY records that follow.
struct EFI_KEY_OPTION_HEAD {
  UINT32 KeyData;
  UINT32 BootOptionCrc;
  UINT16 BootOption;
};
static_assert (sizeof (EFI_KEY_OPTION_HEAD) == 10);
#pragma pack(pop)

#define EFI_KEY_OPTION_INPUT_KEY_COUNT(KeyData) (((KeyData) >> 30) & 0x3)
