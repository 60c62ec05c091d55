// Packet headers, vectors and the operations that build, shape, read and
// release packets.
#include "net/ip/netlib/net_buffer.h"

#include "net/ip/netlib/net_support.h"

namespace {

BOOLEAN PacketValid (const NET_PACKET *Packet) {
  return (Packet != NULL) && (Packet->Signature == NET_PACKET_SIGNATURE);
}

BOOLEAN VectorValid (const NET_PACKET_VECTOR *Vector) {
  return (Vector != NULL) && (Vector->Signature == NET_VECTOR_SIGNATURE);
}

UINTN HeaderSize (UINT32 BlockOpNum) {
  return sizeof (NET_PACKET) + (UINTN) BlockOpNum * sizeof (NET_BLOCK_RANGE);
}

UINTN VectorSize (UINT32 BlockCount) {
  return sizeof (NET_PACKET_VECTOR) + (UINTN) BlockCount * sizeof (NET_VECTOR_BLOCK);
}

// Index of the range holding data byte Offset and the data bytes before it.
// Offset must lie inside the data.
UINT32 RangeOfOffset (const NET_PACKET *Packet, UINT32 Offset, UINT32 *Before) {
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index < Packet->BlockOpNum; Index++) {
    UINT32 Size = Packet->BlockOp[Index].Size;
    if (Offset - Sum < Size) {
      *Before = Sum;
      return Index;
    }
    Sum += Size;
  }
  *Before = Sum;
  return Packet->BlockOpNum;
}

// The protocol scratch area is small and fixed: zeroed and copied inline as
// eight words rather than through the general memory routines.
static_assert ((NET_PROTOCOL_SCRATCH_SIZE % sizeof (UINT64)) == 0);
constexpr UINTN kScratchWords = NET_PROTOCOL_SCRATCH_SIZE / sizeof (UINT64);

inline VOID ScratchZero (NET_PACKET *Packet) {
  UINT64 *Words = (UINT64 *) Packet->ProtocolScratch;
  for (UINTN Index = 0; Index < kScratchWords; Index++) {
    Words[Index] = 0;
  }
}

inline VOID ScratchCopy (NET_PACKET *To, const NET_PACKET *From) {
  UINT64 *Words = (UINT64 *) To->ProtocolScratch;
  const UINT64 *Source = (const UINT64 *) From->ProtocolScratch;
  for (UINTN Index = 0; Index < kScratchWords; Index++) {
    Words[Index] = Source[Index];
  }
}

// Sets up a fresh vector record of BlockCount zeroed blocks, one reference.
VOID VectorInit (NET_PACKET_VECTOR *Vector, UINT32 BlockCount) {
  Vector->Signature = NET_VECTOR_SIGNATURE;
  Vector->RefCnt = 1;
  Vector->Free = NULL;
  Vector->FreeArg = NULL;
  Vector->Flags = 0;
  Vector->Len = 0;
  Vector->BlockCount = BlockCount;
  MemZero (Vector->Blocks, (UINTN) BlockCount * sizeof (NET_VECTOR_BLOCK));
}

// A header record with its fixed fields set, one reference, no vector and
// no data; the scratch area and the ranges are the caller's to fill.
NET_PACKET *HeaderRecord (UINT32 BlockOpNum) {
  NET_PACKET *Packet = (NET_PACKET *) PoolAlloc (HeaderSize (BlockOpNum));
  if (Packet == NULL) {
    return NULL;
  }
  Packet->Signature = NET_PACKET_SIGNATURE;
  Packet->RefCnt = 1;
  ListHeadInit (&Packet->ListLink);
  Packet->Ip.Raw = NULL;
  Packet->Tcp.Raw = NULL;
  Packet->LinkHeader = NULL;
  Packet->Vector = NULL;
  Packet->BlockOpNum = BlockOpNum;
  Packet->TotalSize = 0;
  return Packet;
}

