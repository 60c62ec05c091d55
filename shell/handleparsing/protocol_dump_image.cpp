// Dumps of loaded images, device paths and the supported-revision record.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/pecoff/pe_coff.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "pi/ffs.h"
#include "protocol/debug_support.h"
#include "protocol/device_path.h"
#include "protocol/firmware_volume2.h"
#include "protocol/loaded_image.h"
#include "shell/handleparsing/protocol_dump_internal.h"
#include "shell/handleparsing/protocol_name_table.h"
#include "uefi/guids.h"

// The image's name from its firmware-volume file's user-interface section:
// the first firmware-volume file node of its path names the file, the
// volume is the image's device.  The section comes from the volume, so its
// text is read only within the size it has; NULL without a name.
CHAR16 *FvFileName (const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  // Both are needed: the path names the file, and the device handle carries the volume to read it
  // from.
  if (Image->FilePath == NULL || Image->DeviceHandle == NULL) {
    return NULL;
  }
  const EFI_GUID *File = NULL;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath; !IsDevicePathEnd (Node);
       Node = DevicePathNextNode (Node)) {
    const UINTN Length = DevicePathNodeLengthGet (Node);
    // A node shorter than its own header is malformed; with length 0 the walk would stay on the
    // same node forever.
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return NULL;
    }
    if (DevicePathType (Node) == MEDIA_DEVICE_PATH && DevicePathSubType (Node) == MEDIA_PIWG_FW_FILE_DP &&
        Length >= sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
      File = &((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *) Node)->FvFileName;
      break;
    }
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
  if (File == NULL || EFI_ERROR (gBS->HandleProtocol (Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                                                      (VOID **) &Volume)) ||
      Volume == NULL) {
    return NULL;
  }
  EFI_GUID Name;
  // Device path nodes need not be aligned, so the GUID is copied into a local before its address
  // is passed on.
  MemCopy (&Name, File, sizeof (Name));
  VOID *Section = NULL;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR (Volume->ReadSection (Volume, &Name, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size,
                                      &Authentication)) ||
      Section == NULL) {
    return NULL;
  }
  // Size is in bytes and the section need not end in a zero. At most Size / 2 characters are
  // looked at, so 11 bytes allow 5; the extra zeroed character below ends the copy.
  const UINTN Chars = StrnLenS ((const CHAR16 *) Section, Size / sizeof (CHAR16));
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed ((Chars + 1) * sizeof (CHAR16));
  if (Text != NULL) {
    MemCopy (Text, Section, Chars * sizeof (CHAR16));
  }
  PoolFree (Section);
  // An empty name becomes NULL, so the caller falls back to the device path.
  if (Text != NULL && Text[0] == 0) {
    PoolFree (Text);
    Text = NULL;
  }
  return Text;
}

// The short form is the file name from the firmware volume or, without one, the device path text.
// The verbose form lists the fields of the image record, led by the name when there is one.
CHAR16 *LoadedImageProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, &gEfiLoadedImageProtocolGuid, (VOID **) &Image, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Image == NULL) {
    return NULL;
  }
  CHAR16 *Name = FvFileName (Image);
  CHAR16 *Path = Image->FilePath == NULL ? NULL : DevicePathToText (Image->FilePath, TRUE, TRUE);
  CHAR16 *Out = NULL;
  if (!Verbose) {
    if (Name != NULL) {
      Out = Name;
      // Ownership moves to Out; clearing the variable keeps the cleanup at the end from freeing
      // the text being returned.
      Name = NULL;
    } else {
      Out = Path;
      Path = NULL;
    }
  } else {
    // A missing name counts as success and just omits the line. If this append fails, Ok stops the
    // next one from building a text without it.
    BOOLEAN Ok = Name == NULL || DUMP_APPEND (Out, u"  Name..........: %%H%s%%N\r\n", Name);
    CHAR16 *Code = MemoryTypeName (Image->ImageCodeType);
    CHAR16 *Data = MemoryTypeName (Image->ImageDataType);
    // This points into the loaded image and is not a pool copy, so it is not freed with the other
    // texts.
    const CHAR8 *Pdb = Image->ImageBase == NULL ? NULL : (const CHAR8 *) PeCoffLoaderGetPdbPointer (Image->ImageBase);
    Ok = Ok && DUMP_APPEND (Out,
                            u"  Revision......: %%H0x%08x%%N\r\n  ParentHandle..: %%H%x%%N\r\n  SystemTable...: "
                            u"%%H%x%%N\r\n  DeviceHandle..: %%H%x%%N\r\n  FilePath......: %%H%s%%N\r\n  "
                            u"PdbFileName...: %%H%a%%N\r\n  OptionsSize...: %%H%x%%N\r\n  LoadOptions...: "
                            u"%%H%x%%N\r\n  ImageBase.....: %%H%x%%N\r\n  ImageSize.....: %%H%Lx%%N\r\n  "
                            u"CodeType......: %%H%s%%N\r\n  DataType......: %%H%s%%N\r\n  Unload........: %%H%x%%N",
                            Image->Revision, Image->ParentHandle, Image->SystemTable, Image->DeviceHandle, Path, Pdb,
                            Image->LoadOptionsSize, Image->LoadOptions, Image->ImageBase, Image->ImageSize, Code, Data,
                            Image->Unload);
    // MemoryTypeName returns copies, which are no longer needed once the append has formatted
    // them.
    if (Code != NULL) {
      PoolFree (Code);
    }
    if (Data != NULL) {
      PoolFree (Data);
    }
  }
  if (Name != NULL) {
    PoolFree (Name);
  }
  if (Path != NULL) {
    PoolFree (Path);
  }
  return Out;
}

CHAR16 *DevicePathProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DevicePathDump (Handle, Verbose, &gEfiDevicePathProtocolGuid);
}

// This protocol can be installed with a NULL interface, for an image loaded without a device path;
// DevicePathDump then returns NULL.
CHAR16 *LoadedImageDevicePathProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DevicePathDump (Handle, Verbose, &gEfiLoadedImageDevicePathProtocolGuid);
}

CHAR16 *SupportedEfiSpecVersionProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  (VOID) Verbose;  // the same text either way
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *Version = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (Handle, &gEfiDriverSupportedEfiVersionProtocolGuid, (VOID **) &Version);
  ASSERT_EFI_ERROR (Status);
  // Checked again after the assertion, so that a run which continues past it returns NULL.
  if (EFI_ERROR (Status) || Version == NULL) {
    return NULL;
  }
  // The 60 bytes hold 30 characters; "0x" with eight digits and the ending zero needs 11.
  CHAR16 *Out = (CHAR16 *) PoolAllocZeroed (60);
  if (Out != NULL) {
    UnicodeFormat (Out, 60, u"0x%08x", Version->FirmwareVersion);
  }
  return Out;
}
