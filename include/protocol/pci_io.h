// PCI I/O of one function and the root bridge's I/O: configuration, memory
// and I/O access, location, attributes and resources.
#pragma once

#include "uefi/uefi.h"

// Describes two firmware interfaces for PCI: one for a single function and one for the root bridge
// above it. Both structs mirror the published slot order; members declared as VOID * only hold
// their place and cannot be called without a cast, while the typed ones can be called directly.
// For a function, a caller reads configuration space through Pci.Read and asks GetLocation where
// it sits. For a root bridge, Configuration returns a list of address descriptors in the packed
// layout at the end.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  // The value is the base-2 logarithm of the access size: 1 << 0 is 1 byte, 1 << 3 is 8 bytes.
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
};

struct EFI_PCI_IO_PROTOCOL;
// Count is in units of Width, not bytes: EfiPciIoWidthUint32 with Count 16 moves 64 bytes, and
// Buffer must hold that many.
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG) (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT32 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION) (EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber,
                                                               UINTN *BusNumber, UINTN *DeviceNumber,
                                                               UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// Same size as the typed pair above, 16 bytes, so the members after it keep their offsets.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  VOID *Read;
  VOID *Write;
};

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
// PollMem and PollIo take 16 bytes, Mem and Io 16 each: 16 + 32 = 48.
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert (OFFSET_OF (EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert (sizeof (EFI_PCI_IO_PROTOCOL) == 160);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                             UINT64 *Supports, UINT64 *Attributes);
// Resources is an ACPI resource list the bridge owns.
typedef EFI_STATUS (EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION) (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                            VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  VOID *SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // A 4-byte field in the last slot; the struct is not packed, so its size is rounded up to 152.
  UINT32 SegmentNumber;
};
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, GetAttributes) == 120);
static_assert (OFFSET_OF (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);

// The ACPI QWORD address space descriptor of the resource list.
#pragma pack(push, 1)
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;  // 0x8A
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
#pragma pack(pop)
// Without packing, Len would move to offset 2 and the first UINT64 to 8, giving 48 bytes instead
// of 1 + 2 + 3 + 5 * 8 = 46 and misreading the list.
static_assert (sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
