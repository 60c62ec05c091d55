// Multi-processor start-up: the MP buffer and record, waking the APs through
// the wake-up buffer below 1 MiB, the APs' entry routine and their park in
// a HLT loop, the first count, the x2APIC switch, and the order by APIC ID.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "pei/mp/cpu_topology.h"
#include "pei/mp/local_apic.h"
#include "pei/mp/microcode.h"
#include "pei/mp/mp_lib.h"
#include "pei/mp/mp_startup_code.h"
#include "pei/mp/mp_startup_sev.h"
#include "pi/hob.h"

namespace {

constexpr UINTN kPage = 0x1000;
constexpr UINTN kWakeupSize = AP_EXCHANGE_BLOCK_OFFSET + sizeof (MP_CPU_EXCHANGE_INFO);
// How long the boot processor waits for APs that were started: far more
// than any AP needs, far less than a user would wait at a hung boot.
constexpr UINT32 kKnownCountTimeoutUs = 10000000;
constexpr UINT32 kSignalTimeoutUs = 1000000;

UINTN AlignUp (UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Copies the start-up code into the wake-up buffer (keeping what was there)
// and fills the exchange block.
VOID PrepareWakeupBuffer (CPU_MP_DATA *Mp) {
  auto *Buffer = (UINT8 *) PhysicalAddressPointer (Mp->WakeupBuffer);
  MemCopy (Mp->BackupBuffer, Buffer, Mp->BackupBufferSize);
  MemCopy (Buffer, ApStartupCode, (UINTN) (ApStartupCodeEnd - ApStartupCode));
  auto *Ex = (MP_CPU_EXCHANGE_INFO *) (Buffer + AP_EXCHANGE_BLOCK_OFFSET);
  MemZero (Ex, sizeof (*Ex));
  Ex->StackStart = Mp->Buffer;
  Ex->StackSize = Mp->CpuApStackSize;
  Ex->CFunction = (UINT64) (UINTN) &ApMainLoop;
  Ex->GdtrProfile = Mp->ApGdtr;
  Ex->IdtrProfile = Mp->ApIdtr;
  Ex->BufferStart = Mp->WakeupBuffer;
  Ex->ModeOffset = AP_STARTUP_ENTRY64_OFFSET;
  Ex->ApIndex = 0;
  Ex->CodeSegment = CpuReadCs ();
  // The caller's stack selector is a flat data selector.
  Ex->DataSegment = CpuReadSs ();
  UINT32 ExtendedEdx = 0, MaxExtended = 0;
  CpuIdEx (0x80000000, 0, &MaxExtended, nullptr, nullptr, nullptr);
  if (MaxExtended >= 0x80000001) {
    CpuIdEx (0x80000001, 0, nullptr, nullptr, nullptr, &ExtendedEdx);
  }
  Ex->EnableExecuteDisable = ((ExtendedEdx & (1u << 20)) != 0 && (MsrRead (0xC0000080) & (1u << 11)) != 0) ? 1 : 0;
  Ex->Cr3 = Mp->ApCr3;
  Ex->InitFlag = Mp->InitFlag;
  Ex->CpuInfo = Mp->CpuInfoInHob;
  Ex->CpuMpData = (UINT64) (UINTN) Mp;
  Ex->InitializeFloatingPointUnits = (UINT64) (UINTN) &InitializeFloatingPointUnits;
  Ex->Enable5LevelPaging = (CpuReadCr4 () & (1u << 12)) != 0 ? 1 : 0;
  Ex->SevEsIsEnabled = Mp->SevEsIsEnabled ? 1 : 0;
  Ex->GhcbBase = Mp->GhcbBase;
  DEBUG ((DEBUG_INFO, "%a: 5-Level Paging = %d\n", "Corewake", (UINT32) Ex->Enable5LevelPaging));
  // The 32-bit code selector: the descriptor in the caller's GDT just below
  // its 64-bit one, as in the flat GDTs this firmware builds.
  Ex->ModeTransitionMemory = {(UINT32) (Mp->WakeupBuffer + AP_STARTUP_ENTRY32_OFFSET), (UINT16) (Ex->CodeSegment - 8)};
  Ex->ModeHighMemory = {(UINT32) (Mp->WakeupBuffer + AP_STARTUP_ENTRY64_OFFSET), (UINT16) Ex->CodeSegment};
  Mp->ExchangeInfo = Ex;

  // The APs start their timers as the boot processor's runs now.
  ASSERT_AS ((ReadLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET) & 0x100) != 0,
             "(ReadLocalApicReg(0x0f0) & 0x00000100) != 0");
  GetApicTimerState (&Mp->TimerDivideValue, &Mp->TimerPeriodic, &Mp->TimerVector);
  Mp->TimerInitialCount = ReadLocalApicReg (XAPIC_TIMER_CURRENT_COUNT_OFFSET);
  Mp->TimerRecorded = TRUE;
}

// The wake-up buffer below 1 MiB (under SEV-ES with the APs' reset stacks
// below it); all ones when none fits.
UINTN FindWakeupBuffer (CPU_MP_DATA *Mp) {
  if (Mp->SevEsIsEnabled) {
    return SevEsGetWakeupBuffer (PeiHobList (), kWakeupSize, Mp->MaxCpus, 0, &Mp->SevEsApResetStackTop);
  }
  return GetWakeupBuffer (PeiHobList (), kWakeupSize, 0);
}

// INIT-SIPI-SIPI to one AP, or to all but this processor; under SEV-ES the
// reset code of a started AP takes the jump to the buffer.
VOID SendWakeUp (CPU_MP_DATA *Mp, BOOLEAN Broadcast, UINT32 ApicId) {
  if (Mp->SevEsIsEnabled) {
    SevEsPlaceApResetJump (Mp->WakeupBuffer);
  }
  if (Broadcast) {
    SendInitSipiSipiAllExcludingSelf ((UINT32) Mp->WakeupBuffer);
  } else {
    SendInitSipiSipi (ApicId, (UINT32) Mp->WakeupBuffer);
  }
}

// Waits for the first count: every AP the hypervisor started (when that is
// known), else as many as answer within 50 ms, then for the stragglers to
// leave the start-up code.
VOID WaitForFirstCount (CPU_MP_DATA *Mp) {
  if (Mp->BootCpuCount != 0) {
    TimedWaitForApFinish (Mp, Mp->BootCpuCount - 1, kKnownCountTimeoutUs);
  } else {
    TimedWaitForApFinish (Mp, Mp->MaxCpus - 1, AP_FIRST_COUNT_TIMEOUT_US);
  }
  UINT64 Start = 0, Total = 0;
  UINT64 Budget = CalculateTimeout (kSignalTimeoutUs, &Start);
  for (;;) {
    UINT64 Executing;
    MemCopy (&Executing, (const VOID *) &Mp->ExchangeInfo->NumApsExecuting, sizeof (Executing));
    if (Executing == 0) {
      break;
    }
    if (CheckTimeout (&Start, &Total, Budget)) {
      DEBUG ((DEBUG_ERROR, "%a: APs still in the start-up code after %u us\n", "WaitForFirstCount", kSignalTimeoutUs));
      break;
    }
    CpuPause ();
  }
}

VOID EFIAPI SwitchApToX2Apic (VOID *) { SwitchToX2ApicMode (); }

// Waits (bounded) until each AP that was given its signal has taken it.  An
// AP clears its slot in its entry routine, after it has left the start-up
// code, so only then may the buffer's old contents go back: a processor
// still in there, or not yet started by its SIPI, would run whatever the
// restore puts there.
VOID WaitForSignalsTaken (CPU_MP_DATA *Mp, UINT32 First, UINT32 End) {
  UINT64 Start = 0, Total = 0;
  UINT64 Budget = CalculateTimeout (kKnownCountTimeoutUs, &Start);
  for (UINT32 Index = First; Index < End; ++Index) {
    if (Index == Mp->BspNumber) {
      continue;
    }
    while (*Mp->CpuData[Index].StartupApSignal != 0) {
      if (CheckTimeout (&Start, &Total, Budget)) {
        DEBUG ((DEBUG_ERROR, "%a: CPU %u has not left the start-up code after %u us\n", "WakeApProcessors", Index,
                kKnownCountTimeoutUs));
        return;
      }
      CpuPause ();
    }
  }
}

VOID DecrementApsExecuting (MP_CPU_EXCHANGE_INFO *ExchangeInfo) {
  __atomic_sub_fetch ((volatile UINT64 *) (UINTN) &ExchangeInfo->NumApsExecuting, 1, __ATOMIC_SEQ_CST);
}

// The microcode record of processor Number from the one it loaded.
VOID LoadMicrocodeOn (CPU_MP_DATA *Mp, UINT32 Number) {
  CPU_AP_DATA &Me = Mp->CpuData[Number];
  const CPU_AP_DATA &Bsp = Mp->CpuData[Mp->BspNumber];
  MICROCODE_CPU_RECORD BspRecord = {{Bsp.ProcessorSignature, Bsp.PlatformId}, (UINTN) Bsp.MicrocodeEntryAddr,
                                    Bsp.MicrocodeRevision};
  MICROCODE_CPU_RECORD Self = {{Me.ProcessorSignature, Me.PlatformId}, 0, 0};
  MicrocodeDetect ((UINTN) Mp->MicrocodePatchAddress, (UINTN) Mp->MicrocodePatchRegionSize,
                   Number == Mp->BspNumber ? nullptr : &BspRecord, &Self);
  Me.MicrocodeEntryAddr = Self.MicrocodeEntryAddr;
  Me.MicrocodeRevision = GetProcessorMicrocodeRevision ();
}

// Run on every AP once they are counted: the boot processor's microcode
// and MTRRs.
VOID EFIAPI ApInitializeSync (VOID *Argument) {
  auto *Mp = (CPU_MP_DATA *) Argument;
  UINT32 Number = 0;
  BOOLEAN Found = FindProcessorNumber (Mp, &Number);
  ASSERT_AS (Found, "!EFI_ERROR (Status)");
  if (!Found) {
    return;
  }
  LoadMicrocodeOn (Mp, Number);
  if (Mp->MtrrSupported) {
    BOOLEAN Interrupts = CpuSaveAndDisableInterrupts ();
    MtrrWriteAll (&Mp->MtrrTable);
    if (Interrupts) {
      CpuEnableInterrupts ();
    }
  }
}

// Where the processors' microcode comes from: the patch record an earlier
// phase left, else none.
VOID FindMicrocodePatches (CPU_MP_DATA *Mp) {
  const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMicrocodePatchHobGuid);
  if (Hob != nullptr && Hob->Header.HobLength >= sizeof (*Hob) + sizeof (EDKII_MICROCODE_PATCH_HOB)) {
    EDKII_MICROCODE_PATCH_HOB Patch;
    MemCopy (&Patch, Hob + 1, sizeof (Patch));
    Mp->MicrocodePatchAddress = Patch.MicrocodePatchAddress;
    Mp->MicrocodePatchRegionSize = Patch.MicrocodePatchRegionSize;
    DEBUG ((DEBUG_INFO, "%a: MicrocodeBase = 0x%lx, MicrocodeSize = 0x%lx\n", "GetMicrocodePatchInfoFromHob",
            Patch.MicrocodePatchAddress, Patch.MicrocodePatchRegionSize));
    return;
  }
  DEBUG ((DEBUG_INFO, "%a: Microcode patch cache HOB is not found.\n", "GetMicrocodePatchInfoFromHob"));
}

