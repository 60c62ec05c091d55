// GUID text and hexadecimal-byte text.
//
// The first two bytes give StrHexToBytes its Length and buffer size; the
// rest is UCS-2 text for both routines.  Checked against a reading of the
// text written here: the status, the bytes, a buffer left alone on failure
// and past Length / 2 on success, and for a GUID that its printed form
// (%g) is the text it came from and reads back as the same GUID.
#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Show;

int Nibble (char16_t Unit) {
  if (Unit >= u'0' && Unit <= u'9') return Unit - u'0';
  if (Unit >= u'a' && Unit <= u'f') return Unit - u'a' + 10;
  if (Unit >= u'A' && Unit <= u'F') return Unit - u'A' + 10;
  return -1;
}

char16_t Upper (char16_t Unit) { return (Unit >= u'a' && Unit <= u'z') ? (char16_t) (Unit - 32) : Unit; }

void CheckHexBytes (const char16_t *Text, size_t TextLength, UINTN Length, UINTN MaxBufferSize) {
  constexpr uint8_t Fill = 0xC5;
  std::unique_ptr<uint8_t[]> Buffer (new uint8_t[MaxBufferSize]);
  std::fill_n (Buffer.get (), MaxBufferSize, Fill);
  RETURN_STATUS Status = StrHexToBytes (Text, Length, Buffer.get (), MaxBufferSize);

  RETURN_STATUS Expected = RETURN_SUCCESS;
  if (Length % 2 != 0) {
    Expected = RETURN_INVALID_PARAMETER;
  } else if (MaxBufferSize < Length / 2) {
    Expected = RETURN_BUFFER_TOO_SMALL;
  } else {
    for (size_t Index = 0; Index < Length; Index++) {
      if (Index >= TextLength || Nibble (Text[Index]) < 0) {
        Expected = RETURN_UNSUPPORTED;
        break;
      }
    }
  }
  std::string Where = Show (Text) + " length " + std::to_string (Length) + " room " + std::to_string (MaxBufferSize);
  FUZZ_CHECK (Status == Expected, Where + " status " + std::to_string (Status));
  for (size_t Index = 0; Index < MaxBufferSize; Index++) {
    uint8_t Want = Fill;
    if (Status == RETURN_SUCCESS && Index < Length / 2) {
      Want = (uint8_t) (Nibble (Text[2 * Index]) << 4 | Nibble (Text[2 * Index + 1]));
    }
    FUZZ_CHECK (Buffer[Index] == Want, Where + " byte " + std::to_string (Index));
  }
}

bool LooksLikeGuid (const char16_t *Text, size_t TextLength) {
  if (TextLength < 36) {
    return false;
  }
  for (size_t Index = 0; Index < 36; Index++) {
    bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    if (Dash ? Text[Index] != u'-' : Nibble (Text[Index]) < 0) {
      return false;
    }
  }
  return true;
}

void CheckGuid (const char16_t *Text, size_t TextLength) {
  EFI_GUID Guid;
  std::fill_n ((uint8_t *) &Guid, sizeof Guid, 0xC5);
  EFI_GUID Untouched = Guid;
  RETURN_STATUS Status = StrToGuid (Text, &Guid);
  bool Valid = LooksLikeGuid (Text, TextLength);
  FUZZ_CHECK (Status == (Valid ? RETURN_SUCCESS : RETURN_UNSUPPORTED), Show (Text));
  if (!Valid) {
    FUZZ_CHECK (std::memcmp (&Guid, &Untouched, sizeof Guid) == 0, Show (Text));
    return;
  }

  // Printed, it is the text (in upper case), and that reads back the same.
  CHAR16 Printed[40];
  UINTN Length = UnicodeFormat (Printed, sizeof Printed, u"%g", &Guid);
  FUZZ_CHECK (Length == 36, Show (Text) + " -> " + Show (Printed));
  for (size_t Index = 0; Index < 36; Index++) {
    FUZZ_CHECK (Printed[Index] == Upper (Text[Index]), Show (Text) + " -> " + Show (Printed));
  }
  EFI_GUID Again;
  FUZZ_CHECK (StrToGuid (Printed, &Again) == RETURN_SUCCESS && std::memcmp (&Again, &Guid, sizeof Guid) == 0,
              Show (Printed));
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  auto Add = [&] (uint8_t Length, uint8_t Room, const char *Text) {
    fuzz::Seeds One;
    One.AddUcs2 (Text);
    std::vector<uint8_t> Bytes = {Length, Room};
    Bytes.insert (Bytes.end (), One.All ()[0].begin (), One.All ()[0].end ());
    Out.Add (Bytes);
  };
  Add (36, 18, "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  Add (8, 4, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C trailing");
  Add (6, 2, "8be4df6193ca11d2aa0d00e098032b8c");
  Add (5, 9, "0123456789");
  Add (12, 6, "01234");
  Add (0, 0, "");
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 2) {
    return 0;
  }
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data + 2, Size - 2);
  size_t TextLength = Text.size () - 1;
  CheckHexBytes (Text.data (), TextLength, Data[0], Data[1] & 0x7F);
  CheckGuid (Text.data (), TextLength);
  return 0;
}
