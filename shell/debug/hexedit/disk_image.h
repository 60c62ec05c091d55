// The hex editor's block-device source: a range of blocks of a device
// named by its shell mapping, read into the buffer and written back.
#pragma once

#include "shell/debug/hexedit/buffer_image.h"

struct HEX_DISK_IMAGE {
  CHAR16 *Name;      // the mapping name, owned
  UINTN BlockSize;
  UINTN Size;        // blocks in the buffer
  UINT64 Offset;     // first block
};

extern HEX_DISK_IMAGE gHexDiskImage;

// Replaces the buffer with Size blocks from block Offset of DeviceName.
// With Recover (going back after a failed open) the "Lines Read" text is
// not set and the selection stays.  Failures set their status text.
EFI_STATUS HexDiskImageRead (const CHAR16 *DeviceName, UINT64 Offset, UINTN Size, BOOLEAN Recover);
// Writes the buffer over the range it was read from: shorter data is
// padded with zeros, lines beyond the range are dropped.  Nothing is
// written when the buffer is unmodified.
EFI_STATUS HexDiskImageSave (const CHAR16 *DeviceName, UINT64 Offset, UINTN Size);
VOID HexDiskImageCleanup (VOID);
