// The SEV-ES #VC handler: each intercepted instruction is decoded, exactly
// the registers the exit needs are passed through this processor's GHCB,
// and the results come back only when the hypervisor marked them valid.
#include "pei/sev/vc_handler.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "pei/platform/mem_encrypt_sev.h"

namespace {

// RFLAGS bit 10: when it is set, string port instructions step RSI or RDI downwards.
constexpr UINT64 kRflagsDirection = 1u << 10;
constexpr UINT64 kCr4OsXsave = 1u << 18;
constexpr UINT32 kMsrApicBase = 0x1B;
// Bits 12 to 51 of a table entry. The encryption bit can lie inside this range (bit 47 in the
// tests), so PageState strips it separately.
constexpr UINT64 kPageAddressBits = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 kPresent = 1;
// Bit 7 marks a large page in levels 2 and 3. In a level 1 entry the same bit selects a memory
// type, so it must not be tested there.
constexpr UINT64 kLargePage = 1u << 7;

// Copies bytes rather than casting the pointer, so the offset needs no alignment. It also serves
// the per-CPU page, despite the parameter's name.
UINT64 Get64 (const UINT8 *Ghcb, UINTN Offset) {
  UINT64 Value;
  MemCopy (&Value, Ghcb + Offset, sizeof (Value));
  return Value;
}

// Leaves the valid bitmap alone, which suits the per-CPU page. A GHCB register meant for the
// hypervisor goes through PutValid.
VOID Put64 (UINT8 *Ghcb, UINTN Offset, UINT64 Value) { MemCopy (Ghcb + Offset, &Value, sizeof (Value)); }

// Stores a register for the hypervisor and marks it valid.
VOID PutValid (UINT8 *Ghcb, UINTN Offset, UINT64 Value) {
  Put64 (Ghcb, Offset, Value);
  GhcbSetValid (Ghcb, Offset);
}

// Size 8 is split off because shifting a 64-bit value by 64 is undefined. Size 2 gives 0xFFFF.
UINT64 SizeMask (UINTN Size) { return Size >= 8 ? ~(UINT64) 0 : (((UINT64) 1 << (Size * 8)) - 1); }

// A register write of Size bytes as the processor does it: a 4-byte write
// clears the upper half, 1- and 2-byte writes keep the rest.
VOID WriteRegister (UINT64 *Register, UINT64 Value, UINTN Size) {
  // Over 0x11223344556677, writing 0xCAFEF00D with Size 4 leaves 0xCAFEF00D, while writing 0xABCD
  // with Size 2 leaves 0x1122334455ABCD.
  if (Size >= 4) {
    *Register = Value & SizeMask (Size);
  } else {
    *Register = (*Register & ~SizeMask (Size)) | (Value & SizeMask (Size));
  }
}

// The state of one #VC, built on HandleVcException's stack and handed to the exit's handler. Ghcb
// and GhcbAddress name the same page, once as a pointer and once as the address the hypervisor is
// given. Insn grows as a handler decodes more of the instruction.
struct VC_CONTEXT {
  UINT8 *Ghcb;
  UINT64 GhcbAddress;
  // The page directly after the GHCB: DR7 cache, nesting count and backup address.
  UINT8 *PerCpu;
  EFI_SYSTEM_CONTEXT_X64 *Regs;
  VC_INSTRUCTION_DATA *Insn;
};

// A handler returns 0 once the instruction is emulated, or the event to raise. Before returning 0
// it must have decoded the instruction to its end, because the caller advances RIP by the decoded
// length.
typedef UINT64 (*VC_HANDLER) (VC_CONTEXT &Vc, UINT64 ExitCode);

// Tells the hypervisor which exit could not be handled. Even if it answers with success the result
// is #GP, so the caller never skips an instruction that was not emulated.
UINT64 UnsupportedExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  UINT64 Status = GhcbExit (Vc.Ghcb, SVM_EXIT_UNSUPPORTED, ExitCode, 0);
  return (Status == 0) ? VC_GP_EXCEPTION : Status;
}