// Why the record an MP data HOB leads to is not taken.  On an S3 resume it
// is the previous boot's, left in memory across the suspend.
enum class PREVIOUS_RECORD_REFUSAL : UINT8 { None, Misaligned, BadCount, BadLayout, ChainTooLong };

// Longest chain of records that took each other's processors.
constexpr UINTN kMaxRecordChain = 16;

// The counts and the layout every record MpInitializeWithLimits builds has
// (the per-processor records right behind it, the information array behind
// them, the stacks ahead), with at most Limit processors.
PREVIOUS_RECORD_REFUSAL CheckPreviousRecord (const CPU_MP_DATA *Record, UINT32 Limit) {
  if (((UINTN) Record & 7) != 0) {
    return PREVIOUS_RECORD_REFUSAL::Misaligned;
  }
  if (Record->MaxCpus == 0 || Record->MaxCpus > Limit || Record->CpuCount == 0 || Record->CpuCount > Record->MaxCpus ||
      Record->BspNumber >= Record->CpuCount) {
    return PREVIOUS_RECORD_REFUSAL::BadCount;
  }
  UINTN ApData = AlignUp ((UINTN) Record + sizeof (CPU_MP_DATA), 8);
  if ((UINTN) Record->CpuData != ApData || Record->CpuInfoInHob != ApData + (UINTN) Record->MaxCpus * sizeof (CPU_AP_DATA) ||
      Record->Buffer >= (UINT64) (UINTN) Record) {
    return PREVIOUS_RECORD_REFUSAL::BadLayout;
  }
  return PREVIOUS_RECORD_REFUSAL::None;
}

