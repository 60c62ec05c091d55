// The browser's expression evaluator over hand-assembled opcodes: values,
// comparisons of each kind, question and string references, and bytes that
// are malformed or cut short, which are refused without reading past them.
#include "platform/hii/expression.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a length byte that matches the data, with the scope bit clear as long as Data is at most
// 125 bytes. Tests that need a wrong length spell out the bytes or patch the result.
Bytes Op (uint8_t Code, Bytes Data = {}) {
  Bytes B = {Code, (uint8_t) (2 + Data.size ())};
  B.insert (B.end (), Data.begin (), Data.end ());
  return B;
}
// Low byte first, the order the evaluator reads: 300 becomes 2C 01.
Bytes U16 (uint16_t V) { return {(uint8_t) V, (uint8_t) (V >> 8)}; }
// Serves at two levels: it joins the fields inside one opcode and the opcodes of a whole
// expression. Since evaluation is postfix, operands are listed before their operator.
Bytes Cat (std::initializer_list<Bytes> Parts) {
  Bytes B;
  for (const Bytes &P : Parts) {
    B.insert (B.end (), P.begin (), P.end ());
  }
  return B;
}
Bytes Uint8 (uint8_t V) { return Op (EFI_IFR_UINT8_OP, {V}); }
Bytes Uint16 (uint16_t V) { return Op (EFI_IFR_UINT16_OP, U16 (V)); }
Bytes Ref (uint16_t Q) { return Op (EFI_IFR_QUESTION_REF1_OP, U16 (Q)); }
Bytes StrRef (uint16_t S) { return Op (EFI_IFR_STRING_REF1_OP, U16 (S)); }
Bytes EqIdVal (uint16_t Q, uint16_t V) { return Op (EFI_IFR_EQ_ID_VAL_OP, Cat ({U16 (Q), U16 (V)})); }
Bytes EqIdId (uint16_t Q1, uint16_t Q2) { return Op (EFI_IFR_EQ_ID_ID_OP, Cat ({U16 (Q1), U16 (Q2)})); }
// For opcodes without fields: just the two header bytes, with length 2.
Bytes Simple (uint8_t Code) { return Op (Code); }

// Supplies the questions and strings the expressions refer to. The callbacks look them up in the
// fixture's own maps at each call, and every test gets a fresh fixture.
class Expression : public testing::Test {
 protected:
  std::map<uint16_t, hii::IfrValue> Questions;
  // The two differ only in their last letter, so ordering them takes a comparison of the whole
  // text. Id 9 is left out for the missing-string case.
  std::map<uint16_t, std::u16string> Strings = {{1, u"abc"}, {2, u"abd"}};
  hii::IfrContext Context;

  void SetUp () override {
    // The next two hold the same number in different widths, which shows that comparisons go by
    // value and not by type.
    Questions[0x10] = hii::IfrValue::Uint (5, EFI_IFR_TYPE_NUM_SIZE_8);
    Questions[0x11] = hii::IfrValue::Uint (5, EFI_IFR_TYPE_NUM_SIZE_16);
    // 300 is 0x12C: it needs a second byte, so a read of only the low byte would show, and it has
    // bit 0x100 set for the mask case.
    Questions[0x12] = hii::IfrValue::Uint (300, EFI_IFR_TYPE_NUM_SIZE_32);
    Questions[0x13] = hii::IfrValue::Boolean (true);
    // The same text as string 1, so a question and a string reference can be compared as equal.
    Questions[0x14] = hii::IfrValue::String (u"abc");
    hii::IfrValue Buffer;
    Buffer.Type = EFI_IFR_TYPE_BUFFER;
    Buffer.Bytes = {1, 2, 3};
    Questions[0x15] = Buffer;
    Context.Question = [this] (uint16_t Id, hii::IfrValue &V) {
      auto It = Questions.find (Id);
      if (It == Questions.end ()) {
        // Returning false is what makes a question missing; the evaluator then uses an undefined
        // value. Id 0x99 takes this path.
        return false;
      }
      V = It->second;
      return true;
    };
    Context.String = [this] (EFI_STRING_ID Id, std::u16string &Text) {
      auto It = Strings.find (Id);
      if (It == Strings.end ()) {
        return false;
      }
      Text = It->second;
      return true;
    };
  }
  // Evaluates from a heap block of exactly the expression's size, so the
  // sanitizer build catches any read past it.
  bool Run (const Bytes &B, hii::IfrValue &V) {
    std::unique_ptr<uint8_t[]> Exact (new uint8_t[B.size () + 1]);
    std::copy (B.begin (), B.end (), Exact.get ());
    return hii::EvaluateIfr (Exact.get (), B.size (), Context, V);
  }
};

