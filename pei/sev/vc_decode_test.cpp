// The #VC decoder on a table of encodings: lengths, operand sizes, ModRM
// operands and the refusals at the 15-byte limit.
#include <gtest/gtest.h>

#include <vector>

#include "pei/sev/vc_handler.h"
#include "platform/machine/machine.h"

namespace {

// Runs the decoder over hand-written encodings and over pseudo-random bytes. Each Row says which
// stages to call after the prefixes, by its ModRm flag and its immediate size in bytes, and what
// the decoder must then report. Further tests check computed addresses against a fixed register
// context, the two kinds of refusal, and that decoding never counts more bytes than it was given.
struct Row {
  const char *Note;
  std::vector<uint8_t> Bytes;
  bool ModRm;
  unsigned Immediate;
  unsigned Length, OpcodeSize, OperandSize, AddressSize;
};

// Length covers the whole instruction: C7 40 08 with a four-byte immediate is opcode, ModRM, one
// displacement byte and four more, so 7.
const Row kRows[] = {
  {"mov [rax], ecx", {0x89, 0x08}, true, 0, 2, 1, 4, 8},
  {"mov [rax], cx", {0x66, 0x89, 0x08}, true, 0, 3, 1, 2, 8},
  {"mov [r8], ax keeps 16 bits with REX", {0x66, 0x41, 0x89, 0x00}, true, 0, 4, 1, 2, 8},
  {"mov [rax], rcx", {0x48, 0x89, 0x08}, true, 0, 3, 1, 8, 8},
  {"REX.W wins over 0x66", {0x66, 0x48, 0x89, 0x08}, true, 0, 4, 1, 8, 8},
  {"REX before 0x66 is dropped", {0x48, 0x66, 0x89, 0x08}, true, 0, 4, 1, 2, 8},
  {"mov [eax], ecx", {0x67, 0x89, 0x08}, true, 0, 3, 1, 4, 4},
  {"mov [rsp+8], ecx (SIB, disp8)", {0x89, 0x4C, 0x24, 0x08}, true, 0, 4, 1, 4, 8},
  {"mov [rip+disp32], eax", {0x89, 0x05, 0x10, 0x00, 0x00, 0x00}, true, 0, 6, 1, 4, 8},
  {"mov [disp32], eax (SIB no base)", {0x89, 0x04, 0x25, 0x00, 0x00, 0xE0, 0xFE}, true, 0, 7, 1, 4, 8},
  {"mov [rbx+rsi*4+disp32], edx", {0x89, 0x94, 0xB3, 0x00, 0x01, 0x00, 0x00}, true, 0, 7, 1, 4, 8},
  {"mov dword [rax+8], imm32", {0xC7, 0x40, 0x08, 1, 2, 3, 4}, true, 4, 7, 1, 4, 8},
  {"mov byte [rax], imm8", {0xC6, 0x00, 0x7F}, true, 1, 3, 1, 4, 8},
  {"movzx eax, word [rdi]", {0x0F, 0xB7, 0x07}, true, 0, 3, 2, 4, 8},
  {"cs segment, lock and rep prefixes", {0x2E, 0xF0, 0xF3, 0x89, 0x08}, true, 0, 5, 1, 4, 8},
  {"cpuid", {0x0F, 0xA2}, false, 0, 2, 2, 4, 8},
  {"in al, 0x80", {0xE4, 0x80}, false, 1, 2, 1, 4, 8},
};

TEST (VcDecode, LengthsAndOperandSizesOfRealEncodings) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    VC_INSTRUCTION_DATA Data;
    ASSERT_TRUE (VcDecodePrefixes (R.Bytes.data (), R.Bytes.size (), &Data));
    if (R.ModRm) {
      ASSERT_TRUE (VcDecodeModRm (&Data));
    }
    // Zero stands for no immediate; the call must be skipped then, because the decoder refuses a
    // read of size 0.
    if (R.Immediate != 0) {
      ASSERT_TRUE (VcDecodeImmediate (&Data, R.Immediate));
    }
    EXPECT_EQ (Data.Length, R.Length);
    EXPECT_EQ (Data.OpcodeSize, R.OpcodeSize);
    EXPECT_EQ (Data.OperandSize, R.OperandSize);
    EXPECT_EQ (Data.AddressSize, R.AddressSize);
    EXPECT_EQ (Data.Refusal, VC_DECODE_REFUSAL::None);
  }
}