// A one-block vector whose block 0 is Size fresh bytes in the vector's own
// pool block (NET_VECTOR_INLINE_FIRST); NULL when memory runs out.
NET_PACKET_VECTOR *InlineVector (UINT32 Size) {
  NET_PACKET_VECTOR *Vector = (NET_PACKET_VECTOR *) PoolAlloc (VectorSize (1) + Size);
  if (Vector == NULL) {
    return NULL;
  }
  Vector->Signature = NET_VECTOR_SIGNATURE;
  Vector->RefCnt = 1;
  Vector->Free = NULL;
  Vector->FreeArg = NULL;
  Vector->Flags = NET_VECTOR_INLINE_FIRST;
  Vector->Len = Size;
  Vector->BlockCount = 1;
  Vector->Blocks[0].Length = Size;
  Vector->Blocks[0].Data = (UINT8 *) Vector + VectorSize (1);
  return Vector;
}

// Gives a fresh header (or NULL) an inline one-block vector of Size bytes;
// NULL (nothing kept) when memory runs out.
NET_PACKET *WithInlineVector (NET_PACKET *Packet, UINT32 Size) {
  if (Packet == NULL) {
    return NULL;
  }
  Packet->Vector = InlineVector (Size);
  if (Packet->Vector == NULL) {
    PoolFree (Packet);
    return NULL;
  }
  return Packet;
}

// A header for BlockOpNum ranges with an inline one-block vector.
NET_PACKET *AllocWithBlock (UINT32 BlockOpNum, UINT32 Size) {
  return WithInlineVector (NetPacketAllocHeader (0, BlockOpNum), Size);
}

// Copies Len bytes from data byte Offset on (both inside the data) into
// Dest.  Ranges that follow one another in memory go out as one copy, so
// the copy routine's start-up is paid once per run of them rather than once
// per range.
UINT32 CopyRanges (const NET_PACKET *Packet, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  UINT32 Before;
  UINT32 Index = RangeOfOffset (Packet, Offset, &Before);
  if (Index >= Packet->BlockOpNum) {
    return 0;
  }
  const NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
  const NET_BLOCK_RANGE *End = &Packet->BlockOp[Packet->BlockOpNum];
  // The range of Offset holds at least its byte, so the first run is never
  // empty.
  UINT32 Skip = Offset - Before;
  const UINT8 *RunStart = Range->DataStart + Skip;
  UINT32 RunLen = (Range->Size - Skip < Len) ? Range->Size - Skip : Len;
  UINT32 Left = Len - RunLen;
  for (Range++; (Left > 0) && (Range < End); Range++) {
    UINT32 Take = (Range->Size < Left) ? Range->Size : Left;
    if (Take == 0) {
      continue;
    }
    if (Range->DataStart != RunStart + RunLen) {
      MemCopy (Dest, RunStart, RunLen);
      Dest += RunLen;
      RunStart = Range->DataStart;
      RunLen = 0;
    }
    RunLen += Take;
    Left -= Take;
  }
  MemCopy (Dest, RunStart, RunLen);
  return Len - Left;
}

// Frees a header and, when the vector drops to no references, the vector.
// RunFree FALSE skips the release callback (detached release).
VOID VectorDrop (NET_PACKET_VECTOR *Vector, BOOLEAN RunFree) {
  NET_CHECK (VectorValid (Vector), return);
  NET_CHECK (Vector->RefCnt > 0, return);
  if (--Vector->RefCnt > 0) {
    return;
  }

  // Block 0's data inside the vector's own pool block goes with the vector.
  UINT32 FirstOwned = ((Vector->Flags & NET_VECTOR_INLINE_FIRST) != 0) ? 1 : 0;
  if (Vector->Free != NULL) {
    if (((Vector->Flags & NET_VECTOR_OWNS_FIRST) != 0) && (FirstOwned == 0) && (Vector->BlockCount > 0) &&
        (Vector->Blocks[0].Data != NULL)) {
      PoolFree (Vector->Blocks[0].Data);
    }
    if (RunFree) {
      Vector->Free (Vector->FreeArg);
    }
  } else if (RunFree) {
    for (UINT32 Index = FirstOwned; Index < Vector->BlockCount; Index++) {
      if (Vector->Blocks[Index].Data != NULL) {
        PoolFree (Vector->Blocks[Index].Data);
      }
    }
  }

  Vector->Signature = 0;
  PoolFree (Vector);
}

