// Seedbed: describes and installs the permanent memory.
#include "images/peitest/peitest.h"
#include "pi/hob.h"
#include "pi/ppi/signals.h"

#if !defined(FW_FIRMWARE)
#include "base/hw.h"
#endif

namespace {
// Says the memory is described, for modules that wait on that rather than
// on its installation.
EFI_PEI_PPI_DESCRIPTOR mDescribed = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     (EFI_GUID *) &gPeiTestSeedbedPpiGuid, NULL};

// Where this processor reaches a physical address: itself in firmware, the
// emulated machine's memory on the host.
EFI_PHYSICAL_ADDRESS Reached (EFI_PHYSICAL_ADDRESS Address) {
#if defined(FW_FIRMWARE)
  return Address;
#else
  return (EFI_PHYSICAL_ADDRESS) (UINTN) PhysicalAddressPointer (Address);
#endif
}
}  // namespace

extern "C" EFI_STATUS EFIAPI SeedbedPeiEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_RESOURCE_DESCRIPTOR *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                 (UINT16) sizeof (EFI_HOB_RESOURCE_DESCRIPTOR), (VOID **) &Hob);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Hob->Owner = {};
  Hob->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Hob->ResourceAttribute = 0x3C07;
  Hob->PhysicalStart = kPeiTestMemoryBase;
  Hob->ResourceLength = kPeiTestMemorySize;
  Status = (*PeiServices)->InstallPpi (PeiServices, &mDescribed);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (*PeiServices)->InstallPeiMemory (PeiServices, Reached (kPeiTestMemoryBase), kPeiTestMemorySize);
}
