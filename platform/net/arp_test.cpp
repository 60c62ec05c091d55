// The emulated ARP between two adapters on an in-memory wire: resolution
// through a request and its answer, cache hits, the retries and the
// all-zero answer for an absent host, cancel, static and deny entries, and
// the frames on the wire byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "platform/net/arp.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"

namespace {

const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x02, 0x0B};
constexpr uint64_t kMs = 1000000;

// Signals seen per event. It is global because Count is a plain callback, so SetUp has to clear
// what the test before left.
std::map<void *, int> gSignalled;
VOID EFIAPI Count (EFI_EVENT Event, VOID *) { gSignalled[Event]++; }

// Gives a test two wired adapters, each with its own ARP service, on a fresh firmware. Tests move
// its clock with Advance to reach the timeouts.
class ArpTest : public testing::Test {
 protected:
  void SetUp () override {
    gSignalled.clear ();
    dxe::Reset ();
    Fw = &dxe::Current ();
    Bs = &Fw->BootServices;
    std::tie (NicA, NicB) = platform::AddWiredPair (*Fw, kMacA, kMacB, 64);
    ArpA = &platform::AddArp (*Fw, *NicA);
    ArpB = &platform::AddArp (*Fw, *NicB);
  }
  // Opens and configures a child through the service binding and protocol, the route a client
  // takes. Retries 0 selects the service default of 2; the entry timeout is left 0 and so becomes
  // one minute.
  EFI_ARP_PROTOCOL *Child (platform::Arp &Service, const std::vector<uint8_t> &Station, UINT32 Retries = 0) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ (Service.Binding.Interface.CreateChild (&Service.Binding.Interface, &Handle), EFI_SUCCESS);
    EFI_ARP_PROTOCOL *Arp = nullptr;
    EXPECT_EQ (Bs->HandleProtocol (Handle, &gEfiArpProtocolGuid, (VOID **) &Arp), EFI_SUCCESS);
    Stations.push_back (Station);
    EFI_ARP_CONFIG_DATA Config{};
    Config.SwAddressType = 0x0800;
    Config.SwAddressLength = 4;
    Config.StationAddress = Stations.back ().data ();
    Config.RetryCount = Retries;
    Config.RetryTimeOut = 500 * 10000;  // 500 ms
    EXPECT_EQ (Arp->Configure (Arp, &Config), EFI_SUCCESS);
    return Arp;
  }
  EFI_EVENT Event () {
    EFI_EVENT E = nullptr;
    EXPECT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, nullptr, &E), EFI_SUCCESS);
    return E;
  }
  dxe::Firmware *Fw = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  platform::Nic *NicA = nullptr, *NicB = nullptr;
  platform::Arp *ArpA = nullptr, *ArpB = nullptr;
  std::deque<std::vector<uint8_t>> Stations;
};

// B's address is unknown at first, so the whole path runs: A's broadcast, B's unicast reply, then
// Learn writing Mac and signalling Done.
TEST_F (ArpTest, RequestResolvesThroughTheWireAndThenHitsTheCache) {
  EFI_ARP_PROTOCOL *A = Child (*ArpA, {192, 0, 2, 2});
  Child (*ArpB, {192, 0, 2, 3});
  uint8_t Target[4] = {192, 0, 2, 3};
  uint8_t Mac[6] = {};
  EFI_EVENT Done = Event ();
  ASSERT_EQ (A->Request (A, Target, Done, Mac), EFI_NOT_READY);
  // The request on the wire, byte for byte.
  ASSERT_EQ (NicA->Sent.size (), 1u);
  const platform::Frame &Req = NicA->Sent[0];
  // 14 header bytes and 28 of ARP make 42; the frame is padded to the 60-byte Ethernet minimum,
  // and the comparison below covers the 42.
  ASSERT_EQ (Req.size (), 60u);
  const uint8_t kRequest[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A, 0x08, 0x06,
                              0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A,
                              192, 0, 2, 2, 0, 0, 0, 0, 0, 0, 192, 0, 2, 3};
  EXPECT_EQ (std::memcmp (Req.data (), kRequest, sizeof (kRequest)), 0);

  Fw->Advance (20 * kMs);  // B answers, A learns: both by background polling
  EXPECT_EQ (gSignalled[Done], 1);
  EXPECT_EQ (std::vector<uint8_t> (Mac, Mac + 6), kMacB);
  ASSERT_EQ (NicB->Sent.size (), 1u);
  // Byte 21 is the 14-byte Ethernet header plus 7, the low byte of the ARP operation.
  EXPECT_EQ (NicB->Sent[0][21], 2) << "a reply";
  EXPECT_EQ (std::memcmp (NicB->Sent[0].data (), kMacA.data (), 6), 0) << "sent to the asker alone";

  uint8_t Again[6] = {};
  EXPECT_EQ (A->Request (A, Target, nullptr, Again), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Again, Again + 6), kMacB);
  EXPECT_EQ (ArpA->RequestsSent, 1u);
  // B learnt A from the request addressed to it.
  ASSERT_EQ (ArpB->Cache.size (), 1u);
  EXPECT_EQ (std::vector<uint8_t> (ArpB->Cache[0].Mac.begin (), ArpB->Cache[0].Mac.end ()), kMacA);
  Bs->CloseEvent (Done);
}

