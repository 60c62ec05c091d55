// A test module of the firmware build: once the MP services PPIs are
// installed it calls every member and prints what it saw, so a test can
// compare it with the processors QEMU was given.
#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/services.h"
#include "foundation/pei/synchronization.h"
#include "pi/pei_services.h"
#include "pi/ppi/mp_services2.h"

// A typical case clears the shared counters with Reset, starts a worker procedure on other
// processors, then prints the returned status beside the counts the workers left. Workers get no
// argument and report through file-scope variables, so the entry must store mServices and mMp
// before it starts one, and Reset belongs where no worker is active. Plain queries come first,
// then starts, disabling and register comparison; the boot-processor switch comes last because it
// changes roles. Apart from a missing PPI, which ends the probe, a failed call is printed and the
// sequence continues.
extern "C" EFI_STATUS EFIAPI MpServicesProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

namespace {

constexpr UINTN kMaxSeen = 512;
// Far more than a procedure needs, so that a loaded host running 64 virtual
// processors does not make a call time out.
constexpr UINTN kRunTimeout = 10000000;

const EFI_PEI_SERVICES **mServices;
EFI_PEI_MP_SERVICES_PPI *mMp;
volatile UINT32 mRan;
// One byte per processor number. A worker writes its own byte alone, so the marks need no lock,
// unlike mRan.
volatile UINT8 mSeen[kMaxSeen];
// Nothing here sets it. Being volatile, it is read afresh on each pass, so the loop in SpinForever
// is kept.
volatile UINT32 mNeverSet;

// Each run counts itself and marks its own processor number.
VOID EFIAPI MarkMe (VOID *) {
  // The start value is out of range, so if WhoAmI fails nothing is marked but the run is still
  // counted; ran and marked then differ.
  UINTN Number = kMaxSeen;
  if (!EFI_ERROR (mMp->WhoAmI (mServices, mMp, &Number)) && Number < kMaxSeen) {
    mSeen[Number] = 1;
  }
  InterlockedIncrement32 (&mRan);
}

VOID EFIAPI SpinForever (VOID *) {
  while (mNeverSet == 0) {
    CpuPause ();
  }
}

// Marks are 0 or 1, so a processor that ran twice adds 1 here but 2 to mRan. Numbers from 512 up
// are left out.
UINT32 Marked (UINTN Count) {
  UINT32 Total = 0;
  for (UINTN Index = 0; Index < Count && Index < kMaxSeen; ++Index) {
    Total += mSeen[Index];
  }
  return Total;
}

VOID Reset () {
  mRan = 0;
  for (UINTN Index = 0; Index < kMaxSeen; ++Index) {
    mSeen[Index] = 0;
  }
}

// The MTRRs every processor must agree on: the fixed ones, the default
// type and the variable pairs the processor has.
constexpr UINT32 kFixedMtrrs[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F, 0x2FF};
UINT64 mBspMtrrs[sizeof (kFixedMtrrs) / sizeof (kFixedMtrrs[0]) + 64];
volatile UINT32 mMtrrMismatches;

// Fills Into in a fixed order and returns the number of values: 8 variable pairs give 12 + 16 =
// 28. Into needs room for 76, the 12 fixed entries and the 32 pairs at which the loop stops.
UINTN ReadMtrrs (UINT64 *Into) {
  UINTN Count = 0;
  for (UINT32 Msr : kFixedMtrrs) {
    Into[Count++] = MsrRead (Msr);
  }
  UINT32 Variable = (UINT32) (MsrRead (0xFE) & 0xFF);
  for (UINT32 Index = 0; Index < Variable && Index < 32; ++Index) {
    Into[Count++] = MsrRead (0x200 + 2 * Index);
    Into[Count++] = MsrRead (0x201 + 2 * Index);
  }
  return Count;
}

VOID EFIAPI CompareMtrrs (VOID *) {
  UINT64 Mine[sizeof (mBspMtrrs) / sizeof (mBspMtrrs[0])];
  UINTN Count = ReadMtrrs (Mine);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Mine[Index] != mBspMtrrs[Index]) {
      InterlockedIncrement32 (&mMtrrMismatches);
      // One difference is enough: the counter is of processors, not registers.
      break;
    }
  }
  MarkMe (NULL);
}

