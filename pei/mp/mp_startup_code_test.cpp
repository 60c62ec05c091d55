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
extern "C" const uint8_t ResetPrologue[], ResetPrologueEnd[];
__asm__ (
  ".section .rodata\n"
  "ResetPrologue:\n"
  ".code64\n"
  "  lgdt 0x8F00\n"
  "  movl $0x20, %eax\n"
  "  movq %rax, %cr4\n"
  "  movl $0x100000, %eax\n"
  "  movq %rax, %cr3\n"
  "  movl $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  orl $0x100, %eax\n"
  "  wrmsr\n"
  "  movq %cr0, %rax\n"
  "  orl $0x80000001, %eax\n"
  "  movq %rax, %cr0\n"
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
};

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
    // code (for the prologue only).
    uint64_t Gdt[] = {0, 0x00CF93000000FFFFull, 0x00CF9B000000FFFFull, 0x00AF9B000000FFFFull, 0x00009B000000FFFFull};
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

  // Starts the AP as a SIPI with vector 0x9F would, with Bist in EAX.
  Hand Run (uint32_t Bist) {
    Write (kBuffer + AP_EXCHANGE_BLOCK_OFFSET, &Ex, sizeof Ex);
    Hand H;
    uc_hook Hook;
    uc_hook_add (Uc, &Hook, UC_HOOK_CODE, (void *) OnEntry, &H, kEntry, kEntry);
    uint64_t Eax = Bist, Rsp = 0x8E00;
    uc_reg_write (Uc, UC_X86_REG_RBP, &Eax);
    uc_reg_write (Uc, UC_X86_REG_RSP, &Rsp);
    // An exception inside the code ends the run with its vector.
    uc_hook IntHook;
    uc_hook_add (Uc, &IntHook, UC_HOOK_INTR, (void *) +[] (uc_engine *U, uint32_t Vector, void *User) {
      static_cast<Hand *> (User)->Exception = (int) Vector;
      uc_emu_stop (U);
    }, &H, 1, 0);
    uc_err Err = uc_emu_start (Uc, kPrologue, 0xFFFFFFFF, 0, 2000);
    EXPECT_EQ (Err, UC_ERR_OK) << uc_strerror (Err);
    uc_hook_del (Uc, Hook);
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
  uint32_t Apic = 0;
  {
    uc_engine *Probe;
    uc_open (UC_ARCH_X86, UC_MODE_64, &Probe);
    uc_mem_map (Probe, 0, 0x1000, UC_PROT_ALL);
    uint8_t Cpuid[] = {0x0F, 0xA2};
    uc_mem_write (Probe, 0, Cpuid, 2);
    uint64_t One = 1;
    uc_reg_write (Probe, UC_X86_REG_RAX, &One);
    uc_emu_start (Probe, 0, 2, 0, 1);
    uint64_t Ebx = 0;
    uc_reg_read (Probe, UC_X86_REG_RBX, &Ebx);
    Apic = (uint32_t) (Ebx >> 24) & 0xFF;
    uc_close (Probe);
  }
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

}  // namespace
