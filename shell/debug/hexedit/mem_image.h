// The hex editor's memory source: a range of physical memory read into
// the buffer and written back through the platform's CPU I/O interface,
// one byte at a time.
#pragma once

#include "protocol/cpu_io2.h"
#include "shell/debug/hexedit/buffer_image.h"

struct HEX_MEM_IMAGE {
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  UINTN Offset;
  UINTN Size;
};

extern HEX_MEM_IMAGE gHexMemImage;

// Finds the CPU I/O interface, once when the editor starts.
EFI_STATUS HexMemImageInit (VOID);
// Replaces the buffer with Size bytes at Offset; a range that cannot be
// read leaves the previous buffer and sets "Memory Specified Not
// Accessible".
EFI_STATUS HexMemImageRead (UINTN Offset, UINTN Size, BOOLEAN Recover);
// Writes the buffer over Size bytes at Offset (zero-padded); nothing when
// the buffer is unmodified.
EFI_STATUS HexMemImageSave (UINTN Offset, UINTN Size);
VOID HexMemImageCleanup (VOID);
