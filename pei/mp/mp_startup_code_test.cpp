// The AP start-up code, byte for byte, under an x86 emulator (Unicorn): from
// the SIPI in real mode through protected and long mode to the call of the
// AP entry routine, with the exchange block, GDT and page tables a boot
// processor would have set up.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <vector>

#include "pei/mp/mp_lib.h"
#include "pei/mp/mp_startup_code.h"

// Unicorn offers long mode only to a 64-bit engine, which starts in long
// mode: this prologue, run at 0x8000, takes the processor down to real mode
// by the architectural path (paging on, then off to leave long mode,
// protected mode off) and jumps to the buffer as a SIPI to vector 0x9F does.
// Both prologues first load the test's GDT and turn on paging with its
// tables, which Unicorn's 64-bit engine does not start with.
#define PAGING_ON                   \
  "  lgdt 0x8F00\n"                  \
  "  movl $0x20, %eax\n"             \
  "  movq %rax, %cr4\n"              \
  "  movl $0x100000, %eax\n"         \
  "  movq %rax, %cr3\n"              \
  "  movl $0xC0000080, %ecx\n"       \
  "  rdmsr\n"                        \
  "  orl $0x100, %eax\n"             \
  "  wrmsr\n"                        \
  "  movq %cr0, %rax\n"              \
  "  orl $0x80000001, %eax\n"        \
  "  movq %rax, %cr0\n"

extern "C" const uint8_t ResetPrologue[], ResetPrologueEnd[];
__asm__ (
  ".section .rodata\n"
  "ResetPrologue:\n"
  ".code64\n"
  PAGING_ON
  "  pushq $0x10\n"
  "  pushq $(0x8000 + (2f - ResetPrologue))\n"
  "  lretq\n"
  ".code32\n"
  "2:\n"
  "  movl %cr0, %eax\n"
  "  andl $0x7FFFFFFF, %eax\n"
  "  movl %eax, %cr0\n"
  "  movl $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  andl $0xFFFFFEFF, %eax\n"
  "  wrmsr\n"
  "  xorl %eax, %eax\n"
  "  movl %eax, %cr4\n"
  "  ljmp $0x20, $(0x8000 + (3f - ResetPrologue))\n"
  ".code16\n"
  "3:\n"
  "  movl %cr0, %eax\n"
  "  andl $0xFFFFFFFE, %eax\n"
  "  movl %eax, %cr0\n"
  "  movl %ebp, %eax\n"          // the BIST, which the test left in EBP
  "  ljmp $0x9F00, $0\n"
  "ResetPrologueEnd:\n"
  ".code64\n"
  ".text\n");

// The AP side of an SEV-ES reset hold: in long mode with the test's tables
// and GDT, the switch at the buffer's AP_REAL_MODE_SWITCH_OFFSET is entered
// with the arguments the test left at 0x8E80 (buffer, 16-bit and 32-bit
// code selectors, stack, and where the switch is).
extern "C" const uint8_t LongModePrologue[], LongModePrologueEnd[];
__asm__ (
  ".section .rodata\n"
  "LongModePrologue:\n"
  ".code64\n"
  PAGING_ON
  "  pushq $0x18\n"
  "  pushq $(0x8000 + (4f - LongModePrologue))\n"
  "  lretq\n"
  "4:\n"
  "  movl $0x08, %eax\n"
  "  movw %ax, %ss\n"
  "  movw %ax, %ds\n"
  "  movw %ax, %es\n"
  "  movq 0x8E80, %rcx\n"
  "  movq 0x8E88, %rdx\n"
  "  movq 0x8E90, %r8\n"
  "  movq 0x8E98, %r9\n"
  "  movq 0x8EA0, %rax\n"
  "  jmpq *%rax\n"
  "LongModePrologueEnd:\n"
  ".text\n");

