// Test PEI modules for whole runs from a real boot volume: each is built
// as a PE32+ image for the volume and as a host build whose entry the
// dispatcher calls once the image is loaded.  They use nothing but the
// foundation's services, so the PE32+ build needs no libraries.
#pragma once

#include "pi/pei_services.h"

// Installed by Lantern; Seedbed and Wick wait for it.
inline constexpr EFI_GUID gPeiTestLanternPpiGuid = {0x6A1F3C20, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};
// Installed by Seedbed once it has described the memory; the hand-off waits for it.
inline constexpr EFI_GUID gPeiTestSeedbedPpiGuid = {0x6A1F3C22, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};
// Installed by Wick once it runs again from permanent memory; the hand-off waits for it.
inline constexpr EFI_GUID gPeiTestWickShadowedPpiGuid = {0x6A1F3C21, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};

// The modules' file names, as in peitest.fvm.
inline constexpr EFI_GUID gPeiTestLanternFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x01}};
inline constexpr EFI_GUID gPeiTestSeedbedFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x02}};
inline constexpr EFI_GUID gPeiTestWickFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x03}};
inline constexpr EFI_GUID gPeiTestHandoffFileGuid = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x04}};

// The permanent memory Seedbed installs (guest addresses): at most Size,
// as far as RAM reaches, and nothing when less than Minimum is there.
inline constexpr EFI_PHYSICAL_ADDRESS kPeiTestMemoryBase = 0x1500000;
inline constexpr UINT64 kPeiTestMemorySize = 0x4000000;
inline constexpr UINT64 kPeiTestMemoryMinimum = 0x400000;

extern "C" {
EFI_STATUS EFIAPI LanternPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI SeedbedPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI WickPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI HandoffPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
}
