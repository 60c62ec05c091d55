// Packet buffers driven by offsets and lengths from the input, as packet
// headers drive them: a sequence of operations on up to eight packets and a
// queue, each packet mirrored by a plain byte vector.
//
// Checked after every step: sizes, copied-out bytes, the byte at an offset,
// fragment tables and checksums against the model; claims succeed exactly
// when the room is there (for packets whose room the model knows); every
// release callback runs exactly once, after the last packet over its memory
// is gone (lent memory is freed in the callback, so a later read is a
// sanitizer report); no pool block outlives the input.  Allocation failures
// can be injected into any step.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include "foundation/lists/lists.h"
#include "net/ip/netlib/net_buffer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Memory lent to the library through a release callback: fragments the
// harness allocated, or the packets a join was made of.
struct Lender {
  std::vector<std::unique_ptr<uint8_t[]>> Fragments;
  // A successful join puts its source packets here. They have left the live list by then, so
  // LenderFree is what releases them.
  std::vector<NET_PACKET *> Sources;
  int Calls = 0;
};

// The count is checked before anything is freed, so a second call stops at the check. Releasing a
// source may end the last use of another Lender's memory, so this function can be entered again
// for that other record before it returns.
VOID EFIAPI LenderFree (VOID *Arg) {
  Lender *L = (Lender *) Arg;
  L->Calls++;
  FUZZ_CHECK (L->Calls == 1, "release callback ran twice");
  L->Fragments.clear ();
  for (NET_PACKET *Source : L->Sources) {
    NetPacketRelease (Source);
  }
  L->Sources.clear ();
}

// The expected state of one live packet. Data is what the packet must read back as, and the
// operations below change it in step with the packet itself.
struct Model {
  NET_PACKET *Packet;
  Bytes Data;
  // Claims may write into the packet's blocks: nothing else reads them.
  bool ClaimSafe;
  // Exact head and tail room, for one-range packets of the library's own
  // block (created or duplicated); -1 when the model does not know it.
  long HeadRoom, TailRoom;
  // Set for a packet cut from another one, whose ranges may lie in memory that the other packet
  // still shows. A trim or a clone then ends the permission to claim.
  bool IsSlice;
};

// One pass is not enough when adding the carry makes a new one: 0x1FFFF gives 0xFFFF + 1 =
// 0x10000, and the second pass gives 1.
uint16_t Fold (uint64_t Sum) {
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (uint16_t) Sum;
}

// Words in memory order, first byte low.
uint16_t ReferenceSum (const uint8_t *Data, size_t Size) {
  uint64_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    // Bytes at even offsets go into the low half of a word and those at odd offsets into the high
    // half: 0x12, 0x34 adds 0x3412. A last byte without a partner counts as a low byte.
    Sum += (uint64_t) Data[Index] << ((Index & 1) * 8);
  }
  return Fold (Sum);
}

// 0 and 0xFFFF are the same one's-complement value.
bool SameSum (uint16_t A, uint16_t B) { return A == B || (A % 0xFFFF) == (B % 0xFFFF); }

// Runs the operations and holds the model they are compared with. A packet belongs to one holder
// at a time: Live, the Sources of a Lender, or Queue. Moving it without dropping the old entry
// would release it twice.
class Harness {
 public:
  explicit Harness (FuzzedDataProvider &In) : In (In) { NetPacketQueueInit (&Queue); }

  void Step ();
  void Finish ();

 private:
  // The provider takes integers from the end of the input and byte strings from its front. Adding,
  // removing or reordering a Consume call changes what an existing input does.
  FuzzedDataProvider &In;
  std::vector<Model> Live;
  // A list, because the library keeps the address of a Lender as its callback argument. A vector
  // would move the records as it grows.
  std::list<Lender> Lenders;
  NET_PACKET_QUEUE Queue;
  Bytes QueueData;

  // The pointer is good until Live changes, since adding or removing an entry may move the others.
  // Callers finish with it before that, or copy what they need.
  Model *Pick () {
    if (Live.empty ()) return nullptr;
    return &Live[In.ConsumeIntegralInRange<size_t> (0, Live.size () - 1)];
  }
  void Check (const Model &M, const char *After);
  // Data is taken by value, so a caller may pass the bytes of a model in Live even though
  // push_back can move that model. The new packet is checked at once.
  void Add (NET_PACKET *Packet, Bytes Data, bool ClaimSafe, long Head = -1, long Tail = -1, bool IsSlice = false) {
    Live.push_back ({Packet, std::move (Data), ClaimSafe, Head, Tail, IsSlice});
    Check (Live.back (), "creation");
  }
  // Forgets the model without releasing the packet. M must point into Live, as its index is worked
  // out from the address.
  void Remove (Model *M) { Live.erase (Live.begin () + (M - Live.data ())); }

