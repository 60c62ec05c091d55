// What the handle parsing library's files share.
#pragma once

#include "shell/handleparsing/protocol_name_table.h"
#include "uefi/uefi.h"

VOID HandleIndexListFree (VOID);
// The row naming Guid: the added names first, then the emulator table, then
// the protocol table.  NULL when none does.
const PROTOCOL_NAME_ROW *ProtocolNameRowOf (const EFI_GUID *Guid);
