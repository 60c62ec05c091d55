// The serial I/O protocol: one serial port's line settings and data.  Its
// GUID is gEfiSerialIoProtocolGuid.
#pragma once

#include "uefi/uefi.h"

// Describes a serial port as a function table plus a pointer to its current settings. A caller
// sets the line through SetAttributes, moves bytes with Write and Read, and looks at Mode to see
// what is in force. The enums are 32 bits wide to match the fields of SERIAL_IO_MODE, and their
// zero values ask for the device's default.
enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity,
};

enum EFI_STOP_BITS_TYPE : UINT32 {
  DefaultStopBits,
  OneStopBit,
  OneFiveStopBits,
  TwoStopBits,
};

struct EFI_SERIAL_IO_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SERIAL_RESET) (EFI_SERIAL_IO_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_SET_ATTRIBUTES) (EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                                       UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                                       EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                                       EFI_STOP_BITS_TYPE StopBits);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_SET_CONTROL_BITS) (EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_GET_CONTROL_BITS) (EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
// BufferSize is in and out: it returns the bytes actually moved, which after a timeout can be
// fewer than requested, so a caller continues from there.
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_WRITE) (EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_READ) (EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

#pragma pack(push, 1)
struct SERIAL_IO_MODE {
  // Tells which control bits the port supports, not their present state; GetControl reads that.
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  // Takes the place of the alignment gap that packing removes; without it Reset would sit at
  // offset 4 instead of 8.
  UINT32 Pad;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  SERIAL_IO_MODE *Mode;
};
#pragma pack(pop)
static_assert (sizeof (SERIAL_IO_MODE) == 32);
static_assert (OFFSET_OF (EFI_SERIAL_IO_PROTOCOL, SetAttributes) == 16);
static_assert (OFFSET_OF (EFI_SERIAL_IO_PROTOCOL, Mode) == 56);
