// The IPv6 text forms of the network support library: the whole-text
// parsers, the address-list parser of the configuration form and the
// formatter.
//
// The input is UCS-2 text for the parsers; its first sixteen bytes are also
// an address for the formatter, and byte 17 the formatter's buffer size.
// Checked: the parsers agree with StrToIpv6Address read to the terminator;
// the list holds exactly the tokens between single spaces, each a unicast
// address, or nothing at all; earlier entries and every block on a failure
// are freed; formatted text fits the buffer exactly when reported, is upper
// case, shortens only runs of three or more zero groups, and reads back as
// the address.
#include <cstring>
#include <memory>

#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "net/ip/netlib/net_address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Show;

struct Entry {
  EFI_IPv6_ADDRESS Address;
  UINT8 Prefix;
};

// The reading the whole-text parsers must agree with.
bool Reference (const char16_t *Text, EFI_IPv6_ADDRESS *Address, UINT8 *Prefix) {
  CHAR16 *End = nullptr;
  return StrToIpv6Address (Text, &End, Address, Prefix) == RETURN_SUCCESS && *End == 0;
}

void CheckWhole (const char16_t *Text) {
  EFI_IPv6_ADDRESS Want, Got;
  UINT8 WantPrefix = 0, GotPrefix = 0;
  bool Valid = Reference (Text, &Want, &WantPrefix);
  EFI_STATUS Status = NetTextToIp6Prefix (Text, &Got, &GotPrefix);
  FUZZ_CHECK ((Status == EFI_SUCCESS) == Valid, Show (Text));
  if (Valid) {
    FUZZ_CHECK (std::memcmp (&Got, &Want, sizeof Got) == 0 && GotPrefix == WantPrefix, Show (Text));
  } else {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER, Show (Text));
  }
  Status = NetTextToIp6 (Text, &Got);
  FUZZ_CHECK ((Status == EFI_SUCCESS) == (Valid && WantPrefix == IP_PREFIX_ABSENT), Show (Text));
}

void CheckList (const char16_t *Text, bool FailPool) {
  // Tokens between single spaces, as the form's text is read.
  std::vector<Entry> Want;
  bool Valid = true;
  std::u16string All (Text);
  for (size_t Start = 0; Start < All.size () && Valid;) {
    size_t Space = All.find (u' ', Start);
    std::u16string Token = All.substr (Start, Space == std::u16string::npos ? std::u16string::npos : Space - Start);
    Start = Space == std::u16string::npos ? All.size () : Space + 1;
    Entry E;
    Valid = Reference (Token.c_str (), &E.Address, &E.Prefix) && NetIp6IsValidUnicast (&E.Address);
    E.Prefix = E.Prefix == IP_PREFIX_ABSENT ? 0 : E.Prefix;
    Want.push_back (E);
  }

  // An earlier list in the head, which the parse replaces.
  LIST_ENTRY Head;
  ListHeadInit (&Head);
  UINT32 Count = 0;
  FUZZ_CHECK (NetIp6ParseAddressList (u"2001:db8::1 fe80::2/64", &Head, &Count) == EFI_SUCCESS && Count == 2,
              "the earlier list");
  Count = 0xA5A5;
  if (FailPool) {
    fuzz::FailPoolAfter (1);
  }
  EFI_STATUS Status = NetIp6ParseAddressList (Text, &Head, &Count);
  fuzz::FailPoolAfter (-1);
  std::vector<Entry> Got;
  for (LIST_ENTRY *Node = GetFirstNode (&Head); !ListIsHead (&Head, Node); Node = ListNextNode (&Head, Node)) {
    NET_IP6_ADDRESS_ENTRY *E = BASE_CR (Node, NET_IP6_ADDRESS_ENTRY, Link);
    Got.push_back ({E->Address, E->PrefixLength});
  }
  NetIp6FreeAddressList (&Head);

  if (Status == EFI_OUT_OF_RESOURCES) {
    FUZZ_CHECK (FailPool && Count == 0xA5A5, Show (Text));
    return;
  }
  FUZZ_CHECK ((Status == EFI_SUCCESS) == Valid, Show (Text) + " status " + std::to_string (Status));
  if (!Valid) {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && Got.empty () && Count == 0xA5A5, Show (Text));
    return;
  }
  FUZZ_CHECK (Count == Want.size () && Got.size () == Want.size (), Show (Text));
  for (size_t Index = 0; Index < Want.size (); Index++) {
    FUZZ_CHECK (std::memcmp (&Got[Index].Address, &Want[Index].Address, 16) == 0 &&
                  Got[Index].Prefix == Want[Index].Prefix,
                Show (Text) + " entry " + std::to_string (Index));
  }
}

void CheckFormat (const EFI_IPv6_ADDRESS &Address, UINTN Size) {
  std::unique_ptr<CHAR16[]> Buffer (new CHAR16[Size / 2 + 1]);
  std::fill_n (Buffer.get (), Size / 2 + 1, u'#');
  EFI_STATUS Status = NetIp6FormatText (&Address, Buffer.get (), Size);
  CHAR16 Full[NET_IP6_TEXT_CHARS];
  FUZZ_CHECK (NetIp6FormatText (&Address, Full, sizeof Full) == EFI_SUCCESS, "the longest form fits");
  size_t Length = std::char_traits<char16_t>::length (Full);
  FUZZ_CHECK (Length < NET_IP6_TEXT_CHARS, Show (Full));
  if ((Length + 1) * 2 > Size) {
    FUZZ_CHECK (Status == EFI_BUFFER_TOO_SMALL && Buffer[0] == u'#', Show (Full));
    return;
  }
  FUZZ_CHECK (Status == EFI_SUCCESS && std::memcmp (Buffer.get (), Full, (Length + 1) * 2) == 0, Show (Full));

  // Upper case; "::" only for a run of three or more zero groups.
  int Run = 0, Longest = 0;
  for (int Group = 0; Group < 8; Group++) {
    Run = (Address.Addr[2 * Group] | Address.Addr[2 * Group + 1]) ? 0 : Run + 1;
    Longest = std::max (Longest, Run);
  }
  std::u16string Text (Full);
  FUZZ_CHECK ((Text.find (u"::") != std::u16string::npos) == (Longest >= 3), Show (Full));
  for (char16_t Unit : Text) {
    FUZZ_CHECK ((Unit >= u'0' && Unit <= u'9') || (Unit >= u'A' && Unit <= u'F') || Unit == u':', Show (Full));
  }
  EFI_IPv6_ADDRESS Again;
  FUZZ_CHECK (NetTextToIp6 (Full, &Again) == EFI_SUCCESS && std::memcmp (&Again, &Address, 16) == 0, Show (Full));
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  for (const char *Text : {"2001:db8::1", "2001:db8::1/64 fe80::1%", "fe80::1  2001:db8::2", "::1", "ff02::1",
                           "2001:db8:0:0:1:0:0:1/128 2001:db8::/129", " 2001:db8::3", "2001:db8::4 ",
                           "0:0:0:0:0:0:0:2 1:0:0:2:0:0:0:3"}) {
    Out.AddUcs2 (Text);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data, Size);
  CheckWhole (Text.data ());
  CheckList (Text.data (), Size > 0 && Data[Size - 1] == 0xEE);
  if (Size >= 17) {
    EFI_IPv6_ADDRESS Address;
    std::memcpy (&Address, Data, 16);
    CheckFormat (Address, Data[16] % 96);
  }
  return 0;
}