// The registers named by Offsets must all come back valid.
BOOLEAN AllValid (const UINT8 *Ghcb, const UINTN *Offsets, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!GhcbIsValid (Ghcb, Offsets[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// An exit with no register traffic: INVD, WBINVD.
UINT64 SimpleExit (VC_CONTEXT &Vc, UINT64 ExitCode) { return GhcbExit (Vc.Ghcb, ExitCode, 0, 0); }

// RDTSC, RDPMC, RDTSCP: the counter comes back in RAX and RDX (and the
// processor number in RCX for RDTSCP).
UINT64 CounterExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  // RDPMC selects its counter by RCX; the other two take no input register.
  if (ExitCode == SVM_EXIT_RDPMC) {
    PutValid (Vc.Ghcb, GHCB_RCX, Vc.Regs->Rcx);
  }
  // RDTSCP is 0F 01 F9, and F9 is read as a ModRM byte. Without this step the length would stay at
  // 2 and RIP would land inside the instruction.
  if (ExitCode == SVM_EXIT_RDTSCP && !VcDecodeModRm (Vc.Insn)) {
    return VC_GP_EXCEPTION;
  }
  UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, 0, 0);
  if (Status != 0) {
    return Status;
  }
  const UINTN Tsc[] = {GHCB_RAX, GHCB_RDX};
  const UINTN Tscp[] = {GHCB_RAX, GHCB_RCX, GHCB_RDX};
  BOOLEAN Valid = (ExitCode == SVM_EXIT_RDTSCP) ? AllValid (Vc.Ghcb, Tscp, 3) : AllValid (Vc.Ghcb, Tsc, 2);
  if (!Valid) {
    return UnsupportedExit (Vc, ExitCode);
  }
  // Guest registers change only after the validity check, so a refused exit leaves RAX, RDX and
  // RCX as they were.
  Vc.Regs->Rax = Get64 (Vc.Ghcb, GHCB_RAX);
  Vc.Regs->Rdx = Get64 (Vc.Ghcb, GHCB_RDX);
  if (ExitCode == SVM_EXIT_RDTSCP) {
    Vc.Regs->Rcx = Get64 (Vc.Ghcb, GHCB_RCX);
  }
  return 0;
}

UINT64 CpuidExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  PutValid (Vc.Ghcb, GHCB_RAX, Vc.Regs->Rax);
  PutValid (Vc.Ghcb, GHCB_RCX, Vc.Regs->Rcx);
  // Leaf 0xD reports save area sizes that depend on XCR0, so the exit carries it. XGETBV faults
  // while CR4.OSXSAVE is clear; in that case 1 is sent, which means x87 state only. The cast is
  // there because CPUID looks at EAX alone.
  if ((UINT32) Vc.Regs->Rax == 0x0D) {
    PutValid (Vc.Ghcb, GHCB_XCR0, ((CpuReadCr4 () & kCr4OsXsave) != 0) ? CpuReadXcr (0) : 1);
  }
  UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, 0, 0);
  if (Status != 0) {
    return Status;
  }
  const UINTN Results[] = {GHCB_RAX, GHCB_RBX, GHCB_RCX, GHCB_RDX};
  if (!AllValid (Vc.Ghcb, Results, 4)) {
    return UnsupportedExit (Vc, ExitCode);
  }
  Vc.Regs->Rax = Get64 (Vc.Ghcb, GHCB_RAX);
  Vc.Regs->Rbx = Get64 (Vc.Ghcb, GHCB_RBX);
  Vc.Regs->Rcx = Get64 (Vc.Ghcb, GHCB_RCX);
  Vc.Regs->Rdx = Get64 (Vc.Ghcb, GHCB_RDX);
  return 0;
}

// One exit code covers both directions. The second opcode byte tells them apart, and ExitInfo1
// passes the choice on: 1 for a write, 0 for a read.
UINT64 MsrExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  UINT64 ExitInfo1 = 0;
  switch (VcOpcode (Vc.Insn, 1)) {
    case 0x30:  // WRMSR
      ExitInfo1 = 1;
      PutValid (Vc.Ghcb, GHCB_RAX, Vc.Regs->Rax);
      PutValid (Vc.Ghcb, GHCB_RDX, Vc.Regs->Rdx);
      break;
    case 0x32:  // RDMSR
      break;
    default:
      return UnsupportedExit (Vc, ExitCode);
  }
  PutValid (Vc.Ghcb, GHCB_RCX, Vc.Regs->Rcx);
  UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, ExitInfo1, 0);
  // A write has no results to collect, so its status is final even when it is 0. Only a successful
  // read goes on to the registers.
  if (Status != 0 || ExitInfo1 == 1) {
    return Status;
  }
  const UINTN Results[] = {GHCB_RAX, GHCB_RDX};
  if (!AllValid (Vc.Ghcb, Results, 2)) {
    return UnsupportedExit (Vc, ExitCode);
  }
  Vc.Regs->Rax = Get64 (Vc.Ghcb, GHCB_RAX);
  Vc.Regs->Rdx = Get64 (Vc.Ghcb, GHCB_RDX);
  return 0;
}