// The record of an earlier run, found through the first MP data HOB and the
// records that took its processors since; NULL on a first run, and when a
// record on the way is not one of ours (the processors are then counted
// again, at most Limit of them).
CPU_MP_DATA *PreviousMpData (UINT32 Limit) {
  const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMpDataHobGuid);
  if (Hob == nullptr || Hob->Header.HobLength < sizeof (*Hob) + sizeof (UINT64)) {
    return nullptr;
  }
  UINT64 Address;
  MemCopy (&Address, Hob + 1, sizeof (Address));
  auto *Record = (CPU_MP_DATA *) (UINTN) Address;
  for (UINTN Step = 0; Record != nullptr; ++Step) {
    PREVIOUS_RECORD_REFUSAL Reason = CheckPreviousRecord (Record, Limit);
    if (Reason == PREVIOUS_RECORD_REFUSAL::None && Step == kMaxRecordChain) {
      Reason = PREVIOUS_RECORD_REFUSAL::ChainTooLong;
    }
    if (Reason != PREVIOUS_RECORD_REFUSAL::None) {
      DEBUG ((DEBUG_ERROR, "%a: the previous run's MP data at 0x%lx is refused (reason %u); counting again\n",
              "MpInitialize", (UINT64) (UINTN) Record, (UINT32) Reason));
      return nullptr;
    }
    if (Record->NewCpuMpData == nullptr) {
      return Record;
    }
    Record = Record->NewCpuMpData;
  }
  return nullptr;
}

