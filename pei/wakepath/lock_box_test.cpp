// The lock boxes: finding and restoring a box, the checks every record of
// the OS-writable page passes first, and the table walk's bound.
#include <string>

#include "pei/wakepath/wakepath_fixture_test.h"

namespace {

using wakepathtest::WakepathBench;

// The three names differ by one in their first field and nowhere else, so a comparison that
// skipped that field would mix the boxes up.
constexpr EFI_GUID kBoxA = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kBoxB = {0x11111112, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kBoxC = {0x11111113, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

using LockBox = WakepathBench;

TEST_F (LockBox, RestoresABoxIntoTheCallersBuffer) {
  AddBox (kBoxA, 0, {1, 2, 3, 4, 5, 6, 7, 8}, false);
  UINT64 Value = 0;
  UINTN Length = sizeof (Value);
  EXPECT_EQ (RestoreLockBox (&kBoxA, &Value, &Length), EFI_SUCCESS);
  EXPECT_EQ (Length, 8u);
  // The bytes are copied in order and read back little-endian: the first, 1, ends up lowest and
  // the last, 8, highest.
  EXPECT_EQ (Value, 0x0807060504030201ull);
}

TEST_F (LockBox, ABufferTooSmallGetsTheBoxSize) {
  AddBox (kBoxA, 0, {1, 2, 3, 4, 5, 6, 7, 8}, false);
  UINT32 Value = 0;
  // Four bytes offered for a box of eight. The size test comes before the copy, so the caller
  // learns the needed length and Value keeps its zero.
  UINTN Length = 4;
  EXPECT_EQ (RestoreLockBox (&kBoxA, &Value, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Length, 8u);
  EXPECT_EQ (Value, 0u);
}

TEST_F (LockBox, AnInPlaceRestoreOfABoxNotMarkedSoIsWriteProtected) {
  uint64_t Orig = Reserve (4);
  AddBox (kBoxA, Orig, {9, 9, 9, 9}, false);
  // Buffer and Length both NULL ask for the in-place restore. The record lacks the attribute for
  // it, and that is tested before its addresses are.
  EXPECT_EQ (RestoreLockBox (&kBoxA, NULL, NULL), EFI_WRITE_PROTECTED);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (Orig), 0u);
}

TEST_F (LockBox, RestoresInPlaceAtTheOriginalAddress) {
  uint64_t Orig = Reserve (4);
  // A different box stands first, so the walk has to pass over a record that does not match before
  // it reaches the one asked for.
  AddBox (kBoxB, 0, {7}, false);
  AddBox (kBoxA, Orig, {9, 8, 7, 6}, true);
  EXPECT_EQ (RestoreLockBox (&kBoxA, NULL, NULL), EFI_SUCCESS);
  // 9, 8, 7, 6 in memory read as a little-endian word give 0x06070809.
  EXPECT_EQ (*(uint32_t *) Bench.Ram (Orig), 0x06070809u);
}

// The box exists and one byte would be enough for it, so the missing half of the pair is the sole
// reason to fail.
TEST_F (LockBox, RefusesOneOfBufferAndLengthWithoutTheOther) {
  AddBox (kBoxA, 0, {1}, false);
  UINT8 Byte;
  UINTN Length = 1;
  EXPECT_EQ (RestoreLockBox (&kBoxA, &Byte, NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (RestoreLockBox (&kBoxA, NULL, &Length), EFI_INVALID_PARAMETER);
}

TEST_F (LockBox, AMissingBoxIsNotFound) {
  AddBox (kBoxA, 0, {1}, false);
  UINT8 Byte;
  UINTN Length = 1;
  EXPECT_EQ (RestoreLockBox (&kBoxB, &Byte, &Length), EFI_NOT_FOUND);
}

TEST_F (LockBox, APageWithoutItsSignatureHoldsNoBoxes) {
  AddBox (kBoxA, 0, {1}, false);
  // Cleared after the box was added: the record is still intact behind the header, and the lost
  // signature alone must hide it.
  Put32 (LOCK_BOX_AREA_BASE, 0);
  UINT8 Byte;
  UINTN Length = 1;
  // LockBoxRecords hands back a failed reader, so the first NextRecord returns FALSE and the
  // caller sees an ordinary missing box. The log is what tells the two cases apart.
  EXPECT_EQ (RestoreLockBox (&kBoxA, &Byte, &Length), EFI_NOT_FOUND);
  EXPECT_NE (Bench.TakeOutput ().find ("(no lock-box signature)"), std::string::npos);
}

// A table of 92 records without an end record fills the area; the walk
// stops there and never reads the bytes behind it, even when they look
// like the record asked for.
TEST_F (LockBox, TheWalkEndsAtTheEndOfTheRecordArea) {
  for (int Index = 0; Index < 92; Index++) {
    AddBox (kBoxB, 0, {1}, false, 0x300000);
  }
  LOCK_BOX_RECORD Behind{kBoxA, 0, 0x300000, 1, 0};
  // 0x24 is 36 bytes: the GUID (16), the two addresses (8 each) and the size (4), leaving out the
  // attributes. That is enough to look like a live record, since its name matches and its size is
  // not zero.
  std::memcpy (Bench.Ram (LOCK_BOX_RECORDS_END), &Behind, 0x24);
  UINT8 Byte;
  UINTN Length = 1;
  EXPECT_EQ (RestoreLockBox (&kBoxA, &Byte, &Length), EFI_NOT_FOUND);
  // Shows that the bound does not cost the records inside the area: the walk still finds a box
  // there.
  EXPECT_EQ (RestoreLockBox (&kBoxB, &Byte, &Length), EFI_SUCCESS);
}

// One record and the first reason LockBoxRecordCheck must give for it. The order of its checks
// counts, since a target can break more than one rule.
struct CheckRow {
  const char *Note;
  uint64_t Orig, Copy;
  uint32_t Size;
  bool InPlace;
  WAKEPATH_REFUSAL Expected;
};

TEST_F (LockBox, EveryRecordIsCheckedBeforeItIsRestored) {
  const auto *HandOff = Bench.HandOff ();
  // The HOB holds host addresses while records hold guest ones, so the bound is turned into a
  // guest address here and LockBoxRecordCheck turns the target back.
  uint64_t PeiMemory = Bench.Guest (HandOff->EfiMemoryBottom);
  // Most rows use 16 bytes to sit on an edge. 0x800000 - 16 ends exactly at 0x800000, and touching
  // is no overlap; 0x81FFF8 starts 8 bytes below the end at 0x820000 and is refused. A copy at
  // 0xFFFFFFF8 ends at 0x100000008, above 4 GiB, whereas 0xFFFFFFFFFFFFFFF8 would wrap past zero.
  // The lock-box rows expect their own reason although that page belongs to the PEI fixed areas,
  // because it is tested first.
  const CheckRow Rows[] = {
      // valid
      {"a copy into a buffer", 0, 0x200000, 16, false, WAKEPATH_REFUSAL::None},
      {"in place in free RAM", 0x300000, 0x200000, 16, true, WAKEPATH_REFUSAL::None},
      {"a buffer restore ignores the original address", 0xFFFFFFFFFFFFFFF0ull, 0x200000, 16, false,
       WAKEPATH_REFUSAL::None},
      {"ends just below the fixed areas", 0x800000 - 16, 0x200000, 16, true, WAKEPATH_REFUSAL::None},
      // sizes and ranges
      {"larger than any box", 0x300000, 0x200000, WAKEPATH_LOCK_BOX_MAX_SIZE + 1, true,
       WAKEPATH_REFUSAL::RecordSizeTooLarge},
      {"copy wraps", 0x300000, 0xFFFFFFFFFFFFFFF8ull, 16, true, WAKEPATH_REFUSAL::CopyWraps},
      {"copy above 4 GiB", 0x300000, 0xFFFFFFF8ull, 16, false, WAKEPATH_REFUSAL::CopyAbove4Gb},
      {"target wraps", 0xFFFFFFFFFFFFFFF8ull, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetWraps},
      {"target above 4 GiB", 0x100000000ull, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetAbove4Gb},
      // what the resume itself uses
      {"over the lock-box records", LOCK_BOX_AREA_BASE + 0x40, 0x200000, 16, true,
       WAKEPATH_REFUSAL::TargetInLockBoxArea},
      {"reaching into the lock-box page", LOCK_BOX_AREA_BASE - 8, 0x200000, 16, true,
       WAKEPATH_REFUSAL::TargetInLockBoxArea},
      {"over the page tables", 0x800000, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInPeiFixedAreas},
      {"over temporary RAM", 0x81FFF8, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInPeiFixedAreas},
      {"over the local APIC", 0xFEE00000, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInFirmwareOrMmio},
      {"over the firmware", 0xFFF00000, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInFirmwareOrMmio},
      {"over PEI memory", PeiMemory + 0x100, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInPeiMemory},
      {"ending in PEI memory", PeiMemory - 8, 0x200000, 16, true, WAKEPATH_REFUSAL::TargetInPeiMemory},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    LOCK_BOX_RECORD Record{kBoxA, Row.Orig, Row.Copy, Row.Size, Row.InPlace ? 1ull : 0ull};
    // The InPlace argument decides whether the target is checked; the attribute in the record
    // plays no part here.
    EXPECT_EQ (LockBoxRecordCheck (Record, Row.InPlace), Row.Expected);
  }
}

TEST_F (LockBox, ARefusedRecordIsNotRestoredAndNamesItsReason) {
  AddBox (kBoxA, 0x800000, {1, 2, 3, 4}, true);
  // The target is in the fixed areas, whose content is not known to be zero, so the word is saved
  // and compared afterwards.
  uint32_t Before = *(uint32_t *) Bench.Ram (0x800000);
  EXPECT_EQ (RestoreLockBox (&kBoxA, NULL, NULL), EFI_SECURITY_VIOLATION);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (0x800000), Before);
  std::string Log = Bench.TakeOutput ();
  EXPECT_NE (Log.find ("RestoreLockBox: Guid=11111111-2222-3333-0404-040404040404 refused (target in the PEI fixed areas)"),
             std::string::npos)
      << Log;
}

// A refused record must not stop the walk, yet must show in the result: Second is restored after
// the refusal and the status still reports it. The unmarked box is passed over without counting as
// an error.
TEST_F (LockBox, RestoreAllRestoresEveryInPlaceBoxAndSkipsARefusedOne) {
  uint64_t First = Reserve (4), Second = Reserve (4), Untouched = Reserve (4);
  AddBox (kBoxA, First, {1, 1, 1, 1}, true);
  AddBox (kBoxB, Untouched, {2, 2, 2, 2}, false);
  AddBox (kBoxC, LOCK_BOX_AREA_BASE, {0, 0, 0, 0}, true);  // would wipe the signature
  // Reuses the name of the first box. RestoreAllLockBoxInPlace does not look at names, so both are
  // restored, whereas RestoreLockBox would stop at the first.
  AddBox (kBoxA, Second, {3, 3, 3, 3}, true);
  EXPECT_EQ (RestoreAllLockBoxInPlace (), EFI_SECURITY_VIOLATION);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (First), 0x01010101u);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (Second), 0x03030303u);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (Untouched), 0u);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (LOCK_BOX_AREA_BASE), LOCK_BOX_AREA_SIGNATURE);
  std::string Log = Bench.TakeOutput ();
  EXPECT_NE (Log.find ("RestoreAllLockBoxInPlace: Guid=11111113-2222-3333-0404-040404040404 refused (target in the lock-box area)"),
             std::string::npos)
      << Log;
}