namespace {

constexpr uint64_t kPrologue = 0x8000;
constexpr uint64_t kBuffer = 0x9F000;
constexpr uint64_t kGdt = 0x1000;
constexpr uint64_t kPml4 = 0x100000;
constexpr uint64_t kStacks = 0x180000;
constexpr uint64_t kEntry = 0x50000;   // the AP entry routine: the run stops here
constexpr uint64_t kCpuInfo = 0x60000;

struct Hand {
  bool Reached = false;
  int Exception = -1;
  uint64_t Rsp = 0, Rcx = 0, Rdx = 0, Cr0 = 0, Cr4 = 0, Cr3 = 0, Efer = 0, Cs = 0, Ds = 0;
  bool Halted = false;
};

// The hypervisor of an SEV-ES guest as far as the start-up code meets it:
// the GHCB MSR (RDMSR and WRMSR of it are answered here, other MSRs by the
// emulated processor) and VMGEXIT with the MSR protocol's CPUID request.
struct GhcbMsr {
  uint64_t Value = 0;
  std::vector<uint64_t> Writes;
  std::vector<std::pair<uint32_t, unsigned>> Requests;  // leaf, register
  uint32_t MaxLeaf = 0x16, Leaf0bEbx = 1, Leaf0bEdx = 0, Leaf1Ebx = 0;
  uint64_t Response = 0x005;
};

uint64_t Reg (uc_engine *Uc, int Id) {
  uint64_t V = 0;
  uc_reg_read (Uc, Id, &V);
  return V;
}

void SetReg (uc_engine *Uc, int Id, uint64_t V) { uc_reg_write (Uc, Id, &V); }

void OnStubInstruction (uc_engine *Uc, uint64_t Address, uint32_t, void *User) {
  auto *G = static_cast<GhcbMsr *> (User);
  uint8_t B[4] = {};
  uc_mem_read (Uc, Address, B, sizeof B);
  bool Ghcb = (uint32_t) Reg (Uc, UC_X86_REG_RCX) == 0xC0010130;
  if (B[0] == 0x0F && B[1] == 0x30 && Ghcb) {
    G->Value = (Reg (Uc, UC_X86_REG_RDX) << 32) | (uint32_t) Reg (Uc, UC_X86_REG_RAX);
    G->Writes.push_back (G->Value);
    SetReg (Uc, UC_X86_REG_RIP, Address + 2);
  } else if (B[0] == 0x0F && B[1] == 0x32 && Ghcb) {
    SetReg (Uc, UC_X86_REG_RAX, (uint32_t) G->Value);
    SetReg (Uc, UC_X86_REG_RDX, G->Value >> 32);
    SetReg (Uc, UC_X86_REG_RIP, Address + 2);
  } else if (B[0] == 0xF3 && B[1] == 0x0F && B[2] == 0x01 && B[3] == 0xD9) {
    uint32_t Leaf = (uint32_t) (G->Value >> 32);
    unsigned Register = (unsigned) (G->Value >> 30) & 3;
    uint32_t Answer = 0;
    if ((G->Value & 0xFFF) == 0x004) {
      G->Requests.push_back ({Leaf, Register});
      if (Leaf == 0 && Register == 0) Answer = G->MaxLeaf;
      if (Leaf == 0xB && Register == 1) Answer = G->Leaf0bEbx;
      if (Leaf == 0xB && Register == 3) Answer = G->Leaf0bEdx;
      if (Leaf == 1 && Register == 1) Answer = G->Leaf1Ebx;
    }
    G->Value = ((uint64_t) Answer << 32) | ((uint64_t) Register << 30) | G->Response;
    SetReg (Uc, UC_X86_REG_RIP, Address + 4);
  }
}

// The processor's state where the start-up code begins, the first time it
// gets there.
struct RealModeEntry {
  bool Seen = false;
  uint64_t Cs = 0, Cr0 = 0, Efer = 0, Eax = 0, Edx = 0, Eflags = 0, Ss = 0, Rsp = 0;
};

void OnBufferStart (uc_engine *Uc, uint64_t, uint32_t, void *User) {
  auto *R = static_cast<RealModeEntry *> (User);
  if (R->Seen) return;
  R->Seen = true;
  R->Cs = Reg (Uc, UC_X86_REG_CS);
  R->Cr0 = Reg (Uc, UC_X86_REG_CR0);
  uc_x86_msr Msr{0xC0000080, 0};
  uc_reg_read (Uc, UC_X86_REG_MSR, &Msr);
  R->Efer = Msr.value;
  R->Eax = Reg (Uc, UC_X86_REG_EAX);
  R->Edx = Reg (Uc, UC_X86_REG_EDX);
  R->Eflags = Reg (Uc, UC_X86_REG_EFLAGS);
  R->Ss = Reg (Uc, UC_X86_REG_SS);
  R->Rsp = Reg (Uc, UC_X86_REG_RSP);
}

// CPUID of the emulated processor: {EAX, EBX} of Leaf.
std::pair<uint32_t, uint32_t> EmulatedCpuid (uint32_t Leaf) {
  uc_engine *Probe;
  uc_open (UC_ARCH_X86, UC_MODE_64, &Probe);
  uc_mem_map (Probe, 0, 0x1000, UC_PROT_ALL);
  uint8_t Cpuid[] = {0x0F, 0xA2};
  uc_mem_write (Probe, 0, Cpuid, 2);
  SetReg (Probe, UC_X86_REG_RAX, Leaf);
  SetReg (Probe, UC_X86_REG_RCX, 0);
  uc_emu_start (Probe, 0, 2, 0, 1);
  std::pair<uint32_t, uint32_t> R{(uint32_t) Reg (Probe, UC_X86_REG_RAX), (uint32_t) Reg (Probe, UC_X86_REG_RBX)};
  uc_close (Probe);
  return R;
}

void OnEntry (uc_engine *Uc, uint64_t Address, uint32_t, void *User) {
  auto *H = static_cast<Hand *> (User);
  if (Address != kEntry) return;
  H->Reached = true;
  uc_reg_read (Uc, UC_X86_REG_RSP, &H->Rsp);
  uc_reg_read (Uc, UC_X86_REG_RCX, &H->Rcx);
  uc_reg_read (Uc, UC_X86_REG_RDX, &H->Rdx);
  uc_reg_read (Uc, UC_X86_REG_CR0, &H->Cr0);
  uc_reg_read (Uc, UC_X86_REG_CR3, &H->Cr3);
  uc_reg_read (Uc, UC_X86_REG_CR4, &H->Cr4);
  uc_reg_read (Uc, UC_X86_REG_CS, &H->Cs);
  uc_reg_read (Uc, UC_X86_REG_DS, &H->Ds);
  uc_x86_msr Msr{0xC0000080, 0};
  uc_reg_read (Uc, UC_X86_REG_MSR, &Msr);
  H->Efer = Msr.value;
  uc_emu_stop (Uc);
}

class ApStartup : public ::testing::Test {
 protected:
  uc_engine *Uc = nullptr;
  MP_CPU_EXCHANGE_INFO Ex{};
  uint16_t GdtLimit = 0;

