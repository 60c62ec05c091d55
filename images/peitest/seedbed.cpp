// Seedbed: describes and installs the permanent memory, as much of the
// test range as the RAM below 4 GiB that the hypervisor reports in CMOS
// holds (until the platform module does this for real).
#include "base/hw.h"
#include "images/peitest/peitest.h"
#include "pi/hob.h"
#include "pi/ppi/signals.h"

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
UINT8 CmosRead (UINT8 Index) {
  PortWrite8 (0x70, Index);
  return PortRead8 (0x71);
}

// RAM from 16 MiB to 4 GiB in 64 KiB units sits in CMOS 0x34 (low byte)
// and 0x35; below 16 MiB all is RAM.
UINT64 TopOfLowRam () {
  UINT64 Units = ((UINT64) CmosRead (0x35) << 8) | CmosRead (0x34);
  return (Units << 16) + 0x1000000;
}
}  // namespace

extern "C" EFI_STATUS EFIAPI SeedbedPeiEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  UINT64 Top = TopOfLowRam ();
  if (Top <= kPeiTestMemoryBase + kPeiTestMemoryMinimum) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Size = Top - kPeiTestMemoryBase;
  if (Size > kPeiTestMemorySize) {
    Size = kPeiTestMemorySize;
  }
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
  Hob->ResourceLength = Size;
  Status = (*PeiServices)->InstallPpi (PeiServices, &mDescribed);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (*PeiServices)->InstallPeiMemory (PeiServices, Reached (kPeiTestMemoryBase), Size);
}
