// GUID compare, copy and scan.  GUIDs are handled as two 64-bit halves read
// with unaligned loads, so a GUID may sit at any address.
#pragma once

#include "uefi/types.h"

// TRUE when both halves are equal.
BOOLEAN CompareGuid (const EFI_GUID *Guid1, const EFI_GUID *Guid2);

// Copies the 16 bytes; returns DestinationGuid.
EFI_GUID *GuidCopy (EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid);

// The first position of Buffer at a multiple of 16 bytes from its start that
// holds Guid, or NULL.  Buffer must be 4-byte aligned and Length a multiple
// of 16.
VOID *GuidScan (const VOID *Buffer, UINTN Length, const EFI_GUID *Guid);
