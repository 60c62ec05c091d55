// The variable-MTRR calculation: range lists, and the search for the
// fewest MTRRs that give every range its type.
//
// Each block that one power-of-two MTRR could cover is cut into aligned
// pieces (vertices); an edge between two vertices is one MTRR, and the
// shortest path from the block's first vertex to its last is the MTRR set.
// A subtractive edge is a large MTRR of the weakest type in its span with
// smaller MTRRs of stronger types on top (UC beats everything, WT beats WB).
#include "foundation/debug/debug.h"
#include "pei/platform/mtrr.h"

namespace {

constexpr UINT8 kInfinite = 0xFF;
constexpr UINTN kVertexLimit = MTRR_SCRATCH_SIZE / 32;

struct MTRR_LIB_ADDRESS {
  UINT64 Address;
  UINT64 Alignment;
  UINT64 Length;
  UINT8 Type : 7;
  UINT8 Visited : 1;
  UINT8 Weight;
  UINT16 Previous;
  UINT32 Reserved;
};
static_assert (sizeof (MTRR_LIB_ADDRESS) == 32);

UINT64 LowestBit (UINT64 Value) { return Value & (~Value + 1); }

UINT64 HighestPowerOfTwoAtMost (UINT64 Value) {
  return Value == 0 ? 0 : (1ULL << (63 - __builtin_clzll (Value)));
}

BOOLEAN IsPowerOfTwo (UINT64 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The largest MTRR that can start at Address.
UINT64 BiggestAlignment (UINT64 Address, UINT64 A0) { return Address == 0 ? A0 : LowestBit (Address); }

// The numerically highest type in a set of type bits: the weakest of the
// types, the one a covering MTRR takes.
UINT8 WeakestType (UINT8 TypeBits) {
  ASSERT_AS (TypeBits != 0, "TypeBits != 0");
  return (UINT8) (TypeBits == 0 ? 0 : 7 - __builtin_clz ((UINT32) TypeBits << 24));
}

// A loop rather than the builtin: without a popcount instruction the
// compiler calls a runtime helper no image links.
UINT8 CountBits (UINT8 Bits) {
  UINT8 Count = 0;
  for (; Bits != 0; Bits &= (UINT8) (Bits - 1)) {
    Count++;
  }
  return Count;
}

// Working state of one block's calculation.
struct GRAPH {
  MTRR_LIB_ADDRESS *V;
  UINT8 *W;  // Count x Count: W[i][j] (i < j) mandatory, W[j][i] optional
  UINTN Count;
  UINT32 DefaultType;
  MTRR_MEMORY_RANGE *Mtrrs;
  UINTN Capacity;
  UINTN *MtrrCount;

  UINT8 &M (UINTN From, UINTN To) { return W[From * Count + To]; }
  UINT8 &O (UINTN From, UINTN To) { return W[To * Count + From]; }

  UINT8 TypesIn (UINTN Start, UINTN Stop) {
    UINT8 Bits = 0;
    for (UINTN Index = Start; Index < Stop; Index++) {
      Bits |= (UINT8) (1u << V[Index].Type);
    }
    return Bits;
  }

  RETURN_STATUS Append (UINT64 Base, UINT64 Length, UINT32 Type) {
    if (*MtrrCount >= Capacity) {
      return RETURN_OUT_OF_RESOURCES;
    }
    Mtrrs[*MtrrCount] = {Base, Length, Type};
    (*MtrrCount)++;
    return RETURN_SUCCESS;
  }

  VOID ShortestPath (UINTN Start, UINTN Stop, BOOLEAN IncludeOptional);
  RETURN_STATUS Subtractive (UINTN Start, UINTN Stop, UINT8 TypeBits, UINT8 TypeCount, BOOLEAN Emit);
  RETURN_STATUS EmitPath (UINTN Start, UINTN Stop, BOOLEAN IncludeOptional, UINT32 SubtractiveType,
                          UINT8 PrecedentBits);
};

// Least-MTRR search from Start to Stop (8-bit weights; edges run forward).
VOID GRAPH::ShortestPath (UINTN Start, UINTN Stop, BOOLEAN IncludeOptional) {
  for (UINTN Index = Start; Index <= Stop; Index++) {
    V[Index].Visited = 0;
    UINTN Weight = M (Start, Index);
    if (IncludeOptional && M (Start, Index) != kInfinite) {
      Weight += O (Start, Index);
      ASSERT_AS (Weight >= O (Start, Index), "Vertices[Index].Weight >= Optional");
    }
    V[Index].Weight = (UINT8) (Weight > kInfinite ? kInfinite : Weight);
    V[Index].Previous = (UINT16) Start;
  }
  V[Start].Weight = 0;
  V[Start].Visited = 1;
  UINTN Current = Start;
  while (!V[Stop].Visited) {
    for (UINTN Index = Current + 1; Index <= Stop; Index++) {
      if (V[Index].Visited || M (Current, Index) == kInfinite) {
        continue;
      }
      UINTN Weight = (UINTN) V[Current].Weight + M (Current, Index) + (IncludeOptional ? O (Current, Index) : 0);
      if (Weight <= V[Index].Weight) {
        V[Index].Weight = (UINT8) Weight;
        V[Index].Previous = (UINT16) Current;
      }
    }
    UINTN Next = Stop + 1;
    for (UINTN Index = Start + 1; Index <= Stop; Index++) {
      if (!V[Index].Visited && (Next > Stop || V[Index].Weight < V[Next].Weight)) {
        Next = Index;
      }
    }
    if (Next > Stop) {
      break;  // cannot happen: every adjacent pair has an edge
    }
    V[Next].Visited = 1;
    Current = Next;
  }
}

// Walks the path found back from Stop.  At the top level each edge is one
// MTRR of the weakest type in its span (none when that is the default) and
// a subtractive edge adds its inner MTRRs; inside a subtractive stretch an
// edge spanning pieces takes the precedent set's weakest type.
RETURN_STATUS GRAPH::EmitPath (UINTN Start, UINTN Stop, BOOLEAN IncludeOptional, UINT32 SubtractiveType,
                               UINT8 PrecedentBits) {
  RETURN_STATUS Status = RETURN_SUCCESS;
  for (UINTN To = Stop; To != Start && !RETURN_ERROR (Status);) {
    UINTN From = V[To].Previous;
    UINT64 Base = V[From].Address;
    UINT64 Length = V[To].Address - Base;
    if (!IncludeOptional) {
      UINT8 Weakest = WeakestType (TypesIn (From, To));
      if (M (From, To) != 0 && Weakest != DefaultType) {
        Status = Append (Base, Length, Weakest);
      }
      if (!RETURN_ERROR (Status) && From != To - 1) {
        UINT8 Bits = TypesIn (From, To);
        Status = Subtractive (From, To, Bits, CountBits (Bits), TRUE);
      }
    } else if ((UINTN) M (From, To) + O (From, To) != 0) {
      Status = Append (Base, Length, From != To - 1 ? SubtractiveType : V[From].Type);
      if (!RETURN_ERROR (Status) && From != To - 1) {
        Status = Subtractive (From, To, PrecedentBits, 2, TRUE);
      }
    }
    To = From;
  }
  return Status;
}

// [Start, Stop) as one MTRR of the weakest type L of TypeBits with the
// stretches of stronger types on top.  In weight mode it stores the MTRR
// count of that solution; in emit mode it appends the inner MTRRs.
RETURN_STATUS GRAPH::Subtractive (UINTN Start, UINTN Stop, UINT8 TypeBits, UINT8 TypeCount, BOOLEAN Emit) {
  UINT8 Lowest = WeakestType (TypeBits);
  UINT8 PrecedentBits = (UINT8) (TypeBits & ~(1u << Lowest));
  UINT8 LowestPrecedent = PrecedentBits != 0 ? WeakestType (PrecedentBits) : Lowest;
  UINTN Weight = 0;
  if (!Emit) {
    M (Start, Stop) = (Lowest == DefaultType) ? 0 : 1;
    O (Start, Stop) = (Lowest == DefaultType) ? 1 : 0;
    Weight = M (Start, Stop);
  }
  UINTN StretchStart = Stop + 1;  // none open
  for (UINTN Index = Start; Index <= Stop; Index++) {
    BOOLEAN Precedent = Index < Stop && (PrecedentBits & (1u << V[Index].Type)) != 0;
    if (Precedent) {
      if (StretchStart > Stop) {
        StretchStart = Index;
      }
      continue;
    }
    if (StretchStart > Stop) {
      continue;
    }
    UINTN SubStart = StretchStart, SubStop = Index;
    StretchStart = Stop + 1;
    if (TypeCount == 2 || SubStop - SubStart == 1) {
      if (!Emit) {
        Weight += SubStop - SubStart;
        continue;
      }
      for (UINTN Piece = SubStart; Piece < SubStop; Piece++) {
        RETURN_STATUS Status = Append (V[Piece].Address, V[Piece].Length, V[Piece].Type);
        if (RETURN_ERROR (Status)) {
          return Status;
        }
      }
      continue;
    }
    ASSERT_AS (TypeCount == 3, "TypeCount == 3");
    ShortestPath (SubStart, SubStop, TRUE);
    if (!Emit) {
      Weight += V[SubStop].Weight;
      continue;
    }
    RETURN_STATUS Status = EmitPath (SubStart, SubStop, TRUE, LowestPrecedent, PrecedentBits);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }
  if (!Emit) {
    M (Start, Stop) = (UINT8) (Weight >= kInfinite ? kInfinite - 1 : Weight);
  }
  return RETURN_SUCCESS;
}

// The MTRRs of one block [Ranges[0].BaseAddress, end of the last range).
RETURN_STATUS CalculateBlock (UINT32 DefaultType, UINT64 A0, const MTRR_MEMORY_RANGE *Ranges, UINTN RangeCount,
                              VOID *Scratch, UINTN *ScratchSize, MTRR_MEMORY_RANGE *Mtrrs, UINTN Capacity,
                              UINTN *MtrrCount) {
  UINT64 Base0 = Ranges[0].BaseAddress;
  UINT64 Base1 = Ranges[RangeCount - 1].BaseAddress + Ranges[RangeCount - 1].Length;
  ASSERT_AS ((Base0 & ~(Base1 - Base0 - 1)) == Base0, "(Base0 & ~(Base1 - Base0 - 1)) == Base0");

  auto *Vertices = (MTRR_LIB_ADDRESS *) Scratch;
  UINTN VertexCount = 0;
  for (UINTN Index = 0; Index < RangeCount; Index++) {
    UINT64 Base = Ranges[Index].BaseAddress;
    UINT64 End = Base + Ranges[Index].Length;
    while (Base < End) {
      UINT64 Alignment = BiggestAlignment (Base, A0);
      UINT64 Length = HighestPowerOfTwoAtMost (End - Base);
      if (Alignment < Length) {
        Length = Alignment;
      }
      if (VertexCount < kVertexLimit) {
        Vertices[VertexCount] = {Base, Alignment, Length, (UINT8) Ranges[Index].Type, 0, 0, 0, 0};
      }
      VertexCount++;
      Base += Length;
    }
  }
  if (VertexCount < kVertexLimit) {
    Vertices[VertexCount] = {Base1, BiggestAlignment (Base1, A0), 0, 0, 0, 0, 0, 0};
  }
  VertexCount++;
  DEBUG ((DEBUG_MTRR, "  Count of vertices (%016llx - %016llx) = %d\n", Base0, Base1, (UINT32) VertexCount));
  ASSERT_AS (VertexCount < 0xFFFF, "VertexCount < ((UINT16)0xFFFF)");

  UINTN Required = VertexCount * sizeof (MTRR_LIB_ADDRESS) + VertexCount * VertexCount;
  if (Required > *ScratchSize) {
    *ScratchSize = Required;
    return RETURN_BUFFER_TOO_SMALL;
  }

  GRAPH G = {Vertices, (UINT8 *) Scratch + VertexCount * sizeof (MTRR_LIB_ADDRESS), VertexCount, DefaultType,
             Mtrrs, Capacity, MtrrCount};
  for (UINTN From = 0; From < VertexCount; From++) {
    for (UINTN To = 0; To < VertexCount; To++) {
      G.W[From * VertexCount + To] = (From < To) ? kInfinite : 0;
    }
  }
  for (UINTN Index = 0; Index + 1 < VertexCount; Index++) {
    BOOLEAN Default = Vertices[Index].Type == DefaultType;
    G.M (Index, Index + 1) = Default ? 0 : 1;
    G.O (Index, Index + 1) = Default ? 1 : 0;
  }
  for (UINT8 TypeCount = 2; TypeCount <= 3; TypeCount++) {
    for (UINTN Start = 0; Start < VertexCount; Start++) {
      for (UINTN Stop = Start + 2; Stop < VertexCount; Stop++) {
        ASSERT_AS (Vertices[Stop].Address > Vertices[Start].Address,
                   "Vertices[Stop].Address > Vertices[Start].Address");
        UINT64 Distance = Vertices[Stop].Address - Vertices[Start].Address;
        if (Distance > Vertices[Start].Alignment) {
          break;
        }
        if (G.M (Start, Stop) != kInfinite || !IsPowerOfTwo (Distance)) {
          continue;
        }
        UINT8 Bits = G.TypesIn (Start, Stop);
        if (CountBits (Bits) == TypeCount) {
          G.Subtractive (Start, Stop, Bits, TypeCount, FALSE);
        } else if (TypeCount == 2) {
          break;
        }
      }
    }
  }
  G.ShortestPath (0, VertexCount - 1, FALSE);
  return G.EmitPath (0, VertexCount - 1, FALSE, 0, 0);
}

// The types that may share one block with a run starting with Type.
UINT8 CompatibleTypes (const MTRR_MEMORY_RANGE *Ranges, UINTN Index, UINTN Count) {
  switch (Ranges[Index].Type) {
    case CacheWriteBack:
    case CacheWriteThrough:
      return (1u << CacheUncacheable) | (1u << CacheWriteThrough) | (1u << CacheWriteBack);
    case CacheWriteCombining:
    case CacheWriteProtected:
      return (UINT8) ((1u << Ranges[Index].Type) | (1u << CacheUncacheable));
    default:
      for (UINTN Next = Index + 1; Next < Count; Next++) {
        if (Ranges[Next].Type != CacheUncacheable) {
          return CompatibleTypes (Ranges, Next, Count);
        }
      }
      return 1u << CacheUncacheable;
  }
}

}  // namespace

RETURN_STATUS MtrrRangeListSetType (MTRR_MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count, UINT64 Base,
                                    UINT64 Length, UINT32 Type) {
  UINT64 Limit = Base + Length;
  UINTN StartIndex = *Count, EndIndex = *Count;
  for (UINTN Index = 0; Index < *Count; Index++) {
    UINT64 End = Ranges[Index].BaseAddress + Ranges[Index].Length;
    if (StartIndex == *Count && Ranges[Index].BaseAddress <= Base && Base < End) {
      StartIndex = Index;
    }
    if (EndIndex == *Count && Ranges[Index].BaseAddress < Limit && Limit <= End) {
      EndIndex = Index;
      break;
    }
  }
  ASSERT_AS (StartIndex != *Count && EndIndex != *Count, "StartIndex != *Count && EndIndex != *Count");
  if (StartIndex == *Count || EndIndex == *Count) {
    return RETURN_INVALID_PARAMETER;
  }
  if (StartIndex == EndIndex && Ranges[StartIndex].Type == Type) {
    return RETURN_ALREADY_STARTED;
  }
  UINT64 LeftLength = Base - Ranges[StartIndex].BaseAddress;
  UINT64 RightLength = Ranges[EndIndex].BaseAddress + Ranges[EndIndex].Length - Limit;
  // Neighbours of the same type join the new range.
  if (LeftLength == 0 && StartIndex > 0 && Ranges[StartIndex - 1].Type == Type) {
    StartIndex--;
    Base = Ranges[StartIndex].BaseAddress;
    Length += Ranges[StartIndex].Length;
    LeftLength = 0;
  }
  if (RightLength == 0 && EndIndex + 1 < *Count && Ranges[EndIndex + 1].Type == Type) {
    EndIndex++;
    Length += Ranges[EndIndex].Length;
    RightLength = 0;
  }
  UINT32 RightType = Ranges[EndIndex].Type;
  // The entries [StartIndex, EndIndex] become left remainder, new range and
  // right remainder, each only when not empty.
  UINTN Old = EndIndex - StartIndex + 1;
  UINTN New = 1 + (LeftLength != 0 ? 1 : 0) + (RightLength != 0 ? 1 : 0);
  if (*Count - Old + New > Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  UINTN Tail = *Count - (EndIndex + 1);
  if (New > Old) {
    for (UINTN Index = Tail; Index-- > 0;) {
      Ranges[StartIndex + New + Index] = Ranges[EndIndex + 1 + Index];
    }
  } else if (New < Old) {
    for (UINTN Index = 0; Index < Tail; Index++) {
      Ranges[StartIndex + New + Index] = Ranges[EndIndex + 1 + Index];
    }
  }
  UINTN At = StartIndex;
  if (LeftLength != 0) {
    Ranges[At].Length = LeftLength;  // keeps its base and type
    At++;
  }
  Ranges[At++] = {Base, Length, Type};
  if (RightLength != 0) {
    Ranges[At] = {Base + Length, RightLength, RightType};
  }
  *Count = *Count - Old + New;
  return RETURN_SUCCESS;
}

RETURN_STATUS MtrrRangesToVariableMtrrs (MTRR_MEMORY_RANGE *Ranges, UINTN RangeCount, UINT32 DefaultType,
                                         UINT64 A0, VOID *Scratch, UINTN *ScratchSize,
                                         MTRR_MEMORY_RANGE *Mtrrs, UINTN Capacity, UINTN *MtrrCount) {
  UINTN Biggest = 0;
  UINTN Index = 0;
  UINT64 Base0 = RangeCount != 0 ? Ranges[0].BaseAddress : 0;
  *MtrrCount = 0;
  while (Index < RangeCount) {
    // Whole aligned blocks inside one range: one MTRR each.
    ASSERT_AS (Ranges[Index].BaseAddress == Base0, "Ranges[Index].BaseAddress == Base0");
    UINT64 Alignment = BiggestAlignment (Base0, A0);
    while (Index < RangeCount) {
      UINT64 End = Ranges[Index].BaseAddress + Ranges[Index].Length;
      while (Alignment <= End - Base0 && End - Base0 != 0) {
        if (Ranges[Index].Type != DefaultType && Biggest <= *ScratchSize) {
          if (*MtrrCount >= Capacity) {
            return RETURN_OUT_OF_RESOURCES;
          }
          Mtrrs[(*MtrrCount)++] = {Base0, Alignment, Ranges[Index].Type};
        }
        Base0 += Alignment;
        Alignment = BiggestAlignment (Base0, A0);
      }
      Ranges[Index].Length = End - Base0;
      Ranges[Index].BaseAddress = Base0;
      if (Ranges[Index].Length != 0) {
        break;
      }
      Index++;
    }
    if (Index == RangeCount) {
      break;
    }

    // A block of compatible ranges that one MTRR could cover, solved by the
    // shortest path.
    UINT8 Compatible = CompatibleTypes (Ranges, Index, RangeCount);
    UINTN End = Index;
    while (End + 1 < RangeCount && (Compatible & (1u << Ranges[End + 1].Type)) != 0) {
      End++;
    }
    UINT64 Span = HighestPowerOfTwoAtMost (Ranges[End].BaseAddress + Ranges[End].Length - Base0);
    UINT64 Base1 = Base0 + (Alignment < Span ? Alignment : Span);
    UINTN Cut = Index;
    while (Ranges[Cut].BaseAddress + Ranges[Cut].Length < Base1) {
      Cut++;
    }
    UINT64 CutEnd = Ranges[Cut].BaseAddress + Ranges[Cut].Length;
    Ranges[Cut].Length = Base1 - Ranges[Cut].BaseAddress;
    UINTN Size = *ScratchSize;
    RETURN_STATUS Status = CalculateBlock (DefaultType, A0, &Ranges[Index], Cut - Index + 1, Scratch, &Size,
                                           Mtrrs, Capacity, MtrrCount);
    if (Status == RETURN_BUFFER_TOO_SMALL) {
      Biggest = Biggest > Size ? Biggest : Size;
    } else if (RETURN_ERROR (Status)) {
      return Status;
    }
    // The cut range's remainder starts the next walk.
    Ranges[Cut].BaseAddress = Base1;
    Ranges[Cut].Length = CutEnd - Base1;
    Index = Ranges[Cut].Length == 0 ? Cut + 1 : Cut;
    Base0 = Base1;
  }
  if (Biggest > *ScratchSize) {
    *ScratchSize = Biggest;
    return RETURN_BUFFER_TOO_SMALL;
  }
  return RETURN_SUCCESS;
}
