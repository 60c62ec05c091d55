// A test module of the firmware build: once it runs from permanent memory it
// starts the application processors with the multi-processor core, then
// runs a procedure on every AP, and prints what it found, so a test can
// compare it with the processors QEMU was given.  Low memory is described
// here as the platform module would, for the wake-up buffer.
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/synchronization.h"
#include "pei/mp/local_apic.h"
#include "pei/mp/mp_lib.h"
#include "pei/platform/fw_cfg.h"
#include "pei/platform/cpu_count.h"
#include "foundation/pei/pci_lib.h"
#include "pi/pei_services.h"
#include "pi/ppi/signals.h"

extern "C" EFI_STATUS EFIAPI MpProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

namespace {

volatile UINT32 mRan;

VOID EFIAPI CountMe (VOID *) { InterlockedIncrement32 (&mRan); }

}  // namespace

extern "C" EFI_STATUS EFIAPI MpProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    return (*PeiServices)->RegisterForShadow (FileHandle);
  }
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0, 0xA0000);
  QemuFwCfgInitialize ();
  UINT16 BootCpus = 0;
  UINT32 MaxCpus = 0;
  MaxCpuCountInitialization (PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2)), 64, &BootCpus, &MaxCpus);
  DEBUG ((DEBUG_INFO, "mp probe: boot CPUs %u, possible %u\n", (UINT32) BootCpus, MaxCpus));
  UINT32 Start = AcpiTimerRead ();
  CPU_MP_DATA *Mp = MpInitializeWithLimits (MaxCpus, BootCpus);
  // The 24-bit counter wraps after 4.7 s, far more than a bring-up takes.
  UINT32 Ticks = (AcpiTimerRead () - Start) & ACPI_TIMER_COUNT_MASK;
  if (Mp == NULL) {
    DEBUG ((DEBUG_ERROR, "mp probe: no MP data\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  DEBUG ((DEBUG_INFO, "mp probe: %u processors found in %u us\n", Mp->CpuCount,
          (UINT32) ((UINT64) Ticks * 1000000 / ACPI_TIMER_FREQUENCY)));
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  DEBUG ((DEBUG_INFO, "mp probe: count %u, BSP %u, APIC mode %u\n", Mp->CpuCount, Mp->BspNumber,
          (UINT32) ReadApicMode ()));
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    DEBUG ((DEBUG_INFO, "mp probe: CPU %u APIC ID %u initial %u health 0x%x\n", Index, Info[Index].ApicId,
            Info[Index].InitialApicId, Info[Index].Health));
  }
  if (Mp->CpuCount > 1) {
    WakeUpAllAps (Mp, CountMe, NULL);
  }
  DEBUG ((DEBUG_INFO, "mp probe: procedure ran on %u APs\n", mRan));
  return EFI_SUCCESS;
}
