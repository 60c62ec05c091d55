// Host build only: the stand-in for the AP start-up code that the emulated
// machine runs on an AP's thread at a start-up IPI, the host's role
// exchange, and the floating-point set-up (nothing to do on the host).
// The start-up code's own bytes are checked instruction by instruction
// under an x86 emulator (mp_startup_code_test.cpp); this file does what
// they do, step by step, on the thread's emulated registers.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "pei/mp/mp_host.h"
#include "pei/mp/mp_lib.h"
#include "pei/mp/mp_startup_code.h"

namespace {

constexpr UINT32 kEfer = 0xC0000080;
constexpr UINT64 kEferLme = 1u << 8;
constexpr UINT64 kEferNxe = 1u << 11;
constexpr UINTN kCr0PeMp = 0x3;
constexpr UINTN kCr0Pg = 0x80000000u;
constexpr UINTN kCr4Pae = 0x20;
constexpr UINTN kCr4La57 = 0x1000;

typedef VOID (EFIAPI *FPU_INIT) (VOID);
typedef VOID (EFIAPI *AP_ENTRY) (MP_CPU_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex);

[[noreturn]] VOID Park () {
  for (;;) {
    CpuDisableInterrupts ();
    CpuHalt ();
  }
}

// The initial APIC ID as the start-up code reads it: leaf 0xB when it
// reports a level, else CPUID 1 EBX bits 24-31.
UINT32 StubApicId () {
  UINT32 MaxLeaf = 0, Ebx = 0, Edx = 0;
  CpuIdEx (0, 0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 0xB) {
    CpuIdEx (0xB, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  CpuIdEx (1, 0, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

}  // namespace

extern "C" BOOLEAN EFIAPI ApStartupHostEntry (UINT64 BufferAddress, UINT32 Bist) {
  auto *Buffer = (UINT8 *) PhysicalAddressPointer (BufferAddress);
  if (MemCompare (Buffer, ApStartupCode, (UINTN) (ApStartupCodeEnd - ApStartupCode)) != 0) {
    return FALSE;
  }
  auto *Ex = (MP_CPU_EXCHANGE_INFO *) (Buffer + AP_EXCHANGE_BLOCK_OFFSET);

  // Real mode: the boot processor's tables, then protected mode.
  IA32_DESCRIPTOR Gdtr = {Ex->GdtrProfile.Limit, (UINTN) Ex->GdtrProfile.Base};
  IA32_DESCRIPTOR Idtr = {Ex->IdtrProfile.Limit, (UINTN) Ex->IdtrProfile.Base};
  CpuWriteGdtr (&Gdtr);
  CpuWriteIdtr (&Idtr);
  CpuWriteCr0 (CpuReadCr0 () | kCr0PeMp);
  const UINT16 Data = (UINT16) Ex->DataSegment;
  CpuLoadGdt (&Gdtr, Ex->ModeTransitionMemory.Selector, Data);

  // 32-bit: no-execute, PAE (and 5-level paging), the page tables, long
  // mode, paging; then the 64-bit code selector.
  if (Ex->EnableExecuteDisable != 0) {
    MsrWrite (kEfer, MsrRead (kEfer) | kEferNxe);
  }
  CpuWriteCr4 (CpuReadCr4 () | kCr4Pae | (Ex->Enable5LevelPaging != 0 ? kCr4La57 : 0));
  CpuWriteCr3 ((UINTN) Ex->Cr3);
  MsrWrite (kEfer, MsrRead (kEfer) | kEferLme);
  CpuWriteCr0 (CpuReadCr0 () | kCr0Pg);
  CpuLoadGdt (&Gdtr, Ex->ModeHighMemory.Selector, Data);

  // 64-bit: the first wake-up counts in and takes the next index; later
  // ones find their entry by APIC ID.  The start-up code bounds that search
  // at 0x10000 entries; here it stops at the processors counted.
  UINT64 Index = 0, Top = 0;
  // Both counters are 8-byte aligned in the buffer (mp_lib.h checks it).
  if (Ex->InitFlag == ApInitConfig) {
    __atomic_add_fetch ((volatile UINT64 *) (UINTN) &Ex->NumApsExecuting, 1, __ATOMIC_SEQ_CST);
    Index = __atomic_fetch_add ((volatile UINT64 *) (UINTN) &Ex->ApIndex, 1, __ATOMIC_SEQ_CST) + 1;
    Top = Ex->StackStart + Ex->StackSize * (Index + 1);
  } else {
    UINT32 ApicId = StubApicId ();
    const auto *Mp = (const CPU_MP_DATA *) (UINTN) Ex->CpuMpData;
    const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Ex->CpuInfo;
    for (Index = 0; Index < Mp->CpuCount && Info[Index].InitialApicId != ApicId; ++Index) {
    }
    if (Index == Mp->CpuCount) {
      Park ();
    }
    Top = Info[Index].ApTopOfStack;
  }
  // The BIST goes just below the stack top, as the code's push leaves it.
  UINT64 Pushed = Bist;
  MemCopy ((VOID *) (UINTN) (Top - sizeof (Pushed)), &Pushed, sizeof (Pushed));
  if (Ex->InitializeFloatingPointUnits != 0) {
    ((FPU_INIT) (UINTN) Ex->InitializeFloatingPointUnits) ();
  }
  ((AP_ENTRY) (UINTN) Ex->CFunction) (Ex, (UINTN) Index);
  Park ();
}

extern "C" VOID EFIAPI InitializeFloatingPointUnits (VOID) {}

// Each side stores its tables and, where the firmware stores its stack
// pointer, its processor; once both have, each thread takes the other's
// processor.  The registers stay with the thread, as in firmware they stay
// with the stack that changes hands.
extern "C" VOID EFIAPI AsmExchangeRole (CPU_EXCHANGE_ROLE_INFO *MyInfo, CPU_EXCHANGE_ROLE_INFO *OthersInfo) {
  IA32_DESCRIPTOR Gdtr, Idtr;
  CpuReadGdtr (&Gdtr);
  CpuReadIdtr (&Idtr);
  MyInfo->GdtrLimit = Gdtr.Limit;
  MyInfo->GdtrBase = Gdtr.Base;
  MyInfo->IdtrLimit = Idtr.Limit;
  MyInfo->IdtrBase = Idtr.Base;
  MyInfo->StackPointer = MachineProcessorIndex ();
  __atomic_store_n (&MyInfo->State, CPU_EXCHANGE_ROLE_STORED, __ATOMIC_RELEASE);
  while (__atomic_load_n (&OthersInfo->State, __ATOMIC_ACQUIRE) != CPU_EXCHANGE_ROLE_STORED) {
    CpuPause ();
  }
  const UINT32 Other = (UINT32) OthersInfo->StackPointer;
  __atomic_store_n (&OthersInfo->State, CPU_EXCHANGE_ROLE_LOADED, __ATOMIC_RELEASE);
  while (__atomic_load_n (&MyInfo->State, __ATOMIC_ACQUIRE) != CPU_EXCHANGE_ROLE_LOADED) {
    CpuPause ();
  }
  MachineTakeProcessor (Other);
}