// The processors of Previous as they were: count, boot processor and their
// information, each with a fresh lock, its health and no procedure.  The
// stacks are this record's own.  Without a wake-up buffer only the boot
// processor is kept.
VOID TakePreviousProcessors (CPU_MP_DATA *Mp, CPU_MP_DATA *Previous) {
  DEBUG ((DEBUG_INFO, "%a: the processors of the previous run's MP data at 0x%lx\n", "MpInitialize",
          (UINT64) (UINTN) Previous));
  Mp->OldCpuMpData = Previous;
  Previous->NewCpuMpData = Mp;
  auto *Info = (CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  const auto *Old = (const CPU_INFO_IN_HOB *) (UINTN) Previous->CpuInfoInHob;
  Mp->CpuCount = Previous->CpuCount;
  Mp->BspNumber = Previous->BspNumber;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    Info[Index] = Old[Index];
    Info[Index].ApTopOfStack = Mp->Buffer + (UINT64) (Index + 1) * Mp->CpuApStackSize;
    CPU_AP_DATA &Cpu = Mp->CpuData[Index];
    SpinLockInit (&Cpu.ApLock);
    Cpu.CpuHealthy = Info[Index].Health == 0;
    Cpu.ApFunction = 0;
    Cpu.ApFunctionArgument = 0;
    Cpu.State = CpuStateIdle;
    Cpu.ProcessorSignature = Previous->CpuData[Index].ProcessorSignature;
    Cpu.PlatformId = Previous->CpuData[Index].PlatformId;
  }
  Mp->InitFlag = ApInitDone;
  if (Mp->CpuCount > 1) {
    Mp->WakeupBuffer = FindWakeupBuffer (Mp);
    if (Mp->WakeupBuffer == ~(UINTN) 0) {
      DEBUG ((DEBUG_ERROR, "%a: no wake-up buffer below 1 MiB; the APs stay asleep\n", "MpInitialize"));
      Info[0] = Info[Mp->BspNumber];
      Info[0].ApTopOfStack = Mp->Buffer + Mp->CpuApStackSize;
      Mp->CpuData[0].CpuHealthy = Mp->CpuData[Mp->BspNumber].CpuHealthy;
      Mp->CpuCount = 1;
      Mp->BspNumber = 0;
    }
  }
}

