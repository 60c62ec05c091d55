// The common exception handler: the hand-off rules for earlier handlers,
// then the report on COM1 (registers and the image that holds the faulting
// address) and a stop in a pause loop.
#include <stdarg.h>

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/print/print.h"
#include "pei/mp/exception_internal.h"
#include "pei/mp/local_apic.h"
#include "pei/sev/vc_handler.h"

namespace {

const CHAR8 *const kExceptionNames[] = {
  "#DE - Divide Error",
  "#DB - Debug",
  "NMI Interrupt",
  "#BP - Breakpoint",
  "#OF - Overflow",
  "#BR - BOUND Range Exceeded",
  "#UD - Invalid Opcode",
  "#NM - Device Not Available",
  "#DF - Double Fault",
  "Coprocessor Segment Overrun",
  "#TS - Invalid TSS",
  "#NP - Segment Not Present",
  "#SS - Stack Fault Fault",
  "#GP - General Protection",
  "#PF - Page-Fault",
  "Reserved",
  "#MF - x87 FPU Floating-Point Error",
  "#AC - Alignment Check",
  "#MC - Machine-Check",
  "#XM - SIMD floating-point",
  "#VE - Virtualization",
  "#CP - Control Protection",
  "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
  "#VC - VMM Communication",
};

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT64 kRflagsIf = 1u << 9;

BOOLEAN HasErrorCode (UINTN Vector) { return Vector < 32 && ((CPU_EXCEPTION_ERROR_CODES >> Vector) & 1) != 0; }

VOID DumpCpuContext (UINTN Vector, const EFI_SYSTEM_CONTEXT_X64 *C) {
  ExceptionSerialPrint ("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", Vector,
                        ExceptionName (Vector), ReadCurrentApicId ());
  if (HasErrorCode (Vector)) {
    ExceptionSerialPrint ("ExceptionData - %016lx", C->ExceptionData);
    if (Vector == EXCEPT_X64_PAGE_FAULT) {
      UINT64 E = C->ExceptionData;
      ExceptionSerialPrint ("  I:%x R:%x U:%x W:%x P:%x PK:%x SS:%x SGX:%x", (UINT32) ((E >> 4) & 1),
                            (UINT32) ((E >> 3) & 1), (UINT32) ((E >> 2) & 1), (UINT32) ((E >> 1) & 1),
                            (UINT32) (E & 1), (UINT32) ((E >> 5) & 1), (UINT32) ((E >> 6) & 1),
                            (UINT32) ((E >> 15) & 1));
    }
    ExceptionSerialPrint ("\n");
  }
  ExceptionSerialPrint ("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C->Rip, C->Cs, C->Rflags);
  ExceptionSerialPrint ("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C->Rax, C->Rcx, C->Rdx);
  ExceptionSerialPrint ("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C->Rbx, C->Rsp, C->Rbp);
  ExceptionSerialPrint ("RSI  - %016lx, RDI - %016lx\n", C->Rsi, C->Rdi);
  ExceptionSerialPrint ("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C->R8, C->R9, C->R10);
  ExceptionSerialPrint ("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C->R11, C->R12, C->R13);
  ExceptionSerialPrint ("R14  - %016lx, R15 - %016lx\n", C->R14, C->R15);
  ExceptionSerialPrint ("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C->Ds, C->Es, C->Fs);
  ExceptionSerialPrint ("GS   - %016lx, SS  - %016lx\n", C->Gs, C->Ss);
  ExceptionSerialPrint ("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C->Cr0, C->Cr2, C->Cr3);
  ExceptionSerialPrint ("CR4  - %016lx, CR8 - %016lx\n", C->Cr4, C->Cr8);
  ExceptionSerialPrint ("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C->Dr0, C->Dr1, C->Dr2);
  ExceptionSerialPrint ("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C->Dr3, C->Dr6, C->Dr7);
  ExceptionSerialPrint ("GDTR - %016lx %016lx, LDTR - %016lx\n", C->Gdtr[0], C->Gdtr[1], C->Ldtr);
  ExceptionSerialPrint ("IDTR - %016lx %016lx,   TR - %016lx\n", C->Idtr[0], C->Idtr[1], C->Tr);
  ExceptionSerialPrint ("FXSAVE_STATE - %016lx\n", (UINT64) (UINTN) &C->FxSaveState);
}

// The address whose image is looked up: RIP, except after an instruction
// fetch from a bad address, where RIP is that address and the caller's
// return address on the stack is the useful one.
UINTN FaultingCodeAddress (UINTN Vector, const EFI_SYSTEM_CONTEXT_X64 *C, const VOID *HobList) {
  if (Vector == EXCEPT_X64_PAGE_FAULT && (C->ExceptionData & (1u << 4)) != 0) {
    UINT64 Return = 0;
    if (ExceptionSafeRead ((UINTN) C->Rsp, sizeof (Return), &Return, HobList)) {
      return (UINTN) Return;
    }
  }
  return (UINTN) C->Rip;
}

UINT32 CurrentApicIdOrNone () { return ReadCurrentApicId (); }

// The hook-after sequence: returns TRUE (with *Chain set) when the previous
// handler must run first.
BOOLEAN HookAfter (RESERVED_VECTOR_DATA &Entry, EFI_SYSTEM_CONTEXT_X64 *C, UINTN *Chain) {
  UINT32 ApicId = CurrentApicIdOrNone ();
  if (Entry.ApicId == ApicId) {
    // Back from the previous handler through the marked stub.
    C->Ss = Entry.OldSs;
    C->Rsp = Entry.OldRsp;
    C->Rflags = Entry.OldRflags;
    C->Cs = Entry.OldCs;
    C->Rip = Entry.OldRip;
    C->ExceptionData = Entry.ExceptionData;
    Entry.ApicId = 0xFFFFFFFF;
    SpinLockRelease (&Entry.Lock);
    return FALSE;
  }
  while (!SpinLockTryAcquire (&Entry.Lock)) {
    CpuPause ();
  }
  Entry.ApicId = ApicId;
  Entry.OldSs = C->Ss;
  Entry.OldRsp = C->Rsp;
  Entry.OldRflags = C->Rflags;
  Entry.OldCs = C->Cs;
  Entry.OldRip = C->Rip;
  Entry.ExceptionData = C->ExceptionData;
  C->Rip = (UINT64) (UINTN) Entry.HookAfterStub;
  C->Rflags &= ~kRflagsIf;
  *Chain = Entry.OldHandler;
  return TRUE;
}

}  // namespace

const CHAR8 *ExceptionName (UINTN Vector) {
  return Vector < sizeof (kExceptionNames) / sizeof (kExceptionNames[0]) ? kExceptionNames[Vector] : "Reserved";
}

VOID EFIAPI ExceptionSerialPrint (const CHAR8 *Format, ...) {
  CHAR8 Buffer[256];
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Length = AsciiFormatList (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);
  for (UINTN Index = 0; Index < Length; ++Index) {
    while ((PortRead8 (kCom1 + 5) & 0x20) == 0) {
      CpuPause ();
    }
    PortWrite8 (kCom1, (UINT8) Buffer[Index]);
  }
}

extern "C" UINTN EFIAPI CommonExceptionHandler (UINTN Vector, EFI_SYSTEM_CONTEXT_X64 *Context) {
  // A marked vector is the hook-after stub's re-entry: no error code was
  // pushed for it.
  Vector &= 0x7F;
  EXCEPTION_HANDLER_DATA *Data = ExceptionHandlerDataFromIdt ();
  UINTN Chain = 0;
  BOOLEAN ChainAfterReport = FALSE;
  if (Data != nullptr && Vector < CPU_EXCEPTION_NUM) {
    RESERVED_VECTOR_DATA &Entry = Data->ReservedVectors[Vector];
    if (Entry.Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
      ChainAfterReport = TRUE;
      Chain = Entry.OldHandler;
    } else if (Entry.Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      if (HookAfter (Entry, Context, &Chain)) {
        return Chain;
      }
    }
  }

  // Under SEV-ES #VC is emulated; a failure reports the event it raised.
  if (Vector == EXCEPT_X64_VC) {
    UINTN Raised = Vector;
    if (HandleVcException (&Raised, Context) == EFI_SUCCESS) {
      return EXCEPTION_RETURN_IRET;
    }
    Vector = Raised;
  }

  // Vectors 0-31 without an external handler (none is registered in PEI).
  SPIN_LOCK_CELL Unlocked = SPIN_LOCK_RELEASED;
  SPIN_LOCK_CELL *Lock = Data != nullptr ? &Data->DisplayLock : &Unlocked;
  while (!SpinLockTryAcquire (Lock)) {
    CpuPause ();
  }
  // Divisor 1, 8 data bits, 2 stop bits, no parity.
  PortWrite8 (kCom1 + 3, 0x87);
  PortWrite8 (kCom1 + 1, 0);
  PortWrite8 (kCom1, 1);
  PortWrite8 (kCom1 + 3, 0x07);
  DumpCpuContext (Vector, Context);
  const VOID *HobList = Data != nullptr ? Data->HobList : nullptr;
  DumpModuleImageInfo (FaultingCodeAddress (Vector, Context, HobList), HobList);
  SpinLockRelease (Lock);

  if (ChainAfterReport) {
    return Chain;
  }
  volatile UINTN Stop = 0;
  CpuDeadLoop (&Stop);
  return EXCEPTION_RETURN_IRET;
}
