// The driver model: driver binding and the two component-name protocols.
#pragma once

#include "protocol/device_path.h"

// Declares the tables a driver publishes so that firmware can match it to controllers and show
// readable names. Firmware calls Supported as a probe, Start only after the probe succeeds, and
// Stop to undo Start, so Supported must leave the controller as it found it. The name tables are
// separate and optional to this flow. Both tables are read by other binaries, so member order and
// offsets are fixed.
struct EFI_DRIVER_BINDING_PROTOCOL;
struct EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_SUPPORTED) (EFI_DRIVER_BINDING_PROTOCOL *This,
                                                           EFI_HANDLE ControllerHandle,
                                                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_START) (EFI_DRIVER_BINDING_PROTOCOL *This,
                                                       EFI_HANDLE ControllerHandle,
                                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
// NumberOfChildren 0 asks the driver to let go of the controller itself; otherwise only the listed
// children are stopped. A bus driver thus gets its children stopped first.
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_STOP) (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                      UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

#pragma pack(push, 1)
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Among drivers that could manage the same controller, the higher Version is tried first.
  UINT32 Version;
  // Packing removes automatic padding, so this fills 28 to 31; without it ImageHandle would fall
  // at 28.
  UINT32 Pad;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DRIVER_BINDING_PROTOCOL) == 48);
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);

typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME) (EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                 const CHAR8 *Language, CHAR16 **DriverName);
// A NULL ChildHandle asks for the name of the controller itself.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME) (EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                     EFI_HANDLE ControllerHandle,
                                                                     EFI_HANDLE ChildHandle, const CHAR8 *Language,
                                                                     CHAR16 **ControllerName);

// Version 1 lists ISO 639-2 codes run together; version 2 lists RFC 4646
// codes separated by ";".  The layouts are the same.
#pragma pack(push, 1)
struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  CHAR8 *SupportedLanguages;
};
#pragma pack(pop)
static_assert (sizeof (EFI_COMPONENT_NAME_PROTOCOL) == 24);

typedef EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
