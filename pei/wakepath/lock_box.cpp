// The lock boxes the previous boot left at the fixed lock-box page: finding
// a box by name, the checks each record passes before it is used, and the
// restores.  The page and everything its records point to could have been
// written by the operating system since, so the table is read through the
// bounded reader over the page alone, and no record is copied before its
// addresses pass LockBoxRecordCheck.
#include "base/byte_reader.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "pei/wakepath/wakepath.h"

namespace {

constexpr UINT64 kFourGb = 0x100000000ULL;
// The PEI phase's fixed areas: page tables, lock box, SEV work area and
// temporary RAM.
constexpr UINT64 kFixedAreasBase = 0x800000;
constexpr UINT64 kFixedAreasEnd = 0x820000;
// The fixed MMIO window (I/O APIC, HPET, TPM, local APIC) and the firmware
// device above it.
constexpr UINT64 kMmioAndFirmwareBase = 0xFEC00000;

BOOLEAN Overlaps (UINT64 Base, UINT64 Size, UINT64 OtherBase, UINT64 OtherEnd) {
  return (Size != 0) && (Base < OtherEnd) && (OtherBase < Base + Size);
}

// The records of the page, or a failed reader when the page lost its
// signature.  The reader stops at the end of the record area, so no table
// without its end record can lead the walk beyond the page.
BYTE_READER LockBoxRecords () {
  BYTE_READER Page (PhysicalAddressPointer (LOCK_BOX_AREA_BASE), LOCK_BOX_RECORDS_END - LOCK_BOX_AREA_BASE);
  if (Page.ReadLe32 () != LOCK_BOX_AREA_SIGNATURE) {
    DEBUG ((DEBUG_ERROR, "Wakepath: lock box refused (%a)\n", WakepathRefusalName (WAKEPATH_REFUSAL::NoLockBoxSignature)));
    return BYTE_READER (NULL, 1);
  }
  Page.Skip (LOCK_BOX_HEADER_SIZE - sizeof (UINT32));
  return Page.Rest ();
}

// The next record, or FALSE at the end of the table (Size 0) or the area.
BOOLEAN NextRecord (BYTE_READER &Records, LOCK_BOX_RECORD *Record) {
  if (!Records.Read (Record, sizeof (*Record))) {
    return FALSE;
  }
  return (BOOLEAN) (Record->Size != 0);
}

VOID RefusalLine (const CHAR8 *Caller, const LOCK_BOX_RECORD &Record, WAKEPATH_REFUSAL Reason) {
  DEBUG ((DEBUG_ERROR, "%a: Guid=%g refused (%a)\n", Caller, &Record.Guid, WakepathRefusalName (Reason)));
}

}  // namespace

WAKEPATH_REFUSAL WakepathReadableRange (UINT64 Address, UINT64 Size) {
  if (Size > kFourGb || Address > kFourGb - Size) {
    return WAKEPATH_REFUSAL::AddressAbove4Gb;
  }
  return WAKEPATH_REFUSAL::None;
}

WAKEPATH_REFUSAL LockBoxRecordCheck (const LOCK_BOX_RECORD &Record, BOOLEAN InPlace) {
  UINT64 Size = Record.Size;
  if (Size > WAKEPATH_LOCK_BOX_MAX_SIZE) {
    return WAKEPATH_REFUSAL::RecordSizeTooLarge;
  }
  if (Record.CopyAddress > ~0ULL - Size) {
    return WAKEPATH_REFUSAL::CopyWraps;
  }
  if (Record.CopyAddress + Size > kFourGb) {
    return WAKEPATH_REFUSAL::CopyAbove4Gb;
  }
  if (!InPlace) {
    return WAKEPATH_REFUSAL::None;
  }
  UINT64 Target = Record.OrigAddress;
  if (Target > ~0ULL - Size) {
    return WAKEPATH_REFUSAL::TargetWraps;
  }
  if (Target + Size > kFourGb) {
    return WAKEPATH_REFUSAL::TargetAbove4Gb;
  }
  if (Overlaps (Target, Size, LOCK_BOX_AREA_BASE, LOCK_BOX_AREA_BASE + LOCK_BOX_AREA_SIZE)) {
    return WAKEPATH_REFUSAL::TargetInLockBoxArea;
  }
  if (Overlaps (Target, Size, kFixedAreasBase, kFixedAreasEnd)) {
    return WAKEPATH_REFUSAL::TargetInPeiFixedAreas;
  }
  if (Overlaps (Target, Size, kMmioAndFirmwareBase, kFourGb)) {
    return WAKEPATH_REFUSAL::TargetInFirmwareOrMmio;
  }
  // The hand-off HOB bounds the memory this phase runs in (its stack, HOBs
  // and pool).  Compared as the processor reaches both: on the host the
  // HOB holds host addresses.
  const auto *HandOff = (const EFI_HOB_HANDOFF_INFO_TABLE *) PeiHobList ();
  if (HandOff != NULL) {
    UINT64 At = (UINT64) (UINTN) PhysicalAddressPointer (Target);
    if (Overlaps (At, Size, HandOff->EfiMemoryBottom, HandOff->EfiMemoryTop)) {
      return WAKEPATH_REFUSAL::TargetInPeiMemory;
    }
  }
  return WAKEPATH_REFUSAL::None;
}