VOID PacketDrop (NET_PACKET *Packet, BOOLEAN RunFree) {
  NET_CHECK (Packet != NULL, return);
  NET_CHECK (Packet->Signature == NET_PACKET_SIGNATURE, return);
  NET_CHECK (Packet->RefCnt > 0, return);
  if (--Packet->RefCnt > 0) {
    return;
  }
  VectorDrop (Packet->Vector, RunFree);
  Packet->Signature = 0;
  PoolFree (Packet);
}

// A range over all Length bytes at Data, every one of them in use.
VOID CoverWhole (NET_BLOCK_RANGE *Range, UINT8 *Data, UINT32 Length) {
  Range->BlockStart = Data;
  Range->BlockTail = Data + Length;
  Range->DataStart = Data;
  Range->Tail = Data + Length;
  Range->Size = Length;
}

}  // namespace

// Creation and release -------------------------------------------------------

NET_PACKET *NetPacketAllocHeader (UINT32 BlockCount, UINT32 BlockOpNum) {
  NET_CHECK (BlockOpNum >= 1, return NULL);

  // Every packet operation starts here, so the records are set field by
  // field rather than cleared whole and filled again.
  NET_PACKET *Packet = HeaderRecord (BlockOpNum);
  if (Packet == NULL) {
    return NULL;
  }
  ScratchZero (Packet);
  MemZero (Packet->BlockOp, (UINTN) BlockOpNum * sizeof (NET_BLOCK_RANGE));

  if (BlockCount > 0) {
    NET_PACKET_VECTOR *Vector = (NET_PACKET_VECTOR *) PoolAlloc (VectorSize (BlockCount));
    if (Vector == NULL) {
      PoolFree (Packet);
      return NULL;
    }
    VectorInit (Vector, BlockCount);
    Packet->Vector = Vector;
  }
  return Packet;
}

NET_PACKET *NetPacketCreate (UINT32 Len) {
  NET_CHECK (Len > 0, return NULL);

  NET_PACKET *Packet = AllocWithBlock (1, Len);
  if (Packet == NULL) {
    return NULL;
  }
  UINT8 *Data = Packet->Vector->Blocks[0].Data;

  NET_BLOCK_RANGE *Range = &Packet->BlockOp[0];
  Range->BlockStart = Data;
  Range->BlockTail = Data + Len;
  Range->DataStart = Data;
  Range->Tail = Data;
  Range->Size = 0;
  return Packet;
}

VOID NetPacketSetBlock (NET_PACKET *Packet, UINT8 *Data, UINT32 Length, UINT32 Index) {
  NET_CHECK (PacketValid (Packet), return);
  NET_CHECK (VectorValid (Packet->Vector), return);
  NET_CHECK (Index < Packet->BlockOpNum, return);
  NET_CHECK (Index < Packet->Vector->BlockCount, return);

  Packet->Vector->Blocks[Index].Length = Length;
  Packet->Vector->Blocks[Index].Data = Data;
  CoverWhole (&Packet->BlockOp[Index], Data, Length);
}

VOID NetPacketSetRange (NET_PACKET *Packet, UINT8 *Data, UINT32 Length, UINT32 Index) {
  NET_CHECK (PacketValid (Packet), return);
  NET_CHECK (Index < Packet->BlockOpNum, return);
  CoverWhole (&Packet->BlockOp[Index], Data, Length);
}

VOID NetPacketRelease (NET_PACKET *Packet) {
  PacketDrop (Packet, TRUE);
}

VOID NetPacketReleaseDetached (NET_PACKET *Packet) {
  PacketDrop (Packet, FALSE);
}

VOID NetVectorRelease (NET_PACKET_VECTOR *Vector) {
  VectorDrop (Vector, TRUE);
}

VOID EFIAPI NetVectorReleaseCallback (VOID *Arg) {
  NetVectorRelease ((NET_PACKET_VECTOR *) Arg);
}

VOID NetPacketReleaseList (LIST_ENTRY *Head) {
  NET_CHECK (Head != NULL, return);
  while (!IsListEmpty (Head)) {
    LIST_ENTRY *Node = GetFirstNode (Head);
    ListUnlinkNode (Node);
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Node);
    NET_CHECK (Packet->Signature == NET_PACKET_SIGNATURE, continue);
    NetPacketRelease (Packet);
  }
  ASSERT (IsListEmpty (Head));
}

