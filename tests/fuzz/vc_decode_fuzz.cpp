// The #VC handler's decoder and exit handlers over arbitrary instruction
// bytes.
//
// Input: byte 0 picks the exit code, bytes 1-2 the direction flag and a
// small repeat count, the rest are the instruction.  Checked: the decoder
// never reads past a buffer of exactly the input's size nor decodes more
// than 15 bytes; the handler either skips at most 15 bytes or raises an
// exception, with a well-behaved hypervisor answering every exit.  The one
// assertion the handler keeps for its own code (an MMIO exit from an
// opcode it does not emulate) is allowed.
#include <cstring>
#include <string>
#include <vector>

#include "pei/platform/mem_encrypt_sev.h"
#include "pei/sev/vc_handler.h"
#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kGhcb = 0x200000;
constexpr uint64_t kCode = 0x300000;
constexpr uint64_t kData = 0x310000;
constexpr uint64_t kPml4 = 0x400000;

constexpr uint64_t kExits[] = {SVM_EXIT_DR7_READ, SVM_EXIT_DR7_WRITE, SVM_EXIT_RDTSC, SVM_EXIT_RDPMC,
                               SVM_EXIT_CPUID, SVM_EXIT_INVD, SVM_EXIT_IOIO_PROT, SVM_EXIT_MSR,
                               SVM_EXIT_VMMCALL, SVM_EXIT_RDTSCP, SVM_EXIT_WBINVD, SVM_EXIT_MONITOR,
                               SVM_EXIT_MWAIT, SVM_EXIT_NPF, 0x62};

uint8_t *Ghcb () { return static_cast<uint8_t *> (machine::Current ().Memory.HostPointer (kGhcb, 0x1000)); }

void SetUpGuest () {
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  auto &M = machine::Current ();
  M.Cpu.SetSevEs ();
  SevResetCachedState ();
  M.Cpu.SetMsr (MSR_SEV_ES_GHCB_MSR, kGhcb);
  M.Cpu.SetMsr (0x1B, 0xFEE00900);
  M.Regs.TraceEnabled = false;
  // Every address is a shared 1 GiB page.
  for (uint64_t I = 0; I < 512; ++I) {
    M.Memory.Put<uint64_t> (kPml4 + I * 8, (kPml4 + 0x1000) | 3);
    M.Memory.Put<uint64_t> (kPml4 + 0x1000 + I * 8, (I << 30) | 0x83);
  }
  M.Regs.Cr3 = kPml4;
  M.Regs.VmgExitHandler = [] {
    uint8_t *G = Ghcb ();
    std::memset (G + GHCB_VALID_BITMAP, 0, 16);
    uint64_t Zero = 0;
    std::memcpy (G + GHCB_SW_EXIT_INFO1, &Zero, 8);
    for (UINTN Offset : {GHCB_RAX, GHCB_RBX, GHCB_RCX, GHCB_RDX}) {
      GhcbSetValid (G, Offset);
    }
  };
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t>{4, 0, 0, 0x0F, 0xA2});                    // cpuid
  Out.Add (std::vector<uint8_t>{6, 1, 40, 0xF3, 0x6E});                  // rep outsb, backwards
  Out.Add (std::vector<uint8_t>{13, 0, 0, 0x48, 0x8B, 0x84, 0x8B, 1, 2, 3, 4});  // mov rax, [rbx+rcx*4+disp32]
  Out.Add (std::vector<uint8_t>{13, 0, 0, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0xC7, 0x00, 1, 2});  // past 15 bytes
  Out.Add (std::vector<uint8_t>{1, 0, 0, 0x0F, 0x23, 0xF8});              // mov dr7, rax
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  SetUpGuest ();
  // The decoder alone over exactly the input's bytes.
  std::vector<uint8_t> Bytes (Data, Data + Size);
  VC_INSTRUCTION_DATA Insn;
  if (VcDecodePrefixes (Bytes.data (), Bytes.size (), &Insn) && VcDecodeModRm (&Insn)) {
    (VOID) VcDecodeImmediate (&Insn, 4);
  }
  FUZZ_CHECK (Insn.Length <= Size && Insn.Length <= VC_MAX_INSTRUCTION_LENGTH, "decoded past the bytes");

  if (Size < 3) {
    return 0;
  }
  auto &M = machine::Current ();
  uint8_t Code[VC_MAX_INSTRUCTION_LENGTH] = {};
  std::memcpy (Code, Data + 3, (Size - 3 < sizeof Code) ? Size - 3 : sizeof Code);
  M.Memory.Write (kCode, Code, sizeof Code);
  M.Memory.Put<uint64_t> (kGhcb + 0x1000 + VC_PER_CPU_NESTING, 0);
  EFI_SYSTEM_CONTEXT_X64 C = {};
  C.Rip = kCode;
  C.ExceptionData = kExits[Data[0] % (sizeof kExits / sizeof kExits[0])];
  C.Rflags = (Data[1] & 1) ? 0x402 : 0x2;
  C.Rcx = Data[2] % 64;
  C.Rsi = C.Rdi = kData + 0x1000;
  C.Rax = C.Rbx = C.Rdx = C.Rbp = kData;
  UINTN Type = EXCEPT_X64_VC;
  EFI_STATUS Status = HandleVcException (&Type, &C);
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK (C.Rip > kCode && C.Rip <= kCode + VC_MAX_INSTRUCTION_LENGTH, "skipped a wrong length");
  } else {
    FUZZ_CHECK (Status == EFI_PROTOCOL_ERROR && C.Rip == kCode, "a failure moved RIP");
  }
  if (!M.Assertions.empty ()) {
    std::string Debug = M.Debug->Output;
    FUZZ_CHECK (M.Assertions.size () == 1 && C.ExceptionData == 0 &&
                    Debug.find ("Invalid MMIO opcode") != std::string::npos,
                "an assertion other than the unknown MMIO opcode");
    M.Assertions.clear ();
  }
  return 0;
}
