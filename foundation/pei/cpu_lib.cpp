/*
 * Wraps the processor, port and memory-mapped primitives for PEI code and adds small bit, checksum
 * and string helpers. Preconditions are checked with ASSERT_AS; several functions also test them
 * again or return a fixed value, so that an assertion that returns does not lead into an invalid
 * operation, while the port and memory accessors go on with the access. The functions keep no
 * state of their own. Interrupt control works as a pair: the value from
 * CpuSaveAndDisableInterrupts is handed to CpuSetInterruptState at the end of the section.
 */
#include "foundation/pei/cpu_lib.h"

#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"

BOOLEAN CpuInterruptsEnabled (VOID) { return (CpuReadEflags () & EFLAGS_IF) != 0; }

// The flag has to be read before interrupts go off, or the old state would be lost. In a nested
// section the inner call returns FALSE, so its restore leaves interrupts off for the outer one.
BOOLEAN CpuSaveAndDisableInterrupts (VOID) {
  BOOLEAN InterruptState = CpuInterruptsEnabled ();
  CpuDisableInterrupts ();
  return InterruptState;
}

BOOLEAN CpuSetInterruptState (BOOLEAN InterruptState) {
  if (InterruptState) {
    CpuEnableInterrupts ();
  } else {
    CpuDisableInterrupts ();
  }
  return InterruptState;
}

VOID CpuGdtrRead (IA32_DESCRIPTOR *Gdtr) {
  ASSERT_AS (Gdtr != NULL, "Gdtr != ((void *) 0)");
  if (Gdtr != NULL) {
    CpuReadGdtr (Gdtr);
  }
}

// CD and NW are cleared in one write, since NW set with CD clear is an invalid combination that
// faults.
VOID CpuCacheEnable (VOID) {
  CpuWriteBackInvalidateCaches ();
  CpuWriteCr0 (CpuReadCr0 () & ~(UINTN) (CR0_CD | CR0_NW));
}

// Caching goes off before the write-back; in the other order, lines could be filled again after
// the flush.
VOID CpuCacheDisable (VOID) {
  CpuWriteCr0 ((CpuReadCr0 () | CR0_CD) & ~(UINTN) CR0_NW);
  CpuWriteBackInvalidateCaches ();
}

// Reloading CR3 with its own value drops the non-global translations; global pages keep theirs.
VOID CpuTlbFlush (VOID) { CpuWriteCr3 (CpuReadCr3 ()); }

// Passes subleaf 0 explicitly, so leaves that depend on ECX give a defined result.
UINT32 CpuIdLeaf (UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CpuIdEx (Index, 0, Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT32 CpuIdLeafEx (UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CpuIdEx (Index, SubIndex, Eax, Ebx, Ecx, Edx);
  return Index;
}

VOID CpuStop (VOID) {
  volatile UINTN Counter = 0;
  CpuDeadLoop (&Counter);
}

VOID CpuEnable64BitPagingAndJump (UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack) {
  ASSERT_AS (EntryPoint != 0, "EntryPoint != 0");
  ASSERT_AS (NewStack != 0, "NewStack != 0");
  ASSERT_AS (FALSE, "((BOOLEAN)(0==1))");
}

VOID SwitchStack (CPU_SWITCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  ASSERT_AS (EntryPoint != NULL, "EntryPoint != ((void *) 0)");
  ASSERT_AS (NewStack != NULL, "NewStack != ((void *) 0)");
  ASSERT_AS (((UINTN) NewStack & (16 - 1)) == 0, "((UINTN)NewStack & (16 - 1)) == 0");
  // Repeats the checks for the case that the assertions return: the caller then stays on its old
  // stack. A NewStack of 0x7FF8 is refused, as its low four bits are 8.
  if (EntryPoint == NULL || NewStack == NULL || ((UINTN) NewStack & (16 - 1)) != 0) {
    return;
  }
  CpuSwitchStack (EntryPoint, Context1, Context2, NewStack);
  // The entry never returns.
  ASSERT_AS (FALSE, "((BOOLEAN)(0==1))");
}

// Issues no flush, because x86 keeps instruction caches coherent with stores; only the range is
// checked. Zero leaves early since Length - 1 would wrap.
VOID *InvalidateInstructionCacheRange (VOID *Address, UINTN Length) {
  if (Length == 0) {
    return Address;
  }
  ASSERT_AS ((Length - 1) <= (MAX_ADDRESS - (UINTN) Address),
             "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address)");
  return Address;
}

INTN HighBitSet32 (UINT32 Operand) {
  // Zero is split off because __builtin_clz is undefined for it. For 0x1000 there are 19 leading
  // zeros, which gives bit 12.
  return Operand == 0 ? -1 : 31 - __builtin_clz (Operand);
}

INTN HighBitSet64 (UINT64 Operand) {
  return Operand == 0 ? -1 : 63 - __builtin_clzll (Operand);
}

// Rounds down to a power of two: 0x3000 has bit 13 as its highest and gives 0x2000. Zero stays
// zero, which also avoids a shift by -1.
UINT64 PowerOfTwoBelow64 (UINT64 Operand) {
  return Operand == 0 ? 0 : 1ull << HighBitSet64 (Operand);
}

UINT64 ShiftLeftU64 (UINT64 Operand, UINTN Count) {
  ASSERT_AS (Count < 64, "Count < 64");
  // A shift by 64 or more is undefined in C++, so it yields 0 here.
  return Count < 64 ? Operand << Count : 0;
}

UINT64 ShiftRightU64 (UINT64 Operand, UINTN Count) {
  ASSERT_AS (Count < 64, "Count < 64");
  return Count < 64 ? Operand >> Count : 0;
}

UINT8 Sum8 (const UINT8 *Buffer, UINTN Length) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  ASSERT_AS (Length <= (MAX_ADDRESS - (UINTN) Buffer + 1),
             "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)");
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    // The sum is kept modulo 256: 0xFF + 0x02 gives 0x01.
    Sum = (UINT8) (Sum + Buffer[Index]);
  }
  return Sum;
}