// New packets over old data ------------------------------------------------

NET_PACKET *NetPacketClone (NET_PACKET *Packet) {
  NET_CHECK (PacketValid (Packet), return NULL);
  NET_CHECK (VectorValid (Packet->Vector), return NULL);

  NET_PACKET *Clone = NetPacketAllocHeader (0, Packet->BlockOpNum);
  if (Clone == NULL) {
    return NULL;
  }
  Clone->Ip = Packet->Ip;
  Clone->Tcp = Packet->Tcp;
  ScratchCopy (Clone, Packet);
  Clone->TotalSize = Packet->TotalSize;
  MemCopy (Clone->BlockOp, Packet->BlockOp, (UINTN) Packet->BlockOpNum * sizeof (NET_BLOCK_RANGE));
  Clone->Vector = Packet->Vector;
  Packet->Vector->RefCnt++;
  return Clone;
}

NET_PACKET *NetPacketDuplicate (NET_PACKET *Packet, UINT32 HeadSpace) {
  NET_CHECK (PacketValid (Packet), return NULL);

  UINT32 Total = Packet->TotalSize;
  if (HeadSpace > MAX_UINT32 - Total) {
    return NULL;
  }
  // An empty packet without head space still gets a block of one byte, so
  // the copy is a valid packet rather than a stop in NetPacketCreate.
  UINT32 Len = (Total + HeadSpace == 0) ? 1 : Total + HeadSpace;

  // What creating a packet of Len bytes, reserving the head space and
  // claiming Total bytes at the tail would leave, set at once: the new
  // records need none of those steps' checks.
  NET_PACKET *Copy = WithInlineVector (HeaderRecord (1), Len);
  if (Copy == NULL) {
    return NULL;
  }
  ScratchCopy (Copy, Packet);
  UINT8 *Data = Copy->Vector->Blocks[0].Data;
  NET_BLOCK_RANGE *Range = &Copy->BlockOp[0];
  Range->BlockStart = Data;
  Range->BlockTail = Data + Len;
  Range->DataStart = Data + HeadSpace;
  Range->Tail = Range->DataStart + Total;
  Range->Size = Total;
  Copy->TotalSize = Total;
  if (Total > 0) {
    CopyRanges (Packet, 0, Total, Range->DataStart);
  }
  return Copy;
}

NET_PACKET *NetPacketSlice (NET_PACKET *Packet, UINT32 Offset, UINT32 Len, UINT32 HeadSpace) {
  NET_CHECK (PacketValid (Packet), return NULL);
  NET_CHECK (VectorValid (Packet->Vector), return NULL);

  if ((Len == 0) || (Offset > Packet->TotalSize) || (Len > Packet->TotalSize - Offset)) {
    return NULL;
  }

  // The first range and the bytes skipped in it.
  UINT32 Before;
  UINT32 First = RangeOfOffset (Packet, Offset, &Before);
  NET_CHECK (First < Packet->BlockOpNum, return NULL);
  UINT32 FirstSkip = Offset - Before;
  UINT32 FirstLen = Packet->BlockOp[First].Size - FirstSkip;
  UINT32 Last = First;
  UINT32 LastLen = Len;
  UINT32 End = Offset + Len;

  if (Len > FirstLen) {
    // The ranges after the first until the one where the slice ends.
    UINT32 RunEnd = Before + Packet->BlockOp[First].Size;
    for (Last = First + 1; Last < Packet->BlockOpNum; Last++) {
      UINT32 RangeBefore = RunEnd;
      RunEnd += Packet->BlockOp[Last].Size;
      if (End <= RunEnd) {
        LastLen = End - RangeBefore;
        break;
      }
    }
    NET_CHECK (Last < Packet->BlockOpNum, return NULL);
  } else {
    FirstLen = Len;
  }

  UINT32 Extra = (HeadSpace > 0) ? 1 : 0;
  UINT32 Count = Last - First + 1 + Extra;
  NET_PACKET *Slice;

  if (HeadSpace > 0) {
    Slice = AllocWithBlock (Count, HeadSpace);
    if (Slice == NULL) {
      return NULL;
    }
    NET_PACKET_VECTOR *Vector = Slice->Vector;
    UINT8 *Head = Vector->Blocks[0].Data;
    Vector->Free = NetVectorReleaseCallback;
    Vector->FreeArg = Packet->Vector;
    Vector->Flags |= NET_VECTOR_OWNS_FIRST;  // with block 0 inline

    NET_BLOCK_RANGE *Range = &Slice->BlockOp[0];
    Range->BlockStart = Head;
    Range->BlockTail = Head + HeadSpace;
    Range->DataStart = Head + HeadSpace;
    Range->Tail = Head + HeadSpace;
    Range->Size = 0;
  } else {
    Slice = NetPacketAllocHeader (0, Count);
    if (Slice == NULL) {
      return NULL;
    }
    Slice->Vector = Packet->Vector;
  }
  Packet->Vector->RefCnt++;

  Slice->TotalSize = Len;
  NetPacketSetRange (Slice, Packet->BlockOp[First].DataStart + FirstSkip, FirstLen, Extra);
  for (UINT32 Index = First + 1; Index < Last; Index++) {
    NET_BLOCK_RANGE *Source = &Packet->BlockOp[Index];
    NetPacketSetRange (Slice, Source->DataStart, Source->Size, Extra + Index - First);
  }
  if (First != Last) {
    NetPacketSetRange (Slice, Packet->BlockOp[Last].DataStart, LastLen, Extra + Last - First);
  }
  ScratchCopy (Slice, Packet);
  return Slice;
}

