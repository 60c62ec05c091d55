// Memory detection for Boardinit.  The e820 file and the other fw_cfg
// files are outside input: sizes are checked before reading, and records
// that would wrap the address space are skipped.
#include "pei/platform/memory_detect.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "pei/platform/fw_cfg.h"
#include "pi/hob.h"

namespace {

// Turns CMOS bytes and fw_cfg files into the numbers that describe guest memory.
// GetFirstNonAddress starts from the e820 scan, falls back to CMOS when that fails, and stacks
// hot-plug memory and the PCI window on top. Its result is what PhysMemAddressWidthFor measures,
// and a width in turn sizes the page tables in PeiMemoryCap. A fw_cfg item is read as a stream, so
// between selecting it and the last read no other item may be selected.
constexpr UINT64 kFourGb = 0x100000000ULL;
constexpr UINT64 kOneGb = 0x40000000ULL;
// The limit also keeps the later shift by 20 inside 64 bits: 0x1000000 MiB becomes 1 << 44.
constexpr UINT64 kMaxPci64Mb = 0x1000000;  // 16 TiB in MiB
constexpr UINT32 kSystemMemoryAttributes = 0x3C07;

#pragma pack(push, 1)
// Packed because records are read straight into it; padding to 24 bytes would shift each record
// after the first.
struct EFI_E820_ENTRY64 {
  UINT64 BaseAddr;
  UINT64 Length;
  UINT32 Type;
};
#pragma pack(pop)
static_assert (sizeof (EFI_E820_ENTRY64) == 20);

// Zero is handled apart because __builtin_clzll is undefined for it. For example, 0x70000000 gives
// 0x40000000.
UINT64 HighestPowerOfTwoAtMost (UINT64 Value) { return Value == 0 ? 0 : (1ULL << (63 - __builtin_clzll (Value))); }

}  // namespace

// The index write selects the byte that the data port then gives, so the two accesses must stay
// together and in this order.
UINT8 CmosRead8 (UINT8 Index) {
  PortWrite8 (0x70, Index);
  return PortRead8 (0x71);
}

VOID CmosWrite8 (UINT8 Index, UINT8 Value) {
  PortWrite8 (0x70, Index);
  PortWrite8 (0x71, Value);
}