// Length counts bytes, not words: 16 adds four values, modulo 2^32.
UINT32 Sum32 (const UINT32 *Buffer, UINTN Length) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  ASSERT_AS (((UINTN) Buffer & 0x3) == 0, "((UINTN) Buffer & 0x3) == 0");
  ASSERT_AS ((Length & 0x3) == 0, "(Length & 0x3) == 0");
  ASSERT_AS (Length <= (MAX_ADDRESS - (UINTN) Buffer + 1),
             "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)");
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index < Length / sizeof (UINT32); Index++) {
    Sum += Buffer[Index];
  }
  return Sum;
}

namespace {
CHAR8 FoldUpper (CHAR8 Character) {
  return (Character >= 'a' && Character <= 'z') ? (CHAR8) (Character - ('a' - 'A')) : Character;
}
}  // namespace

// Returns the difference of the first unequal characters after folding: "abc" against "ABD" gives
// -1. A NULL string sorts before any other, and two NULLs are equal.
INTN AsciiStrCaseCompare (const CHAR8 *FirstString, const CHAR8 *SecondString) {
  ASSERT_AS (AsciiStrSize (FirstString) != 0, "AsciiStrSize (FirstString)");
  ASSERT_AS (AsciiStrSize (SecondString) != 0, "AsciiStrSize (SecondString)");
  if (FirstString == NULL || SecondString == NULL) {
    return FirstString == SecondString ? 0 : (FirstString == NULL ? -1 : 1);
  }
  // Testing only the first string for its end is enough: if the second ends earlier, its
  // terminator differs and stops the loop.
  while (*FirstString != '\0' && FoldUpper (*FirstString) == FoldUpper (*SecondString)) {
    FirstString++;
    SecondString++;
  }
  return FoldUpper (*FirstString) - FoldUpper (*SecondString);
}

UINT8 IoRead8 (UINTN Port) { return PortRead8 ((UINT16) Port); }
UINT16 IoRead16 (UINTN Port) { return PortRead16 ((UINT16) Port); }

UINT32 IoRead32 (UINTN Port) {
  // The port must be a multiple of 4: 0xB008 passes, 0xB00A does not.
  ASSERT_AS ((Port & 3) == 0, "(Port & 3) == 0");
  return PortRead32 ((UINT16) Port);
}

UINT8 IoWrite8 (UINTN Port, UINT8 Value) { return PortWrite8 ((UINT16) Port, Value); }
UINT16 IoWrite16 (UINTN Port, UINT16 Value) { return PortWrite16 ((UINT16) Port, Value); }

UINT32 IoWrite32 (UINTN Port, UINT32 Value) {
  ASSERT_AS ((Port & 3) == 0, "(Port & 3) == 0");
  return PortWrite32 ((UINT16) Port, Value);
}

UINT32 MmioRead32Checked (UINTN Address) {
  ASSERT_AS ((Address & 3) == 0, "(Address & 3) == 0");
  return MmioRead32 (Address);
}

UINT32 MmioWrite32Checked (UINTN Address, UINT32 Value) {
  ASSERT_AS ((Address & 3) == 0, "(Address & 3) == 0");
  return MmioWrite32 (Address, Value);
}
