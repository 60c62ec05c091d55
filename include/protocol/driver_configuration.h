// Driver configuration, both versions (the same layout; version 1 lists
// ISO 639-2 languages, version 2 RFC 4646 ones).
#pragma once

#include "uefi/types.h"

// Declares the table through which a driver lets its options be set, checked or reset to defaults
// for a controller or one of its children. The two calls that change options report through
// ActionRequired what the caller must do next, from nothing to restarting the platform;
// OptionsValid only checks.
enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
};

// Values for the DefaultType argument of ForceDefaults, which is a plain UINT32, so the compiler
// does not check them.
#define EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS          0x00000000
#define EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS 0x00000001

struct EFI_DRIVER_CONFIGURATION_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_DRIVER_CONFIGURATION_SET_OPTIONS) (
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CHAR8 *Language,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_CONFIGURATION_OPTIONS_VALID) (EFI_DRIVER_CONFIGURATION_PROTOCOL *This,
                                                                     EFI_HANDLE ControllerHandle,
                                                                     EFI_HANDLE ChildHandle);
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS) (
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, UINT32 DefaultType,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

#pragma pack(push, 1)
struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  EFI_DRIVER_CONFIGURATION_SET_OPTIONS SetOptions;
  EFI_DRIVER_CONFIGURATION_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS ForceDefaults;
  CHAR8 *SupportedLanguages;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DRIVER_CONFIGURATION_PROTOCOL) == 32);

// An alias, so the compiler accepts either version where the other is meant. The GUID used to find
// the protocol decides which language format SupportedLanguages and the Language argument use.
typedef EFI_DRIVER_CONFIGURATION_PROTOCOL EFI_DRIVER_CONFIGURATION2_PROTOCOL;

inline constexpr EFI_GUID gEfiDriverConfigurationProtocolGuid = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverConfiguration2ProtocolGuid = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
