// Dependency expressions: every opcode, short-circuits, stack limits, and
// malformed or unterminated expressions, which never hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pei/core/fv/fv_core.h"

namespace {

// Builds dependency expressions as raw bytes and checks the single yes-or-no answer of
// EvaluatePeiDepex for each. The table test turns opcode lists into bytes with Code, shortens one
// with Cut, and runs each row against a fresh Database holding A, B, both or neither. The other
// two tests assemble their bytes by hand to reach the stack limit and an unaligned, shortened
// expression.
constexpr EFI_GUID kA = {0xA0A0A0A0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA}};
constexpr EFI_GUID kB = {0xB0B0B0B0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xB}};

// An instance with just a PPI list: the evaluator looks PPIs up there.
struct Database {
  PrivateData Private = {};
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
  // Points into Descriptors, as Private points back into this object, so a copied Database would
  // still refer to the original's members.
  EFI_PEI_PPI_DESCRIPTOR *Entries[2];
  UINT32 Interface = 0;

  Database (bool WithA, bool WithB) {
    Private.Signature = PEI_CORE_SIGNATURE;
    // The evaluator passes the address of this field as the services pointer when it looks a PPI
    // up.
    Private.ServicesInUse = &Private.ServicesTable;
    UINTN Count = 0;
    if (WithA) Descriptors[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &kA, &Interface};
    if (WithB) Descriptors[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &kB, &Interface};
    for (UINTN I = 0; I < Count; I++) Entries[I] = &Descriptors[I];
    // Only the first Count entries are set; with B alone, B sits in slot 0 and slot 1 stays
    // uninitialized.
    Private.Ppi.Ppis.CurrentCount = Count;
    Private.Ppi.Ppis.MaxCount = 2;
    Private.Ppi.Ppis.Entries = Entries;
  }
};

// Opcodes, with 0xA0 and 0xB0 standing for PUSH A and PUSH B.
std::vector<uint8_t> Code (std::initializer_list<uint8_t> Ops) {
  std::vector<uint8_t> Out;
  for (uint8_t Op : Ops) {
    // These two values are taken as markers, so Code cannot emit them as literal opcode bytes.
    if (Op == 0xA0 || Op == 0xB0) {
      Out.push_back (EFI_DEP_PUSH);
      const EFI_GUID &G = (Op == 0xA0) ? kA : kB;
      // Copies the GUID as it lies in memory, making each push 17 bytes: the opcode and 16 GUID
      // bytes.
      Out.insert (Out.end (), reinterpret_cast<const uint8_t *> (&G), reinterpret_cast<const uint8_t *> (&G) + 16);
    } else {
      Out.push_back (Op);
    }
  }
  return Out;
}

std::vector<uint8_t> Cut (std::vector<uint8_t> Bytes, size_t Keep) {
  Bytes.resize (Keep);
  return Bytes;
}

struct Row {
  const char *Note;
  std::vector<uint8_t> Expression;
  // The malformed rows set both, so a missing PPI cannot be the reason for their FALSE.
  bool WithA, WithB;
  bool Holds;
};

// PA and PB are markers that only Code understands; the rest are real opcodes.
constexpr uint8_t PA = 0xA0, PB = 0xB0, AND = EFI_DEP_AND, OR = EFI_DEP_OR, NOT = EFI_DEP_NOT, T = EFI_DEP_TRUE,
                  F = EFI_DEP_FALSE, END = EFI_DEP_END;

TEST (EvaluatePeiDepex, EvaluatesEveryOpcode) {
  const Row Rows[] = {
      // Constants and single PPIs
      {"TRUE", Code ({T, END}), false, false, true},
      {"FALSE", Code ({F, END}), true, true, false},
      {"installed PPI", Code ({PA, END}), true, false, true},
      {"missing PPI", Code ({PA, END}), false, true, false},
      {"NOT of a missing PPI", Code ({PA, NOT, END}), false, false, true},
      {"NOT of an installed PPI", Code ({PA, NOT, END}), true, false, false},
      // AND and OR
      {"AND of both", Code ({PA, PB, AND, END}), true, true, true},
      {"AND with one missing", Code ({PA, PB, AND, END}), true, false, false},
      {"AND with the other missing", Code ({PA, PB, AND, END}), false, true, false},
      {"OR of one", Code ({PA, PB, OR, END}), false, true, true},
      {"OR of none", Code ({PA, PB, OR, END}), false, false, false},
      {"TRUE OR FALSE", Code ({T, F, OR, END}), false, false, true},
      {"TRUE AND FALSE", Code ({T, F, AND, END}), false, false, false},
      {"NOT (A AND B) OR FALSE", Code ({PA, PB, AND, NOT, F, OR, END}), true, false, true},
      // Malformed: nothing on the stack, too much, unknown opcodes
      {"END alone", Code ({END}), true, true, false},
      {"AND of nothing", Code ({AND, END}), true, true, false},
      {"AND of one", Code ({T, AND, END}), true, true, false},
      {"OR of one", Code ({T, OR, END}), true, true, false},
      {"NOT of nothing", Code ({NOT, END}), true, true, false},
      {"two results", Code ({T, T, END}), true, true, false},
      {"BEFORE", Code ({EFI_DEP_BEFORE, T, END}), true, true, false},
      {"AFTER", Code ({EFI_DEP_AFTER, T, END}), true, true, false},
      {"SOR", Code ({EFI_DEP_SOR, T, END}), true, true, false},
      {"unknown opcode", Code ({T, 0x42, END}), true, true, false},
      // Expressions that run out
      {"empty", {}, true, true, false},
      {"no END", Code ({T}), true, true, false},
      {"PUSH without all of its GUID", Cut (Code ({PA}), 9), true, true, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Database D (R.WithA, R.WithB);
    // The row "NOT (A AND B) OR FALSE" with only A: B is missing, so AND gives FALSE, NOT makes it
    // TRUE, and OR with FALSE on top keeps TRUE.
    EXPECT_EQ (EvaluatePeiDepex (&D.Private, R.Expression.data (), R.Expression.size ()), R.Holds);
  }
}

TEST (EvaluatePeiDepex, HoldsSixtyFourEntriesAndNotMore) {
  for (int Pushes : {64, 65}) {
    SCOPED_TRACE (Pushes);
    std::vector<uint8_t> E (Pushes, EFI_DEP_TRUE);
    // One AND fewer than the pushes leaves a single entry for END. Sixty-five pushes would also
    // reduce to TRUE if they fitted, so FALSE there comes from the stack limit.
    E.insert (E.end (), Pushes - 1, EFI_DEP_AND);
    E.push_back (EFI_DEP_END);
    Database D (false, false);
    EXPECT_EQ (EvaluatePeiDepex (&D.Private, E.data (), E.size ()), Pushes == 64);
  }
}

TEST (EvaluatePeiDepex, ReadsGuidsAtAnyAlignmentAndStopsAtTheGivenLength) {
  // One leading byte moves the expression to offset 1 and its GUID to offset 2.
  std::vector<uint8_t> Buffer (1, 0);
  std::vector<uint8_t> E = Code ({PA, END});
  Buffer.insert (Buffer.end (), E.begin (), E.end ());
  Database D (true, false);
  EXPECT_TRUE (EvaluatePeiDepex (&D.Private, Buffer.data () + 1, E.size ()));
  EXPECT_FALSE (EvaluatePeiDepex (&D.Private, Buffer.data () + 1, E.size () - 1)) << "END lies past the length";
}

}  // namespace