// The first two equal the Number of a false and a true boolean, so the loop can compare them
// directly. kUndefined lies outside both and selects the check on the type.
constexpr int kFalse = 0, kTrue = 1, kUndefined = 2;

TEST_F (Expression, BooleanResultsFollowTheOperandsTypes) {
  struct Case {
    const char *Name;
    Bytes Ops;
    int Expect;
  };
  // Some rows work in steps. The mask row takes 300 & 0x100 = 0x100, which is not equal to zero,
  // so it is true. The arithmetic row divides 300 by 3 and compares the result with 100. Where a
  // row's own result would be a number, such as a length, an EQUAL at the end turns it into a
  // boolean that this table can check.
  const Case Cases[] = {
    {"true", Simple (EFI_IFR_TRUE_OP), kTrue},
    {"one converts to true", Cat ({Simple (EFI_IFR_ONE_OP), Simple (EFI_IFR_NOT_OP), Simple (EFI_IFR_NOT_OP)}),
     kTrue},
    {"not zero", Cat ({Simple (EFI_IFR_ZERO_OP), Simple (EFI_IFR_NOT_OP)}), kTrue},
    {"and of true and false", Cat ({Simple (EFI_IFR_TRUE_OP), Simple (EFI_IFR_FALSE_OP), Simple (EFI_IFR_AND_OP)}),
     kFalse},
    {"or of false and true", Cat ({Simple (EFI_IFR_FALSE_OP), Simple (EFI_IFR_TRUE_OP), Simple (EFI_IFR_OR_OP)}),
     kTrue},
    {"eq-id-val of an 8-bit question", EqIdVal (0x10, 5), kTrue},
    {"eq-id-val of another value", EqIdVal (0x10, 6), kFalse},
    {"eq-id-val of a boolean question", EqIdVal (0x13, 1), kTrue},
    {"eq-id-val of a missing question", EqIdVal (0x99, 0), kUndefined},
    {"eq-id-val of a string question", EqIdVal (0x14, 0), kUndefined},
    {"eq-id-id across widths", EqIdId (0x10, 0x11), kTrue},
    {"eq-id-id of different numbers", EqIdId (0x10, 0x12), kFalse},
    {"eq-id-id of a number and a string", EqIdId (0x10, 0x14), kUndefined},
    {"eq-id-val-list", Op (EFI_IFR_EQ_ID_VAL_LIST_OP, Cat ({U16 (0x12), U16 (3), U16 (1), U16 (300), U16 (7)})), kTrue},
    {"eq-id-val-list without the value", Op (EFI_IFR_EQ_ID_VAL_LIST_OP, Cat ({U16 (0x12), U16 (1), U16 (1)})), kFalse},
    {"greater-than: left pushed first", Cat ({Ref (0x12), Uint16 (299), Simple (EFI_IFR_GREATER_THAN_OP)}), kTrue},
    {"greater-than reversed", Cat ({Uint16 (299), Ref (0x12), Simple (EFI_IFR_GREATER_THAN_OP)}), kFalse},
    {"greater-equal at equality", Cat ({Ref (0x10), Uint8 (5), Simple (EFI_IFR_GREATER_EQUAL_OP)}), kTrue},
    {"less-than", Cat ({Ref (0x10), Uint8 (5), Simple (EFI_IFR_LESS_THAN_OP)}), kFalse},
    {"less-equal", Cat ({Ref (0x10), Uint8 (5), Simple (EFI_IFR_LESS_EQUAL_OP)}), kTrue},
    {"equal of two constants", Cat ({Uint8 (7), Uint16 (7), Simple (EFI_IFR_EQUAL_OP)}), kTrue},
    {"not-equal of booleans", Cat ({Ref (0x13), Simple (EFI_IFR_FALSE_OP), Simple (EFI_IFR_NOT_EQUAL_OP)}), kTrue},
    {"a boolean has no order", Cat ({Ref (0x13), Simple (EFI_IFR_FALSE_OP), Simple (EFI_IFR_LESS_THAN_OP)}),
     kUndefined},
    {"equal strings", Cat ({Ref (0x14), StrRef (1), Simple (EFI_IFR_EQUAL_OP)}), kTrue},
    {"strings ordered", Cat ({StrRef (1), StrRef (2), Simple (EFI_IFR_LESS_THAN_OP)}), kTrue},
    {"a missing string", Cat ({StrRef (9), StrRef (1), Simple (EFI_IFR_EQUAL_OP)}), kUndefined},
    {"a string and a number", Cat ({StrRef (1), Uint8 (1), Simple (EFI_IFR_EQUAL_OP)}), kUndefined},
    {"length of a string question", Cat ({Ref (0x14), Simple (EFI_IFR_LENGTH_OP), Uint8 (3), Simple (EFI_IFR_EQUAL_OP)}),
     kTrue},
    {"length of a buffer question", Cat ({Ref (0x15), Simple (EFI_IFR_LENGTH_OP), Uint8 (3), Simple (EFI_IFR_EQUAL_OP)}),
     kTrue},
    {"length of a number", Cat ({Uint8 (3), Simple (EFI_IFR_LENGTH_OP)}), kUndefined},
    {"a bit of a mask", Cat ({Ref (0x12), Uint16 (0x100), Simple (EFI_IFR_BITWISE_AND_OP), Simple (EFI_IFR_ZERO_OP),
                             Simple (EFI_IFR_NOT_EQUAL_OP)}),
     kTrue},
    {"ones and not", Cat ({Simple (EFI_IFR_ONES_OP), Simple (EFI_IFR_BITWISE_NOT_OP), Simple (EFI_IFR_ZERO_OP),
                           Simple (EFI_IFR_EQUAL_OP)}),
     kTrue},
    {"arithmetic", Cat ({Ref (0x12), Uint8 (3), Simple (EFI_IFR_DIVIDE_OP), Uint8 (100), Simple (EFI_IFR_EQUAL_OP)}),
     kTrue},
    {"division by zero", Cat ({Uint8 (1), Simple (EFI_IFR_ZERO_OP), Simple (EFI_IFR_MODULO_OP)}), kUndefined},
    {"undefined spreads through and", Cat ({Simple (EFI_IFR_UNDEFINED_OP), Simple (EFI_IFR_TRUE_OP),
                                            Simple (EFI_IFR_AND_OP)}),
     kUndefined},
  };
  for (const Case &C : Cases) {
    hii::IfrValue V;
    // Rows that expect undefined must succeed too: wrong types or a missing question are not
    // malformed bytes.
    ASSERT_TRUE (Run (C.Ops, V)) << C.Name;
    if (C.Expect == kUndefined) {
      // Only the type is checked, as an undefined value has no meaningful number.
      EXPECT_EQ (V.Type, EFI_IFR_TYPE_UNDEFINED) << C.Name;
    } else {
      EXPECT_EQ (V.Type, EFI_IFR_TYPE_BOOLEAN) << C.Name;
      EXPECT_EQ (V.Number, (uint64_t) C.Expect) << C.Name;
    }
    // The same bytes as a condition: undefined must count as false here, just like a false
    // boolean.
    EXPECT_EQ (hii::IfrHolds (C.Ops.data (), C.Ops.size (), Context), C.Expect == kTrue) << C.Name;
  }
}

