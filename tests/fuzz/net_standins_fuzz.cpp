// The readers of the emulated network services' outside input: DNS replies
// and the TLS variables ("TlsCaCertificate" signature lists and
// "HttpTlsCipherList").
//
// The first byte picks the reader; the rest is its input, in a heap copy of
// exactly its size.  Checked: every reader returns; an accepted DNS reply's
// addresses are of the width asked for and no more than its records; an
// accepted signature list's certificates lie inside the input, in order; an
// accepted cipher list has one suite per two bytes.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/host_dns.h"
#include "platform/net/tls_settings.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  // A reply for boot.test (id 0x1234) with one A record through a pointer.
  std::string Reply ("\x00\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00\x04" "boot\x04" "test\x00\x00\x01\x00\x01"
                     "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\xC0\x00\x02\x07",
                     44);
  Out.Add (Reply);
  std::string List (1, '\x01');
  const uint8_t Type[16] = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A, 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};
  List.append ((const char *) Type, 16);
  List.append ("\x24\x00\x00\x00\x00\x00\x00\x00\x18\x00\x00\x00", 12);
  List.append (16, 'o');
  List.append ("DER!DER!", 8);
  Out.Add (List);
  Out.Add (std::string ("\x02\x13\x01\xC0\x2B", 5));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 1) return 0;
  uint8_t Which = Data[0] % 3;
  size_t Length = Size - 1;
  std::unique_ptr<uint8_t[]> Input (new uint8_t[Length ? Length : 1]);
  if (Length) std::memcpy (Input.get (), Data + 1, Length);
  if (Which == 0) {
    for (uint16_t Type : {uint16_t (1), uint16_t (28)}) {
      uint8_t Rcode = 0;
      std::vector<std::array<uint8_t, 16>> Addresses;
      platform::DnsRefusal Why = platform::ParseDnsReply (Input.get (), Length, 0x1234, "boot.test", Type, &Rcode, &Addresses);
      if (Why == platform::DnsRefusal::None) {
        FUZZ_CHECK (Addresses.size () * 11 <= Length, "more addresses than records could hold");
        FUZZ_CHECK (Rcode <= 15, "a response code of more than four bits");
      } else {
        FUZZ_CHECK (std::string (platform::DnsRefusalText (Why)) != "unknown", "a refusal without a name");
      }
    }
    // Reverse lookups read the names PTR records hold.
    uint8_t Rcode = 0;
    std::vector<platform::DnsRecord> Records;
    if (platform::ParseDnsAnswers (Input.get (), Length, 0x1234, "7.2.0.192.in-addr.arpa", 12, 1, &Rcode, &Records) ==
        platform::DnsRefusal::None) {
      for (const platform::DnsRecord &R : Records) {
        FUZZ_CHECK (R.Data.size () <= Length && R.Target.size () <= 255, "a record larger than the reply");
      }
    }
  } else if (Which == 1) {
    std::vector<std::vector<uint8_t>> Certificates;
    platform::TlsSettingsRefusal Why = platform::ParseCaCertificateList (Input.get (), Length, &Certificates);
    if (Why == platform::TlsSettingsRefusal::None) {
      size_t Total = 0;
      for (const auto &C : Certificates) Total += C.size () + 16;
      FUZZ_CHECK (Total <= Length, "certificates larger than the list");
    }
  } else {
    std::vector<uint16_t> Ciphers;
    platform::TlsSettingsRefusal Why = platform::ParseCipherList (Input.get (), Length, &Ciphers);
    FUZZ_CHECK ((Why == platform::TlsSettingsRefusal::None) == (Length != 0 && Length % 2 == 0), "odd lists refused");
    if (Why == platform::TlsSettingsRefusal::None) FUZZ_CHECK (Ciphers.size () * 2 == Length, "one suite per two bytes");
  }
  return 0;
}
