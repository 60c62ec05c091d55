// The #VC handler against a stand-in hypervisor that answers the GHCB
// requests the way a real one does: it clears the valid bitmap, marks the
// registers it returns and reports success or an event in exit
// information 1 and 2.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pei/sev/vc_guest_test.h"
#include "platform/machine/serial.h"

namespace {

using namespace vc_test;

// Stored as the per-CPU backup address; a nested #VC must leave its copy of the outer GHCB here.
constexpr uint64_t kBackup = 0x210000;
// The encryption bit the tests put in page table entries. It lies within the address bits of an
// entry, so a walk that fails to strip it would follow a wrong address.
constexpr uint64_t kCbit = 1ull << 47;
constexpr uint64_t kSharedMmio = 0x10000000;   // a 2 MiB page mapped without the C-bit
constexpr uint64_t kSplitMmio = 0x10200000;    // 4 KiB pages, the second one encrypted
constexpr uint64_t kEncryptedMmio = 0x10400000;



bool Valid (uint64_t Offset) { return GhcbIsValid (Ghcb (), Offset); }

// Returned registers: stored and marked valid.
void Return (uint64_t Offset, uint64_t V) {
  // Both steps matter. A value stored without its valid bit is treated by the handler as not
  // returned.
  SetField (Offset, V);
  GhcbSetValid (Ghcb (), Offset);
}

// Lower-cased and without carriage returns, so a test can search for a lower-case line ending in a
// plain newline.
std::string DebugText () {
  std::string Text;
  for (char C : machine::Current ().Debug->Output) {
    // The print engine writes hex in upper case.
    if (C != '\r') Text.push_back ((char) std::tolower ((unsigned char) C));
  }
  return Text;
}

// A snapshot of the GHCB as the hypervisor finds it at VMGEXIT, taken before the answer overwrites
// the same fields.
struct Exit {
  uint64_t Code, Info1, Info2;
  uint64_t Rax, Rcx, Rdx, Xcr0, Scratch;
  bool RaxValid, RcxValid, RdxValid, XcrValid, CplValid;
  uint8_t Cpl;
  // Stays empty unless the scratch field was valid and pointed at the shared buffer.
  std::vector<uint8_t> Buffer;
  bool InterruptsOff;
  // RCX of the interrupted context, not the GHCB field. It shows how far a repeated instruction
  // had got at this exit.
  uint64_t GuestRcx;
};

// Runs HandleVcException on a simulated machine whose VMGEXIT calls back into the fixture. Each
// call is recorded in Exits and answered from ReplyInfo1, ReplyInfo2 and Answer. A test sets
// registers in C, chooses the answers, calls Run and compares C and Exits.
class VcHandler : public ::testing::Test {
 protected:
  std::vector<Exit> Exits;
  // What the hypervisor answers; runs after the bitmap was cleared.
  std::function<void (const Exit &)> Answer = [] (const Exit &) {};
  uint64_t ReplyInfo1 = 0, ReplyInfo2 = 0;
  // Shared by all runs of one test, so registers keep what an earlier instruction left in them.
  EFI_SYSTEM_CONTEXT_X64 C = {};

  void SetUp () override {
    StartGuest ();
    auto &M = machine::Current ();
    M.Memory.Put<uint64_t> (kPerCpu + VC_PER_CPU_BACKUP, kBackup);
    BuildPageTables ();
    // The order is fixed: record the request, clear the bitmap, write the reply, then call Answer.
    // If the bitmap were cleared after Answer, the registers it returns would be lost.
    M.Regs.VmgExitHandler = [this] {
      Exit E = {};
      E.Code = Field (GHCB_SW_EXIT_CODE);
      E.Info1 = Field (GHCB_SW_EXIT_INFO1);
      E.Info2 = Field (GHCB_SW_EXIT_INFO2);
      E.Rax = Field (GHCB_RAX);
      E.Rcx = Field (GHCB_RCX);
      E.Rdx = Field (GHCB_RDX);
      E.Xcr0 = Field (GHCB_XCR0);
      E.Scratch = Field (GHCB_SW_SCRATCH);
      E.RaxValid = Valid (GHCB_RAX);
      E.RcxValid = Valid (GHCB_RCX);
      E.RdxValid = Valid (GHCB_RDX);
      E.XcrValid = Valid (GHCB_XCR0);
      E.CplValid = Valid (GHCB_CPL);
      E.Cpl = Ghcb ()[GHCB_CPL];
      // Taken during the exit, because the handler has restored the flag by the time Run returns.
      E.InterruptsOff = !machine::Current ().Regs.InterruptsEnabled;
      E.GuestRcx = C.Rcx;
      bool Scratched = Valid (GHCB_SW_SCRATCH) && E.Scratch == kGhcb + GHCB_SHARED_BUFFER;
      if (Scratched) {
        E.Buffer.assign (Ghcb () + GHCB_SHARED_BUFFER, Ghcb () + GHCB_SHARED_BUFFER + GHCB_SHARED_BUFFER_SIZE);
      }
      // 16 bytes are 128 bits, one for each quadword in the first 0x400 bytes of the page.
      std::memset (Ghcb () + GHCB_VALID_BITMAP, 0, 16);
      SetField (GHCB_SW_EXIT_INFO1, ReplyInfo1);
      SetField (GHCB_SW_EXIT_INFO2, ReplyInfo2);
      Exits.push_back (E);
      Answer (Exits.back ());
    };
  }