UINT64 VmmCallExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  // The third byte of 0F 01 D9 is decoded as ModRM so that the length becomes 3.
  if (!VcDecodeModRm (Vc.Insn)) {
    return VC_GP_EXCEPTION;
  }
  PutValid (Vc.Ghcb, GHCB_RAX, Vc.Regs->Rax);
  // The low two bits of CS are the privilege level: 0x2B gives 3. The field is one byte, so it is
  // stored directly; its valid bit is 0xCB / 8 = 25, that of the quadword around it.
  Vc.Ghcb[GHCB_CPL] = (UINT8) (Vc.Regs->Cs & 3);
  GhcbSetValid (Vc.Ghcb, GHCB_CPL);
  UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, 0, 0);
  if (Status != 0) {
    return Status;
  }
  if (!GhcbIsValid (Vc.Ghcb, GHCB_RAX)) {
    return UnsupportedExit (Vc, ExitCode);
  }
  Vc.Regs->Rax = Get64 (Vc.Ghcb, GHCB_RAX);
  return 0;
}

// MONITOR (RAX, RCX, RDX in) and MWAIT (RAX, RCX in): 0F 01 C8 / C9.
UINT64 MonitorExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  // Needed for the instruction length alone. The exit code, not the decoded byte, decides between
  // MONITOR and MWAIT.
  if (!VcDecodeModRm (Vc.Insn)) {
    return VC_GP_EXCEPTION;
  }
  PutValid (Vc.Ghcb, GHCB_RAX, Vc.Regs->Rax);
  PutValid (Vc.Ghcb, GHCB_RCX, Vc.Regs->Rcx);
  if (ExitCode == SVM_EXIT_MONITOR) {
    PutValid (Vc.Ghcb, GHCB_RDX, Vc.Regs->Rdx);
  }
  return GhcbExit (Vc.Ghcb, ExitCode, 0, 0);
}

// MOV to and from DR7 (0F 23 / 0F 21 with a register operand).  The
// hypervisor keeps the real DR7; reads come from the copy cached here.
UINT64 Dr7Exit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  if (!VcDecodeModRm (Vc.Insn)) {
    return VC_GP_EXCEPTION;
  }
  // The general register is in the r/m field, because reg holds the debug register number. In 0F
  // 21 FB, reg is 7 and r/m is 3, which is RBX.
  UINT64 *Register = VcRegister (Vc.Regs, VcModRmRm (Vc.Insn));
  if (ExitCode == SVM_EXIT_DR7_READ) {
    UINT32 Cached;
    // While the flag is not 1 no written value is cached, and the read yields 0x400, DR7's value
    // after reset. No exit is made either way.
    MemCopy (&Cached, Vc.PerCpu + VC_PER_CPU_DR7_CACHED, sizeof (Cached));
    *Register = (Cached == 1) ? Get64 (Vc.PerCpu, VC_PER_CPU_DR7) : 0x400;
    return 0;
  }
  PutValid (Vc.Ghcb, GHCB_RAX, *Register);
  UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, 0, 0);
  if (Status != 0) {
    return Status;
  }
  // The cache is updated after the hypervisor accepted the write, so a refused write leaves later
  // reads with the previous value.
  UINT32 Cached = 1;
  Put64 (Vc.PerCpu, VC_PER_CPU_DR7, *Register);
  MemCopy (Vc.PerCpu + VC_PER_CPU_DR7_CACHED, &Cached, sizeof (Cached));
  return 0;
}

// The element count an address-size register holds.
UINT64 AddressSized (UINT64 Value, UINTN AddressSize) { return Value & SizeMask (AddressSize); }

