// What the bcfg operations share: the operation record, the message ids and
// the routines each file offers the others.
#pragma once

#include "protocol/device_path.h"
#include "protocol/shell.h"
#include "uefi/uefi.h"

enum BcfgTarget : UINT32 { BcfgTargetBootOrder = 0, BcfgTargetDriverOrder = 1, BcfgTargetMax = 2 };

enum BcfgOperationType : UINT32 {
  BcfgTypeDump = 0,
  BcfgTypeAdd = 1,
  BcfgTypeAddp = 2,
  BcfgTypeAddh = 3,
  BcfgTypeRm = 4,
  BcfgTypeMv = 5,
  BcfgTypeOpt = 6,
  BcfgTypeMod = 7,
  BcfgTypeModf = 8,
  BcfgTypeModp = 9,
  BcfgTypeModh = 10,
  BcfgTypeMax = 11,
};

struct BcfgOperation {
  BcfgTarget Target;
  BcfgOperationType Type;
  UINT16 Number1;
  UINT16 Number2;
  UINTN HandleIndex;
  CHAR16 *FileName;
  CHAR16 *Description;
  UINT16 *Order;
  const CHAR16 *OptData;
};

// Message ids of the bcfg package.
enum : EFI_STRING_ID {
  BCFG_MEM_NOT_AVAILABLE = 2,
  BCFG_UNKNOWN_FLAG = 3,
  BCFG_MISSING_VALUE = 4,
  BCFG_INVALID_ARGUMENT = 5,
  BCFG_NO_TARGET = 6,
  BCFG_HOT_KEY_BOOT_ONLY = 7,
  BCFG_TOO_FEW = 8,
  BCFG_TOO_MANY = 9,
  BCFG_CANNOT_OPEN = 10,
  BCFG_FILE_NOT_FOUND = 11,
  BCFG_ALLOCATION_FAILED = 12,
  BCFG_WRITE_FAILED = 13,
  BCFG_READ_FAILED = 14,
  BCFG_VARIABLE_CORRUPT = 15,
  BCFG_NO_DEVICE_PATH = 16,
  BCFG_MULTIPLE_FILES = 17,
  BCFG_FILE_NOT_OPENED = 18,
  BCFG_NO_CONVERSION = 19,
  BCFG_NO_FREE_NUMBER = 20,
  BCFG_TARGET = 21,
  BCFG_SET_FAILED = 22,
  BCFG_KEYS_USED_UP = 23,
  BCFG_NUMBER_RANGE = 24,
  BCFG_NO_OPTIONS = 25,
  BCFG_OPTION_LINE = 26,
  BCFG_HELP = 27,
};

// "Boot" or "Driver"; "BootOrder" or "DriverOrder".
const CHAR16 *BcfgPrefix (BcfgTarget Target);
const CHAR16 *BcfgOrderName (BcfgTarget Target);

// Reads a whole variable of the global namespace into a pool buffer.
EFI_STATUS BcfgVariableRead (const CHAR16 *Name, UINT8 **Value, UINTN *Size);
EFI_STATUS BcfgVariableWrite (const CHAR16 *Name, const VOID *Value, UINTN Size);

SHELL_STATUS BcfgDumpOptions (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, BOOLEAN Verbose);
SHELL_STATUS BcfgAddOption (const BcfgOperation *Operation, UINTN OrderCount);
SHELL_STATUS BcfgRemoveOption (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, UINT16 Position);
SHELL_STATUS BcfgMoveOption (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, UINT16 From, UINT16 To);
SHELL_STATUS BcfgModifyOption (const BcfgOperation *Operation, UINTN OrderCount);
SHELL_STATUS BcfgSetOptionData (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, const CHAR16 *OptionText);
SHELL_STATUS BcfgAddKeyOption (BcfgTarget Target, const UINT16 *Order, UINTN Position, const CHAR16 *Text);

// The device path of a file (HardDriveOnly: from its hard-drive node on).
// The file list is the caller's to free, also on failure.
SHELL_STATUS BcfgFileDevicePath (const CHAR16 *FileName, BOOLEAN HardDriveOnly, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                 EFI_SHELL_FILE_INFO **FileList);
// The loaded image's device handle path joined with its file path.
EFI_STATUS DriverImageDevicePath (EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// The three relation counts of a handle (a failed query counts 0).
VOID BcfgHandleRelations (EFI_HANDLE Handle, UINTN *Drivers, UINTN *Parents, UINTN *Children);