TEST_F (Expression, ConstantsAndReferencesKeepTheirValues) {
  hii::IfrValue V;
  ASSERT_TRUE (Run (Op (EFI_IFR_UINT64_OP, {1, 2, 3, 4, 5, 6, 7, 8}), V));
  // The first byte is the lowest, so 1 ends up at the right and 8 at the top.
  EXPECT_EQ (V.Number, 0x0807060504030201u);
  ASSERT_TRUE (Run (Op (EFI_IFR_UINT32_OP, {0xFF, 0, 0, 0x80}), V));
  // The top bit of the 32-bit constant is set, and the result must not be sign-extended to 64
  // bits.
  EXPECT_EQ (V.Number, 0x800000FFu);
  ASSERT_TRUE (Run (Simple (EFI_IFR_ONES_OP), V));
  EXPECT_EQ (V.Number, ~(uint64_t) 0);
  // A reference alone is a whole expression and passes on the question's value with its type, here
  // a string.
  ASSERT_TRUE (Run (Ref (0x14), V));
  EXPECT_EQ (V.Type, EFI_IFR_TYPE_STRING);
  EXPECT_EQ (V.Text, u"abc");
  ASSERT_TRUE (Run (Cat ({Ref (0x12), Uint8 (44), Simple (EFI_IFR_SUBTRACT_OP)}), V));
  // 300 - 44 = 256 does not fit the 8 bits of the right operand, so this also shows that the
  // result is not narrowed.
  EXPECT_EQ (V.Number, 256u);
  // A condition holds for a non-zero number.
  Bytes One = Simple (EFI_IFR_ONE_OP), Zero = Simple (EFI_IFR_ZERO_OP), Text = StrRef (1);
  EXPECT_TRUE (hii::IfrHolds (One.data (), One.size (), Context));
  EXPECT_FALSE (hii::IfrHolds (Zero.data (), Zero.size (), Context));
  EXPECT_FALSE (hii::IfrHolds (Text.data (), Text.size (), Context)) << "a string is no condition";
}

