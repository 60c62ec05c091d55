// A test module of the firmware build.  Before memory it records the page at
// GUARD_PAGE as a range that moved elsewhere, as the module that moved it
// would, reserves it, and asks to run again from memory.  There, after
// Corewake has done its work, it reports whether that page and the next are
// present in the page tables, then reads the page: the read must fault.
#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "pei/mp/corewake_paging.h"
#include "pi/pei_services.h"
#include "pi/ppi/signals.h"

extern "C" EFI_STATUS EFIAPI GuardProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

namespace {

constexpr UINT64 kGuardPage = 0x60000;

// Whether Address is mapped present by the loaded four-level tables.
BOOLEAN Present (UINT64 Address) {
  UINT64 Table = CpuReadCr3 () & 0x000FFFFFFFFFF000ull;
  for (UINTN Shift = 39;; Shift -= 9) {
    UINT64 Entry = ((const UINT64 *) (UINTN) Table)[(Address >> Shift) & 0x1FF];
    if ((Entry & 1) == 0) {
      return FALSE;
    }
    if (Shift == 12 || (Entry & 0x80) != 0) {
      return TRUE;
    }
    Table = Entry & 0x000FFFFFFFFFF000ull;
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI GuardProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    // Former base at 0, the length at 12.
    UINT32 Range[4] = {(UINT32) kGuardPage, 0, 0, 0x1000};
    PeiHobBuildGuidData (&gRelocatedRangeHobGuid, Range, sizeof (Range));
    PeiHobBuildMemoryAllocation (kGuardPage, 0x1000, EfiReservedMemoryType);
    DEBUG ((DEBUG_INFO, "guard probe: 0x%lx recorded as moved\n", kGuardPage));
    return (*PeiServices)->RegisterForShadow (FileHandle);
  }
  DEBUG ((DEBUG_INFO, "guard probe: 0x%lx present %u, 0x%lx present %u\n", kGuardPage, (UINT32) Present (kGuardPage),
          kGuardPage + 0x1000, (UINT32) Present (kGuardPage + 0x1000)));
  DEBUG ((DEBUG_INFO, "guard probe: reading 0x%lx\n", kGuardPage));
  UINT32 Value = *(volatile UINT32 *) (UINTN) kGuardPage;
  DEBUG ((DEBUG_ERROR, "guard probe: read 0x%x without a fault\n", Value));
  return EFI_SUCCESS;
}
