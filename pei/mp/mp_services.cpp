// The MP services: counting and describing the processors, running
// procedures on the APs (all of them, one after another, or one), enabling
// and disabling APs, and the two PPIs over them.
#include "pei/mp/mp_services.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "pei/mp/cpu_topology.h"
#include "pei/mp/local_apic.h"

namespace {

// Checks each request against the per-processor states, drives the APs through the wake-up helpers
// and turns the outcome into an EFI status. The shared state is CPU_MP_DATA: an AP must be idle to
// be given work, is polled until it is finished, and is put back to idle by the boot processor.
// Every wake-up or reset lies between PrepareApWakeup and RestoreApWakeup, on the time-out path
// too. The PPI functions at the end add no logic; they recover the record from the PPI pointer and
// call the Mp functions.
const CPU_INFO_IN_HOB *InfoOf (const CPU_MP_DATA *Mp) { return (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob; }

// A caller whose APIC ID is not in the list counts as not being the boot processor, so the
// services that ask here refuse it.
BOOLEAN OnBsp (const CPU_MP_DATA *Mp) {
  UINT32 Number = 0;
  return FindProcessorNumber (Mp, &Number) && Number == Mp->BspNumber;
}

// An aligned 32-bit read needs no lock.  Taking it would make a contended
// boot processor and AP read the PM timer at once, and each reading looks
// the timer up through the shared PCI configuration ports.
UINT32 StateOf (const CPU_AP_DATA &Ap) { return Ap.State; }

// The next AP marked waiting from Start on, or CpuCount.
UINT32 NextWaitingAp (const CPU_MP_DATA *Mp, UINT32 Start) {
  for (UINT32 Index = Start; Index < Mp->CpuCount; ++Index) {
    // Waiting alone is not enough: it stays set while an AP runs, until the boot processor has
    // collected its result. CpuCount as the result means that none is left.
    if (Mp->CpuData[Index].Waiting && Mp->CpuData[Index].State == CpuStateIdle) {
      return Index;
    }
  }
  return Mp->CpuCount;
}

// Bit 16 of a local APIC vector table entry masks that interrupt.
constexpr UINT32 kLvtMasked = 1u << 16;

// Run by the AP that becomes the boot processor: its side of the exchange.
VOID EFIAPI FutureBspProc (VOID *Argument) {
  auto *Mp = (CPU_MP_DATA *) Argument;
  // The mirror image of the call in MpSwitchBsp: each side passes its own record first and the
  // other's second.
  AsmExchangeRole (&Mp->ApInfo, &Mp->BspInfo);
}

}  // namespace

EFI_STATUS MpGetNumberOfProcessors (CPU_MP_DATA *Mp, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  // Either result may be left out, but not both.
  if (NumberOfProcessors == NULL && NumberOfEnabledProcessors == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Enabled = 0;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    // The boot processor is counted like the others. With four processors and one AP disabled the
    // results are 4 and 3.
    Enabled += StateOf (Mp->CpuData[Index]) != CpuStateDisabled ? 1 : 0;
  }
  if (NumberOfProcessors != NULL) {
    *NumberOfProcessors = Mp->CpuCount;
  }
  if (NumberOfEnabledProcessors != NULL) {
    *NumberOfEnabledProcessors = Enabled;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MpGetProcessorInfo (CPU_MP_DATA *Mp, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *Info) {
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= Mp->CpuCount) {
    return EFI_NOT_FOUND;
  }
  // The reference is formed only after the range check above.
  CPU_AP_DATA &Ap = Mp->CpuData[ProcessorNumber];
  UINT32 ApicId = InfoOf (Mp)[ProcessorNumber].ApicId;
  Info->ProcessorId = ApicId;
  Info->StatusFlag = 0;
  // The three status bits are independent: a disabled AP can still be reported as healthy.
  if (ProcessorNumber == Mp->BspNumber) {
    Info->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  }
  if (Ap.CpuHealthy) {
    Info->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  }
  if (StateOf (Ap) != CpuStateDisabled) {
    Info->StatusFlag |= PROCESSOR_ENABLED_BIT;
  }
  // Both location forms are derived from the same APIC ID, the second with die, tile and module as
  // well.
  ApicIdToLocation (ApicId, &Info->Location.Package, &Info->Location.Core, &Info->Location.Thread);
  EFI_CPU_PHYSICAL_LOCATION2 &Ext = Info->ExtendedInformation;
  ApicIdToExtendedLocation (ApicId, &Ext.Package, &Ext.Die, &Ext.Tile, &Ext.Module, &Ext.Core, &Ext.Thread);
  return EFI_SUCCESS;
}

// Validates first and changes nothing until all checks have passed, then marks the idle APs as
// Waiting, wakes them together or one by one, and polls until each has been collected or the
// budget is spent. Without ExcludeBsp the caller runs Procedure too, and a system with no usable
// AP is then no error.
EFI_STATUS MpStartupAllCpusWorker (CPU_MP_DATA *Mp, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                   BOOLEAN ExcludeBsp, UINTN TimeoutInMicroseconds, VOID *Argument) {
  if (Mp->CpuCount == 1 && ExcludeBsp) {
    return EFI_NOT_STARTED;
  }
  if (Procedure == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN AnyEnabled = FALSE;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    if (Index == Mp->BspNumber) {
      continue;
    }
    UINT32 State = StateOf (Mp->CpuData[Index]);
    if (State != CpuStateDisabled) {
      AnyEnabled = TRUE;
      // One enabled AP that is not idle refuses the whole call, before any AP has been marked or
      // woken.
      if (State != CpuStateIdle) {
        return EFI_NOT_READY;
      }
    }
  }
  if (ExcludeBsp && !AnyEnabled) {
    return EFI_NOT_STARTED;
  }

  UINT32 Running = 0;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    CPU_AP_DATA &Ap = Mp->CpuData[Index];
    // Written for every processor, so no mark of an earlier call survives; the boot processor and
    // disabled APs get FALSE.
    Ap.Waiting = Index != Mp->BspNumber && StateOf (Ap) == CpuStateIdle;
    Running += Ap.Waiting ? 1 : 0;
  }
  UINT64 Start = 0, Total = 0;
  // The clock starts before the wake-up, so the start of the APs and the boot processor's own run
  // of Procedure count against the budget. A time-out of 0 never expires.
  UINT64 Budget = CalculateTimeout (TimeoutInMicroseconds, &Start);
  UINT32 Next = Mp->CpuCount;
  // Kept apart because Running has counted down to 0 by the time the wake-up buffer is to be
  // restored.
  const BOOLEAN Woken = Running != 0;
  if (Woken) {
    PrepareApWakeup (Mp);
    if (SingleThread) {
      // Running is not 0, so at least one AP is marked and idle and Next is a valid number here.
      Next = NextWaitingAp (Mp, 0);
      WakeUpAp (Mp, Next, Procedure, Argument);
    } else {
      WakeUpIdleAps (Mp, Procedure, Argument);
    }
  }
  if (!ExcludeBsp) {
    // Runs after the APs were woken and before the first poll, so it overlaps with theirs;
    // finished APs are collected only once it returns.
    Procedure (Argument);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  while (Running != 0) {
    for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
      CPU_AP_DATA &Ap = Mp->CpuData[Index];
      // Passes over APs still running and, in single-thread mode, those whose turn has not come.
      if (!Ap.Waiting || StateOf (Ap) != CpuStateFinished) {
        continue;
      }
      // Back to idle, the state that the next request demands of every enabled AP.
      SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateIdle);
      Ap.Waiting = FALSE;
      --Running;
      // The AP just collected hands the turn on. With boot processor 0 of four and AP 2 disabled,
      // AP 1 is woken first, then AP 3; the search from 4 then returns 4 and nothing more is
      // woken.
      if (SingleThread && Index == Next) {
        Next = NextWaitingAp (Mp, Index + 1);
        if (Next < Mp->CpuCount) {
          WakeUpAp (Mp, Next, Procedure, Argument);
        }
      }
    }
    // Tested before the time-out, so a call whose last AP has just been collected succeeds even if
    // the budget is spent.
    if (Running == 0) {
      break;
    }
    if (CheckTimeout (&Start, &Total, Budget)) {
      // Stuck APs are re-initialised so that later calls find them idle.
      for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
        // In single-thread mode this also covers the APs that never got their turn, since they are
        // still marked. The reset needs the wake-up buffer, which is restored only after the loop.
        CPU_AP_DATA &Ap = Mp->CpuData[Index];
        if (Ap.Waiting) {
          ResetApToIdle (Mp, Index);
          Ap.Waiting = FALSE;
        }
      }
      Status = EFI_TIMEOUT;
      break;
    }
    CpuPause ();
  }
  if (Woken) {
    RestoreApWakeup (Mp);
  }
  return Status;
}

