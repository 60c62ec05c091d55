// Topology from APIC IDs under the CPUID layouts processors report: leaf
// 0xB, the legacy Intel and AMD leaves, none at all, and leaf 0x1F.
#include <gtest/gtest.h>

#include <vector>

#include "pei/mp/cpu_topology.h"
#include "platform/machine/machine.h"

namespace {

using Leaf = machine::CpuModel::Leaf;

// One CPUID answer for the model. Value holds the registers in the order EAX, EBX, ECX, EDX, which
// the rows below rely on.
struct CpuIdEntry {
  uint32_t Function, SubFunction;
  Leaf Value;
};

// EAX is the highest basic leaf, so Max picks the path under test: below 0xB the legacy leaves are
// used, and from 0x1F the extended lookup reads leaf 0x1F itself. The vendor words sit in EBX,
// ECX, EDX order, not the EBX, EDX, ECX order in which the string reads.
constexpr Leaf kIntel0 (uint32_t Max) { return {Max, 0x756E6547, 0x6C65746E, 0x49656E69}; }  // "GenuineIntel"
constexpr Leaf kAmd0 (uint32_t Max) { return {Max, 0x68747541, 0x444D4163, 0x69746E65}; }    // "AuthenticAMD"
// EDX bit 28 of leaf 1. Without it ApicIdToLocation treats the APIC ID as 0 and never asks for the
// field widths.
constexpr uint32_t kHtt = 1u << 28;

struct Row {
  const char *Note;
  std::vector<CpuIdEntry> Leaves;
  uint32_t ApicId;
  uint32_t Package, Core, Thread;
};

// Each ID has bits set above the thread field, so a wrong width shows in the results. In the
// second row 0x35 is 110101 in binary: thread is bit 0 (1), core is bits 1-3 (010, so 2) and
// package is the rest (11, so 3). In the last row 1 logical processor over 64 cores divides to 0
// and is raised to 1, giving no thread bits and six core bits: 0x85 is core 5 of package 2.
const Row kRows[] = {
  {"no multi-threading bit: everything is 0",
   {{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0x00080000, 0, 0}}, {0xB, 0, {1, 2, 0x100, 0}}},
   0x35, 0, 0, 0},
  {"leaf 0xB: one thread bit, core shift 4",
   {{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0x00100000, 0, kHtt}}, {0xB, 0, {1, 2, 0x100, 0}},
    {0xB, 1, {4, 16, 0x201, 0}}, {0xB, 2, {0, 0, 0x002, 0}}},
   0x35, 3, 2, 1},
  {"leaf 0xB with an unknown level before the core level",
   {{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0xB, 0, {2, 4, 0x100, 0}},
    {0xB, 1, {3, 8, 0x301, 0}}, {0xB, 2, {5, 32, 0x202, 0}}, {0xB, 3, {0, 0, 0x003, 0}}},
   0x2F, 1, 3, 3},
  {"leaf 0xB without a core level",
   {{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0xB, 0, {1, 2, 0x100, 0}}, {0xB, 1, {0, 0, 0x001, 0}}},
   0x5, 2, 0, 1},
  {"leaf 0xB present but empty: legacy Intel leaves (8 logical, 4 cores)",
   {{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0x00080000, 0, kHtt}}, {4, 0, {0x0C000000, 0, 0, 0}}},
   0x1B, 3, 1, 1},
  {"legacy AMD leaves (16 logical, 2 threads per core)",
   {{0, 0, kAmd0 (0x10)}, {1, 0, {0xA00F11, 0x00100000, 0, kHtt}}, {0x80000000, 0, {0x8000001E, 0, 0, 0}},
    {0x80000001, 0, {0, 0, 1u << 22, 0}}, {0x80000008, 0, {0, 0, 0x4000, 0}}, {0x8000001E, 0, {0, 0x0100, 0, 0}}},
   0x2D, 2, 6, 1},
  {"AMD without the topology extensions: one core per package",
   {{0, 0, kAmd0 (0x10)}, {1, 0, {0xA00F11, 0x00040000, 0, kHtt}}, {0x80000000, 0, {0x80000008, 0, 0, 0}}},
   0x7, 1, 0, 3},
  {"a model reporting more cores than logical processors",
   {{0, 0, kIntel0 (0x4)}, {1, 0, {0x906EA, 0x00010000, 0, kHtt}}, {4, 0, {0xFC000000, 0, 0, 0}}},
   0x85, 2, 5, 0},
};