  // Identity map of the first GiB in 2 MiB pages, encrypted except the
  // shared MMIO page; one 2 MiB range split into 4 KiB pages.
  void BuildPageTables () {
    auto &Ram = machine::Current ().Memory;
    // The low bits 3 mean present and writable. The first two levels need one entry each to reach
    // the first GiB.
    Ram.Put<uint64_t> (kPml4, (kPml4 + 0x1000) | 3);
    Ram.Put<uint64_t> (kPml4 + 0x1000, (kPml4 + 0x2000) | 3);
    for (uint64_t I = 0; I < 512; ++I) {
      uint64_t Address = I << 21;
      // 0x83 adds the large page bit, so the walk ends here. The shared page is entry 128, since
      // 0x10000000 is 128 times 2 MiB, and the split range is entry 129.
      uint64_t Entry = Address | 0x83 | ((Address == kSharedMmio) ? 0 : kCbit);
      if (Address == kSplitMmio) {
        Entry = (kPml4 + 0x3000) | 3;
      }
      Ram.Put<uint64_t> (kPml4 + 0x2000 + I * 8, Entry);
    }
    for (uint64_t J = 0; J < 512; ++J) {
      // Only the second 4 KiB page has the C-bit, which gives the crossing test a shared page
      // directly followed by an encrypted one.
      Ram.Put<uint64_t> (kPml4 + 0x3000 + J * 8, (kSplitMmio + J * 0x1000) | 3 | ((J == 1) ? kCbit : 0));
    }
    // CR3 carries the C-bit as well, so the walk has to strip it before its first table read.
    machine::Current ().Regs.Cr3 = kPml4 | kCbit;
  }