// Encodes the access in ExitInfo1: port in bits 16 to 31, then address size, operand size, repeat,
// string and direction bits. OUT DX, AL with DX 0x3F8 gives 0x03F80000 | 0x10 | 0x200. Plain forms
// carry their data in RAX, string forms in the shared buffer.
UINT64 IoioExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  VC_INSTRUCTION_DATA *Insn = Vc.Insn;
  UINT8 Opcode = VcOpcode (Insn, 0);
  if (Insn->OpcodeSize != 1) {
    return UnsupportedExit (Vc, ExitCode);
  }
  UINT64 Info = 0;
  switch (Opcode) {
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:
      if (!VcDecodeImmediate (Insn, 1)) {
        return VC_GP_EXCEPTION;
      }
      // The decoder sign-extends immediates, so port 0x80 arrives as 0xFFFFFFFFFFFFFF80 and has to
      // be cut back to one byte.
      Info |= (Insn->Immediate & 0xFF) << 16;
      break;
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
      Info |= (Vc.Regs->Rdx & 0xFFFF) << 16;
      break;
    default:
      return UnsupportedExit (Vc, ExitCode);
  }
  BOOLEAN Input = Opcode == 0x6C || Opcode == 0x6D || Opcode == 0xE4 || Opcode == 0xE5 || Opcode == 0xEC ||
                  Opcode == 0xED;
  BOOLEAN String = Opcode >= 0x6C && Opcode <= 0x6F;
  // In these opcodes the low bit is clear for the byte form. Port access has no 8-byte form, so an
  // operand size of 8 counts as 4.
  BOOLEAN Byte = (Opcode & 1) == 0;
  UINTN Size = Byte ? 1 : ((Insn->OperandSize == 2) ? 2 : 4);
  Info |= Input ? 1 : 0;
  Info |= String ? 4 : 0;
  if (Opcode == 0x6E || Opcode == 0x6F) {
    Info |= 3u << 10;
  }
  Info |= (Size == 1) ? 0x10 : ((Size == 2) ? 0x20 : 0x40);
  Info |= (Insn->AddressSize == 4) ? 0x100 : 0x200;
  BOOLEAN Repeat = Insn->Repeat != VC_REPEAT::None;
  Info |= Repeat ? 8 : 0;

  if (!String) {
    // Only the bytes the instruction outputs leave the guest: OUT DX, AX with RAX
    // 0x123456789ABCBEEF sends 0xBEEF. An input sends 0 instead of the old RAX.
    PutValid (Vc.Ghcb, GHCB_RAX, Input ? 0 : (Vc.Regs->Rax & SizeMask (Size)));
    UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, Info, 0);
    if (Status != 0 || !Input) {
      return Status;
    }
    if (!GhcbIsValid (Vc.Ghcb, GHCB_RAX)) {
      return UnsupportedExit (Vc, ExitCode);
    }
    WriteRegister (&Vc.Regs->Rax, Get64 (Vc.Ghcb, GHCB_RAX), Size);
    return 0;
  }

  // String forms go through the shared buffer in chunks, element by
  // element in the order the direction flag gives.
  INT64 Step = ((Vc.Regs->Rflags & kRflagsDirection) != 0) ? -(INT64) Size : (INT64) Size;
  // Without a repeat prefix one element moves and RCX is neither read nor changed. A repeat count
  // of 0 skips the loop, so the instruction completes without an exit.
  UINT64 Total = Repeat ? AddressSized (Vc.Regs->Rcx, Insn->AddressSize) : 1;
  // 2032 bytes, 1016 words or 508 doublewords. Repeating OUTSB 5000 times therefore takes exits of
  // 2032, 2032 and 936.
  UINT64 PerExit = GHCB_SHARED_BUFFER_SIZE / Size;
  UINT8 *Buffer = Vc.Ghcb + GHCB_SHARED_BUFFER;
  while (Total != 0) {
    UINT64 Chunk = (Total < PerExit) ? Total : PerExit;
    if (!Input) {
      for (UINT64 Index = 0; Index < Chunk; ++Index) {
        UINT64 Address = AddressSized (Vc.Regs->Rsi, Insn->AddressSize);
        // The buffer is filled upwards whatever the direction flag says; only the guest address
        // follows Step.
        MemCopy (Buffer + Index * Size, PhysicalAddressPointer (Address), Size);
        Vc.Regs->Rsi += (UINT64) Step;
      }
    }
    // Marked again for each chunk, since a hypervisor may clear the valid bitmap when it answers.
    PutValid (Vc.Ghcb, GHCB_SW_SCRATCH, Vc.GhcbAddress + GHCB_SHARED_BUFFER);
    UINT64 Status = GhcbExit (Vc.Ghcb, ExitCode, Info, Chunk);
    if (Status != 0) {
      return Status;
    }
    if (Input) {
      for (UINT64 Index = 0; Index < Chunk; ++Index) {
        UINT64 Address = AddressSized (Vc.Regs->Rdi, Insn->AddressSize);
        MemCopy (PhysicalAddressPointer (Address), Buffer + Index * Size, Size);
        Vc.Regs->Rdi += (UINT64) Step;
      }
    }
    // RCX drops after each successful exit, so if a later one fails it holds the count still to
    // do.
    if (Repeat) {
      Vc.Regs->Rcx -= Chunk;
    }
    Total -= Chunk;
  }
  return 0;
}

// How one page is mapped in the current page tables.
enum class MAP_STATE : UINT8 { Unmapped, Encrypted, Decrypted };

// Walks four levels of page tables. Table addresses are used as plain pointers, so the low flag
// bits and the encryption bit are removed from CR3 and from each entry first.
MAP_STATE PageState (UINT64 Address, UINT64 EncryptionMask) {
  UINT64 Table = CpuReadCr3 () & kPageAddressBits & ~EncryptionMask;
  for (UINTN Level = 4; Level >= 1; --Level) {
    UINTN Index = (Address >> (12 + 9 * (Level - 1))) & 0x1FF;
    UINT64 Entry = *(const UINT64 *) PhysicalAddressPointer (Table + Index * 8);
    if ((Entry & kPresent) == 0) {
      return MAP_STATE::Unmapped;
    }
    // A large page ends the walk early: 1 GiB at level 3, 2 MiB at level 2.
    BOOLEAN Leaf = (Level == 1) || ((Level == 2 || Level == 3) && (Entry & kLargePage) != 0);
    if (Leaf) {
      return ((Entry & EncryptionMask) != 0) ? MAP_STATE::Encrypted : MAP_STATE::Decrypted;
    }
    Table = Entry & kPageAddressBits & ~EncryptionMask;
  }
  // Level 1 counts as a leaf, so the loop has returned by then; this line only completes the
  // function.
  return MAP_STATE::Unmapped;
}