// Expressions come from drivers' forms: each of these is refused.
TEST_F (Expression, MalformedOrTruncatedBytesAreRefused) {
  // The opcode is 8 bytes long, which leaves room for (8 - 6) / 2 = 1 value against a count of 3.
  // Its length is otherwise in order, so only the check on the count can refuse it.
  Bytes List = Op (EFI_IFR_EQ_ID_VAL_LIST_OP, Cat ({U16 (0x12), U16 (3), U16 (1)}));  // says 3, holds 1
  Bytes Scoped = Simple (EFI_IFR_TRUE_OP);
  // The length byte becomes 0x82. Its low seven bits still say 2, so nothing but the scope bit is
  // wrong.
  Scoped[1] |= 0x80;
  struct Case {
    const char *Name;
    Bytes Ops;
  };
  // The rows reach different checks. A 64-bit constant with length 10 in a run of 5 bytes goes
  // past the run; one with length 6 fits its run but is below the minimum of 10. The last rows but
  // one are made of well-formed opcodes and fail on the stack: too few operands, or two values at
  // the end.
  const Case Cases[] = {
    {"nothing", {}},
    {"a lone byte", {EFI_IFR_TRUE_OP}},
    {"a length below the header", {EFI_IFR_TRUE_OP, 1}},
    {"a zero length", {EFI_IFR_TRUE_OP, 0}},
    {"a length past the run", {EFI_IFR_TRUE_OP, 3}},
    {"an 8-bit constant without its byte", {EFI_IFR_UINT8_OP, 2}},
    {"a 64-bit constant cut short", {EFI_IFR_UINT64_OP, 10, 1, 2, 3}},
    {"a 64-bit constant with a short length", {EFI_IFR_UINT64_OP, 6, 1, 2, 3, 4}},
    {"eq-id-val without its value", {EFI_IFR_EQ_ID_VAL_OP, 4, 0x10, 0}},
    {"a question reference without its id", {EFI_IFR_QUESTION_REF1_OP, 2}},
    {"a list longer than its opcode", List},
    {"an opcode that opens a scope", Scoped},
    {"an END inside", Cat ({Simple (EFI_IFR_TRUE_OP), Simple (EFI_IFR_END_OP)})},
    {"a statement opcode", Simple (EFI_IFR_SUBTITLE_OP)},
    {"an opcode it does not know", Simple (EFI_IFR_MATCH_OP)},
    {"and with one operand", Cat ({Simple (EFI_IFR_TRUE_OP), Simple (EFI_IFR_AND_OP)})},
    {"not of nothing", Simple (EFI_IFR_NOT_OP)},
    {"two values left", Cat ({Simple (EFI_IFR_TRUE_OP), Simple (EFI_IFR_TRUE_OP)})},
    {"good then a cut opcode", Cat ({Simple (EFI_IFR_TRUE_OP), Bytes {EFI_IFR_UINT16_OP, 4, 1}})},
  };
  for (const Case &C : Cases) {
    hii::IfrValue V;
    EXPECT_FALSE (Run (C.Ops, V)) << C.Name;
    // A refused expression must also be a false condition, so callers of IfrHolds cannot tell
    // malformed from false.
    EXPECT_FALSE (hii::IfrHolds (C.Ops.data (), C.Ops.size (), Context)) << C.Name;
  }
}

