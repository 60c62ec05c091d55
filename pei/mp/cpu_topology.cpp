// Topology from APIC IDs.  Leaf 0xB (or 0x1F) gives the shift of each level
// directly; older processors give only the logical processors and cores per
// package, from which the field widths are rounded up to powers of two.
#include "pei/mp/cpu_topology.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"

namespace {

constexpr UINT32 kLevelInvalid = 0;
constexpr UINT32 kLevelSmt = 1;
constexpr UINT32 kLevelCore = 2;

// Bits needed to number Count - 1 (0 for a count of 1).
UINT32 FieldWidth (UINT32 Count) {
  UINT32 Width = 0;
  for (UINT32 Value = Count > 0 ? Count - 1 : 0; Value != 0; Value >>= 1) {
    ++Width;
  }
  return Width;
}

UINT32 MaxBasicLeaf () {
  UINT32 Max = 0;
  CpuIdEx (0, 0, &Max, nullptr, nullptr, nullptr);
  return Max;
}


// Thread and core field widths of the calling processor's package.
VOID TopologyWidths (UINT32 *ThreadBits, UINT32 *CoreBits) {
  *ThreadBits = 0;
  *CoreBits = 0;
  UINT32 Ebx = 0;
  if (MaxBasicLeaf () >= 0xB) {
    CpuIdEx (0xB, 0, nullptr, &Ebx, nullptr, nullptr);
  }
  if ((Ebx & 0xFFFF) != 0) {
    UINT32 Eax = 0, Ecx = 0;
    CpuIdEx (0xB, 0, &Eax, nullptr, &Ecx, nullptr);
    UINT32 LevelType = (Ecx >> 8) & 0xFF;
    ASSERT_AS (LevelType == kLevelSmt, "LevelType == 0x01");
    *ThreadBits = Eax & 0x1F;
    // The core level's shift counts the thread bits too.  Leaf 0xB has at
    // most a few levels; the bound keeps a model that never reports the
    // end from spinning.
    for (UINT32 SubIndex = 1; SubIndex < 256; ++SubIndex) {
      CpuIdEx (0xB, SubIndex, &Eax, nullptr, &Ecx, nullptr);
      LevelType = (Ecx >> 8) & 0xFF;
      if (LevelType == kLevelInvalid) {
        break;
      }
      if (LevelType == kLevelCore) {
        UINT32 Shift = Eax & 0x1F;
        *CoreBits = Shift > *ThreadBits ? Shift - *ThreadBits : 0;
        break;
      }
    }
    return;
  }

  UINT32 Leaf1Ebx = 0;
  CpuIdEx (1, 0, nullptr, &Leaf1Ebx, nullptr, nullptr);
  UINT32 LogicalPerPackage = (Leaf1Ebx >> 16) & 0xFF;
  UINT32 Cores = 1;
  UINT32 MaxExtended = 0, ExtendedEcx = 0;
  CpuIdEx (0x80000000, 0, &MaxExtended, nullptr, nullptr, nullptr);
  if (MaxExtended >= 0x80000001) {
    CpuIdEx (0x80000001, 0, nullptr, nullptr, &ExtendedEcx, nullptr);
  }
  if (StandardSignatureIsAuthenticAmd () && MaxExtended >= 0x8000001E && (ExtendedEcx & (1u << 22)) != 0) {
    UINT32 SizeEcx = 0, UnitEbx = 0;
    CpuIdEx (0x80000008, 0, nullptr, nullptr, &SizeEcx, nullptr);
    CpuIdEx (0x8000001E, 0, nullptr, &UnitEbx, nullptr, nullptr);
    LogicalPerPackage = 1u << ((SizeEcx >> 12) & 0xF);
    Cores = LogicalPerPackage / (((UnitEbx >> 8) & 0xFF) + 1);
  } else if (!StandardSignatureIsAuthenticAmd () && MaxBasicLeaf () >= 4) {
    UINT32 CacheEax = 0;
    CpuIdEx (4, 0, &CacheEax, nullptr, nullptr, nullptr);
    Cores = (CacheEax >> 26) + 1;
  }
  // A model that reports fewer logical processors than cores (or none)
  // would divide by zero or give a negative width.
  if (Cores == 0) {
    Cores = 1;
  }
  UINT32 ThreadsPerCore = LogicalPerPackage / Cores;
  if (ThreadsPerCore == 0) {
    ThreadsPerCore = 1;
  }
  *ThreadBits = FieldWidth (ThreadsPerCore);
  *CoreBits = FieldWidth (Cores);
}

UINT32 Field (UINT32 ApicId, UINT32 Shift, UINT32 Width) {
  if (Shift >= 32) {
    return 0;
  }
  UINT32 Value = ApicId >> Shift;
  return Width >= 32 ? Value : Value & ((1u << Width) - 1);
}

}  // namespace

