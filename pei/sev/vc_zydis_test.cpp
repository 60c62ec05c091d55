// The #VC handler's decoding cross-checked against Zydis, an independent
// x86 decoder: generated MMIO and port instructions (random prefixes,
// ModRM, SIB, displacements and immediates) run through the handler with a
// stand-in hypervisor, and the length it skips, the address and size it
// names and the register or immediate it moves are compared with what
// Zydis decodes from the same bytes.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <cstring>
#include <random>
#include <vector>

#include "pei/sev/vc_guest_test.h"

namespace {

using namespace vc_test;



struct Seen {
  uint64_t Code = 0, Info1 = 0, Info2 = 0;
  uint8_t Buffer[8] = {};
  int Count = 0;
};

// Both tests work through Last and Reply: the exit callback fills Last and answers with Reply,
// then the test holds Last and the changed context against Zydis's decoding.
class VcZydis : public ::testing::Test {
 protected:
  ZydisDecoder Decoder;
  Seen Last;
  uint64_t Reply = 0;
  // The constant seed makes each run generate the same instructions, so a failing round can be
  // reproduced.
  std::mt19937_64 Random{20261227};

  void SetUp () override {
    ASSERT_TRUE (ZYAN_SUCCESS (ZydisDecoderInit (&Decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)));
    StartGuest ();
    auto &M = machine::Current ();
    // Every address maps to a shared 1 GiB page, so any operand may be MMIO.
    for (uint64_t I = 0; I < 512; ++I) {
      M.Memory.Put<uint64_t> (kPml4 + I * 8, (kPml4 + 0x1000) | 3);
      M.Memory.Put<uint64_t> (kPml4 + 0x1000 + I * 8, (I << 30) | 0x83);
    }
    M.Regs.Cr3 = kPml4;
    M.Regs.VmgExitHandler = [this] {
      Last.Code = Field (GHCB_SW_EXIT_CODE);
      Last.Info1 = Field (GHCB_SW_EXIT_INFO1);
      Last.Info2 = Field (GHCB_SW_EXIT_INFO2);
      // The request must be copied out before the reply below overwrites the same buffer.
      std::memcpy (Last.Buffer, Ghcb () + GHCB_SHARED_BUFFER, 8);
      ++Last.Count;
      // The request's valid bits are cleared first, since clearing them after the reply would also
      // wipe the RAX bit set below.
      std::memset (Ghcb () + GHCB_VALID_BITMAP, 0, 16);
      std::memcpy (Ghcb () + GHCB_SHARED_BUFFER, &Reply, 8);
      uint64_t Zero = 0;
      std::memcpy (Ghcb () + GHCB_SW_EXIT_INFO1, &Zero, 8);
      std::memcpy (Ghcb () + GHCB_RAX, &Reply, 8);
      GhcbSetValid (Ghcb (), GHCB_RAX);
    };
  }

  // Finds the context slot holding Reg, or null if it is not a general register. For AH, CH, DH
  // and BH it sets High, and the caller must shift the slot by 8 itself.
  static uint64_t *Register (EFI_SYSTEM_CONTEXT_X64 &C, ZydisRegister Reg, bool *High) {
    *High = Reg == ZYDIS_REGISTER_AH || Reg == ZYDIS_REGISTER_CH || Reg == ZYDIS_REGISTER_DH ||
            Reg == ZYDIS_REGISTER_BH;
    // Widening first lets one subtraction serve each width: R13D becomes R13, which gives index
    // 13, and AH becomes RAX, index 0.
    ZydisRegister Full = ZydisRegisterGetLargestEnclosing (ZYDIS_MACHINE_MODE_LONG_64, Reg);
    if (Full < ZYDIS_REGISTER_RAX || Full > ZYDIS_REGISTER_R15) {
      return nullptr;
    }
    return VcRegister (&C, (UINTN) (Full - ZYDIS_REGISTER_RAX));
  }

  // Shifting a 64-bit value by 64 is undefined in C++, so the full width has its own case. Mask
  // (16) is 0xFFFF.
  static uint64_t Mask (unsigned Bits) { return Bits >= 64 ? ~0ull : ((1ull << Bits) - 1); }

