// The URL splitter and the host and port of a split URL.
//
// The input is the URL (a heap copy of exactly its size, so a read past it
// is a sanitizer report).  Checked: a refusal only for a blank, CR, LF or a
// second at sign; on success every field lies inside the URL, the five main
// fields in order without overlap, user information, host and port inside
// the authority, no field holding a blank; the copied host is the field's
// percent decoding and never holds a NUL, CR or LF; the port is the field's
// decimal value and at most 65535.  Pool failures on the first byte's say.
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int Nibble (uint8_t Char) {
  if (Char >= '0' && Char <= '9') return Char - '0';
  if (Char >= 'a' && Char <= 'f') return Char - 'a' + 10;
  if (Char >= 'A' && Char <= 'F') return Char - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode (const char *Text, size_t Length) {
  std::string Out;
  for (size_t Index = 0; Index < Length; Index++) {
    if (Text[Index] != '%') {
      Out += Text[Index];
      continue;
    }
    if (Length - Index < 3 || Nibble (Text[Index + 1]) < 0 || Nibble (Text[Index + 2]) < 0) return std::nullopt;
    Out += (char) (Nibble (Text[Index + 1]) << 4 | Nibble (Text[Index + 2]));
    Index += 2;
  }
  return Out;
}

bool Has (const HTTP_URL_FIELDS *F, int Field) { return (F->FieldBitmap >> Field) & 1; }

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add ("http://[2001:db8::1]:8080/boot.efi?a=1#x");
  Out.Add ("https://user:pw@boot.example:443/a%20b");
  Out.Add ("http://h%0D%0A:80/");
  Out.Add ("http://h:99999999999999999999/");
  Out.Add ("http://a@b@c/");
  Out.Add ("*");
  Out.Add ("/p?q#f");
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size == 0) {
    return 0;
  }
  std::unique_ptr<char[]> Url (new char[Size]);
  std::memcpy (Url.get (), Data, Size);
  std::string Shown = fuzz::Show (std::string (Url.get (), Size).c_str ());
  long FailAfter = (Data[0] % 7 == 0) ? (long) (Data[Size - 1] % 3) : -1;

  HTTP_URL_FIELDS *Fields = nullptr;
  fuzz::FailPoolAfter (FailAfter);
  EFI_STATUS Status = HttpUrlSplitFields (Url.get (), Size, &Fields);
  fuzz::FailPoolAfter (-1);
  bool Blank = std::memchr (Url.get (), ' ', Size) || std::memchr (Url.get (), '\r', Size) || std::memchr (Url.get (), '\n', Size);
  const char *FirstAt = (const char *) std::memchr (Url.get (), '@', Size);
  bool TwoAts = FirstAt && std::memchr (FirstAt + 1, '@', Size - (FirstAt + 1 - Url.get ()));
  if (Status == EFI_OUT_OF_RESOURCES) {
    FUZZ_CHECK (FailAfter >= 0 && Fields == nullptr, Shown);
    return 0;
  }
  if (EFI_ERROR (Status)) {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && Fields == nullptr && (Blank || TwoAts), Shown);
    return 0;
  }
  FUZZ_CHECK (!Blank && Fields != nullptr, Shown);

  // Fields inside the URL, the main ones in order.
  UINT64 End = 0;
  for (int Field = 0; Field < HTTP_URI_FIELD_MAX; Field++) {
    if (!Has (Fields, Field)) continue;
    const HTTP_URL_FIELD_DATA &D = Fields->FieldData[Field];
    FUZZ_CHECK (D.Length > 0 && (UINT64) D.Offset + D.Length <= Size, Shown + " field " + std::to_string (Field));
    if (Field <= HTTP_URI_FIELD_FRAGMENT) {
      FUZZ_CHECK (D.Offset >= End, Shown + " order " + std::to_string (Field));
      End = (UINT64) D.Offset + D.Length;
    }
  }
  for (int Field = HTTP_URI_FIELD_USERINFO; Field <= HTTP_URI_FIELD_PORT; Field++) {
    if (!Has (Fields, Field)) continue;
    FUZZ_CHECK (Has (Fields, HTTP_URI_FIELD_AUTHORITY), Shown);
    const HTTP_URL_FIELD_DATA &A = Fields->FieldData[HTTP_URI_FIELD_AUTHORITY];
    const HTTP_URL_FIELD_DATA &D = Fields->FieldData[Field];
    FUZZ_CHECK (D.Offset >= A.Offset && (UINT64) D.Offset + D.Length <= (UINT64) A.Offset + A.Length, Shown);
  }

  // The host.
  CHAR8 *Host = nullptr;
  fuzz::FailPoolAfter (FailAfter);
  Status = HttpUrlCopyHost (Url.get (), Fields, &Host);
  fuzz::FailPoolAfter (-1);
  if (!Has (Fields, HTTP_URI_FIELD_HOST)) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND && Host == nullptr, Shown);
  } else if (Status != EFI_OUT_OF_RESOURCES) {
    const HTTP_URL_FIELD_DATA &D = Fields->FieldData[HTTP_URI_FIELD_HOST];
    auto Want = Decode (Url.get () + D.Offset, D.Length);
    bool Control = Want && Want->find_first_of (std::string ("\0\r\n", 3)) != std::string::npos;
    if (!Want || Control) {
      FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && Host == nullptr, Shown);
    } else {
      FUZZ_CHECK (Status == EFI_SUCCESS && Host != nullptr && std::string (Host) == *Want, Shown);
    }
  }
  if (Host) PoolFree (Host);

  // The port.
  UINT16 Port = 7;
  fuzz::FailPoolAfter (FailAfter);
  Status = HttpUrlReadPort (Url.get (), Fields, &Port);
  fuzz::FailPoolAfter (-1);
  if (!Has (Fields, HTTP_URI_FIELD_PORT)) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND && Port == 0, Shown);
  } else if (Status != EFI_OUT_OF_RESOURCES) {
    const HTTP_URL_FIELD_DATA &D = Fields->FieldData[HTTP_URI_FIELD_PORT];
    auto Want = Decode (Url.get () + D.Offset, D.Length);
    bool Digits = Want && !Want->empty () && Want->find_first_not_of ("0123456789") == std::string::npos;
    std::string Trimmed = Digits ? Want->substr (std::min (Want->find_first_not_of ('0'), Want->size ())) : "";
    bool Fits = Digits && Trimmed.size () <= 5 && (Trimmed.empty () ? 0 : std::stoul (Trimmed)) <= 65535;
    if (Fits) {
      FUZZ_CHECK (Status == EFI_SUCCESS && Port == (Trimmed.empty () ? 0 : std::stoul (Trimmed)), Shown);
    } else {
      FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && Port == 0, Shown);
    }
  }
  PoolFree (Fields);
  return 0;
}
