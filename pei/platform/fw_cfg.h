// Access to the hypervisor's configuration interface (fw_cfg) from the PEI
// phase: the probe, item selection, the port and DMA transports, the file
// directory lookup and the parsers of small text files.
//
// The directory lookup reads through a transport given by the caller, so a
// DXE image with its own select and read routines looks files up alike.
#pragma once

#include "uefi/types.h"

#define FW_CFG_SELECTOR_PORT  0x510
#define FW_CFG_DATA_PORT      0x511
#define FW_CFG_DMA_HIGH_PORT  0x514
#define FW_CFG_DMA_LOW_PORT   0x518

#define FW_CFG_ITEM_SIGNATURE       0x0000
#define FW_CFG_ITEM_INTERFACE_ID    0x0001
#define FW_CFG_ITEM_BOOT_CPU_COUNT  0x0005
#define FW_CFG_ITEM_FILE_DIR        0x0019

#define FW_CFG_QEMU_SIGNATURE  0x554D4551  // "QEMU" read little-endian
#define FW_CFG_F_DMA           0x00000002

#define FW_CFG_DMA_CTL_ERROR   0x00000001
#define FW_CFG_DMA_CTL_READ    0x00000002

// Bytes of a file name in a directory entry, its NUL included.
#define FW_CFG_FILE_NAME_SIZE  56

#pragma pack(push, 1)
// The DMA descriptor; every field big-endian.
struct FW_CFG_DMA_ACCESS {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
};
// One row of the file directory; numbers big-endian.
struct FW_CFG_FILE {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  CHAR8 Name[FW_CFG_FILE_NAME_SIZE];
};
#pragma pack(pop)
static_assert (sizeof (FW_CFG_DMA_ACCESS) == 16);
static_assert (OFFSET_OF (FW_CFG_DMA_ACCESS, Address) == 8);
static_assert (sizeof (FW_CFG_FILE) == 64);
static_assert (OFFSET_OF (FW_CFG_FILE, Name) == 8);

// The select and read routines a lookup goes through.  Reads continue where
// the previous read of the selected item stopped.
struct QEMU_FW_CFG_TRANSPORT {
  VOID (*SetSelector) (UINT16 Key);
  VOID (*ReadData) (UINTN Size, VOID *Buffer);
};

// Module state, one copy per image; QemuFwCfgInitialize sets both.
extern BOOLEAN FwCfgSupported;
extern BOOLEAN FwCfgDmaSupported;

// The probe: decides whether the interface is present and whether DMA may
// be used (never in an SEV guest).  Run once before any other routine.
VOID QemuFwCfgInitialize (VOID);

// Writes Key to the selector port (with an info-level line).
VOID QemuFwCfgSetSelector (UINT16 Key);

// Reads Size bytes of the selected item into Buffer; zeros when the
// interface is absent.
VOID QemuFwCfgReadData (UINTN Size, VOID *Buffer);

// Four bytes of the selected item as a little-endian value.
UINT32 QemuFwCfgReadUint32 (VOID);

// The PEI transport: DMA when offered and Size fits its 32-bit length, the
// data port otherwise.  A DMA error is an assertion.
VOID QemuFwCfgPeiReadBytes (UINTN Size, VOID *Buffer);

// Finds the directory entry named Name (compared byte for byte, never past
// the entry's 56 name bytes) and returns its key and size.  EFI_NOT_FOUND
// when no entry carries the name.  The directory is outside input: its
// count is bounded by the number of keys a selector can name.  Leaves the
// directory item selected.
EFI_STATUS QemuFwCfgLocateItem (const QEMU_FW_CFG_TRANSPORT &Transport, const CHAR8 *Name, UINT16 *Key,
                                UINTN *Size);

// The same through the PEI transport; EFI_UNSUPPORTED without the interface.
EFI_STATUS QemuFwCfgLocateItem (const CHAR8 *Name, UINT16 *Key, UINTN *Size);

// Reads the file Name as a NUL-terminated string into Buffer.  On entry
// *Capacity is the buffer size; on success the bytes used, the NUL
// included.  EFI_PROTOCOL_ERROR when the file, with a NUL, does not fit.
// The caller checks FwCfgSupported first.
EFI_STATUS FwCfgReadFileAsString (const CHAR8 *Name, UINTN *Capacity, CHAR8 *Buffer);

// Removes one trailing "\r\n" or "\n" from a string of *Size bytes (the NUL
// counted).
VOID FwCfgTrimNewline (UINTN *Size, CHAR8 *Buffer);

// The file Name as a boolean word ("true", "yes", "y", "enable", "enabled",
// "1" and their opposites, letters in any case).  EFI_PROTOCOL_ERROR for
// anything else, *Value untouched.
EFI_STATUS FwCfgParseBool (const CHAR8 *Name, BOOLEAN *Value);

// The file Name as a decimal number of at most 32 bits, after optional
// blanks and leading zeros, with one line end allowed.  EFI_UNSUPPORTED
// without the interface or on 64-bit overflow, EFI_PROTOCOL_ERROR for a
// malformed text or a value above 0xFFFFFFFF.
EFI_STATUS FwCfgParseDecimal (const CHAR8 *Name, UINT64 *Value);
