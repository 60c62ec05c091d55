// Installing the exception handlers: the stubs, the IDT gates and the
// hand-off rules for handlers an earlier phase left behind.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "pei/mp/exception_internal.h"

namespace {

UINTN GateHandler (const IA32_IDT_GATE_DESCRIPTOR &Gate) {
  return (UINTN) Gate.OffsetLow | ((UINTN) Gate.OffsetHigh << 16) | ((UINTN) Gate.OffsetUpper << 32);
}

VOID SetGate (IA32_IDT_GATE_DESCRIPTOR &Gate, UINTN Handler) {
  Gate.OffsetLow = (UINT16) Handler;
  Gate.OffsetHigh = (UINT16) (Handler >> 16);
  Gate.OffsetUpper = (UINT32) (Handler >> 32);
  Gate.GateType = 0x8E;
}

IA32_IDT_GATE_DESCRIPTOR *CurrentIdt (UINTN *Count) {
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  *Count = ((UINTN) Idtr.Limit + 1) / sizeof (IA32_IDT_GATE_DESCRIPTOR);
  return (IA32_IDT_GATE_DESCRIPTOR *) Idtr.Base;
}

}  // namespace

VOID BuildExceptionStub (UINT8 *Stub, UINT8 Vector, BOOLEAN Marked) {
  UINT64 Entry = (UINT64) (UINTN) &CommonExceptionEntry;
  Stub[0] = 0x6A;  // push imm8 (sign-extended: a marked vector reads as negative)
  Stub[1] = (UINT8) (Marked ? (Vector | 0x80) : Vector);
  Stub[2] = 0x50;  // push rax
  Stub[3] = 0x48;  // mov rax, imm64
  Stub[4] = 0xB8;
  for (UINTN Index = 0; Index < 8; ++Index) {
    Stub[5 + Index] = (UINT8) (Entry >> (8 * Index));
  }
  Stub[13] = 0xFF;  // jmp rax
  Stub[14] = 0xE0;
}

EFI_STATUS InstallExceptionHandlers (const EFI_VECTOR_HANDOFF_INFO *VectorInfo) {
  auto *Reserved = (RESERVED_VECTOR_DATA *) PeiPoolAlloc (sizeof (RESERVED_VECTOR_DATA) * CPU_EXCEPTION_NUM);
  ASSERT_AS (Reserved != nullptr, "ReservedVectors != ((void *) 0)");
  auto *Data = (EXCEPTION_HANDLER_DATA *) PeiPoolAllocZeroed (sizeof (EXCEPTION_HANDLER_DATA));
  ASSERT_AS (Data != nullptr, "ExceptionHandlerData != ((void *) 0)");
  // The stub of each vector, built here with the common entry's address in
  // it, lives in memory rather than in the image: run in place from flash
  // (Corewake on an S3 resume) the image cannot be written.
  auto *Stubs = (UINT8 (*)[16]) PeiPoolAlloc (16 * CPU_EXCEPTION_NUM);
  ASSERT_AS (Stubs != nullptr, "ExceptionStubs != ((void *) 0)");
  if (Reserved == nullptr || Data == nullptr || Stubs == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SpinLockInit (&Data->DisplayLock);
  MemFill (Reserved, sizeof (RESERVED_VECTOR_DATA) * CPU_EXCEPTION_NUM, 0xFF);
  Data->ReservedVectors = Reserved;
  VOID *HobList = nullptr;
  Data->HobList = (PeiLibGetHobList (&HobList) == EFI_SUCCESS) ? HobList : nullptr;

  // The whole list is checked before any vector takes its attribute.
  if (VectorInfo != nullptr) {
    for (const EFI_VECTOR_HANDOFF_INFO *Info = VectorInfo; Info->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY; ++Info) {
      if (Info->Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) {
        DEBUG ((DEBUG_ERROR, "%a: vector %u has hand-off attribute %u\n", "InstallExceptionHandlers",
                Info->VectorNumber, Info->Attribute));
        return EFI_INVALID_PARAMETER;
      }
    }
    for (const EFI_VECTOR_HANDOFF_INFO *Info = VectorInfo; Info->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY; ++Info) {
      if (Info->VectorNumber < CPU_EXCEPTION_NUM) {
        Reserved[Info->VectorNumber].Attribute = Info->Attribute;
      }
    }
  }

  UINTN Count = 0;
  IA32_IDT_GATE_DESCRIPTOR *Idt = CurrentIdt (&Count);
  if (Count > CPU_EXCEPTION_NUM) {
    Count = CPU_EXCEPTION_NUM;
  }
  Data->IdtEntryCount = Count;
  ASSERT_AS (EXCEPTION_STUB_SIZE <= 16, "TemplateMap.ExceptionStubHeaderSize <= 16");
  UINT16 Cs = CpuReadCs ();
  for (UINTN Vector = 0; Vector < Count; ++Vector) {
    BuildExceptionStub (Stubs[Vector], (UINT8) Vector, FALSE);
    RESERVED_VECTOR_DATA &Entry = Reserved[Vector];
    Idt[Vector].Selector = Cs;
    if (Entry.Attribute == EFI_VECTOR_HANDOFF_DO_NOT_HOOK) {
      continue;
    }
    if (Entry.Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER) {
      SpinLockInit (&Entry.Lock);
      MemFill (Entry.HookAfterStub, sizeof (Entry.HookAfterStub), 0xCC);  // int3 past the stub
      BuildExceptionStub (Entry.HookAfterStub, (UINT8) Vector, TRUE);
    }
    if (Entry.Attribute == EFI_VECTOR_HANDOFF_HOOK_AFTER || Entry.Attribute == EFI_VECTOR_HANDOFF_HOOK_BEFORE) {
      Entry.OldHandler = GateHandler (Idt[Vector]);
    }
    SetGate (Idt[Vector], (UINTN) Stubs[Vector]);
  }

  // Gate 0 leads to a copy of its stub followed by the handler data, which
  // is how the common handler finds its data on any processor sharing
  // this IDT.
  auto *Header = (UINT8 *) PeiPoolAlloc (16 + sizeof (UINTN));
  ASSERT_AS (Header != nullptr, "Exception0StubHeader != ((void *) 0)");
  if (Header == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    MemCopy (Header, (const VOID *) GateHandler (Idt[0]), 16);
    UINTN DataAddress = (UINTN) Data;
    MemCopy (Header + 16, &DataAddress, sizeof (DataAddress));
    SetGate (Idt[0], (UINTN) Header);
  }
  return EFI_SUCCESS;
}

EXCEPTION_HANDLER_DATA *ExceptionHandlerDataFromIdt (VOID) {
  UINTN Count = 0;
  IA32_IDT_GATE_DESCRIPTOR *Idt = CurrentIdt (&Count);
  if (Count == 0) {
    return nullptr;
  }
  UINTN Data = 0;
  MemCopy (&Data, (const UINT8 *) GateHandler (Idt[0]) + 16, sizeof (Data));
  return (EXCEPTION_HANDLER_DATA *) Data;
}