EFI_STATUS MpStartupThisAp (CPU_MP_DATA *Mp, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                            UINTN TimeoutInMicroseconds, VOID *Argument) {
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= Mp->CpuCount) {
    return EFI_NOT_FOUND;
  }
  CPU_AP_DATA &Ap = Mp->CpuData[ProcessorNumber];
  // A disabled AP is an invalid parameter, while one that is merely busy gives EFI_NOT_READY below
  // and may be tried again.
  if (Procedure == NULL || ProcessorNumber == Mp->BspNumber || StateOf (Ap) == CpuStateDisabled) {
    return EFI_INVALID_PARAMETER;
  }
  if (StateOf (Ap) != CpuStateIdle) {
    return EFI_NOT_READY;
  }
  UINT64 Start = 0, Total = 0;
  UINT64 Budget = CalculateTimeout (TimeoutInMicroseconds, &Start);
  PrepareApWakeup (Mp);
  WakeUpAp (Mp, (UINT32) ProcessorNumber, Procedure, Argument);
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // Looked at before the clock, so an AP that finished in time is not reset because the poll
    // came late.
    if (StateOf (Ap) == CpuStateFinished) {
      SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateIdle);
      break;
    }
    if (CheckTimeout (&Start, &Total, Budget)) {
      // Leaves the AP idle for later calls; whatever Procedure had done so far is not undone.
      ResetApToIdle (Mp, (UINT32) ProcessorNumber);
      Status = EFI_TIMEOUT;
      break;
    }
    CpuPause ();
  }
  RestoreApWakeup (Mp);
  return Status;
}