  // Places the instruction and runs the handler for ExitCode.
  EFI_STATUS Run (std::vector<uint8_t> Bytes, uint64_t ExitCode, UINTN *Type = nullptr) {
    machine::Current ().Memory.Write (kCode, Bytes.data (), Bytes.size ());
    // RIP and the exit code are set anew for each run because the handler changes them: RIP on
    // success, the exception data on failure.
    C.Rip = kCode;
    C.ExceptionData = ExitCode;
    // Receives the exception type when a test does not ask for it; the handler writes through the
    // pointer on failure.
    UINTN Local = EXCEPT_X64_VC;
    return HandleVcException (Type != nullptr ? Type : &Local, &C);
  }
};

TEST_F (VcHandler, CpuidPassesLeafAndSubleafAndTakesAllFourResults) {
  C.Rax = 1;
  C.Rcx = 0;
  Answer = [] (const Exit &) {
    Return (GHCB_RAX, 0x00A00F11);
    Return (GHCB_RBX, 0x00020800);
    Return (GHCB_RCX, 0xFED83203);
    Return (GHCB_RDX, 0x178BFBFF);
  };
  ASSERT_EQ (Run ({0x0F, 0xA2}, SVM_EXIT_CPUID), EFI_SUCCESS);
  ASSERT_EQ (Exits.size (), 1u);
  EXPECT_EQ (Exits[0].Code, (uint64_t) SVM_EXIT_CPUID);
  EXPECT_TRUE (Exits[0].RaxValid && Exits[0].RcxValid);
  // RCX is sent even for a leaf without subleaves, but XCR0 would be an extra register this exit
  // does not need.
  EXPECT_FALSE (Exits[0].XcrValid) << "XCR0 only for leaf 0xD";
  EXPECT_TRUE (Exits[0].InterruptsOff);
  EXPECT_EQ (C.Rax, 0x00A00F11u);
  EXPECT_EQ (C.Rbx, 0x00020800u);
  EXPECT_EQ (C.Rcx, 0xFED83203u);
  EXPECT_EQ (C.Rdx, 0x178BFBFFu);
  EXPECT_EQ (C.Rip, kCode + 2);
}

// The same leaf runs twice, first with CR4 bit 18 clear, where XCR0 may not be read and 1 is sent,
// then with it set, where the register's own 0x207 is sent.
TEST_F (VcHandler, CpuidLeafDSendsXcr0OrOneWithoutOsXsave) {
  Answer = [] (const Exit &) {
    for (uint64_t Offset : {GHCB_RAX, GHCB_RBX, GHCB_RCX, GHCB_RDX}) Return (Offset, 0);
  };
  auto &Regs = machine::Current ().Regs;
  Regs.Cr4 &= ~(1ull << 18);
  C.Rax = 0xD;
  ASSERT_EQ (Run ({0x0F, 0xA2}, SVM_EXIT_CPUID), EFI_SUCCESS);
  Regs.Cr4 |= 1ull << 18;
  Regs.Xcr[0] = 0x207;
  // Has to be set again: the first run returned 0 in RAX, and leaf 0 would send no XCR0.
  C.Rax = 0xD;
  ASSERT_EQ (Run ({0x0F, 0xA2}, SVM_EXIT_CPUID), EFI_SUCCESS);
  ASSERT_EQ (Exits.size (), 2u);
  EXPECT_TRUE (Exits[0].XcrValid);
  EXPECT_EQ (Exits[0].Xcr0, 1u);
  EXPECT_EQ (Exits[1].Xcr0, 0x207u);
}

TEST_F (VcHandler, RdtscWithoutRdxValidEndsInGeneralProtection) {
  Answer = [] (const Exit &E) {
    // Answers the first exit only in part and the following unsupported exit not at all.
    if (E.Code == SVM_EXIT_RDTSC) Return (GHCB_RAX, 1234);
  };
  C.Rdx = 77;
  UINTN Type = EXCEPT_X64_VC;
  EXPECT_EQ (Run ({0x0F, 0x31}, SVM_EXIT_RDTSC, &Type), EFI_PROTOCOL_ERROR);
  EXPECT_EQ (Type, 13u);
  EXPECT_EQ (C.ExceptionData, 0u);
  EXPECT_EQ (C.Rip, kCode) << "not skipped";
  // RAX did come back valid, but no register is written until both are, so RDX keeps 77.
  EXPECT_EQ (C.Rdx, 77u);
  ASSERT_EQ (Exits.size (), 2u);
  EXPECT_EQ (Exits[1].Code, SVM_EXIT_UNSUPPORTED);
  EXPECT_EQ (Exits[1].Info1, (uint64_t) SVM_EXIT_RDTSC);
}

TEST_F (VcHandler, CountersComeBackInTheirRegisters) {
  Answer = [] (const Exit &) {
    Return (GHCB_RAX, 0x11);
    Return (GHCB_RDX, 0x22);
    // RCX is returned to all three instructions, yet only RDTSCP may take it.
    Return (GHCB_RCX, 0x33);
  };
  ASSERT_EQ (Run ({0x0F, 0x31}, SVM_EXIT_RDTSC), EFI_SUCCESS);
  EXPECT_EQ (C.Rip, kCode + 2);
  EXPECT_EQ (C.Rax, 0x11u);
  EXPECT_EQ (C.Rdx, 0x22u);
  C.Rcx = 5;
  ASSERT_EQ (Run ({0x0F, 0x33}, SVM_EXIT_RDPMC), EFI_SUCCESS);
  EXPECT_TRUE (Exits.back ().RcxValid);
  EXPECT_EQ (Exits.back ().Rcx, 5u);
  // Cleared so that the 0x33 checked below can only come from the RDTSCP exit.
  C.Rcx = 0;
  ASSERT_EQ (Run ({0x0F, 0x01, 0xF9}, SVM_EXIT_RDTSCP), EFI_SUCCESS);
  // Three bytes: the F9 after 0F 01 has to be counted.
  EXPECT_EQ (C.Rip, kCode + 3);
  EXPECT_EQ (C.Rcx, 0x33u);
}

TEST_F (VcHandler, MsrReadAndWrite) {
  C.Rcx = 0xC0000080;
  C.Rax = 0x500;
  C.Rdx = 0;
  // The answer marks no register valid here, and a write must succeed all the same.
  ASSERT_EQ (Run ({0x0F, 0x30}, SVM_EXIT_MSR), EFI_SUCCESS);
  EXPECT_EQ (Exits[0].Info1, 1u);
  EXPECT_TRUE (Exits[0].RaxValid && Exits[0].RdxValid && Exits[0].RcxValid);
  EXPECT_EQ (Exits[0].Rcx, 0xC0000080u);
  EXPECT_EQ (Exits[0].Rax, 0x500u);
  Answer = [] (const Exit &) {
    Return (GHCB_RAX, 0xD01);
    Return (GHCB_RDX, 0x2);
  };
  ASSERT_EQ (Run ({0x0F, 0x32}, SVM_EXIT_MSR), EFI_SUCCESS);
  EXPECT_EQ (Exits[1].Info1, 0u);
  // A read sends RCX alone; the old RAX is not an input.
  EXPECT_FALSE (Exits[1].RaxValid);
  EXPECT_EQ (C.Rax, 0xD01u);
  EXPECT_EQ (C.Rdx, 2u);
  UINTN Type = 0;
  // The exit code says MSR, but 0F 31 is RDTSC. The handler goes by the bytes, reports the exit as
  // unsupported and raises #GP.
  EXPECT_EQ (Run ({0x0F, 0x31}, SVM_EXIT_MSR, &Type), EFI_PROTOCOL_ERROR) << "not an MSR instruction";
  EXPECT_EQ (Type, 13u);
}

// One instruction and the registers that its exit must mark valid; false means the register must
// not be sent.
struct SimpleRow {
  const char *Note;
  std::vector<uint8_t> Bytes;
  uint64_t Code;
  bool Rax, Rcx, Rdx, Cpl;
};

// These exits return nothing, so the default empty answer is enough for success.
TEST_F (VcHandler, ExitsWithoutResultsPassTheirRegistersAndSkipTheInstruction) {
  const SimpleRow Rows[] = {
    {"wbinvd", {0x0F, 0x09}, SVM_EXIT_WBINVD, false, false, false, false},
    {"invd", {0x0F, 0x08}, SVM_EXIT_INVD, false, false, false, false},
    {"monitor", {0x0F, 0x01, 0xC8}, SVM_EXIT_MONITOR, true, true, true, false},
    {"mwait", {0x0F, 0x01, 0xC9}, SVM_EXIT_MWAIT, true, true, false, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Exits.clear ();
    ASSERT_EQ (Run (R.Bytes, R.Code), EFI_SUCCESS);
    ASSERT_EQ (Exits.size (), 1u);
    EXPECT_EQ (Exits[0].Code, R.Code);
    EXPECT_EQ (Exits[0].RaxValid, R.Rax);
    // MONITOR and MWAIT differ in RDX: the former sends it, the latter must not.
    EXPECT_EQ (Exits[0].RcxValid, R.Rcx);
    EXPECT_EQ (Exits[0].RdxValid, R.Rdx);
    EXPECT_EQ (C.Rip, kCode + R.Bytes.size ());
  }
}

TEST_F (VcHandler, VmmcallSendsTheCallerPrivilegeLevel) {
  // The low two bits of 0x2B are 3, the privilege level expected in the exit.
  C.Cs = 0x2B;
  C.Rax = 9;
  Answer = [] (const Exit &) { Return (GHCB_RAX, 0); };
  ASSERT_EQ (Run ({0x0F, 0x01, 0xD9}, SVM_EXIT_VMMCALL), EFI_SUCCESS);
  EXPECT_TRUE (Exits[0].CplValid);
  EXPECT_EQ (Exits[0].Cpl, 3);
  EXPECT_EQ (Exits[0].Rax, 9u);
  EXPECT_EQ (C.Rax, 0u);
  EXPECT_EQ (C.Rip, kCode + 3);
  // The exit still reports success, but RAX is no longer marked valid, so the call is refused.
  Answer = [] (const Exit &) {};
  UINTN Type = 0;
  EXPECT_EQ (Run ({0x0F, 0x01, 0xD9}, SVM_EXIT_VMMCALL, &Type), EFI_PROTOCOL_ERROR) << "RAX not returned";
}

// Covers the three steps of the DR7 cache: a read before any write, a write that fills it, and a
// read of the cached value.
TEST_F (VcHandler, Dr7ReadsTheCachedValueWithoutAnExit) {
  C.Rbx = 0xFFFF;
  ASSERT_EQ (Run ({0x0F, 0x21, 0xFB}, SVM_EXIT_DR7_READ), EFI_SUCCESS);  // mov rbx, dr7
  // Nothing was written yet, so the read gives DR7's reset value.
  EXPECT_EQ (C.Rbx, 0x400u);
  EXPECT_EQ (machine::Current ().Regs.VmgExits, 0u);
  EXPECT_EQ (C.Rip, kCode + 3);
  C.R9 = 0x155;
  // The 0x41 prefix sets REX.B, which turns register 1 of the ModRM byte F9 into R9.
  ASSERT_EQ (Run ({0x41, 0x0F, 0x23, 0xF9}, SVM_EXIT_DR7_WRITE), EFI_SUCCESS);  // mov dr7, r9
  ASSERT_EQ (Exits.size (), 1u);
  EXPECT_EQ (Exits[0].Rax, 0x155u);
  ASSERT_EQ (Run ({0x0F, 0x21, 0xF8}, SVM_EXIT_DR7_READ), EFI_SUCCESS);  // mov rax, dr7
  // The value written from R9 returns in RAX although no answer ever supplied it.
  EXPECT_EQ (C.Rax, 0x155u);
}

// One port instruction, the exit information expected for it, and RAX before, during and after the
// exit.
struct IoRow {
  const char *Note;
  std::vector<uint8_t> Bytes;
  uint64_t Info1;
  uint64_t RaxBefore;
  uint64_t RaxIn;   // what the exit carries in RAX
  uint64_t Answer;
  uint64_t RaxOut;
};

// Info1 is spelled out as its parts: port shifted by 16, 1 for input, 0x10, 0x20 or 0x40 for the
// operand size, 0x100 or 0x200 for the address size.
TEST_F (VcHandler, PortAccessBuildsExitInformation) {
  const IoRow Rows[] = {
    {"out dx, al", {0xEE}, 0x03F80000 | 0x10 | 0x200, 0x1234567890ABCD41, 0x41, 0, 0x1234567890ABCD41},
    {"out dx, ax", {0x66, 0xEF}, 0x03F80000 | 0x20 | 0x200, 0x123456789ABCBEEF, 0xBEEF, 0, 0x123456789ABCBEEF},
    {"out dx, eax", {0xEF}, 0x03F80000 | 0x40 | 0x200, 0x12345678DEADBEEF, 0xDEADBEEF, 0, 0x12345678DEADBEEF},
    {"in eax, dx clears the upper half", {0xED}, 0x03F80000 | 1 | 0x40 | 0x200, 0x11223344556677, 0, 0xCAFEF00D, 0xCAFEF00D},
    {"in al, 0x80 keeps the rest", {0xE4, 0x80}, 0x00800000 | 1 | 0x10 | 0x200, 0x11223344556677, 0, 0x7F, 0x1122334455667F},
    {"in ax, dx with a 32-bit address size", {0x67, 0x66, 0xED}, 0x03F80000 | 1 | 0x20 | 0x100, 0x11223344556677, 0, 0xABCD, 0x1122334455ABCD},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Exits.clear ();
    C.Rdx = 0x3F8;
    C.Rax = R.RaxBefore;
    uint64_t Reply = R.Answer;
    // Set for outputs too, where RAX must keep its old value although the exit returns one.
    Answer = [Reply] (const Exit &) { Return (GHCB_RAX, Reply); };
    ASSERT_EQ (Run (R.Bytes, SVM_EXIT_IOIO_PROT), EFI_SUCCESS);
    ASSERT_EQ (Exits.size (), 1u);
    EXPECT_EQ (Exits[0].Info1, R.Info1);
    EXPECT_EQ (Exits[0].Info2, 0u);
    EXPECT_TRUE (Exits[0].RaxValid);
    // Compared for outputs only. For inputs RAX is a result, and the row checks it in RaxOut.
    if ((R.Info1 & 1) == 0) {
      EXPECT_EQ (Exits[0].Rax, R.RaxIn) << "only the low bytes go out";
    }
    EXPECT_EQ (C.Rax, R.RaxOut);
    EXPECT_EQ (C.Rip, kCode + R.Bytes.size ());
  }
}

TEST_F (VcHandler, RepOutsbGoesOutInSharedBufferChunks) {
  auto &Ram = machine::Current ().Memory;
  std::vector<uint8_t> Source (5000);
  // The pattern repeats every 256 bytes and 2032 is not a multiple of that, so a chunk sent twice
  // or from the wrong offset would not match.
  for (size_t I = 0; I < Source.size (); ++I) Source[I] = (uint8_t) (I * 7 + 3);
  Ram.Write (kData, Source.data (), Source.size ());
  C.Rsi = kData;
  C.Rcx = 5000;
  C.Rdx = 0x402;
  ASSERT_EQ (Run ({0xF3, 0x6E}, SVM_EXIT_IOIO_PROT), EFI_SUCCESS);
  ASSERT_EQ (Exits.size (), 3u);
  // 5000 bytes at 2032 per exit: two full buffers, then 5000 - 4064 = 936.
  const uint64_t Chunks[] = {2032, 2032, 936};
  const uint64_t RcxBefore[] = {5000, 2968, 936};
  std::vector<uint8_t> Sent;
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ (Exits[I].Info2, Chunks[I]);
    EXPECT_EQ (Exits[I].Info1, 0x04020000u | 4 | 8 | (3u << 10) | 0x10 | 0x200);
    // RCX has to fall between the exits, not just at the end.
    EXPECT_EQ (Exits[I].GuestRcx, RcxBefore[I]);
    // The recorded buffer is always 2032 bytes long; just the chunk's own bytes are joined.
    Sent.insert (Sent.end (), Exits[I].Buffer.begin (), Exits[I].Buffer.begin () + Chunks[I]);
  }
  EXPECT_EQ (Sent, Source);
  EXPECT_EQ (C.Rcx, 0u);
  EXPECT_EQ (C.Rsi, kData + 5000);
  EXPECT_EQ (C.Rip, kCode + 2);
}

TEST_F (VcHandler, RepInswHonoursTheDirectionFlag) {
  Answer = [] (const Exit &E) {
    for (uint64_t I = 0; I < E.Info2; ++I) {
      uint16_t V = (uint16_t) (0x100 + I);
      std::memcpy (Ghcb () + GHCB_SHARED_BUFFER + I * 2, &V, 2);
    }
  };
  // Bit 10 is the direction flag; the other bit, 0x2, always reads as 1 in RFLAGS.
  C.Rflags = 0x402;  // DF set
  C.Rdi = kData + 6;
  C.Rcx = 4;
  C.Rdx = 0x1F0;
  ASSERT_EQ (Run ({0xF3, 0x66, 0x6D}, SVM_EXIT_IOIO_PROT), EFI_SUCCESS);
  ASSERT_EQ (Exits.size (), 1u);
  EXPECT_EQ (Exits[0].Info1, 0x01F00000u | 1 | 4 | 8 | 0x20 | 0x200);
  auto &Ram = machine::Current ().Memory;
  // Buffer order is kept while the address falls: 0x100 goes to +6, 0x101 to +4 and 0x103 to +0.
  EXPECT_EQ (Ram.Get<uint16_t> (kData + 6), 0x100);
  EXPECT_EQ (Ram.Get<uint16_t> (kData + 4), 0x101);
  EXPECT_EQ (Ram.Get<uint16_t> (kData + 0), 0x103);
  // Four steps of -2 from kData + 6.
  EXPECT_EQ (C.Rdi, kData - 2);
  EXPECT_EQ (C.Rcx, 0u);
}

TEST_F (VcHandler, StringPortAccessWithoutRepeatMovesOneElement) {
  machine::Current ().Memory.Put<uint32_t> (kData, 0xA1B2C3D4);
  C.Rsi = kData;
  // Must be neither used as a count nor changed, since there is no repeat prefix.
  C.Rcx = 99;
  C.Rdx = 0x510;
  ASSERT_EQ (Run ({0x6F}, SVM_EXIT_IOIO_PROT), EFI_SUCCESS);  // outsd
  ASSERT_EQ (Exits.size (), 1u);
  EXPECT_EQ (Exits[0].Info2, 1u);
  EXPECT_EQ (Exits[0].Info1 & 8, 0u);
  // The doubleword is copied in memory order, lowest byte first.
  EXPECT_EQ (Exits[0].Buffer[0], 0xD4);
  EXPECT_EQ (C.Rcx, 99u);
  EXPECT_EQ (C.Rsi, kData + 4);
}

// One MOV form with its expected exit and the effect on one register. Written counts for stores,
// Reply for loads.
struct MmioRow {
  const char *Note;
  std::vector<uint8_t> Bytes;
  uint64_t Code;     // read or write exit
  uint64_t Bytes_;   // access size
  uint64_t Written;  // the buffer's value for writes
  uint64_t Reply;    // the value a read returns
  // Points into C, so the register can be set before the run and compared after it. For stores of
  // an immediate it only shows that RCX is left alone.
  uint64_t *Register;
  uint64_t Before, After;
};

TEST_F (VcHandler, MmioReadsAndWritesBySizeAndExtension) {
  // RAX is the address in all rows, which is why each of them has its data in another register or
  // in an immediate.
  C.Rax = kSharedMmio + 0x30;
  const MmioRow Rows[] = {
    {"mov [rax], ecx", {0x89, 0x08}, SVM_EXIT_MMIO_WRITE, 4, 0x55667788, 0, &C.Rcx, 0x1122334455667788, 0x1122334455667788},
    {"mov [rax], cl", {0x88, 0x08}, SVM_EXIT_MMIO_WRITE, 1, 0x88, 0, &C.Rcx, 0x1122334455667788, 0x1122334455667788},
    {"mov [rax], ch", {0x88, 0x28}, SVM_EXIT_MMIO_WRITE, 1, 0x77, 0, &C.Rcx, 0x1122334455667788, 0x1122334455667788},
    {"mov [rax], r9", {0x4C, 0x89, 0x08}, SVM_EXIT_MMIO_WRITE, 8, 0x0102030405060708, 0, &C.R9, 0x0102030405060708, 0x0102030405060708},
    {"mov dword [rax], imm32", {0xC7, 0x00, 0x78, 0x56, 0x34, 0x12}, SVM_EXIT_MMIO_WRITE, 4, 0x12345678, 0, &C.Rcx, 0, 0},
    {"mov qword [rax], imm32 sign-extended", {0x48, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x80}, SVM_EXIT_MMIO_WRITE, 8, 0xFFFFFFFF80000000, 0, &C.Rcx, 0, 0},
    {"mov word [rax], imm16", {0x66, 0xC7, 0x00, 0x34, 0x12}, SVM_EXIT_MMIO_WRITE, 2, 0x1234, 0, &C.Rcx, 0, 0},
    {"mov byte [rax], imm8", {0xC6, 0x00, 0x9A}, SVM_EXIT_MMIO_WRITE, 1, 0x9A, 0, &C.Rcx, 0, 0},
    {"mov ecx, [rax] clears the upper half", {0x8B, 0x08}, SVM_EXIT_MMIO_READ, 4, 0, 0xFEE1DEAD, &C.Rcx, ~0ull, 0xFEE1DEAD},
    {"mov cx, [rax] keeps the rest", {0x66, 0x8B, 0x08}, SVM_EXIT_MMIO_READ, 2, 0, 0xBEEF, &C.Rcx, ~0ull, 0xFFFFFFFFFFFFBEEF},
    {"mov rcx, [rax]", {0x48, 0x8B, 0x08}, SVM_EXIT_MMIO_READ, 8, 0, 0x8877665544332211, &C.Rcx, 0, 0x8877665544332211},
    {"mov ch, [rax]", {0x8A, 0x28}, SVM_EXIT_MMIO_READ, 1, 0, 0x5A, &C.Rcx, 0x1111, 0x5A11},
    {"movzx ecx, byte [rax]", {0x0F, 0xB6, 0x08}, SVM_EXIT_MMIO_READ, 1, 0, 0x80, &C.Rcx, ~0ull, 0x80},
    {"movzx ecx, word [rax]", {0x0F, 0xB7, 0x08}, SVM_EXIT_MMIO_READ, 2, 0, 0x8001, &C.Rcx, ~0ull, 0x8001},
    {"movsx rcx, byte [rax]", {0x48, 0x0F, 0xBE, 0x08}, SVM_EXIT_MMIO_READ, 1, 0, 0x80, &C.Rcx, 0, 0xFFFFFFFFFFFFFF80},
    {"movsx ecx, word [rax]", {0x0F, 0xBF, 0x08}, SVM_EXIT_MMIO_READ, 2, 0, 0x8001, &C.Rcx, ~0ull, 0xFFFF8001},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Exits.clear ();
    *R.Register = R.Before;
    uint64_t Reply = R.Reply;
    // Runs for stores as well. Their data was recorded before the answer, so overwriting the
    // buffer does not disturb the check.
    Answer = [Reply] (const Exit &) { std::memcpy (Ghcb () + GHCB_SHARED_BUFFER, &Reply, 8); };
    ASSERT_EQ (Run (R.Bytes, SVM_EXIT_NPF), EFI_SUCCESS);
    ASSERT_EQ (Exits.size (), 1u);
    EXPECT_EQ (Exits[0].Code, R.Code);
    EXPECT_EQ (Exits[0].Info1, kSharedMmio + 0x30);
    EXPECT_EQ (Exits[0].Info2, R.Bytes_);
    ASSERT_FALSE (Exits[0].Buffer.empty ()) << "scratch is the shared buffer";
    if (R.Code == SVM_EXIT_MMIO_WRITE) {
      uint64_t Sent = 0;
      // Starts from 0 and copies the access size, so bytes left in the buffer beyond the store do
      // not count.
      std::memcpy (&Sent, Exits[0].Buffer.data (), R.Bytes_);
      EXPECT_EQ (Sent, R.Written);
    }
    EXPECT_EQ (*R.Register, R.After);
    EXPECT_EQ (C.Rip, kCode + R.Bytes.size ());
  }
}

TEST_F (VcHandler, MmioAbsoluteAddressesUseTheAddressSize) {
  Answer = [] (const Exit &) {
    uint32_t V = 0x600DF00D;
    std::memcpy (Ghcb () + GHCB_SHARED_BUFFER, &V, 4);
  };
  std::vector<uint8_t> Load = {0xA1};
  // The address follows the opcode as eight bytes, lowest first, which makes the instruction nine
  // bytes long.
  for (int I = 0; I < 8; ++I) Load.push_back ((uint8_t) ((kSharedMmio + 8) >> (8 * I)));
  // All bits are set so that the 4-byte load has an upper half to clear.
  C.Rax = ~0ull;
  ASSERT_EQ (Run (Load, SVM_EXIT_NPF), EFI_SUCCESS);
  EXPECT_EQ (Exits[0].Info1, kSharedMmio + 8);
  EXPECT_EQ (C.Rax, 0x600DF00Du);
  EXPECT_EQ (C.Rip, kCode + 9);
  C.Rax = 0x42;
  // The 0x67 prefix shortens the address to four bytes: one prefix, one opcode and four address
  // bytes make the six checked below.
  ASSERT_EQ (Run ({0x67, 0xA2, 0x10, 0x00, 0x00, 0x10}, SVM_EXIT_NPF), EFI_SUCCESS);  // mov [0x10000010], al
  EXPECT_EQ (Exits[1].Code, SVM_EXIT_MMIO_WRITE);
  EXPECT_EQ (Exits[1].Info1, kSharedMmio + 0x10);
  EXPECT_EQ (Exits[1].Info2, 1u);
  EXPECT_EQ (Exits[1].Buffer[0], 0x42);
  EXPECT_EQ (C.Rip, kCode + 6);
}

// The same 4-byte store runs against each address. Those in pages mapped without the C-bit and in
// the APIC page must make one exit; the others must be refused before any exit. At kSplitMmio +
// 0xFFE the store ends in the encrypted second page, and 0x80000000 needs a level 3 entry that
// BuildPageTables does not fill.
TEST_F (VcHandler, MmioToEncryptedOrUnmappedMemoryRaisesGeneralProtection) {
  struct {
    const char *Note;
    uint64_t Address;
    bool Allowed;
  } Rows[] = {
    {"shared 2 MiB page", kSharedMmio + 0x100, true},
    {"shared 4 KiB page", kSplitMmio + 0x10, true},
    {"encrypted 4 KiB page", kSplitMmio + 0x1010, false},
    {"crossing from shared into encrypted", kSplitMmio + 0xFFE, false},
    {"encrypted 2 MiB page", kEncryptedMmio, false},
    {"unmapped above the first GiB", 0x80000000, false},
    {"the local APIC page needs no mapping", 0xFEE00300, true},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Exits.clear ();
    // Cleared for each row, so the message found belongs to this address.
    machine::Current ().Debug->Output.clear ();
    C.Rax = R.Address;
    C.Rcx = 1;
    UINTN Type = EXCEPT_X64_VC;
    EFI_STATUS Status = Run ({0x89, 0x08}, SVM_EXIT_NPF, &Type);
    if (R.Allowed) {
      EXPECT_EQ (Status, EFI_SUCCESS);
      EXPECT_EQ (Exits.size (), 1u);
    } else {
      EXPECT_EQ (Status, EFI_PROTOCOL_ERROR);
      EXPECT_EQ (Type, 13u);
      EXPECT_TRUE (Exits.empty ()) << "no exit names encrypted memory";
      char Line[64];
      // The message gives the address of the access itself, not the page that failed the check.
      std::snprintf (Line, sizeof Line, "mmio using encrypted memory: %llx\n", (unsigned long long) R.Address);
      EXPECT_NE (DebugText ().find (Line), std::string::npos) << DebugText ();
    }
  }
}

TEST_F (VcHandler, UnknownMmioOpcodeIsAnAssertion) {
  // Lets the failed assertion return, so that the #GP behind it can be checked as well.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  C.Rax = kSharedMmio;
  UINTN Type = 0;
  // ADD reads and writes its operand, a form the handler does not emulate. The opcode is rejected
  // before ModRM is decoded.
  EXPECT_EQ (Run ({0x01, 0x08}, SVM_EXIT_NPF, &Type), EFI_PROTOCOL_ERROR);  // add [rax], ecx
  EXPECT_NE (DebugText ().find ("invalid mmio opcode (1)\n"), std::string::npos);
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_TRUE (Exits.empty ());
}

// Shows which hypervisor events reach the guest unchanged: #UD and #GP do, while 0x80000B0E has
// vector 14 and 0x80000006 has type 0, so both become #GP without an error code.
TEST_F (VcHandler, HypervisorEventsAndUnsupportedExits) {
  struct {
    const char *Note;
    uint64_t Info1, Info2;
    EFI_STATUS Status;
    UINTN Type;
    uint64_t ErrorCode;
  } Rows[] = {
    {"success", 0, 0, EFI_SUCCESS, 0, 0},
    {"#UD event", 1, VC_UD_EXCEPTION, EFI_PROTOCOL_ERROR, 6, 0},
    {"#GP with an error code", 1, 0x0000001280000B0Dull, EFI_PROTOCOL_ERROR, 13, 0x12},
    {"#PF event becomes #GP", 1, 0x80000B0E, EFI_PROTOCOL_ERROR, 13, 0},
    {"not an exception type becomes #GP", 1, 0x80000006, EFI_PROTOCOL_ERROR, 13, 0},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    ReplyInfo1 = R.Info1;
    ReplyInfo2 = R.Info2;
    C.ExceptionData = 0;
    UINTN Type = EXCEPT_X64_VC;
    EXPECT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD, &Type), R.Status);
    // On success neither the type nor the exception data is rewritten, so there is nothing to
    // compare.
    if (R.Status != EFI_SUCCESS) {
      EXPECT_EQ (Type, R.Type);
      EXPECT_EQ (C.ExceptionData, R.ErrorCode);
    }
  }
  ReplyInfo1 = 0;
  ReplyInfo2 = 0;
  UINTN Type = 0;
  Exits.clear ();
  // No handler is registered for 0x62. The reply reports success again, yet the instruction must
  // not be skipped.
  EXPECT_EQ (Run ({0x0F, 0x0B}, 0x62, &Type), EFI_PROTOCOL_ERROR) << "an exit with no handler";
  ASSERT_EQ (Exits.size (), 1u);
  EXPECT_EQ (Exits[0].Code, SVM_EXIT_UNSUPPORTED);
  EXPECT_EQ (Exits[0].Info1, 0x62u);
  EXPECT_EQ (Type, 13u);
}