EFI_STATUS RestoreLockBox (const EFI_GUID *Guid, VOID *Buffer, UINTN *Length) {
  DEBUG ((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));
  if ((Guid == NULL) || ((Buffer == NULL) != (Length == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  BYTE_READER Records = LockBoxRecords ();
  LOCK_BOX_RECORD Record;
  while (NextRecord (Records, &Record)) {
    if (!CompareGuid (&Record.Guid, Guid)) {
      continue;
    }
    BOOLEAN InPlace = (BOOLEAN) (Buffer == NULL);
    if (InPlace && ((Record.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0)) {
      return EFI_WRITE_PROTECTED;
    }
    if (!InPlace && (*Length < Record.Size)) {
      *Length = Record.Size;
      return EFI_BUFFER_TOO_SMALL;
    }
    WAKEPATH_REFUSAL Reason = LockBoxRecordCheck (Record, InPlace);
    if (Reason != WAKEPATH_REFUSAL::None) {
      RefusalLine ("RestoreLockBox", Record, Reason);
      return EFI_SECURITY_VIOLATION;
    }
    VOID *Target = InPlace ? PhysicalAddressPointer (Record.OrigAddress) : Buffer;
    if (!InPlace) {
      *Length = Record.Size;
    }
    MemCopy (Target, PhysicalAddressPointer (Record.CopyAddress), Record.Size);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RestoreAllLockBoxInPlace (VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  BYTE_READER Records = LockBoxRecords ();
  LOCK_BOX_RECORD Record;
  while (NextRecord (Records, &Record)) {
    if ((Record.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      continue;
    }
    WAKEPATH_REFUSAL Reason = LockBoxRecordCheck (Record, TRUE);
    if (Reason != WAKEPATH_REFUSAL::None) {
      RefusalLine ("RestoreAllLockBoxInPlace", Record, Reason);
      Status = EFI_SECURITY_VIOLATION;
      continue;
    }
    VOID *Target = PhysicalAddressPointer (Record.OrigAddress);
    DEBUG ((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", &Record.Guid, Target));
    MemCopy (Target, PhysicalAddressPointer (Record.CopyAddress), Record.Size);
  }
  return Status;
}

const CHAR8 *WakepathRefusalName (WAKEPATH_REFUSAL Reason) {
  static const CHAR8 *const kNames[] = {
      "none",
      "no lock-box signature",
      "record size too large",
      "copy wraps",
      "copy above 4 GiB",
      "target wraps",
      "target above 4 GiB",
      "target in the lock-box area",
      "target in the PEI fixed areas",
      "target in PEI memory",
      "target in firmware or MMIO",
      "address zero",
      "address above 4 GiB",
      "boot-script stack unusable",
      "no FACS",
      "bad FACS signature",
      "no waking vector",
      "waking vector above 4 GiB",
      "no transfer routine",
  };
  static_assert (ARRAY_SIZE (kNames) == (UINTN) WAKEPATH_REFUSAL::NoTransferRoutine + 1);
  UINTN Index = (UINTN) Reason;
  return Index < ARRAY_SIZE (kNames) ? kNames[Index] : "?";
}