// Hands the boot processor role to an idle AP. The two processors swap stacks in AsmExchangeRole,
// so this function is entered by the old boot processor and returns to its caller on the new one.
// Registers such as the APIC base belong to one processor, so what is saved or cleared before the
// exchange has to be set again after it.
EFI_STATUS MpSwitchBsp (CPU_MP_DATA *Mp, UINTN ProcessorNumber, BOOLEAN EnableOldBsp) {
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= Mp->CpuCount) {
    return EFI_NOT_FOUND;
  }
  UINT32 State = StateOf (Mp->CpuData[ProcessorNumber]);
  if (State == CpuStateDisabled || ProcessorNumber == Mp->BspNumber) {
    return EFI_INVALID_PARAMETER;
  }
  if (State != CpuStateIdle) {
    return EFI_NOT_READY;
  }
  // Nothing may interrupt either processor while their stacks change hands.
  UINT32 LvtTimer = ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET);
  DisableApicTimerInterrupt ();
  BOOLEAN Interrupts = CpuSaveAndDisableInterrupts ();
  DisableLvtInterrupts ();

  const UINT32 OldBsp = Mp->BspNumber;
  // States left by an earlier switch are cleared before the AP is woken and can enter the
  // exchange.
  Mp->BspInfo.State = 0;
  Mp->ApInfo.State = 0;
  Mp->NewBspNumber = (UINT32) ProcessorNumber;
  Mp->SwitchBspFlag = TRUE;
  // Clears the flag in the old boot processor's own MSR; the matching write after the exchange
  // sets it in the new one's.
  MsrWrite (MSR_IA32_APIC_BASE, MsrRead (MSR_IA32_APIC_BASE) & ~(UINT64) MSR_IA32_APIC_BASE_BSP);
  PrepareApWakeup (Mp);
  WakeUpAp (Mp, (UINT32) ProcessorNumber, FutureBspProc, Mp);
  AsmExchangeRole (&Mp->BspInfo, &Mp->ApInfo);

  // From here on this is the new boot processor, on the old one's stack.
  RestoreApWakeup (Mp);
  // The same register number as before, but now the new boot processor's copy.
  MsrWrite (MSR_IA32_APIC_BASE, MsrRead (MSR_IA32_APIC_BASE) | MSR_IA32_APIC_BASE_BSP);
  ProgramVirtualWireMode ();
  CPU_AP_DATA &Old = Mp->CpuData[OldBsp];
  // The old boot processor leaves the exchange on the AP's side. Its state may be overwritten only
  // once it has reported finished, or that late report would replace the idle or disabled state
  // set below.
  while (StateOf (Old) != CpuStateFinished) {
    CpuPause ();
  }
  Mp->SwitchBspFlag = FALSE;
  SetProcessorState (&Old.ApLock, &Old.State, EnableOldBsp ? CpuStateIdle : CpuStateDisabled);
  CPU_AP_DATA &New = Mp->CpuData[ProcessorNumber];
  SetProcessorState (&New.ApLock, &New.State, CpuStateIdle);
  // Until this store OnBsp still names the old processor; from here the services accept the new
  // one.
  Mp->BspNumber = (UINT32) ProcessorNumber;
  // The interrupt state saved on the old processor is carried over to the new one.
  if (Interrupts) {
    CpuEnableInterrupts ();
  }
  // The timer is unmasked only if it was so before the switch: a saved 0x20020 has bit 16 clear
  // and leads to the write, a saved 0x10020 leaves the entry as it is.
  if ((LvtTimer & kLvtMasked) == 0) {
    WriteLocalApicReg (XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET) & ~kLvtMasked);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MpEnableDisableAp (CPU_MP_DATA *Mp, UINTN ProcessorNumber, BOOLEAN EnableAp, const UINT32 *HealthFlag) {
  if (!OnBsp (Mp)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber == Mp->BspNumber) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= Mp->CpuCount) {
    return EFI_NOT_FOUND;
  }
  CPU_AP_DATA &Ap = Mp->CpuData[ProcessorNumber];
  if (EnableAp) {
    // Enabling an AP that is not disabled changes nothing, so a running one is not reset.
    if (StateOf (Ap) == CpuStateDisabled) {
      PrepareApWakeup (Mp);
      ResetApToIdle (Mp, (UINT32) ProcessorNumber);
      RestoreApWakeup (Mp);
    }
  } else {
    // Only the record changes; the start-up services then pass over or refuse this AP.
    SetProcessorState (&Ap.ApLock, &Ap.State, CpuStateDisabled);
  }
  // Applied when enabling and when disabling; NULL keeps the recorded health, and only the health
  // bit of the value is used.
  if (HealthFlag != NULL) {
    Ap.CpuHealthy = (*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0;
  }
  return EFI_SUCCESS;
}

