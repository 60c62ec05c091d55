// The #VC handler's instruction decoder.  The bytes are guest memory the
// handler did not choose: every read is bounded by the 15-byte limit and by
// what is readable, and a refusal is sticky.
#include "base/byte_reader.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "pei/sev/vc_handler.h"

namespace {

// Decodes an instruction in stages that share one VC_INSTRUCTION_DATA, whose Length is both the
// count of bytes consumed and the next read position. VcDecodePrefixes comes first, then
// VcDecodeModRm if the opcode has that byte, then VcDecodeImmediate, since each continues where
// the last one stopped. They all read through Take; the first reason for a refusal is kept here
// and fails later reads until VcDecodePrefixes starts afresh. The register and address helpers
// combine the decoded fields with the saved context.
BOOLEAN Refuse (VC_INSTRUCTION_DATA *Data, VC_DECODE_REFUSAL Reason) {
  if (Data->Refusal == VC_DECODE_REFUSAL::None) {
    Data->Refusal = Reason;
    DEBUG ((DEBUG_ERROR, "#VC: instruction refused: %a\n", VcDecodeRefusalText (Reason)));
  }
  return FALSE;
}

// Size bytes (1, 2, 4 or 8) at the decode position, little-endian.
BOOLEAN Take (VC_INSTRUCTION_DATA *Data, UINTN Size, UINT64 *Value) {
  if (Data->Refusal != VC_DECODE_REFUSAL::None) {
    return FALSE;
  }
  // Length never passes 15, so the subtraction cannot wrap. Testing this before the reader makes a
  // sixteenth byte count as too long, although Available is capped at 15 as well.
  if (Size > VC_MAX_INSTRUCTION_LENGTH - Data->Length) {
    return Refuse (Data, VC_DECODE_REFUSAL::PastFifteenBytes);
  }
  BYTE_READER Reader (Data->Begin + Data->Length, Data->Available - Data->Length);
  UINT64 Result = 0;
  switch (Size) {
    case 1: Result = Reader.ReadU8 (); break;
    case 2: Result = Reader.ReadLe16 (); break;
    case 4: Result = Reader.ReadLe32 (); break;
    case 8: Result = Reader.ReadLe64 (); break;
    default: Reader.Fail (); break;
  }
  if (Reader.Failed ()) {
    return Refuse (Data, VC_DECODE_REFUSAL::BytesUnreadable);
  }
  // Moves only after a complete read, so a refused field leaves Length at the last accepted byte.
  Data->Length += Size;
  *Value = Result;
  return TRUE;
}

// Moves the value's sign bit up to bit 63 and shifts back arithmetically: 0xF8 with Size 1 shifts
// by 56 and gives -8. Size must not be 0.
INT64 SignExtend (UINT64 Value, UINTN Size) {
  UINTN Shift = 64 - Size * 8;
  return Size >= 8 ? (INT64) Value : (INT64) (Value << Shift) >> Shift;
}

}  // namespace

const CHAR8 *VcDecodeRefusalText (VC_DECODE_REFUSAL Reason) {
  switch (Reason) {
    case VC_DECODE_REFUSAL::None: return "decoded";
    case VC_DECODE_REFUSAL::PastFifteenBytes: return "longer than 15 bytes";
    case VC_DECODE_REFUSAL::BytesUnreadable: return "instruction bytes not readable";
  }
  return "unknown";
}

BOOLEAN VcDecodePrefixes (const UINT8 *Bytes, UINTN Available, VC_INSTRUCTION_DATA *Data) {
  MemZero (Data, sizeof (*Data));
  Data->Begin = Bytes;
  Data->Available = (Available > VC_MAX_INSTRUCTION_LENGTH) ? VC_MAX_INSTRUCTION_LENGTH : Available;
  // With nothing available, the first Take refuses a null buffer before any byte is read.
  if (Bytes == nullptr) {
    Data->Available = 0;
  }
  BOOLEAN OperandPrefix = FALSE;
  BOOLEAN AddressPrefix = FALSE;
  for (;;) {
    UINT64 Byte = 0;
    if (!Take (Data, 1, &Byte)) {
      return FALSE;
    }
    if (Byte >= 0x40 && Byte <= 0x4F) {
      Data->Rex = (UINT8) Byte;
    } else if (Byte == 0x66 || Byte == 0x67 || Byte == 0x26 || Byte == 0x2E || Byte == 0x36 || Byte == 0x3E ||
               Byte == 0x64 || Byte == 0x65 || Byte == 0xF0 || Byte == 0xF2 || Byte == 0xF3) {
      // A REX prefix counts only right before the opcode.
      Data->Rex = 0;
      if (Byte == 0x66) {
        OperandPrefix = TRUE;
      } else if (Byte == 0x67) {
        AddressPrefix = TRUE;
      } else if (Byte == 0xF2) {
        Data->Repeat = VC_REPEAT::RepeatNotZero;
      } else if (Byte == 0xF3) {
        Data->Repeat = VC_REPEAT::Repeat;
      } else if (Byte != 0xF0) {
        Data->Segment = (UINT8) Byte;
      }
    } else {
      // The byte was no prefix, so it is handed back and read again below as the opcode.
      Data->Length -= 1;
      break;
    }
    ++Data->PrefixCount;
  }
  // REX.W beats 0x66: 66 48 89 08 gives 8, while 48 66 89 08 gives 2 because the later 0x66
  // dropped the REX. Byte-wide opcodes are not recognised here, so C6 still reports 4.
  Data->OperandSize = ((Data->Rex & 0x08) != 0) ? 8 : (OperandPrefix ? 2 : 4);
  Data->AddressSize = AddressPrefix ? 4 : 8;
  Data->OpcodeOffset = Data->Length;
  UINT64 Opcode = 0;
  if (!Take (Data, 1, &Opcode)) {
    return FALSE;
  }
  Data->OpcodeSize = 1;
  if (Opcode == 0x0F) {
    if (!Take (Data, 1, &Opcode)) {
      return FALSE;
    }
    Data->OpcodeSize = 2;
  }
  return TRUE;
}

