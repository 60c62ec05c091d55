// A bus's preferred drivers for a controller.
#pragma once

#include "uefi/uefi.h"

// Describes a one-function protocol that walks a list of driver images: DriverImageHandle carries
// the previous handle in, NULL to start, and the next one out.
struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;
typedef EFI_STATUS (EFIAPI *EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER) (
    EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *DriverImageHandle);
struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};

inline constexpr EFI_GUID gEfiBusSpecificDriverOverrideProtocolGuid = {
    0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};
