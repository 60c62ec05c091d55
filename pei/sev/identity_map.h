// The identity map rebuilt for long mode with SEV: every page the previous
// map gave the hypervisor (mapped without the encryption bit: the GHCB
// pages, device windows) stays shared in the new map, so rebuilding the
// tables never re-encrypts memory the hypervisor reads.
#pragma once

#include "uefi/types.h"

// Hands out one zeroed 4 KiB page for a table and returns the address this
// processor reaches it at (as page-table entries hold it: the physical
// address in firmware, the emulated machine's host pointer on the host), or
// 0 when none is left.
typedef UINT64 (*IDENTITY_MAP_ALLOCATE) (VOID *Context);

// Builds 4-level identity tables for [0, 2^PhysicalBits) with 1 GiB leaves
// (Use1GPages) or 2 MiB leaves, split down to 4 KiB where the map at
// OldCr3 mixes shared and encrypted pages inside one leaf.  A page the old
// map has no entry for is encrypted, as is every page when OldCr3 is 0.
// When AddressLimit is not 0 and lower, the map ends there, rounded up to
// 1 GiB.  Tables point to each other with the encryption mask set.
// *NewCr3 receives the top table; EFI_OUT_OF_RESOURCES when Allocate runs
// out, EFI_INVALID_PARAMETER for a width outside 32-48.
EFI_STATUS SevRebuildIdentityMap (UINT64 OldCr3, UINT64 EncryptionMask, UINTN PhysicalBits, BOOLEAN Use1GPages,
                                  UINT64 AddressLimit, IDENTITY_MAP_ALLOCATE Allocate, VOID *Context,
                                  UINT64 *NewCr3);