[[noreturn]] VOID ParkInHltLoop () {
  for (;;) {
    CpuDisableInterrupts ();
    CpuHalt ();
    CpuPause ();
  }
}

}  // namespace

BOOLEAN FindProcessorNumber (const CPU_MP_DATA *Mp, UINT32 *Number) {
  UINT32 ApicId = ReadInitialApicId ();
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    if (Info[Index].InitialApicId == ApicId) {
      *Number = Index;
      return TRUE;
    }
  }
  return FALSE;
}

VOID PrepareApWakeup (CPU_MP_DATA *Mp) { PrepareWakeupBuffer (Mp); }

VOID RestoreApWakeup (CPU_MP_DATA *Mp) {
  // SEV-ES APs come back through the buffer from their reset hold.
  if (!Mp->SevEsIsEnabled) {
    MemCopy (PhysicalAddressPointer (Mp->WakeupBuffer), Mp->BackupBuffer, Mp->BackupBufferSize);
  }
}

VOID WakeUpAp (CPU_MP_DATA *Mp, UINT32 Number, AP_PROCEDURE Procedure, VOID *Argument) {
  CPU_AP_DATA &Ap = Mp->CpuData[Number];
  Ap.ApFunction = (UINTN) Procedure;
  Ap.ApFunctionArgument = (UINTN) Argument;
  SetProcessorState (&Ap.ApLock, &Ap.State, Procedure != nullptr ? CpuStateReady : CpuStateIdle);
  *Ap.StartupApSignal = MP_STARTUP_SIGNAL;
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  SendWakeUp (Mp, FALSE, Info[Number].ApicId);
  WaitForSignalsTaken (Mp, Number, Number + 1);
}

VOID WakeUpIdleAps (CPU_MP_DATA *Mp, AP_PROCEDURE Procedure, VOID *Argument) {
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    CPU_AP_DATA &Ap = Mp->CpuData[Index];
    if (Index == Mp->BspNumber) {
      continue;
    }
    // The others wake too (disabled ones among them), find no work and
    // park again; they get the signal as well, so that the buffer stays in
    // place until they too are out of it.
    *Ap.StartupApSignal = MP_STARTUP_SIGNAL;
    if (!Ap.Waiting) {
      continue;
    }
    Ap.ApFunction = (UINTN) Procedure;
    Ap.ApFunctionArgument = (UINTN) Argument;
    SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateReady);
  }
  SendWakeUp (Mp, TRUE, 0);
  WaitForSignalsTaken (Mp, 0, Mp->CpuCount);
}

VOID ResetApToIdle (CPU_MP_DATA *Mp, UINT32 Number) {
  CPU_AP_DATA &Ap = Mp->CpuData[Number];
  WakeUpAp (Mp, Number, nullptr, nullptr);
  SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateIdle);
}