NET_PACKET *NetPacketWrapFragments (
  NET_EXT_FRAGMENT *ExtFragment,
  UINT32 ExtNum,
  UINT32 HeadSpace,
  UINT32 HeadLen,
  NET_VECTOR_FREE Free,
  VOID *FreeArg
  ) {
  NET_CHECK (ExtFragment != NULL, return NULL);
  NET_CHECK (ExtNum > 0, return NULL);
  NET_CHECK (Free != NULL, return NULL);

  // The data bytes must fit the 32-bit sizes together with the head space.
  UINT32 DataLen = 0;
  for (UINT32 Index = 0; Index < ExtNum; Index++) {
    if (ExtFragment[Index].Len > MAX_UINT32 - DataLen) {
      return NULL;
    }
    DataLen += ExtFragment[Index].Len;
  }

  // Gathering is only needed when the header is split across fragments.
  if ((ExtFragment[0].Len >= HeadLen) || (ExtNum == 1)) {
    HeadLen = 0;
  }
  if (HeadLen > DataLen) {
    HeadLen = DataLen;
  }
  if ((HeadSpace > MAX_UINT32 - HeadLen) || (HeadSpace > MAX_UINT32 - DataLen)) {
    return NULL;
  }

  UINT8 *FirstBlock = NULL;
  UINT32 BlockNum = ExtNum;
  if ((HeadSpace > 0) || (HeadLen > 0)) {
    FirstBlock = (UINT8 *) PoolAlloc ((UINTN) HeadSpace + HeadLen);
    if (FirstBlock == NULL) {
      return NULL;
    }
    BlockNum++;
  }

  // Gather the first HeadLen bytes.  Whole fragments drop out; the one that
  // holds the last gathered byte contributes only its rest (Skip bytes in),
  // without touching the caller's table.
  UINT32 Gathered = 0;
  UINT32 Next = 0;
  UINT32 Skip = 0;
  while (Gathered < HeadLen) {
    UINT32 Want = HeadLen - Gathered;
    UINT32 Have = ExtFragment[Next].Len;
    if (Have <= Want) {
      MemCopy (FirstBlock + HeadSpace + Gathered, ExtFragment[Next].Bulk, Have);
      Gathered += Have;
      Next++;
      BlockNum--;
    } else {
      MemCopy (FirstBlock + HeadSpace + Gathered, ExtFragment[Next].Bulk, Want);
      Gathered += Want;
      Skip = Want;
    }
  }

  NET_PACKET *Packet = NetPacketAllocHeader (BlockNum, BlockNum);
  if (Packet == NULL) {
    if (FirstBlock != NULL) {
      PoolFree (FirstBlock);
    }
    return NULL;
  }

  NET_PACKET_VECTOR *Vector = Packet->Vector;
  Vector->Free = Free;
  Vector->FreeArg = FreeArg;
  UINT32 Index = 0;
  if (FirstBlock != NULL) {
    Vector->Flags = NET_VECTOR_OWNS_FIRST;
    NetPacketSetBlock (Packet, FirstBlock, HeadSpace + Gathered, 0);
    Packet->BlockOp[0].DataStart += HeadSpace;
    Packet->BlockOp[0].Size = Gathered;
    Index = 1;
  }
  for (; Next < ExtNum; Next++, Index++) {
    NetPacketSetBlock (Packet, ExtFragment[Next].Bulk + Skip, ExtFragment[Next].Len - Skip, Index);
    Skip = 0;
  }

  Vector->Len = DataLen + HeadSpace;
  Packet->TotalSize = DataLen;
  return Packet;
}

