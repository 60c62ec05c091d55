// Physical memory as the hex editor's source.
#include "shell/debug/hexedit/mem_image.h"

#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/debug/editors/editor_bars.h"

HEX_MEM_IMAGE gHexMemImage;

namespace {

// Hands the status back unchanged so that a caller can report and return in one statement.
EFI_STATUS Fail (const CHAR16 *Text, EFI_STATUS Status) {
  StatusBarSetStatusString (Text);
  DEBUG ((DEBUG_INFO, "hexedit: memory: %s (%r)\n", Text, Status));
  return Status;
}

}  // namespace

EFI_STATUS HexMemImageInit (VOID) {
  // CpuIo stays NULL when the lookup fails, which the read and save functions test for before
  // using it.
  gHexMemImage = HEX_MEM_IMAGE{};
  return gBS->LocateProtocol (&gEfiCpuIo2ProtocolGuid, NULL, (VOID **) &gHexMemImage.CpuIo);
}

EFI_STATUS HexMemImageRead (UINTN Offset, UINTN Size, BOOLEAN Recover) {
  // Set ahead of every step that can fail, so even a failed read leaves the buffer marked as
  // memory.
  gHexBuffer.SourceKind = kHexSourceMemory;
  // The extra byte keeps the request above zero when Size is 0.
  UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (Size + 1);
  if (Buffer == NULL) {
    return Fail (u"Read Memory Failed", EFI_OUT_OF_RESOURCES);
  }
  EFI_CPU_IO2_PROTOCOL *CpuIo = gHexMemImage.CpuIo;
  // The range is read into a separate block first, so a failure here leaves the old lines
  // untouched. An empty range needs no interface.
  if (Size != 0 && (CpuIo == NULL || EFI_ERROR (CpuIo->Mem.Read (CpuIo, EfiCpuIoWidthUint8, Offset, Size, Buffer)))) {
    PoolFree (Buffer);
    return Fail (u"Memory Specified Not Accessible", EFI_LOAD_ERROR);
  }
  // From here on the old lines are gone, whatever happens below.
  HexBufferImageFreeLines ();
  EFI_STATUS Status = HexBufferImageFromBytes (Buffer, Size);
  PoolFree (Buffer);
  if (EFI_ERROR (Status)) {
    return Fail (u"Read Memory Failed", Status);
  }
  gHexMemImage.Offset = Offset;
  gHexMemImage.Size = Size;
  Status = HexBufferImageReadEnd (kHexSourceMemory, Recover);
  return EFI_ERROR (Status) ? Fail (u"Read Memory Failed", EFI_OUT_OF_RESOURCES) : EFI_SUCCESS;
}

EFI_STATUS HexMemImageSave (UINTN Offset, UINTN Size) {
  // Leaving early matters for device registers, where even writing back the same value can have an
  // effect.
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (Size + 1);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  HexBufferImageToBytes (Buffer, Size);
  EFI_CPU_IO2_PROTOCOL *CpuIo = gHexMemImage.CpuIo;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Size != 0) {
    Status = CpuIo == NULL ? EFI_NOT_FOUND : CpuIo->Mem.Write (CpuIo, EfiCpuIoWidthUint8, Offset, Size, Buffer);
  }
  PoolFree (Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_WARN, "hexedit: memory write at %lx: %r\n", (UINT64) Offset, Status));
    return EFI_LOAD_ERROR;
  }
  // Cleared only after a successful write, so a failed save still counts as unsaved.
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

VOID HexMemImageCleanup (VOID) { gHexMemImage = HEX_MEM_IMAGE{}; }