  void Create ();
  void Wrap ();
  void Claim (Model &M);
  void Join ();
};

void Harness::Check (const Model &M, const char *After) {
  std::string Where = std::string ("after ") + After;
  FUZZ_CHECK (M.Packet->TotalSize == M.Data.size (), Where);
  // The spare byte gives the copy a real address even when the packet is empty. It is dropped
  // before the comparison.
  Bytes Out (M.Data.size () + 1);
  FUZZ_CHECK (NetPacketCopyOut (M.Packet, 0, (UINT32) M.Data.size (), Out.data ()) == M.Data.size (), Where);
  Out.pop_back ();
  FUZZ_CHECK (Out == M.Data, Where);
  UINT32 Sum = 0;
  // In each range the data must lie inside its block, the stored size must agree with the
  // pointers, and the sizes together must make up the packet's total.
  for (UINT32 Index = 0; Index < M.Packet->BlockOpNum; Index++) {
    const NET_BLOCK_RANGE &R = M.Packet->BlockOp[Index];
    FUZZ_CHECK (R.BlockStart <= R.DataStart && R.DataStart <= R.Tail && R.Tail <= R.BlockTail, Where);
    FUZZ_CHECK (R.Size == (UINT32) (R.Tail - R.DataStart), Where);
    Sum += R.Size;
  }
  FUZZ_CHECK (Sum == M.Packet->TotalSize, Where);
}

void Harness::Create () {
  UINT32 Len = In.ConsumeIntegralInRange<UINT32> (1, 2048);
  // The new packet is empty, so its whole block is room: Len 100 with Head 30 leaves 30 bytes at
  // the head and 70 at the tail.
  UINT32 Head = In.ConsumeIntegralInRange<UINT32> (0, Len);
  NET_PACKET *Packet = NetPacketCreate (Len);
  if (Packet == nullptr) return;
  NetPacketReserveHead (Packet, Head);
  Add (Packet, {}, true, Head, Len - Head);
}

void Harness::Wrap () {
  Lender &L = Lenders.emplace_back ();
  std::vector<NET_EXT_FRAGMENT> Table;
  Bytes Data;
  size_t Count = In.ConsumeIntegralInRange<size_t> (1, 6);
  for (size_t Index = 0; Index < Count; Index++) {
    Bytes Fragment = In.ConsumeBytes<uint8_t> (In.ConsumeIntegralInRange<size_t> (0, 300));
    // Exactly the fragment's size, so a read past it is a report.
    L.Fragments.emplace_back (new uint8_t[Fragment.size ()]);
    if (!Fragment.empty ()) std::memcpy (L.Fragments.back ().get (), Fragment.data (), Fragment.size ());
    Table.push_back ({(UINT32) Fragment.size (), L.Fragments.back ().get ()});
    Data.insert (Data.end (), Fragment.begin (), Fragment.end ());
  }
  // Kept to show that the library leaves the caller's table as it was, whether the wrap succeeds
  // or fails.
  std::vector<NET_EXT_FRAGMENT> Copy = Table;
  UINT32 HeadSpace = In.ConsumeIntegralInRange<UINT32> (0, 64);
  UINT32 HeadLen = In.ConsumeIntegralInRange<UINT32> (0, 200);
  NET_PACKET *Packet = NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), HeadSpace, HeadLen, LenderFree, &L);
  for (size_t Index = 0; Index < Table.size (); Index++) {
    FUZZ_CHECK (Table[Index].Len == Copy[Index].Len && Table[Index].Bulk == Copy[Index].Bulk,
                "the caller's fragment table changed");
  }
  // With no packet made, nothing will call back for this Lender. Removing it frees the fragments
  // and keeps Finish from expecting a call.
  if (Packet == nullptr) {
    Lenders.pop_back ();
    return;
  }
  // The two rooms stay at -1, so later claims on this packet are not held to an exact limit.
  Add (Packet, Data, true);
}

