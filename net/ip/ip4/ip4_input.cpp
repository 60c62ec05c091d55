// Header checks and reassembly of received datagrams.
#include "net/ip/ip4/ip4_input.h"

#include "net/ip/ip4/ip4_option.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_map.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

// Checks the header of a received IPv4 datagram, strips it, and joins fragments back into whole
// datagrams. Ip4ParseHeader must run first: it leaves the payload range in the packet's info, and
// Ip4FragmentCollect places the fragment by that range. Each set under reassembly hangs both in a
// hash bucket, for lookup, and in the Age list, for eviction, expiry and cleanup. The table's
// counts of datagrams, fragments and bytes must change together with the sets, because MakeRoom
// decides from them alone when to drop the oldest.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "shorter than its header",
  "not version 4",
  "header length below 20 bytes",
  "total length outside the frame",
  "bad header checksum",
  "source that cannot send",
  "malformed options",
  "longer than 65535 bytes",
  "fragment with don't-fragment set",
  "fragment length not a multiple of 8",
  "fragment without data",
  "fragment already held",
  "fragments do not meet",
  "data past the last fragment",
  "out of resources",
  "held for reassembly",
};
// The texts are indexed by the enum's value, so a new reason needs its text at the same position;
// the check catches a missing one but not a wrong order.
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) IP4_REFUSAL::Held + 1);

IP4_REFUSAL Refuse (IP4_REFUSAL Why) {
  if (Why != IP4_REFUSAL::Held) {
    DEBUG ((DEBUG_INFO, "Ip4: datagram dropped: %a\n", Ip4RefusalText (Why)));
  }
  return Why;
}

IP4_PACKET_INFO *InfoOf (NET_PACKET *Packet) { return NetPacketScratch<IP4_PACKET_INFO> (Packet); }

// Cuts a fragment to NewStart..NewEnd, which overlaps what it holds.
VOID TrimFragment (NET_PACKET *Packet, INTN NewStart, INTN NewEnd) {
  IP4_PACKET_INFO *Info = InfoOf (Packet);
  ASSERT (Info->Start + Info->Length == Info->End);
  ASSERT ((NewStart < Info->End) && (NewEnd > Info->Start));
  if (NewStart > Info->Start) {
    // Packet data and info are cut together. Cutting 400..1200 to start at 800 removes 400 bytes
    // in front and leaves Length 1200 - 800 = 400.
    NetPacketTrim (Packet, (UINT32) (NewStart - Info->Start), TRUE);
    Info->Start = NewStart;
    Info->Length = Info->End - NewStart;
  }
  if (NewEnd < Info->End) {
    NetPacketTrim (Packet, (UINT32) (Info->End - NewEnd), FALSE);
    Info->Length -= Info->End - NewEnd;
    Info->End = NewEnd;
  }
}

UINT32 BucketOf (UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol) {
  return (UINT32) (Dst + Src + ((UINT32) Id << 16) + Protocol) % IP4_FRAGMENT_BUCKETS;
}

#define SET_FROM_LINK(Node)     BASE_CR (Node, IP4_FRAGMENT_SET, Link)
#define SET_FROM_AGE_LINK(Node) BASE_CR (Node, IP4_FRAGMENT_SET, AgeLink)

VOID SetFree (IP4_FRAGMENT_SET *Set) {
  NetPacketReleaseList (&Set->FragmentList);
  PoolFree (Set);
}

// Takes a set out of the table's bookkeeping (not its memory).
VOID SetUnlink (IP4_ASSEMBLE_TABLE *Table, IP4_FRAGMENT_SET *Set) {
  ListUnlinkNode (&Set->Link);
  ListUnlinkNode (&Set->AgeLink);
  // The set's own totals are taken off in one step, which holds only while every insertion and
  // removal updates set and table alike.
  Table->Datagrams--;
  Table->Fragments -= Set->FragmentCount;
  Table->Bytes -= (UINT32) Set->ReceivedLength;
}

VOID SetDrop (IP4_ASSEMBLE_TABLE *Table, IP4_FRAGMENT_SET *Set) {
  SetUnlink (Table, Set);
  SetFree (Set);
}

