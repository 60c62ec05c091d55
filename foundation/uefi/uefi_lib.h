// The helper layer every DXE image and application links over the UEFI
// services: the global table pointers set at image entry, pool and page
// wrappers, task-priority locks, protocol-notify events, configuration-table
// and HOB lookup, variables, the configuration database, languages and
// status codes.
#pragma once

#include "uefi/uefi.h"
#include "protocol/device_path_utilities.h"
#include "protocol/pcd.h"
#include "protocol/status_code.h"

struct EFI_DXE_SERVICES;

// Per-image globals, set by LibraryStart before the image's own code runs.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_DXE_SERVICES *gDS;

// The firmware's device-path utilities, located by LibraryStart (required).
extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;

// Start-up of every DXE image and application: caches the image handle and
// the tables, locates the device-path utilities, the HOB list and the DXE
// services table.  A missing one is an assertion.
VOID LibraryStart (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Pool (boot-services data) and pages.  Allocation failures give NULL; a
// failing free is an assertion.
VOID *PoolAlloc (UINTN AllocationSize);
VOID *PoolAllocZeroed (UINTN AllocationSize);
VOID *PoolAllocCopy (UINTN AllocationSize, const VOID *Buffer);
// A new zeroed block of NewSize holding the first min (OldSize, NewSize)
// bytes of OldBuffer, which is then freed.  NULL (OldBuffer kept) on failure.
VOID *PoolRealloc (UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID PoolFree (VOID *Buffer);
VOID *PagesAlloc (UINTN Pages);
VOID PagesFree (VOID *Buffer, UINTN Pages);

// Configuration tables and the HOB list.
EFI_STATUS ConfigTableFind (const EFI_GUID *TableGuid, VOID **Table);
VOID *HobListGet (VOID);
// The first GUID-extension HOB named Guid at or after HobStart, or NULL.  A
// HOB shorter than its header ends the walk.
VOID *HobNextGuid (const EFI_GUID *Guid, const VOID *HobStart);

// The configuration database, located on first use (required).
PCD_PROTOCOL *PcdProtocolGet (VOID);
UINT16 LibPcdGet16 (UINTN TokenNumber);
UINT32 LibPcdGet32 (UINTN TokenNumber);
UINT64 LibPcdGet64 (UINTN TokenNumber);
BOOLEAN LibPcdGetBool (UINTN TokenNumber);
EFI_STATUS LibPcdSet32 (UINTN TokenNumber, UINT32 Value);
