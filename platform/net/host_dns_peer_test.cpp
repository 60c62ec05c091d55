// The DNS stand-in against dnsmasq in a network namespace of the test's
// own: A and AAAA answers, an alias, a name that does not exist, reverse
// and general lookups, a truncated reply asked again over TCP, answers
// from the cache, a server that sends hostile replies before the real one
// (or cuts its TCP reply), and one that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/net/host_dns.h"
#include "platform/net/test_namespace.h"

namespace {

// Context is the address of a bool in the waiting caller's frame, so the event must not fire once
// that frame is gone.
VOID EFIAPI SetFlag (EFI_EVENT, VOID *Context) { *(bool *) Context = true; }

// Each test gets a fresh firmware and service. A test starts either dnsmasq through Server or a
// scripted thread of its own on port 53, then drives a child by polling: a token only completes
// while somebody calls Poll, or at once from the cache or Cancel.
class DnsPeer : public testing::Test {
 protected:
  // The namespace is entered first because the service opens its sockets in whatever network
  // namespace the process is in. A skip returns from here with Fw and Dns still null, and the test
  // body is then not run. Fw is taken after the reset, so it points at the firmware the test uses.
  void SetUp () override {
    std::string Why;
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    dxe::Reset ();
    Fw = &dxe::Current ();
    Dns = &platform::AddHostDns (*Fw);
  }
  void StartDnsmasq () {
    // The two --local options make dnsmasq answer for these zones from its own data alone, so an
    // unknown name or address gets a definite "no such name" and is not forwarded. The name
    // boot.test ends up with two IPv4 addresses but one IPv6 address, which the counts in the
    // tests rely on.
    Server = std::make_unique<platform::Dnsmasq> (
      "--listen-address=192.0.2.1,2001:db8::1 --bind-interfaces --port=53 --local=/test/"
      " --local=/2.0.192.in-addr.arpa/"
      " --host-record=boot.test,192.0.2.7,2001:db8::7 --host-record=boot.test,192.0.2.17"
      " --cname=alias.test,boot.test --txt-record=boot.test,netboot");
    ASSERT_TRUE (Server->Started ()) << Server->Error ();
  }
  EFI_HANDLE Child (int Version) {
    EFI_SERVICE_BINDING_PROTOCOL *Sb = Version == 4 ? &Dns->Binding4.Interface : &Dns->Binding6.Interface;
    EFI_HANDLE H = nullptr;
    EXPECT_EQ (Sb->CreateChild (Sb, &H), EFI_SUCCESS);
    return H;
  }
  // Retries counts the tries after the first one and Interval is in seconds, so (1, 1) means two
  // tries a second apart. The child has the shared cache enabled: names it resolves may be
  // answered later without a query.
  EFI_DNS4_PROTOCOL *Open4 (const char *Server, UINT32 Retries = 0, UINT32 Interval = 0) {
    EFI_DNS4_PROTOCOL *D = nullptr;
    Fw->BootServices.HandleProtocol (Child (4), &gEfiDns4ProtocolGuid, (VOID **) &D);
    EFI_IPv4_ADDRESS Address;
    inet_pton (AF_INET, Server, Address.Addr);
    EFI_DNS4_CONFIG_DATA Config{};
    Config.DnsServerListCount = 1;
    Config.DnsServerList = &Address;
    Config.EnableDnsCache = TRUE;
    // 17 is the IP protocol number of UDP.
    Config.Protocol = 17;
    Config.RetryCount = Retries;
    Config.RetryInterval = Interval;
    EXPECT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
    return D;
  }
  // Resolves Name through D, polling until the token completes (at most
  // LimitMs); the addresses as text.
  EFI_STATUS Resolve4 (EFI_DNS4_PROTOCOL *D, const std::u16string &Name, std::vector<std::string> *Out,
                       int LimitMs = 3000) {
    bool Done = false;
    EFI_DNS4_COMPLETION_TOKEN Token{};
    Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Done, &Token.Event);
    // A zeroed status would read as EFI_SUCCESS, so the token starts with a value that cannot be
    // taken for a completed lookup.
    Token.Status = EFI_NOT_READY;
    // A cached name can complete the token inside this call. The event is therefore created
    // beforehand, and the loop below is skipped when Done is already set.
    EFI_STATUS Status = D->HostNameToIp (D, (CHAR16 *) Name.c_str (), &Token);
    // The limit runs on the host's steady clock, not the machine's, and only guards against a
    // hang. It has to be longer than all tries together, or the caller sees EFI_NOT_READY where
    // the service would have reported EFI_TIMEOUT.
    auto End = std::chrono::steady_clock::now () + std::chrono::milliseconds (LimitMs);
    while (Status == EFI_SUCCESS && !Done && std::chrono::steady_clock::now () < End) D->Poll (D);
    // Closed ahead of the early returns, so no path leaves an event behind whose context points at
    // Done.
    Fw->BootServices.CloseEvent (Token.Event);
    if (Status != EFI_SUCCESS) return Status;
    if (!Done) return EFI_NOT_READY;
    if (Token.Status == EFI_SUCCESS) {
      DNS_HOST_TO_ADDR_DATA *A = Token.RspData.H2AData;
      // The name comes back as the caller spelled it, case and trailing dot included, even when
      // the cache held another spelling.
      EXPECT_EQ (std::u16string (A->HostName), Name);
      for (UINT32 I = 0; I < A->IpCount; I++) {
        char Text[INET_ADDRSTRLEN];
        Out->push_back (inet_ntop (AF_INET, A->IpList[I].Addr, Text, sizeof (Text)));
      }
      // The list and the name are separate pool blocks reached through the structure, so the
      // structure is freed last.
      Fw->BootServices.FreePool (A->IpList);
      Fw->BootServices.FreePool (A->HostName);
      Fw->BootServices.FreePool (A);
    }
    return Token.Status;
  }

