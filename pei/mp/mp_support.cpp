// Helpers of the multi-processor start-up that need no application
// processor running: time-outs, the wake-up buffer search, the order of the
// processors and the HOBs that record the result.
#include "base/hw.h"
#include "foundation/base/arith.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "pei/mp/mp_lib.h"
#include "pi/hob.h"

namespace {

// The PM timer is handled as a 24-bit counter: after 0xFFFFFF it starts again at 0.
constexpr UINT64 kTimerWrap = 1u << 24;
constexpr UINTN kPage = 0x1000;
constexpr UINT64 kProtected = EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED | EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED |
                              EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED;

// The ranges are half-open, so neighbours do not collide: a candidate from 0x9E000 to 0x9F000
// passes beside an allocation that starts at 0x9F000.
BOOLEAN OverlapsAllocation (const VOID *HobList, UINT64 Start, UINT64 End) {
  for (const UINT8 *Hob = (const UINT8 *) HobList;;) {
    const auto *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
    // A zero length would leave Hob where it is and the walk would never end.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength == 0) {
      return FALSE;
    }
    if (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      const auto *Allocation = (const EFI_HOB_MEMORY_ALLOCATION *) Hob;
      UINT64 Base = Allocation->AllocDescriptor.MemoryBaseAddress;
      UINT64 Length = Allocation->AllocDescriptor.MemoryLength;
      if (Base < End && Start < Base + Length) {
        return TRUE;
      }
    }
    Hob += Header->HobLength;
  }
}

}  // namespace

// Samples the timer into *CurrentTime as the starting point for CheckTimeout and returns the
// budget in ticks, rounded down: 1000 us give 1000 * 3579545 / 1000000 = 3579. A zero time gives a
// zero budget, which CheckTimeout takes as no limit.
UINT64 CalculateTimeout (UINTN TimeoutInMicroseconds, UINT64 *CurrentTime) {
  *CurrentTime = AcpiTimerRead ();
  if (TimeoutInMicroseconds == 0) {
    return 0;
  }
  constexpr UINT64 kFrequency = ACPI_TIMER_FREQUENCY;
  if (TimeoutInMicroseconds <= ~(UINT64) 0 / kFrequency) {
    return (UINT64) TimeoutInMicroseconds * kFrequency / 1000000;
  }
  // Whole seconds only, when the product would overflow.
  UINT64 TimeoutInSeconds = (UINT64) TimeoutInMicroseconds / 1000000;
  ASSERT_AS (DivU64x64Remainder (~(UINT64) 0, TimeoutInSeconds, nullptr) >= kFrequency,
             "DivU64x64Remainder (((UINT64)0xFFFFFFFFFFFFFFFFULL), TimeoutInSeconds, ((void *) 0)) >= "
             "TimestampCounterFreq");
  return TimeoutInSeconds * kFrequency;
}

BOOLEAN CheckTimeout (UINT64 *PreviousTime, UINT64 *TotalTime, UINT64 Timeout) {
  if (Timeout == 0) {
    return FALSE;
  }
  UINT64 Now = AcpiTimerRead ();
  // Across a wrap from 0xFFFF00 to 0x100 this gives 0x100 + 0x1000000 - 0xFFFF00 = 0x200 ticks.
  UINT64 Elapsed = Now >= *PreviousTime ? Now - *PreviousTime : Now + kTimerWrap - *PreviousTime;
  *TotalTime += Elapsed;
  *PreviousTime = Now;
  return *TotalTime > Timeout;
}

VOID TimedWaitForApFinish (CPU_MP_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeLimit) {
  CpuMpData->TotalTime = 0;
  CpuMpData->ExpectedTime = CalculateTimeout (TimeLimit, &CpuMpData->CurrentTime);
  // The count is tested before the timer, so TotalTime stays 0 when enough processors have already
  // finished. With a TimeLimit of 0 only the count can end the loop.
  while (CpuMpData->FinishedCount < FinishedApLimit &&
         !CheckTimeout (&CpuMpData->CurrentTime, &CpuMpData->TotalTime, CpuMpData->ExpectedTime)) {
    CpuPause ();
  }
  if (CpuMpData->FinishedCount >= FinishedApLimit) {
    DEBUG ((DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n", "TimedWaitForApFinish",
            FinishedApLimit, CpuMpData->TotalTime * 1000000 / ACPI_TIMER_FREQUENCY));
  }
}

