// The DNS stand-in's reply reader on crafted replies: every refusal reason,
// compression pointers, CNAME chains and the query writer's name checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/host_dns.h"

namespace {

using platform::DnsRefusal;

// Builds a packet by appending to Bytes. The append helpers return the message itself, so a header
// and its records can be written as one chain in wire order.
struct Message {
  std::vector<uint8_t> Bytes;
  Message &U8 (uint8_t V) {
    Bytes.push_back (V);
    return *this;
  }
  // High byte first, as DNS sends it: 0x1234 becomes 12 34. U32 goes through here twice, upper
  // half first.
  Message &U16 (uint16_t V) { return U8 (uint8_t (V >> 8)).U8 (uint8_t (V)); }
  Message &U32 (uint32_t V) { return U16 (uint16_t (V >> 16)).U16 (uint16_t (V)); }
  // Writes each label behind its length byte and ends with the zero root label, so "boot.test"
  // becomes 4 boot 4 test 0, 11 bytes. Label lengths are not checked here.
  Message &Name (const std::string &Dotted) {
    size_t Start = 0;
    while (Start < Dotted.size ()) {
      size_t End = Dotted.find ('.', Start);
      if (End == std::string::npos) End = Dotted.size ();
      U8 (uint8_t (End - Start));
      Bytes.insert (Bytes.end (), Dotted.begin () + Start, Dotted.begin () + End);
      Start = End + 1;
    }
    return U8 (0);
  }
  Message &Raw (std::vector<uint8_t> More) {
    Bytes.insert (Bytes.end (), More.begin (), More.end ());
    return *this;
  }
};

// Header for id 0x1234 with the flags and counts given, then the question
// for boot.test of type A.
Message Reply (uint16_t Flags, uint16_t Answers, uint16_t Questions = 1, uint16_t Id = 0x1234) {
  // The six header words take 12 bytes, so the question's name starts at offset 12 and a pointer
  // 0xC00C reaches it. Zero questions leaves the bare header.
  Message M;
  M.U16 (Id).U16 (Flags).U16 (Questions).U16 (Answers).U16 (0).U16 (0);
  if (Questions > 0) M.Name ("boot.test").U16 (1).U16 (1);
  return M;
}

// An A record whose owner is a pointer to the question's name (offset 12).
Message &ARecord (Message &M, std::vector<uint8_t> Address) {
  // The length field follows the address given, so a three-byte address makes a record that is
  // whole but has the wrong size for type A.
  M.U16 (0xC00C).U16 (1).U16 (1).U32 (60).U16 (uint16_t (Address.size ())).Raw (Address);
  return M;
}

// One refusal case: the note shown on failure, the reply's bytes and the reason expected.
struct Row {
  const char *Note;
  std::vector<uint8_t> Bytes;
  DnsRefusal Why;
};

TEST (DnsReply, RefusesRepliesThatDoNotAnswerTheQuestion) {
  Message Loop = Reply (0x8180, 1);
  // The size is taken before the pointer is appended. With 12 header and 15 question bytes it is
  // 27, so the owner name at offset 27 is a pointer to offset 27.
  Loop.U16 (0xC000 | uint16_t (Loop.Bytes.size ())).U16 (1).U16 (1).U32 (0).U16 (4).Raw ({1, 2, 3, 4});
  Message Forward = Reply (0x8180, 1);
  // Adding 2 aims the pointer at the byte right behind itself. A valid root label stands there, so
  // only the forward direction can be the reason for refusal.
  Forward.U16 (0xC000 | uint16_t (Forward.Bytes.size () + 2)).U8 (0);
  Message Cut = Reply (0x8180, 1);
  // The record announces four address bytes and the message ends after two.
  Cut.U16 (0xC00C).U16 (1).U16 (1).U32 (60).U16 (4).Raw ({1, 2});
  Message Short = Reply (0x8180, 1);
  ARecord (Short, {1, 2, 3});
  Message Long = Reply (0x8180, 0, 0);
  // Reply wrote no question, so the low byte of the question count is set by hand to announce the
  // one appended next. Its label has 64 bytes, one more than the 63 a label may have.
  Long.Bytes[5] = 1;
  Long.U8 (64).Raw (std::vector<uint8_t> (64, 'a')).U8 (0).U16 (1).U16 (1);
  Message Other;
  // The same length and type as the boot.test question, so only the letters of the name differ.
  Other.U16 (0x1234).U16 (0x8180).U16 (1).U16 (0).U16 (0).U16 (0).Name ("evil.test").U16 (1).U16 (1);
  Message AnotherType = Reply (0x8180, 0);
  // The question ends with two type bytes and two class bytes, so the third byte from the end is
  // the low type byte. 28 turns the A question into AAAA.
  AnotherType.Bytes[AnotherType.Bytes.size () - 3] = 28;
  // Flags pick several cases: 0x0100 lacks the response bit, 0x8800 carries opcode 1 and 0x8380
  // has the truncation bit. The cut question keeps 16 bytes, the header plus a length of 4 with
  // only three letters behind it. In the last row two answers are announced and none follows, so
  // reading the first owner name runs out.
  const std::vector<Row> Rows = {
    {"empty", {}, DnsRefusal::HeaderCut},
    {"eleven bytes", std::vector<uint8_t> (11, 0), DnsRefusal::HeaderCut},
    {"a query", Reply (0x0100, 0).Bytes, DnsRefusal::NotAResponse},
    {"an inverse query answer", Reply (0x8800, 0).Bytes, DnsRefusal::NotAResponse},
    {"another identifier", Reply (0x8180, 0, 1, 0x4321).Bytes, DnsRefusal::WrongId},
    {"truncated", Reply (0x8380, 0).Bytes, DnsRefusal::Truncated},
    {"no question", Reply (0x8180, 0, 0).Bytes, DnsRefusal::QuestionCount},
    {"question cut", std::vector<uint8_t> (Other.Bytes.begin (), Other.Bytes.begin () + 16), DnsRefusal::NameCut},
    {"label of 64 bytes", Long.Bytes, DnsRefusal::LabelTooLong},
    {"another name asked", Other.Bytes, DnsRefusal::QuestionMismatch},
    {"another type asked", AnotherType.Bytes, DnsRefusal::QuestionMismatch},
    {"pointer to itself", Loop.Bytes, DnsRefusal::PointerLoop},
    {"pointer forwards", Forward.Bytes, DnsRefusal::PointerLoop},
    {"record past the end", Cut.Bytes, DnsRefusal::RecordCut},
    {"three-byte address", Short.Bytes, DnsRefusal::AddressLength},
    {"answer count past the records", Reply (0x8180, 2).Bytes, DnsRefusal::NameCut},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    uint8_t Rcode = 0xFF;
    std::vector<std::array<uint8_t, 16>> Addresses;
    EXPECT_EQ (platform::ParseDnsReply (R.Bytes.data (), R.Bytes.size (), 0x1234, "boot.test", 1, &Rcode, &Addresses),
               R.Why)
      << platform::DnsRefusalText (R.Why);
  }
}

TEST (DnsReply, TakesEveryAddressOfTheTypeAskedThroughPointersAndAliases) {
  // Three answers are announced because the alias record counts as one, although it yields no
  // address.
  Message M = Reply (0x8180, 3);
  // boot.test CNAME real.test; real.test A 192.0.2.7; real.test A 192.0.2.8.
  M.U16 (0xC00C).U16 (5).U16 (1).U32 (60).U16 (7).U8 (4).Raw ({'r', 'e', 'a', 'l'}).U16 (0xC011);
  // The alias data is 7 bytes: a length, "real" and a pointer to "test" at offset 17 (12 plus the
  // 5 bytes of "boot"). Stepping back 7 from the end gives the offset of real.test.
  uint16_t Real = uint16_t (M.Bytes.size () - 7);
  M.U16 (0xC000 | Real).U16 (1).U16 (1).U32 (60).U16 (4).Raw ({192, 0, 2, 7});
  M.U16 (0xC000 | Real).U16 (1).U16 (1).U32 (60).U16 (4).Raw ({192, 0, 2, 8});
  // Starts at a value the reply does not carry, so the later check for 0 proves that the parser
  // wrote it.
  uint8_t Rcode = 0xFF;
  std::vector<std::array<uint8_t, 16>> Addresses;
  // The name is asked in mixed case while the reply has it in lower case, so the comparison must
  // ignore case.
  ASSERT_EQ (platform::ParseDnsReply (M.Bytes.data (), M.Bytes.size (), 0x1234, "Boot.Test", 1, &Rcode, &Addresses),
             DnsRefusal::None);
  EXPECT_EQ (Rcode, 0);
  ASSERT_EQ (Addresses.size (), 2u);
  // An IPv4 address fills the first four of the 16 bytes, which puts its last octet at index 3.
  EXPECT_EQ (Addresses[0][3], 7);
  EXPECT_EQ (Addresses[1][3], 8);

  // Response code 3, no such name, is still a well-formed answer: the parser returns None and
  // hands over the code. Addresses still holds two entries from before, so the call must also
  // empty it.
  Message Missing = Reply (0x8183, 0);
  ASSERT_EQ (platform::ParseDnsReply (Missing.Bytes.data (), Missing.Bytes.size (), 0x1234, "boot.test", 1, &Rcode,
                                      &Addresses),
             DnsRefusal::None);
  EXPECT_EQ (Rcode, 3);
  EXPECT_TRUE (Addresses.empty ());
}

TEST (DnsQuery, CarriesOnlyNamesAQueryCan) {
  std::vector<uint8_t> Q = platform::BuildDnsQuery (0xBEEF, "boot.test", 28);
  Message Expected;
  Expected.U16 (0xBEEF).U16 (0x0100).U16 (1).U16 (0).U16 (0).U16 (0).Name ("boot.test").U16 (28).U16 (1);
  EXPECT_EQ (Q, Expected.Bytes);
  // Each name breaks one rule for labels or length: no name, an empty label at the start, middle
  // or end, a label of 64 bytes, and 254 characters in one label. An empty result is the refusal.
  for (const std::string Bad : {std::string (), std::string (".test"), std::string ("a..b"), std::string ("a."),
                                std::string (64, 'x') + ".test", std::string (254, 'a')}) {
    EXPECT_TRUE (platform::BuildDnsQuery (1, Bad, 1).empty ()) << Bad;
  }
  std::string Longest;
  // Three labels of 63 with their dots make 192, and the last 61 bring it to 253, the longest
  // dotted name that fits the 255 bytes allowed on the wire.
  for (int I = 0; I < 4; I++) Longest += std::string (I == 3 ? 61 : 63, 'a') + (I == 3 ? "" : ".");
  EXPECT_EQ (Longest.size (), 253u);
  EXPECT_FALSE (platform::BuildDnsQuery (1, Longest, 1).empty ());
}

// Reverse names as Python's ipaddress.reverse_pointer gives them.
TEST (DnsReverseName, MatchesThePublishedForms) {
  const uint8_t V4[4] = {192, 0, 2, 7};
  EXPECT_EQ (platform::ReverseName (V4, 4), "7.2.0.192.in-addr.arpa");
  // The bytes not listed are zero, so this is 2001:db8::7. The expected name has one label per
  // half byte, starting from the low half of the last byte.
  uint8_t V6[16] = {0x20, 0x01, 0x0d, 0xb8};
  V6[15] = 7;
  EXPECT_EQ (platform::ReverseName (V6, 16),
             "7.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
}

// The cache: entries added, refused twice unless overridden, deleted, and
// gone once their time is up on the machine's clock; a child with the cache
// enabled answers from it without asking a server (the one configured does
// not exist), and lists the live entries.
TEST (DnsCache, AddsOverridesDeletesAndAgesOutEntries) {
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  platform::HostDns &Dns = platform::AddHostDns (Fw);
  EFI_HANDLE H = nullptr;
  ASSERT_EQ (Dns.Binding4.Interface.CreateChild (&Dns.Binding4.Interface, &H), EFI_SUCCESS);
  EFI_DNS4_PROTOCOL *D = nullptr;
  ASSERT_EQ (Fw.BootServices.HandleProtocol (H, &gEfiDns4ProtocolGuid, (VOID **) &D), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Server = {{192, 0, 2, 253}};
  EFI_DNS4_CONFIG_DATA Config{};
  Config.DnsServerListCount = 1;
  Config.DnsServerList = &Server;
  Config.EnableDnsCache = TRUE;
  Config.Protocol = 17;
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);

  EFI_IPv4_ADDRESS A = {{198, 51, 100, 7}}, B = {{198, 51, 100, 8}};
  CHAR16 Name[] = u"Boot.Test";
  CHAR16 Lower[] = u"boot.test";
  EFI_DNS4_CACHE_ENTRY Entry = {Name, &A, 10};
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, Entry), EFI_SUCCESS);
  // The same host in another case with the same address is the same entry, so it is refused while
  // the override flag is FALSE.
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, {Lower, &A, 10}), EFI_ACCESS_DENIED);
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, TRUE, {Lower, &A, 30}), EFI_SUCCESS);  // now 30 s
  // A second address for a known host is an entry of its own and needs no override.
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, {Name, &B, 5}), EFI_SUCCESS);
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, {Name, &B, 0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, {nullptr, &B, 5}), EFI_INVALID_PARAMETER);
  EXPECT_EQ (D->UpdateDnsCache (D, FALSE, FALSE, {Name, nullptr, 5}), EFI_INVALID_PARAMETER);

  // Resolves a host through the child and returns the number of addresses, storing the last one in
  // Last. A failed lookup returns 0 and leaves Last alone. The address list and host name are
  // separate pool blocks and are freed before the structure that points to them.
  auto Lookup = [&] (CHAR16 *Host, std::vector<uint8_t> *Last) {
    EFI_DNS4_COMPLETION_TOKEN Token{};
    Fw.BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &Token.Event);
    EXPECT_EQ (D->HostNameToIp (D, Host, &Token), EFI_SUCCESS);
    EXPECT_EQ (Fw.BootServices.CheckEvent (Token.Event), EFI_SUCCESS) << "answered without a server";
    size_t Count = 0;
    if (Token.Status == EFI_SUCCESS) {
      Count = Token.RspData.H2AData->IpCount;
      *Last = std::vector<uint8_t> (Token.RspData.H2AData->IpList[Count - 1].Addr,
                                    Token.RspData.H2AData->IpList[Count - 1].Addr + 4);
      Fw.BootServices.FreePool (Token.RspData.H2AData->IpList);
      Fw.BootServices.FreePool (Token.RspData.H2AData->HostName);
      Fw.BootServices.FreePool (Token.RspData.H2AData);
    }
    Fw.BootServices.CloseEvent (Token.Event);
    return Count;
  };
  std::vector<uint8_t> Last;
  // Both entries match in lower case and come back in the order added, so the last one is B.
  EXPECT_EQ (Lookup (Lower, &Last), 2u);
  EXPECT_EQ (Last, std::vector<uint8_t> ({198, 51, 100, 8}));

  EFI_DNS4_MODE_DATA Mode{};
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  ASSERT_EQ (Mode.DnsCacheCount, 2u);
  // Overriding with the lower-case name changed the timeout but kept the spelling first added.
  EXPECT_EQ (std::u16string (Mode.DnsCacheList[0].HostName), u"Boot.Test");
  EXPECT_EQ (Mode.DnsCacheList[0].Timeout, 30u);
  EXPECT_EQ (Mode.DnsCacheList[1].IpAddress->Addr[3], 8);
  Fw.BootServices.FreePool (Mode.DnsCacheList);
  Fw.BootServices.FreePool (Mode.DnsServerList);

  // Six seconds in nanoseconds: past B's 5 s but well inside the 30 s that the override gave A.
  Fw.Advance (6000000000ull);  // B's 5 s are up
  EXPECT_EQ (Lookup (Name, &Last), 1u);
  EXPECT_EQ (Last, std::vector<uint8_t> ({198, 51, 100, 7}));
  // B has aged out, so there is nothing left to delete, while A can still be removed.
  EXPECT_EQ (D->UpdateDnsCache (D, TRUE, FALSE, {Name, &B, 5}), EFI_NOT_FOUND);
  EXPECT_EQ (D->UpdateDnsCache (D, TRUE, FALSE, {Name, &A, 5}), EFI_SUCCESS);
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.DnsCacheCount, 0u);
  Fw.BootServices.FreePool (Mode.DnsServerList);
  EXPECT_EQ (D->Configure (D, nullptr), EFI_SUCCESS);
}

}  // namespace
