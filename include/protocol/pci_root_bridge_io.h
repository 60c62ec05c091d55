// The PCI root bridge I/O protocol: memory, I/O and configuration access
// below one host bridge, and the bridge's ACPI address-space descriptors.
// Its GUID is gEfiPciRootBridgeIoProtocolGuid.
#pragma once

#include "uefi/uefi.h"

// Declares a root bridge's access functions with full signatures, together with the records in
// which it reports its address ranges. A transfer takes a width, an address, a count and a buffer;
// memory, I/O and configuration space share that one signature and differ only in the member it is
// called through. For bus-master DMA the order is AllocateBuffer, Map, the transfer, Unmap,
// FreeBuffer. Configuration hands back a byte list that the caller walks descriptor by descriptor
// until the end tag. The low two bits of a width value give the element size, the higher ones the
// addressing mode.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // In the FIFO widths the device address stays put while the buffer advances.
  // EfiPciWidthFifoUint32 is 6; 6 & 3 is 2, so elements are 1 << 2 = 4 bytes.
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  // In the fill widths the device address advances while the same single buffer element is used
  // again, so Buffer needs room for one element only.
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  // A bound, not a width: valid values are below 12.
  EfiPciWidthMaximum,
};

// A configuration address: register 7:0, function 15:8, device 23:16, bus
// 31:24, and the extended register in 63:32 (used when not 0).
#define EFI_PCI_ADDRESS(Bus, Dev, Func, Reg) \
  ((UINT64) ((((UINTN) (Bus)) << 24) | (((UINTN) (Dev)) << 16) | (((UINTN) (Func)) << 8) | ((UINTN) (Reg))))

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                     EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                     UINT64 Address, UINTN Count, VOID *Buffer);
// Reads until the value masked with Mask equals Value or Delay, in units of 100 ns, runs out.
// Result receives the last value read, also on a timeout.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM) (
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINT64 Mask,
    UINT64 Value, UINT64 Delay, UINT64 *Result);
// Count is in elements of Width, so 8 elements of EfiPciWidthUint32 copy 32 bytes.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                       UINT64 DestAddress, UINT64 SrcAddress,
                                                                       UINTN Count);
// NumberOfBytes is in and out: the bridge may map less than asked, and the caller then has to
// handle the rest in further rounds. The device must be given DeviceAddress, which can differ from
// HostAddress. Keep Mapping, since Unmap needs it.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                  UINT32 Operation, VOID *HostAddress,
                                                                  UINTN *NumberOfBytes,
                                                                  EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
// Needed before the processor uses data a device wrote, because the bridge may have to copy it
// back to the host buffer at this point.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                    VOID *Mapping);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                              EFI_ALLOCATE_TYPE Type,
                                                                              EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                              VOID **HostAddress, UINT64 Attributes);
// Takes the page count again, so the caller must remember what it passed to AllocateBuffer.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          UINTN Pages, VOID *HostAddress);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
// Supports tells which attributes can be changed, Attributes which are set now; one of the two
// pointers may be NULL when that answer is not wanted.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                             UINT64 *Supports, UINT64 *Attributes);
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                             UINT64 Attributes, UINT64 *ResourceBase,
                                                                             UINT64 *ResourceLength);
// Resources: ACPI QWORD address-space descriptors ended by an end tag.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                            VOID **Resources);

#pragma pack(push, 1)
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

// Typed in full, yet slot for slot as long as a table of bare pointers: 18 pointers of 8 bytes,
// then SegmentNumber at 144.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // Address here is a value from EFI_PCI_ADDRESS: bus 1, device 2, function 3, register 0x10 gives
  // 0x01020310. Keep Reg at or below 0xFF in the macro, or its upper bits run into the function
  // field.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  UINT32 SegmentNumber;
};

// ACPI QWORD address-space descriptor (tag 0x8A, 46 bytes) and end tag.
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;      // 0x8A
  // Counts the bytes after itself: 46 - 3 = 43 = 0x2B. The next descriptor therefore starts at Len
  // + 3.
  UINT16 Len;      // 0x2B
  UINT8 ResType;   // 0 memory, 1 I/O, 2 bus numbers
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  // Inclusive: a range from 0x80000000 to 0x8FFFFFFF has an AddrLen of 0x10000000.
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};

// Only 2 bytes long, so test Desc before reading a list element as a 46-byte descriptor.
struct EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;  // 0x79
  UINT8 Checksum;
};
#pragma pack(pop)
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24);
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
static_assert (sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);

#define ACPI_ADDRESS_SPACE_DESCRIPTOR 0x8A
#define ACPI_END_TAG_DESCRIPTOR 0x79
#define ACPI_ADDRESS_SPACE_TYPE_MEM 0
#define ACPI_ADDRESS_SPACE_TYPE_IO 1
#define ACPI_ADDRESS_SPACE_TYPE_BUS 2
