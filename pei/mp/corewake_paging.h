// Corewake's paging helpers: the identity map it loads when ranges were
// relocated, and marking such a range not present, so that a stale
// reference to where the range used to be faults at once.
#pragma once

#include "uefi/types.h"

// The relocated-range HOB: another module's record of a range that moved;
// Corewake reads the former base (offset 0) and the length (offset 12).
inline constexpr EFI_GUID gRelocatedRangeHobGuid = {0xC1AB12F7, 0x74AA, 0x408D, {0xA2, 0xF4, 0xC6, 0xCE, 0xFD, 0x17, 0x98, 0x71}};

// Page sizes by level: 4 KiB, 2 MiB, 1 GiB and the 512 GiB a top-level
// entry spans.
enum PAGE_ATTRIBUTE : UINTN { PageNone = 0, Page4K = 1, Page2M = 2, Page1G = 3, Page512G = 4 };

// Splits the large page *PageEntry of PageAttribute into 512 pages of the
// next level down (further down to SplitAttribute when Recursively), each
// keeping the old entry's no-execute, dirty, accessed, user, writable and
// present bits, with EncryptionMask.  FALSE when no page was left for the
// new table.
BOOLEAN SplitPage (UINT64 *PageEntry, PAGE_ATTRIBUTE PageAttribute, PAGE_ATTRIBUTE SplitAttribute, BOOLEAN Recursively,
                   UINT64 EncryptionMask);

// Builds and loads an identity map of the physical address space (as wide
// as CPUID says, at most 48 bits, and up to AddressLimit rounded up to
// 1 GiB when that is lower and not 0) in the largest pages the processor
// has, each page address | EncryptionMask | present | writable.  Under SEV
// in long mode a page the loaded map shares with the hypervisor stays
// shared (split down to 4 KiB where needed).  FALSE when the tables did not
// fit in memory (nothing was loaded then).
BOOLEAN EnablePagingForRelocatedRanges (UINT64 EncryptionMask, UINT64 AddressLimit);

// Where the machine's memory and devices end as the HOB list describes them
// (resources and allocations), and at least 4 GiB.
UINT64 HighestDescribedAddress (VOID);

// Marks [BaseAddress, BaseAddress + Length) not present in the loaded page
// tables, splitting large pages down to 4 KiB.  Base and length are 4 KiB
// aligned and the length is not 0 (asserted).  EFI_UNSUPPORTED when the
// range is not entirely below 4 GiB or a page on the way is not mapped;
// EFI_OUT_OF_RESOURCES when a split found no page.
EFI_STATUS ConvertMemoryPageToNotPresent (EFI_PHYSICAL_ADDRESS BaseAddress, UINTN Length, UINT64 EncryptionMask);