void Harness::Claim (Model &M) {
  UINT32 Len = In.ConsumeIntegralInRange<UINT32> (1, 300);
  bool FromHead = In.ConsumeBool ();
  // While another packet shares the vector, a claim could write over bytes that the other one's
  // model still expects.
  if (!M.ClaimSafe || M.Packet->Vector->RefCnt != 1) return;
  UINT8 *Space = NetPacketClaimSpace (M.Packet, Len, FromHead);
  // A reference, so that the subtraction after a successful claim reaches the model. With a room
  // of 30, a claim of 30 must succeed and leave 0, after which even 1 byte must be refused.
  long &Room = FromHead ? M.HeadRoom : M.TailRoom;
  if (Room >= 0) {
    FUZZ_CHECK ((Space != nullptr) == (Len <= (unsigned long) Room), "claim against the known room");
  }
  if (std::getenv ("FUZZ_TRACE")) {
    std::fprintf (stderr, "  claim %u %s: %s, room %ld, size %zu\n", Len, FromHead ? "head" : "tail",
                  Space ? "taken" : "refused", Room, M.Data.size ());
  }
  if (Space == nullptr) return;
  if (Room >= 0) Room -= Len;
  Bytes Fill = In.ConsumeBytes<uint8_t> (Len);
  // The input may run out before Len bytes. Padding makes sure the whole claimed space is written,
  // so space outside the block shows up and the model knows the contents.
  Fill.resize (Len, 0x5C);
  std::memcpy (Space, Fill.data (), Len);
  M.Data.insert (FromHead ? M.Data.begin () : M.Data.end (), Fill.begin (), Fill.end ());
  Check (M, "claim");
}

void Harness::Join () {
  size_t Count = In.ConsumeIntegralInRange<size_t> (0, Live.size ());
  Lender &L = Lenders.emplace_back ();
  LIST_ENTRY List;
  ListHeadInit (&List);
  Bytes Data;
  std::vector<Model> Taken;
  // Packets are taken in an order the input picks, and each leaves Live at once, so none can be
  // joined twice.
  for (size_t Index = 0; Index < Count && !Live.empty (); Index++) {
    Model *M = Pick ();
    Taken.push_back (*M);
    Remove (M);
  }
  // The joined packet may take claims only when no two of its ranges can
  // share memory and no live packet sees its memory: its sources then each
  // had their memory to themselves.
  bool Safe = true;
  for (Model &M : Taken) {
    Safe = Safe && M.ClaimSafe && !M.IsSlice && M.Packet->Vector->RefCnt == 1;
    ListInsertAtTail (&List, &M.Packet->ListLink);
    Data.insert (Data.end (), M.Data.begin (), M.Data.end ());
  }
  UINT32 HeadSpace = In.ConsumeIntegralInRange<UINT32> (0, 64);
  UINT32 HeadLen = In.ConsumeIntegralInRange<UINT32> (0, 200);
  NET_PACKET *Joined = NetPacketJoinList (&List, HeadSpace, HeadLen, LenderFree, &L);
  // The sources leave the list; the callback releases them.
  for (Model &M : Taken) {
    // The list head is a local variable. Packets left linked would point into this stack frame
    // after the return.
    ListUnlinkNode (&M.Packet->ListLink);
    ListHeadInit (&M.Packet->ListLink);
  }
  // A failed join leaves the sources with the harness, so their models go back to Live and the
  // unused Lender is dropped.
  if (Joined == nullptr) {
    for (Model &M : Taken) Live.push_back (M);
    Lenders.pop_back ();
    return;
  }
  for (Model &M : Taken) L.Sources.push_back (M.Packet);
  Add (Joined, Data, Safe);
}

