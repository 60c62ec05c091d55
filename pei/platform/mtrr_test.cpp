// The MTRR library: the calculation over generated range lists against a
// greedy power-of-two decomposition and a per-page model of the MTRRs'
// precedence, and the set-attribute worker on the processor model's MSRs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/hw.h"
#include "pei/platform/mtrr.h"
#include "platform/machine/machine.h"

namespace {

constexpr uint64_t kPage = 0x1000;

// The type the MTRRs give Address over DefaultType: UC wins, then WT over
// WB; other overlaps do not occur in a valid set.
uint32_t ModelType (const std::vector<MTRR_MEMORY_RANGE> &Mtrrs, uint32_t DefaultType, uint64_t Address) {
  unsigned Bits = 0;
  for (auto &M : Mtrrs) {
    if (Address >= M.BaseAddress && Address - M.BaseAddress < M.Length) Bits |= 1u << M.Type;
  }
  if (Bits == 0) return DefaultType;
  if (Bits & 1) return CacheUncacheable;
  if ((Bits & (1u << CacheWriteThrough)) && (Bits & ~((1u << CacheWriteThrough) | (1u << CacheWriteBack))) == 0)
    return CacheWriteThrough;
  EXPECT_EQ (__builtin_popcount (Bits), 1) << "overlap of types without a precedence at " << std::hex << Address;
  return __builtin_ctz (Bits);
}

// One MTRR per aligned power-of-two piece of every range that is not of the
// default type.
size_t Greedy (const std::vector<MTRR_MEMORY_RANGE> &Ranges, uint32_t DefaultType) {
  size_t Count = 0;
  for (auto &R : Ranges) {
    if (R.Type == DefaultType) continue;
    uint64_t Base = R.BaseAddress, End = R.BaseAddress + R.Length;
    while (Base < End) {
      uint64_t Size = Base == 0 ? (1ull << 63) : (Base & (~Base + 1));
      while (Size > End - Base) Size >>= 1;
      Base += Size;
      ++Count;
    }
  }
  return Count;
}

// Random ranges over [0, Space): a few typed ranges on page boundaries,
// neighbours of one type merged.
std::vector<MTRR_MEMORY_RANGE> Generate (std::mt19937_64 &Random, uint64_t Space, uint32_t DefaultType) {
  static const uint32_t kTypes[] = {CacheUncacheable, CacheWriteThrough, CacheWriteBack, CacheWriteCombining,
                                    CacheWriteProtected};
  std::vector<MTRR_MEMORY_RANGE> Ranges = {{0, Space, DefaultType}};
  size_t Count = 1;
  Ranges.resize (64);
  unsigned Changes = 1 + Random () % 5;
  for (unsigned i = 0; i < Changes; ++i) {
    uint64_t A = (Random () % (Space / kPage)) * kPage, B = (Random () % (Space / kPage)) * kPage;
    if (A == B) continue;
    if (A > B) std::swap (A, B);
    // Mostly the WB/WT/UC family, as firmware sets them.
    uint32_t Type = (Random () % 4 != 0) ? kTypes[Random () % 3] : kTypes[Random () % 5];
    if (MtrrRangeListSetType (Ranges.data (), Ranges.size (), &Count, A, B - A, Type) == RETURN_OUT_OF_RESOURCES)
      break;
  }
  Ranges.resize (Count);
  return Ranges;
}

TEST (MtrrRangesToVariableMtrrs, NeverNeedsMoreThanTheGreedyBaselineAndGivesEveryPageItsType) {
  constexpr uint64_t kSpace = 1ull << 28;
  std::mt19937_64 Random (2122);
  size_t Lists = 0, Better = 0;
  for (unsigned Round = 0; Round < 120; ++Round) {
    uint32_t DefaultType = (Round % 3 == 0) ? CacheUncacheable : CacheWriteBack;
    auto Ranges = Generate (Random, kSpace, DefaultType);
    auto Work = Ranges;
    std::vector<uint8_t> Scratch (MTRR_SCRATCH_SIZE);
    UINTN ScratchSize = Scratch.size ();
    std::vector<MTRR_MEMORY_RANGE> Mtrrs (256);
    UINTN Count = 0;
    RETURN_STATUS Status = MtrrRangesToVariableMtrrs (Work.data (), Work.size (), DefaultType, kSpace, Scratch.data (),
                                                      &ScratchSize, Mtrrs.data (), Mtrrs.size (), &Count);
    if (Status == RETURN_BUFFER_TOO_SMALL) continue;  // too many pieces for the scratch area
    ASSERT_EQ (Status, RETURN_SUCCESS) << Round;
    Mtrrs.resize (Count);
    SCOPED_TRACE (Round);
    size_t Baseline = Greedy (Ranges, DefaultType);
    EXPECT_LE (Count, Baseline);
    Better += Count < Baseline;
    for (auto &M : Mtrrs) {
      EXPECT_NE (M.Length, 0u);
      EXPECT_EQ (M.Length & (M.Length - 1), 0u) << "MTRR lengths are powers of two";
      EXPECT_EQ (M.BaseAddress & (M.Length - 1), 0u) << "MTRRs are aligned to their length";
    }
    for (auto &R : Ranges) {
      for (uint64_t A = R.BaseAddress; A < R.BaseAddress + R.Length; A += kPage) {
        ASSERT_EQ (ModelType (Mtrrs, DefaultType, A), R.Type) << std::hex << A;
      }
    }
    ++Lists;
  }
  EXPECT_GE (Lists, 100u);
  EXPECT_GE (Better, 1u) << "subtractive solutions beat the greedy split somewhere";
}

// The processor model with MTRRs in their reset state, default WB enabled.
void MtrrMachine (unsigned Count) {
  machine::Reset ();
  machine::Current ().Cpu.AddMtrrs (Count, 40);
  machine::Current ().Cpu.SetMsr (MSR_MTRR_DEF_TYPE, 0xC00 | CacheWriteBack);
}

uint64_t Msr (uint32_t Index) { return machine::Current ().Cpu.ReadMsr (Index); }

struct Variable {
  uint64_t Base, Mask;
  bool operator== (const Variable &) const = default;
};

std::vector<Variable> ValidVariables (unsigned Count) {
  std::vector<Variable> Out;
  for (unsigned i = 0; i < Count; ++i) {
    if (Msr (0x201 + 2 * i) & 0x800) Out.push_back ({Msr (0x200 + 2 * i), Msr (0x201 + 2 * i)});
  }
  return Out;
}

TEST (MtrrSetMemoryAttribute, UncachedLegacyVideoTouchesOnlyFixedRegistersTwoToTen) {
  MtrrMachine (8);
  for (uint32_t M : {0x250u, 0x258u, 0x259u, 0x268u, 0x26Fu}) machine::Current ().Cpu.SetMsr (M, 0x0606060606060606);
  ASSERT_EQ (MtrrSetMemoryAttribute (0xA0000, 0x60000, CacheUncacheable), RETURN_SUCCESS);
  EXPECT_EQ (Msr (0x250), 0x0606060606060606u);
  EXPECT_EQ (Msr (0x258), 0x0606060606060606u);
  EXPECT_EQ (Msr (0x259), 0u);
  EXPECT_EQ (Msr (0x268), 0u);
  EXPECT_EQ (Msr (0x26F), 0u);
  EXPECT_TRUE (ValidVariables (8).empty ());
  EXPECT_EQ (Msr (MSR_MTRR_DEF_TYPE), 0xC06u);
}

TEST (MtrrSetMemoryAttribute, UncachedHolesBelowFourGiBNeedOneVariableMtrr) {
  struct Row {
    uint64_t Base;
    Variable Expected;
  } Rows[] = {
    {0xC0000000, {0xC0000000, 0xFFC0000800}},  // 1 GiB
    {0xE0000000, {0xE0000000, 0xFFE0000800}},  // 512 MiB
  };
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Base);
    MtrrMachine (8);
    ASSERT_EQ (MtrrSetMemoryAttribute (R.Base, 0x100000000 - R.Base, CacheUncacheable), RETURN_SUCCESS);
    EXPECT_EQ (ValidVariables (8), std::vector<Variable> ({R.Expected}));
    // The same request again changes nothing and writes nothing.
    machine::Current ().Regs.Trace.clear ();
    ASSERT_EQ (MtrrSetMemoryAttribute (R.Base, 0x100000000 - R.Base, CacheUncacheable), RETURN_SUCCESS);
    EXPECT_TRUE (machine::Current ().Regs.Trace.empty ());
  }
}

