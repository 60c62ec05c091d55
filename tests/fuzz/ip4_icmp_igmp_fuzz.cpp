// ICMP and IGMP messages from a hostile peer (the IP header already
// removed), split over one to three blocks: the ICMP checks with the quoted
// header of errors and the echo reply, and IGMP against a NIC with a few
// groups.
//
// Checked: no assertion, no leaked block, an echo reply has the request's
// length and a checksum that verifies, and no group is ever scheduled for
// the all-systems address.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "net/ip/ip4/ip4_icmp.h"
#include "net/ip/ip4/ip4_igmp.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The message over up to three blocks, as a link or reassembly may give it.
NET_PACKET *Blocks (const std::vector<uint8_t> &Message, size_t Cut1, size_t Cut2) {
  std::vector<NET_EXT_FRAGMENT> Parts;
  size_t Cuts[4] = {0, Cut1 < Message.size () ? Cut1 : Message.size (), 0, Message.size ()};
  Cuts[2] = Cut2 < Cuts[1] ? Cuts[1] : (Cut2 < Message.size () ? Cut2 : Message.size ());
  for (int Index = 0; Index < 3; Index++) {
    if (Cuts[Index + 1] > Cuts[Index]) {
      Parts.push_back ({(UINT32) (Cuts[Index + 1] - Cuts[Index]), (UINT8 *) Message.data () + Cuts[Index]});
    }
  }
  if (Parts.empty ()) {
    NET_PACKET *Empty = NetPacketCreate (1);
    return Empty;
  }
  return NetPacketWrapFragments (Parts.data (), (UINT32) Parts.size (), 0, 0, [] (VOID *) EFIAPI {}, NULL);
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t>{1, 0, 3, 8, 0, 0, 0, 0x51, 0, 1, 'p', 'i', 'n', 'g'});
  Out.Add (std::vector<uint8_t>{0, 2, 5, 5, 1, 0, 0, 0, 0xC6, 0x33, 0x64, 0x09, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17,
                                0, 0, 198, 51, 100, 2, 203, 0, 113, 7});
  Out.Add (std::vector<uint8_t>{2, 4, 4, 0x11, 100, 0, 0, 0, 0, 0, 0});
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  FuzzedDataProvider In (Data, Size);
  bool Igmp = In.ConsumeBool ();
  size_t Cut1 = In.ConsumeIntegral<uint8_t> ();
  size_t Cut2 = In.ConsumeIntegral<uint8_t> ();
  std::vector<uint8_t> Message = In.ConsumeRemainingBytes<uint8_t> ();
  NET_PACKET *Packet = Blocks (Message, Cut1, Cut2);
  FUZZ_CHECK (Packet != nullptr, "no packet");
  if (Igmp) {
    IP4_IGMP_STATE State;
    Ip4IgmpInitState (&State);
    IP4_IGMP_GROUP_RECORD Groups[3] = {};
    const UINT32 Addresses[3] = {0xE0000001U, 0xEF010203U, 0xE0000016U};
    for (int Index = 0; Index < 3; Index++) {
      Groups[Index].RefCnt = 1;
      Groups[Index].Address = Addresses[Index];
      ListInsertAtTail (&State.GroupList, &Groups[Index].Link);
    }
    (void) Ip4IgmpApply (&State, Packet);
    FUZZ_CHECK (Groups[0].DelayTime == 0, "a report scheduled for all-systems");
    for (const IP4_IGMP_GROUP_RECORD &Group : Groups) {
      FUZZ_CHECK (Group.DelayTime >= 0, "a negative delay");
    }
  } else {
    UINT8 Type = 0;
    IP4_ICMP_CLASS Class;
    IP4_ICMP_ERROR_HEAD Error;
    if ((Ip4IcmpCheck (Packet, &Type, &Class, &Error) == IP4_ICMP_REFUSAL::None) && (Type == ICMP_ECHO_REQUEST)) {
      NET_PACKET *Reply = Ip4IcmpBuildEchoReply (Packet);
      if (Reply != nullptr) {
        FUZZ_CHECK (Reply->TotalSize == Packet->TotalSize, "the reply's length");
        FUZZ_CHECK (NetPacketChecksum (Reply) == 0xFFFF, "the reply's checksum");
        NetPacketRelease (Reply);
      }
    }
  }
  NetPacketRelease (Packet);
  return 0;
}
