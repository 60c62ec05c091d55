// ValueToText with a value, flags, width and buffer size from the input.
//
// Checked: nothing is written past the buffer (it has exactly the size
// given); a buffer too small is refused with its one assertion and left as
// it was; the text is "-" and digits in the radix asked for, zero filled to
// the width when asked, never longer than the width; and a text that was not
// cut short reads back as the value.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Describe (UINTN Flags, INT64 Value, UINTN Width, UINTN Size) {
  return "flags " + std::to_string (Flags) + " value " + std::to_string (Value) + " width " + std::to_string (Width) +
         " size " + std::to_string (Size);
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  auto Add = [&] (uint8_t Flags, int64_t Value, uint8_t Width, uint8_t Size) {
    // FuzzedDataProvider takes integers from the end of the input.
    std::vector<uint8_t> Seed (11);
    Seed[10] = Flags;
    std::memcpy (&Seed[2], &Value, 8);
    std::reverse (Seed.begin () + 2, Seed.begin () + 10);
    Seed[1] = Width;
    Seed[0] = Size;
    Out.Add (Seed);
  };
  Add (0, 0, 0, 80);
  Add (0x20, -42, 8, 40);
  Add (0x80, -1, 0, 80);
  Add (0xA0, 255, 6, 14);
  Add (0, INT64_MIN, 3, 20);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  FuzzedDataProvider In (Data, Size);
  UINTN Flags = In.ConsumeIntegral<uint8_t> ();
  INT64 Value = In.ConsumeIntegral<int64_t> ();
  UINTN Width = In.ConsumeIntegralInRange<UINTN> (0, 60);
  // Even sizes: a UCS-2 buffer.  Odd ones are the caller's mistake the
  // routine does not check.
  UINTN BufferSize = In.ConsumeIntegralInRange<UINTN> (1, 50) * 2;
  std::string Where = Describe (Flags, Value, Width, BufferSize);

  bool Hex = (Flags & VALUE_TEXT_HEX) != 0;
  bool Negative = !Hex && Value < 0;
  bool ZeroFill = (Flags & VALUE_TEXT_ZERO_FILL) != 0 && Width != 0;
  UINTN Field = Width == 0 ? PRINT_VALUE_BUFFER - 1 : Width;
  UINT64 Magnitude = Negative ? 0 - (UINT64) Value : (UINT64) Value;
  char Digits[32];
  std::snprintf (Digits, sizeof Digits, Hex ? "%llX" : "%llu", (unsigned long long) Magnitude);
  size_t Used = std::strlen (Digits) + (Negative ? 1 : 0);
  size_t Length = std::min<size_t> (ZeroFill ? Field : Used, Field);

  std::unique_ptr<CHAR16[]> Buffer (new CHAR16[BufferSize / 2]);
  std::fill_n (Buffer.get (), BufferSize / 2, u'#');
  RETURN_STATUS Status = ValueToText (Buffer.get (), BufferSize, Flags, Value, Width);
  machine::Machine &M = machine::Current ();
  if (Length + 1 > BufferSize / 2) {
    FUZZ_CHECK (Status == RETURN_BUFFER_TOO_SMALL && M.Assertions.size () == 1, Where);
    M.Assertions.clear ();
    for (UINTN Index = 0; Index < BufferSize / 2; Index++) {
      FUZZ_CHECK (Buffer[Index] == u'#', Where);
    }
    return 0;
  }
  FUZZ_CHECK (Status == RETURN_SUCCESS, Where);
  std::u16string Text (Buffer.get ());
  FUZZ_CHECK (Text.size () == Length, Where + " text " + fuzz::Show (Text.c_str ()));
  size_t Index = 0;
  if (Negative && Length > 0) {
    FUZZ_CHECK (Text[Index++] == u'-', Where);
  }
  for (; Index < Length; Index++) {
    char16_t Unit = Text[Index];
    FUZZ_CHECK ((Unit >= u'0' && Unit <= u'9') || (Hex && Unit >= u'A' && Unit <= u'F'), Where);
  }
  if (Length == (ZeroFill ? std::max (Field, Used) : Used)) {
    CHAR16 *End;
    UINT64 Again;
    const CHAR16 *Number = Buffer.get () + (Negative ? 1 : 0);
    RETURN_STATUS Read = Hex ? StrHexToUint64S (Number, &End, &Again) : StrDecimalToUint64S (Number, &End, &Again);
    FUZZ_CHECK (Read == RETURN_SUCCESS && Again == Magnitude && *End == 0, Where);
  }
  return 0;
}