// An MMIO exit may only name memory the hypervisor can see: the local APIC
// page, or pages mapped without the encryption bit.
BOOLEAN MmioRangeIsSafe (UINT64 Address, UINTN Bytes) {
  // Read from the MSR rather than assumed, so an APIC moved to another page is still recognised.
  UINT64 ApicPage = MsrRead (kMsrApicBase) & kPageAddressBits;
  UINT64 First = Address & ~(UINT64) 0xFFF;
  // The page of the last byte. Four bytes at offset 0xFFE end at 0x1001, so two pages are checked.
  // Bytes must be at least 1.
  UINT64 Last = (Address + Bytes - 1) & ~(UINT64) 0xFFF;
  if (First == ApicPage && Last == ApicPage) {
    return TRUE;
  }
  UINT64 Mask = SevGetEncryptionMask ();
  for (UINT64 Page = First;; Page += 0x1000) {
    if (PageState (Page, Mask) != MAP_STATE::Decrypted) {
      DEBUG ((DEBUG_ERROR, "MMIO using encrypted memory: %lx\n", Address));
      return FALSE;
    }
    // Testing for equality ends the loop even if the range wraps past the top of the address
    // space.
    if (Page == Last) {
      return TRUE;
    }
  }
}

// The range check comes before the exit, so a refused address is never sent. A caller that writes
// must have put its data in the shared buffer already; one that reads finds the data there after a
// result of 0.
UINT64 MmioAccess (VC_CONTEXT &Vc, UINT64 ExitCode, UINT64 Address, UINTN Bytes) {
  if (!MmioRangeIsSafe (Address, Bytes)) {
    return VC_GP_EXCEPTION;
  }
  PutValid (Vc.Ghcb, GHCB_SW_SCRATCH, Vc.GhcbAddress + GHCB_SHARED_BUFFER);
  return GhcbExit (Vc.Ghcb, ExitCode, Address, Bytes);
}

// Byte registers 4-7 without a REX prefix are AH, CH, DH and BH.
VOID WriteByteRegister (VC_CONTEXT &Vc, UINTN Number, UINT8 Value) {
  // Any REX prefix, even a bare 0x40, turns numbers 4 to 7 into SPL to DIL. Without one, number 5
  // is CH: writing 0x5A to an RCX of 0x1111 gives 0x5A11.
  if (Vc.Insn->Rex == 0 && Number >= 4 && Number < 8) {
    UINT64 *High = VcRegister (Vc.Regs, Number - 4);
    *High = (*High & ~(UINT64) 0xFF00) | ((UINT64) Value << 8);
  } else {
    WriteRegister (VcRegister (Vc.Regs, Number), Value, 1);
  }
}

UINT8 ReadByteRegister (VC_CONTEXT &Vc, UINTN Number) {
  if (Vc.Insn->Rex == 0 && Number >= 4 && Number < 8) {
    // With RCX 0x1122334455667788, number 5 reads CH and yields 0x77.
    return (UINT8) (*VcRegister (Vc.Regs, Number - 4) >> 8);
  }
  return (UINT8) *VcRegister (Vc.Regs, Number);
}

UINT64 InvalidMmio (UINT8 Opcode) {
  DEBUG ((DEBUG_ERROR, "Invalid MMIO opcode (%x)\n", Opcode));
  ASSERT_AS (FALSE, "FALSE");
  return VC_GP_EXCEPTION;
}

