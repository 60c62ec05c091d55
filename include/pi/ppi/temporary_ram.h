// The SEC's temporary-RAM PPIs: migration of temporary RAM into permanent
// memory (which also moves the stack the caller runs on), and the release
// of temporary RAM once the foundation no longer needs it.
#pragma once

#include "pi/pei_services.h"

typedef EFI_STATUS (EFIAPI *TEMPORARY_RAM_MIGRATION) (const EFI_PEI_SERVICES **PeiServices,
                                                     EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                     EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
typedef EFI_STATUS (EFIAPI *EFI_PEI_TEMPORARY_RAM_DONE) (VOID);

#pragma pack(push, 1)
struct EFI_TEMPORARY_RAM_SUPPORT_PPI {
  TEMPORARY_RAM_MIGRATION TemporaryRamMigration;
};

struct EFI_PEI_TEMPORARY_RAM_DONE_PPI {
  EFI_PEI_TEMPORARY_RAM_DONE TemporaryRamDone;
};
#pragma pack(pop)
static_assert (sizeof (EFI_TEMPORARY_RAM_SUPPORT_PPI) == 8);
static_assert (sizeof (EFI_PEI_TEMPORARY_RAM_DONE_PPI) == 8);

inline constexpr EFI_GUID gEfiTemporaryRamSupportPpiGuid = {0xDBE23AA9, 0xA345, 0x4B97, {0x85, 0xB6, 0xB2, 0x26, 0xF1, 0x61, 0x73, 0x89}};
inline constexpr EFI_GUID gEfiTemporaryRamDonePpiGuid = {0xCEAB683C, 0xEC56, 0x4A2D, {0xA9, 0x06, 0x40, 0x53, 0xFA, 0x4E, 0x9C, 0x16}};