UINT8 VcOpcode (const VC_INSTRUCTION_DATA *Data, UINTN Index) {
  if (Index >= Data->OpcodeSize) {
    return 0;
  }
  return Data->Begin[Data->OpcodeOffset + Index];
}

BOOLEAN VcDecodeModRm (VC_INSTRUCTION_DATA *Data) {
  // A repeated call must not consume another byte.
  if (Data->HasModRm) {
    return TRUE;
  }
  UINT64 Byte = 0;
  if (!Take (Data, 1, &Byte)) {
    return FALSE;
  }
  Data->HasModRm = TRUE;
  Data->ModRm = (UINT8) Byte;
  UINT8 Mod = Data->ModRm >> 6;
  UINT8 Rm = Data->ModRm & 7;
  if (Mod == 3) {
    return TRUE;
  }
  UINTN DisplacementSize = (Mod == 1) ? 1 : ((Mod == 2) ? 4 : 0);
  // Rm is compared without REX.B, so r12 as a base needs a SIB byte just as rsp does.
  if (Rm == 4) {
    if (!Take (Data, 1, &Byte)) {
      return FALSE;
    }
    Data->HasSib = TRUE;
    Data->Sib = (UINT8) Byte;
    // Without a displacement mode, base 101 means no base register but a 32-bit displacement.
    if (Mod == 0 && (Data->Sib & 7) == 5) {
      DisplacementSize = 4;
    }
  } else if (Mod == 0 && Rm == 5) {
    DisplacementSize = 4;
    Data->RipRelative = TRUE;
  }
  if (DisplacementSize != 0) {
    UINT64 Value = 0;
    if (!Take (Data, DisplacementSize, &Value)) {
      return FALSE;
    }
    Data->DisplacementSize = DisplacementSize;
    Data->Displacement = SignExtend (Value, DisplacementSize);
  }
  return TRUE;
}

BOOLEAN VcDecodeImmediate (VC_INSTRUCTION_DATA *Data, UINTN Size) {
  UINT64 Value = 0;
  if (!Take (Data, Size, &Value)) {
    return FALSE;
  }
  Data->ImmediateSize = Size;
  // A one-byte 0x80 is stored as 0xFFFFFFFFFFFFFF80, so a caller that wants it unsigned has to
  // narrow it.
  Data->Immediate = (UINT64) SignExtend (Value, Size);
  return TRUE;
}

// Numbers follow the instruction encoding, where rcx, rdx and rbx are 1, 2 and 3. The result
// points into Context, so writing through it changes the saved register.
UINT64 *VcRegister (EFI_SYSTEM_CONTEXT_X64 *Context, UINTN Number) {
  switch (Number) {
    case 0: return &Context->Rax;
    case 1: return &Context->Rcx;
    case 2: return &Context->Rdx;
    case 3: return &Context->Rbx;
    case 4: return &Context->Rsp;
    case 5: return &Context->Rbp;
    case 6: return &Context->Rsi;
    case 7: return &Context->Rdi;
    case 8: return &Context->R8;
    case 9: return &Context->R9;
    case 10: return &Context->R10;
    case 11: return &Context->R11;
    case 12: return &Context->R12;
    case 13: return &Context->R13;
    case 14: return &Context->R14;
    case 15: return &Context->R15;
    default: return nullptr;
  }
}

UINTN VcModRmReg (const VC_INSTRUCTION_DATA *Data) {
  return ((Data->ModRm >> 3) & 7) | (((Data->Rex & 0x04) != 0) ? 8 : 0);
}

UINTN VcModRmRm (const VC_INSTRUCTION_DATA *Data) {
  return (Data->ModRm & 7) | (((Data->Rex & 0x01) != 0) ? 8 : 0);
}

UINT64 VcEffectiveAddress (const VC_INSTRUCTION_DATA *Data, EFI_SYSTEM_CONTEXT_X64 *Context) {
  UINT64 Address = 0;
  if (Data->RipRelative) {
    // The displacement counts from the end of the instruction, so an immediate has to be decoded
    // before this call or Length is too short.
    Address = Context->Rip + Data->Length + (UINT64) Data->Displacement;
  } else if (Data->HasSib) {
    UINTN Base = (Data->Sib & 7) | (((Data->Rex & 0x01) != 0) ? 8 : 0);
    UINTN Index = ((Data->Sib >> 3) & 7) | (((Data->Rex & 0x02) != 0) ? 8 : 0);
    UINTN Scale = (UINTN) 1 << (Data->Sib >> 6);
    // This tests the raw three bits, so REX.B does not turn the missing base into r13.
    if (!((Data->ModRm >> 6) == 0 && (Data->Sib & 7) == 5)) {
      Address += *VcRegister (Context, Base);
    }
    // Here the extended number counts: 4 means no index, but with REX.X it is 12 and selects r12.
    if (Index != 4) {
      Address += *VcRegister (Context, Index) * Scale;
    }
    Address += (UINT64) Data->Displacement;
  } else {
    Address = *VcRegister (Context, VcModRmRm (Data)) + (UINT64) Data->Displacement;
  }
  // Cutting the finished sum gives the 32-bit wrap: 0x1000 - 0x2000 becomes 0xFFFFF000.
  return (Data->AddressSize == 4) ? (Address & 0xFFFFFFFFu) : Address;
}