  dxe::Firmware *Fw = nullptr;
  platform::HostDns *Dns = nullptr;
  // Stays null in tests that play the server themselves. Locals called Server in some tests hide
  // this member without stopping the dnsmasq it holds.
  std::unique_ptr<platform::Dnsmasq> Server;
};

TEST_F (DnsPeer, DnsmasqAnswersNamesAliasesAndMissingNames) {
  StartDnsmasq ();
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.1");
  std::vector<std::string> Got;
  ASSERT_EQ (Resolve4 (D, u"boot.test", &Got), EFI_SUCCESS);
  std::sort (Got.begin (), Got.end ());
  EXPECT_EQ (Got, (std::vector<std::string>{"192.0.2.17", "192.0.2.7"}));
  Got.clear ();
  ASSERT_EQ (Resolve4 (D, u"ALIAS.test.", &Got), EFI_SUCCESS);
  EXPECT_EQ (Got.size (), 2u);
  Got.clear ();
  EXPECT_EQ (Resolve4 (D, u"missing.test", &Got), EFI_NOT_FOUND);
  EXPECT_EQ (Resolve4 (D, u"bad name.test", &Got), EFI_INVALID_PARAMETER);
  // 64 bytes is one more than a label may have.
  EXPECT_EQ (Resolve4 (D, (std::u16string (64, u'a') + u".test"), &Got), EFI_INVALID_PARAMETER);
  // A "no such name" reply is a proper answer and must not be counted among the dropped ones.
  EXPECT_TRUE (Dns->Refusals.empty ());

  // The same name over DNSv6, asking the server at its IPv6 address.
  EFI_DNS6_PROTOCOL *D6 = nullptr;
  Fw->BootServices.HandleProtocol (Child (6), &gEfiDns6ProtocolGuid, (VOID **) &D6);
  EFI_IPv6_ADDRESS Server;
  inet_pton (AF_INET6, "2001:db8::1", Server.Addr);
  // Zeroing leaves the cache disabled for this child.
  EFI_DNS6_CONFIG_DATA Config{};
  Config.Protocol = 17;
  Config.DnsServerCount = 1;
  Config.DnsServerList = &Server;
  ASSERT_EQ (D6->Configure (D6, &Config), EFI_SUCCESS);
  EFI_DNS6_MODE_DATA Mode{};
  ASSERT_EQ (D6->GetModeData (D6, &Mode), EFI_SUCCESS);
  ASSERT_EQ (Mode.DnsServerCount, 1u);
  EXPECT_EQ (std::memcmp (Mode.DnsServerList, &Server, 16), 0);
  Fw->BootServices.FreePool (Mode.DnsServerList);
  bool Done = false;
  EFI_DNS6_COMPLETION_TOKEN Token{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Done, &Token.Event);
  ASSERT_EQ (D6->HostNameToIp (D6, (CHAR16 *) u"boot.test", &Token), EFI_SUCCESS);
  // Bounded by the number of polls, not by time as in Resolve4.
  for (int I = 0; I < 3000 && !Done; I++) D6->Poll (D6);
  ASSERT_TRUE (Done);
  ASSERT_EQ (Token.Status, EFI_SUCCESS);
  // The second host record adds only an IPv4 address, so a single AAAA record is left.
  ASSERT_EQ (Token.RspData.H2AData->IpCount, 1u);
  char Text[INET6_ADDRSTRLEN];
  EXPECT_STREQ (inet_ntop (AF_INET6, Token.RspData.H2AData->IpList[0].Addr, Text, sizeof (Text)), "2001:db8::7");
  Fw->BootServices.CloseEvent (Token.Event);
}

