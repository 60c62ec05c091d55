// Decimal and hexadecimal text to numbers, all eight routines on one input.
//
// The input is UCS-2 text.  The ASCII routines read the same text with every
// unit above 0xFF replaced by 0x01, which must make no difference: such a
// unit is never a digit, a blank, a zero or an "x".  Checked: the two forms
// and the UINTN and UINT64 forms agree, the end lies inside the text and
// after the digits read, overflow gives all ones, and a value read back from
// its own decimal and hexadecimal text (ValueToText) is the same value.
#include <cstring>

#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Show;

struct Result {
  RETURN_STATUS Status;
  UINT64 Value;
  size_t End;  // characters consumed
};

bool operator== (const Result &A, const Result &B) {
  return A.Status == B.Status && A.Value == B.Value && A.End == B.End;
}

std::string Describe (const Result &R) {
  return "status " + std::to_string (R.Status) + " value " + std::to_string (R.Value) + " end " +
         std::to_string (R.End);
}

template <typename CharT, typename DataT, typename RoutineT>
Result Call (RoutineT Routine, const CharT *Text) {
  CharT *End = nullptr;
  DataT Data = 0x5A5A;
  RETURN_STATUS Status = Routine (Text, &End, &Data);
  FUZZ_CHECK (End != nullptr, Show (Text));
  FUZZ_CHECK (End >= Text && End <= Text + std::char_traits<CharT>::length (Text), Show (Text));
  return {Status, (UINT64) Data, (size_t) (End - Text)};
}

bool IsDigitOf (char16_t Unit, unsigned Base) {
  if (Unit >= u'0' && Unit <= u'9') {
    return true;
  }
  return Base == 16 && ((Unit >= u'a' && Unit <= u'f') || (Unit >= u'A' && Unit <= u'F'));
}

// The checks that hold for one base on both forms.
void CheckOne (const char16_t *Text, unsigned Base, const Result &Wide) {
  if (Wide.Status == RETURN_SUCCESS) {
    // The digits stop at something that is not a digit of the base.
    FUZZ_CHECK (!IsDigitOf (Text[Wide.End], Base), Show (Text));
  } else {
    FUZZ_CHECK (Wide.Status == RETURN_UNSUPPORTED, Show (Text) + " " + Describe (Wide));
    FUZZ_CHECK (Wide.Value == MAX_UINT64, Show (Text));
    FUZZ_CHECK (IsDigitOf (Text[Wide.End], Base), Show (Text) + " " + Describe (Wide));
    return;
  }

  // Its own text reads back as the same value, to the end of that text.
  CHAR16 Own[PRINT_VALUE_BUFFER];
  UINTN Flags = Base == 16 ? VALUE_TEXT_HEX : 0;
  // ValueToText takes a signed value; hexadecimal shows the bits as they are.
  if (Base == 10 && (INT64) Wide.Value < 0) {
    return;
  }
  FUZZ_CHECK (ValueToText (Own, sizeof Own, Flags, (INT64) Wide.Value, 0) == RETURN_SUCCESS, Show (Text));
  CHAR16 *End;
  UINT64 Again;
  RETURN_STATUS Status =
    Base == 16 ? StrHexToUint64S (Own, &End, &Again) : StrDecimalToUint64S (Own, &End, &Again);
  FUZZ_CHECK (Status == RETURN_SUCCESS && Again == Wide.Value && *End == 0,
              Show (Text) + " -> " + Show ((const char16_t *) Own));
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  for (const char *Text : {"0", "  \t 00123abc", "18446744073709551615", "18446744073709551616", "0x1F", "0X",
                           "x12", "00xFFFFFFFFFFFFFFFF0", "ffffffffffffffff", "\t-5", "12 34"}) {
    Out.AddUcs2 (Text);
  }
  // A unit above 0xFF among the digits.
  Out.Add (std::vector<uint8_t>{'1', 0, '2', 0, '3', 0x01, '4', 0});
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Wide = fuzz::Ucs2Text (Data, Size);
  std::vector<char> Ascii = fuzz::AsciiOf (Wide);
  const CHAR16 *W = Wide.data ();
  const CHAR8 *A = Ascii.data ();

  for (unsigned Base : {10u, 16u}) {
    Result Wide64 = Base == 10 ? Call<CHAR16, UINT64> (StrDecimalToUint64S, W)
                               : Call<CHAR16, UINT64> (StrHexToUint64S, W);
    Result WideN = Base == 10 ? Call<CHAR16, UINTN> (StrDecimalToUintnS, W)
                              : Call<CHAR16, UINTN> (StrHexToUintnS, W);
    Result Ascii64 = Base == 10 ? Call<CHAR8, UINT64> (AsciiStrDecimalToUint64S, A)
                                : Call<CHAR8, UINT64> (AsciiStrHexToUint64S, A);
    Result AsciiN = Base == 10 ? Call<CHAR8, UINTN> (AsciiStrDecimalToUintnS, A)
                               : Call<CHAR8, UINTN> (AsciiStrHexToUintnS, A);
    FUZZ_CHECK (Wide64 == WideN, Show (W) + ": " + Describe (Wide64) + " / " + Describe (WideN));
    FUZZ_CHECK (Wide64 == Ascii64, Show (W) + ": " + Describe (Wide64) + " / " + Describe (Ascii64));
    FUZZ_CHECK (Wide64 == AsciiN, Show (W) + ": " + Describe (Wide64) + " / " + Describe (AsciiN));
    CheckOne (W, Base, Wide64);
  }
  return 0;
}
