// The MTRR registers: support query, read-all and write-all, the
// set-attribute worker on this processor, and the dump.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/cpu_lib.h"
#include "pei/platform/mtrr.h"

// Translates between the processor's MTRR registers and lists of address ranges with a memory
// type, and changes the type of one range with few register writes. Reading goes from registers to
// a settings record, then to ranges, where fixed MTRRs override variable ones below 1 MiB. A
// change runs the other way: the current variable MTRRs become a range list, the request is laid
// over it, and the result is matched against the registers already in use. Register writes sit
// between PreChange and PostChange, which share a context on the caller's stack. The ascending,
// gapless order of the table below is relied on by the code that walks it.
const FIXED_MTRR mMtrrLibFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR] = {
  {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000}, {0x268, 0xC0000, 0x1000},
  {0x269, 0xC8000, 0x1000},  {0x26A, 0xD0000, 0x1000}, {0x26B, 0xD8000, 0x1000}, {0x26C, 0xE0000, 0x1000},
  {0x26D, 0xE8000, 0x1000},  {0x26E, 0xF0000, 0x1000}, {0x26F, 0xF8000, 0x1000},
};

namespace {

constexpr UINT64 kFixedEnd = 0x100000;
// Capacity of the on-stack list in MtrrSetMemoryAttribute. A split that does not fit comes back as
// RETURN_OUT_OF_RESOURCES.
constexpr UINTN kWorkingRanges = 66;
constexpr UINTN kDumpRanges = 0x99;
constexpr UINTN kCr4Pge = 0x80;
// Indexed by the memory type encoding: 0 UC, 1 WC, 4 WT, 5 WP, 6 WB. Users mask the index with 7,
// so it stays inside the array.
const CHAR8 *const kTypeNames[8] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};

struct MTRR_CONTEXT {
  BOOLEAN InterruptState;
  UINTN Cr4;
};

// Caches off and MTRRs disabled for the writes that follow.
VOID PreChange (MTRR_CONTEXT *Context) {
  // A handler must not run while caches are off and the MTRRs are half written. The old state is
  // kept because the caller may already have interrupts disabled.
  Context->InterruptState = CpuSaveAndDisableInterrupts ();
  CpuWriteCr0 ((CpuReadCr0 () | CR0_CD) & ~(UINTN) CR0_NW);
  // The flush has to follow setting CD: with caching still on, lines could be filled again behind
  // it under the old types.
  CpuWriteBackInvalidateCaches ();
  Context->Cr4 = CpuReadCr4 ();
  // Global TLB entries survive a CR3 write, so PGE is cleared before CR3 is reloaded with its own
  // value. Stale entries could otherwise carry the old memory types.
  CpuWriteCr4 (Context->Cr4 & ~kCr4Pge);
  CpuWriteCr3 (CpuReadCr3 ());
  MsrWrite (MSR_MTRR_DEF_TYPE, MsrRead (MSR_MTRR_DEF_TYPE) & ~(UINT64) MTRR_DEF_TYPE_E);
}

// Undoes PreChange in reverse order; Context must come from it. EnableMtrrs is FALSE when the
// caller has already written the whole default type register, since the OR here would force both
// enable bits on whatever the record held.
VOID PostChange (const MTRR_CONTEXT *Context, BOOLEAN EnableMtrrs) {
  if (EnableMtrrs) {
    MsrWrite (MSR_MTRR_DEF_TYPE, MsrRead (MSR_MTRR_DEF_TYPE) | MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE);
  }
  // TLB and caches are flushed again before CD is cleared, so nothing held from the time of the
  // change outlives it.
  CpuWriteCr3 (CpuReadCr3 ());
  CpuWriteBackInvalidateCaches ();
  CpuWriteCr0 (CpuReadCr0 () & ~(UINTN) (CR0_CD | CR0_NW));
  // Puts PGE back only if it was set before, as the saved value is written whole.
  CpuWriteCr4 (Context->Cr4);
  CpuSetInterruptState (Context->InterruptState);
}