// Reverse lookups of both families find the name dnsmasq's host record
// gives the address; an address it does not know is not found; a general
// lookup of the TXT record hands back the record as it came.
TEST_F (DnsPeer, ReverseAndGeneralLookupsAgainstDnsmasq) {
  StartDnsmasq ();
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.1");
  // A generic lambda, so it serves the DNSv4 and DNSv6 protocols alike. Done is taken by reference
  // because the event's callback changes it during Poll.
  auto Wait = [&] (auto *Proto, bool &Done) {
    for (int I = 0; I < 3000 && !Done; I++) Proto->Poll (Proto);
    return Done;
  };
  bool Done = false;
  EFI_DNS4_COMPLETION_TOKEN Token{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Done, &Token.Event);
  EFI_IPv4_ADDRESS Known = {{192, 0, 2, 7}}, Unknown = {{192, 0, 2, 99}};
  ASSERT_EQ (D->IpToHostName (D, Known, &Token), EFI_SUCCESS);
  ASSERT_TRUE (Wait (D, Done));
  ASSERT_EQ (Token.Status, EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Token.RspData.A2HData->HostName), u"boot.test");
  EXPECT_EQ (Token.RspData.A2HData->HostIpAddress.Addr[3], 7);
  Fw->BootServices.FreePool (Token.RspData.A2HData->HostName);
  Fw->BootServices.FreePool (Token.RspData.A2HData);
  // The token and its event are reused. Without this reset Wait would return at once on the flag
  // of the previous lookup, and the earlier result had to be freed first because the next one
  // replaces the pointer in RspData.
  Done = false;
  ASSERT_EQ (D->IpToHostName (D, Unknown, &Token), EFI_SUCCESS);
  ASSERT_TRUE (Wait (D, Done));
  EXPECT_EQ (Token.Status, EFI_NOT_FOUND);

  Done = false;
  // Type 16 is TXT and class 1 is Internet.
  ASSERT_EQ (D->GeneralLookUp (D, (CHAR8 *) "boot.test", 16, 1, &Token), EFI_SUCCESS);
  ASSERT_TRUE (Wait (D, Done));
  ASSERT_EQ (Token.Status, EFI_SUCCESS);
  DNS_GENERAL_LOOKUP_DATA *G = Token.RspData.GLookupData;
  ASSERT_EQ (G->RRCount, 1u);
  EXPECT_STREQ (G->RRList[0].QName, "boot.test");
  EXPECT_EQ (G->RRList[0].QType, 16);
  EXPECT_EQ (G->RRList[0].QClass, 1);
  // TXT data is a length byte followed by the text, so 8 bytes are expected: 7, then "netboot".
  // The hex escape ends before the 'n', which is not a hex digit.
  EXPECT_EQ (std::string (G->RRList[0].RData, G->RRList[0].DataLength), std::string ("\x07netboot"));
  Fw->BootServices.FreePool (G->RRList[0].QName);
  Fw->BootServices.FreePool (G->RRList[0].RData);
  Fw->BootServices.FreePool (G->RRList);
  Fw->BootServices.FreePool (G);
  EXPECT_EQ (D->GeneralLookUp (D, (CHAR8 *) "boot.test", 0, 1, &Token), EFI_INVALID_PARAMETER);
  Fw->BootServices.CloseEvent (Token.Event);

  EFI_DNS6_PROTOCOL *D6 = nullptr;
  Fw->BootServices.HandleProtocol (Child (6), &gEfiDns6ProtocolGuid, (VOID **) &D6);
  EFI_IPv6_ADDRESS Server, Known6;
  inet_pton (AF_INET6, "2001:db8::1", Server.Addr);
  inet_pton (AF_INET6, "2001:db8::7", Known6.Addr);
  EFI_DNS6_CONFIG_DATA Config{};
  Config.Protocol = 17;
  Config.DnsServerCount = 1;
  Config.DnsServerList = &Server;
  ASSERT_EQ (D6->Configure (D6, &Config), EFI_SUCCESS);
  Done = false;
  EFI_DNS6_COMPLETION_TOKEN Token6{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Done, &Token6.Event);
  ASSERT_EQ (D6->IpToHostName (D6, Known6, &Token6), EFI_SUCCESS);
  ASSERT_TRUE (Wait (D6, Done));
  ASSERT_EQ (Token6.Status, EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Token6.RspData.A2HData->HostName), u"boot.test");
  EXPECT_EQ (std::memcmp (Token6.RspData.A2HData->HostIpAddress.Addr, Known6.Addr, 16), 0);
  Fw->BootServices.FreePool (Token6.RspData.A2HData->HostName);
  Fw->BootServices.FreePool (Token6.RspData.A2HData);
  Fw->BootServices.CloseEvent (Token6.Event);
  // The message is only evaluated when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE (Dns->Refusals.empty ()) << Dns->Refusals.front ();
}