extern "C" VOID EFIAPI ApMainLoop (MP_CPU_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex) {
  auto *Mp = (CPU_MP_DATA *) (UINTN) ExchangeInfo->CpuMpData;
  ProgramVirtualWireMode ();
  DisableLvtInterrupts ();
  if (Mp->TimerRecorded) {
    InitializeApicTimer (Mp->TimerDivideValue, Mp->TimerInitialCount, Mp->TimerPeriodic, Mp->TimerVector);
  }
  DisableApicTimerInterrupt ();
  if (Mp->InitFlag == ApInitConfig) {
    // Beyond the processors there is room for, the AP stays uncounted.
    if (ApIndex < Mp->MaxCpus) {
      auto *Info = (CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
      UINT64 Top = Mp->Buffer + (ApIndex + 1) * Mp->CpuApStackSize;
      Info[ApIndex].InitialApicId = ReadInitialApicId ();
      Info[ApIndex].ApicId = ReadCurrentApicId ();
      Info[ApIndex].Health = *(volatile UINT32 *) (UINTN) (Top - 8);
      Info[ApIndex].ApTopOfStack = Top;
      CPU_AP_DATA &Ap = Mp->CpuData[ApIndex];
      RestoreVolatileRegisters (&Mp->CpuData[0].VolatileRegisters, FALSE);
      Ap.CpuHealthy = Info[ApIndex].Health == 0;
      Ap.State = CpuStateIdle;
      EDKII_PEI_MICROCODE_CPU_ID Id;
      GetProcessorMicrocodeCpuId (&Id);
      Ap.ProcessorSignature = Id.ProcessorSignature;
      Ap.PlatformId = Id.PlatformId;
      SaveVolatileRegisters (&Ap.VolatileRegisters);
      InterlockedIncrement32 (&Mp->FinishedCount);
    }
    if (Mp->SevEsIsEnabled) {
      SevEsParkAp (ExchangeInfo, TRUE);
    }
    DecrementApsExecuting (ExchangeInfo);
    ParkInHltLoop ();
  }
  UINT32 Number = 0;
  if (FindProcessorNumber (Mp, &Number)) {
    *Mp->CpuData[Number].StartupApSignal = 0;
    RestoreVolatileRegisters (ApVolatileRegisters (Mp, Number), TRUE);
    if (Mp->CpuData[Number].State == CpuStateReady && Mp->CpuData[Number].ApFunction != 0) {
      CPU_AP_DATA &Ap = Mp->CpuData[Number];
      SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateBusy);
      ((AP_PROCEDURE) Ap.ApFunction) ((VOID *) Ap.ApFunctionArgument);
      auto *Info = (CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
      if (Mp->SwitchBspFlag) {
        // The former boot processor returns here, on the stack of the AP
        // that took its role: it is someone else now, and that stack is
        // the one it wakes on from here on.
        FindProcessorNumber (Mp, &Number);
        Info[Number].ApTopOfStack = Info[Mp->NewBspNumber].ApTopOfStack;
      }
      // The x2APIC switch changes what the APIC reports, not who this is.
      Info[Number].ApicId = ReadCurrentApicId ();
      CPU_AP_DATA &Me = Mp->CpuData[Number];
      SetProcessorState (&Me.ApLock, &Me.State, CpuStateFinished);
    }
    SaveVolatileRegisters (&Mp->CpuData[Number].VolatileRegisters);
    InterlockedIncrement32 (&Mp->FinishedCount);
  }
  if (Mp->SevEsIsEnabled) {
    SevEsParkAp (ExchangeInfo, FALSE);
  }
  ParkInHltLoop ();
}

VOID WakeUpAllAps (CPU_MP_DATA *Mp, AP_PROCEDURE Procedure, VOID *Argument) {
  Mp->FinishedCount = 0;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    if (Index == Mp->BspNumber) {
      continue;
    }
    CPU_AP_DATA &Ap = Mp->CpuData[Index];
    Ap.ApFunction = (UINTN) Procedure;
    Ap.ApFunctionArgument = (UINTN) Argument;
    SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateReady);
    *Ap.StartupApSignal = MP_STARTUP_SIGNAL;
  }
  PrepareWakeupBuffer (Mp);
  SendWakeUp (Mp, TRUE, 0);
  WaitForSignalsTaken (Mp, 0, Mp->CpuCount);
  TimedWaitForApFinish (Mp, Mp->CpuCount - 1, kKnownCountTimeoutUs);
  if (Mp->FinishedCount < Mp->CpuCount - 1) {
    DEBUG ((DEBUG_ERROR, "%a: %u of %u APs finished\n", "WakeUpAllAps", Mp->FinishedCount, Mp->CpuCount - 1));
  }
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    if (Index != Mp->BspNumber) {
      SetProcessorState (&Mp->CpuData[Index].ApLock, &Mp->CpuData[Index].State, CpuStateIdle);
    }
  }
  RestoreApWakeup (Mp);
}