BOOLEAN StandardSignatureIsAuthenticAmd (VOID) {
  UINT32 Ebx = 0, Ecx = 0, Edx = 0;
  CpuIdEx (0, 0, nullptr, &Ebx, &Ecx, &Edx);
  return Ebx == 0x68747541 && Edx == 0x69746E65 && Ecx == 0x444D4163;  // "AuthenticAMD"
}

VOID ApicIdToLocation (UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread) {
  UINT32 Edx = 0;
  CpuIdEx (1, 0, nullptr, nullptr, nullptr, &Edx);
  UINT32 ThreadBits = 0, CoreBits = 0;
  if ((Edx & (1u << 28)) != 0) {
    TopologyWidths (&ThreadBits, &CoreBits);
  } else {
    ApicId = 0;  // one logical processor per package: every field is 0
  }
  if (Thread != nullptr) {
    *Thread = Field (ApicId, 0, ThreadBits);
  }
  if (Core != nullptr) {
    *Core = Field (ApicId, ThreadBits, CoreBits);
  }
  if (Package != nullptr) {
    *Package = Field (ApicId, ThreadBits + CoreBits, 32);
  }
}

VOID ApicIdToExtendedLocation (UINT32 ApicId, UINT32 *Package, UINT32 *Die, UINT32 *Tile, UINT32 *Module,
                               UINT32 *Core, UINT32 *Thread) {
  if (MaxBasicLeaf () < 0x1F) {
    ApicIdToLocation (ApicId, Package, Core, Thread);
    UINT32 *Zeroed[3] = {Die, Tile, Module};
    for (UINT32 *Zero : Zeroed) {
      if (Zero != nullptr) {
        *Zero = 0;
      }
    }
    return;
  }
  // Shift of each level type: 1 thread (SMT), 2 core, 3 module, 4 tile,
  // 5 die, 6 die group (folded into the package).
  UINT32 Bits[7] = {0};
  BOOLEAN Seen[7] = {FALSE};
  for (UINT32 Index = 0; Index < 256; ++Index) {
    UINT32 Eax = 0, Ecx = 0;
    CpuIdEx (0x1F, Index, &Eax, nullptr, &Ecx, nullptr);
    UINT32 LevelType = (Ecx >> 8) & 0xFF;
    if (LevelType == kLevelInvalid) {
      break;
    }
    ASSERT_AS ((Index != 0) || (LevelType == 0x01), "(Index != 0) || (LevelType == 0x01)");
    ASSERT_AS (LevelType < (sizeof (Bits) / sizeof ((Bits)[0])), "LevelType < (sizeof (Bits) / sizeof ((Bits)[0]))");
    if (LevelType >= 7) {
      break;  // an assertion that returned: the levels above are unknown
    }
    Bits[LevelType] = Eax & 0x1F;
    Seen[LevelType] = TRUE;
  }
  // A level the processor does not report is zero bits wide.
  for (UINT32 Level = 2; Level < 7; ++Level) {
    if (!Seen[Level] || Bits[Level] < Bits[Level - 1]) {
      Bits[Level] = Bits[Level - 1];
    }
  }
  UINT32 *Out[6] = {Thread, Core, Module, Tile, Die, nullptr};
  UINT32 Low = 0;
  for (UINT32 Level = 1; Level < 6; ++Level) {
    if (Out[Level - 1] != nullptr) {
      *Out[Level - 1] = Field (ApicId, Low, Bits[Level] - Low);
    }
    Low = Bits[Level];
  }
  if (Package != nullptr) {
    *Package = Field (ApicId, Bits[6], 32);
  }
}
