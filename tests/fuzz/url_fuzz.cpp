// The URL helpers: percent decoding and the bracketed IPv6 host.
//
// The first byte picks a host field inside the rest, which is the URL text
// (not terminated: a read past it is a sanitizer report).  Checked against a
// decoding written here: the status, the decoded bytes and their count, a
// round trip through an escaped form of every byte, and for the host that
// exactly a bracketed text decoding to one IPv6 address (no NUL inside) is
// accepted, with that address.  The host reader may also meet a pool
// failure.
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/strings/strings.h"
#include "net/ip/netlib/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int Nibble (uint8_t Char) {
  if (Char >= '0' && Char <= '9') return Char - '0';
  if (Char >= 'a' && Char <= 'f') return Char - 'a' + 10;
  if (Char >= 'A' && Char <= 'F') return Char - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> Decode (const uint8_t *Text, size_t Length) {
  std::vector<uint8_t> Out;
  for (size_t Index = 0; Index < Length; Index++) {
    if (Text[Index] != '%') {
      Out.push_back (Text[Index]);
      continue;
    }
    if (Length - Index < 3 || Nibble (Text[Index + 1]) < 0 || Nibble (Text[Index + 2]) < 0) {
      return std::nullopt;
    }
    Out.push_back ((uint8_t) (Nibble (Text[Index + 1]) << 4 | Nibble (Text[Index + 2])));
    Index += 2;
  }
  return Out;
}

std::string Show (const uint8_t *Text, size_t Length) {
  std::string Copy ((const char *) Text, Length);
  return fuzz::Show (Copy.c_str ()) + " (" + std::to_string (Length) + " bytes)";
}

// Text exactly Length bytes long on the heap.
std::unique_ptr<CHAR8[]> Exact (const uint8_t *Text, size_t Length) {
  std::unique_ptr<CHAR8[]> Copy (new CHAR8[Length ? Length : 1]);
  if (Length) std::memcpy (Copy.get (), Text, Length);
  return Copy;
}

void CheckUnescape (const uint8_t *Text, size_t Length) {
  std::unique_ptr<CHAR8[]> In = Exact (Text, Length);
  std::unique_ptr<CHAR8[]> Out (new CHAR8[Length ? Length : 1]);
  UINT32 OutLength = 0xA5A5A5A5;
  EFI_STATUS Status = HttpUrlUnescape (In.get (), (UINT32) Length, Out.get (), &OutLength);
  auto Want = Length == 0 ? std::nullopt : Decode (Text, Length);
  if (!Want) {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && OutLength == 0xA5A5A5A5, Show (Text, Length));
    return;
  }
  FUZZ_CHECK (Status == EFI_SUCCESS && OutLength == Want->size (), Show (Text, Length));
  FUZZ_CHECK (std::memcmp (Out.get (), Want->data (), Want->size ()) == 0, Show (Text, Length));

  // Every decoded byte escaped (in both cases) decodes to the same bytes.
  std::string Escaped;
  char Hex[4];
  for (size_t Index = 0; Index < Want->size (); Index++) {
    std::snprintf (Hex, sizeof Hex, Index % 2 ? "%%%02x" : "%%%02X", (*Want)[Index]);
    Escaped += Hex;
  }
  std::unique_ptr<CHAR8[]> Again (new CHAR8[Escaped.size () ? Escaped.size () : 1]);
  UINT32 AgainLength = 0;
  if (!Escaped.empty ()) {
    FUZZ_CHECK (HttpUrlUnescape (Escaped.data (), (UINT32) Escaped.size (), Again.get (), &AgainLength) == EFI_SUCCESS &&
                  AgainLength == Want->size () && std::memcmp (Again.get (), Want->data (), AgainLength) == 0,
                Show (Text, Length));
  }
}

void CheckHost (const uint8_t *Url, size_t Length, size_t Offset, size_t HostLength, bool Present, long FailAfter) {
  std::unique_ptr<CHAR8[]> Text = Exact (Url, Length);
  HTTP_URL_FIELDS Fields;
  std::memset (&Fields, 0, sizeof Fields);
  if (Present) {
    Fields.FieldBitmap = 1u << HTTP_URI_FIELD_HOST;
  }
  Fields.FieldData[HTTP_URI_FIELD_HOST] = {(UINT32) Offset, (UINT32) HostLength};
  EFI_IPv6_ADDRESS Address;
  std::memset (&Address, 0xC5, sizeof Address);
  EFI_IPv6_ADDRESS Untouched = Address;
  fuzz::FailPoolAfter (FailAfter);
  EFI_STATUS Status = HttpUrlReadIpv6Host (Text.get (), &Fields, &Address);
  fuzz::FailPoolAfter (-1);

  const uint8_t *Host = Url + Offset;
  std::string Where = Show (Host, HostLength);
  if (!Present) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND, Where);
    return;
  }
  bool Bracketed = HostLength >= 2 && Host[0] == '[' && Host[HostLength - 1] == ']';
  EFI_STATUS Want = EFI_INVALID_PARAMETER;
  EFI_IPv6_ADDRESS Parsed;
  if (Bracketed && FailAfter == 0) {
    Want = EFI_OUT_OF_RESOURCES;
  } else if (Bracketed) {
    auto Inside = HostLength > 2 ? Decode (Host + 1, HostLength - 2) : std::nullopt;
    if (Inside && std::memchr (Inside->data (), 0, Inside->size ()) == nullptr) {
      std::string Decoded (Inside->begin (), Inside->end ());
      if (AsciiStrToIpv6Address (Decoded.c_str (), &Parsed) == RETURN_SUCCESS) {
        Want = EFI_SUCCESS;
      }
    }
  }
  FUZZ_CHECK (Status == Want, Where + " status " + std::to_string (Status));
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK (std::memcmp (&Address, &Parsed, sizeof Address) == 0, Where);
  } else {
    FUZZ_CHECK (std::memcmp (&Address, &Untouched, sizeof Address) == 0, Where);
  }
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  auto Add = [&] (uint8_t Choice, std::string_view Url) {
    std::vector<uint8_t> Seed = {Choice};
    Seed.insert (Seed.end (), Url.begin (), Url.end ());
    Out.Add (Seed);
  };
  Add (0x07, "http://[2001:db8::1]:8080/boot.efi");
  Add (0x07, "http://[fe80::1%25eth0]/");
  Add (0x07, "http://[%32001:db8::%31]/a%20b");
  Add (0x07, "http://[::%00]/");
  Add (0x00, "%41%4");
  Add (0x40, "[2001:DB8:0:0:8:800:200C:417A]");
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  uint8_t Choice = Data[0];
  const uint8_t *Url = Data + 1;
  size_t Length = Size - 1;
  CheckUnescape (Url, Length);

  // The host field lies inside the URL, as the splitter makes it: from the
  // first "[" when there is one, else from Choice, to the first "]" after it
  // or the end.
  const uint8_t *Open = (const uint8_t *) std::memchr (Url, '[', Length);
  size_t Offset = Open ? (size_t) (Open - Url) : (Length ? Choice % (Length + 1) : 0);
  if (Choice & 0x40) Offset = 0;
  const uint8_t *Close = (const uint8_t *) std::memchr (Url + Offset, ']', Length - Offset);
  size_t HostLength = Close ? (size_t) (Close - (Url + Offset)) + 1 : Length - Offset;
  CheckHost (Url, Length, Offset, HostLength, (Choice & 0x80) == 0, (Choice & 0x03) == 0 ? 0 : -1);
  return 0;
}
