// The platform's Unicode collation: pattern matching and the FAT 8.3 name
// conversions.
//
// The input is UCS-2: a string, then a pattern after the first U+007C
// ('|').  Matching ends; a string matches itself and "*"; an 8.3 name
// holds no more than its size, and reads back through FatToStr.
#include <cstring>

#include "protocol/unicode_collation.h"
#include "tests/fuzz/fuzz_support.h"

namespace dxe {
extern EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation2;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  EFI_UNICODE_COLLATION_PROTOCOL *C = &dxe::gUnicodeCollation2;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data, Size);
  std::u16string All (Text.data ());
  size_t Bar = All.find (u'|');
  std::u16string String = All.substr (0, Bar);
  std::u16string Pattern = Bar == std::u16string::npos ? u"*" : All.substr (Bar + 1);
  (void) C->MetaiMatch (C, String.c_str (), Pattern.c_str ());
  FUZZ_CHECK (C->MetaiMatch (C, String.c_str (), u"*"), fuzz::Show (String.c_str ()));
  // Pattern characters in the string would make it a pattern of its own.
  if (String.find_first_of (u"*?[]") == std::u16string::npos) {
    FUZZ_CHECK (C->MetaiMatch (C, String.c_str (), String.c_str ()), fuzz::Show (String.c_str ()));
  }
  CHAR8 Fat[12];
  std::memset (Fat, 0x7E, sizeof (Fat));
  (void) C->StrToFat (C, String.c_str (), 11, Fat);
  FUZZ_CHECK (Fat[11] == 0x7E, "StrToFat wrote past its size");
  CHAR16 Back[13];
  C->FatToStr (C, 11, Fat, Back);
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.AddUcs2 ("BOOTX64.EFI|*.efi");
  Out.AddUcs2 ("Read Me.txt|[a-r]*me?.TXT");
  Out.AddUcs2 ("a*b*c*d*e*f|*a*a*a*a*a*a*b");
  Out.AddUcs2 ("x|[");
}
