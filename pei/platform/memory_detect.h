// Boardinit's memory detection: RAM sizes from CMOS, RAM above 4 GiB from
// fw_cfg's "etc/e820", the first address above RAM, hot-plug memory and
// the 64-bit PCI window, the physical address width, the cap on permanent
// PEI memory and the uncached 32-bit PCI hole.
//
// The configuration tokens these feed are the caller's: results come back
// through out-parameters.
#pragma once

#include "uefi/types.h"

#define CMOS_SHUTDOWN_STATUS 0x0F

// One CMOS byte (index port 0x70, data port 0x71).
UINT8 CmosRead8 (UINT8 Index);
VOID CmosWrite8 (UINT8 Index, UINT8 Value);

// RAM below 4 GiB (CMOS 0x34/0x35 plus 16 MiB; where no RTC answers, both
// reading 0xFF, the end of RAM below 4 GiB in "etc/e820") and above it
// (0x5B-0x5D).
UINT32 GetSystemMemorySizeBelow4gb (VOID);
UINT64 GetSystemMemorySizeAbove4gb (VOID);

// With MaxAddress: the highest end of an e820 RAM record at or above 4 GiB
// (4 GiB when there is none).  Without it: a system-memory resource HOB
// for each such record, cut to whole pages.  The lookup's failure, or
// EFI_PROTOCOL_ERROR for a file that is no whole number of 20-byte records.
EFI_STATUS ScanOrAdd64BitE820Ram (UINT64 *MaxAddress);

// The lowest address above RAM, hot-plug memory and the 64-bit PCI window.
// *Pci64Size holds the window size to use unless fw_cfg overrides it, and
// receives the size chosen; *Pci64Base receives the window's base (both
// for the tokens, which are not set on S3 resume; nor are the messages
// about them printed then).
UINT64 GetFirstNonAddress (BOOLEAN S3Resume, UINT64 *Pci64Base, UINT64 *Pci64Size);

// The address bits the first non-address needs, at least 36.
UINT8 PhysMemAddressWidthFor (UINT64 FirstNonAddress);

// Bytes of permanent PEI memory at most: the DXE page tables for Width
// address bits, plus 64 MiB.
UINT64 PeiMemoryCap (UINT8 Width);

// The uncached 32-bit PCI hole's base for a host bridge (0 on microvm).
UINT32 QemuUc32Base (UINT16 HostBridgeDevId);
