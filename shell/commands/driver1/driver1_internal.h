// What the driver-model commands share: the common start of a handler,
// handle arguments, the status mapping and small protocol queries.
#pragma once

#include "protocol/hii_database.h"
#include "protocol/shell.h"
#include "shell/lib/shell_param.h"
#include "uefi/uefi.h"

// Message ids of the set used by more than one command.
enum : EFI_STRING_ID {
  D1_UNKNOWN_FLAG = 2,
  D1_BAD_VALUE = 3,
  D1_TOO_FEW = 5,
  D1_TOO_MANY = 6,
  D1_HANDLE_NOT_FOUND = 7,
  D1_FLAG_CONFLICT = 8,
  D1_MISSING_VALUE = 9,
  D1_NOT_A_VALID = 10,
  D1_PROTOCOL_REQUIRED = 12,
  D1_SFO_HEADER = 20,
  D1_HANDLE_RESULT = 24,
  D1_TRIPLE_RESULT = 25,
};

// Refreshes the shell library, starts the command library (both must
// work) and parses the arguments against Table.  FALSE when the command
// ends here; *Result then says how (an unknown switch printed message 2).
BOOLEAN Driver1Start (const CHAR16 *Command, const ParamItem *Table, BOOLEAN AlwaysAllowNumbers, ParamPackage **Package,
                      SHELL_STATUS *Result);

// A handle-number argument (hexadecimal) as its handle, or NULL.
EFI_HANDLE Driver1HandleArgument (const CHAR16 *Text);

// EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER and other errors as the
// driver-model commands report them.
SHELL_STATUS Driver1StatusOf (EFI_STATUS Status);

// Whether Handle carries Guid (OpenProtocol TEST_PROTOCOL as the shell).
BOOLEAN Driver1HasProtocol (EFI_HANDLE Handle, const EFI_GUID *Guid);

// A pool ASCII copy of a language argument, NULL for none.
CHAR8 *Driver1Language (const CHAR16 *Value);

// Counts of HandlesByRelation and ChildControllerHandles, 0 when the query
// fails.
UINTN Driver1RelationCount (EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask);
UINTN Driver1ChildCount (EFI_HANDLE Controller);

// GetDeviceName with component names and device paths, or NULL; the caller
// frees the text.
CHAR16 *Driver1DeviceName (EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language);

// The console variables reconnect and connect -c walk, in their order.
extern const CHAR16 *const gDriver1ConsoleVariables[6];
EFI_STATUS ConnectFromDevicePaths (const CHAR16 *VariableName);

// dh's texts, shared with the other listings.
CHAR16 *ProtocolInfoText (EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator, BOOLEAN Verbose,
                          BOOLEAN ExtraInfo);
CHAR16 *DriverNameText (EFI_HANDLE Handle, const CHAR8 *Language);
CHAR16 *DriverImageNameText (EFI_HANDLE Handle);
EFI_STATUS GuidTextToGuid (const CHAR16 *Text, EFI_GUID *Guid);

// drvcfg's reading of an HII package-list file: whether every list and
// package length lies inside the buffer and every device-path package
// holds a whole path.
BOOLEAN DrvCfgPackageListsValid (const VOID *Buffer, UINTN Size);
