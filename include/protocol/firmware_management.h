// Firmware management: a device's firmware images as descriptors, and the
// calls that read and replace them.
#pragma once

#include "uefi/uefi.h"

// Declares the descriptor of a firmware image and the table whose GetImageInfo returns an array of
// them. The caller asks for the needed size first, allocates, then calls again. Firmware may use
// an older or newer descriptor, so step through the array by the returned DescriptorSize, never by
// sizeof, and check DescriptorVersion before reading later fields.
inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE         0x0000000000000001ULL
#define IMAGE_ATTRIBUTE_RESET_REQUIRED          0x0000000000000002ULL
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004ULL
#define IMAGE_ATTRIBUTE_IN_USE                  0x0000000000000008ULL
#define IMAGE_ATTRIBUTE_UEFI_IMAGE              0x0000000000000010ULL

// Descriptor version 4; versions 1 to 3 are its prefixes of 88, 96 and 112
// bytes.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  // A bit counts only if it is also set in AttributesSupported. With Supported 0x5 and Setting 0x1
  // the image is updatable and needs no authentication, while the reset requirement is unknown.
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;  // version 2
  UINT32 LastAttemptVersion;           // version 3
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  VOID *Dependencies;  // version 4
};
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, Compatibilities) == 80);
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
// Offset 92 is tail padding in version 2, whose size is 96. The field therefore fits by size yet
// holds nothing valid there; test the version.
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion) == 92);
static_assert (OFFSET_OF (EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert (sizeof (EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;
// PackageVersionName is a pool text the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO) (
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
    UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
    CHAR16 **PackageVersionName);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  // The untyped members keep their 8-byte slots; calling one first needs a proper function type.
  VOID *GetImage;
  VOID *SetImage;
  VOID *CheckImage;
  VOID *GetPackageInfo;
  VOID *SetPackageInfo;
};
static_assert (sizeof (EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