// Emulates one MOV, MOVZX or MOVSX whose memory operand faulted. The absolute-address forms come
// first because they have no ModRM byte; for the rest, operands are decoded before the address is
// computed. Stores fill the shared buffer before MmioAccess, loads read it afterwards and then
// update the register.
UINT64 MmioExit (VC_CONTEXT &Vc, UINT64 ExitCode) {
  (VOID) ExitCode;
  VC_INSTRUCTION_DATA *Insn = Vc.Insn;
  UINT8 *Buffer = Vc.Ghcb + GHCB_SHARED_BUFFER;
  UINT8 Opcode = VcOpcode (Insn, 0);
  UINTN Size = Insn->OperandSize;
  UINT64 Address = 0;
  UINT64 Value = 0;

  if (Insn->OpcodeSize == 1 && (Opcode == 0xA0 || Opcode == 0xA1 || Opcode == 0xA2 || Opcode == 0xA3)) {
    if (!VcDecodeImmediate (Insn, Insn->AddressSize)) {
      return VC_GP_EXCEPTION;
    }
    // The address is decoded as an immediate and so sign-extended. With 4-byte addressing
    // 0xFEE00300 would become 0xFFFFFFFFFEE00300 without the mask.
    Address = Insn->Immediate & SizeMask (Insn->AddressSize);
    Size = (Opcode & 1) == 0 ? 1 : Size;
    if (Opcode >= 0xA2) {
      Value = Vc.Regs->Rax;
      MemCopy (Buffer, &Value, Size);
      return MmioAccess (Vc, SVM_EXIT_MMIO_WRITE, Address, Size);
    }
    UINT64 Status = MmioAccess (Vc, SVM_EXIT_MMIO_READ, Address, Size);
    if (Status == 0) {
      MemCopy (&Value, Buffer, Size);
      WriteRegister (&Vc.Regs->Rax, Value, Size);
    }
    return Status;
  }

  // In the range B6 to BF, the test with 6 leaves B6, B7, BE and BF, the zero- and sign-extending
  // loads.
  BOOLEAN Known = (Insn->OpcodeSize == 1 && (Opcode == 0x88 || Opcode == 0x89 || Opcode == 0x8A ||
                                             Opcode == 0x8B || Opcode == 0xC6 || Opcode == 0xC7)) ||
                  (Insn->OpcodeSize == 2 && VcOpcode (Insn, 1) >= 0xB6 && VcOpcode (Insn, 1) <= 0xBF &&
                   (VcOpcode (Insn, 1) & 6) == 6);
  if (!Known) {
    return InvalidMmio (Insn->OpcodeSize == 2 ? VcOpcode (Insn, 1) : Opcode);
  }
  if (!VcDecodeModRm (Insn)) {
    return VC_GP_EXCEPTION;
  }
  if ((Insn->ModRm >> 6) == 3) {
    // A register operand cannot have caused a nested page fault.
    DEBUG ((DEBUG_ERROR, "#VC: MMIO exit for a register operand\n"));
    return VC_GP_EXCEPTION;
  }
  if (Insn->OpcodeSize == 1 && (Opcode == 0xC6 || Opcode == 0xC7)) {
    // An 8-byte store still has a 4-byte immediate. The decoder extends its sign, so 0x80000000 is
    // stored as 0xFFFFFFFF80000000.
    UINTN ImmediateSize = (Opcode == 0xC6) ? 1 : ((Size == 2) ? 2 : 4);
    if (!VcDecodeImmediate (Insn, ImmediateSize)) {
      return VC_GP_EXCEPTION;
    }
    Size = (Opcode == 0xC6) ? 1 : Size;
    Value = Insn->Immediate;
    // Must follow the immediate: a RIP-relative operand counts from the end of the whole
    // instruction.
    Address = VcEffectiveAddress (Insn, Vc.Regs);
    MemCopy (Buffer, &Value, Size);
    return MmioAccess (Vc, SVM_EXIT_MMIO_WRITE, Address, Size);
  }
  Address = VcEffectiveAddress (Insn, Vc.Regs);
  UINTN Reg = VcModRmReg (Insn);
  if (Insn->OpcodeSize == 1 && (Opcode == 0x88 || Opcode == 0x89)) {
    Size = (Opcode == 0x88) ? 1 : Size;
    Value = (Opcode == 0x88) ? ReadByteRegister (Vc, Reg) : *VcRegister (Vc.Regs, Reg);
    MemCopy (Buffer, &Value, Size);
    return MmioAccess (Vc, SVM_EXIT_MMIO_WRITE, Address, Size);
  }
  UINTN ReadSize = Size;
  BOOLEAN Extend = Insn->OpcodeSize == 2;
  if (Extend) {
    // An even second opcode byte loads one byte, an odd one two. Size stays the width of the
    // destination register.
    ReadSize = ((VcOpcode (Insn, 1) & 1) == 0) ? 1 : 2;
  } else if (Opcode == 0x8A) {
    ReadSize = 1;
  }
  UINT64 Status = MmioAccess (Vc, SVM_EXIT_MMIO_READ, Address, ReadSize);
  if (Status != 0) {
    return Status;
  }
  MemCopy (&Value, Buffer, ReadSize);
  if (!Extend && Opcode == 0x8A) {
    WriteByteRegister (Vc, Reg, (UINT8) Value);
  } else if (Extend && VcOpcode (Insn, 1) >= 0xBE) {
    // Moves the sign bit to bit 63 and back down. A byte 0x80 is shifted by 56 and becomes
    // 0xFFFFFFFFFFFFFF80; WriteRegister then cuts it to the operand size.
    UINTN Shift = 64 - ReadSize * 8;
    WriteRegister (VcRegister (Vc.Regs, Reg), (UINT64) ((INT64) (Value << Shift) >> Shift), Size);
  } else {
    // Value started as 0 and received ReadSize bytes, so the zero-extending loads need no further
    // step.
    WriteRegister (VcRegister (Vc.Regs, Reg), Value, Size);
  }
  return 0;
}

