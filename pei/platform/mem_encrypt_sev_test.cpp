// The SEV queries on the processor model presets and with the work area the
// reset-time code leaves.
#include <gtest/gtest.h>

#include "pei/platform/mem_encrypt_sev.h"
#include "platform/machine/machine.h"

namespace {

// Runs each table row on a freshly reset machine: a processor preset and two work area fields go
// in, and four SEV queries are compared with the row. The queries remember their answers, so the
// cached state is cleared before the first one. Afterwards the status MSR is zeroed and one query
// repeated, which must give the same answer without another MSR read.
enum class Cpu { NoSev, Sev, SevEs, BareMetal, SevLeafBelow, SevLeafExact };

struct Row {
  const char *Note;
  Cpu Model;
  uint8_t GuestType;
  uint64_t WorkAreaMask;
  bool Sev, SevEs;
  uint64_t Mask;
};

constexpr uint64_t kCbit47 = 1ull << 47;
constexpr uint64_t kCbit51 = 1ull << 51;

constexpr Row kRows[] = {
  {"no SEV", Cpu::NoSev, 0, 0, false, false, 1},
  {"SEV from CPUID and the MSR", Cpu::Sev, 0, 0, true, false, kCbit47},
  {"SEV-ES from CPUID and the MSR", Cpu::SevEs, 0, 0, true, true, kCbit47},
  {"bare metal never reads the MSR", Cpu::BareMetal, 0, 0, false, false, 1},
  {"highest leaf 0x8000001E stops the check", Cpu::SevLeafBelow, 0, 0, false, false, kCbit47},
  {"highest leaf exactly 0x8000001F allows it", Cpu::SevLeafExact, 0, 0, true, true, kCbit47},
  {"work area of an SEV guest gives the mask", Cpu::SevEs, 1, kCbit51, true, true, kCbit51},
  {"guest type 1 with a zero mask falls back to CPUID", Cpu::Sev, 1, 0, true, false, 0},
};

TEST (MemEncryptSev, StatusAndMaskFollowWorkAreaCpuidAndStatusMsr) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    SevResetCachedState ();
    auto &Model = machine::Current ().Cpu;
    switch (R.Model) {
      case Cpu::NoSev: Model.SetNoSev (); break;
      case Cpu::Sev: Model.SetSev (); break;
      case Cpu::SevEs: Model.SetSevEs (); break;
      case Cpu::BareMetal: Model.SetBareMetal (); break;
      case Cpu::SevLeafBelow:
        Model.SetSevEs ();
        // Only the highest extended leaf differs from the SEV-ES preset, so this row and the next
        // isolate the boundary: 0x8000001E turns both status answers off, while the mask is still
        // bit 47.
        Model.SetLeaf (0x80000000, 0, {0x8000001E, 0, 0, 0});
        break;
      case Cpu::SevLeafExact:
        Model.SetSevEs ();
        Model.SetLeaf (0x80000000, 0, {0x8000001F, 0, 0, 0});
        break;
    }
    auto &Ram = machine::Current ().Memory;
    Ram.Put<uint8_t> (SEV_WORK_AREA_ADDRESS + SEV_WORK_AREA_GUEST_TYPE, R.GuestType);
    Ram.Put<uint64_t> (SEV_WORK_AREA_ADDRESS + SEV_WORK_AREA_ENCRYPTION_MASK, R.WorkAreaMask);
    EXPECT_EQ (MemEncryptSevIsEnabled (), R.Sev);
    EXPECT_EQ (SevEsIsActive (), R.SevEs);
    EXPECT_EQ (SevGetEncryptionMask (), R.Mask);
    // The constant keeps bits 30 to 51, so a C-bit at 47 or 51 passes unchanged and the "no
    // encryption" mask of 1 becomes 0.
    EXPECT_EQ (SevPageTableAddressMask (), R.Mask & 0x000FFFFFC0000000ull);
    // Asked again, the image answers from what it remembered.
    Model.SetMsr (0xC0010131, 0);
    // The count is taken before the repeated query, so a single new read would show.
    size_t Reads = Model.MsrReadLog.size ();
    EXPECT_EQ (MemEncryptSevIsEnabled (), R.Sev);
    EXPECT_EQ (Model.MsrReadLog.size (), Reads);
  }
}

}  // namespace