// Runs when the joined packet is released: that packet uses the fragments' data, so the set and
// its fragments have to live as long as it does.
VOID EFIAPI ReleaseAssembled (VOID *Arg) { SetFree ((IP4_FRAGMENT_SET *) Arg); }

// Drops the oldest sets other than Keep until one more fragment of Len bytes
// (and, without Keep, one more set) fits; FALSE when only Keep is left and
// it still does not.
BOOLEAN MakeRoom (IP4_ASSEMBLE_TABLE *Table, IP4_FRAGMENT_SET *Keep, UINT32 Len) {
  for (;;) {
    // The subtraction cannot wrap while Bytes stays within the limit, which holds because data is
    // added only after this test. With 130000 of 131072 bytes held, 1072 are left and a fragment
    // of 1480 does not fit.
    BOOLEAN Fits = (Table->Fragments < IP4_REASSEMBLY_MAX_FRAGMENTS) &&
                   (Len <= IP4_REASSEMBLY_MAX_BYTES - Table->Bytes) &&
                   ((Keep != NULL) || (Table->Datagrams < IP4_REASSEMBLY_MAX_DATAGRAMS));
    if (Fits) {
      return TRUE;
    }
    LIST_ENTRY *Node = Table->Age.ForwardLink;
    if ((Node != &Table->Age) && (SET_FROM_AGE_LINK (Node) == Keep)) {
      Node = Node->ForwardLink;
    }
    if (Node == &Table->Age) {
      return FALSE;
    }
    DEBUG ((DEBUG_INFO, "Ip4: reassembly full, oldest datagram dropped\n"));
    SetDrop (Table, SET_FROM_AGE_LINK (Node));
  }
}

}  // namespace