// Never returns null: a code without a case goes to UnsupportedExit, so the caller can call the
// result at once.
VC_HANDLER HandlerFor (UINT64 ExitCode) {
  switch (ExitCode) {
    case SVM_EXIT_DR7_READ:
    case SVM_EXIT_DR7_WRITE: return Dr7Exit;
    case SVM_EXIT_RDTSC:
    case SVM_EXIT_RDPMC:
    case SVM_EXIT_RDTSCP: return CounterExit;
    case SVM_EXIT_CPUID: return CpuidExit;
    case SVM_EXIT_INVD:
    case SVM_EXIT_WBINVD: return SimpleExit;
    case SVM_EXIT_IOIO_PROT: return IoioExit;
    case SVM_EXIT_MSR: return MsrExit;
    case SVM_EXIT_VMMCALL: return VmmCallExit;
    case SVM_EXIT_MONITOR:
    case SVM_EXIT_MWAIT: return MonitorExit;
    case SVM_EXIT_NPF: return MmioExit;
    default: return UnsupportedExit;
  }
}

VOID RestoreInterrupts (BOOLEAN Enabled) {
  if (Enabled) {
    CpuEnableInterrupts ();
  }
}

// The event a fatal check ends in when assertions return (test mode).
EFI_STATUS RaiseGp (UINTN *ExceptionType, EFI_SYSTEM_CONTEXT_X64 *Context, BOOLEAN Interrupts) {
  *ExceptionType = VC_GP_EXCEPTION & 0xFF;
  // The field held the exit code on entry. #GP delivers an error code, so it is replaced by 0.
  Context->ExceptionData = 0;
  RestoreInterrupts (Interrupts);
  return EFI_PROTOCOL_ERROR;
}

}  // namespace

// One bit stands for eight bytes of the page: GHCB_RAX at 0x1F8 is bit 63, the top bit of bitmap
// byte 7.
VOID GhcbSetValid (UINT8 *Ghcb, UINTN Offset) {
  UINTN Bit = Offset / 8;
  Ghcb[GHCB_VALID_BITMAP + Bit / 8] |= (UINT8) (1u << (Bit % 8));
}

BOOLEAN GhcbIsValid (const UINT8 *Ghcb, UINTN Offset) {
  UINTN Bit = Offset / 8;
  return (Ghcb[GHCB_VALID_BITMAP + Bit / 8] & (1u << (Bit % 8))) != 0;
}

VOID GhcbPrepare (UINT8 *Ghcb, BOOLEAN *InterruptState) {
  *InterruptState = (CpuReadEflags () & EFLAGS_IF) != 0;
  CpuDisableInterrupts ();
  // Clears the fields and, with them, the valid bitmap at 0x3F0, so no register of an earlier exit
  // is still marked. The shared buffer is left as it is.
  MemZero (Ghcb, GHCB_SHARED_BUFFER);
}

VOID GhcbRelease (UINT8 *Ghcb, BOOLEAN InterruptState) {
  (VOID) Ghcb;
  RestoreInterrupts (InterruptState);
}

UINT64 GhcbExit (UINT8 *Ghcb, UINT64 ExitCode, UINT64 ExitInfo1, UINT64 ExitInfo2) {
  PutValid (Ghcb, GHCB_SW_EXIT_CODE, ExitCode);
  PutValid (Ghcb, GHCB_SW_EXIT_INFO1, ExitInfo1);
  PutValid (Ghcb, GHCB_SW_EXIT_INFO2, ExitInfo2);
  CpuVmgExit ();
  UINT32 Lower = (UINT32) Get64 (Ghcb, GHCB_SW_EXIT_INFO1);
  // Where assertions return, a value above 1 falls through to the #GP at the end.
  ASSERT_AS (Lower == 0 || Lower == 1, "(ExitInfo.Elements.Lower32Bits == 0) || (ExitInfo.Elements.Lower32Bits == 1)");
  if (Lower == 0) {
    return 0;
  }
  UINT64 Event = Get64 (Ghcb, GHCB_SW_EXIT_INFO2);
  if (Lower == 1) {
    ASSERT_AS (Event != 0, "Ghcb->SaveArea.SwExitInfo2 != 0");
  }
  UINT8 Vector = (UINT8) Event;
  // Accepts only #UD and #GP: 0x80000306 is returned as it stands, while 0x80000B0E, a page fault,
  // becomes #GP. An accepted event has its valid bit set, so it cannot be mistaken for the 0 of
  // success.
  if (Lower == 1 && (Event & VC_EVENT_VALID) != 0 && ((Event >> 8) & 7) == VC_EVENT_TYPE_EXCEPTION &&
      (Vector == 6 || Vector == 13)) {
    return Event;
  }
  return VC_GP_EXCEPTION;
}