NET_PACKET *NetPacketJoinList (
  LIST_ENTRY *List,
  UINT32 HeadSpace,
  UINT32 HeadLen,
  NET_VECTOR_FREE Free,
  VOID *FreeArg
  ) {
  NET_CHECK (List != NULL, return NULL);

  UINTN Ranges = 0;
  for (LIST_ENTRY *Node = GetFirstNode (List); !ListIsHead (List, Node); Node = ListNextNode (List, Node)) {
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Node);
    NET_CHECK (Packet->Signature == NET_PACKET_SIGNATURE, return NULL);
    Ranges += Packet->BlockOpNum;
  }
  if ((Ranges == 0) || (Ranges > MAX_UINT32)) {
    Ranges = 1;
  }

  NET_EXT_FRAGMENT *Table = (NET_EXT_FRAGMENT *) PoolAllocZeroed (Ranges * sizeof (NET_EXT_FRAGMENT));
  if (Table == NULL) {
    return NULL;
  }

  UINT32 Count = 0;
  for (LIST_ENTRY *Node = GetFirstNode (List); !ListIsHead (List, Node); Node = ListNextNode (List, Node)) {
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Node);
    for (UINT32 Index = 0; Index < Packet->BlockOpNum; Index++) {
      if (Packet->BlockOp[Index].Size > 0) {
        Table[Count].Len = Packet->BlockOp[Index].Size;
        Table[Count].Bulk = Packet->BlockOp[Index].DataStart;
        Count++;
      }
    }
  }
  // A list without data still gives a packet (over one empty fragment), so
  // that Free keeps its one call at the release.
  if (Count == 0) {
    Count = 1;
  }

  NET_PACKET *Joined = NetPacketWrapFragments (Table, Count, HeadSpace, HeadLen, Free, FreeArg);
  PoolFree (Table);
  return Joined;
}

// Reading and shaping --------------------------------------------------------

UINT8 *NetPacketByteAt (NET_PACKET *Packet, UINT32 Offset, UINT32 *Index) {
  NET_CHECK (PacketValid (Packet), return NULL);
  if (Offset >= Packet->TotalSize) {
    return NULL;
  }
  UINT32 Before;
  UINT32 Found = RangeOfOffset (Packet, Offset, &Before);
  if (Found >= Packet->BlockOpNum) {
    return NULL;
  }
  if (Index != NULL) {
    *Index = Found;
  }
  return Packet->BlockOp[Found].DataStart + (Offset - Before);
}

VOID NetPacketReserveHead (NET_PACKET *Packet, UINT32 Len) {
  NET_CHECK (PacketValid (Packet), return);
  NET_CHECK (VectorValid (Packet->Vector), return);
  NET_CHECK ((Packet->BlockOpNum == 1) && (Packet->TotalSize == 0), return);
  NET_CHECK ((Packet->Vector->Free == NULL) && (Packet->Vector->Len >= Len), return);

  NET_BLOCK_RANGE *Range = &Packet->BlockOp[0];
  NET_CHECK (Len <= NET_RANGE_TAIL_ROOM (Range), return);
  Range->DataStart += Len;
  Range->Tail += Len;
  ASSERT (Range->Tail <= Range->BlockTail);
}