const CHAR8 *Ip4RefusalText (IP4_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

// A refused packet stays the caller's to release, possibly already trimmed of its filler. The
// order of the tests matters: the lengths are proved before the full header is pulled, and the
// info and the options pointer are filled only after the header itself has passed.
IP4_REFUSAL Ip4ParseHeader (NET_PACKET *Packet, BOOLEAN AllowZeroSource, IP4_HEAD *Head, const UINT8 **Options,
                            UINT32 *OptionLen) {
  NET_CHECK ((Packet != NULL) && (Head != NULL) && (Options != NULL) && (OptionLen != NULL),
             return IP4_REFUSAL::ShorterThanHeader);
  *Options = NULL;
  *OptionLen = 0;

  BYTE_READER Fixed = NetPacketPullHeader (Packet, IP4_MIN_HEADLEN);
  const EFI_IP4_HEADER *Wire = Fixed.View<EFI_IP4_HEADER> ();
  if (Wire == NULL) {
    return Refuse (IP4_REFUSAL::ShorterThanHeader);
  }
  Ip4HeadFromWire (Wire, Head);
  if (Wire->Version != 4) {
    return Refuse (IP4_REFUSAL::NotVersion4);
  }
  if (Head->HeadLen < IP4_MIN_HEADLEN) {
    return Refuse (IP4_REFUSAL::BadHeaderLength);
  }
  // Bytes the link added after the datagram go first.
  if (Head->TotalLen < Packet->TotalSize) {
    NetPacketTrim (Packet, Packet->TotalSize - Head->TotalLen, FALSE);
  }
  // After the trim the two sizes differ only when the frame is shorter than the header claims,
  // such as a total length of 100 in 46 bytes.
  if ((Head->TotalLen < Head->HeadLen) || (Head->TotalLen != Packet->TotalSize)) {
    return Refuse (IP4_REFUSAL::BadTotalLength);
  }
  // The options may lie in another block than the first 20 bytes, so the full header is gathered
  // again; from here on Bytes is read, not Wire.
  BYTE_READER Whole = NetPacketPullHeader (Packet, Head->HeadLen);
  const UINT8 *Bytes = Whole.Take (Head->HeadLen);
  if (Bytes == NULL) {
    return Refuse (IP4_REFUSAL::OutOfResources);
  }
  if ((Head->Checksum != 0) && (NetChecksumBlock (Bytes, Head->HeadLen) != 0xFFFF)) {
    return Refuse (IP4_REFUSAL::BadChecksum);
  }
  // Limited broadcast, multicast and loopback never send; 0.0.0.0 only while
  // an address is being obtained.
  if ((Head->Src == 0xFFFFFFFF) || Ip4IsMulticast (Head->Src) || Ip4IsLoopback (Head->Src) ||
      ((Head->Src == 0) && !AllowZeroSource)) {
    return Refuse (IP4_REFUSAL::BadSource);
  }
  UINT32 OptLen = Head->HeadLen - IP4_MIN_HEADLEN;
  if ((OptLen > 0) && !Ip4OptionsValid (Bytes + IP4_MIN_HEADLEN, OptLen, TRUE)) {
    return Refuse (IP4_REFUSAL::BadOptions);
  }

  IP4_PACKET_INFO *Info = InfoOf (Packet);
  // The offset field counts units of 8 bytes: 8190 gives Start 65520, and with 24 bytes of data
  // End is 65544, too long.
  Info->Start = (INTN) (Head->Fragment & IP4_HEAD_OFFSET_MASK) * 8;
  Info->Length = (INTN) Head->TotalLen - Head->HeadLen;
  Info->End = Info->Start + Info->Length;
  Info->Status = EFI_SUCCESS;
  if (Info->End > IP4_MAX_PACKET_SIZE) {
    return Refuse (IP4_REFUSAL::TooLong);
  }
  BOOLEAN MoreFragments = (Head->Fragment & IP4_HEAD_MF_MASK) != 0;
  // The last fragment has no more-fragments bit and shows only by its Start, and its length need
  // not be a multiple of 8. A datagram that is no fragment may be empty.
  if (MoreFragments || (Info->Start != 0)) {
    if ((Head->Fragment & IP4_HEAD_DF_MASK) != 0) {
      return Refuse (IP4_REFUSAL::DontFragmentFragment);
    }
    if (MoreFragments && ((Info->Length % 8) != 0)) {
      return Refuse (IP4_REFUSAL::UnalignedFragment);
    }
    if (Info->Length == 0) {
      return Refuse (IP4_REFUSAL::EmptyFragment);
    }
  }

  Packet->Ip.Ip4 = (EFI_IP4_HEADER *) Bytes;
  NetPacketTrim (Packet, Head->HeadLen, TRUE);
  *Options = (OptLen > 0) ? Bytes + IP4_MIN_HEADLEN : NULL;
  *OptionLen = OptLen;
  return IP4_REFUSAL::None;
}

VOID Ip4InitAssembleTable (IP4_ASSEMBLE_TABLE *Table) {
  NET_CHECK (Table != NULL, return);
  for (LIST_ENTRY &Bucket : Table->Bucket) {
    ListHeadInit (&Bucket);
  }
  ListHeadInit (&Table->Age);
  Table->Datagrams = 0;
  Table->Fragments = 0;
  Table->Bytes = 0;
}

VOID Ip4CleanAssembleTable (IP4_ASSEMBLE_TABLE *Table) {
  NET_CHECK (Table != NULL, return);
  while (!IsListEmpty (&Table->Age)) {
    SetDrop (Table, SET_FROM_AGE_LINK (Table->Age.ForwardLink));
  }
}

VOID Ip4AssembleTick (IP4_ASSEMBLE_TABLE *Table) {
  NET_CHECK (Table != NULL, return);
  // The next node is read ahead because dropping a set frees the memory its link is in.
  for (LIST_ENTRY *Node = Table->Age.ForwardLink, *Next = Node->ForwardLink; Node != &Table->Age;
       Node = Next, Next = Node->ForwardLink) {
    IP4_FRAGMENT_SET *Set = SET_FROM_AGE_LINK (Node);
    if ((Set->Life > 0) && (--Set->Life == 0)) {
      SetDrop (Table, Set);
    }
  }
}

NET_PACKET *Ip4FragmentCollect (IP4_ASSEMBLE_TABLE *Table, NET_PACKET *Packet, IP4_HEAD *Head, IP4_REFUSAL *Reason) {
  IP4_REFUSAL Unused;
  if (Reason == NULL) {
    Reason = &Unused;
  }
  NET_CHECK ((Table != NULL) && (Packet != NULL) && (Head != NULL), *Reason = IP4_REFUSAL::OutOfResources;
             return NULL);
  IP4_PACKET_INFO *This = InfoOf (Packet);
  // An empty datagram that is no fragment passes the parser, so the length is tested here again. A
  // zero-length piece at 0 would set HaveHead and turn away the real first fragment as a
  // duplicate.
  if (This->Length <= 0) {
    *Reason = Refuse (IP4_REFUSAL::EmptyFragment);
    NetPacketRelease (Packet);
    return NULL;
  }

  // The datagram's set, or a new one (room made by dropping the oldest).
  LIST_ENTRY *Bucket = &Table->Bucket[BucketOf (Head->Dst, Head->Src, Head->Id, Head->Protocol)];
  IP4_FRAGMENT_SET *Set = NULL;
  for (LIST_ENTRY *Node = Bucket->ForwardLink; Node != Bucket; Node = Node->ForwardLink) {
    IP4_FRAGMENT_SET *Candidate = SET_FROM_LINK (Node);
    if ((Candidate->Destination == Head->Dst) && (Candidate->Source == Head->Src) && (Candidate->Id == Head->Id) &&
        (Candidate->Protocol == Head->Protocol)) {
      Set = Candidate;
      break;
    }
  }
  if (Set == NULL) {
    Set = (IP4_FRAGMENT_SET *) PoolAllocZeroed (sizeof (IP4_FRAGMENT_SET));
    if (Set == NULL) {
      *Reason = Refuse (IP4_REFUSAL::OutOfResources);
      NetPacketRelease (Packet);
      return NULL;
    }
    // The result needs no test: without a set to keep, the worst case is an empty table, which
    // fits. The new set is linked only afterwards, so it cannot be the one dropped.
    MakeRoom (Table, NULL, 0);
    Set->Destination = Head->Dst;
    Set->Source = Head->Src;
    Set->Id = Head->Id;
    Set->Protocol = Head->Protocol;
    // Set once and not renewed by later fragments, so the Age list, in order of creation, is also
    // in order of expiry.
    Set->Life = IP4_FRAGMENT_LIFE;
    ListHeadInit (&Set->FragmentList);
    ListInsertAtHead (Bucket, &Set->Link);
    ListInsertAtTail (&Table->Age, &Set->AgeLink);
    Table->Datagrams++;
  }

  if ((Set->ExpectedLength != 0) && (This->End > Set->ExpectedLength)) {
    *Reason = Refuse (IP4_REFUSAL::PastLastFragment);
    NetPacketRelease (Packet);
    return NULL;
  }

  // Its place: before the first fragment that starts later.  Data already
  // held wins over the new fragment's copy of it.
  LIST_ENTRY *List = &Set->FragmentList;
  LIST_ENTRY *Cur = List->ForwardLink;
  if ((List->BackLink != List) && (InfoOf (NET_PACKET_FROM_LINK (List->BackLink))->Start <= This->Start)) {
    // Fragments mostly come in order: the place is the end, found at once.
    Cur = List;
  }
  while ((Cur != List) && (InfoOf (NET_PACKET_FROM_LINK (Cur))->Start <= This->Start)) {
    Cur = Cur->ForwardLink;
  }
  if (Cur->BackLink != List) {
    IP4_PACKET_INFO *Prev = InfoOf (NET_PACKET_FROM_LINK (Cur->BackLink));
    if (This->Start < Prev->End) {
      if (This->End <= Prev->End) {
        *Reason = Refuse (IP4_REFUSAL::DuplicateFragment);
        NetPacketRelease (Packet);
        return NULL;
      }
      // Only the bytes past Prev are new. Packet's info changes with it, so This->Start is now
      // Prev->End.
      TrimFragment (Packet, Prev->End, This->End);
    }
  }
  // Later fragments it covers wholly go; one it reaches into cuts its tail.
  while (Cur != List) {
    NET_PACKET *Next = NET_PACKET_FROM_LINK (Cur);
    IP4_PACKET_INFO *NextInfo = InfoOf (Next);
    if (NextInfo->End <= This->End) {
      Cur = Cur->ForwardLink;
      ListUnlinkNode (&Next->ListLink);
      Set->ReceivedLength -= NextInfo->Length;
      Table->Bytes -= (UINT32) NextInfo->Length;
      Set->FragmentCount--;
      Table->Fragments--;
      NetPacketRelease (Next);
      continue;
    }
    if (NextInfo->Start < This->End) {
      // Reached when the front was just cut to where Next begins: with 0..800 and 800..1600 held,
      // 400..1200 becomes 800..1200, which Next holds already.
      if (NextInfo->Start == This->Start) {
        *Reason = Refuse (IP4_REFUSAL::DuplicateFragment);
        NetPacketRelease (Packet);
        return NULL;
      }
      TrimFragment (Packet, This->Start, NextInfo->Start);
    }
    break;
  }
  // A first fragment comes once: with no empty fragments, trimming keeps
  // any later copy from starting at 0; a check stays all the same.
  if ((This->Start == 0) && Set->HaveHead) {
    *Reason = Refuse (IP4_REFUSAL::DuplicateFragment);
    NetPacketRelease (Packet);
    return NULL;
  }
  // Room is asked for after covered fragments have left the counts. If dropping all other sets is
  // not enough, this set is given up as well, with everything it holds.
  if (!MakeRoom (Table, Set, (UINT32) This->Length)) {
    *Reason = Refuse (IP4_REFUSAL::OutOfResources);
    SetDrop (Table, Set);
    NetPacketRelease (Packet);
    return NULL;
  }

  NetListInsertBefore (Cur, &Packet->ListLink);
  Set->ReceivedLength += This->Length;
  Set->FragmentCount++;
  Table->Fragments++;
  Table->Bytes += (UINT32) This->Length;
  if (This->Start == 0) {
    Set->HaveHead = TRUE;
    Set->Head = *Head;
    Set->Info = *This;
  }
  if (((Head->Fragment & IP4_HEAD_MF_MASK) == 0) && (Set->ExpectedLength == 0)) {
    Set->ExpectedLength = This->End;
  }

  // Held fragments do not overlap, so their summed length can stand for coverage: below the
  // expected length a hole remains.
  if ((Set->ExpectedLength == 0) || (Set->ReceivedLength < Set->ExpectedLength)) {
    *Reason = IP4_REFUSAL::Held;
    return NULL;
  }

  // Complete: the fragments must meet at the end the last one gave, and the
  // datagram with its header must fit a total length.
  SetUnlink (Table, Set);
  // Enough bytes may still be the wrong ones: with 2000..3000 held, a last fragment 480..1000
  // gives 1520 bytes for an expected 1000, but the data ends at 3000.
  NET_PACKET *Last = NET_PACKET_FROM_LINK (Set->FragmentList.BackLink);
  if (!Set->HaveHead || (InfoOf (Last)->End != Set->ExpectedLength)) {
    *Reason = Refuse (IP4_REFUSAL::Incomplete);
    SetFree (Set);
    return NULL;
  }
  if (Set->ExpectedLength + Set->Head.HeadLen > IP4_MAX_PACKET_SIZE) {
    *Reason = Refuse (IP4_REFUSAL::TooLong);
    SetFree (Set);
    return NULL;
  }
  NET_PACKET *First = NET_PACKET_FROM_LINK (Set->FragmentList.ForwardLink);
  NET_PACKET *Whole = NetPacketJoinList (&Set->FragmentList, 0, 0, ReleaseAssembled, Set);
  if (Whole == NULL) {
    *Reason = Refuse (IP4_REFUSAL::OutOfResources);
    SetFree (Set);
    return NULL;
  }
  // The header bytes stay in the first fragment, which the set keeps until Whole is released.
  Whole->Ip.Ip4 = First->Ip.Ip4;
  IP4_PACKET_INFO *Info = InfoOf (Whole);
  *Info = Set->Info;
  Info->Start = 0;
  Info->Length = Set->ExpectedLength;
  Info->End = Set->ExpectedLength;
  *Head = Set->Head;
  Head->TotalLen = (UINT16) (Set->Head.HeadLen + Set->ExpectedLength);
  Head->Fragment = 0;
  *Reason = IP4_REFUSAL::None;
  return Whole;
}
