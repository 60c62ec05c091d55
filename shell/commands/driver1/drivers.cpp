// drivers: every driver binding with its version, type, configuration and
// diagnostics, the devices and children it manages, its name and image.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_binding.h"
#include "protocol/driver_configuration.h"
#include "protocol/driver_diagnostics.h"
#include "protocol/firmware_volume2.h"
#include "protocol/loaded_image.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Both row formats are fed nine columns in the same order, but DRIVERS_LINE gets the two counts as
// text while DRIVERS_SFO gets them as numbers, so the format strings cannot trade places.
enum : EFI_STRING_ID { DRIVERS_HEAD = 53, DRIVERS_LINE = 54, DRIVERS_SFO = 55 };

const ParamItem kDriversParams[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindEnd}};

constexpr UINT8 kUserInterfaceSection = 0x15;

// The user-interface section of the first firmware-volume file node of the
// image's path, or the path's text.
CHAR16 *ImageNameText (EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (ImageHandle, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, (VOID **) &Image,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Image == NULL || Image->FilePath == NULL) {
    return NULL;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  // An image that did not come from a firmware volume has no such protocol on its device handle
  // and goes straight to the path text at the end.
  if (!EFI_ERROR (gBS->HandleProtocol (Image->DeviceHandle, (EFI_GUID *) &gEfiFirmwareVolume2ProtocolGuid,
                                       (VOID **) &Fv)) &&
      Fv != NULL) {
    for (EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath; !IsDevicePathEnd (Node); Node = DevicePathNextNode (Node)) {
      EFI_GUID *Name = FvFileNodeNameGuid (Node);
      if (Name == NULL) continue;
      // Buffer must start out NULL: that asks ReadSection to allocate the section from pool, which
      // is why it is released below with gBS->FreePool.
      VOID *Buffer = NULL;
      UINTN Size = 0;
      UINT32 Authentication = 0;
      if (!EFI_ERROR (Fv->ReadSection (Fv, Name, kUserInterfaceSection, 0, &Buffer, &Size, &Authentication)) &&
          Buffer != NULL) {
        // The section is the volume's bytes: take whole units up to a NUL.
        UINTN Units = StrnLenS ((const CHAR16 *) Buffer, Size / sizeof (CHAR16));
        // The extra zeroed unit is the terminator, since the section need not hold one. A section
        // of 8 bytes with "Fat" and its NUL gives Units 3 and a copy of 4 units; an odd last byte
        // is dropped by the division.
        CHAR16 *Text = (CHAR16 *) PoolAllocZeroed ((Units + 1) * sizeof (CHAR16));
        if (Text != NULL) MemCopy (Text, Buffer, Units * sizeof (CHAR16));
        gBS->FreePool (Buffer);
        // When the copy could not be allocated the walk goes on, and the path text stands in for
        // the name if no later node gives one.
        if (Text != NULL) return Text;
      }
    }
  }
  return DevicePathToText (Image->FilePath, TRUE, TRUE);
}

// The driver image's whole path as a file name, or its text.
CHAR16 *ImagePathText (EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Driver, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, (VOID **) &Image,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Image == NULL) {
    return NULL;
  }
  CHAR16 *Text = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Device = NULL;
  // Without a device path on the image's device there is nothing to put before FilePath, so Text
  // stays NULL and the column is printed empty.
  if (!EFI_ERROR (gBS->OpenProtocol (Image->DeviceHandle, (EFI_GUID *) &gEfiDevicePathProtocolGuid,
                                     (VOID **) &Device, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    // The append makes a new path, device part first and file part after it; it is needed only for
    // the conversion and freed right after.
    EFI_DEVICE_PATH_PROTOCOL *Whole = DevicePathAppend (Device, Image->FilePath);
    if (Whole != NULL) {
      // The shell can turn the path into a mapped file name only when the device has a mapping;
      // otherwise the raw path text is used. In both cases the caller frees the string.
      CHAR16 *Name = gEfiShellProtocol != NULL && gEfiShellProtocol->GetFilePathFromDevicePath != NULL
                         ? gEfiShellProtocol->GetFilePathFromDevicePath (Whole)
                         : NULL;
      Text = Name != NULL ? Name : DevicePathToText (Whole, TRUE, TRUE);
      PoolFree (Whole);
    }
    gBS->CloseProtocol (Image->DeviceHandle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, gImageHandle, NULL);
  }
  gBS->CloseProtocol (Driver, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
  return Text;
}

}  // namespace

SHELL_STATUS EFIAPI DriversCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  // On FALSE, Result already holds the status to return. On TRUE it is still used: the listing
  // returns it at the end unless an allocation failure or a break replaces it.
  if (!Driver1Start (u"drivers", kDriversParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // The command's own word counts as one, so anything above 1 is an operand, and this command
  // takes none.
  if (ParamPackageCount (Package) > 1) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"drivers");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  // A trailing -l with nothing behind it is present as a flag but has no value, so both have to be
  // asked.
  if (ParamPackageHasFlag (Package, u"-l") && ParamPackageGetValue (Package, u"-l") == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"drivers", u"-l");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *Language = Driver1Language (ParamPackageGetValue (Package, u"-l"));
  BOOLEAN Sfo = ParamPackageHasFlag (Package, u"-sfo");
  // The row format is fetched once, before the loop, and the heading is printed only when that
  // worked, so a failure leaves no heading without rows.
  CHAR16 *Format = HiiStringFetch (Driver1HiiHandle, Sfo ? DRIVERS_SFO : DRIVERS_LINE, Language);
  if (Format == NULL) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    if (Sfo) {
      ShellPrintHiiAt (-1, -1, Language, D1_SFO_HEADER, Driver1HiiHandle, u"drivers");
    } else {
      ShellPrintHiiAt (-1, -1, Language, DRIVERS_HEAD, Driver1HiiHandle);
    }
    // Must be matched by HandleRelationsIndexEnd below; the loop leaves only through break, so the
    // pair holds on an abort too.
    HandleRelationsIndexBegin ();
    EFI_HANDLE *List = HandlesWithProtocol (&gEfiDriverBindingProtocolGuid);
    for (EFI_HANDLE *Walk = List; Walk != NULL && *Walk != NULL; Walk++) {
      EFI_HANDLE Driver = *Walk;
      UINTN DeviceCount = 0;
      EFI_HANDLE *Devices = NULL;
      // The controllers this driver manages. A failed query counts as none, which also keeps the
      // child loop from reading Devices.
      if (EFI_ERROR (HandlesByRelation (Driver, NULL, HANDLE_REL_CONTROLLER | HANDLE_REL_DEVICE, &DeviceCount,
                                        &Devices))) {
        DeviceCount = 0;
      }
      UINTN ChildCount = 0;
      // Children are summed over the managed devices, with no list asked for, only the count.
      // Devices with 4 and 2 children give 6; if the second query fails the sum stays 4.
      for (UINTN Index = 0; Index < DeviceCount; Index++) {
        UINTN Count = 0;
        if (EFI_ERROR (HandlesByRelation (Driver, Devices[Index], HANDLE_REL_CHILD | HANDLE_REL_DEVICE, &Count, NULL))) {
          break;
        }
        ChildCount += Count;
      }
      if (Devices != NULL) PoolFree (Devices);

      EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
      // This value is what the row shows when the binding cannot be opened.
      UINT32 Version = 0xFFFFFFFF;
      EFI_HANDLE BindingImage = NULL;
      if (!EFI_ERROR (gBS->OpenProtocol (Driver, (EFI_GUID *) &gEfiDriverBindingProtocolGuid, (VOID **) &Binding,
                                         gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
          Binding != NULL) {
        Version = Binding->Version;
        BindingImage = Binding->ImageHandle;
      }
      BOOLEAN Config = Driver1HasProtocol (Driver, &gEfiDriverConfigurationProtocolGuid);
      BOOLEAN Diag = Driver1HasProtocol (Driver, &gEfiDriverDiagnostics2ProtocolGuid) ||
                     Driver1HasProtocol (Driver, &gEfiDriverDiagnosticsProtocolGuid);
      CHAR16 *Name = HandleDisplayName (Driver, Language);
      // Having children outranks having devices: 2 devices with 3 children print B, 2 devices
      // without children print D, and a driver managing nothing prints a question mark.
      CHAR16 Type = ChildCount != 0 ? u'B' : (DeviceCount != 0 ? u'D' : u'?');
      if (Sfo) {
        CHAR16 *Path = ImagePathText (Driver);
        ShellPrintAt (-1, -1, Format, HandleIndexOf (Driver), (UINTN) Version, (UINTN) Type,
                      (UINTN) (Config ? u'Y' : u'N'), (UINTN) (Diag ? u'Y' : u'N'), DeviceCount, ChildCount,
                      Name == NULL ? u"" : Name, Path == NULL ? u"" : Path);
        if (Path != NULL) PoolFree (Path);
      } else {
        // The number buffers hold 23 characters, enough for a 20-digit 64-bit count. StrCpyS takes
        // its limit in characters (24), UnicodeFormat in bytes (sizeof, 48); mixing them up would
        // overrun the buffer or cut the text.
        CHAR16 Devs[24], Kids[24], Cut[36];
        if (DeviceCount == 0) StrCpyS (Devs, 24, u"-"); else UnicodeFormat (Devs, sizeof (Devs), u"%d", DeviceCount);
        if (ChildCount == 0) StrCpyS (Kids, 24, u"-"); else UnicodeFormat (Kids, sizeof (Kids), u"%d", ChildCount);
        Cut[0] = 0;
        // The table keeps 35 characters of the name plus the NUL, so a 50-character name loses its
        // last 15. The -sfo row prints the name whole.
        if (Name != NULL) StrnCpyS (Cut, 36, Name, 35);
        // The table goes through the binding's ImageHandle, whereas the -sfo row looks for the
        // loaded image on the driver handle itself.
        CHAR16 *ImageName = BindingImage == NULL ? NULL : ImageNameText (BindingImage);
        ShellPrintAt (-1, -1, Format, HandleIndexOf (Driver), (UINTN) Version, (UINTN) Type,
                      (UINTN) (Config ? u'X' : u'-'), (UINTN) (Diag ? u'X' : u'-'), Devs, Kids, Cut,
                      ImageName == NULL ? u"" : ImageName);
        if (ImageName != NULL) PoolFree (ImageName);
      }
      // Asked after each finished row, so a break never cuts a row short, and the list, format and
      // index are still released below.
      if (ShellBreakRequested ()) {
        Result = SHELL_ABORTED;
        break;
      }
    }
    if (List != NULL) PoolFree (List);
    HandleRelationsIndexEnd ();
    PoolFree (Format);
  }
  if (Language != NULL) PoolFree (Language);
  ParamPackageFree (Package);
  return Result;
}
