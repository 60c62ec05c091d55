// SevStatusProbe: decided once per image from the encryption-mask token, or
// from the processor's SEV leaf, then the status MSR.  Each case runs in a
// fresh image, since the answer is remembered.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/base/io_fifo.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/machine/machine.h"

namespace {

enum class Model { NoSev, Sev, SevEs, BareMetal, LowExtendedLeaf };

struct Row {
  const char *Note;
  Model Cpu;
  UINT64 Token5;
  bool Enabled;
  size_t MsrReads;
};

constexpr Row kRows[] = {
  {"mask set: the MSR is read directly", Model::BareMetal, 0x0000800000000000ULL, false, 1},
  {"mask set in an SEV guest", Model::Sev, 0x0000800000000000ULL, true, 1},
  {"SEV guest found through CPUID", Model::Sev, 0, true, 1},
  {"SEV-ES guest", Model::SevEs, 0, true, 1},
  {"no SEV support bit", Model::NoSev, 0, false, 0},
  {"no extended SEV leaf", Model::BareMetal, 0, false, 0},
  {"maximum extended leaf below 0x80000000", Model::LowExtendedLeaf, 0, false, 0},
};

int Probe (const Row &R) {
  machine::Reset ();
  auto &Cpu = machine::Current ().Cpu;
  switch (R.Cpu) {
    case Model::NoSev: Cpu.SetNoSev (); break;
    case Model::Sev: Cpu.SetSev (); break;
    case Model::SevEs: Cpu.SetSevEs (); break;
    case Model::BareMetal: Cpu.SetBareMetal (); Cpu.SetMsr (MSR_SEV_STATUS, 0); break;
    case Model::LowExtendedLeaf:
      Cpu.SetSev ();
      Cpu.SetLeaf (0x80000000, 0, {0x0000000F, 0, 0, 0});
      Cpu.RemoveMsr (MSR_SEV_STATUS);
      break;
  }
  static fake_firmware::Firmware F;
  fake_firmware::Install (F);
  F.Token5 = R.Token5;
  bool First = SevStatusProbe ();
  bool Second = MemEncryptSevProbe ();  // the other name; remembered: no second probe
  if (First != R.Enabled || Second != First) return 1;
  if (Cpu.MsrReadLog.size () != R.MsrReads) return 2;
  if (F.PcdLookups != 1) return 3;
  return 0;
}

TEST (SevStatusProbe, DecidesOncePerImage) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EXIT (std::exit (Probe (R)), testing::ExitedWithCode (0), "");
  }
}

}  // namespace