  // Zydis's address of a memory operand with the context's registers.
  static uint64_t Address (EFI_SYSTEM_CONTEXT_X64 &C, const ZydisDecodedInstruction &I, const ZydisDecodedOperand &Op) {
    uint64_t A = (uint64_t) Op.mem.disp.value;
    bool High;
    if (Op.mem.base == ZYDIS_REGISTER_RIP || Op.mem.base == ZYDIS_REGISTER_EIP) {
      // RIP-relative operands count from the end of the instruction: with a length of 7 and a
      // displacement of 0x10 the address is C.Rip + 0x17. C must therefore be the context from
      // before the handler moved Rip.
      A += C.Rip + I.length;
    } else if (Op.mem.base != ZYDIS_REGISTER_NONE) {
      A += *Register (C, Op.mem.base, &High);
    }
    if (Op.mem.index != ZYDIS_REGISTER_NONE) {
      A += *Register (C, Op.mem.index, &High) * Op.mem.scale;
    }
    // With a 32-bit address size the sum wraps at 4 GiB, so the mask comes after all the
    // additions.
    return A & Mask (I.address_width);
  }

  // Legacy prefixes may repeat and come in any order, but the REX byte goes last because it only
  // takes effect directly before the opcode.
  std::vector<uint8_t> Prefixes (unsigned Count) {
    static const uint8_t kLegacy[] = {0x66, 0x67, 0x2E, 0x3E, 0x26, 0x36, 0x64, 0x65};
    std::vector<uint8_t> P;
    for (unsigned I = 0; I < Count; ++I) {
      P.push_back (kLegacy[Random () % sizeof kLegacy]);
    }
    if (Random () % 2 == 0) {
      P.push_back ((uint8_t) (0x40 + Random () % 16));
    }
    return P;
  }