  void SetUp () override {
    // Unicorn offers long mode only to a 64-bit engine: open one and put
    // its processor into real mode, as after INIT.
    ASSERT_EQ (uc_open (UC_ARCH_X86, UC_MODE_64, &Uc), UC_ERR_OK);
    ASSERT_EQ (uc_mem_map (Uc, 0, 0x400000, UC_PROT_ALL), UC_ERR_OK);
    // Flat GDT: 0x08 data, 0x10 32-bit code, 0x18 64-bit code, 0x20 16-bit
    // code; its limit of 4 GiB lets the 16-bit part of the real-mode switch
    // run at the buffer's flat address).
    uint64_t Gdt[] = {0, 0x00CF93000000FFFFull, 0x00CF9B000000FFFFull, 0x00AF9B000000FFFFull, 0x008F9B000000FFFFull};
    Write (kGdt, Gdt, sizeof Gdt);
    uint8_t Gdtr[10] = {sizeof Gdt - 1, 0, (uint8_t) kGdt, (uint8_t) (kGdt >> 8), 0, 0, 0, 0, 0, 0};
    Write (0x8F00, Gdtr, sizeof Gdtr);
    Write (kPrologue, ResetPrologue, ResetPrologueEnd - ResetPrologue);
    GdtLimit = sizeof Gdt - 1;
    // Identity map of the first 4 MiB with 2 MiB pages.
    uint64_t Pml4 = (kPml4 + 0x1000) | 3, Pdpt = (kPml4 + 0x2000) | 3, Pd[2] = {0x83, 0x200083};
    Write (kPml4, &Pml4, 8);
    Write (kPml4 + 0x1000, &Pdpt, 8);
    Write (kPml4 + 0x2000, Pd, sizeof Pd);
    // The entry routine's first byte is never executed: the hook stops there.
    uint8_t Hlt = 0xF4;
    Write (kEntry, &Hlt, 1);
    // Byte for byte, the code the boot processor copies.
    std::vector<uint8_t> Code (ApStartupCode, ApStartupCodeEnd);
    ASSERT_EQ (Code.size (), (size_t) AP_STARTUP_CODE_SIZE + AP_REAL_MODE_SWITCH_SIZE);
    Write (kBuffer, Code.data (), Code.size ());

    Ex.StackStart = kStacks;
    Ex.StackSize = AP_STACK_SIZE;
    Ex.CFunction = kEntry;
    Ex.GdtrProfile = {GdtLimit, kGdt};
    Ex.IdtrProfile = {0, 0};
    Ex.BufferStart = kBuffer;
    Ex.ModeOffset = AP_STARTUP_ENTRY64_OFFSET;
    Ex.ApIndex = 0;
    Ex.CodeSegment = 0x18;
    Ex.DataSegment = 0x08;
    Ex.Cr3 = kPml4;
    Ex.InitFlag = ApInitConfig;
    Ex.CpuInfo = kCpuInfo;
    Ex.ModeTransitionMemory = {(uint32_t) (kBuffer + AP_STARTUP_ENTRY32_OFFSET), 0x10};
    Ex.ModeHighMemory = {(uint32_t) (kBuffer + AP_STARTUP_ENTRY64_OFFSET), 0x18};
  }
  void TearDown () override {
    if (Uc != nullptr) uc_close (Uc);
  }

