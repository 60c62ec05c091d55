// The exception stubs and their common entry, byte for byte, under an x86
// emulator (Unicorn): a processor frame as an exception leaves it, the stub,
// the context the common handler receives, and the way back (IRETQ with the
// handler's changes, or a jump into the previous handler).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pei/mp/exception_handler.h"

// Runs the real stub and entry instructions in an emulator and checks both ends of the trip: what
// the handler is given and what the resumed code finds. SetUp copies the entry's host bytes to the
// same addresses in the emulator, so its relative call still lands on the handler, whose body is
// replaced by a bare return. Deliver lays out a processor frame, starts a stub and lets code hooks
// observe the run. OnHandler captures the context and plays the handler's part, OnStop captures
// the registers where execution resumes, and the tests compare both with Initial and the frame
// constants.
extern "C" const uint8_t CommonExceptionEntryEnd[];

namespace {

constexpr uint64_t kGdt = 0x1000;
constexpr uint64_t kStubs = 0x10000;
constexpr uint64_t kResume = 0x20000;   // where IRETQ returns to
constexpr uint64_t kPrevious = 0x21000; // the previous handler
constexpr uint64_t kFrame = 0x300000;   // the processor's frame
constexpr uint64_t kOldStack = 0x2F0000;

// Vector through Context are filled when the handler's address is reached, the fields after
// Stopped when the run arrives at kResume or kPrevious. Called and Stopped must be asserted first,
// because the other fields hold zeros if the run never got there.
struct Seen {
  bool Called = false;
  uint64_t Vector = 0, HandlerRsp = 0;
  EFI_SYSTEM_CONTEXT_X64 Context{};
  bool Stopped = false;
  uint64_t Rip = 0, Rsp = 0, Rflags = 0, Cs = 0;
  uint64_t Regs[16] = {};
};

// Index 4 is RSP, which the loops below treat apart: it is set from the frame address, not from
// Initial. The context check lists its fields in this same order.
const int kGprs[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX, UC_X86_REG_RSP,
                       UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_R8,  UC_X86_REG_R9,
                       UC_X86_REG_R10, UC_X86_REG_R11, UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14,
                       UC_X86_REG_R15};

class ExceptionEntry : public ::testing::Test {
 protected:
  uc_engine *Uc = nullptr;
  Seen S;
  // Goes into RAX as the handler's result: 0 makes the entry leave by IRETQ, an address makes it
  // jump there.
  uint64_t Answer = 0;
  std::function<void (EFI_SYSTEM_CONTEXT_X64 &)> Change;
  uint64_t Initial[16] = {};

  void SetUp () override {
    ASSERT_EQ (uc_open (UC_ARCH_X86, UC_MODE_64, &Uc), UC_ERR_OK);
    ASSERT_EQ (uc_mem_map (Uc, 0, 0x400000, UC_PROT_ALL), UC_ERR_OK);
    // The entry and the handler it calls run at their own host addresses.
    auto Entry = reinterpret_cast<uint64_t> (&CommonExceptionEntry);
    auto End = reinterpret_cast<uint64_t> (CommonExceptionEntryEnd);
    MapAt (Entry, End - Entry);
    Write (Entry, reinterpret_cast<const void *> (Entry), End - Entry);
    Handler = reinterpret_cast<uint64_t> (&CommonExceptionHandler);
    MapAt (Handler, 1);
    // A lone RET stands in for the handler's body; OnHandler has already set RAX when it executes.
    uint8_t Ret = 0xC3;
    Write (Handler, &Ret, 1);
    uint8_t Hlt = 0xF4;
    Write (kResume, &Hlt, 1);
    Write (kPrevious, &Hlt, 1);
    // Selector 0x18 is entry 3 (3 * 8), a 64-bit code segment. IRETQ loads CS from the frame, so
    // the descriptor has to exist in the emulator's own table.
    uint64_t Gdt[] = {0, 0x00CF93000000FFFFull, 0x00CF9B000000FFFFull, 0x00AF9B000000FFFFull};
    Write (kGdt, Gdt, sizeof Gdt);
    uc_x86_mmr Gdtr{0, kGdt, sizeof Gdt - 1, 0};
    uc_reg_write (Uc, UC_X86_REG_GDTR, &Gdtr);
    uc_x86_mmr Idtr{0, 0x7000, 0x1FF, 0};
    uc_reg_write (Uc, UC_X86_REG_IDTR, &Idtr);
    for (unsigned V = 0; V < 32; ++V) {
      uint8_t Stub[16];
      BuildExceptionStub (Stub, (uint8_t) V, V == 31);  // 31 stands for a marked re-entry stub
      Write (kStubs + 16 * V, Stub, 16);
    }
    // Each register gets its own value with bits above the low 32, so a swapped or truncated
    // register shows up: RCX (index 1) is 0x2000000001.
    for (int I = 0; I < 16; ++I) Initial[I] = 0x1000000000ull * (I + 1) + I;
  }
  void TearDown () override { uc_close (Uc); }

