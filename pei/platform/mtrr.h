// The MTRR library: the complete MTRR state read and written at once, and
// the cache type of one range set with the fewest variable MTRRs (a
// shortest-path search over the range boundaries, subtractive solutions
// included), then printed.
#pragma once

#include "uefi/types.h"

#define MTRR_NUMBER_OF_FIXED_MTRR     11
#define MTRR_NUMBER_OF_VARIABLE_MTRR  32
// Variable MTRRs left to others (the multi-processor start-up and the OS).
#define MTRR_RESERVED_VARIABLE_MTRRS  2
#define MTRR_SCRATCH_SIZE             0x4000

#define MSR_MTRR_CAP          0xFE
#define MSR_MTRR_DEF_TYPE     0x2FF
#define MSR_MTRR_PHYS_BASE_0  0x200
#define MTRR_DEF_TYPE_FE      0x400  // fixed ranges enabled
#define MTRR_DEF_TYPE_E       0x800  // MTRRs enabled
#define MTRR_MASK_VALID       0x800

enum MTRR_MEMORY_CACHE_TYPE : UINT32 {
  CacheUncacheable = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough = 4,
  CacheWriteProtected = 5,
  CacheWriteBack = 6,
};

struct MTRR_FIXED_SETTINGS {
  UINT64 Mtrr[MTRR_NUMBER_OF_FIXED_MTRR];
};
struct MTRR_VARIABLE_SETTING {
  UINT64 Base;
  UINT64 Mask;
};
struct MTRR_VARIABLE_SETTINGS {
  MTRR_VARIABLE_SETTING Mtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
};
struct MTRR_SETTINGS {
  MTRR_FIXED_SETTINGS Fixed;
  MTRR_VARIABLE_SETTINGS Variables;
  UINT64 MtrrDefType;
};

// A typed range; range lists are sorted, contiguous and cover the whole
// physical address space.
struct MTRR_MEMORY_RANGE {
  UINT64 BaseAddress;
  UINT64 Length;
  UINT32 Type;
};

// One fixed-range register: 8 units of UnitSize from BaseAddress.
struct FIXED_MTRR {
  UINT32 Msr;
  UINT32 BaseAddress;
  UINT32 UnitSize;
};
extern const FIXED_MTRR mMtrrLibFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR];

BOOLEAN MtrrQuerySupport (VOID);
UINT32 MtrrVariableCount (VOID);

// Reads every MTRR into Settings (left unchanged without MTRR support).
MTRR_SETTINGS *MtrrReadAll (MTRR_SETTINGS *Settings);
// Writes every MTRR from Settings, caches off around the writes.
MTRR_SETTINGS *MtrrWriteAll (MTRR_SETTINGS *Settings);

// Sets Type over [Base, Base + Length) in a range list of *Count entries
// (Capacity at most).  RETURN_ALREADY_STARTED when the range has the type
// already, RETURN_OUT_OF_RESOURCES when the list would outgrow Capacity.
RETURN_STATUS MtrrRangeListSetType (MTRR_MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count, UINT64 Base,
                                    UINT64 Length, UINT32 Type);

// The variable MTRRs for a range list: ranges of DefaultType need none.
// Ranges is used as scratch and left changed.  A0 is the alignment of
// address 0 (the size of the address space).  RETURN_OUT_OF_RESOURCES when
// more than Capacity MTRRs would be needed, RETURN_BUFFER_TOO_SMALL when a
// block needs more scratch than *ScratchSize (which then holds the need).
RETURN_STATUS MtrrRangesToVariableMtrrs (MTRR_MEMORY_RANGE *Ranges, UINTN RangeCount, UINT32 DefaultType,
                                         UINT64 A0, VOID *Scratch, UINTN *ScratchSize,
                                         MTRR_MEMORY_RANGE *Mtrrs, UINTN Capacity, UINTN *MtrrCount);

// Sets the cache type of [Base, Base + Length) on this processor.
// RETURN_UNSUPPORTED without MTRRs or for a range the registers cannot
// express, RETURN_OUT_OF_RESOURCES when too few variable MTRRs are left
// (registers unchanged), RETURN_BUFFER_TOO_SMALL on scratch shortage.
RETURN_STATUS MtrrSetMemoryAttribute (UINT64 Base, UINT64 Length, UINT32 Type);

// Prints the MTRRs and the memory ranges they make (cache level).
VOID MtrrDebugPrintAllMtrrs (VOID);

// The effective range list of a settings record: default type, variable
// MTRRs by precedence, then the fixed ranges.  Capacity of 153 suffices.
RETURN_STATUS MtrrSettingsToRanges (const MTRR_SETTINGS *Settings, UINT32 VariableCount, MTRR_MEMORY_RANGE *Ranges,
                                    UINTN Capacity, UINTN *Count);
