// The form browser's expression evaluator on opcode bytes from outside.
//
// The input is the expression itself, in a buffer of exactly its size.  It
// must never read past it; an expression it accepts leaves one value of a
// known type, and a condition holds only for an accepted expression.
#include "platform/hii/expression.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

hii::IfrContext Context () {
  hii::IfrContext C;
  C.Question = [] (uint16_t Id, hii::IfrValue &V) {
    switch (Id & 3) {
      case 0:
        return false;
      case 1:
        V = hii::IfrValue::Uint (Id, EFI_IFR_TYPE_NUM_SIZE_16);
        return true;
      case 2:
        V = hii::IfrValue::String (u"text");
        return true;
      default:
        V.Type = EFI_IFR_TYPE_BUFFER;
        V.Bytes = {1, 2, 3};
        return true;
    }
  };
  C.String = [] (EFI_STRING_ID Id, std::u16string &Text) {
    Text = u"text";
    return Id % 2 == 1;
  };
  return C;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t> {EFI_IFR_EQ_ID_VAL_OP, 6, 1, 0, 1, 0});
  Out.Add (std::vector<uint8_t> {EFI_IFR_QUESTION_REF1_OP, 4, 5, 0, EFI_IFR_UINT8_OP, 3, 5, EFI_IFR_GREATER_EQUAL_OP, 2});
  Out.Add (std::vector<uint8_t> {EFI_IFR_QUESTION_REF1_OP, 4, 6, 0, EFI_IFR_LENGTH_OP, 2, EFI_IFR_STRING_REF1_OP, 4, 1, 0,
                                 EFI_IFR_LENGTH_OP, 2, EFI_IFR_EQUAL_OP, 2, EFI_IFR_NOT_OP, 2});
  Out.Add (std::vector<uint8_t> {EFI_IFR_EQ_ID_VAL_LIST_OP, 10, 5, 0, 2, 0, 1, 0, 5, 0, EFI_IFR_TRUE_OP, 2,
                                 EFI_IFR_AND_OP, 2});
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  static const hii::IfrContext C = Context ();
  hii::IfrValue V;
  bool Ok = hii::EvaluateIfr (Data, Size, C, V);
  FUZZ_CHECK (!Ok || V.Type <= EFI_IFR_TYPE_BOOLEAN || V.Type == EFI_IFR_TYPE_STRING ||
                  V.Type == EFI_IFR_TYPE_BUFFER || V.Type == EFI_IFR_TYPE_UNDEFINED,
              "a value of an unknown type");
  FUZZ_CHECK (Ok || !hii::IfrHolds (Data, Size, C), "a refused expression holds");
  return 0;
}
