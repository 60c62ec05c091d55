// Pool from the host heap for the benchmarks: the foundation's pool routines
// reach it through gBS, as the peers they are measured against reach malloc.
#pragma once

#include <cstdlib>

#include "foundation/uefi/uefi_lib.h"

inline EFI_STATUS EFIAPI HeapAllocatePool (EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc (Size);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI HeapFreePool (VOID *Buffer) {
  std::free (Buffer);
  return EFI_SUCCESS;
}

// Points gBS at a table that has only the two pool services.
inline void UseHeapPool () {
  static EFI_BOOT_SERVICES HeapBs;
  HeapBs.AllocatePool = HeapAllocatePool;
  HeapBs.FreePool = HeapFreePool;
  gBS = &HeapBs;
}