void Load (const std::vector<CpuIdEntry> &Leaves) {
  machine::Reset ();
  auto &Cpu = machine::Current ().Cpu;
  Cpu.SetBareMetal ();
  // Set before the entries so that a row can supply its own value. This default is below
  // 0x80000001, so rows without one take no extended leaf into account.
  Cpu.SetLeaf (0x80000000, 0, {0x80000000, 0, 0, 0});
  for (const auto &Entry : Leaves) {
    Cpu.SetLeaf (Entry.Function, Entry.SubFunction, Entry.Value);
  }
}

TEST (ApicIdToLocation, SplitsApicIdsByTheReportedTopology) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    Load (R.Leaves);
    // 99 is not an expected value in any row, so an output left unwritten fails the comparison.
    UINT32 Package = 99, Core = 99, Thread = 99;
    ApicIdToLocation (R.ApicId, &Package, &Core, &Thread);
    EXPECT_EQ (Package, R.Package);
    EXPECT_EQ (Core, R.Core);
    EXPECT_EQ (Thread, R.Thread);
    EXPECT_TRUE (machine::Current ().Assertions.empty ());
  }
}

TEST (ApicIdToLocation, LeafZeroOfAnotherTypeIsAnAssertion) {
  Load ({{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0xB, 0, {1, 2, 0x200, 0}}});
  // Must follow Load, which resets the machine. The call has to return after the failed assertion
  // for the checks below to run.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  ApicIdToLocation (3, nullptr, nullptr, nullptr);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "LevelType == 0x01");
}

// 0x6D is 1101101 in binary. Module and tile inherit the core level's shift of 3, so both are zero
// bits wide and die starts at bit 3.
TEST (ApicIdToExtendedLocation, ExtractsEveryLevelOfLeaf1F) {
  // Thread bit 0, core bits 1-2, no module or tile level, die bits 3-4,
  // package from bit 5.
  Load ({{0, 0, kIntel0 (0x1F)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0x1F, 0, {1, 2, 0x100, 0}},
         {0x1F, 1, {3, 8, 0x201, 0}}, {0x1F, 2, {5, 32, 0x502, 0}}, {0x1F, 3, {0, 0, 0x003, 0}}});
  UINT32 Package = 99, Die = 99, Tile = 99, Module = 99, Core = 99, Thread = 99;
  ApicIdToExtendedLocation (0x6D, &Package, &Die, &Tile, &Module, &Core, &Thread);
  EXPECT_EQ (Thread, 1u);
  EXPECT_EQ (Core, 2u);
  EXPECT_EQ (Module, 0u);
  EXPECT_EQ (Tile, 0u);
  EXPECT_EQ (Die, 1u);
  EXPECT_EQ (Package, 3u);
}

// A highest leaf of 0xB sends the call through ApicIdToLocation, so 0x35 must split as it does in
// the table above.
TEST (ApicIdToExtendedLocation, OlderProcessorsHaveNoDieTileOrModule) {
  Load ({{0, 0, kIntel0 (0xB)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0xB, 0, {1, 2, 0x100, 0}},
         {0xB, 1, {4, 16, 0x201, 0}}});
  UINT32 Package = 99, Die = 99, Tile = 99, Module = 99, Core = 99, Thread = 99;
  ApicIdToExtendedLocation (0x35, &Package, &Die, &Tile, &Module, &Core, &Thread);
  EXPECT_EQ (Package, 3u);
  EXPECT_EQ (Core, 2u);
  EXPECT_EQ (Thread, 1u);
  EXPECT_EQ (Die + Tile + Module, 0u);
}

// The walk stops before the type 9 level's shift of 6 is stored. Package therefore starts at the
// core level's shift: 0x2D >> 3 is 5, whereas a shift of 6 would give 0.
TEST (ApicIdToExtendedLocation, UnknownLevelTypesAreAnAssertionAndEndTheWalk) {
  Load ({{0, 0, kIntel0 (0x1F)}, {1, 0, {0x906EA, 0, 0, kHtt}}, {0x1F, 0, {1, 2, 0x100, 0}},
         {0x1F, 1, {3, 8, 0x201, 0}}, {0x1F, 2, {6, 64, 0x907, 0}}});
  machine::Current ().Asserts = machine::AssertMode::Continue;
  UINT32 Package = 99, Core = 99, Thread = 99;
  ApicIdToExtendedLocation (0x2D, &Package, nullptr, nullptr, nullptr, &Core, &Thread);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  // Being the first entry also shows that the check on the type of level 0 passed.
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "LevelType < (sizeof (Bits) / sizeof ((Bits)[0]))");
  EXPECT_EQ (Thread, 1u);
  EXPECT_EQ (Core, 2u);
  EXPECT_EQ (Package, 5u);
}

}  // namespace