UINTN GetWakeupBuffer (const VOID *HobList, UINTN WakeupBufferSize, UINTN BelowAddress) {
  // Rounds up to whole pages: 0x400 becomes 0x1000 and 0x1200 becomes 0x2000. A size so large that
  // the addition wraps comes out as 0 and is refused like an empty one.
  UINTN Size = (WakeupBufferSize + kPage - 1) & ~(kPage - 1);
  if (Size == 0 || Size > MP_WAKEUP_BUFFER_LIMIT) {
    return ~(UINTN) 0;
  }
  for (const UINT8 *Hob = (const UINT8 *) HobList;;) {
    const auto *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength == 0) {
      break;
    }
    // Step on before the filters below, so that their continue cannot stay on the same HOB; Header
    // still points to the current one.
    Hob += Header->HobLength;
    if (Header->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      continue;
    }
    const auto *Resource = (const EFI_HOB_RESOURCE_DESCRIPTOR *) Header;
    if (Resource->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY || Resource->PhysicalStart >= MP_WAKEUP_BUFFER_LIMIT ||
        (Resource->ResourceAttribute & kProtected) != 0) {
      continue;
    }
    UINT64 WindowStart = Resource->PhysicalStart;
    UINT64 WindowEnd = WindowStart + Resource->ResourceLength;
    // The first test catches a length that wraps past 64 bits; both cases end the window at the
    // limit.
    if (WindowEnd < WindowStart || WindowEnd > MP_WAKEUP_BUFFER_LIMIT) {
      WindowEnd = MP_WAKEUP_BUFFER_LIMIT;
    }
    if (BelowAddress != 0 && WindowEnd > BelowAddress) {
      WindowEnd = BelowAddress;
    }
    // Compared as a sum because BelowAddress may have put WindowEnd under WindowStart, where
    // WindowEnd - Size could wrap.
    if (WindowEnd < WindowStart + Size) {
      continue;
    }
    // Tries page-aligned places from the top down in steps of Size. With 0x2000 bytes under
    // 0xA0000 and allocations at 0x9F000 and 0x9C000, it tries 0x9E000 and 0x9C000, then takes
    // 0x9A000. The first window with room wins, in HOB order.
    for (UINT64 Start = (WindowEnd - Size) & ~(UINT64) (kPage - 1); Start >= WindowStart;) {
      if (!OverlapsAllocation (HobList, Start, Start + Size)) {
        DEBUG ((DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", (UINTN) Start, Size));
        return (UINTN) Start;
      }
      // Leave before the subtraction would pass the window's start, or wrap when that start is 0.
      if (Start < WindowStart + Size) {
        break;
      }
      Start -= Size;
    }
  }
  return ~(UINTN) 0;
}

// Selection sort of the whole information entries. Of CpuData only the signal pointer moves along;
// its other fields stay with their index. BspNumber is looked up afterwards because the sort may
// have moved the boot processor.
VOID SortApicId (CPU_MP_DATA *CpuMpData, UINT32 BspInitialApicId) {
  auto *Info = (CPU_INFO_IN_HOB *) (UINTN) CpuMpData->CpuInfoInHob;
  UINT32 Count = CpuMpData->CpuCount;
  for (UINT32 Index = 0; Index + 1 < Count; ++Index) {
    UINT32 Smallest = Index;
    for (UINT32 Other = Index + 1; Other < Count; ++Other) {
      if (Info[Other].ApicId < Info[Smallest].ApicId) {
        Smallest = Other;
      }
    }
    if (Smallest != Index) {
      CPU_INFO_IN_HOB Swap = Info[Index];
      Info[Index] = Info[Smallest];
      Info[Smallest] = Swap;
      // The signal slot belongs to the processor, not to the position.
      volatile UINT32 *Signal = CpuMpData->CpuData[Index].StartupApSignal;
      CpuMpData->CpuData[Index].StartupApSignal = CpuMpData->CpuData[Smallest].StartupApSignal;
      CpuMpData->CpuData[Smallest].StartupApSignal = Signal;
    }
  }
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (Info[Index].ApicId == BspInitialApicId) {
      CpuMpData->BspNumber = Index;
      break;
    }
  }
}

// An xAPIC ID has 8 bits and 0xFF is the broadcast address, so 0xFE is the last ID usable without
// x2APIC.
BOOLEAN NeedX2ApicMode (const CPU_MP_DATA *CpuMpData) {
  if (CpuMpData->CpuCount > 255) {
    return TRUE;
  }
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) CpuMpData->CpuInfoInHob;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; ++Index) {
    if (Info[Index].InitialApicId > 0xFE) {
      return TRUE;
    }
  }
  return FALSE;
}

// The HOB holds the address, not a copy, so the MP data must stay where it is for later readers.
VOID BuildMpDataHob (const CPU_MP_DATA *CpuMpData) {
  UINT64 Address = (UINT64) (UINTN) CpuMpData;
  VOID *Hob = PeiHobBuildGuidData (&gMpDataHobGuid, &Address, sizeof (Address));
  ASSERT (Hob != nullptr);
}

VOID BuildMicrocodeCacheHob (const CPU_MP_DATA *CpuMpData) {
  UINTN Size = sizeof (EDKII_MICROCODE_PATCH_HOB) + sizeof (UINT64) * CpuMpData->CpuCount;
  auto *Hob = (EDKII_MICROCODE_PATCH_HOB *) PeiHobBuildGuid (&gMicrocodePatchHobGuid, Size);
  ASSERT (Hob != nullptr);
  if (Hob == nullptr) {
    return;
  }
  Hob->MicrocodePatchAddress = CpuMpData->MicrocodePatchAddress;
  Hob->MicrocodePatchRegionSize = CpuMpData->MicrocodePatchRegionSize;
  Hob->ProcessorCount = CpuMpData->CpuCount;
  Hob->Padding = 0;
  auto *Offsets = (UINT64 *) (Hob + 1);
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; ++Index) {
    UINT64 Entry = CpuMpData->CpuData[Index].MicrocodeEntryAddr;
    // Offset 0 is a valid result, a patch at the very start of the region, so a processor without
    // a patch gets all ones instead.
    Offsets[Index] = Entry != 0 ? Entry - CpuMpData->MicrocodePatchAddress : ~(UINT64) 0;
  }
}