// A server that first sends a reply of another query, then one whose name
// loops, then the answer: the two are dropped with their reasons and the
// token completes with the real answer.
TEST_F (DnsPeer, HostileRepliesAreDroppedAndTheAnswerTaken) {
  ASSERT_EQ (std::system ("ip addr add 192.0.2.9/24 dev lo"), 0);
  int Fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in At{};
  At.sin_family = AF_INET;
  At.sin_port = htons (53);
  inet_pton (AF_INET, "192.0.2.9", &At.sin_addr);
  ASSERT_EQ (bind (Fd, (sockaddr *) &At, sizeof (At)), 0);
  // Started after bind, so the query cannot arrive before the socket is there to hold it.
  std::thread Server ([Fd] {
    uint8_t Query[512];
    sockaddr_in From{};
    socklen_t Size = sizeof (From);
    ssize_t Got = recvfrom (Fd, Query, sizeof (Query), 0, (sockaddr *) &From, &Size);
    if (Got < 12) return;
    std::vector<uint8_t> Good (Query, Query + Got);
    // The reply is the query with its header changed, which keeps identifier and question
    // matching. 0x81 sets the response and recursion-desired bits, 0x80 recursion available with
    // response code 0, and byte 7 is the low byte of the answer count.
    Good[2] = 0x81;
    Good[3] = 0x80;
    Good[7] = 1;
    std::vector<uint8_t> Other = Good;
    // Flipping bits with a nonzero mask guarantees a different identifier, whatever the random one
    // was.
    Other[0] ^= 0x55;
    std::vector<uint8_t> Loop = Good;
    // The offset at which the appended record will start. Its name is a compression pointer to
    // that same offset, so it leads to itself: in a message of 27 bytes the pointer would be C0
    // 1B.
    uint16_t Self = uint16_t (Loop.size ());
    Loop.insert (Loop.end (), {uint8_t (0xC0 | (Self >> 8)), uint8_t (Self), 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 1, 1, 1});
    // C0 0C points back to offset 12, the name in the question. Then follow type A, class 1, a
    // time to live of 60, a length of 4 and the address.
    Good.insert (Good.end (), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 99});
    // The good reply goes last, so it is only reached if both drops leave the token waiting. The
    // child has no retries, so this one try has to succeed.
    for (const auto *M : {&Other, &Loop, &Good}) {
      sendto (Fd, M->data (), M->size (), 0, (sockaddr *) &From, Size);
    }
  });
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.9");
  std::vector<std::string> Got;
  machine::Current ().Debug->Output.clear ();
  EXPECT_EQ (Resolve4 (D, u"boot.test", &Got), EFI_SUCCESS);
  // The thread still uses Fd until it ends, so the join comes before the close.
  Server.join ();
  close (Fd);
  EXPECT_EQ (Got, (std::vector<std::string>{"192.0.2.99"}));
  ASSERT_EQ (Dns->Refusals.size (), 2u);
  EXPECT_NE (Dns->Refusals[0].find (platform::DnsRefusalText (platform::DnsRefusal::WrongId)), std::string::npos);
  EXPECT_NE (Dns->Refusals[1].find (platform::DnsRefusalText (platform::DnsRefusal::PointerLoop)), std::string::npos);
  const std::string &Debug = machine::Current ().Debug->Output;
  // One line for each dropped reply and nothing else.
  EXPECT_EQ (std::count (Debug.begin (), Debug.end (), '\n'), 2) << Debug;
}