  uint64_t Handler = 0;

  void MapAt (uint64_t Address, uint64_t Size) {
    // Rounds outward to whole pages: address 0x1234 with size 1 gives 0x1000 to 0x2000, one page.
    // Mapping goes page by page because the entry and the handler may share a page, and one call
    // over the range would then fail as a whole.
    uint64_t First = Address & ~0xFFFull, Last = (Address + Size + 0xFFF) & ~0xFFFull;
    for (uint64_t P = First; P < Last; P += 0x1000) uc_mem_map (Uc, P, 0x1000, UC_PROT_ALL);  // ignores pages already mapped
  }
  void Write (uint64_t At, const void *Data, size_t Size) { ASSERT_EQ (uc_mem_write (Uc, At, Data, Size), UC_ERR_OK); }

  // The hook runs before the RET, so RSP still points at the return address. The arguments are
  // read from RCX and RDX, as the Microsoft calling convention passes them.
  static void OnHandler (uc_engine *Uc, uint64_t, uint32_t, void *User) {
    auto *T = static_cast<ExceptionEntry *> (User);
    T->S.Called = true;
    uint64_t Context = 0;
    uc_reg_read (Uc, UC_X86_REG_RCX, &T->S.Vector);
    uc_reg_read (Uc, UC_X86_REG_RDX, &Context);
    uc_reg_read (Uc, UC_X86_REG_RSP, &T->S.HandlerRsp);
    uc_mem_read (Uc, Context, &T->S.Context, sizeof T->S.Context);
    if (T->Change) {
      // Change edits a copy, so S.Context keeps what the entry delivered while the emulator's
      // memory gets the edited values for the entry to restore.
      EFI_SYSTEM_CONTEXT_X64 C = T->S.Context;
      T->Change (C);
      uc_mem_write (Uc, Context, &C, sizeof C);
    }
    uc_reg_write (Uc, UC_X86_REG_RAX, &T->Answer);
  }
  static void OnStop (uc_engine *Uc, uint64_t Address, uint32_t, void *User) {
    auto *T = static_cast<ExceptionEntry *> (User);
    T->S.Stopped = true;
    T->S.Rip = Address;
    for (int I = 0; I < 16; ++I) uc_reg_read (Uc, kGprs[I], &T->S.Regs[I]);
    T->S.Rsp = T->S.Regs[4];
    uc_reg_read (Uc, UC_X86_REG_EFLAGS, &T->S.Rflags);
    uc_reg_read (Uc, UC_X86_REG_CS, &T->S.Cs);
    uc_emu_stop (Uc);
  }