TEST_F (LockBox, RestoreAllStopsAtTheEndRecord) {
  uint64_t Orig = Reserve (4);
  AddBox (kBoxA, Orig, {}, true);  // Size 0 ends the table
  // A valid in-place record behind the end record. If the walk went on, its fives would appear at
  // Orig.
  AddBox (kBoxB, Orig, {5, 5, 5, 5}, true);
  EXPECT_EQ (RestoreAllLockBoxInPlace (), EFI_SUCCESS);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (Orig), 0u);
}

TEST_F (LockBox, TheEntryWritesAMissingSignatureAndInstallsThePpi) {
  // Takes the signature away before the entry point runs, so finding it afterwards proves that the
  // entry point wrote it.
  Put32 (LOCK_BOX_AREA_BASE, 0);
  EXPECT_EQ (WakepathEntryPoint (NULL, Bench.Services ()), EFI_SUCCESS);
  EXPECT_EQ (*(uint32_t *) Bench.Ram (LOCK_BOX_AREA_BASE), LOCK_BOX_AREA_SIGNATURE);
  VOID *Ppi = NULL;
  ASSERT_EQ (PeiLibLocatePpi (&gEfiPeiS3Resume2PpiGuid, 0, NULL, &Ppi), EFI_SUCCESS);
  // Finding the PPI is not enough: its function pointer must lead to S3RestoreConfig2, since that
  // is what a caller of the PPI will run.
  EXPECT_EQ (((EFI_PEI_S3_RESUME2_PPI *) Ppi)->S3RestoreConfig2, &S3RestoreConfig2);
}

}  // namespace
