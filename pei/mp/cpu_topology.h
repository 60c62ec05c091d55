// Package, core and thread numbers (and the extended die, tile and module
// levels) of a processor, derived from its APIC ID and the calling
// processor's CPUID topology leaves.
#pragma once

#include "uefi/types.h"

// Package, Core and Thread may each be NULL.
VOID ApicIdToLocation (UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread);

// The six levels of leaf 0x1F.  On processors whose highest basic leaf is
// 0x1E or below, Die, Tile and Module are 0 and the rest come from
// ApicIdToLocation.  Any pointer may be NULL.
VOID ApicIdToExtendedLocation (UINT32 ApicId, UINT32 *Package, UINT32 *Die, UINT32 *Tile, UINT32 *Module,
                               UINT32 *Core, UINT32 *Thread);

// TRUE when CPUID 0 names "AuthenticAMD".
BOOLEAN StandardSignatureIsAuthenticAmd (VOID);
