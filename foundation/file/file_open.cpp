// Opening a file by its device path.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/uefi/uefi_lib.h"

EFI_STATUS EFIAPI FileOpenByDevicePath (EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **FileHandle,
                                        UINT64 OpenMode, UINT64 Attributes) {
  if (FilePath == NULL || *FilePath == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_HANDLE Device = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, FilePath, &Device);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  Status = gBS->OpenProtocol (Device, &gEfiSimpleFileSystemProtocolGuid, (VOID **) &FileSystem, gImageHandle, NULL,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Current = NULL;
  Status = FileSystem->OpenVolume (FileSystem, &Current);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  while (!IsDevicePathEnd (*FilePath)) {
    UINTN Length = DevicePathNodeLengthGet (*FilePath);
    if (DevicePathType (*FilePath) != MEDIA_DEVICE_PATH || DevicePathSubType (*FilePath) != MEDIA_FILEPATH_DP ||
        Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      Current->Close (Current);
      return EFI_INVALID_PARAMETER;
    }
    // The name is copied out of the node: nodes may sit at odd addresses,
    // and a name that does not end inside its node ends here.
    UINTN NameBytes = (Length - sizeof (EFI_DEVICE_PATH_PROTOCOL)) & ~(UINTN) 1;
    CHAR16 *Name = (CHAR16 *) PoolAllocZeroed (NameBytes + sizeof (CHAR16));
    if (Name == NULL) {
      Current->Close (Current);
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy (Name, (UINT8 *) *FilePath + sizeof (EFI_DEVICE_PATH_PROTOCOL), NameBytes);
    EFI_FILE_PROTOCOL *Next = NULL;
    Status = Current->Open (Current, &Next, Name, OpenMode, Attributes);
    PoolFree (Name);
    // Each directory is closed once the next level is open (or failed).
    Current->Close (Current);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Current = Next;
    *FilePath = DevicePathNextNode (*FilePath);
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}