EFI_STATUS HandleVcException (UINTN *ExceptionType, EFI_SYSTEM_CONTEXT_X64 *Context) {
  BOOLEAN Interrupts = (CpuReadEflags () & EFLAGS_IF) != 0;
  CpuDisableInterrupts ();
  UINT64 Msr = MsrRead (MSR_SEV_ES_GHCB_MSR);
  ASSERT_AS ((Msr & 0xFFF) == 0, "Msr.GhcbInfo.Function == 0");
  ASSERT_AS ((Msr & ~(UINT64) 0xFFF) != 0, "Msr.Ghcb != 0");
  // Repeats the assertions' conditions because an assertion may return, and the address is about
  // to be used.
  if ((Msr & 0xFFF) != 0 || (Msr & ~(UINT64) 0xFFF) == 0) {
    return RaiseGp (ExceptionType, Context, Interrupts);
  }
  VC_CONTEXT Vc;
  Vc.GhcbAddress = Msr & ~(UINT64) 0xFFF;
  Vc.Ghcb = (UINT8 *) PhysicalAddressPointer (Vc.GhcbAddress);
  Vc.PerCpu = (UINT8 *) PhysicalAddressPointer (Vc.GhcbAddress + GHCB_PAGE_SIZE);
  Vc.Regs = Context;

  // Counted before the GHCB is touched, so a #VC raised further down sees that the page is in use.
  UINT64 Nesting = Get64 (Vc.PerCpu, VC_PER_CPU_NESTING) + 1;
  Put64 (Vc.PerCpu, VC_PER_CPU_NESTING, Nesting);
  UINT8 *Backup = nullptr;
  if (Nesting >= 2) {
    UINT64 BackupAddress = Get64 (Vc.PerCpu, VC_PER_CPU_BACKUP);
    if (Nesting > 2 || BackupAddress == 0) {
      // The assertion's own output may need #VC again.
      Put64 (Vc.PerCpu, VC_PER_CPU_NESTING, 0);
      ASSERT_AS (FALSE, "#VC nested too deep");
      return RaiseGp (ExceptionType, Context, Interrupts);
    }
    Backup = (UINT8 *) PhysicalAddressPointer (BackupAddress + (Nesting - 2) * GHCB_PAGE_SIZE);
    // Has to come before GhcbPrepare, which clears the outer exit's fields. Only level 2 gets this
    // far, so the copy goes to the first backup page.
    MemCopy (Backup, Vc.Ghcb, GHCB_PAGE_SIZE);
  }

  BOOLEAN GhcbInterrupts;
  // Interrupts are already off, so this records FALSE and GhcbRelease leaves them off. They come
  // back at the very end, after the outer page is restored.
  GhcbPrepare (Vc.Ghcb, &GhcbInterrupts);
  VC_INSTRUCTION_DATA Insn;
  Vc.Insn = &Insn;
  UINT64 ExitCode = Context->ExceptionData;
  // Stays in force when the prefixes or opcode cannot be decoded; no exit is made then.
  UINT64 Event = VC_GP_EXCEPTION;
  if (VcDecodePrefixes ((const UINT8 *) PhysicalAddressPointer (Context->Rip), VC_MAX_INSTRUCTION_LENGTH, &Insn)) {
    Event = HandlerFor (ExitCode) (Vc, ExitCode);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // The refusal is sticky, so an instruction the decoder gave up on is not skipped even if its
  // handler returned 0.
  if (Event == 0 && Insn.Refusal == VC_DECODE_REFUSAL::None) {
    Context->Rip += Insn.Length;
  } else {
    if (Event == 0) {
      Event = VC_GP_EXCEPTION;
    }
    // The error code sits in the upper half and counts only with bit 11 set: 0x0000001280000B0D
    // raises vector 13 with error code 0x12.
    Context->ExceptionData = ((Event & VC_EVENT_ERROR_VALID) != 0) ? (Event >> 32) : 0;
    *ExceptionType = (UINTN) (Event & 0xFF);
    Status = EFI_PROTOCOL_ERROR;
  }
  GhcbRelease (Vc.Ghcb, GhcbInterrupts);
  if (Backup != nullptr) {
    // Done before the nesting count drops and interrupts return, so the interrupted outer exit
    // finds its page unchanged.
    MemCopy (Vc.Ghcb, Backup, GHCB_PAGE_SIZE);
  }
  Put64 (Vc.PerCpu, VC_PER_CPU_NESTING, Nesting - 1);
  RestoreInterrupts (Interrupts);
  return Status;
}