TEST (MtrrSetMemoryAttribute, CachesAreOffAroundTheWritesAndComeBackAfter) {
  MtrrMachine (8);
  machine::Current ().Regs.InterruptsEnabled = true;
  ASSERT_EQ (MtrrSetMemoryAttribute (0x80000000, 0x80000000, CacheUncacheable), RETURN_SUCCESS);
  auto &Trace = machine::Current ().Regs.Trace;
  std::vector<std::string> Expected = {"cli", "cr0", "wbinvd", "cr4", "cr3", "cr3", "wbinvd", "cr0", "cr4", "sti"};
  EXPECT_EQ (Trace, Expected);
  EXPECT_EQ (machine::Current ().Regs.Cr0 & (CR0_CD | CR0_NW), 0u);
  EXPECT_TRUE (machine::Current ().Regs.InterruptsEnabled);
}

TEST (MtrrSetMemoryAttribute, RefusesWhatTheRegistersCannotHoldAndChangesNothing) {
  // A base inside a 16 KiB unit of register 0x259.
  MtrrMachine (8);
  EXPECT_EQ (MtrrSetMemoryAttribute (0xA1000, 0x1000, CacheUncacheable), RETURN_UNSUPPORTED);
  EXPECT_EQ (Msr (0x259), 0u);
  // Not page aligned, beyond the address width.
  EXPECT_EQ (MtrrSetMemoryAttribute (0x100800, 0x1000, CacheUncacheable), RETURN_UNSUPPORTED);
  EXPECT_EQ (MtrrSetMemoryAttribute (1ull << 40, 0x1000, CacheUncacheable), RETURN_UNSUPPORTED);
  // Four variable MTRRs leave two to the firmware: three scattered holes
  // need three.
  MtrrMachine (4);
  ASSERT_EQ (MtrrSetMemoryAttribute (0x10000000, 0x1000, CacheUncacheable), RETURN_SUCCESS);
  ASSERT_EQ (MtrrSetMemoryAttribute (0x20000000, 0x1000, CacheUncacheable), RETURN_SUCCESS);
  auto Before = ValidVariables (4);
  machine::Current ().Regs.Trace.clear ();
  EXPECT_EQ (MtrrSetMemoryAttribute (0x30000000, 0x1000, CacheUncacheable), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ (ValidVariables (4), Before);
  EXPECT_TRUE (machine::Current ().Regs.Trace.empty ());
  // A processor without MTRRs (CPUID 1 EDX bit 12 clear) is never asked
  // for the MSRs.
  machine::Reset ();
  machine::Current ().Cpu.SetLeaf (1, 0, {0x00A00F11, 0, 0x80000000, 0x178BFBFF & ~0x1000u});
  EXPECT_FALSE (MtrrQuerySupport ());
  EXPECT_EQ (MtrrSetMemoryAttribute (0xC0000000, 0x40000000, CacheUncacheable), RETURN_UNSUPPORTED);
}

TEST (MtrrReadAll, ReadsAndWritesTheWholeStateBack) {
  MtrrMachine (8);
  ASSERT_EQ (MtrrVariableCount (), 8u);
  ASSERT_EQ (MtrrSetMemoryAttribute (0xC0000000, 0x40000000, CacheUncacheable), RETURN_SUCCESS);
  ASSERT_EQ (MtrrSetMemoryAttribute (0, 0xA0000, CacheWriteBack), RETURN_SUCCESS);
  MTRR_SETTINGS Settings{};
  MtrrReadAll (&Settings);
  EXPECT_EQ (Settings.Fixed.Mtrr[0], 0x0606060606060606u);
  EXPECT_EQ (Settings.MtrrDefType, 0xC06u);
  // Another processor gets the same state.
  MtrrMachine (8);
  MtrrWriteAll (&Settings);
  MTRR_SETTINGS Copy{};
  MtrrReadAll (&Copy);
  EXPECT_EQ (std::memcmp (&Copy, &Settings, sizeof Copy), 0);
  // The effective ranges: WB below 640 KiB, UC to 1 MiB, WB, UC from 3 GiB.
  MTRR_MEMORY_RANGE Ranges[0x99];
  UINTN Count = 0;
  ASSERT_EQ (MtrrSettingsToRanges (&Settings, 8, Ranges, 0x99, &Count), RETURN_SUCCESS);
  ASSERT_EQ (Count, 5u);
  EXPECT_EQ (Ranges[1].BaseAddress, 0xA0000u);
  EXPECT_EQ (Ranges[3].BaseAddress, 0xC0000000u);
  EXPECT_EQ (Ranges[3].Type, (UINT32) CacheUncacheable);
  EXPECT_EQ (Ranges[4].Type, (UINT32) CacheWriteBack);
}

TEST (MtrrRangeListSetType, SplitsMergesAndRefusesPastItsCapacity) {
  MTRR_MEMORY_RANGE R[4] = {{0, 0x10000, 6}};
  UINTN Count = 1;
  ASSERT_EQ (MtrrRangeListSetType (R, 4, &Count, 0x4000, 0x2000, 0), RETURN_SUCCESS);
  ASSERT_EQ (Count, 3u);
  EXPECT_EQ (R[1].BaseAddress, 0x4000u);
  EXPECT_EQ (R[2].BaseAddress, 0x6000u);
  EXPECT_EQ (R[2].Type, 6u);
  EXPECT_EQ (MtrrRangeListSetType (R, 4, &Count, 0x4000, 0x1000, 0), RETURN_ALREADY_STARTED);
  ASSERT_EQ (MtrrRangeListSetType (R, 4, &Count, 0x6000, 0xA000, 0), RETURN_SUCCESS);  // joins its left neighbour
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (R[1].Length, 0xC000u);
  ASSERT_EQ (MtrrRangeListSetType (R, 4, &Count, 0x5000, 0x1000, 4), RETURN_SUCCESS);
  EXPECT_EQ (Count, 4u);
  EXPECT_EQ (MtrrRangeListSetType (R, 4, &Count, 0x8000, 0x1000, 5), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ (Count, 4u);
}

}  // namespace