TEST (VcDecode, EffectiveAddressesFollowModRmAndSib) {
  // The register values differ enough for a wrong choice to show in the sum. Rsi and Rdi share
  // 0x20 but serve as index in different rows, where a scale of 4 makes it 0x80.
  EFI_SYSTEM_CONTEXT_X64 C = {};
  C.Rbx = 0x1000;
  C.Rsi = 0x20;
  C.Rdi = 0x20;
  C.Rsp = 0x8000;
  // Also guards the row without a base: if REX.B were applied there, 0x500000 would be added to
  // the expected address.
  C.R13 = 0x500000;
  // Encoded as index 4 plus REX.X. If the extension were ignored, the row would give 0x1000
  // instead of 0x100C.
  C.R12 = 3;
  C.Rip = 0x400000;
  // Expected addresses are mostly written as sums, so each term can be matched to a register, a
  // scaled index or a displacement.
  struct AddressRow {
    const char *Note;
    std::vector<uint8_t> Bytes;
    uint64_t Address;
  } Rows[] = {
    {"base + index*4 + disp32", {0x89, 0x94, 0xB3, 0x00, 0x01, 0x00, 0x00}, 0x1000 + 0x80 + 0x100},
    {"rsp + disp8", {0x89, 0x4C, 0x24, 0xF8}, 0x8000 - 8},
    {"rip-relative from the instruction end", {0x89, 0x05, 0x10, 0x00, 0x00, 0x00}, 0x400000 + 6 + 0x10},
    {"no base, absolute disp32 sign-extended", {0x89, 0x04, 0x25, 0x00, 0x00, 0xE0, 0xFE}, 0xFFFFFFFFFEE00000ull},
    {"r13 base with mod 1 (REX.B)", {0x41, 0x89, 0x45, 0x04}, 0x500004},
    {"r12 as index (REX.X)", {0x42, 0x89, 0x04, 0xA3}, 0x1000 + 12},
    // objdump: movzbl -0x38d7b28f(,%edi,4),%ebp
    {"mod 00 SIB base 101 has no base even with REX.B", {0x67, 0x41, 0x0F, 0xB6, 0x2C, 0xBD, 0x71, 0x4D, 0x28, 0xC7},
     (0x20ull * 4 - 0x38D7B28F) & 0xFFFFFFFF},
    {"32-bit address size wraps", {0x67, 0x89, 0x83, 0x00, 0xE0, 0xFF, 0xFF}, 0xFFFFF000},
  };
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    VC_INSTRUCTION_DATA Data;
    ASSERT_TRUE (VcDecodePrefixes (R.Bytes.data (), R.Bytes.size (), &Data));
    ASSERT_TRUE (VcDecodeModRm (&Data));
    EXPECT_EQ (VcEffectiveAddress (&Data, &C), R.Address);
  }
}

TEST (VcDecode, RefusesPastFifteenBytesAndShortInput) {
  machine::Reset ();
  // Fifteen prefixes use up the limit, so the opcode would be byte 16 and the prefix stage itself
  // must refuse.
  std::vector<uint8_t> Prefixes (15, 0x66);
  Prefixes.push_back (0x89);
  Prefixes.push_back (0x08);
  VC_INSTRUCTION_DATA Data;
  EXPECT_FALSE (VcDecodePrefixes (Prefixes.data (), Prefixes.size (), &Data));
  EXPECT_EQ (Data.Refusal, VC_DECODE_REFUSAL::PastFifteenBytes);

  // Fourteen prefixes, an opcode, then a ModRM that is byte 16.
  std::vector<uint8_t> Long (14, 0x2E);
  Long.push_back (0x89);
  Long.push_back (0x08);
  ASSERT_TRUE (VcDecodePrefixes (Long.data (), Long.size (), &Data));
  EXPECT_FALSE (VcDecodeModRm (&Data));
  EXPECT_EQ (Data.Refusal, VC_DECODE_REFUSAL::PastFifteenBytes);

  // ModRM 0x84 asks for a SIB byte and a four-byte displacement, but only one byte is left after
  // the SIB. The limit of 15 is far off, so the reason has to be unreadable bytes.
  const uint8_t Short[] = {0x89, 0x84, 0x24, 0x00};
  ASSERT_TRUE (VcDecodePrefixes (Short, sizeof Short, &Data));
  EXPECT_FALSE (VcDecodeModRm (&Data));
  EXPECT_EQ (Data.Refusal, VC_DECODE_REFUSAL::BytesUnreadable);
  // One byte is still unread here, so this read would succeed if the earlier refusal did not block
  // it.
  EXPECT_FALSE (VcDecodeImmediate (&Data, 1)) << "a refusal is sticky";

  // The claimed 15 bytes must not matter when the pointer is null.
  EXPECT_FALSE (VcDecodePrefixes (nullptr, 15, &Data));
  EXPECT_EQ (Data.Refusal, VC_DECODE_REFUSAL::BytesUnreadable);
}

TEST (VcDecode, RandomBytesStayInsideTheirBuffer) {
  // A fixed seed makes each run produce the same bytes, so a failing round can be repeated.
  uint32_t Seed = 12345;
  for (int Round = 0; Round < 20000; ++Round) {
    uint8_t Bytes[15];
    for (auto &B : Bytes) {
      Seed = Seed * 1103515245u + 12345u;
      B = (uint8_t) (Seed >> 16);
    }
    // Gives 1 to 15. The array is always filled completely, so reading past Available would not
    // crash but would show up in Length.
    unsigned Available = 1 + (Seed >> 8) % 15;
    VC_INSTRUCTION_DATA Data;
    // Whether a stage accepts the bytes does not matter here; a refusal just ends the round early,
    // and the bounds below have to hold either way.
    if (VcDecodePrefixes (Bytes, Available, &Data) && VcDecodeModRm (&Data)) {
      (void) VcDecodeImmediate (&Data, 4);
    }
    ASSERT_LE (Data.Length, Available);
    ASSERT_LE (Data.Length, 15u);
  }
}

}  // namespace