TEST_F (VcHandler, MalformedHypervisorAnswersAreAssertions) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // Neither 0 nor 1, which breaks the first rule only: the event is not examined for such a value.
  ReplyInfo1 = 2;
  (void) Run ({0x0F, 0x09}, SVM_EXIT_WBINVD);
  ReplyInfo1 = 1;
  // Reports an event but supplies none, which trips the second assertion.
  ReplyInfo2 = 0;
  (void) Run ({0x0F, 0x09}, SVM_EXIT_WBINVD);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "(ExitInfo.Elements.Lower32Bits == 0) || (ExitInfo.Elements.Lower32Bits == 1)");
  EXPECT_EQ (A[1].Expression, "Ghcb->SaveArea.SwExitInfo2 != 0");
}

TEST_F (VcHandler, InstructionsPastFifteenBytesRaiseGeneralProtection) {
  // The prefixes alone use up all 15 bytes, so the opcode lies beyond the limit and no handler is
  // chosen.
  std::vector<uint8_t> Bytes (15, 0x66);
  Bytes.insert (Bytes.end (), {0x0F, 0xA2});
  UINTN Type = 0;
  EXPECT_EQ (Run (Bytes, SVM_EXIT_CPUID, &Type), EFI_PROTOCOL_ERROR);
  EXPECT_EQ (Type, 13u);
  EXPECT_TRUE (Exits.empty ());
  EXPECT_NE (DebugText ().find ("longer than 15 bytes"), std::string::npos);
}