namespace {

// Selects "etc/e820" and gives its record count: the lookup's failure, or
// EFI_PROTOCOL_ERROR for a size that is no whole number of records.
EFI_STATUS OpenE820 (UINTN *Count) {
  UINT16 Key;
  UINTN Size;
  EFI_STATUS Status = QemuFwCfgLocateItem ("etc/e820", &Key, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Size % sizeof (EFI_E820_ENTRY64) != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  // Selecting restarts the item at its first byte, so callers can read Count records one after
  // another.
  QemuFwCfgSetSelector (Key);
  *Count = Size / sizeof (EFI_E820_ENTRY64);
  return EFI_SUCCESS;
}

// The end of RAM below 4 GiB by "etc/e820": the highest end of a RAM
// record that starts below 4 GiB, cut at 4 GiB.
EFI_STATUS LowRamEndFromE820 (UINT64 *End) {
  UINTN Count = 0;
  EFI_STATUS Status = OpenE820 (&Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *End = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_E820_ENTRY64 Entry;
    // Read before the filter, so that a skipped record still moves the stream on to the next one.
    QemuFwCfgReadData (sizeof (Entry), &Entry);
    // The length is compared with the room left above the base, since adding first could wrap and
    // pass for a small end.
    if (Entry.Type != 1 || Entry.BaseAddr >= kFourGb || Entry.Length > ~0ULL - Entry.BaseAddr) {
      continue;
    }
    UINT64 RecordEnd = Entry.BaseAddr + Entry.Length;
    RecordEnd = RecordEnd > kFourGb ? kFourGb : RecordEnd;
    *End = RecordEnd > *End ? RecordEnd : *End;
  }
  return *End == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

UINT32 GetSystemMemorySizeBelow4gb (VOID) {
  UINT8 Low = CmosRead8 (0x34);
  UINT8 High = CmosRead8 (0x35);
  // All ones is no RTC answering (microvm without one, its default): the
  // sizes read would wrap 32 bits and describe memory that is not there.
  UINT64 End = 0;
  // fw_cfg is consulted only when both bytes are all ones. An end of exactly 4 GiB is refused
  // because the cast to 32 bits would make it 0.
  if ((Low == 0xFF) && (High == 0xFF) && !EFI_ERROR (LowRamEndFromE820 (&End)) && (End < kFourGb)) {
    DEBUG ((DEBUG_INFO, "%a: no CMOS memory size; RAM below 4 GiB ends at 0x%Lx by etc/e820\n",
            "GetSystemMemorySizeBelow4gb", End));
    return (UINT32) End;
  }
  // The registers count 64 KiB units above 16 MiB: for 3 GiB they hold 0xBF00, giving 0xBF000000 +
  // 0x1000000 = 0xC0000000.
  UINT32 Units = ((UINT32) High << 8) | Low;
  return (Units << 16) + 0x1000000;
}

UINT64 GetSystemMemorySizeAbove4gb (VOID) {
  // The three bytes form a 24-bit count of 64 KiB units, so 5 GiB is 0x14000. Each read sets its
  // own index, so the order in which the operands are evaluated does not matter.
  UINT64 Units = ((UINT64) CmosRead8 (0x5D) << 16) | ((UINT64) CmosRead8 (0x5C) << 8) | CmosRead8 (0x5B);
  return Units << 16;
}

EFI_STATUS ScanOrAdd64BitE820Ram (UINT64 *MaxAddress) {
  UINTN Count = 0;
  EFI_STATUS Status = OpenE820 (&Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Set only once the file is open; on failure the caller's value stays as it was.
  if (MaxAddress != NULL) {
    *MaxAddress = kFourGb;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_E820_ENTRY64 Entry;
    QemuFwCfgReadData (sizeof (Entry), &Entry);
    DEBUG ((DEBUG_VERBOSE, "%a: Base=0x%Lx Length=0x%Lx Type=%u\n", "ScanOrAdd64BitE820Ram", Entry.BaseAddr,
            Entry.Length, Entry.Type));
    // A record that wraps the address space describes nothing.
    if (Entry.Type != 1 || Entry.BaseAddr <= 0xFFFFFFFFULL || Entry.Length > ~0ULL - Entry.BaseAddr) {
      continue;
    }
    UINT64 End = Entry.BaseAddr + Entry.Length;
    if (MaxAddress != NULL) {
      if (End > *MaxAddress) {
        *MaxAddress = End;
        DEBUG ((DEBUG_VERBOSE, "%a: MaxAddress=0x%Lx\n", "ScanOrAdd64BitE820Ram", *MaxAddress));
      }
      continue;
    }
    // The base goes up and the end down, so no partial page is reported as RAM. A record from
    // 0x200000100 to 0x200000800 ends up with its base above its end and gets no HOB.
    UINT64 Base = (Entry.BaseAddr + 0xFFF) & ~0xFFFULL;
    End &= ~0xFFFULL;
    if (Base < End) {
      PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, Base, End - Base);
      DEBUG ((DEBUG_VERBOSE, "%a: AddMemoryRangeHob [0x%Lx, 0x%Lx)\n", "ScanOrAdd64BitE820Ram", Base, End));
    }
  }
  return EFI_SUCCESS;
}

UINT64 GetFirstNonAddress (BOOLEAN S3Resume, UINT64 *Pci64Base, UINT64 *Pci64Size) {
  UINT64 FirstNonAddress = 0;
  if (EFI_ERROR (ScanOrAdd64BitE820Ram (&FirstNonAddress))) {
    FirstNonAddress = kFourGb + GetSystemMemorySizeAbove4gb ();
  }

  UINT64 Size = *Pci64Size;
  if (FwCfgSupported) {
    UINT64 Megabytes = 0;
    EFI_STATUS Status = FwCfgParseDecimal ("opt/vantor/X-PciMmio64Mb", &Megabytes);
    // A parsed number above the limit takes the warning path too and leaves the caller's size in
    // force; an absent file or absent fw_cfg does so silently.
    if (Status == EFI_SUCCESS && Megabytes <= kMaxPci64Mb) {
      Size = Megabytes << 20;
    } else if (Status != EFI_UNSUPPORTED && Status != EFI_NOT_FOUND) {
      DEBUG ((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n", "GetFirstNonAddress"));
    }
  }
  *Pci64Base = 0;
  *Pci64Size = Size;
  // With no window, base and size are both reported as 0 and the result is the end of RAM found
  // above.
  if (Size == 0) {
    if (!S3Resume) DEBUG ((DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
    return FirstNonAddress;
  }

  UINT16 Key;
  UINTN FileSize;
  if (!EFI_ERROR (QemuFwCfgLocateItem ("etc/reserved-memory-end", &Key, &FileSize)) && FileSize == sizeof (UINT64)) {
    UINT64 HotPlugMemoryEnd = 0;
    QemuFwCfgSetSelector (Key);
    QemuFwCfgReadData (sizeof (HotPlugMemoryEnd), &HotPlugMemoryEnd);
    DEBUG ((DEBUG_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", "GetFirstNonAddress", HotPlugMemoryEnd));
    ASSERT_AS (HotPlugMemoryEnd >= FirstNonAddress, "HotPlugMemoryEnd >= FirstNonAddress");
    if (HotPlugMemoryEnd >= FirstNonAddress) {
      FirstNonAddress = HotPlugMemoryEnd;
    }
  }

  UINT64 Base = (FirstNonAddress + kOneGb - 1) & ~(kOneGb - 1);
  Size = (Size + kOneGb - 1) & ~(kOneGb - 1);
  UINT64 Power = HighestPowerOfTwoAtMost (Size);
  // Moves the base up to the next multiple of Power; the unsigned subtraction may wrap, which the
  // mask makes harmless. For a base of 5 GiB and a size of 32 GiB it adds 27 GiB, giving 32 GiB.
  Base += (Power - Base) & (Power - 1);
  *Pci64Base = Base;
  *Pci64Size = Size;
  if (!S3Resume) DEBUG ((DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress", Base, Size));
  return Base + Size;
}

UINT8 PhysMemAddressWidthFor (UINT64 FirstNonAddress) {
  UINT8 Width = 0;
  if (FirstNonAddress != 0) {
    Width = (UINT8) (64 - __builtin_clzll (FirstNonAddress));
    // The address is exclusive, so an exact power of two needs one bit less: 1 << 36 has 37
    // significant bits, but the addresses below it fit in 36.
    if ((FirstNonAddress & (FirstNonAddress - 1)) == 0) {
      Width--;
    }
  }
  if (Width < 36) {
    Width = 36;
  }
  ASSERT_AS (Width <= 48, "mPhysMemAddressWidth <= 48");
  return Width;
}

// Counts one page for the top level, one per PML4 entry and one per 1 GiB PDP entry. Width 40
// gives 2 PML4 entries of 512 each: (512 + 1) * 2 + 1 = 1027 pages. Width must be at least 30 for
// the shift.
UINT64 PeiMemoryCap (UINT8 Width) {
  UINT64 Pml4Entries, PdpEntries;
  if (Width <= 39) {
    Pml4Entries = 1;
    PdpEntries = 1ULL << (Width - 30);
  } else {
    Pml4Entries = 1ULL << (Width - 39);
    ASSERT_AS (Pml4Entries <= 0x200, "Pml4Entries <= 0x200");
    PdpEntries = 512;
  }
  UINT64 TotalPages = (PdpEntries + 1) * Pml4Entries + 1;
  ASSERT_AS (TotalPages <= 0x40201, "TotalPages <= 0x40201");
  return TotalPages * 0x1000 + 0x4000000;
}

UINT32 QemuUc32Base (UINT16 HostBridgeDevId) {
  if (HostBridgeDevId == 0xFFFF) {
    return 0;
  }
  if (HostBridgeDevId == 0x29C0) {
    return 0xB0000000;
  }
  ASSERT_AS (HostBridgeDevId == 0x1237, "mHostBridgeDevId == 0x1237");
  UINT32 TopOfLowRam = GetSystemMemorySizeBelow4gb ();
  // A power-of-two block ending at 4 GiB is aligned to its own size, so one variable MTRR can
  // describe it. With RAM up to 0x90000000 the hole is 0x70000000, cut to 0x40000000, and the base
  // becomes 0xC0000000. Rounding down the size can only raise the base, never move it into RAM.
  UINT64 UcSize = HighestPowerOfTwoAtMost (kFourGb - TopOfLowRam);
  UINT32 Base = (UINT32) (kFourGb - UcSize);
  ASSERT_AS (Base >= 0x80000000, "mQemuUc32Base >= 0x80000000");
  if (Base != TopOfLowRam) {
    DEBUG ((DEBUG_VERBOSE, "%a: rounded UC32 base from 0x%x up to 0x%x, for an UC32 size of 0x%x\n",
            "QemuUc32BaseInitialization", TopOfLowRam, Base, (UINT32) UcSize));
  }
  return Base;
}
