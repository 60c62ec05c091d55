// What the reset-time SEC phase hands the PEI foundation: where temporary
// RAM is, how it is split into the PEI heap and the stack, and the boot
// firmware volume.  Naturally aligned, as the PI layout is.
#pragma once

#include "uefi/types.h"

#pragma pack(push, 1)
struct EFI_SEC_PEI_HAND_OFF {
  UINT16 DataSize;
  UINT8 Pad[6];
  VOID *BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  VOID *StackBase;
  UINTN StackSize;
};
#pragma pack(pop)

static_assert (sizeof (EFI_SEC_PEI_HAND_OFF) == 72);
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, BootFirmwareVolumeBase) == 8);
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, TemporaryRamBase) == 24);
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase) == 40);
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, StackBase) == 56);
static_assert (OFFSET_OF (EFI_SEC_PEI_HAND_OFF, StackSize) == 64);

struct EFI_PEI_PPI_DESCRIPTOR;

// The PEI foundation's entry point.
typedef VOID (EFIAPI *EFI_PEI_CORE_ENTRY_POINT) (const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