// The physical address width: bits of every valid address, and those of a
// 4 KiB-aligned one.
VOID AddressMasks (UINT64 *ValidBits, UINT64 *ValidAddress) {
  UINT32 MaxLeaf = 0;
  // Stays at 36 bits when the processor does not report extended leaf 0x80000008. With a reported
  // width of 40, ValidBits is 0xFFFFFFFFFF and ValidAddress 0xFFFFFFF000.
  UINT32 Width = 36;
  CpuIdEx (0x80000000, 0, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf > 0x80000007) {
    UINT32 Eax = 0;
    CpuIdEx (0x80000008, 0, &Eax, NULL, NULL, NULL);
    Width = Eax & 0xFF;
  }
  *ValidBits = (Width >= 64) ? ~0ULL : (1ULL << Width) - 1;
  *ValidAddress = *ValidBits & ~0xFFFULL;
}

// The valid variable MTRRs of a settings record as ranges (length 0 for an
// invalid one, so the index stays the register's).
VOID VariableToRanges (const MTRR_VARIABLE_SETTINGS *Settings, UINT32 Count, UINT64 ValidBits, UINT64 ValidAddress,
                       MTRR_MEMORY_RANGE *Ranges) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    const MTRR_VARIABLE_SETTING &S = Settings->Mtrr[Index];
    if ((S.Mask & MTRR_MASK_VALID) == 0) {
      Ranges[Index] = {0, 0, 0};
      continue;
    }
    // The length is the inverted mask plus one, which holds for contiguous masks. With 40 address
    // bits, mask 0xFFC0000800 gives 0xFFC0000000 after masking, 0x3FFFFFFF inverted, and so
    // 0x40000000, or 1 GiB.
    Ranges[Index] = {S.Base & ValidAddress, ((~(S.Mask & ValidAddress)) & ValidBits) + 1, (UINT32) (S.Base & 0xFF)};
  }
}

// Applies the variable MTRRs to a range list by precedence: WB, then WC, WT
// and WP, then UC, so the stronger types win.
RETURN_STATUS ApplyVariableMtrrs (const MTRR_MEMORY_RANGE *Mtrrs, UINT32 Count, MTRR_MEMORY_RANGE *Ranges,
                                  UINTN Capacity, UINTN *RangeCount) {
  // A later pass overwrites an earlier one, so the result does not depend on register order: UC at
  // 3 GiB wins over a WB range covering it even if the UC register comes first.
  for (UINTN Pass = 0; Pass < 3; Pass++) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      UINT32 Type = Mtrrs[Index].Type;
      BOOLEAN InPass = (Pass == 0 && Type == CacheWriteBack) || (Pass == 2 && Type == CacheUncacheable) ||
                       (Pass == 1 && Type != CacheWriteBack && Type != CacheUncacheable);
      if (Mtrrs[Index].Length == 0 || !InPass) {
        continue;
      }
      RETURN_STATUS Status = MtrrRangeListSetType (Ranges, Capacity, RangeCount, Mtrrs[Index].BaseAddress,
                                                   Mtrrs[Index].Length, Type);
      // Only a full list is a failure. RETURN_ALREADY_STARTED just means the range had this type
      // already.
      if (Status == RETURN_OUT_OF_RESOURCES) {
        return Status;
      }
    }
  }
  return RETURN_SUCCESS;
}

}  // namespace

// CPUID leaf 1 EDX bit 12 is tested first, because reading the capability MSR on a processor
// without MTRRs faults. Both variable registers (low byte of the capability) and fixed ones (bit
// 8) are required.
BOOLEAN MtrrQuerySupport (VOID) {
  UINT32 Edx = 0;
  CpuIdEx (1, 0, NULL, NULL, NULL, &Edx);
  if ((Edx & (1u << 12)) == 0) {
    return FALSE;
  }
  UINT64 Cap = MsrRead (MSR_MTRR_CAP);
  return (BOOLEAN) ((Cap & 0xFF) != 0 && (Cap & 0x100) != 0);
}

