// CPU counting against the emulated fw_cfg boot count and the CPU hot-plug
// register block in its legacy and modern forms.
#include <gtest/gtest.h>

#include <memory>

#include "pei/platform/cpu_count.h"
#include "pei/platform/fw_cfg.h"
#include "platform/machine/cpu_hotplug.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"

namespace {

// Runs MaxCpuCountInitialization once per table row on a freshly reset machine, then compares both
// outputs and searches the debug text for the row's message. The row's boot count goes in through
// fw_cfg and its CPU list through an emulated hot-plug block. Both must be in place, and the probe
// run, before the call.
std::string Debug () { return machine::Current ().Debug->Output; }

struct Row {
  const char *Note;
  uint16_t Bridge;
  uint16_t FwCfgBoot;       // key 5
  uint32_t Possible, Present;
  bool Modern, NeverEnds;
  uint16_t Boot;            // results
  uint32_t Max;
  const char *Message;
};

// In the third row three of four CPUs are present, so the walk ends with Present 3 and Possible 4,
// and the 3 replaces the fw_cfg count of 2.
constexpr Row kRows[] = {
  {"q35 -smp 4,maxcpus=8", 0x29C0, 4, 8, 4, true, false, 4, 8, "BootCpuCount=4 mMaxCpuCount=8"},
  {"pc -smp 1", 0x1237, 1, 1, 1, true, false, 1, 1, "BootCpuCount=1 mMaxCpuCount=1"},
  {"boot count differs from the present CPUs", 0x1237, 2, 4, 3, true, false, 3, 4,
   "QEMU v2.7 reset bug: BootCpuCount=2 Present=3"},
  {"legacy interface only", 0x1237, 2, 4, 2, false, false, 2, 2, "modern CPU hotplug interface unavailable"},
  {"no boot count: the default maximum", 0x29C0, 0, 4, 4, true, false, 0, 64, "boot CPU count unavailable"},
  {"registers that never end the list are bounded", 0x29C0, 2, 4, 2, true, true, 2, 2,
   "CPU hotplug registers list more than 65536 CPUs"},
};

TEST (MaxCpuCountInitialization, CountsBootAndPossibleCpusFromFwCfgAndTheHotplugRegisters) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    // The endless row makes 65536 passes of three port accesses each.
    machine::Current ().LogPorts = false;
    machine::Current ().Config->SetCpuCounts (R.FwCfgBoot, R.Possible);
    uint16_t Base = R.Bridge == 0x29C0 ? machine::CpuHotplug::kQ35Base : machine::CpuHotplug::kPcBase;
    auto Hotplug = std::make_shared<machine::CpuHotplug> (Base, R.Possible, R.Present);
    Hotplug->ModernAvailable = R.Modern;
    Hotplug->NeverEnds = R.NeverEnds;
    // The command data at offset 8 is four bytes wide, hence the end at offset 11.
    machine::Current ().MapPorts (Base, Base + 11, Hotplug);
    QemuFwCfgInitialize ();
    // Neither start value is an expected result, so an output left unwritten fails.
    UINT16 Boot = 0xFFFF;
    UINT32 Max = 0;
    MaxCpuCountInitialization (R.Bridge, 64, &Boot, &Max);
    EXPECT_EQ (Boot, R.Boot);
    EXPECT_EQ (Max, R.Max);
    EXPECT_NE (Debug ().find (R.Message), std::string::npos) << Debug ();
    EXPECT_TRUE (machine::Current ().Assertions.empty ());
  }
}

}  // namespace