  // Delivers Vector as the processor would (frame, and the error code when
  // ErrorCode is given) and runs its stub until the code resumes somewhere.
  void Deliver (unsigned Vector, bool WithError, uint64_t ErrorCode, bool WithFrame = true) {
    uint64_t Frame[6];
    unsigned Count = 0;
    // The processor pushes the error code last, so it takes the lowest slot, right where RSP
    // points; RIP then moves up to kFrame + 8.
    if (WithError) Frame[Count++] = ErrorCode;
    uint64_t Cpu[5] = {kResume, 0x18, 0x202, kOldStack, 0};
    for (uint64_t V : Cpu) Frame[Count++] = V;
    uint64_t Rsp = kFrame;
    if (WithFrame) Write (kFrame, Frame, Count * 8);
    for (int I = 0; I < 16; ++I) {
      // Initial[4] is never loaded; RSP must start at the frame for the stub to find it.
      uint64_t V = I == 4 ? Rsp : Initial[I];
      uc_reg_write (Uc, kGprs[I], &V);
    }
    uint64_t Flags = 0x2;
    uc_reg_write (Uc, UC_X86_REG_EFLAGS, &Flags);
    uc_hook H1, H2, H3;
    // Equal begin and end addresses limit each hook to one instruction.
    uc_hook_add (Uc, &H1, UC_HOOK_CODE, (void *) OnHandler, this, Handler, Handler);
    uc_hook_add (Uc, &H2, UC_HOOK_CODE, (void *) OnStop, this, kResume, kResume);
    uc_hook_add (Uc, &H3, UC_HOOK_CODE, (void *) OnStop, this, kPrevious, kPrevious);
    // The end address is not meant to be reached; OnStop ends the run. The limit of 5000
    // instructions stops a run that goes astray, which then leaves Stopped false.
    uc_err Err = uc_emu_start (Uc, kStubs + 16 * Vector, 0xFFFFFFFFFFFFull, 0, 5000);
    EXPECT_EQ (Err, UC_ERR_OK) << uc_strerror (Err);
    // Hooks would otherwise pile up when a test delivers twice, and each would fire again.
    uc_hook_del (Uc, H1);
    uc_hook_del (Uc, H2);
    uc_hook_del (Uc, H3);
  }