// Reads an MSR without checking support, so call it only after MtrrQuerySupport has returned TRUE.
// The clamp keeps loops over the result within the arrays of the settings record.
UINT32 MtrrVariableCount (VOID) {
  UINT32 Count = (UINT32) (MsrRead (MSR_MTRR_CAP) & 0xFF);
  ASSERT_AS (Count <= MTRR_NUMBER_OF_VARIABLE_MTRR,
             "MtrrCap.Bits.VCNT <= (sizeof (((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr) / sizeof "
             "((((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr)[0]))");
  return Count > MTRR_NUMBER_OF_VARIABLE_MTRR ? MTRR_NUMBER_OF_VARIABLE_MTRR : Count;
}

// Without MTRR support the record is returned untouched, and variable entries past the processor's
// count are not written either. A caller that looks at those must zero the record first.
MTRR_SETTINGS *MtrrReadAll (MTRR_SETTINGS *Settings) {
  if (!MtrrQuerySupport ()) {
    return Settings;
  }
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Settings->Fixed.Mtrr[Index] = MsrRead (mMtrrLibFixedMtrrTable[Index].Msr);
  }
  UINT32 Count = MtrrVariableCount ();
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Each variable MTRR is a pair of consecutive MSRs, base then mask, hence the stride of two.
    Settings->Variables.Mtrr[Index].Base = MsrRead (MSR_MTRR_PHYS_BASE_0 + 2 * Index);
    Settings->Variables.Mtrr[Index].Mask = MsrRead (MSR_MTRR_PHYS_BASE_0 + 2 * Index + 1);
  }
  Settings->MtrrDefType = MsrRead (MSR_MTRR_DEF_TYPE);
  return Settings;
}

MTRR_SETTINGS *MtrrWriteAll (MTRR_SETTINGS *Settings) {
  if (!MtrrQuerySupport ()) {
    return Settings;
  }
  MTRR_CONTEXT Context;
  PreChange (&Context);
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    MsrWrite (mMtrrLibFixedMtrrTable[Index].Msr, Settings->Fixed.Mtrr[Index]);
  }
  UINT32 Count = MtrrVariableCount ();
  for (UINT32 Index = 0; Index < Count; Index++) {
    MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index, Settings->Variables.Mtrr[Index].Base);
    MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index + 1, Settings->Variables.Mtrr[Index].Mask);
  }
  // Comes after all the other registers, because PreChange cleared the enable bit and this write
  // restores it from the record. PostChange therefore gets FALSE and leaves the value alone.
  MsrWrite (MSR_MTRR_DEF_TYPE, Settings->MtrrDefType);
  PostChange (&Context, FALSE);
  return Settings;
}

// Layers the sources from weakest to strongest: one range of the default type over the whole
// address space, then the variable MTRRs, then the fixed ones. Capacity must be at least 1. On
// RETURN_OUT_OF_RESOURCES the list is incomplete and must not be used.
RETURN_STATUS MtrrSettingsToRanges (const MTRR_SETTINGS *Settings, UINT32 VariableCount, MTRR_MEMORY_RANGE *Ranges,
                                    UINTN Capacity, UINTN *Count) {
  UINT64 ValidBits, ValidAddress;
  AddressMasks (&ValidBits, &ValidAddress);
  MTRR_MEMORY_RANGE Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR];
  VariableToRanges (&Settings->Variables, VariableCount, ValidBits, ValidAddress, Mtrrs);
  Ranges[0] = {0, ValidBits + 1, (UINT32) (Settings->MtrrDefType & 0x7)};
  *Count = 1;
  RETURN_STATUS Status = ApplyVariableMtrrs (Mtrrs, VariableCount, Ranges, Capacity, Count);
  if (RETURN_ERROR (Status)) {
    return Status;
  }
  UINT64 Base = 0;
  for (UINTN Msr = 0; Msr < MTRR_NUMBER_OF_FIXED_MTRR; Msr++) {
    // Base runs on from register to register, so it agrees with the table only while the entries
    // ascend without gaps.
    ASSERT_AS (Base == mMtrrLibFixedMtrrTable[Msr].BaseAddress, "Base == mMtrrLibFixedMtrrTable[MsrIndex].BaseAddress");
    for (UINTN Unit = 0; Unit < 8; Unit++) {
      // Each fixed register holds eight type bytes, lowest address in the lowest byte. Byte 2 of
      // MSR 0x259 describes 0xA8000 to 0xABFFF.
      UINT32 Type = (UINT32) ((Settings->Fixed.Mtrr[Msr] >> (Unit * 8)) & 0xFF);
      Status = MtrrRangeListSetType (Ranges, Capacity, Count, Base, mMtrrLibFixedMtrrTable[Msr].UnitSize, Type);
      if (Status == RETURN_OUT_OF_RESOURCES) {
        return Status;
      }
      Base += mMtrrLibFixedMtrrTable[Msr].UnitSize;
    }
  }
  // The 88 units add up to 512 KiB in 64 KiB steps, 256 KiB in 16 KiB steps and 256 KiB in 4 KiB
  // steps.
  ASSERT_AS (Base == kFixedEnd, "Base == 0x00100000");
  return RETURN_SUCCESS;
}