  void RandomRegisters (EFI_SYSTEM_CONTEXT_X64 &C) {
    for (UINTN N = 0; N < 16; ++N) {
      *VcRegister (&C, N) = Random ();
    }
  }
};

TEST_F (VcZydis, MmioInstructionsAgreeOnLengthAddressSizeAndOperands) {
  struct Form {
    std::vector<uint8_t> Opcode;
    bool ModRm;   // else a moffs
    unsigned Immediate;  // 0, 1 or 0xFF for the operand-size immediate of C7
    bool ZeroReg;  // C6/C7 take /0
  };
  const Form Forms[] = {
    {{0x88}, true, 0, false}, {{0x89}, true, 0, false}, {{0x8A}, true, 0, false}, {{0x8B}, true, 0, false},
    {{0xC6}, true, 1, true}, {{0xC7}, true, 0xFF, true},
    {{0xA0}, false, 0, false}, {{0xA1}, false, 0, false}, {{0xA2}, false, 0, false}, {{0xA3}, false, 0, false},
    {{0x0F, 0xB6}, true, 0, false}, {{0x0F, 0xB7}, true, 0, false}, {{0x0F, 0xBE}, true, 0, false},
    {{0x0F, 0xBF}, true, 0, false},
  };
  int Compared = 0, TooLong = 0, Quirks = 0;
  for (int Round = 0; Round < 6000; ++Round) {
    const Form &F = Forms[Random () % (sizeof Forms / sizeof Forms[0])];
    // One round in ten draws up to 14 legacy prefixes to pass the 15-byte limit; the others draw
    // at most three and mostly stay valid.
    std::vector<uint8_t> Bytes = Prefixes ((Round % 10 == 0) ? (unsigned) (Random () % 15) : (unsigned) (Random () % 4));
    Bytes.insert (Bytes.end (), F.Opcode.begin (), F.Opcode.end ());
    if (F.ModRm) {
      uint8_t ModRm = (uint8_t) Random ();
      ModRm = (uint8_t) ((ModRm & 0xBF) | ((Random () % 3) << 6));  // a memory operand
      // Bit 7 survives the mask above, so mod can still come out as 3, a register operand. For
      // example 0xC5 with a draw of 1 stays 0xC5, and clearing bit 7 makes it 0x45, mod 01.
      if ((ModRm >> 6) == 3) ModRm &= 0x7F;
      if (F.ZeroReg) ModRm &= 0xC7;
      Bytes.push_back (ModRm);
    }
    // Twelve bytes cover the longest tail: SIB, disp32 and imm32 take nine, a 64-bit moffs eight.
    // Both decoders must ignore the surplus.
    for (int I = 0; I < 12; ++I) Bytes.push_back ((uint8_t) Random ());  // SIB, displacement, immediate, moffs

    ZydisDecodedInstruction I;
    ZydisDecodedOperand Ops[ZYDIS_MAX_OPERAND_COUNT];
    ZyanStatus Status = ZydisDecoderDecodeFull (&Decoder, Bytes.data (), Bytes.size (), &I, Ops);
    EFI_SYSTEM_CONTEXT_X64 C = {};
    RandomRegisters (C);
    C.Rip = kCode;
    // A load may overwrite its own base or index register, so addresses and stored values are
    // worked out from this copy.
    EFI_SYSTEM_CONTEXT_X64 Before = C;
    machine::Current ().Memory.Write (kCode, Bytes.data (), 15);
    C.ExceptionData = SVM_EXIT_NPF;
    Last = Seen ();
    Reply = Random ();
    UINTN Type = EXCEPT_X64_VC;
    EFI_STATUS Ours = HandleVcException (&Type, &C);
    SCOPED_TRACE (::testing::PrintToString (std::vector<int> (Bytes.begin (), Bytes.end ())));
    // An overlong instruction must become a general protection fault, vector 13, without any exit
    // to the hypervisor.
    if (Status == ZYDIS_STATUS_INSTRUCTION_TOO_LONG) {
      ++TooLong;
      EXPECT_EQ (Ours, EFI_PROTOCOL_ERROR);
      EXPECT_EQ (Type, 13u);
      EXPECT_EQ (Last.Count, 0);
      continue;
    }
    ASSERT_TRUE (ZYAN_SUCCESS (Status)) << "a generated form Zydis refuses";
    ASSERT_EQ (Ours, EFI_SUCCESS);
    EXPECT_EQ (C.Rip - kCode, I.length);
    // The memory operand and the other one (register or immediate).
    const ZydisDecodedOperand *Mem = nullptr, *Other = nullptr;
    for (unsigned N = 0; N < I.operand_count_visible; ++N) {
      if (Ops[N].type == ZYDIS_OPERAND_TYPE_MEMORY) Mem = &Ops[N]; else Other = &Ops[N];
    }
    ASSERT_NE (Mem, nullptr);
    ASSERT_NE (Other, nullptr);
    // Zydis 4.0 names r13d as the base, with no displacement, for a SIB
    // base of 101 under mod 00 with REX.B and a 32-bit address size, while
    // counting the disp32 in the length; GNU objdump and the processor
    // manuals give no base and the disp32 (checked in vc_decode_test.cpp).
    bool ZydisQuirk = I.address_width == 32 && Mem->mem.base == ZYDIS_REGISTER_R13D && !Mem->mem.disp.has_displacement;
    if (ZydisQuirk) {
      ++Quirks;
    } else {
      EXPECT_EQ (Last.Info1, Address (Before, I, *Mem));
    }
    EXPECT_EQ (Last.Info2, Mem->size / 8u);
    // Zydis lists the destination first, so a leading memory operand means a store.
    bool Write = Mem == &Ops[0];
    EXPECT_EQ (Last.Code, Write ? SVM_EXIT_MMIO_WRITE : SVM_EXIT_MMIO_READ);
    uint64_t Sent = 0;
    std::memcpy (&Sent, Last.Buffer, Last.Info2);
    bool High = false;
    if (Write && Other->type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
      // The immediate is taken sign-extended and then cut to the operand: under REX.W, C7 with
      // 0x80000000 stores 0xFFFFFFFF80000000.
      EXPECT_EQ (Sent, (uint64_t) Other->imm.value.s & Mask (Mem->size));
    } else if (Write) {
      uint64_t Value = *Register (Before, Other->reg.value, &High);
      EXPECT_EQ (Sent, (High ? Value >> 8 : Value) & Mask (Mem->size));
    } else {
      ASSERT_EQ (Other->type, ZYDIS_OPERAND_TYPE_REGISTER);
      uint64_t *Target = Register (C, Other->reg.value, &High);
      uint64_t Loaded = Reply & Mask (Mem->size);
      // MOVSX copies the sign bit upward: a loaded byte 0x80 becomes 0xFFFFFF80 in a 32-bit
      // register. MOVZX and plain loads keep the zeros.
      if (I.mnemonic == ZYDIS_MNEMONIC_MOVSX && (Loaded >> (Mem->size - 1)) != 0) {
        Loaded |= ~Mask (Mem->size);
      }
      unsigned Width = Other->size;
      uint64_t Got = High ? (*Target >> 8) & 0xFF : *Target & Mask (Width);
      EXPECT_EQ (Got, Loaded & Mask (Width)) << "the register Zydis names received the data";
      if (Width == 32) {
        // In 64-bit mode, writing a 32-bit register clears its upper half.
        EXPECT_EQ (*Target >> 32, 0u);
      }
    }
    ++Compared;
  }
  // These bounds keep the test from passing on too few useful rounds, or with the address check
  // skipped too often.
  EXPECT_GT (Compared, 5000);
  EXPECT_GT (TooLong, 20) << "the 15-byte limit was reached";
  EXPECT_LT (Quirks, 20);
}

TEST_F (VcZydis, PortInstructionsAgreeOnLengthAndSizes) {
  const uint8_t Opcodes[] = {0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF, 0x6C, 0x6D, 0x6E, 0x6F};
  for (int Round = 0; Round < 3000; ++Round) {
    std::vector<uint8_t> Bytes;
    if (Random () % 2) Bytes.push_back (0x66);
    if (Random () % 2) Bytes.push_back (0x67);
    uint8_t Opcode = Opcodes[Random () % sizeof Opcodes];
    bool String = Opcode >= 0x6C && Opcode <= 0x6F;
    // REP is generated for the string forms only, and before the REX byte, which must stay next to
    // the opcode.
    if (String && Random () % 2) Bytes.push_back (0xF3);
    if (Random () % 3 == 0) Bytes.push_back ((uint8_t) (0x40 + Random () % 16));
    Bytes.push_back (Opcode);
    for (int I = 0; I < 4; ++I) Bytes.push_back ((uint8_t) Random ());

    ZydisDecodedInstruction I;
    ZydisDecodedOperand Ops[ZYDIS_MAX_OPERAND_COUNT];
    ASSERT_TRUE (ZYAN_SUCCESS (ZydisDecoderDecodeFull (&Decoder, Bytes.data (), Bytes.size (), &I, Ops)));
    EFI_SYSTEM_CONTEXT_X64 C = {};
    // String forms need both pointers on usable guest data, and a count of three keeps a REP run
    // short.
    C.Rsi = C.Rdi = kData;
    C.Rcx = 3;
    C.Rdx = Random () & 0xFFFF;
    machine::Current ().Memory.Write (kCode, Bytes.data (), Bytes.size ());
    C.Rip = kCode;
    C.ExceptionData = SVM_EXIT_IOIO_PROT;
    Last = Seen ();
    UINTN Type = EXCEPT_X64_VC;
    SCOPED_TRACE (::testing::PrintToString (std::vector<int> (Bytes.begin (), Bytes.end ())));
    ASSERT_EQ (HandleVcException (&Type, &C), EFI_SUCCESS);
    EXPECT_EQ (C.Rip - kCode, I.length);
    // The element size: Zydis's width of the accumulator or memory operand.
    unsigned Element = 0;
    // DX and an immediate port match neither condition, so their widths can't replace the element
    // size.
    for (unsigned N = 0; N < I.operand_count; ++N) {
      bool Accumulator = Ops[N].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                         (Ops[N].reg.value == ZYDIS_REGISTER_AL || Ops[N].reg.value == ZYDIS_REGISTER_AX ||
                          Ops[N].reg.value == ZYDIS_REGISTER_EAX);
      if (Accumulator || Ops[N].type == ZYDIS_OPERAND_TYPE_MEMORY) {
        Element = Ops[N].size / 8;
      }
    }
    // The size field has one bit each for 1, 2 and 4 bytes, so it equals the byte count.
    EXPECT_EQ ((Last.Info1 >> 4) & 7, Element);
    // Address size is encoded the same way: 32 / 16 gives 2 and 64 / 16 gives 4.
    EXPECT_EQ ((Last.Info1 >> 7) & 7, I.address_width / 16);
    EXPECT_EQ ((Last.Info1 & 8) != 0, (I.attributes & ZYDIS_ATTRIB_HAS_REP) != 0);
    if (Opcode <= 0xE7 && Opcode >= 0xE4) {
      // The port is the second operand of IN (E4, E5) and the first of OUT (E6, E7). Comparing the
      // whole upper part also requires the bits above the port to be zero.
      EXPECT_EQ (Last.Info1 >> 16, (uint64_t) Ops[Opcode <= 0xE5 ? 1 : 0].imm.value.u);
    }
  }
}

}  // namespace
