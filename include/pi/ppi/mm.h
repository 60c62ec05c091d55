// The PEI phase's access to MM (SMM): opening, closing and locking MMRAM,
// and sending a message to the MM environment.  Used on the S3 resume path
// when the platform has SMM.
#pragma once

#include "pi/pei_services.h"

struct EFI_PEI_MM_ACCESS_PPI;
struct EFI_PEI_MM_COMMUNICATION_PPI;

#pragma pack(push, 1)
// One MMRAM region, as the MMRAM descriptor HOB and Capabilities give it.
struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};

// The header of a message to MM; MessageLength bytes of data follow.
struct EFI_MM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
#pragma pack(pop)
static_assert (sizeof (EFI_MMRAM_DESCRIPTOR) == 32);
static_assert (sizeof (EFI_MM_COMMUNICATE_HEADER) == 24);

typedef EFI_STATUS (EFIAPI *EFI_PEI_MM_REGION_OPERATION) (EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                                         UINTN DescriptorIndex);
typedef EFI_STATUS (EFIAPI *EFI_PEI_MM_CAPABILITIES) (EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                                     UINTN *MmramMapSize, EFI_MMRAM_DESCRIPTOR *MmramMap);

struct EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_REGION_OPERATION Open;
  EFI_PEI_MM_REGION_OPERATION Close;
  EFI_PEI_MM_REGION_OPERATION Lock;
  EFI_PEI_MM_CAPABILITIES Capabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

typedef EFI_STATUS (EFIAPI *EFI_PEI_MM_COMMUNICATE) (const EFI_PEI_MM_COMMUNICATION_PPI *This, VOID *CommBuffer,
                                                    UINTN *CommSize);

struct EFI_PEI_MM_COMMUNICATION_PPI {
  EFI_PEI_MM_COMMUNICATE Communicate;
};

inline constexpr EFI_GUID gEfiPeiMmAccessPpiGuid = {0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};
inline constexpr EFI_GUID gEfiPeiMmCommunicationPpiGuid = {0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}};
