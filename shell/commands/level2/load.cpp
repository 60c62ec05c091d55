// The load command: driver images loaded from files and started, and then
// every controller connected so that the new drivers bind.
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "shell/commands/level2/level2.h"

namespace {

// The entry with a NULL name ends the table, so new flags go before it.
const ParamItem kLoadParams[] = {{u"-nc", ParamFlag}, {NULL, ParamKindEnd}};

// Works on a snapshot of all handles. Handles created while connecting are not in it, but the
// recursive flag makes ConnectController go on to the child controllers it produces. If the
// snapshot cannot be taken, nothing is connected and the load still counts as done.
VOID ConnectEverything (VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A controller no driver takes is no failure of the load.
    (VOID) gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
  }
  PoolFree (Handles);
}

}  // namespace

EFI_STATUS LoadDriverImage (const CHAR16 *FileName, BOOLEAN Connect) {
  EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromFilePath (FileName);
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = NULL;
  // With no source buffer given, LoadImage reads the file through the device path.
  EFI_STATUS Status = gBS->LoadImage (FALSE, gImageHandle, Path, NULL, 0, &Image);
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    // On a security violation LoadImage can still hand back a valid image handle, which has to be
    // unloaded. Other load errors leave no image behind.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage (Image);
    }
    LEVEL2_PRINT (L2_LOAD_NOT_IMAGE, FileName);
    return Status;
  }
  // The memory type of the image's code tells drivers from applications: boot service and runtime
  // drivers are accepted, while an application is loaded as loader code and is refused before it
  // can run.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->OpenProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded, gImageHandle, NULL,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status) || Loaded == NULL ||
      (Loaded->ImageCodeType != EfiBootServicesCode && Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    LEVEL2_PRINT (L2_LOAD_NOT_DRIVER, FileName);
    // An image never started is ended by unloading it.
    gBS->UnloadImage (Image);
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->StartImage (Image, NULL, NULL);
  // Boot services unload a driver whose entry point returns an error, so neither Image nor Loaded
  // is touched on this path.
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_LOAD_START_ERROR, FileName, Status);
    return Status;
  }
  LEVEL2_PRINT (L2_LOAD_LOADED, FileName, (UINT64) (UINTN) Loaded->ImageBase, Status);
  // Connecting happens per image, so a command naming two drivers connects everything twice unless
  // -nc is given.
  if (Connect) {
    ConnectEverything ();
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI LoadCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"load", kLoadParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (1) == NULL) {
    LEVEL2_PRINT (L2_TOO_FEW, u"load");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Connect = !Params.Has (u"-nc");
  // Only whether a load failed matters for the result. One failing file does not stop the ones
  // after it.
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  // Raw (0) is the command name, so files start at 1. Each argument may be a pattern that expands
  // to several files.
  for (UINTN Index = 1; Params.Raw (Index) != NULL; Index++) {
    LEVEL2_FILE_LIST List;
    if (EFI_ERROR (ShellFileListOpen (Params.Raw (Index), EFI_FILE_MODE_READ, List.Out ())) ||
        Level2FileCount (List.Get ()) == 0) {
      LEVEL2_PRINT (L2_FILE_NOT_FOUND, u"load", Params.Raw (Index));
      Result = SHELL_NOT_FOUND;
      continue;
    }
    LEVEL2_FOR_EACH_FILE (Node, List.Get ()) {
      if (Level2IsDirectory (Node)) {
        continue;
      }
      EFI_STATUS Status = LoadDriverImage (Node->FullName, Connect);
      if (EFI_ERROR (Status) && !EFI_ERROR (FirstFailure)) {
        FirstFailure = Status;
      }
    }
  }
  // A missing file takes precedence: if one argument is not found and another fails to load, the
  // result stays SHELL_NOT_FOUND. SHELL_DEVICE_ERROR is used only when every argument matched
  // something.
  if (EFI_ERROR (FirstFailure) && Result == SHELL_SUCCESS) {
    Result = SHELL_DEVICE_ERROR;
  }
  return Result;
}
