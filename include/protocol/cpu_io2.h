// The CPU I/O 2 protocol: processor memory and I/O port access.  Its GUID is
// gEfiCpuIo2ProtocolGuid.
#pragma once

#include "uefi/uefi.h"

// Describes access to processor memory and I/O ports through one function type, used for a read
// and a write in each space. The width sets both the element size and the stepping: plain widths
// advance address and buffer, Fifo widths hold the address, and Fill widths hold the buffer.
enum EFI_CPU_IO_PROTOCOL_WIDTH : UINT32 {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
  EfiCpuIoWidthFifoUint8,
  EfiCpuIoWidthFifoUint16,
  EfiCpuIoWidthFifoUint32,
  EfiCpuIoWidthFifoUint64,
  EfiCpuIoWidthFillUint8,
  EfiCpuIoWidthFillUint16,
  EfiCpuIoWidthFillUint32,
  EfiCpuIoWidthFillUint64,
  // One past the last usable width, so valid values are below 12.
  EfiCpuIoWidthMaximum,
};

struct EFI_CPU_IO2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_CPU_IO_PROTOCOL_IO_MEM) (EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                                         UINT64 Address, UINTN Count, VOID *Buffer);

#pragma pack(push, 1)
struct EFI_CPU_IO_PROTOCOL_ACCESS {
  EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  EFI_CPU_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_CPU_IO2_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
#pragma pack(pop)
static_assert (sizeof (EFI_CPU_IO2_PROTOCOL) == 32);