// Requests leave at about 0, 500 and 1000 ms and the wait ends near 1500 ms. So at 900 ms two are
// out and nothing is signalled, and at 2100 ms there are three requests and one signal.
TEST_F (ArpTest, AnAbsentHostIsAskedRetryCountPlusOneTimesThenAnsweredWithZeros) {
  EFI_ARP_PROTOCOL *A = Child (*ArpA, {192, 0, 2, 2}, 2);
  uint8_t Target[4] = {192, 0, 2, 99};
  // Filled with ones so that the zeros written on failure can be told from an untouched buffer.
  uint8_t Mac[6] = {1, 1, 1, 1, 1, 1};
  EFI_EVENT Done = Event ();
  ASSERT_EQ (A->Request (A, Target, Done, Mac), EFI_NOT_READY);
  Fw->Advance (900 * kMs);
  EXPECT_EQ (gSignalled[Done], 0);
  EXPECT_EQ (ArpA->RequestsSent, 2u);
  Fw->Advance (1200 * kMs);
  EXPECT_EQ (ArpA->RequestsSent, 3u);
  EXPECT_EQ (gSignalled[Done], 1);
  EXPECT_EQ (std::vector<uint8_t> (Mac, Mac + 6), std::vector<uint8_t> (6, 0));
  EXPECT_TRUE (ArpA->Waits.empty ());
  Bs->CloseEvent (Done);
}