// Both starting states are tried: a handler that simply enabled interrupts at the end would pass
// the first half and fail the second.
TEST_F (VcHandler, InterruptFlagIsRestored) {
  auto &Regs = machine::Current ().Regs;
  Regs.InterruptsEnabled = true;
  ASSERT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD), EFI_SUCCESS);
  EXPECT_TRUE (Exits[0].InterruptsOff);
  EXPECT_TRUE (Regs.InterruptsEnabled);
  Regs.InterruptsEnabled = false;
  ASSERT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD), EFI_SUCCESS);
  EXPECT_FALSE (Regs.InterruptsEnabled);
}

TEST_F (VcHandler, NestedVcSavesAndRestoresTheOuterGhcb) {
  auto &Ram = machine::Current ().Memory;
  // An outer #VC is half-way through its exit: its GHCB holds its state.
  for (int I = 0; I < 0x1000; ++I) Ghcb ()[I] = (uint8_t) (I * 13);
  // The pattern fills the whole page, including the shared buffer, which GhcbPrepare does not
  // clear but an exit may use.
  std::vector<uint8_t> Outer (Ghcb (), Ghcb () + 0x1000);
  // Makes it look as if one #VC were already active, so the run below becomes level 2.
  Ram.Put<uint64_t> (kPerCpu + VC_PER_CPU_NESTING, 1);
  ASSERT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Ghcb (), Ghcb () + 0x1000), Outer);
  std::vector<uint8_t> Saved (0x1000);
  Ram.Read (kBackup, Saved.data (), Saved.size ());
  // The backup must hold the page as it was before the inner exit cleared and refilled it.
  EXPECT_EQ (Saved, Outer);
  // The inner run raised the count to 2 and takes back its own step only.
  EXPECT_EQ (Ram.Get<uint64_t> (kPerCpu + VC_PER_CPU_NESTING), 1u);
}

