// Block ranges of a mapped device as the hex editor's source.
#include "shell/debug/hexedit/disk_image.h"

#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/block_io.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/lib/shell_lib.h"

// Moves a block range between a mapped device and the hex buffer. Reading resolves the mapping to
// a block I/O interface, checks the range, reads it into an aligned temporary buffer, and only
// then replaces the editor's lines and the range recorded here. Saving goes the other way through
// the same helpers and clears the buffer's modified flag once the write has succeeded.
HEX_DISK_IMAGE gHexDiskImage;

namespace {

// The block I/O interface of the device a mapping names.
EFI_STATUS DiskOpen (const CHAR16 *DeviceName, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  // A NULL name and an unknown mapping both end as EFI_INVALID_PARAMETER, the code
  // HexDiskImageRead turns into its "Cannot Find Device" text.
  const EFI_DEVICE_PATH_PROTOCOL *Path =
      DeviceName != NULL ? gEfiShellProtocol->GetDevicePathFromMap (DeviceName) : NULL;
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathDuplicate (Path);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // LocateDevicePath moves the pointer it is given along the path, so Copy has to keep the start
  // for PoolFree.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Copy;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Rest, &Handle);
  PoolFree (Copy);
  if (!EFI_ERROR (Status)) {
    // An interface opened with GET_PROTOCOL needs no matching CloseProtocol.
    Status = gBS->OpenProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **) BlockIo, gImageHandle, NULL,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  return Status;
}

// A zero-filled pool buffer of Size bytes with a start aligned for the
// device; *Allocation is what to free.
UINT8 *AlignedBuffer (const EFI_BLOCK_IO_MEDIA *Media, UINTN Size, VOID **Allocation) {
  // An IoAlign of 0 or 1 means no requirement; using 1 also keeps the remainder below from
  // dividing by zero.
  UINTN Align = Media->IoAlign > 1 ? Media->IoAlign : 1;
  *Allocation = PoolAllocZeroed (Size + Align);
  if (*Allocation == NULL) {
    return NULL;
  }
  UINTN Start = (UINTN) *Allocation;
  // With Align 0x200 a start of 0x1008 moves up by 0x1F8 to 0x1200. The outer remainder turns a
  // full Align into 0 for a start that is already aligned.
  return (UINT8 *) (Start + (Align - Start % Align) % Align);
}

// The bytes of Blocks blocks, or 0 when that does not fit a count.
UINTN RangeBytes (const EFI_BLOCK_IO_MEDIA *Media, UINTN Blocks) {
  // Dividing first finds an overflow without computing it. Zero blocks also give 0, so callers
  // treat 0 as an error only when Size is not 0.
  if (Media->BlockSize == 0 || Blocks > (MAX_UINTN - 64) / Media->BlockSize) {
    return 0;
  }
  return Blocks * Media->BlockSize;
}

// Joins the status text, the log entry and the return code, so a failing read can leave in one
// statement.
EFI_STATUS Fail (const CHAR16 *Text, EFI_STATUS Status) {
  StatusBarSetStatusString (Text);
  DEBUG ((DEBUG_INFO, "hexedit: disk: %s (%r)\n", Text, Status));
  return Status;
}

}  // namespace

// The new data is read completely before the old lines are freed, so an unknown device, a bad
// range or a read error leaves the previous bytes in place. SourceKind is set to disk even then.
EFI_STATUS HexDiskImageRead (const CHAR16 *DeviceName, UINT64 Offset, UINTN Size, BOOLEAN Recover) {
  gHexBuffer.SourceKind = kHexSourceDisk;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = DiskOpen (DeviceName, &BlockIo);
  if (Status == EFI_INVALID_PARAMETER) {
    return Fail (u"Cannot Find Device", EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR (Status)) {
    return Fail (u"Read Disk Failed", Status);
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  UINTN Bytes = RangeBytes (Media, Size);
  // Offset + Size is compared without the sum, which could wrap.
  if (Offset > Media->LastBlock || Size > Media->LastBlock - Offset + 1 || (Size != 0 && Bytes == 0)) {
    return Fail (u"Invalid Offset + Size", EFI_LOAD_ERROR);
  }
  VOID *Allocation = NULL;
  UINT8 *Buffer = AlignedBuffer (Media, Bytes, &Allocation);
  if (Buffer == NULL) {
    return Fail (u"Read Disk Failed", EFI_OUT_OF_RESOURCES);
  }
  // A range of no blocks skips the device and gives an empty buffer.
  if (Bytes != 0) {
    Status = BlockIo->ReadBlocks (BlockIo, Media->MediaId, Offset, Bytes, Buffer);
    if (EFI_ERROR (Status)) {
      PoolFree (Allocation);
      return Fail (u"Read Disk Failed", EFI_LOAD_ERROR);
    }
  }
  HexBufferImageFreeLines ();
  Status = HexBufferImageFromBytes (Buffer, Bytes);
  PoolFree (Allocation);
  if (EFI_ERROR (Status)) {
    return Fail (u"Read Disk Failed", Status);
  }
  // The name is copied before the old one is freed, because DeviceName may be gHexDiskImage.Name
  // itself.
  CHAR16 *Name = (CHAR16 *) PoolAllocCopy (StrSize (DeviceName), DeviceName);
  if (Name == NULL) {
    return Fail (u"Read Disk Failed", EFI_OUT_OF_RESOURCES);
  }
  if (gHexDiskImage.Name != NULL) {
    PoolFree (gHexDiskImage.Name);
  }
  gHexDiskImage = {Name, Media->BlockSize, Size, Offset};
  Status = HexBufferImageReadEnd (kHexSourceDisk, Recover);
  return EFI_ERROR (Status) ? Fail (u"Read Disk Failed", EFI_OUT_OF_RESOURCES) : EFI_SUCCESS;
}

EFI_STATUS HexDiskImageSave (const CHAR16 *DeviceName, UINT64 Offset, UINTN Size) {
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = DiskOpen (DeviceName, &BlockIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  UINTN Bytes = RangeBytes (Media, Size);
  if (Size != 0 && Bytes == 0) {
    return EFI_LOAD_ERROR;
  }
  // The zero fill is the padding: if 12 bytes remain of a 512-byte block, the other 500 are
  // written as zeros.
  VOID *Allocation = NULL;
  UINT8 *Buffer = AlignedBuffer (Media, Bytes, &Allocation);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  HexBufferImageToBytes (Buffer, Bytes);
  Status = Bytes != 0 ? BlockIo->WriteBlocks (BlockIo, Media->MediaId, Offset, Bytes, Buffer) : EFI_SUCCESS;
  PoolFree (Allocation);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_WARN, "hexedit: disk write at block %lu: %r\n", Offset, Status));
    return EFI_LOAD_ERROR;
  }
  // Cleared only after a successful write, so a failed save can be tried again instead of
  // returning early as unmodified.
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

VOID HexDiskImageCleanup (VOID) {
  if (gHexDiskImage.Name != NULL) {
    PoolFree (gHexDiskImage.Name);
  }
  // Clearing the pointer lets a second cleanup, or a later read, find no name to free.
  gHexDiskImage = HEX_DISK_IMAGE{};
}