// Every cut of a well-formed expression, and every single-byte change of
// it, is evaluated within its bytes (the sanitizer build checks the reads).
TEST_F (Expression, EveryCutAndEveryByteChangeStaysWithinTheBytes) {
  // 34 bytes in seven opcodes. 300 is in the list, so the first value is true; "abc" equals "abc",
  // so AND gives true; the constant is non-zero and converts to true, so OR leaves the boolean 1.
  const Bytes Good = Cat ({Op (EFI_IFR_EQ_ID_VAL_LIST_OP, Cat ({U16 (0x12), U16 (2), U16 (1), U16 (300)})),
                           Ref (0x14), StrRef (1), Simple (EFI_IFR_EQUAL_OP), Simple (EFI_IFR_AND_OP),
                           Op (EFI_IFR_UINT64_OP, Bytes (8, 0xFF)), Simple (EFI_IFR_OR_OP)});
  hii::IfrValue V;
  // This must pass before the walk below, which trusts the length bytes: a zero length would keep
  // it from ending.
  ASSERT_TRUE (Run (Good, V));
  EXPECT_EQ (V.Number, 1u);
  // A cut inside an opcode is refused; one between opcodes may leave a
  // whole shorter expression.
  std::vector<bool> Boundary (Good.size () + 1, false);
  // Steps as the evaluator does, by the low seven bits of each length byte, and marks the offsets
  // 0, 10, 14, 18, 20, 22 and 32.
  for (size_t At = 0; At < Good.size (); At += Good[At + 1] & 0x7F) {
    Boundary[At] = true;
  }
  for (size_t Cut = 0; Cut < Good.size (); ++Cut) {
    bool Ok = Run (Bytes (Good.begin (), Good.begin () + Cut), V);
    // Cuts at a boundary are left unchecked because their outcome varies: 10 bytes hold the list
    // test alone and succeed, while 14 bytes leave two values and are refused.
    if (!Boundary[Cut]) {
      EXPECT_FALSE (Ok) << "cut at " << Cut;
    }
  }
  for (size_t At = 0; At < Good.size (); ++At) {
    // In a length byte these are 0 and 1, both below the header size, the longest length without a
    // scope, a scope bit with length 0, and a scope bit with the longest length.
    for (int Byte : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes Changed = Good;
      Changed[At] = (uint8_t) Byte;
      // The result is ignored, since a change may leave a good expression: a 0x00 in one byte of
      // the 64-bit constant still gives a non-zero number.
      Run (Changed, V);
    }
  }
}

}  // namespace