// A name with 60 addresses does not fit the 512 bytes of a UDP reply:
// dnsmasq truncates it and the lookup asks again over TCP.  Answers with a
// time to live go into the cache of a child that enabled it, so they are
// found with the server gone, until the time to live is over.
TEST_F (DnsPeer, TruncatedRepliesAreAskedOverTcpAndAnswersAreCached) {
  // The process identifier keeps test runs at the same time from sharing the file.
  std::string Hosts = "/tmp/fw-dns-many-" + std::to_string (getpid ()) + ".hosts";
  {
    std::string Lines;
    for (int I = 1; I <= 60; I++) Lines += "192.0.2." + std::to_string (100 + I) + " many.test\n";
    FILE *F = std::fopen (Hosts.c_str (), "w");
    ASSERT_NE (F, nullptr);
    std::fputs (Lines.c_str (), F);
    std::fclose (F);
  }
  // Without --local-ttl dnsmasq gives names from its own data a time to live of 0, and such
  // answers are not cached.
  Server = std::make_unique<platform::Dnsmasq> (
    "--listen-address=192.0.2.1 --bind-interfaces --port=53 --local=/test/ --local-ttl=60 --addn-hosts=" + Hosts +
    " --host-record=boot.test,192.0.2.7 --host-record=other.test,192.0.2.8");
  ASSERT_TRUE (Server->Started ()) << Server->Error ();
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.1", 1, 1);
  machine::Current ().Debug->Output.clear ();
  std::vector<std::string> Got;
  ASSERT_EQ (Resolve4 (D, u"many.test", &Got), EFI_SUCCESS);
  std::remove (Hosts.c_str ());
  EXPECT_EQ (Got.size (), 60u);
  EXPECT_NE (machine::Current ().Debug->Output.find ("truncated, asking again over TCP"), std::string::npos);
  EXPECT_TRUE (Dns->Refusals.empty ()) << Dns->Refusals.front ();
  Got.clear ();
  ASSERT_EQ (Resolve4 (D, u"boot.test", &Got), EFI_SUCCESS);

  // A child without the cache asks, and leaves nothing behind.
  EFI_DNS4_PROTOCOL *Plain = nullptr;
  Fw->BootServices.HandleProtocol (Child (4), &gEfiDns4ProtocolGuid, (VOID **) &Plain);
  EFI_IPv4_ADDRESS Address = {{192, 0, 2, 1}};
  EFI_DNS4_CONFIG_DATA Config{};
  Config.DnsServerListCount = 1;
  Config.DnsServerList = &Address;
  Config.Protocol = 17;
  ASSERT_EQ (Plain->Configure (Plain, &Config), EFI_SUCCESS);
  Got.clear ();
  ASSERT_EQ (Resolve4 (Plain, u"other.test", &Got), EFI_SUCCESS);
  EFI_DNS4_MODE_DATA Mode{};
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  // 60 addresses of many.test and one of boot.test. An entry for other.test, asked by the child
  // without the cache, would make it 62.
  EXPECT_EQ (Mode.DnsCacheCount, 61u);
  for (UINT32 I = 0; I < Mode.DnsCacheCount; I++) {
    // The time-out listed is what remains, so up to a second may have passed since the answers
    // came.
    EXPECT_LE (Mode.DnsCacheList[I].Timeout, 60u);
    EXPECT_GE (Mode.DnsCacheList[I].Timeout, 59u);
  }
  Fw->BootServices.FreePool (Mode.DnsServerList);
  Fw->BootServices.FreePool (Mode.DnsCacheList);

  // With the server stopped, the next answer can only come from the cache. The changed case and
  // the trailing dot show that neither matters for finding the entry.
  Server->Stop ();
  Got.clear ();
  ASSERT_EQ (Resolve4 (D, u"Boot.Test.", &Got), EFI_SUCCESS) << "from the cache";
  EXPECT_EQ (Got, (std::vector<std::string>{"192.0.2.7"}));
  // Moves the machine's clock, in nanoseconds, one second past the time to live of 60.
  Fw->Advance (61ull * 1000000000ull);
  Got.clear ();
  EXPECT_EQ (Resolve4 (D, u"boot.test", &Got, 5000), EFI_TIMEOUT) << "its time to live is over";
}

