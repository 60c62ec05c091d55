// The SEV-ES #VC handler: the instructions the hypervisor must emulate are
// decoded here and passed to it through this processor's GHCB page.
#pragma once

#include "pei/mp/exception_handler.h"
#include "uefi/types.h"

// GHCB page fields (offsets in the page).
#define GHCB_CPL           0x0CB
#define GHCB_RAX           0x1F8
#define GHCB_RCX           0x308
#define GHCB_RDX           0x310
#define GHCB_RBX           0x318
#define GHCB_SW_EXIT_CODE  0x390
#define GHCB_SW_EXIT_INFO1 0x398
#define GHCB_SW_EXIT_INFO2 0x3A0
#define GHCB_SW_SCRATCH    0x3A8
#define GHCB_XCR0          0x3E8
#define GHCB_VALID_BITMAP  0x3F0
#define GHCB_SHARED_BUFFER 0x800
#define GHCB_SHARED_BUFFER_SIZE 2032
#define GHCB_PAGE_SIZE     0x1000

// The per-CPU page after the GHCB.
#define VC_PER_CPU_DR7_CACHED 0x00
#define VC_PER_CPU_DR7        0x08
#define VC_PER_CPU_NESTING    0x10
#define VC_PER_CPU_BACKUP     0x18

#define MSR_SEV_ES_GHCB_MSR 0xC0010130

// Exit codes of the GHCB standard.
#define SVM_EXIT_DR7_READ   0x27
#define SVM_EXIT_DR7_WRITE  0x37
#define SVM_EXIT_RDTSC      0x6E
#define SVM_EXIT_RDPMC      0x6F
#define SVM_EXIT_CPUID      0x72
#define SVM_EXIT_INVD       0x76
#define SVM_EXIT_IOIO_PROT  0x7B
#define SVM_EXIT_MSR        0x7C
#define SVM_EXIT_VMMCALL    0x81
#define SVM_EXIT_RDTSCP     0x87
#define SVM_EXIT_WBINVD     0x89
#define SVM_EXIT_MONITOR    0x8A
#define SVM_EXIT_MWAIT      0x8B
#define SVM_EXIT_NPF        0x400
#define SVM_EXIT_MMIO_READ  0x80000001ULL
#define SVM_EXIT_MMIO_WRITE 0x80000002ULL
#define SVM_EXIT_UNSUPPORTED 0x8000FFFFULL

// An exception to raise in the guest instead of skipping the instruction.
#define VC_EVENT_VALID        0x80000000ULL
#define VC_EVENT_TYPE_EXCEPTION 3
#define VC_EVENT_ERROR_VALID  0x800ULL
#define VC_GP_EXCEPTION       0x8000030DULL
#define VC_UD_EXCEPTION       0x80000306ULL

#define VC_MAX_INSTRUCTION_LENGTH 15

// Why the decoder refused an instruction.
enum class VC_DECODE_REFUSAL : UINT8 {
  None,
  PastFifteenBytes,   // prefixes, opcode, ModRM, SIB, displacement or immediate past the limit
  BytesUnreadable,    // fewer bytes available than the instruction needs
};
const CHAR8 *VcDecodeRefusalText (VC_DECODE_REFUSAL Reason);

enum class VC_REPEAT : UINT8 { None, Repeat, RepeatNotZero };

struct VC_INSTRUCTION_DATA {
  const UINT8 *Begin;        // first byte
  UINTN Available;           // bytes readable at Begin (at most 15)
  UINTN OpcodeOffset;        // where the opcode starts
  UINTN OpcodeSize;          // 1, or 2 after 0x0F
  UINTN PrefixCount;
  UINT8 Rex;                 // 0 when none
  BOOLEAN HasModRm;
  UINT8 ModRm;               // valid when HasModRm
  BOOLEAN HasSib;
  UINT8 Sib;
  UINTN DisplacementSize;
  INT64 Displacement;
  UINTN ImmediateSize;
  UINT64 Immediate;
  UINTN OperandSize;         // 2, 4 or 8 bytes
  UINTN AddressSize;         // 4 or 8 bytes
  UINT8 Segment;             // override prefix or 0
  VC_REPEAT Repeat;
  BOOLEAN RipRelative;
  UINTN Length;              // bytes decoded so far (the instruction length once complete)
  VC_DECODE_REFUSAL Refusal;   // sticky: the first refusal
};

// Reads prefixes and the opcode bytes (up to 15 readable bytes at Bytes).
BOOLEAN VcDecodePrefixes (const UINT8 *Bytes, UINTN Available, VC_INSTRUCTION_DATA *Data);
// The opcode byte at position Index (0 = first opcode byte), 0 past the end.
UINT8 VcOpcode (const VC_INSTRUCTION_DATA *Data, UINTN Index);
// Reads ModRM, SIB and the displacement after the opcode.
BOOLEAN VcDecodeModRm (VC_INSTRUCTION_DATA *Data);
// Reads an immediate of Size bytes (sign-extended to 64 bits) after what
// was decoded.
BOOLEAN VcDecodeImmediate (VC_INSTRUCTION_DATA *Data, UINTN Size);

// The saved register of a ModRM/opcode register number (0-15), NULL past it.
UINT64 *VcRegister (EFI_SYSTEM_CONTEXT_X64 *Context, UINTN Number);
// The ModRM reg field with REX.R, and the r/m field with REX.B.
UINTN VcModRmReg (const VC_INSTRUCTION_DATA *Data);
UINTN VcModRmRm (const VC_INSTRUCTION_DATA *Data);
// The memory operand's address (for RIP-relative operands, relative to the
// end of the decoded instruction: decode the immediate first).
UINT64 VcEffectiveAddress (const VC_INSTRUCTION_DATA *Data, EFI_SYSTEM_CONTEXT_X64 *Context);

// The hypervisor call: 0 on success, or the event to raise.
UINT64 GhcbExit (UINT8 *Ghcb, UINT64 ExitCode, UINT64 ExitInfo1, UINT64 ExitInfo2);
VOID GhcbPrepare (UINT8 *Ghcb, BOOLEAN *InterruptState);
VOID GhcbRelease (UINT8 *Ghcb, BOOLEAN InterruptState);
VOID GhcbSetValid (UINT8 *Ghcb, UINTN Offset);
BOOLEAN GhcbIsValid (const UINT8 *Ghcb, UINTN Offset);

// Called by the common exception handler for vector 29: EFI_SUCCESS when
// the instruction was emulated and skipped, EFI_PROTOCOL_ERROR with
// *ExceptionType and the context's exception data rewritten to the
// exception to raise.
EFI_STATUS HandleVcException (UINTN *ExceptionType, EFI_SYSTEM_CONTEXT_X64 *Context);