  // Every general register of the context is the interrupted one.
  void ExpectContextHoldsTheInterruptedRegisters () {
    const EFI_SYSTEM_CONTEXT_X64 &C = S.Context;
    const uint64_t Got[16] = {C.Rax, C.Rcx, C.Rdx, C.Rbx, C.Rsp, C.Rbp, C.Rsi, C.Rdi,
                              C.R8,  C.R9,  C.R10, C.R11, C.R12, C.R13, C.R14, C.R15};
    for (int I = 0; I < 16; ++I) {
      // The context's RSP comes from the processor's frame, not from the live register, so the
      // tests check it on their own.
      if (I == 4) continue;
      EXPECT_EQ (Got[I], Initial[I]) << "register " << I;
    }
  }
};

TEST_F (ExceptionEntry, AFaultWithAnErrorCodeGivesTheHandlerTheWholeContextAndReturnsWithItsChanges) {
  Change = [] (EFI_SYSTEM_CONTEXT_X64 &C) {
    C.Rax = 0x5555;
    C.R15 = 0xF15F15;
    C.Rflags = 0x246;
  };
  Deliver (13, true, 0x10);
  ASSERT_TRUE (S.Called);
  EXPECT_EQ (S.Vector, 13u);
  EXPECT_EQ (S.Context.ExceptionData, 0x10u);
  EXPECT_EQ (S.Context.Rip, kResume);
  EXPECT_EQ (S.Context.Cs, 0x18u);
  EXPECT_EQ (S.Context.Rflags, 0x202u);
  EXPECT_EQ (S.Context.Rsp, kOldStack);
  EXPECT_EQ (S.Context.Ss, 0u);
  EXPECT_EQ (S.Context.Gdtr[0], kGdt);
  // The limit is the table size less one: 4 * 8 - 1 = 31.
  EXPECT_EQ (S.Context.Gdtr[1], 31u);
  EXPECT_EQ (S.Context.Idtr[0], 0x7000u);
  EXPECT_EQ (S.Context.Idtr[1], 0x1FFu);
  EXPECT_NE (S.Context.Cr4 & 0x208, 0u);
  // Adding 8 undoes the return address pushed by the call. The 856-byte context plus the 40 bytes
  // reserved below it make 896, a multiple of 16, so the entry's earlier alignment holds.
  EXPECT_EQ ((S.HandlerRsp + 8) % 16, 0u) << "16-byte aligned at the call";
  ExpectContextHoldsTheInterruptedRegisters ();

  ASSERT_TRUE (S.Stopped);
  EXPECT_EQ (S.Rip, kResume);
  EXPECT_EQ (S.Rsp, kOldStack) << "the frame and error code are gone";
  EXPECT_EQ (S.Regs[0], 0x5555u);
  EXPECT_EQ (S.Regs[15], 0xF15F15u);
  EXPECT_EQ (S.Rflags & 0xFFF, 0x246u);
  for (int I : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) EXPECT_EQ (S.Regs[I], Initial[I]) << "register " << I;
}

TEST_F (ExceptionEntry, AFaultWithoutAnErrorCodeStoresZeroAndKeepsTheFrame) {
  // Vector 6 is not in the error-code bitmap, so the entry must take RIP from the top of the frame
  // and must not skip a slot.
  Deliver (6, false, 0);
  ASSERT_TRUE (S.Called);
  EXPECT_EQ (S.Vector, 6u);
  EXPECT_EQ (S.Context.ExceptionData, 0u);
  EXPECT_EQ (S.Context.Rip, kResume);
  EXPECT_EQ (S.Context.Rsp, kOldStack);
  ExpectContextHoldsTheInterruptedRegisters ();
  ASSERT_TRUE (S.Stopped);
  EXPECT_EQ (S.Rip, kResume);
  EXPECT_EQ (S.Rsp, kOldStack);
  for (int I : {0, 1, 2, 3, 5, 15}) EXPECT_EQ (S.Regs[I], Initial[I]) << "register " << I;
}

TEST_F (ExceptionEntry, AChainEntersThePreviousHandlerWithTheFrameAsDelivered) {
  Answer = kPrevious;
  Deliver (14, true, 0x2);
  ASSERT_TRUE (S.Stopped);
  EXPECT_EQ (S.Rip, kPrevious);
  // The entry's final RETQ consumes only the slot holding the handler's address, which leaves RSP
  // on the error code at kFrame.
  EXPECT_EQ (S.Rsp, kFrame) << "error code on top, as the processor left it";
  for (int I : {0, 1, 2, 3, 5, 6, 7, 15}) EXPECT_EQ (S.Regs[I], Initial[I]) << "register " << I;
}

TEST_F (ExceptionEntry, TheMarkedReEntryBuildsAFrameAndReturnsWhereTheHandlerSays) {
  // Vector 31's stub is marked here: it arrives by a jump, with no frame.
  Change = [] (EFI_SYSTEM_CONTEXT_X64 &C) {
    // The entry only reserves 40 bytes for a frame here, so all five values IRETQ loads must come
    // from the context.
    C.Rip = kResume;
    C.Cs = 0x18;
    C.Rflags = 0x246;
    C.Rsp = 0x2D0000;
    C.Ss = 0;
  };
  Deliver (31, false, 0, false);
  ASSERT_TRUE (S.Called);
  // The stub pushes the byte 0x9F, which the processor widens to 0xFFFFFFFFFFFFFF9F; the low byte
  // still holds mark and vector.
  EXPECT_EQ (S.Vector & 0xFF, 0x80u | 31u) << "the mark reaches the handler";
  EXPECT_GE (S.Vector, 1ull << 63) << "sign-extended by the stub's push";
  EXPECT_EQ (S.Context.ExceptionData, 0u);
  ExpectContextHoldsTheInterruptedRegisters ();
  ASSERT_TRUE (S.Stopped);
  EXPECT_EQ (S.Rip, kResume);
  EXPECT_EQ (S.Rsp, 0x2D0000u);
  EXPECT_EQ (S.Rflags & 0xFFF, 0x246u);
}

TEST_F (ExceptionEntry, TheVmmCommunicationVectorStoresNoDebugRegisters) {
  uint64_t Dr0 = 0x1234;
  uc_reg_write (Uc, UC_X86_REG_DR0, &Dr0);
  Deliver (29, true, 0x72);
  ASSERT_TRUE (S.Called);
  EXPECT_EQ (S.Context.Dr0, 0u);
  EXPECT_EQ (S.Context.ExceptionData, 0x72u);
  // The same DR0 is now read through an ordinary vector, which shows that the zero above came from
  // the vector 29 path and that the register itself was left alone.
  Deliver (13, true, 0);
  EXPECT_EQ (S.Context.Dr0, 0x1234u);
}

}  // namespace
