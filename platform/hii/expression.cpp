// The browser's IFR expression evaluator.
#include "platform/hii/expression.h"

namespace hii {

namespace {

// The bytes an opcode needs at least: header and fixed fields.
size_t MinimumLength (uint8_t Op) {
  // Lengths count the two header bytes, so a UINT16 constant is 2 + 2 = 4. For EQ_ID_VAL_LIST the
  // 6 covers only the question id and the count; EvaluateIfr checks the list itself against the
  // encoded length. An opcode with fixed fields needs a case here, or the default lets its fields
  // be read past a short opcode.
  switch (Op) {
    case EFI_IFR_UINT8_OP:
      return 3;
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_STRING_REF1_OP:
      return 4;
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      return 6;
    case EFI_IFR_UINT64_OP:
      return 10;
    default:
      return 2;
  }
}

// Little-endian and byte by byte, so At needs no alignment: 2C 01 gives 0x2C | 0x01 << 8 = 300.
// The caller has already checked that Size bytes are there, and Size may be at most 8.
uint64_t Read (const uint8_t *At, size_t Size) {
  uint64_t V = 0;
  for (size_t I = 0; I < Size; ++I) {
    // The cast comes before the shift because a promoted byte is only an int, too narrow for the
    // shifts of 32 and more.
    V |= (uint64_t) At[I] << (8 * I);
  }
  return V;
}

IfrValue Undefined () { return IfrValue (); }

// Booleans and numbers convert to a boolean; anything else does not.
bool AsBoolean (const IfrValue &V, bool &B) {
  // B is written only on success, so callers must test the return value before they use it.
  if (V.Type == EFI_IFR_TYPE_BOOLEAN || V.IsNumber ()) {
    B = V.Number != 0;
    return true;
  }
  return false;
}

// -1, 0 or 1, or 2 when the two cannot be compared.
int Compare (const IfrValue &A, const IfrValue &B, bool Ordering) {
  // Widths play no part: an 8-bit 5 equals a 16-bit 5. The comparison is unsigned.
  if (A.IsNumber () && B.IsNumber ()) {
    return A.Number < B.Number ? -1 : A.Number > B.Number ? 1 : 0;
  }
  if (A.Type == EFI_IFR_TYPE_STRING && B.Type == EFI_IFR_TYPE_STRING) {
    // Orders by UTF-16 code unit, not by any language's collation.
    int C = A.Text.compare (B.Text);
    return C < 0 ? -1 : C > 0 ? 1 : 0;
  }
  // Numbers and strings have returned by now. What follows knows only equality, so a request for
  // an order ends here.
  if (Ordering) {
    return 2;
  }
  if (A.Type == EFI_IFR_TYPE_BOOLEAN && B.Type == EFI_IFR_TYPE_BOOLEAN) {
    // The 1 says only that the two differ, not that A is the greater.
    return A.Number == B.Number ? 0 : 1;
  }
  if (A.Type == EFI_IFR_TYPE_BUFFER && B.Type == EFI_IFR_TYPE_BUFFER) {
    return A.Bytes == B.Bytes ? 0 : 1;
  }
  return 2;
}

IfrValue Question (const IfrContext &C, uint16_t Id) {
  IfrValue V;
  // An empty callback counts as a missing question. V is dropped on failure, so a value the
  // callback wrote before returning false does not leak out.
  if (!C.Question || !C.Question (Id, V)) {
    return Undefined ();
  }
  return V;
}

// The values an expression opcode takes from the stack; -1 for any other
// opcode.
int Arity (uint8_t Op) {
  // This table also decides which opcodes are accepted at all, through IsIfrExpressionOp. An
  // opcode added here needs a case in EvaluateIfr as well, or its default refuses the expression.
  switch (Op) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_STRING_REF1_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
    case EFI_IFR_ONES_OP:
    case EFI_IFR_UNDEFINED_OP:
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP:
      return 0;
    case EFI_IFR_NOT_OP:
    case EFI_IFR_BITWISE_NOT_OP:
    case EFI_IFR_LENGTH_OP:
      return 1;
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP:
    case EFI_IFR_BITWISE_AND_OP:
    case EFI_IFR_BITWISE_OR_OP:
    case EFI_IFR_ADD_OP:
    case EFI_IFR_SUBTRACT_OP:
    case EFI_IFR_MULTIPLY_OP:
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

bool IsIfrExpressionOp (uint8_t Op) { return Arity (Op) >= 0; }

bool EvaluateIfr (const uint8_t *Ops, size_t Size, const IfrContext &Context, IfrValue &Result) {
  std::vector<IfrValue> Stack;
  // At moves by each opcode's own length. The check below keeps that at 2 or more, so the loop
  // ends, and at no more than what is left, so Size - At cannot wrap.
  for (size_t At = 0; At < Size;) {
    if (Size - At < 2) {
      return false;
    }
    const uint8_t *Op = Ops + At;
    // The low seven bits are the length, header included; the top bit is the scope flag tested
    // below.
    size_t Length = Op[1] & 0x7F;
    // An expression opcode never opens a scope here: one that does would
    // need an END inside the run, which no expression opcode is.
    if ((Op[1] & 0x80) != 0 || !IsIfrExpressionOp (Op[0]) || Length < MinimumLength (Op[0]) ||
        Length > Size - At) {
      return false;
    }
    // The fixed fields lie inside the run from here on, since Length is at least the opcode's
    // minimum and at most the bytes left.
    const uint8_t *Data = Op + 2;
    // Operands, the first pushed first.
    size_t Arity = (size_t) hii::Arity (Op[0]);
    if (Stack.size () < Arity) {
      return false;
    }
    IfrValue A, B;
    // The right operand was pushed last and so comes off first: for 300, 44, SUBTRACT, B is 44 and
    // A is 300.
    if (Arity == 2) {
      B = std::move (Stack.back ());
      Stack.pop_back ();
    }
    if (Arity >= 1) {
      A = std::move (Stack.back ());
      Stack.pop_back ();
    }
    // V starts undefined, and a case that cannot use its operands leaves it so. Wrong types thus
    // give an undefined value and evaluation goes on, while malformed bytes return false.
    IfrValue V;
    switch (Op[0]) {
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_FALSE_OP:
        V = IfrValue::Boolean (Op[0] == EFI_IFR_TRUE_OP);
        break;
      case EFI_IFR_ZERO_OP:
        V = IfrValue::Uint (0, EFI_IFR_TYPE_NUM_SIZE_8);
        break;
      case EFI_IFR_ONE_OP:
        V = IfrValue::Uint (1, EFI_IFR_TYPE_NUM_SIZE_8);
        break;
      case EFI_IFR_ONES_OP:
        V = IfrValue::Uint (~(uint64_t) 0);
        break;
      case EFI_IFR_UNDEFINED_OP:
        break;
      case EFI_IFR_UINT8_OP:
      case EFI_IFR_UINT16_OP:
      case EFI_IFR_UINT32_OP:
      case EFI_IFR_UINT64_OP: {
        // The minimum lengths 3, 4, 6 and 10 give widths of 1, 2, 4 and 8. Bytes beyond that in a
        // longer opcode are skipped.
        size_t Width = MinimumLength (Op[0]) - 2;
        V = IfrValue::Uint (Read (Data, Width), (uint8_t) (Op[0] - EFI_IFR_UINT8_OP));  // the NUM_SIZE types in order
        break;
      }
      case EFI_IFR_QUESTION_REF1_OP:
        V = Question (Context, (uint16_t) Read (Data, 2));
        break;
      case EFI_IFR_STRING_REF1_OP: {
        std::u16string Text;
        if (Context.String && Context.String ((EFI_STRING_ID) Read (Data, 2), Text)) {
          V = IfrValue::String (std::move (Text));
        }
        break;
      }
      case EFI_IFR_EQ_ID_VAL_OP: {
        IfrValue Q = Question (Context, (uint16_t) Read (Data, 2));
        if (Q.IsNumber () || Q.Type == EFI_IFR_TYPE_BOOLEAN) {
          // The question's full 64-bit number is compared with a 16-bit constant, so 65541 does
          // not match 5. A true boolean matches 1.
          V = IfrValue::Boolean (Q.Number == Read (Data + 2, 2));
        }
        break;
      }
      case EFI_IFR_EQ_ID_ID_OP: {
        int C = Compare (Question (Context, (uint16_t) Read (Data, 2)), Question (Context, (uint16_t) Read (Data + 2, 2)),
                         false);
        if (C != 2) {
          V = IfrValue::Boolean (C == 0);
        }
        break;
      }
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        size_t Count = Read (Data + 2, 2);
        // Length is at least 6 here, so the subtraction cannot wrap. A length of 12 has room for
        // (12 - 6) / 2 = 3 values; a larger count is malformed whatever the question holds.
        if (Count > (Length - 6) / 2) {
          return false;
        }
        IfrValue Q = Question (Context, (uint16_t) Read (Data, 2));
        if (Q.IsNumber () || Q.Type == EFI_IFR_TYPE_BOOLEAN) {
          // An empty list gives false, not undefined, when the question has a number or boolean.
          bool Any = false;
          for (size_t I = 0; I < Count; ++I) {
            Any = Any || Read (Data + 4 + 2 * I, 2) == Q.Number;
          }
          V = IfrValue::Boolean (Any);
        }
        break;
      }
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP: {
        bool X, Y;
        // Both operands must convert, whatever the first one is: false AND undefined is undefined.
        // X and Y are read only once both have been set.
        if (AsBoolean (A, X) && AsBoolean (B, Y)) {
          V = IfrValue::Boolean (Op[0] == EFI_IFR_AND_OP ? X && Y : X || Y);
        }
        break;
      }
      case EFI_IFR_NOT_OP: {
        bool X;
        if (AsBoolean (A, X)) {
          V = IfrValue::Boolean (!X);
        }
        break;
      }
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP:
      case EFI_IFR_GREATER_THAN_OP:
      case EFI_IFR_GREATER_EQUAL_OP:
      case EFI_IFR_LESS_THAN_OP:
      case EFI_IFR_LESS_EQUAL_OP: {
        bool Ordering = Op[0] != EFI_IFR_EQUAL_OP && Op[0] != EFI_IFR_NOT_EQUAL_OP;
        int C = Compare (A, B, Ordering);
        // NOT_EQUAL stops here too: a string and a number are undefined, not unequal.
        if (C == 2) {
          break;
        }
        bool R = Op[0] == EFI_IFR_EQUAL_OP           ? C == 0
                 : Op[0] == EFI_IFR_NOT_EQUAL_OP     ? C != 0
                 : Op[0] == EFI_IFR_GREATER_THAN_OP  ? C > 0
                 : Op[0] == EFI_IFR_GREATER_EQUAL_OP ? C >= 0
                 : Op[0] == EFI_IFR_LESS_THAN_OP     ? C < 0
                                                     : C <= 0;
        V = IfrValue::Boolean (R);
        break;
      }
      case EFI_IFR_BITWISE_NOT_OP:
        if (A.IsNumber ()) {
          // All 64 bits are inverted, even for a narrower operand: NOT of an 8-bit 0 is 64 ones,
          // not 0xFF.
          V = IfrValue::Uint (~A.Number);
        }
        break;
      case EFI_IFR_BITWISE_AND_OP:
      case EFI_IFR_BITWISE_OR_OP:
      case EFI_IFR_ADD_OP:
      case EFI_IFR_SUBTRACT_OP:
      case EFI_IFR_MULTIPLY_OP:
      case EFI_IFR_DIVIDE_OP:
      case EFI_IFR_MODULO_OP: {
        if (!A.IsNumber () || !B.IsNumber ()) {
          break;
        }
        // Unsigned 64-bit arithmetic wraps: 3 - 5 gives 2^64 - 2. The result is 64 bits wide
        // whatever the operands' widths.
        uint64_t X = A.Number, Y = B.Number;
        if ((Op[0] == EFI_IFR_DIVIDE_OP || Op[0] == EFI_IFR_MODULO_OP) && Y == 0) {
          break;  // undefined, not a fault
        }
        uint64_t R = Op[0] == EFI_IFR_BITWISE_AND_OP ? X & Y
                     : Op[0] == EFI_IFR_BITWISE_OR_OP ? X | Y
                     : Op[0] == EFI_IFR_ADD_OP        ? X + Y
                     : Op[0] == EFI_IFR_SUBTRACT_OP   ? X - Y
                     : Op[0] == EFI_IFR_MULTIPLY_OP   ? X * Y
                     : Op[0] == EFI_IFR_DIVIDE_OP     ? X / Y
                                                      : X % Y;
        V = IfrValue::Uint (R);
        break;
      }
      case EFI_IFR_LENGTH_OP:
        if (A.Type == EFI_IFR_TYPE_STRING) {
          // Counts UTF-16 code units, not bytes: "abc" has length 3.
          V = IfrValue::Uint (A.Text.size ());
        } else if (A.Type == EFI_IFR_TYPE_BUFFER) {
          V = IfrValue::Uint (A.Bytes.size ());
        }
        break;
      default:
        return false;
    }
    // Each opcode that gets here leaves exactly one value, undefined or not, so later opcodes find
    // the operands they count on.
    Stack.push_back (std::move (V));
    At += Length;
  }
  // Refuses an empty run, which leaves no value, and a run with values left over.
  if (Stack.size () != 1) {
    return false;
  }
  // Result is written only here, so a refused expression leaves the caller's value as it was.
  Result = std::move (Stack.back ());
  return true;
}

bool IfrHolds (const uint8_t *Ops, size_t Size, const IfrContext &Context) {
  IfrValue V;
  bool B = false;
  // The order matters: V means something only after a successful evaluation, and B only after a
  // successful conversion.
  return EvaluateIfr (Ops, Size, Context, V) && AsBoolean (V, B) && B;
}

}  // namespace hii