VOID MtrrDebugPrintAllMtrrs (VOID) {
  if (!MtrrQuerySupport ()) {
    return;
  }
  MTRR_SETTINGS Settings;
  MemZero (&Settings, sizeof (Settings));
  MtrrReadAll (&Settings);
  UINT32 Count = MtrrVariableCount ();
  DEBUG ((DEBUG_MTRR, "MTRR Settings:\n"));
  DEBUG ((DEBUG_MTRR, "=============\n"));
  DEBUG ((DEBUG_MTRR, "MTRR Default Type: %016lx\n", Settings.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG ((DEBUG_MTRR, "Fixed MTRR[%02d]   : %016lx\n", (UINT32) Index, Settings.Fixed.Mtrr[Index]));
  }
  BOOLEAN Any = FALSE;
  for (UINT32 Index = 0; Index < Count; Index++) {
    if ((Settings.Variables.Mtrr[Index].Mask & MTRR_MASK_VALID) == 0) {
      continue;
    }
    Any = TRUE;
    DEBUG ((DEBUG_MTRR, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Index, Settings.Variables.Mtrr[Index].Base,
            Settings.Variables.Mtrr[Index].Mask));
  }
  if (!Any) {
    DEBUG ((DEBUG_MTRR, "Variable MTRR    : None.\n"));
  }
  DEBUG ((DEBUG_MTRR, "\n"));
  DEBUG ((DEBUG_MTRR, "Memory Ranges:\n"));
  DEBUG ((DEBUG_MTRR, "====================================\n"));
  MTRR_MEMORY_RANGE Ranges[kDumpRanges];
  UINTN RangeCount = 0;
  if (RETURN_ERROR (MtrrSettingsToRanges (&Settings, Count, Ranges, kDumpRanges, &RangeCount))) {
    return;
  }
  for (UINTN Index = 0; Index < RangeCount; Index++) {
    // Ranges are stored as base and length; the printed end is the last address inside, hence the
    // minus one.
    DEBUG ((DEBUG_MTRR, "%a:%016lx-%016lx\n", kTypeNames[Ranges[Index].Type & 7], Ranges[Index].BaseAddress,
            Ranges[Index].BaseAddress + Ranges[Index].Length - 1));
  }
}

// Works in two stages: everything is checked and calculated in local arrays, and only then are
// registers written. Each failure exit lies before the first MsrWrite, so a refused request leaves
// the MTRRs as they were. Keep new checks ahead of the write block.
RETURN_STATUS MtrrSetMemoryAttribute (UINT64 Base, UINT64 Length, UINT32 Type) {
  UINT64 ValidBits, ValidAddress;
  AddressMasks (&ValidBits, &ValidAddress);
  BOOLEAN Modified[MTRR_NUMBER_OF_VARIABLE_MTRR] = {};
  DEBUG ((DEBUG_MTRR, "Mtrr: Set Mem Attribute to %a, ScratchSize = %x%a", "Hardware", MTRR_SCRATCH_SIZE, ","));
  DEBUG ((DEBUG_MTRR, " %a: [%016lx, %016lx)\n", kTypeNames[Type & 7], Base, Base + Length));

  RETURN_STATUS Status = RETURN_SUCCESS;
  UINT64 Limit = Base + Length;
  UINT32 VariableCount = 0;
  MTRR_MEMORY_RANGE Original[MTRR_NUMBER_OF_VARIABLE_MTRR];
  UINT64 FixedClear[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  UINT64 FixedOr[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  BOOLEAN Write = FALSE;

  // Limit < Base catches a sum that wraps. A range ending at the top of the address space has a
  // limit one past the last valid address, such as 0x10000000000 with 40 bits, which the mask test
  // alone would refuse.
  if (!MtrrQuerySupport () || (Base & ~ValidAddress) != 0 || Length == 0 || Limit < Base ||
      ((Limit & ~ValidAddress) != 0 && Limit != ValidBits + 1)) {
    Status = RETURN_UNSUPPORTED;
    goto Done;
  }

  // For a request wholly below 1 MiB VariableCount stays 0, so the write loop at the end skips the
  // variable registers and Original is not read.
  if (Limit > kFixedEnd) {
    // The variable part: the fewest MTRRs for the whole new range list.
    VariableCount = MtrrVariableCount ();
    MTRR_SETTINGS Current;
    MemZero (&Current, sizeof (Current));
    for (UINT32 Index = 0; Index < VariableCount; Index++) {
      Current.Variables.Mtrr[Index].Base = MsrRead (MSR_MTRR_PHYS_BASE_0 + 2 * Index);
      Current.Variables.Mtrr[Index].Mask = MsrRead (MSR_MTRR_PHYS_BASE_0 + 2 * Index + 1);
    }
    VariableToRanges (&Current.Variables, VariableCount, ValidBits, ValidAddress, Original);
    UINT32 DefaultType = (UINT32) (MsrRead (MSR_MTRR_DEF_TYPE) & 0x7);
    MTRR_MEMORY_RANGE Working[kWorkingRanges];
    UINTN WorkingCount = 1;
    Working[0] = {0, ValidBits + 1, DefaultType};
    Status = ApplyVariableMtrrs (Original, VariableCount, Working, kWorkingRanges, &WorkingCount);
    ASSERT_AS (!RETURN_ERROR (Status), "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
    ASSERT_AS (VariableCount >= MTRR_RESERVED_VARIABLE_MTRRS,
               "OriginalVariableMtrrCount >= _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs");
    // The subtraction that follows is unsigned and would wrap with fewer registers than the
    // reserve.
    if (VariableCount < MTRR_RESERVED_VARIABLE_MTRRS) {
      Status = RETURN_OUT_OF_RESOURCES;
      goto Done;
    }
    UINT32 Firmware = VariableCount - MTRR_RESERVED_VARIABLE_MTRRS;
    ASSERT_AS (WorkingCount <= 2 * Firmware + 1, "WorkingRangeCount <= 2 * FirmwareVariableMtrrCount + 1");

    // [0, 1 MiB) belongs to the fixed MTRRs: UC here keeps it out of the
    // calculation.
    Status = MtrrRangeListSetType (Working, kWorkingRanges, &WorkingCount, 0, kFixedEnd, CacheUncacheable);
    ASSERT_AS (Status != RETURN_OUT_OF_RESOURCES, "Status != ((RETURN_STATUS)(0x8000000000000000ULL | (9)))");
    // The part below 1 MiB is left to the fixed registers. Base 0xA0000 with length 0x160000 gives
    // a limit of 0x200000, so only 0x100000 to 0x1FFFFF is applied here.
    UINT64 ClippedBase = Base < kFixedEnd ? kFixedEnd : Base;
    Status = MtrrRangeListSetType (Working, kWorkingRanges, &WorkingCount, ClippedBase, Limit - ClippedBase, Type);
    if (Status == RETURN_OUT_OF_RESOURCES) {
      goto Done;
    }
    // RETURN_ALREADY_STARTED means the range has this type already. Nothing is marked modified
    // then, so repeating a request above 1 MiB writes no register.
    if (Status != RETURN_ALREADY_STARTED) {
      UINT8 Scratch[MTRR_SCRATCH_SIZE];
      UINTN ScratchSize = sizeof (Scratch);
      // One slot more than the firmware may use, for the UC entry over the first 1 MiB that is
      // dropped again below.
      MTRR_MEMORY_RANGE Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR + 1];
      UINTN MtrrCount = 0;
      UINT64 A0 = 1ULL << (63 - __builtin_clzll (ValidBits));
      Status = MtrrRangesToVariableMtrrs (Working, WorkingCount, DefaultType, A0, Scratch, &ScratchSize, Mtrrs,
                                          Firmware + 1, &MtrrCount);
      if (RETURN_ERROR (Status)) {
        goto Done;
      }
      // [0, 1 MiB) as UC is the fixed MTRRs' business.
      for (UINTN Index = 0; Index < MtrrCount; Index++) {
        // Only an exact match is dropped. An MTRR that starts at 0 but reaches past 1 MiB also
        // decides the type of addresses above it and has to stay.
        if (Mtrrs[Index].BaseAddress == 0 && Mtrrs[Index].Length == kFixedEnd) {
          ASSERT_AS (Mtrrs[Index].Type == CacheUncacheable, "WorkingVariableMtrr[Index].Type == CacheUncacheable");
          // The last entry fills the gap, as the order of the list carries no meaning.
          Mtrrs[Index] = Mtrrs[--MtrrCount];
          break;
        }
      }
      // The calculation was allowed one entry too many; if none was dropped, the result may still
      // exceed the firmware's share.
      if (MtrrCount > Firmware) {
        Status = RETURN_OUT_OF_RESOURCES;
        goto Done;
      }
      // The fewest register changes: identical MTRRs stay where they are.
      ASSERT_AS (MtrrCount <= VariableCount, "SrcMtrrCount <= DstMtrrCount");
      BOOLEAN Used[MTRR_NUMBER_OF_VARIABLE_MTRR + 1] = {};
      // Pairs each valid register with an equal, still unpaired result, and frees those without
      // one. With registers A, B, empty and result B, C, the first loop frees A's slot and keeps
      // B; the second puts C where A was, so one pair is written.
      for (UINT32 Dst = 0; Dst < VariableCount; Dst++) {
        if (Original[Dst].Length == 0) {
          continue;
        }
        BOOLEAN Kept = FALSE;
        for (UINTN Src = 0; Src < MtrrCount && !Kept; Src++) {
          if (!Used[Src] && Mtrrs[Src].BaseAddress == Original[Dst].BaseAddress &&
              Mtrrs[Src].Length == Original[Dst].Length && Mtrrs[Src].Type == Original[Dst].Type) {
            Used[Src] = TRUE;
            Kept = TRUE;
          }
        }
        if (!Kept) {
          Original[Dst].Length = 0;
          Modified[Dst] = TRUE;
        }
      }
      UINT32 Dst = 0;
      for (UINTN Src = 0; Src < MtrrCount; Src++) {
        if (Used[Src]) {
          continue;
        }
        // Dst need not go back: a slot filled in an earlier round has a non-zero length and is
        // passed over like a kept one.
        while (Dst < VariableCount && Original[Dst].Length != 0) {
          Dst++;
        }
        ASSERT_AS (Dst < VariableCount, "DstIndex < DstMtrrCount");
        if (Dst >= VariableCount) {
          Status = RETURN_OUT_OF_RESOURCES;
          goto Done;
        }
        Original[Dst] = Mtrrs[Src];
        Modified[Dst] = TRUE;
      }
    }
    // Also turns RETURN_ALREADY_STARTED into success for the caller.
    Status = RETURN_SUCCESS;
  }

  // The fixed part below 1 MiB: per register a mask of the bytes to replace
  // and their new value.
  {
    UINT64 At = Base;
    UINT64 Left = Length;
    UINTN Msr = 0;
    while (At < kFixedEnd && Left != 0) {
      // The search resumes at the register after the last one handled, which works because both At
      // and the table ascend.
      while (Msr < MTRR_NUMBER_OF_FIXED_MTRR &&
             !(At >= mMtrrLibFixedMtrrTable[Msr].BaseAddress &&
               At < mMtrrLibFixedMtrrTable[Msr].BaseAddress + 8ULL * mMtrrLibFixedMtrrTable[Msr].UnitSize)) {
        Msr++;
      }
      ASSERT_AS (Msr != MTRR_NUMBER_OF_FIXED_MTRR,
                 "MsrIndex != (sizeof (mMtrrLibFixedMtrrTable) / sizeof ((mMtrrLibFixedMtrrTable)[0]))");
      if (Msr == MTRR_NUMBER_OF_FIXED_MTRR) {
        Status = RETURN_UNSUPPORTED;
        goto Done;
      }
      UINT64 Unit = mMtrrLibFixedMtrrTable[Msr].UnitSize;
      UINT64 Offset = At - mMtrrLibFixedMtrrTable[Msr].BaseAddress;
      // A register holds one type per unit, so a base inside a unit cannot be expressed: 0xA1000
      // lies within a 16 KiB unit. Later rounds start on a register boundary and pass.
      if (Offset % Unit != 0) {
        Status = RETURN_UNSUPPORTED;
        goto Done;
      }
      UINTN LeftShift = (UINTN) (Offset / Unit);
      ASSERT_AS (LeftShift < 8, "LeftByteShift < 8");
      UINTN RightShift = 0;
      // True when the range ends inside this register, so the units above its end must keep their
      // types. The end has to fall on a unit boundary too.
      if (Left < (8 - LeftShift) * Unit) {
        if (Left % Unit != 0) {
          Status = RETURN_UNSUPPORTED;
          goto Done;
        }
        RightShift = 8 - LeftShift - (UINTN) (Left / Unit);
      }
      // Keeps only the bytes between the two shifts. Base 0x84000 and length 0x8000 in MSR 0x258
      // give LeftShift 1 and RightShift 5, so Clear is 0xFFFF00 and, for type 6, Or is 0x060600.
      UINT64 Clear = ~0ULL;
      Clear &= LeftShift == 0 ? ~0ULL : ~0ULL << (LeftShift * 8);
      Clear &= RightShift == 0 ? ~0ULL : ~0ULL >> (RightShift * 8);
      UINT64 Or = (0x0101010101010101ULL * (Type & 0xFF)) & Clear;
      FixedClear[Msr] |= Clear;
      FixedOr[Msr] = (FixedOr[Msr] & ~Clear) | Or;
      UINT64 Covered = (8 - LeftShift - RightShift) * Unit;
      At += Covered;
      Left -= Covered;
      Msr++;
    }
  }

  // Write what changed, caches off once around all of it.
  {
    MTRR_CONTEXT Context;
    for (UINTN Msr = 0; Msr < MTRR_NUMBER_OF_FIXED_MTRR; Msr++) {
      if (FixedClear[Msr] == 0) {
        continue;
      }
      // PreChange waits for the first register that needs writing, so a request without changes
      // does not cost a cache flush. FixedClear records what is covered, not what differs, so a
      // range below 1 MiB does lead to a write.
      if (!Write) {
        PreChange (&Context);
        Write = TRUE;
      }
      UINT32 Index = mMtrrLibFixedMtrrTable[Msr].Msr;
      // Read, mask and merge, so units outside the request keep their types.
      MsrWrite (Index, (MsrRead (Index) & ~FixedClear[Msr]) | FixedOr[Msr]);
    }
    for (UINT32 Index = 0; Index < VariableCount; Index++) {
      if (!Modified[Index]) {
        continue;
      }
      if (!Write) {
        PreChange (&Context);
        Write = TRUE;
      }
      // Length 0 marks a slot freed above and not reused; zeroing the mask clears its valid bit.
      if (Original[Index].Length == 0) {
        MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index, 0);
        MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index + 1, 0);
      } else {
        MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index, (Original[Index].BaseAddress & ValidAddress) | Original[Index].Type);
        // The inverse of VariableToRanges, valid for power-of-two lengths: 1 GiB with 40 address
        // bits gives 0xFFC0000000, and 0xFFC0000800 with the valid bit.
        MsrWrite (MSR_MTRR_PHYS_BASE_0 + 2 * Index + 1,
                  ((~(Original[Index].Length - 1)) & ValidAddress) | MTRR_MASK_VALID);
      }
    }
    // Context is filled only if PreChange ran, so PostChange depends on the same flag.
    if (Write) {
      PostChange (&Context, TRUE);
    }
  }

Done:
  DEBUG ((DEBUG_MTRR, "  Result = %r\n", Status));
  if (!RETURN_ERROR (Status)) {
    MtrrDebugPrintAllMtrrs ();
  }
  return Status;
}
