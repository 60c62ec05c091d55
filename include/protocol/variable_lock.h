// The variable-lock protocol: marks a variable read-only from then on.
#pragma once

#include "uefi/types.h"

// A one-member firmware table, identified by the GUID below, whose function takes a variable's
// name and vendor GUID together to pick the variable to lock.
struct VARIABLE_LOCK_PROTOCOL;

typedef EFI_STATUS (EFIAPI *VARIABLE_LOCK_REQUEST_TO_LOCK) (const VARIABLE_LOCK_PROTOCOL *This,
                                                             const CHAR16 *VariableName, const EFI_GUID *VendorGuid);

struct VARIABLE_LOCK_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
static_assert (sizeof (VARIABLE_LOCK_PROTOCOL) == 8);

inline constexpr EFI_GUID gVariableLockProtocolGuid = {
    0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38}};