  void Write (uint64_t At, const void *Data, size_t Size) { ASSERT_EQ (uc_mem_write (Uc, At, Data, Size), UC_ERR_OK); }
  template <typename T>
  T Read (uint64_t At) {
    T V{};
    uc_mem_read (Uc, At, &V, sizeof V);
    return V;
  }

  GhcbMsr Msr;
  RealModeEntry Entry16;

  // Starts the AP as a SIPI with vector 0x9F would, with Bist in EAX (or,
  // from Start, as the test's prologue there does).
  Hand Run (uint32_t Bist, uint64_t Start = kPrologue) {
    Write (kBuffer + AP_EXCHANGE_BLOCK_OFFSET, &Ex, sizeof Ex);
    Hand H;
    uc_hook Hook, StubHook;
    uc_hook_add (Uc, &Hook, UC_HOOK_CODE, (void *) OnEntry, &H, kEntry, kEntry);
    uc_hook_add (Uc, &StubHook, UC_HOOK_CODE, (void *) OnStubInstruction, &Msr, kBuffer,
                 kBuffer + AP_REAL_MODE_SWITCH_OFFSET + AP_REAL_MODE_SWITCH_SIZE - 1);
    uc_hook StartHook;
    uc_hook_add (Uc, &StartHook, UC_HOOK_CODE, (void *) OnBufferStart, &Entry16, kBuffer, kBuffer);
    uint64_t Eax = Bist, Rsp = 0x8E00;
    uc_reg_write (Uc, UC_X86_REG_RBP, &Eax);
    uc_reg_write (Uc, UC_X86_REG_RSP, &Rsp);
    // An exception inside the code ends the run with its vector.
    uc_hook IntHook;
    uc_hook_add (Uc, &IntHook, UC_HOOK_INTR, (void *) +[] (uc_engine *U, uint32_t Vector, void *User) {
      static_cast<Hand *> (User)->Exception = (int) Vector;
      uc_emu_stop (U);
    }, &H, 1, 0);
    uc_err Err = uc_emu_start (Uc, Start, 0xFFFFFFFF, 0, 2000);
    EXPECT_EQ (Err, UC_ERR_OK) << uc_strerror (Err);
    uint64_t Rip = Reg (Uc, UC_X86_REG_RIP);
    uint8_t Byte = 0;
    uc_mem_read (Uc, Rip - 1, &Byte, 1);
    H.Halted = !H.Reached && Byte == 0xF4;
    uc_hook_del (Uc, Hook);
    uc_hook_del (Uc, StubHook);
    uc_hook_del (Uc, StartHook);
    uc_hook_del (Uc, IntHook);
    EXPECT_EQ (H.Exception, -1) << "exception vector";
    return H;
  }
};

TEST_F (ApStartup, TheFirstWakeUpReachesLongModeAndTakesTheNextIndexAndItsStack) {
  Ex.ApIndex = 2;  // two APs came before this one
  Ex.EnableExecuteDisable = 1;
  Hand H = Run (0xB157);
  ASSERT_TRUE (H.Reached);
  EXPECT_EQ (H.Rcx, kBuffer + AP_EXCHANGE_BLOCK_OFFSET);
  EXPECT_EQ (H.Rdx, 3u) << "the index after the ones taken";
  uint64_t Top = kStacks + AP_STACK_SIZE * 4;
  EXPECT_EQ (H.Rsp, Top - 8 - 40 - 8) << "BIST, home space, return address";
  EXPECT_EQ (Read<uint64_t> (Top - 8) & 0xFFFFFFFF, 0xB157u) << "the BIST below the stack top";
  EXPECT_EQ (H.Cr0 & 0x80000001u, 0x80000001u);
  EXPECT_NE (H.Cr4 & 0x20, 0u);
  EXPECT_EQ (H.Cr3, kPml4);
  // The emulated processor has no NX feature, so EFER.NXE cannot be seen here.
  EXPECT_EQ (H.Efer & 0x500, 0x500u) << "LME and LMA";
  EXPECT_EQ (H.Cs, 0x18u);
  EXPECT_EQ (H.Ds, 0x08u);
  auto Back = Read<MP_CPU_EXCHANGE_INFO> (kBuffer + AP_EXCHANGE_BLOCK_OFFSET);
  EXPECT_EQ (+Back.ApIndex, 3u);
  EXPECT_EQ (+Back.NumApsExecuting, 1u);
}

TEST_F (ApStartup, LaterWakeUpsFindTheirStackByApicId) {
  // Unicorn's processor reports APIC ID 0 and no leaf 0xB topology; its
  // entry is the third.
  uint32_t Apic = (EmulatedCpuid (1).second >> 24) & 0xFF;
  CPU_INFO_IN_HOB Info[3] = {{Apic + 5, Apic + 5, 0, 0x111000}, {Apic + 7, Apic + 7, 0, 0x122000},
                             {Apic, Apic, 0, 0x1C0000}};
  Write (kCpuInfo, Info, sizeof Info);
  Ex.InitFlag = ApInitDone;
  Hand H = Run (0);
  ASSERT_TRUE (H.Reached);
  EXPECT_EQ (H.Rdx, 2u);
  EXPECT_EQ (H.Rsp, 0x1C0000u - 8 - 40 - 8);
  auto Back = Read<MP_CPU_EXCHANGE_INFO> (kBuffer + AP_EXCHANGE_BLOCK_OFFSET);
  EXPECT_EQ (+Back.NumApsExecuting, 0u) << "only the first wake-up counts in";
}

TEST_F (ApStartup, TheAddressMapNamesTheFixedOffsets) {
  MP_ASSEMBLY_ADDRESS_MAP Map{};
  AsmGetAddressMap (&Map);
  EXPECT_EQ (Map.RendezvousFunnelAddress, ApStartupCode);
  EXPECT_EQ (Map.ModeEntryOffset, 0xA7u);
  EXPECT_EQ (Map.ModeTransitionOffset, 0x41u);
  EXPECT_EQ (Map.RendezvousFunnelSize, 0x255u);
  EXPECT_EQ (Map.SwitchToRealOffset, 0x255u);
  EXPECT_EQ (Map.SwitchToRealSize, 0x98u);
  EXPECT_EQ (ApStartupCode[0], 0x66) << "the start-up code opens with a 32-bit move in real mode";
}

// --- SEV-ES ---------------------------------------------------------------

TEST_F (ApStartup, TheFirstWakeUpUnderSevEsTakesTheGhcbOfItsIndex) {
  Ex.ApIndex = 2;
  Ex.SevEsIsEnabled = 1;
  Ex.GhcbBase = 0x7000000;
  Hand H = Run (0);
  ASSERT_TRUE (H.Reached);
  EXPECT_EQ (H.Rdx, 3u);
  ASSERT_EQ (Msr.Writes.size (), 1u);
  EXPECT_EQ (Msr.Writes[0], 0x7000000u + 3 * 0x2000) << "two pages per processor";
  EXPECT_TRUE (Msr.Requests.empty ());
}

class ApResetHold : public ApStartup {
 protected:
  static constexpr uint64_t kResetStack = 0x9E000;
  void SetUp () override {
    ApStartup::SetUp ();
    Write (kPrologue, LongModePrologue, LongModePrologueEnd - LongModePrologue);
    uint64_t Args[] = {kBuffer, 0x20, 0x10, kResetStack, kBuffer + AP_REAL_MODE_SWITCH_OFFSET};
    Write (0x8E80, Args, sizeof Args);
    Ex.InitFlag = ApInitDone;
    Ex.SevEsIsEnabled = 1;
    Msr.Value = 0xABC000;  // this AP's GHCB
    CPU_INFO_IN_HOB Info[3] = {{5, 5, 0, 0x111000}, {2, 2, 0, 0x122000}, {7, 7, 0, 0x1C0000}};
    Write (kCpuInfo, Info, sizeof Info);
  }
};

// From long mode to real mode at the buffer's start, then the whole start-up
// code again, asking the hypervisor for the APIC ID.
TEST_F (ApResetHold, TheWakeUpReturnsThroughRealModeToTheStartUpCode) {
  Msr.Leaf0bEdx = 7;
  Hand H = Run (0);
  ASSERT_TRUE (Entry16.Seen);
  EXPECT_EQ (Entry16.Cs, kBuffer >> 4);
  EXPECT_EQ (Entry16.Cr0 & 0x80000001u, 0u) << "no paging, no protection";
  EXPECT_EQ (Entry16.Efer & 0x500, 0u) << "long mode left";
  EXPECT_EQ (Entry16.Eflags & 0x200, 0u) << "interrupts off";
  EXPECT_EQ ((uint32_t) Entry16.Edx, EmulatedCpuid (1).first) << "the processor signature, as after a reset";
  EXPECT_EQ ((uint32_t) Entry16.Eax, 0u) << "a healthy self-test";
  EXPECT_EQ (Entry16.Ss * 16 + (Entry16.Rsp & 0xFFFF), kResetStack) << "the IRET frame was on the reset stack";

  ASSERT_TRUE (H.Reached);
  EXPECT_EQ (H.Rdx, 2u) << "found by the APIC ID the hypervisor gave";
  EXPECT_EQ (H.Rsp, 0x1C0000u - 8 - 40 - 8);
  EXPECT_EQ (H.Cr0 & 0x80000001u, 0x80000001u);
  EXPECT_EQ (H.Efer & 0x500, 0x500u);
  const std::vector<std::pair<uint32_t, unsigned>> Asked = {{0, 0}, {0xB, 1}, {0xB, 3}};
  EXPECT_EQ (Msr.Requests, Asked);
  EXPECT_EQ (Msr.Value, 0xABC000u) << "the GHCB address put back";
}

TEST_F (ApResetHold, WithoutLeafBTopologyTheApicIdComesFromLeafOne) {
  struct Row {
    const char *Note;
    uint32_t MaxLeaf, Leaf0bEbx;
    std::vector<std::pair<uint32_t, unsigned>> Asked;
  } Rows[] = {
      {"leaf 0xB missing", 4, 1, {{0, 0}, {1, 1}}},
      {"leaf 0xB empty", 0x16, 0, {{0, 0}, {0xB, 1}, {1, 1}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    Msr = GhcbMsr{};
    Msr.Value = 0xABC000;
    Msr.MaxLeaf = R.MaxLeaf;
    Msr.Leaf0bEbx = R.Leaf0bEbx;
    Msr.Leaf1Ebx = 5u << 24;
    Entry16 = RealModeEntry{};
    Hand H = Run (0);
    ASSERT_TRUE (H.Reached);
    EXPECT_EQ (H.Rdx, 0u);
    EXPECT_EQ (H.Rsp, 0x111000u - 8 - 40 - 8);
    EXPECT_EQ (Msr.Requests, R.Asked);
  }
}

TEST_F (ApResetHold, AnAnswerThatIsNotACpuidResponseParksTheAp) {
  Msr.Response = 0x006;
  Hand H = Run (0);
  EXPECT_FALSE (H.Reached);
  EXPECT_TRUE (H.Halted);
  EXPECT_EQ (Msr.Requests.size (), 1u);
}

}  // namespace