UINT8 *NetPacketClaimSpace (NET_PACKET *Packet, UINT32 Len, BOOLEAN FromHead) {
  NET_CHECK (PacketValid (Packet), return NULL);
  NET_CHECK (Len > 0, return NULL);
  if (Len > MAX_UINT32 - Packet->TotalSize) {
    return NULL;
  }

  UINT32 Index = 0;
  if (FromHead) {
    if (Packet->TotalSize > 0) {
      NetPacketByteAt (Packet, 0, &Index);
      if ((Index > 0) && (NET_RANGE_HEAD_ROOM (&Packet->BlockOp[Index]) == 0)) {
        Index--;
      }
    }
    NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
    if (NET_RANGE_HEAD_ROOM (Range) < Len) {
      return NULL;
    }
    Range->DataStart -= Len;
    Range->Size += Len;
    Packet->TotalSize += Len;
    return Range->DataStart;
  }

  if (Packet->TotalSize > 0) {
    NetPacketByteAt (Packet, Packet->TotalSize - 1, &Index);
    if ((Index + 1 < Packet->BlockOpNum) && (NET_RANGE_TAIL_ROOM (&Packet->BlockOp[Index]) == 0)) {
      Index++;
    }
  }
  NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
  if (NET_RANGE_TAIL_ROOM (Range) < Len) {
    return NULL;
  }
  UINT8 *First = Range->Tail;
  Range->Tail += Len;
  Range->Size += Len;
  Packet->TotalSize += Len;
  return First;
}

VOID NetBlockRangeTrim (NET_BLOCK_RANGE *Range, UINT32 Len, BOOLEAN FromHead) {
  NET_CHECK (Range != NULL, return);
  NET_CHECK (Range->Size >= Len, Len = Range->Size);
  Range->Size -= Len;
  if (FromHead) {
    Range->DataStart += Len;
  } else {
    Range->Tail -= Len;
  }
}

UINT32 NetPacketTrim (NET_PACKET *Packet, UINT32 Len, BOOLEAN FromHead) {
  NET_CHECK (PacketValid (Packet), return 0);
  if ((Len == 0) || (Packet->TotalSize == 0)) {
    return 0;
  }
  if (Len > Packet->TotalSize) {
    Len = Packet->TotalSize;
  }
  Packet->TotalSize -= Len;

  UINT32 Left = Len;
  for (UINT32 Step = 0; (Step < Packet->BlockOpNum) && (Left > 0); Step++) {
    UINT32 Index = FromHead ? Step : Packet->BlockOpNum - 1 - Step;
    NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
    if (Range->Size == 0) {
      continue;
    }
    if (Range->Size < Left) {
      Left -= Range->Size;
      NetBlockRangeTrim (Range, Range->Size, FromHead);
      continue;
    }
    NetBlockRangeTrim (Range, Left, FromHead);
    Left = 0;
  }
  return Len;
}

UINT32 NetPacketCopyOut (NET_PACKET *Packet, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  NET_CHECK (PacketValid (Packet), return 0);
  NET_CHECK (Dest != NULL, return 0);
  if ((Len == 0) || (Offset >= Packet->TotalSize)) {
    return 0;
  }
  if (Len > Packet->TotalSize - Offset) {
    Len = Packet->TotalSize - Offset;
  }
  return CopyRanges (Packet, Offset, Len, Dest);
}

EFI_STATUS NetPacketToFragments (NET_PACKET *Packet, NET_EXT_FRAGMENT *ExtFragment, UINT32 *Count) {
  NET_CHECK (PacketValid (Packet), return EFI_INVALID_PARAMETER);
  NET_CHECK ((ExtFragment != NULL) && (Count != NULL), return EFI_INVALID_PARAMETER);

  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Packet->BlockOpNum; Index++) {
    const NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
    if (Range->Size == 0) {
      continue;
    }
    if (Used >= *Count) {
      return EFI_BUFFER_TOO_SMALL;
    }
    ExtFragment[Used].Len = Range->Size;
    ExtFragment[Used].Bulk = Range->DataStart;
    Used++;
  }
  *Count = Used;
  return EFI_SUCCESS;
}