// A server that truncates over UDP and then cuts its TCP reply short: the
// try counts as unanswered, and the retry over UDP takes the answer.
TEST_F (DnsPeer, ACutTcpReplyCountsAsAnUnansweredTry) {
  ASSERT_EQ (std::system ("ip addr add 192.0.2.9/24 dev lo"), 0);
  sockaddr_in At{};
  At.sin_family = AF_INET;
  At.sin_port = htons (53);
  inet_pton (AF_INET, "192.0.2.9", &At.sin_addr);
  // UDP and TCP ports are separate, so both sockets can hold port 53 of the same address.
  int Udp = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int Tcp = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int On = 1;
  setsockopt (Tcp, SOL_SOCKET, SO_REUSEADDR, &On, sizeof (On));
  ASSERT_EQ (bind (Udp, (sockaddr *) &At, sizeof (At)), 0);
  ASSERT_EQ (bind (Tcp, (sockaddr *) &At, sizeof (At)), 0);
  // Listening begins before the truncated reply is sent, so the connection it provokes is queued
  // even if accept has not been reached yet.
  ASSERT_EQ (listen (Tcp, 1), 0);
  std::thread Server ([Udp, Tcp] {
    for (int Round = 0; Round < 2; Round++) {
      uint8_t Query[512];
      sockaddr_in From{};
      socklen_t Size = sizeof (From);
      ssize_t Got = recvfrom (Udp, Query, sizeof (Query), 0, (sockaddr *) &From, &Size);
      if (Got < 12) return;
      std::vector<uint8_t> Reply (Query, Query + Got);
      // 0x83 is 0x81 with the truncation bit, 0x02, added.
      Reply[2] = Round == 0 ? 0x83 : 0x81;  // truncated the first time
      Reply[3] = 0x80;
      if (Round == 1) {
        Reply[7] = 1;
        Reply.insert (Reply.end (), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 99});
      }
      sendto (Udp, Reply.data (), Reply.size (), 0, (sockaddr *) &From, Size);
      if (Round == 0) {
        int Peer = accept (Tcp, nullptr, nullptr);
        if (Peer < 0) return;
        uint8_t Framed[514];
        // The query is read before closing, since closing a TCP socket with unread data can reset
        // the connection and lose the short reply. 514 bytes is the 2-byte length plus 512.
        recv (Peer, Framed, sizeof (Framed), 0);
        const uint8_t Short[] = {0x01, 0x2C, 0x12, 0x34, 0x81, 0x80};  // 300 bytes promised, 4 sent
        // MSG_NOSIGNAL keeps a connection already closed by the client from ending the test
        // process with SIGPIPE.
        send (Peer, Short, sizeof (Short), MSG_NOSIGNAL);
        close (Peer);
      }
    }
  });
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.9", 2, 1);
  machine::Current ().Debug->Output.clear ();
  std::vector<std::string> Got;
  auto Start = std::chrono::steady_clock::now ();
  EXPECT_EQ (Resolve4 (D, u"boot.test", &Got, 5000), EFI_SUCCESS);
  // The failed TCP exchange must not trigger the retry at once: it waits for the one-second
  // interval, with 100 ms allowed for timing.
  EXPECT_GE (std::chrono::steady_clock::now () - Start, std::chrono::milliseconds (900));
  // Returns only once the thread has had both UDP queries, or has given up early on an error.
  Server.join ();
  close (Udp);
  close (Tcp);
  EXPECT_EQ (Got, (std::vector<std::string>{"192.0.2.99"}));
  EXPECT_NE (machine::Current ().Debug->Output.find ("truncated, asking again over TCP"), std::string::npos);
}

