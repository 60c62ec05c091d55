// An AP's volatile registers on the emulated processor: what is saved and
// put back, the debug registers only where the processor has them, and the
// task register only when it names a task-state descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/hw.h"
#include "pei/mp/mp_lib.h"
#include "platform/machine/machine.h"

namespace {

// Runs the save, restore and selection of volatile registers against the emulated machine. The
// first two tests reset it, plant register values or a descriptor table, call the real functions
// and compare the registers afterwards. The trace shows whether an ltr or a debug register write
// took place at all, so it is cleared just before the restores being counted. The last test only
// compares which saved set is chosen.
constexpr uint64_t kTssBusy = 0x00008B0000000067ull, kTssAvailable = 0x0000890000000067ull;
// Access byte 0x9B has the S bit set, so its type and S bits never match an available TSS, even
// with the busy bit masked off.
constexpr uint64_t kCode64 = 0x00AF9B000000FFFFull;

// Changes only bit 2 of CPUID 1 EDX, the bit HasDebugRegisters tests, and keeps the rest of the
// leaf.
void SetDebugExtensions (bool Present) {
  auto &Cpu = machine::Current ().Cpu;
  machine::CpuModel::Leaf One = Cpu.CpuId (1, 0);
  One.Edx = Present ? (One.Edx | 4u) : (One.Edx & ~4u);
  Cpu.SetLeaf (1, 0, One);
}

size_t Count (const std::string &Event) {
  const auto &T = machine::Current ().Regs.Trace;
  return (size_t) std::count (T.begin (), T.end (), Event);
}

TEST (VolatileRegisters, ComeBackAsSavedWithTheDebugRegistersOnlyWhenAsked) {
  for (bool Debug : {true, false}) {
    SCOPED_TRACE (Debug ? "with debug extensions" : "without");
    machine::Reset ();
    SetDebugExtensions (Debug);
    auto &R = machine::Current ().Regs;
    std::vector<uint64_t> Gdt = {0, kCode64};
    R.Cr0 = 0x80010033;
    R.Cr3 = 0x800000;
    R.Cr4 = 0x668;
    R.Dr[0] = 0x1000;
    R.Dr[7] = 0x401;
    R.Gdtr = {15, (uint64_t) (uintptr_t) Gdt.data ()};
    R.Idtr = {0x1FF, 0x810000};
    CPU_VOLATILE_REGISTERS Saved{};
    SaveVolatileRegisters (&Saved);
    // Without the extensions the save skips the debug fields, so Saved keeps its zero initial
    // value although DR7 held 0x401.
    EXPECT_EQ (Saved.Dr7, Debug ? 0x401u : 0u);

    // What an INIT leaves.
    R.Cr0 = 0x60000010;
    R.Cr3 = 0;
    R.Cr4 = 0;
    R.Dr[0] = 0;
    R.Dr[7] = 0x400;
    R.Gdtr = {};
    R.Idtr = {};
    R.Trace.clear ();
    RestoreVolatileRegisters (&Saved, FALSE);
    EXPECT_EQ (R.Cr0, 0x80010033u);
    EXPECT_EQ (R.Cr3, 0x800000u);
    EXPECT_EQ (R.Cr4, 0x668u);
    EXPECT_EQ (R.Gdtr.Base, (uint64_t) (uintptr_t) Gdt.data ());
    EXPECT_EQ (R.Idtr.Limit, 0x1FF);
    EXPECT_EQ (R.Dr[7], 0x400u) << "not asked for";
    EXPECT_EQ (Count ("ltr"), 0u) << "TR 0 names no task";
    RestoreVolatileRegisters (&Saved, TRUE);
    EXPECT_EQ (R.Dr[0], Debug ? 0x1000u : 0u);
    EXPECT_EQ (R.Dr[7], Debug ? 0x401u : 0x400u);
    // The trace spans both restores, so a count of one also proves that the first restore wrote no
    // DR7.
    EXPECT_EQ (Count ("dr7"), Debug ? 1u : 0u);
  }
}

TEST (VolatileRegisters, TheTaskRegisterIsLoadedOnlyForATaskStateDescriptor) {
  struct Row {
    const char *Note;
    std::vector<uint64_t> Gdt;
    uint16_t Tr;
    bool Loaded;
  } Rows[] = {
      {"a busy TSS: the busy bit is cleared first", {0, kCode64, kTssBusy, 0}, 0x10, true},
      {"an available TSS", {0, kCode64, kTssAvailable, 0}, 0x10, true},
      {"a code descriptor", {0, kCode64, kCode64, 0}, 0x10, false},
      {"a TSS not present", {0, kCode64, kTssBusy & ~(1ull << 47), 0}, 0x10, false},
      {"a 16-byte descriptor past the limit", {0, kCode64, kTssBusy}, 0x10, false},
      {"the null selector", {0, kCode64, kTssBusy, 0}, 0x3, false},
  };
  // Not const, because the restore clears the busy bit in the row's own table.
  for (Row &Rw : Rows) {
    SCOPED_TRACE (Rw.Note);
    machine::Reset ();
    auto &R = machine::Current ().Regs;
    CPU_VOLATILE_REGISTERS Saved{};
    SaveVolatileRegisters (&Saved);
    // Four entries give limit 31, and 0x10 + 16 = 32 just fits; three give 23, so the same
    // selector is refused.
    Saved.Gdtr = {(UINT16) (Rw.Gdt.size () * 8 - 1), (UINTN) Rw.Gdt.data ()};
    Saved.Tr = Rw.Tr;
    R.Trace.clear ();
    RestoreVolatileRegisters (&Saved, FALSE);
    EXPECT_EQ (Count ("ltr"), Rw.Loaded ? 1u : 0u);
    if (Rw.Loaded) {
      EXPECT_EQ (R.Tr, Rw.Tr);
      EXPECT_EQ (Rw.Gdt[2], kTssAvailable) << "ltr finds it available";
    }
  }
}

TEST (ApVolatileRegisters, AnApTakesItsOwnSetUnlessReInitialisedOrItHasNone) {
  CPU_AP_DATA Cpus[3] = {};
  Cpus[0].VolatileRegisters.Cr3 = 0x1000;  // the boot processor's, saved at the start-up
  Cpus[1].VolatileRegisters.Cr3 = 0x2000;
  CPU_MP_DATA Mp{};
  Mp.CpuData = Cpus;
  Mp.CpuCount = 3;
  Mp.InitFlag = ApInitDone;
  EXPECT_EQ (ApVolatileRegisters (&Mp, 1), &Cpus[1].VolatileRegisters);
  // Entry 2 was left with CR3 zero, which marks a set as never saved.
  EXPECT_EQ (ApVolatileRegisters (&Mp, 2), &Cpus[0].VolatileRegisters) << "never saved";
  Mp.InitFlag = ApInitReconfig;
  EXPECT_EQ (ApVolatileRegisters (&Mp, 1), &Cpus[0].VolatileRegisters);
}

}  // namespace