// The steps build on each other: the cancelled request leaves no cache entry, which is why the
// first Add succeeds without Overwrite and the second is refused.
TEST_F (ArpTest, CancelStaticAndDenyEntries) {
  EFI_ARP_PROTOCOL *A = Child (*ArpA, {192, 0, 2, 2});
  uint8_t Target[4] = {192, 0, 2, 77};
  uint8_t Mac[6] = {};
  EFI_EVENT Done = Event ();
  ASSERT_EQ (A->Request (A, Target, Done, Mac), EFI_NOT_READY);
  EXPECT_EQ (A->Cancel (A, Target, Done), EFI_SUCCESS);
  EXPECT_EQ (gSignalled[Done], 1);
  EXPECT_EQ (A->Cancel (A, Target, Done), EFI_NOT_FOUND);

  uint8_t Static[6] = {0x02, 0, 0, 0, 0, 0x77};
  ASSERT_EQ (A->Add (A, FALSE, Target, Static, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ (A->Add (A, FALSE, Target, Static, 0, FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ (A->Request (A, Target, nullptr, Mac), EFI_SUCCESS);
  EXPECT_EQ (Mac[5], 0x77);
  uint8_t Denied[4] = {192, 0, 2, 66};
  // A deny entry takes no hardware address. It is found by Lookup, so Request refuses it without
  // sending anything.
  ASSERT_EQ (A->Add (A, TRUE, Denied, nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ (A->Request (A, Denied, nullptr, Mac), EFI_ACCESS_DENIED);
  EXPECT_EQ (A->Delete (A, TRUE, Denied), EFI_SUCCESS);
  EXPECT_EQ (A->Delete (A, TRUE, Denied), EFI_NOT_FOUND);
  // A broadcast request needs no resolution.
  EXPECT_EQ (A->Request (A, nullptr, nullptr, Mac), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Mac, Mac + 6), std::vector<uint8_t> (6, 0xFF));
  Bs->CloseEvent (Done);
}

// Find lists the live entries, all or by address, as records followed by
// their addresses; Refresh gives a learnt entry a new lifetime.
TEST_F (ArpTest, FindListsLiveEntriesAndRefreshesThem) {
  EFI_ARP_PROTOCOL *A = Child (*ArpA, {192, 0, 2, 2});
  Child (*ArpB, {192, 0, 2, 3});
  uint32_t Length = 0, Count = 0;
  EFI_ARP_FIND_DATA *Entries = nullptr;
  EXPECT_EQ (A->Find (A, TRUE, nullptr, &Length, &Count, &Entries, FALSE), EFI_NOT_FOUND);
  // The arguments are checked before the search, so the empty cache does not turn this into
  // EFI_NOT_FOUND.
  EXPECT_EQ (A->Find (A, TRUE, nullptr, nullptr, nullptr, &Entries, FALSE), EFI_INVALID_PARAMETER);
  uint8_t Target[4] = {192, 0, 2, 3}, Mac[6] = {};
  EFI_EVENT Done = Event ();
  ASSERT_EQ (A->Request (A, Target, Done, Mac), EFI_NOT_READY);
  Fw->Advance (20 * kMs);
  uint8_t Static[4] = {192, 0, 2, 77}, StaticMac[6] = {0x02, 0, 0, 0, 0, 0x77};
  ASSERT_EQ (A->Add (A, FALSE, Static, StaticMac, 0, FALSE), EFI_SUCCESS);

  ASSERT_EQ (A->Find (A, TRUE, nullptr, &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  // A 12-byte record, 4 bytes of IPv4 and 6 of MAC address; hence the offsets 12 and 16 in the
  // loop.
  EXPECT_EQ (Length, 22u);
  ASSERT_EQ (Count, 2u);
  const uint8_t *At = (const uint8_t *) Entries;
  bool SawStatic = false, SawLearnt = false;
  for (uint32_t I = 0; I < Count; I++, At += Length) {
    EFI_ARP_FIND_DATA Record;
    // Records are 22 bytes apart and may be misaligned, so they are copied out, not read in place.
    std::memcpy (&Record, At, sizeof (Record));
    EXPECT_EQ (Record.Size, 22u);
    EXPECT_EQ (Record.SwAddressType, 0x0800);
    EXPECT_EQ (Record.HwAddressLength, 6);
    EXPECT_FALSE (Record.DenyFlag);
    if (std::memcmp (At + 12, Static, 4) == 0) {
      SawStatic = Record.StaticFlag && std::memcmp (At + 16, StaticMac, 6) == 0;
    } else if (std::memcmp (At + 12, Target, 4) == 0) {
      SawLearnt = !Record.StaticFlag && std::memcmp (At + 16, kMacB.data (), 6) == 0;
    }
  }
  EXPECT_TRUE (SawStatic);
  EXPECT_TRUE (SawLearnt);
  Bs->FreePool (Entries);

  // By hardware address, counting only.
  ASSERT_EQ (A->Find (A, FALSE, (VOID *) kMacB.data (), &Length, &Count, nullptr, FALSE), EFI_SUCCESS);
  // Both entries are live, but kMacB belongs to the learnt one alone.
  EXPECT_EQ (Count, 1u);
  // A refreshed entry outlives its first lifetime; an unrefreshed one does not.
  uint64_t Life = ArpA->Cache[0].ExpiresNs - Fw->NowNs;
  // With L the learnt entry's lifetime, the refresh at L/2 moves its end to about 1.5 L. The check
  // just past L still finds it, and the one just past 2 L does not. Cache[0] is that entry, as it
  // was stored before the static one.
  Fw->Advance (Life / 2);
  ASSERT_EQ (A->Find (A, TRUE, Target, &Length, &Count, nullptr, TRUE), EFI_SUCCESS);
  Fw->Advance (Life / 2 + kMs);
  EXPECT_EQ (A->Find (A, TRUE, Target, &Length, &Count, nullptr, FALSE), EFI_SUCCESS);
  Fw->Advance (Life);
  EXPECT_EQ (A->Find (A, TRUE, Target, &Length, &Count, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ (A->Find (A, TRUE, Static, &Length, &Count, nullptr, FALSE), EFI_SUCCESS) << "a static entry stays";
  Bs->CloseEvent (Done);
}

TEST_F (ArpTest, MalformedAndForeignFramesAreIgnored) {
  Child (*ArpB, {192, 0, 2, 3});
  struct Row {
    const char *Note;
    std::vector<uint8_t> Arp;
  };
  std::vector<uint8_t> Good = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A,
                               192,  0,    2,    2,    0, 0, 0,    0,    0,    0,    192,  0,    2,    3};
  auto With = [&] (size_t At, uint8_t Value) {
    std::vector<uint8_t> Copy = Good;
    Copy[At] = Value;
    return Copy;
  };
  const Row kRows[] = {
    {"cut short", std::vector<uint8_t> (Good.begin (), Good.begin () + 27)},
    {"not Ethernet", With (1, 6)},
    {"not IPv4", With (2, 0x86)},
    {"wrong address lengths", With (5, 16)},
    {"group sender address", With (8, 0x03)},
    {"for someone else", With (27, 4)},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Six bytes of 0xFF remain as the broadcast destination; the source and the ethertype 0x0806
    // are written over the rest.
    platform::Frame Out (14, 0xFF);
    std::memcpy (Out.data () + 6, kMacA.data (), 6);
    Out[12] = 0x08;
    Out[13] = 0x06;
    Out.insert (Out.end (), R.Arp.begin (), R.Arp.end ());
    // Put on the wire directly, since A's Arp would not build such a frame.
    NicA->Wire->Send (Out);
    size_t Before = NicB->Sent.size ();
    Fw->Advance (20 * kMs);
    EXPECT_EQ (NicB->Sent.size (), Before) << "no answer";
  }
  // Also covers learning: a sender heard asking for someone else's address must not be stored.
  EXPECT_TRUE (ArpB->Cache.empty ());
}

// A flood of senders asking for our address fills the cache only up to its
// limit, pushing out the oldest learnt entry; static entries stay.
TEST_F (ArpTest, AFloodOfSendersIsBoundedByTheCacheLimit) {
  EFI_ARP_PROTOCOL *B = Child (*ArpB, {192, 0, 2, 3});
  ArpB->CacheLimit = 8;
  uint8_t StaticIp[4] = {192, 0, 2, 200}, StaticMac[6] = {0x02, 0, 0, 0, 0, 0xC8};
  ASSERT_EQ (B->Add (B, FALSE, StaticIp, StaticMac, 0, FALSE), EFI_SUCCESS);
  // Each sender has its own IPv4 and MAC address, and the 10 ms step gives later ones a later
  // expiry. From the ninth on, each new sender pushes out the earliest, leaving 33 to 40 at the
  // end.
  for (int Sender = 1; Sender <= 40; Sender++) {
    std::vector<uint8_t> Request = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x00, 0x5E, 0x00, 0x03, (uint8_t) Sender,
                                    198, 51, 100, (uint8_t) Sender, 0, 0, 0, 0, 0, 0, 192, 0, 2, 3};
    platform::Frame Out (14, 0xFF);
    std::memcpy (Out.data () + 6, Request.data () + 8, 6);
    Out[12] = 0x08;
    Out[13] = 0x06;
    Out.insert (Out.end (), Request.begin (), Request.end ());
    NicA->Wire->Send (Out);
    Fw->Advance (10 * kMs);
  }
  EXPECT_EQ (ArpB->Cache.size (), 9u) << "8 learnt and the static one";
  // Handle answers whether or not the sender keeps its place in the cache.
  EXPECT_EQ (NicB->Sent.size (), 40u) << "every request answered";
  uint8_t Mac[6] = {};
  EXPECT_EQ (B->Request (B, StaticIp, nullptr, Mac), EFI_SUCCESS);
  uint8_t Newest[4] = {198, 51, 100, 40}, Oldest[4] = {198, 51, 100, 1};
  EXPECT_EQ (B->Request (B, Newest, nullptr, Mac), EFI_SUCCESS);
  EXPECT_EQ (Mac[5], 40);
  // With sender 1 evicted, the lookup misses and a new request is sent.
  EXPECT_EQ (B->Request (B, Oldest, nullptr, Mac), EFI_NOT_READY) << "pushed out";
  B->Cancel (B, nullptr, nullptr);
}

}  // namespace