CPU_MP_DATA *MpInitializeWithLimits (UINT32 MaxCpus, UINT32 BootCpuCount, BOOLEAN SevEsActive, UINT64 GhcbBase) {
  CPU_MP_DATA *Previous = PreviousMpData (MaxCpus);
  if (Previous != nullptr) {
    MaxCpus = Previous->CpuCount;
  }
  ASSERT_AS (MaxCpus != 0, "MaxLogicalProcessorNumber != 0");
  if (MaxCpus == 0) {
    return nullptr;
  }
  IA32_DESCRIPTOR Idtr, Gdtr;
  CpuReadIdtr (&Idtr);
  CpuReadGdtr (&Gdtr);

  // AP stacks, signals, the backup of the wake-up buffer, the APs' IDT copy,
  // the record, the per-processor records and the information array last.
  UINTN StackBytes = (UINTN) MaxCpus * AP_STACK_SIZE;
  UINTN SignalBytes = (UINTN) MaxCpus * sizeof (UINT32);
  UINTN IdtOffset = AlignUp (StackBytes + SignalBytes + kWakeupSize, 8);
  UINTN RecordOffset = IdtOffset + Idtr.Limit + 1;
  UINTN ApDataOffset = AlignUp (RecordOffset + sizeof (CPU_MP_DATA), 8);
  UINTN InfoOffset = ApDataOffset + (UINTN) MaxCpus * sizeof (CPU_AP_DATA);
  UINTN BufferSize = InfoOffset + (UINTN) MaxCpus * sizeof (CPU_INFO_IN_HOB);
  auto *Buffer = (UINT8 *) PeiPagesAlloc (AlignUp (BufferSize, kPage) / kPage);
  ASSERT_AS (Buffer != nullptr, "MpBuffer != ((void *) 0)");
  if (Buffer == nullptr) {
    return nullptr;
  }
  MemZero (Buffer, BufferSize);
  ASSERT_AS (InfoOffset + (UINTN) MaxCpus * sizeof (CPU_INFO_IN_HOB) == BufferSize,
             "(CpuMpData->CpuInfoInHob + sizeof (CPU_INFO_IN_HOB) * MaxLogicalProcessorNumber) == Buffer + BufferSize");

  auto *Mp = (CPU_MP_DATA *) (Buffer + RecordOffset);
  Mp->Buffer = (UINT64) (UINTN) Buffer;
  Mp->CpuApStackSize = AP_STACK_SIZE;
  Mp->MaxCpus = MaxCpus;
  Mp->BootCpuCount = BootCpuCount;
  Mp->SevEsIsEnabled = SevEsActive;
  Mp->GhcbBase = GhcbBase;
  Mp->WakeupBuffer = ~(UINTN) 0;
  Mp->BackupBuffer = Buffer + StackBytes + SignalBytes;
  Mp->BackupBufferSize = kWakeupSize;
  Mp->CpuCount = 1;
  Mp->BspNumber = 0;
  Mp->InitFlag = 0;
  SpinLockInit (&Mp->MpLock);
  Mp->CpuData = (CPU_AP_DATA *) (Buffer + ApDataOffset);
  Mp->CpuInfoInHob = (UINT64) (UINTN) (Buffer + InfoOffset);
  for (UINT32 Index = 0; Index < MaxCpus; ++Index) {
    Mp->CpuData[Index].StartupApSignal = (volatile UINT32 *) (Buffer + StackBytes + Index * sizeof (UINT32));
    SpinLockInit (&Mp->CpuData[Index].ApLock);
  }
  // The APs' IDT is a copy with the record right behind it.  The boot
  // processor keeps its own IDT: the PEI services pointer lives just below
  // it, and the copy has none.
  MemCopy (Buffer + IdtOffset, (const VOID *) Idtr.Base, (UINTN) Idtr.Limit + 1);
  Mp->ApIdtr = {Idtr.Limit, (UINT64) (UINTN) (Buffer + IdtOffset)};
  Mp->ApGdtr = {Gdtr.Limit, Gdtr.Base};
  Mp->ApCr3 = CpuReadCr3 ();

  auto *Info = (CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  Info[0].InitialApicId = ReadInitialApicId ();
  Info[0].ApicId = ReadCurrentApicId ();
  Info[0].Health = 0;
  Info[0].ApTopOfStack = Mp->Buffer + AP_STACK_SIZE;
  Mp->CpuData[0].CpuHealthy = TRUE;
  Mp->CpuData[0].State = CpuStateIdle;
  // What the APs take from the boot processor, with their own IDT copy.
  SaveVolatileRegisters (&Mp->CpuData[0].VolatileRegisters);
  Mp->CpuData[0].VolatileRegisters.Idtr = {Mp->ApIdtr.Limit, (UINTN) Mp->ApIdtr.Base};

  if (Previous != nullptr) {
    TakePreviousProcessors (Mp, Previous);
  } else if (MaxCpus > 1) {
    Mp->WakeupBuffer = FindWakeupBuffer (Mp);
    if (Mp->WakeupBuffer == ~(UINTN) 0) {
      DEBUG ((DEBUG_ERROR, "%a: no wake-up buffer below 1 MiB; the APs stay asleep\n", "MpInitialize"));
    } else {
      Mp->InitFlag = ApInitConfig;
      Mp->FinishedCount = 0;
      PrepareWakeupBuffer (Mp);
      SendWakeUp (Mp, TRUE, 0);
      WaitForFirstCount (Mp);
      RestoreApWakeup (Mp);
      Mp->CpuCount = Mp->FinishedCount + 1;
      Mp->InitFlag = ApInitDone;
      ASSERT_AS (Mp->CpuCount <= MaxCpus, "CpuMpData->CpuCount <= LibPcdGet32(15U)");
    }
  }

  if (NeedX2ApicMode (Mp)) {
    DEBUG ((DEBUG_INFO, "Force x2APIC mode!\n"));
    WakeUpAllAps (Mp, SwitchApToX2Apic, nullptr);
    SwitchToX2ApicMode ();
    Info[Mp->BspNumber].ApicId = ReadCurrentApicId ();
  }
  DEBUG ((DEBUG_INFO, "APIC MODE is %d\n", (UINT32) ReadApicMode ()));

  SortApicId (Mp, ReadInitialApicId ());
  DEBUG ((DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", Mp->CpuCount));

  FindMicrocodePatches (Mp);
  LoadMicrocodeOn (Mp, Mp->BspNumber);
  Mp->MtrrSupported = MtrrQuerySupport ();
  if (Mp->MtrrSupported) {
    MtrrReadAll (&Mp->MtrrTable);
  }
  if (Mp->CpuCount > 1) {
    // APs taken from a previous run are re-initialised by this wake-up.
    if (Previous != nullptr) {
      Mp->InitFlag = ApInitReconfig;
    }
    WakeUpAllAps (Mp, ApInitializeSync, Mp);
    Mp->InitFlag = ApInitDone;
  }
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    UINT32 Thread = 0;
    ApicIdToLocation (Info[Index].ApicId, nullptr, nullptr, &Thread);
    if (Thread == 0) {
      const CPU_AP_DATA &Cpu = Mp->CpuData[Index];
      UINT32 Expected = Cpu.MicrocodeEntryAddr != 0
                            ? ((const CPU_MICROCODE_HEADER *) (UINTN) Cpu.MicrocodeEntryAddr)->UpdateRevision
                            : 0;
      DEBUG ((DEBUG_INFO, "CPU[%04d]: Microcode revision = %08x, expected = %08x\n", Index, Cpu.MicrocodeRevision,
              Expected));
    }
  }
  BuildMicrocodeCacheHob (Mp);
  BuildMpDataHob (Mp);
  return Mp;
}
