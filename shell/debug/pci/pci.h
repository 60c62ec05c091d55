// The pci command's parts: the class-name tables and the common-header
// decoder, the PCI Express capability decoder, and the view of one
// function's configuration space they read through.
#pragma once

#include "base/byte_reader.h"
#include "shell/debug/debug1/debug1.h"

// One function's configuration space as read: the 256-byte header part and,
// when the function has PCI Express extended space, its 3840 bytes.  Every
// field is read through the bounded reader, so a decoder whose offsets come
// from the device never reads outside what was copied.
struct PCI_SPACE {
  const UINT8 *Low = NULL;  // 256 bytes
  const UINT8 *Ext = NULL;  // 3840 bytes at configuration offset 0x100, or NULL
  UINTN Size () const { return Ext != NULL ? 0x1000 : 0x100; }
  // Width bytes at configuration offset Offset; 0 when outside the copy.
  UINT64 Read (UINTN Offset, UINTN Width) const;
  UINT8 Read8 (UINTN Offset) const { return (UINT8) Read (Offset, 1); }
  UINT16 Read16 (UINTN Offset) const { return (UINT16) Read (Offset, 2); }
  UINT32 Read32 (UINTN Offset) const { return (UINT32) Read (Offset, 4); }
  // The bytes from Offset, and how many of Length of them were copied.
  const UINT8 *Bytes (UINTN Offset, UINTN Length, UINTN *Available) const;
};

struct PciClassEntry {
  UINT8 Code;
  const CHAR16 *Name;  // NULL ends a table
  const PciClassEntry *Lower;
};

extern const PciClassEntry gPciBaseClasses[];

// Prints "base - sub" or, with IncludeInterface, "base - sub - interface"
// for the class code at ClassCode (configuration bytes 9, 10, 11).
VOID PciPrintClass (const UINT8 *ClassCode, BOOLEAN IncludeInterface);

// Decodes the registers every header type shares.
VOID PciExplainCommonHeader (const PCI_SPACE &Space);

// The offset of the PCI Express capability in the standard list, or 0.
UINTN PciExpressCapabilityFind (const PCI_SPACE &Space);

// Decodes the PCI Express capability at CapOffset and the extended
// capabilities (only ID Filter unless it is 0xFFFF).
VOID PciExpressExplain (const PCI_SPACE &Space, UINTN CapOffset, UINT16 Filter);