// The one service here without the boot processor check, so that an AP can ask for its own number.
EFI_STATUS MpWhoAmI (const CPU_MP_DATA *Mp, UINTN *ProcessorNumber) {
  if (ProcessorNumber == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Number = 0;
  if (!FindProcessorNumber (Mp, &Number)) {
    return EFI_NOT_FOUND;
  }
  *ProcessorNumber = Number;
  return EFI_SUCCESS;
}

// The PPIs: one private record behind both, found from either by its
// signature.
namespace {

constexpr UINT32 kMpServicesSignature = SIGNATURE_32 ('C', 'w', 'M', 'p');
// Both PPIs are embedded by value, so the address of either leads back to the record by a fixed
// offset. The descriptor list is kept here as well because the PPI database refers to installed
// descriptors by address; the record must therefore not be freed.
struct MP_SERVICES_PRIVATE {
  UINT32 Signature;
  CPU_MP_DATA *Mp;
  MP_SERVICES2_PPI Ppi2;
  EFI_PEI_MP_SERVICES_PPI Ppi;
  EFI_PEI_PPI_DESCRIPTOR List[2];
};
#define MP_PRIVATE_FROM_PPI(Record)  CR (Record, MP_SERVICES_PRIVATE, Ppi, kMpServicesSignature)
#define MP_PRIVATE_FROM_PPI2(Record) CR (Record, MP_SERVICES_PRIVATE, Ppi2, kMpServicesSignature)

// Overloaded on the PPI type, since the two members lie at different offsets in the record.
CPU_MP_DATA *MpOf (EFI_PEI_MP_SERVICES_PPI *This) { return MP_PRIVATE_FROM_PPI (This)->Mp; }
CPU_MP_DATA *MpOf (MP_SERVICES2_PPI *This) { return MP_PRIVATE_FROM_PPI2 (This)->Mp; }

EFI_STATUS EFIAPI PpiGetNumberOfProcessors (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN *Count,
                                            UINTN *Enabled) {
  return MpGetNumberOfProcessors (MpOf (This), Count, Enabled);
}
EFI_STATUS EFIAPI PpiGetProcessorInfo (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN Number,
                                       EFI_PROCESSOR_INFORMATION *Info) {
  return MpGetProcessorInfo (MpOf (This), Number, Info);
}
EFI_STATUS EFIAPI PpiStartupAllAPs (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This,
                                    EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, UINTN Timeout, VOID *Argument) {
  // The TRUE is ExcludeBsp: this call runs Procedure on the APs only.
  return MpStartupAllCpusWorker (MpOf (This), Procedure, SingleThread, TRUE, Timeout, Argument);
}
EFI_STATUS EFIAPI PpiStartupThisAP (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This,
                                    EFI_AP_PROCEDURE Procedure, UINTN Number, UINTN Timeout, VOID *Argument) {
  return MpStartupThisAp (MpOf (This), Procedure, Number, Timeout, Argument);
}
EFI_STATUS EFIAPI PpiSwitchBSP (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN Number,
                                BOOLEAN EnableOld) {
  return MpSwitchBsp (MpOf (This), Number, EnableOld);
}
EFI_STATUS EFIAPI PpiEnableDisableAP (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN Number,
                                      BOOLEAN Enable, UINT32 *HealthFlag) {
  return MpEnableDisableAp (MpOf (This), Number, Enable, HealthFlag);
}
EFI_STATUS EFIAPI PpiWhoAmI (const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN *Number) {
  return MpWhoAmI (MpOf (This), Number);
}

EFI_STATUS EFIAPI Ppi2GetNumberOfProcessors (MP_SERVICES2_PPI *This, UINTN *Count, UINTN *Enabled) {
  return MpGetNumberOfProcessors (MpOf (This), Count, Enabled);
}
EFI_STATUS EFIAPI Ppi2GetProcessorInfo (MP_SERVICES2_PPI *This, UINTN Number, EFI_PROCESSOR_INFORMATION *Info) {
  return MpGetProcessorInfo (MpOf (This), Number, Info);
}
EFI_STATUS EFIAPI Ppi2StartupAllAPs (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                     UINTN Timeout, VOID *Argument) {
  return MpStartupAllCpusWorker (MpOf (This), Procedure, SingleThread, TRUE, Timeout, Argument);
}
EFI_STATUS EFIAPI Ppi2StartupThisAP (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN Number,
                                     UINTN Timeout, VOID *Argument) {
  return MpStartupThisAp (MpOf (This), Procedure, Number, Timeout, Argument);
}
EFI_STATUS EFIAPI Ppi2SwitchBSP (MP_SERVICES2_PPI *This, UINTN Number, BOOLEAN EnableOld) {
  return MpSwitchBsp (MpOf (This), Number, EnableOld);
}
EFI_STATUS EFIAPI Ppi2EnableDisableAP (MP_SERVICES2_PPI *This, UINTN Number, BOOLEAN Enable, UINT32 *HealthFlag) {
  return MpEnableDisableAp (MpOf (This), Number, Enable, HealthFlag);
}
EFI_STATUS EFIAPI Ppi2WhoAmI (MP_SERVICES2_PPI *This, UINTN *Number) { return MpWhoAmI (MpOf (This), Number); }
EFI_STATUS EFIAPI Ppi2StartupAllCPUs (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN Timeout,
                                      VOID *Argument) {
  // SingleThread and ExcludeBsp are both FALSE: all idle APs start together and the caller runs
  // Procedure as well.
  return MpStartupAllCpusWorker (MpOf (This), Procedure, FALSE, FALSE, Timeout, Argument);
}

}  // namespace

EFI_STATUS InstallMpServices (CPU_MP_DATA *Mp) {
  auto *Private = (MP_SERVICES_PRIVATE *) PeiPoolAllocZeroed (sizeof (MP_SERVICES_PRIVATE));
  if (Private == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Private->Signature = kMpServicesSignature;
  Private->Mp = Mp;
  Private->Ppi = {PpiGetNumberOfProcessors, PpiGetProcessorInfo, PpiStartupAllAPs, PpiStartupThisAP,
                  PpiSwitchBSP, PpiEnableDisableAP, PpiWhoAmI};
  Private->Ppi2 = {Ppi2GetNumberOfProcessors, Ppi2GetProcessorInfo, Ppi2StartupAllAPs, Ppi2StartupThisAP,
                   Ppi2SwitchBSP, Ppi2EnableDisableAP, Ppi2WhoAmI, Ppi2StartupAllCPUs};
  Private->List[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gMpServices2PpiGuid, &Private->Ppi2};
  // The terminate flag belongs on the last entry only, as it ends the walk over the list.
  Private->List[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
                      &Private->Ppi};
  return PeiLibInstallPpi (Private->List);
}