TEST_F (VcHandler, ThirdNestingLevelStopsTheMachine) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  auto &Ram = machine::Current ().Memory;
  // The handler adds one, giving level 3, for which there is no backup page.
  Ram.Put<uint64_t> (kPerCpu + VC_PER_CPU_NESTING, 2);
  UINTN Type = 0;
  EXPECT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD, &Type), EFI_PROTOCOL_ERROR);
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (Ram.Get<uint64_t> (kPerCpu + VC_PER_CPU_NESTING), 0u) << "reset so the report can use #VC";
  EXPECT_TRUE (Exits.empty ());
  // A second level without backup pages is fatal too.
  Ram.Put<uint64_t> (kPerCpu + VC_PER_CPU_NESTING, 1);
  // The first half left the count at 0, so it was set to 1 again. With no backup address even
  // level 2 cannot save the outer GHCB.
  Ram.Put<uint64_t> (kPerCpu + VC_PER_CPU_BACKUP, 0);
  EXPECT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD, &Type), EFI_PROTOCOL_ERROR);
  EXPECT_EQ (machine::Current ().Assertions.size (), 2u);
}

TEST_F (VcHandler, GhcbMsrMustHoldAPageAddress) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The low 12 bits are not zero and the page part is, so a single value trips both assertions.
  machine::Current ().Cpu.SetMsr (MSR_SEV_ES_GHCB_MSR, 0x2);
  UINTN Type = 0;
  // With assertions returning, the handler must still stop here, since it has no page to work
  // with.
  EXPECT_EQ (Run ({0x0F, 0x09}, SVM_EXIT_WBINVD, &Type), EFI_PROTOCOL_ERROR);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "Msr.GhcbInfo.Function == 0");
  EXPECT_EQ (A[1].Expression, "Msr.Ghcb != 0");
}

}  // namespace

