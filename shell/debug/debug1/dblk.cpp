// dblk: hex-dumps up to 16 blocks of a block device named by its mapping.
#include "protocol/block_io.h"
#include "shell/debug/debug1/debug1.h"

namespace {

// Must match row 558, which takes the LBA, the byte count and the protocol pointer in that order.
constexpr EFI_STRING_ID STR_DBLK_HEADER = 558;

constexpr UINT64 kMostBlocks = 16;

// Checks the arguments, turns the mapping into a block device handle, reads all blocks with one
// call into an aligned buffer and dumps it.
SHELL_STATUS DblkRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"dblk";
  // The name counts as an entry, so the device is required and the LBA and block count are
  // optional.
  if (Debug1ArgumentCount (Cmd, Package, 2, 4) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  const CHAR16 *Device = ParamPackageGetRaw (Package, 1);
  const CHAR16 *LbaText = ParamPackageGetRaw (Package, 2);
  const CHAR16 *CountText = ParamPackageGetRaw (Package, 3);
  UINT64 Lba = 0, Blocks = 1;
  // A bad LBA does not return at once, so a bad count on the same line is reported too. Both
  // numbers are hexadecimal.
  if (LbaText != NULL &&
      (!ShellIsNumberText (LbaText, TRUE, FALSE) || EFI_ERROR (ShellParseUint64 (LbaText, &Lba, TRUE, FALSE)))) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, LbaText);
    Status = SHELL_INVALID_PARAMETER;
  }
  if (CountText != NULL) {
    if (!ShellIsNumberText (CountText, TRUE, FALSE) ||
        EFI_ERROR (ShellParseUint64 (CountText, &Blocks, TRUE, FALSE)) || Blocks == 0) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, CountText);
      Status = SHELL_INVALID_PARAMETER;
    } else if (Blocks > kMostBlocks) {
      // Too large a count is cut down rather than refused: 20, which is 32 blocks, reads 16.
      Blocks = kMostBlocks;
    }
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }

  const EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromMap (Device);
  if (Path == NULL) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, Device);
    return SHELL_INVALID_PARAMETER;
  }
  // LocateDevicePath moves this pointer on to the unmatched rest of the path, so it gets a
  // variable of its own.
  EFI_DEVICE_PATH_PROTOCOL *Rest = (EFI_DEVICE_PATH_PROTOCOL *) Path;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Found = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Rest, &Handle);
  if (Found == EFI_NOT_FOUND) {
    DEBUG1_PRINT (STR_GEN_MAP_PROTOCOL, Cmd, Device, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR (Found) || EFI_ERROR (gBS->OpenProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **) &BlockIo,
                                                         gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // A driver that asks for no alignment means byte alignment.
  if (Media->IoAlign == 0) {
    Media->IoAlign = 1;
  }
  UINTN Align = Media->IoAlign;
  // Blocks is between 1 and 16 here, so the narrowing loses nothing.
  UINTN ByteCount = (UINTN) Media->BlockSize * (UINT8) Blocks;
  POOL_GUARD Allocation;
  UINT8 *Buffer = NULL;
  if (ByteCount != 0) {
    // The extra Align bytes leave room to move the start up to an aligned address.
    Allocation.Buffer = PoolAllocZeroed (ByteCount + Align);
    if (Allocation.Buffer == NULL) {
      gBS->CloseProtocol (Handle, &gEfiBlockIoProtocolGuid, gImageHandle, NULL);
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Start = (UINTN) Allocation.Buffer;
    // With Align 512 and Start 0x1018, the remainder is 24 and the start moves up by 488 to
    // 0x1200. The outer remainder keeps an aligned start where it is. Allocation still holds the
    // address to free.
    Buffer = (UINT8 *) (Start + (Align - Start % Align) % Align);
  } else {
    ShellPrintAt (-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", Media->BlockSize, (UINT32) Blocks);
  }
  EFI_STATUS Read = BlockIo->ReadBlocks (BlockIo, Media->MediaId, Lba, ByteCount, Buffer);
  // Buffer is still NULL for a block size of 0, which therefore ends in the read error.
  if (!EFI_ERROR (Read) && Buffer != NULL) {
    DEBUG1_PRINT (STR_DBLK_HEADER, Lba, ByteCount, BlockIo);
    PrintHexDump (2, 0, ByteCount, Buffer);
  } else {
    DEBUG ((DEBUG_INFO, "dblk: reading %Lu blocks at 0x%Lx: %r\n", Blocks, Lba, Read));
    DEBUG1_PRINT (STR_GEN_FILE_READ_FAIL, Cmd, u"BlockIo");
    Status = SHELL_DEVICE_ERROR;
  }
  // Reached after both a good and a failed read; the out-of-memory return above closes the
  // protocol itself.
  gBS->CloseProtocol (Handle, &gEfiBlockIoProtocolGuid, gImageHandle, NULL);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI DblkCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"dblk", gDebug1EmptyParams, TRUE, DblkRun);
}