// Nobody answers: after the first try and one retry a second apart the
// token ends with TIMEOUT; Cancel ends another with ABORTED.
TEST_F (DnsPeer, SilenceTimesOutAndCancelAborts) {
  EFI_DNS4_PROTOCOL *D = Open4 ("192.0.2.10", 1, 1);
  std::vector<std::string> Got;
  auto Start = std::chrono::steady_clock::now ();
  EXPECT_EQ (Resolve4 (D, u"boot.test", &Got, 5000), EFI_TIMEOUT);
  // Two tries of one second each make 2000 ms, less 100 ms of tolerance.
  EXPECT_GE (std::chrono::steady_clock::now () - Start, std::chrono::milliseconds (1900));

  bool Done = false;
  EFI_DNS4_COMPLETION_TOKEN Token{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Done, &Token.Event);
  ASSERT_EQ (D->HostNameToIp (D, (CHAR16 *) u"boot.test", &Token), EFI_SUCCESS);
  // Nothing polls between the request and this call, so Cancel itself has to complete the token
  // and signal its event.
  EXPECT_EQ (D->Cancel (D, &Token), EFI_SUCCESS);
  EXPECT_TRUE (Done);
  EXPECT_EQ (Token.Status, EFI_ABORTED);
  // The first Cancel took the token off the child, so there is nothing left to find.
  EXPECT_EQ (D->Cancel (D, &Token), EFI_NOT_FOUND);
  Fw->BootServices.CloseEvent (Token.Event);
}

}  // namespace
