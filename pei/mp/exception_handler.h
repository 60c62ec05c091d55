// The firmware's handlers for the 32 processor exception vectors: the IDT
// stubs and their common entry, the common handler that emulates (#VC) or
// reports an exception on COM1 with the image it hit, and the hand-off
// rules that keep, precede or follow handlers left by an earlier phase.
#pragma once

// The labels the assembly of this folder defines stay inside the image on
// the host too, where symbols are otherwise exported.
#if defined(FW_FIRMWARE)
#define ASM_LOCAL_SYMBOL(Name) ""
#else
#define ASM_LOCAL_SYMBOL(Name) ".hidden " #Name "\n"
#endif

#include "uefi/types.h"

#define CPU_EXCEPTION_NUM         32
#define CPU_EXCEPTION_ERROR_CODES 0x20227D00u  // vectors that push an error code
#define EXCEPT_X64_PAGE_FAULT     14
#define EXCEPT_X64_VC             29

#define EFI_VECTOR_HANDOFF_DO_NOT_HOOK 0x00000000u
#define EFI_VECTOR_HANDOFF_HOOK_BEFORE 0x00000001u
#define EFI_VECTOR_HANDOFF_HOOK_AFTER  0x00000002u
#define EFI_VECTOR_HANDOFF_LAST_ENTRY  0x80000000u

#pragma pack(push, 1)
// One 64-bit IDT gate.
struct IA32_IDT_GATE_DESCRIPTOR {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 GateType;    // 0x8E: present, ring 0, 64-bit interrupt gate
  UINT16 OffsetHigh;
  UINT32 OffsetUpper;
  UINT32 Reserved;
};

// An entry of the vector hand-off list the SEC may publish.
struct EFI_VECTOR_HANDOFF_INFO {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
};
#pragma pack(pop)
static_assert (sizeof (IA32_IDT_GATE_DESCRIPTOR) == 16);
static_assert (sizeof (EFI_VECTOR_HANDOFF_INFO) == 24);

// The processor state the entry stub saves, in the UEFI layout.
struct EFI_FX_SAVE_STATE_X64 {
  UINT8 Bytes[512];
};

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert (sizeof (EFI_SYSTEM_CONTEXT_X64) == 856);
static_assert (OFFSET_OF (EFI_SYSTEM_CONTEXT_X64, Dr0) == 520);
static_assert (OFFSET_OF (EFI_SYSTEM_CONTEXT_X64, Rip) == 672);
static_assert (OFFSET_OF (EFI_SYSTEM_CONTEXT_X64, Rdi) == 728);
static_assert (OFFSET_OF (EFI_SYSTEM_CONTEXT_X64, R15) == 848);

// Installs the handlers in the current IDT.  VectorInfo is the hand-off list
// (ending with EFI_VECTOR_HANDOFF_LAST_ENTRY) or NULL.  EFI_INVALID_PARAMETER
// for an attribute other than the three known ones; nothing is changed then.
EFI_STATUS InstallExceptionHandlers (const EFI_VECTOR_HANDOFF_INFO *VectorInfo);

// What the entry stub does after the common handler: 0 returns to the
// interrupted code (dropping the error code the processor pushed); any other
// value is the previous handler's address, entered with the processor's
// frame as it was delivered.
#define EXCEPTION_RETURN_IRET 0

// The common handler, called by the entry stub with the vector and the saved
// context; returns what the stub does next.  A report ends in a pause loop
// on this processor.  Marked re-entries of the hook-after sequence carry the
// vector with bit 7 set (sign-extended by the stub's push).
extern "C" UINTN EFIAPI CommonExceptionHandler (UINTN Vector, EFI_SYSTEM_CONTEXT_X64 *Context);

// The stubs' common entry (instructions in firmware; a placeholder on the
// host, where no exception reaches firmware code).
extern "C" VOID CommonExceptionEntry (VOID);

// The 15-byte stub of a vector: push the vector, push RAX, load the common
// entry's address into RAX and jump there.  Marked stubs (hook-after
// re-entry) push the vector with bit 7 set.
#define EXCEPTION_STUB_SIZE 15
VOID BuildExceptionStub (UINT8 *Stub, UINT8 Vector, BOOLEAN Marked);

// The names printed for each vector ("Reserved" past the table).
const CHAR8 *ExceptionName (UINTN Vector);
