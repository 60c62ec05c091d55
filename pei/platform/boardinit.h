// Boardinit: the PEI module that describes the virtual machine.  One pass
// of its entry probes fw_cfg, decides the boot mode, sizes and installs
// the permanent PEI memory, describes RAM, MMIO and I/O to DXE, programs
// the MTRRs, reserves the fixed low-memory areas, publishes the DXE volume,
// stores what it found in configuration tokens, sets up SEV-ES, enables the
// chipset's power-management I/O and registers the two callbacks that run
// on every processor once the multi-processor services appear.
//
// The module runs in place from flash before memory exists, where a write
// to a global is lost: its state lives in BOARDINIT_STATE on the entry's
// stack, and what the callbacks need later in a pool record.
#pragma once

#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppi/mp_services.h"

// Host bridges by the device ID at 00:00.0 offset 2.
#define BOARDINIT_I440FX_HOST_BRIDGE 0x1237
#define BOARDINIT_Q35_HOST_BRIDGE    0x29C0
#define BOARDINIT_MICROVM_NO_BRIDGE  0xFFFF
#define BOARDINIT_MICROVM_TOKEN_ID   0xFFF1

// Fixed areas the SEC and the PEI modules share.
#define BOARDINIT_PEI_FV_BASE     0x820000
#define BOARDINIT_PEI_FV_SIZE     0xE0000
#define BOARDINIT_DXE_FV_BASE     0x900000
#define BOARDINIT_DXE_FV_SIZE     0xC00000
#define BOARDINIT_PEI_MEMORY_BASE 0x1500000
#define BOARDINIT_LOCK_BOX_PAGE   0x806000
#define BOARDINIT_SEV_WORK_AREA   0x80B000

// What one pass of the entry found and decided.
struct BOARDINIT_STATE {
  BOOLEAN S3Supported;
  EFI_BOOT_MODE BootMode;
  UINT8 PhysMemAddressWidth;
  UINT16 HostBridgeDevId;
  UINT32 MaxCpuCount;
  UINT32 S3AcpiReservedMemoryBase;
  UINT32 S3AcpiReservedMemorySize;
  UINT32 QemuUc32Base;
};

// The module entry: every step in order; always EFI_SUCCESS (failures on
// the way are assertions).
extern "C" EFI_STATUS EFIAPI BoardinitEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// The steps, for tests that run one of them.
VOID BoardinitDebugDumpCmos (VOID);
VOID BoardinitBootModeInitialization (BOARDINIT_STATE *State);
VOID BoardinitPublishPeiMemory (BOARDINIT_STATE *State);
VOID BoardinitQemuInitializeRam (const BOARDINIT_STATE *State);
VOID BoardinitReserveEarlyAreas (const BOARDINIT_STATE *State);
VOID BoardinitMemMapInitialization (const BOARDINIT_STATE *State);
VOID BoardinitMiscInitialization (const BOARDINIT_STATE *State);

// The two callbacks on the MP services PPI, as the PPI database calls them.
EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable (EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
EFI_STATUS EFIAPI OnMpServicesAvailable (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                         VOID *Ppi);

// The MSR the feature-control callback writes on every processor.
#define MSR_IA32_FEATURE_CONTROL 0x3A