// The registers every AP puts back from the boot processor's after its INIT:
// CR0 (caches on again), CR3, CR4 and the GDT.
struct CONTROL_REGISTERS {
  UINTN Cr0, Cr3, Cr4;
  UINT64 GdtBase;
};
CONTROL_REGISTERS mBspRegisters;
volatile UINT32 mRegisterMismatches;

CONTROL_REGISTERS ReadControlRegisters () {
  IA32_DESCRIPTOR Gdtr;
  CpuReadGdtr (&Gdtr);
  return {CpuReadCr0 (), CpuReadCr3 (), CpuReadCr4 (), (UINT64) Gdtr.Base};
}

VOID EFIAPI CompareControlRegisters (VOID *) {
  CONTROL_REGISTERS Mine = ReadControlRegisters ();
  if (Mine.Cr0 != mBspRegisters.Cr0 || Mine.Cr3 != mBspRegisters.Cr3 || Mine.Cr4 != mBspRegisters.Cr4 ||
      Mine.GdtBase != mBspRegisters.GdtBase) {
    InterlockedIncrement32 (&mRegisterMismatches);
  }
  MarkMe (NULL);
}

// Info starts at zero, so a failed call that writes nothing gives 0. In StatusFlag bit 0 means
// boot processor, bit 1 enabled and bit 2 healthy: 0x7 is a healthy, enabled boot processor, 0x6 a
// healthy, enabled AP.
UINT32 FlagsOf (const EFI_PEI_SERVICES **PeiServices, UINTN Number) {
  EFI_PROCESSOR_INFORMATION Info = {};
  mMp->GetProcessorInfo (PeiServices, mMp, Number, &Info);
  return Info.StatusFlag;
}