void Harness::Step () {
  // An allocation failure somewhere in this step.
  if (In.ConsumeIntegralInRange<int> (0, 15) == 0) {
    // The setting is cleared at the end of the step, so a failure that was not reached cannot
    // spill into later steps or into Finish.
    fuzz::FailPoolAfter (In.ConsumeIntegralInRange<long> (0, 3));
  }
  Model *M = Pick ();
  int Op = In.ConsumeIntegralInRange<int> (0, 14);
  if (std::getenv ("FUZZ_TRACE")) {
    std::fprintf (stderr, "step %d on packet %ld of %zu\n", Op, M ? (long) (M - Live.data ()) : -1L, Live.size ());
  }
  switch (Op) {
    case 0:
      if (Live.size () < 8) Create ();
      break;
    case 1:
      if (Live.size () < 8) Wrap ();
      break;
    case 2:
      if (M && Live.size () < 8) {
        NET_PACKET *Clone = NetPacketClone (M->Packet);
        // The clone starts with the same rooms, but Claim skips both packets while they share a
        // vector. A clone of a slice is not allowed to claim at all.
        if (Clone) Add (Clone, M->Data, M->ClaimSafe && !M->IsSlice, M->HeadRoom, M->TailRoom, M->IsSlice);
      }
      break;
    case 3:
      if (M && Live.size () < 8) {
        UINT32 Head = In.ConsumeIntegralInRange<UINT32> (0, 128);
        NET_PACKET *Copy = NetPacketDuplicate (M->Packet, Head);
        // The model expects an exact fit: 20 bytes with Head 16 leave rooms of 16 and 0. With no
        // data and no head, it expects one byte of tail room.
        if (Copy) Add (Copy, M->Data, true, Head, M->Data.empty () && Head == 0 ? 1 : 0);
      }
      break;
    case 4:
      if (M && Live.size () < 8) {
        UINT32 Offset = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 4);
        UINT32 Len = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 4);
        UINT32 Head = In.ConsumeBool () ? In.ConsumeIntegralInRange<UINT32> (1, 64) : 0;
        NET_PACKET *Slice = NetPacketSlice (M->Packet, Offset, Len, Head);
        // Offset is tested first so that the subtraction cannot wrap. With 10 bytes of data,
        // offset 8 and length 2 is inside, while length 3 is not. A length of 0 must also give no
        // slice.
        bool Inside = Len > 0 && Offset <= M->Data.size () && Len <= M->Data.size () - Offset;
        if (!Inside) {
          FUZZ_CHECK (Slice == nullptr, "a slice past the data");
        } else if (Slice) {
          Bytes Part (M->Data.begin () + Offset, M->Data.begin () + Offset + Len);
          // Only the slice's own head block may take claims, while its head
          // is as made.
          Add (Slice, Part, Head > 0, Head > 0 ? (long) Head : -1, -1, true);
        }
      }
      break;
    case 5:
      if (M) {
        UINT32 Len = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 8);
        bool FromHead = In.ConsumeBool ();
        UINT32 Trimmed = NetPacketTrim (M->Packet, Len, FromHead);
        UINT32 Want = Len < M->Data.size () ? Len : (UINT32) M->Data.size ();
        FUZZ_CHECK (Trimmed == Want, "trimmed count");
        if (FromHead) {
          M->Data.erase (M->Data.begin (), M->Data.begin () + Want);
          // Trimmed bytes turn into room on the same side, which a later claim may take back.
          if (M->HeadRoom >= 0) M->HeadRoom += Want;
        } else {
          M->Data.resize (M->Data.size () - Want);
          if (M->TailRoom >= 0) M->TailRoom += Want;
        }
        // Trimming can open room in memory that belongs to the packet the slice was cut from. A
        // claim there would change that packet's bytes without its model knowing.
        if (M->IsSlice) {
          M->ClaimSafe = false;
          M->HeadRoom = -1;
        }
        Check (*M, "trim");
      }
      break;
    case 6:
      if (M) {
        UINT32 Offset = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 4);
        UINT32 Len = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 4);
        std::unique_ptr<uint8_t[]> Dest (new uint8_t[Len ? Len : 1]);
        UINT32 Copied = NetPacketCopyOut (M->Packet, Offset, Len, Dest.get ());
        size_t Have = Offset < M->Data.size () ? M->Data.size () - Offset : 0;
        FUZZ_CHECK (Copied == (Len < Have ? Len : Have), "copied count");
        // Offset may lie up to 4 past the end, so the compare is skipped when nothing was copied.
        FUZZ_CHECK (Copied == 0 || std::memcmp (Dest.get (), M->Data.data () + Offset, Copied) == 0, "copied bytes");
      }
      break;
    case 7:
      if (M) {
        UINT32 Offset = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) M->Data.size () + 4);
        // Starts out of range, so a call that finds the byte but does not set the index fails the
        // check below.
        UINT32 Index = 0xFFFFFFFF;
        UINT8 *Byte = NetPacketByteAt (M->Packet, Offset, &Index);
        FUZZ_CHECK ((Byte != nullptr) == (Offset < M->Data.size ()), "byte at an offset");
        if (Byte) FUZZ_CHECK (*Byte == M->Data[Offset] && Index < M->Packet->BlockOpNum, "byte at an offset");
      }
      break;
    case 8:
      if (M) {
        FUZZ_CHECK (SameSum (NetPacketChecksum (M->Packet), ReferenceSum (M->Data.data (), M->Data.size ())),
                    "packet checksum");
      }
      break;
    case 9:
      if (M) {
        UINT32 Room = In.ConsumeIntegralInRange<UINT32> (1, 10);
        std::unique_ptr<NET_EXT_FRAGMENT[]> Table (new NET_EXT_FRAGMENT[Room]);
        UINT32 Count = Room;
        EFI_STATUS Status = NetPacketToFragments (M->Packet, Table.get (), &Count);
        if (Status == EFI_SUCCESS) {
          Bytes Joined;
          for (UINT32 Index = 0; Index < Count; Index++) {
            FUZZ_CHECK (Table[Index].Len > 0, "an empty fragment listed");
            Joined.insert (Joined.end (), Table[Index].Bulk, Table[Index].Bulk + Table[Index].Len);
          }
          FUZZ_CHECK (Count <= Room && Joined == M->Data, "fragment table");
        } else {
          // A refusal is right only when the packet has more ranges than the table has entries.
          FUZZ_CHECK (Status == EFI_BUFFER_TOO_SMALL && M->Packet->BlockOpNum > Room, "fragment table status");
        }
      }
      break;
    case 10:
      if (M) Claim (*M);
      break;
    case 11:
      if (M) {
        NetPacketRelease (M->Packet);
        Remove (M);
      }
      break;
    case 12:
      if (Live.size () < 8) Join ();
      break;
    case 13:
      if (M && In.ConsumeBool ()) {
        // The queue now holds the packet, and Finish releases it through the flush. From here its
        // bytes are checked as part of QueueData.
        NetPacketQueueAppend (&Queue, M->Packet);
        QueueData.insert (QueueData.end (), M->Data.begin (), M->Data.end ());
        Remove (M);
      } else {
        UINT32 Offset = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) QueueData.size () + 4);
        UINT32 Len = In.ConsumeIntegralInRange<UINT32> (0, (UINT32) QueueData.size () + 4);
        std::unique_ptr<uint8_t[]> Dest (new uint8_t[Len ? Len : 1]);
        UINT32 Copied = NetPacketQueueCopyOut (&Queue, Offset, Len, Dest.get ());
        size_t Have = Offset < QueueData.size () ? QueueData.size () - Offset : 0;
        FUZZ_CHECK (Copied == (Len < Have ? Len : Have), "queue copied count");
        FUZZ_CHECK (Copied == 0 || std::memcmp (Dest.get (), QueueData.data () + Offset, Copied) == 0,
                    "queue copied bytes");
      }
      break;
    case 14: {
      EFI_IPv6_ADDRESS Source, Destination;
      // The pseudo-header laid out in full: two 16-byte addresses, the length with its high byte
      // first, three zero bytes and the next header. Short input leaves the rest of the addresses
      // zero.
      Bytes Record (40, 0);
      In.ConsumeData (Record.data (), 32);
      std::memcpy (&Source, Record.data (), 16);
      std::memcpy (&Destination, Record.data () + 16, 16);
      UINT32 Len = In.ConsumeIntegral<UINT32> ();
      UINT8 Next = In.ConsumeIntegral<UINT8> ();
      Record[32] = (uint8_t) (Len >> 24);
      Record[33] = (uint8_t) (Len >> 16);
      Record[34] = (uint8_t) (Len >> 8);
      Record[35] = (uint8_t) Len;
      Record[39] = Next;
      FUZZ_CHECK (SameSum (NetIp6PseudoHeaderSum (&Source, &Destination, Next, Len), ReferenceSum (Record.data (), 40)),
                  "pseudo-header sum");
      break;
    }
  }
  fuzz::FailPoolAfter (-1);
}

// Live packets and the queue must both be gone before the callbacks are counted, since either may
// hold the last use of lent memory.
void Harness::Finish () {
  for (Model &M : Live) NetPacketRelease (M.Packet);
  Live.clear ();
  NetPacketQueueFlush (&Queue);
  for (const Lender &L : Lenders) {
    FUZZ_CHECK (L.Calls == 1, "a release callback did not run");
  }
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  // A few steps of every kind over small packets, from counting bytes.
  for (uint8_t Start : {0, 1, 7, 42}) {
    Bytes Seed;
    // The step of 37 is odd, so the low byte takes all 256 values before it repeats.
    for (int Index = 0; Index < 600; Index++) Seed.push_back ((uint8_t) (Start + Index * 37));
    Out.Add (Seed);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  FuzzedDataProvider In (Data, Size);
  Harness H (In);
  // Once the input is used up, the provider returns the lowest value of a range, so further steps
  // would add nothing new.
  for (int Steps = 0; Steps < 64 && In.remaining_bytes () > 0; Steps++) {
    H.Step ();
  }
  // Harness has no destructor that releases packets, so this call must come before H goes out of
  // scope.
  H.Finish ();
  return 0;
}