namespace {

using namespace vc_test;

// The common exception handler hands vector 29 to the #VC handler: an
// emulated instruction returns at once, a refused one is reported as the
// exception the handler raised.
TEST_F (VcHandler, TheCommonHandlerRoutesVector29) {
  Answer = [] (const Exit &) {
    Return (GHCB_RAX, 1);
    Return (GHCB_RDX, 2);
  };
  machine::Current ().Memory.Write (kCode, "\x0F\x31", 2);
  C.Rip = kCode;
  C.ExceptionData = SVM_EXIT_RDTSC;
  EXPECT_EQ (CommonExceptionHandler (EXCEPT_X64_VC, &C), (UINTN) EXCEPTION_RETURN_IRET);
  EXPECT_EQ (C.Rip, kCode + 2);
  EXPECT_EQ (C.Rdx, 2u);
  // The emulated instruction must produce no exception report.
  EXPECT_TRUE (machine::Current ().Serial->Output.empty ());

  // The report's image lookup walks the page tables in place: an empty
  // top-level table ends it with no image found.
  alignas (4096) static uint64_t EmptyTable[512] = {};
  // Replaces the fixture's tables. The refused RDTSC needs no page walk in the #VC handler, so
  // only the report uses them.
  machine::Current ().Regs.Cr3 = reinterpret_cast<uint64_t> (EmptyTable);
  machine::Current ().Asserts = machine::AssertMode::Continue;  // the report's stop returns
  // RDX is missing this time, so the handler refuses the instruction and the exception type
  // becomes 13.
  Answer = [] (const Exit &) { Return (GHCB_RAX, 1); };
  C.Rip = kCode;
  C.ExceptionData = SVM_EXIT_RDTSC;
  (void) CommonExceptionHandler (EXCEPT_X64_VC, &C);
  // 0D is 13 in hex: the report names the rewritten exception and not vector 29.
  EXPECT_NE (machine::Current ().Serial->Output.find ("Type - 0D(#GP - General Protection)"), std::string::npos)
      << machine::Current ().Serial->Output;
}

}  // namespace
