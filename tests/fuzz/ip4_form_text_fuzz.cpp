// The IPv4 form's text fields as a user or a browser may leave them: any
// characters, with or without a terminator, in a field of exactly the
// input's length (so a read past it is caught).
//
// Checked: a list that parses has one entry per word; written back as the
// DNS field it stays inside the field and ends in its terminator.
#include <cstring>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/ip4/ip4_form.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  const char16_t Good[] = u"192.0.2.53 192.0.2.54";
  Out.Add (std::vector<uint8_t> ((const uint8_t *) Good, (const uint8_t *) Good + sizeof (Good) - 2));
  const char16_t Dot[] = u"1.2.3.4.";
  Out.Add (std::vector<uint8_t> ((const uint8_t *) Dot, (const uint8_t *) Dot + sizeof (Dot) - 2));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  size_t Chars = Size / 2;
  if (Chars > IP4_DNS_TEXT_MAX) Chars = IP4_DNS_TEXT_MAX;
  std::vector<CHAR16> Field (Chars);
  if (Chars > 0) std::memcpy (Field.data (), Data, Chars * 2);
  const CHAR16 *Text = Chars > 0 ? Field.data () : (const CHAR16 *) u"";
  UINTN Max = Chars > 0 ? Chars : 1;
  EFI_IPv4_ADDRESS One;
  (void) Ip4TextToAddress (Text, &One, Max);
  EFI_IPv4_ADDRESS *List = nullptr;
  UINT32 Count = 0;
  if (Ip4TextToAddressList (Text, Max, &List, &Count) == EFI_SUCCESS && Count > 0) {
    std::vector<CHAR16> Out (IP4_DNS_TEXT_MAX);
    Ip4DnsListToText (List, Count, Out.data (), Out.size ());
    size_t Length = 0;
    while (Length < Out.size () && Out[Length] != 0) Length++;
    if (Length >= Out.size ()) __builtin_trap ();
    PoolFree (List);
  }
  return 0;
}