// The last AP takes the boot processor's role, runs the services (and a PEI
// service of its own), and hands the role back; then the same with the old
// boot processor left disabled.
VOID SwitchAndBack (const EFI_PEI_SERVICES **PeiServices, UINTN Count) {
  UINTN Target = Count - 1;
  // TRUE keeps the old boot processor enabled, now as an AP. The run below should therefore mark 0
  // and not Target.
  EFI_STATUS Status = mMp->SwitchBSP (PeiServices, mMp, Target, TRUE);
  UINTN Me = 99;
  EFI_STATUS Who = mMp->WhoAmI (PeiServices, mMp, &Me);
  VOID *Found = NULL;
  EFI_STATUS Located = PeiLibLocatePpi (&gEfiPeiMpServicesPpiGuid, 0, NULL, &Found);
  Reset ();
  EFI_STATUS Run = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, FALSE, kRunTimeout, NULL);
  DEBUG ((DEBUG_INFO, "mp services: switched %r, WhoAmI %r %u, flags 0x%x 0x%x, service %r, run %r ran %u old %u new %u\n",
          Status, Who, (UINT32) Me, FlagsOf (PeiServices, 0), FlagsOf (PeiServices, Target), Located, Run, mRan,
          (UINT32) mSeen[0], (UINT32) mSeen[Target]));
  // Two targets that the service should refuse: the processor already in the role, and the first
  // number past the end. Their statuses are printed after the switch back.
  EFI_STATUS Self = mMp->SwitchBSP (PeiServices, mMp, Target, TRUE);
  EFI_STATUS Past = mMp->SwitchBSP (PeiServices, mMp, Count, TRUE);
  EFI_STATUS Disabled = EFI_SUCCESS;
  // With two processors number 1 is Target, which holds the role now, so this case needs a third.
  // Number 1 is enabled again before going on.
  if (Count > 2) {
    mMp->EnableDisableAP (PeiServices, mMp, 1, FALSE, NULL);
    Disabled = mMp->SwitchBSP (PeiServices, mMp, 1, TRUE);
    mMp->EnableDisableAP (PeiServices, mMp, 1, TRUE, NULL);
  }
  // FALSE leaves Target disabled once it gives up the role: with 4 processors, 3 should then be
  // enabled.
  Status = mMp->SwitchBSP (PeiServices, mMp, 0, FALSE);
  Me = 99;
  Who = mMp->WhoAmI (PeiServices, mMp, &Me);
  UINTN Enabled = 0;
  mMp->GetNumberOfProcessors (PeiServices, mMp, NULL, &Enabled);
  DEBUG ((DEBUG_INFO, "mp services: back %r, WhoAmI %r %u, enabled %u, flags 0x%x 0x%x, own %r, past %r, disabled %r\n",
          Status, Who, (UINT32) Me, (UINT32) Enabled, FlagsOf (PeiServices, 0), FlagsOf (PeiServices, Target), Self,
          Past, Disabled));
  mMp->EnableDisableAP (PeiServices, mMp, Target, TRUE, NULL);
  Reset ();
  Run = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, FALSE, kRunTimeout, NULL);
  DEBUG ((DEBUG_INFO, "mp services: after the switches %r ran %u marked %u\n", Run, mRan, Marked (Count)));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI MpServicesProbeEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  mServices = PeiServices;
  EFI_STATUS Status = PeiLibLocatePpi (&gEfiPeiMpServicesPpiGuid, 0, NULL, (VOID **) &mMp);
  MP_SERVICES2_PPI *Mp2 = NULL;
  EFI_STATUS Status2 = PeiLibLocatePpi (&gMpServices2PpiGuid, 0, NULL, (VOID **) &Mp2);
  if (EFI_ERROR (Status) || EFI_ERROR (Status2)) {
    DEBUG ((DEBUG_ERROR, "mp services: not found: %r %r\n", Status, Status2));
    return Status;
  }
  UINTN Count = 0, Enabled = 0;
  Status = mMp->GetNumberOfProcessors (PeiServices, mMp, &Count, &Enabled);
  DEBUG ((DEBUG_INFO, "mp services: count %r %u enabled %u\n", Status, (UINT32) Count, (UINT32) Enabled));
  UINTN OnlyCount = 0;
  Status = mMp->GetNumberOfProcessors (PeiServices, mMp, &OnlyCount, NULL);
  DEBUG ((DEBUG_INFO, "mp services: one output %r %u, none %r\n", Status, (UINT32) OnlyCount,
          mMp->GetNumberOfProcessors (PeiServices, mMp, NULL, NULL)));
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PROCESSOR_INFORMATION Info;
    Status = mMp->GetProcessorInfo (PeiServices, mMp, Index, &Info);
    DEBUG ((DEBUG_INFO, "mp services: CPU %u %r ID %u flags 0x%x package %u core %u thread %u\n", (UINT32) Index,
            Status, (UINT32) Info.ProcessorId, Info.StatusFlag, Info.Location.Package, Info.Location.Core,
            Info.Location.Thread));
  }
  EFI_PROCESSOR_INFORMATION Info;
  DEBUG ((DEBUG_INFO, "mp services: info past the end %r\n", mMp->GetProcessorInfo (PeiServices, mMp, Count, &Info)));
  UINTN Me = 99;
  Status = mMp->WhoAmI (PeiServices, mMp, &Me);
  DEBUG ((DEBUG_INFO, "mp services: WhoAmI %r %u\n", Status, (UINT32) Me));

  Reset ();
  Status = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, FALSE, 0, NULL);
  DEBUG ((DEBUG_INFO, "mp services: StartupAllAPs %r ran %u marked %u\n", Status, mRan, Marked (Count)));
  Reset ();
  // TRUE runs the APs one after another; the counts should equal those of the parallel run.
  Status = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, TRUE, 0, NULL);
  DEBUG ((DEBUG_INFO, "mp services: single-threaded %r ran %u marked %u\n", Status, mRan, Marked (Count)));
  Reset ();
  UINT32 ThisOk = 0;
  // Number 0 is taken as the boot processor. The check of mSeen confirms that the procedure ran on
  // the requested AP, which a good status alone would not show.
  for (UINTN Index = 1; Index < Count; ++Index) {
    if (!EFI_ERROR (mMp->StartupThisAP (PeiServices, mMp, MarkMe, Index, kRunTimeout, NULL)) && mSeen[Index] == 1) {
      ++ThisOk;
    }
  }
  DEBUG ((DEBUG_INFO, "mp services: StartupThisAP ran on %u APs, own number %r\n", ThisOk,
          mMp->StartupThisAP (PeiServices, mMp, MarkMe, Me, 0, NULL)));
  if (Count > 1) {
    // The timeout is in microseconds, so 20 ms, which SpinForever outlasts. The second start shows
    // whether the same AP can be used again afterwards.
    Status = mMp->StartupThisAP (PeiServices, mMp, SpinForever, Count - 1, 20000, NULL);
    Reset ();
    EFI_STATUS Again = mMp->StartupThisAP (PeiServices, mMp, MarkMe, Count - 1, kRunTimeout, NULL);
    DEBUG ((DEBUG_INFO, "mp services: stuck AP %r, then %r marked %u\n", Status, Again, (UINT32) mSeen[Count - 1]));
    // With 4 processors, disabling number 1 should leave 3 enabled and 2 APs to run; with 2
    // processors no AP is left.
    Status = mMp->EnableDisableAP (PeiServices, mMp, 1, FALSE, NULL);
    mMp->GetNumberOfProcessors (PeiServices, mMp, NULL, &Enabled);
    Reset ();
    EFI_STATUS Run = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, FALSE, kRunTimeout, NULL);
    EFI_STATUS ThisDisabled = mMp->StartupThisAP (PeiServices, mMp, MarkMe, 1, 0, NULL);
    DEBUG ((DEBUG_INFO, "mp services: disabled %r enabled %u, run %r ran %u, on it %r\n", Status, (UINT32) Enabled,
            Run, mRan, ThisDisabled));
    Status = mMp->EnableDisableAP (PeiServices, mMp, 1, TRUE, NULL);
    mMp->GetNumberOfProcessors (PeiServices, mMp, NULL, &Enabled);
    Reset ();
    Run = mMp->StartupAllAPs (PeiServices, mMp, MarkMe, FALSE, kRunTimeout, NULL);
    DEBUG ((DEBUG_INFO, "mp services: enabled %r enabled %u, run %r ran %u\n", Status, (UINT32) Enabled, Run, mRan));
  }
  if (Count > 1) {
    // The reference values must be in place before CompareMtrrs starts, as the APs read them.
    UINTN Read = ReadMtrrs (mBspMtrrs);
    Reset ();
    Status = mMp->StartupAllAPs (PeiServices, mMp, CompareMtrrs, FALSE, kRunTimeout, NULL);
    // Index 11 is the last entry of kFixedMtrrs, 0x2FF, the default type; adding to that table
    // moves it.
    DEBUG ((DEBUG_INFO, "mp services: MTRRs %r compared on %u APs, %u differ from the boot processor's; default 0x%lx, %u read\n",
            Status, mRan, mMtrrMismatches, mBspMtrrs[11], (UINT32) Read));
    mBspRegisters = ReadControlRegisters ();
    Reset ();
    Status = mMp->StartupAllAPs (PeiServices, mMp, CompareControlRegisters, FALSE, kRunTimeout, NULL);
    DEBUG ((DEBUG_INFO, "mp services: control registers %r compared on %u APs, %u differ from the boot processor's; "
            "CR0 0x%lx\n", Status, mRan, mRegisterMismatches, (UINT64) mBspRegisters.Cr0));
  }
  Reset ();
  // This call includes the calling processor, so the procedure should run Count times, one more
  // than with StartupAllAPs.
  Status = Mp2->StartupAllCPUs (Mp2, MarkMe, kRunTimeout, NULL);
  DEBUG ((DEBUG_INFO, "mp services: StartupAllCPUs %r ran %u marked %u\n", Status, mRan, Marked (Count)));
  if (Count > 1) {
    SwitchAndBack (PeiServices, Count);
  }
  DEBUG ((DEBUG_INFO, "mp services: done\n"));
  return EFI_SUCCESS;
}
