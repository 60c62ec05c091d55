// IFR expressions as the form browser evaluates them: a run of expression
// opcodes in postfix order leaving one value.  The bytes come from drivers:
// an opcode that is short, runs past the run, is not an expression opcode,
// or finds too few values on the stack makes the whole expression malformed,
// and nothing is read outside the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/hii_ifr.h"

namespace hii {

struct IfrValue {
  uint8_t Type = EFI_IFR_TYPE_UNDEFINED;  // NUM_SIZE_*, BOOLEAN, STRING, BUFFER, OTHER or UNDEFINED
  uint64_t Number = 0;                    // numbers and booleans
  std::u16string Text;                    // strings
  std::vector<uint8_t> Bytes;             // buffers

  static IfrValue Boolean (bool B) {
    IfrValue V;
    V.Type = EFI_IFR_TYPE_BOOLEAN;
    V.Number = B ? 1 : 0;
    return V;
  }
  static IfrValue Uint (uint64_t N, uint8_t Type = EFI_IFR_TYPE_NUM_SIZE_64) {
    IfrValue V;
    V.Type = Type;
    V.Number = N;
    return V;
  }
  static IfrValue String (std::u16string S) {
    IfrValue V;
    V.Type = EFI_IFR_TYPE_STRING;
    V.Text = std::move (S);
    return V;
  }
  bool IsNumber () const { return Type <= EFI_IFR_TYPE_NUM_SIZE_64; }
};

struct IfrContext {
  // A question's value; false when the form set has no such question.
  std::function<bool (uint16_t QuestionId, IfrValue &Value)> Question;
  // A string of the form set's package list; false when it has none.
  std::function<bool (EFI_STRING_ID Id, std::u16string &Text)> String;
};

// Evaluates Size bytes of opcodes; false when they are malformed.
bool EvaluateIfr (const uint8_t *Ops, size_t Size, const IfrContext &Context, IfrValue &Result);

// A condition's truth: true for a true boolean or a non-zero number;
// malformed or undefined expressions are false.
bool IfrHolds (const uint8_t *Ops, size_t Size, const IfrContext &Context);

// The opcodes EvaluateIfr understands.
bool IsIfrExpressionOp (uint8_t Op);

}  // namespace hii
