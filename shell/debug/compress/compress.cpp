// UEFI compression: an LZ77 coder over an 8 KiB sliding window whose longest
// matches come from a trie with hashed children, a one-step lazy match rule,
// and static Huffman codes built per block for literals and match lengths,
// for match distances, and for the code lengths themselves.
//
// The bit stream is MSB first.  Each block is: a 16-bit token count, the
// length-code lengths, the character/length code lengths (coded with the
// length code), the position code lengths, then the tokens.  The stream is
// preceded by two little-endian words (compressed size including one trailing
// zero byte, uncompressed size).
//
// Output is counted for every byte and stored only while it fits, so the same
// run both measures and writes.  All state is module-wide: one compression at
// a time.
#include "shell/debug/compress/compress.h"

#include "foundation/base/memory.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Format and coder constants.
constexpr INT32 kWindowBits = 13;
constexpr INT32 kWindowSize = 1 << kWindowBits;  // 8192
constexpr INT32 kMaxMatch = 256;
constexpr INT32 kThreshold = 3;
constexpr UINT32 kNc = 0xFF + kMaxMatch + 2 - kThreshold;  // 510
constexpr UINT32 kCBit = 9;
constexpr UINT32 kNp = kWindowBits + 1;  // 14
constexpr UINT32 kPBit = 4;
constexpr UINT32 kNt = 16 + 3;  // 19
constexpr UINT32 kTBit = 5;
constexpr UINT32 kNpt = kNt;  // the position and length codes share arrays
constexpr UINT32 kMaxCodeLength = 16;

constexpr UINT32 kStagingSize = 16384;
constexpr UINT32 kStagingMinimum = 4096;
// A flag group is one flag byte and up to eight 3-byte tokens (25 bytes); a
// group starts only while more than this many bytes are free.
constexpr UINT32 kFlushMargin = 24;

// Trie layout.  Internal nodes 1..8191, the root of byte c at 8192 + c, the
// leaf of text position p at p (8192..16383); 0 is "none".
constexpr INT32 kTextSize = 2 * kWindowSize + kMaxMatch;        // 16640
constexpr INT32 kNodeCount = kWindowSize + 0xFF + 1;            // 8448
constexpr INT32 kLinkCount = 2 * kWindowSize;                   // 16384
constexpr INT32 kHashBase = 2 * kWindowSize;                    // 16384
// The child buckets.  A bucket decides only the order of its chain, and that
// order does not reach the output: a lookup finds the one node of its chain
// under the parent (one node's bytes take different buckets), and the climb
// after a match reads the links only of leaves that a full-length match
// replaced, which point to their replacement.  The climb starts at the leaf
// after the previous match, a position still in the window, so it never meets
// a leaf that a deletion left with its old sibling link unless that match lay
// at the position the step deleted.  A checked build (COMPRESS_CHECKED_TRIE)
// counts each of these cases.
constexpr INT32 kBucketBits = 15;
constexpr INT32 kBucketCount = 1 << kBucketBits;  // 32768
constexpr INT32 kMaxHash = kHashBase + kBucketCount - 1;
constexpr INT32 kNextCount = kMaxHash + 1;
static_assert (kMaxHash <= 0xFFFF, "bucket numbers are nodes too");
// Position bit 15: the position is pending (set lazily by a match that was
// extended from the previous one).
constexpr UINT16 kPending = 0x8000;

// Unsigned: bucket numbers, which chains hold too, go up to 49151.
typedef UINT16 NODE;

// The trie steps are inlined into one step of the window so that their
// state lives in registers.
#define INLINE __attribute__ ((always_inline)) inline

// Working storage, allocated zero-filled for each call.
UINT8 *mText;
UINT8 *mLevel;
UINT8 *mChildCount;
UINT16 *mPosition;
NODE *mParent;
NODE *mPrevious;
NODE *mNext;  // entries from kHashBase on are the child hash buckets
UINT8 *mStaging;
UINT32 mStagingSize;

// Fixed tables.  Frequency and child arrays hold the 2n-1 nodes of a tree.
UINT32 mCFreq[2 * kNc - 1];
UINT32 mPFreq[2 * kNp - 1];
UINT32 mTFreq[2 * kNt - 1];
UINT16 mLeft[2 * kNc - 1];
UINT16 mRight[2 * kNc - 1];
UINT8 mCLen[kNc];
UINT8 mPTLen[kNpt];
UINT16 mCCode[kNc];
UINT16 mPTCode[kNpt];
UINT16 mHeap[kNc + 1];
UINT16 mSortList[kNc];
UINT32 mLengthCount[kMaxCodeLength + 1];

#ifdef COMPRESS_CHECKED_TRIE
COMPRESS_TRIE_CHECKS mChecks;
BOOLEAN mReplaced[2 * kWindowSize];  // per leaf: parentless by a replacement
#endif

// Window and match state.
INT32 mPos;
INT32 mRemainder;
INT32 mMatchLen;
INT32 mMatchPos;
NODE mAvail;

// Staging state.
UINT32 mOutputPos;
UINT32 mOutputMask;
UINT32 mFlagPos;

// Input and output.
const UINT8 *mSource;
UINT64 mSourceLeft;
UINT8 *mDestination;
UINT64 mCapacity;
UINT64 mDestinationPos;
UINT64 mCompSize;  // bit-stream bytes produced, stored or not
UINT64 mOrigSize;  // input bytes read

// Bit writer: the pending byte's free bits and its value.
UINT32 mFreeBits;
UINT32 mPendingBits;

//
// Output.
//

// Stores one byte when it fits; the position advances either way.
void PutByte (UINT8 Value) {
  if (mDestinationPos < mCapacity) {
    mDestination[mDestinationPos] = Value;
  }
  mDestinationPos++;
}

// Stores a little-endian word at Offset, each byte only if it fits.
void PutWordAt (UINT64 Offset, UINT32 Value) {
  for (UINT32 Index = 0; Index < 4; Index++) {
    if (Offset + Index < mCapacity) {
      mDestination[Offset + Index] = (UINT8) (Value >> (8 * Index));
    }
  }
}

// Appends the low Count bits of Value (Count <= 16), most significant first.
void PutBits (UINT32 Count, UINT32 Value) {
  Value &= (1U << Count) - 1;
  if (Count < mFreeBits) {
    mFreeBits -= Count;
    mPendingBits |= Value << mFreeBits;
    return;
  }
  // Complete the pending byte with the top bits.
  Count -= mFreeBits;
  PutByte ((UINT8) (mPendingBits | (Value >> Count)));
  mCompSize++;
  if (Count >= 8) {
    Count -= 8;
    PutByte ((UINT8) (Value >> Count));
    mCompSize++;
  }
  mFreeBits = 8 - Count;
  mPendingBits = (Value << mFreeBits) & 0xFF;
}

//
// Input.
//

// Copies up to Count input bytes to Buffer and returns how many there were.
INT32 ReadInput (UINT8 *Buffer, INT32 Count) {
  UINT64 Take = mSourceLeft < (UINT64) Count ? mSourceLeft : (UINT64) Count;
  if (Take != 0) {
    MemCopy (Buffer, mSource, Take);
  }
  mSource += Take;
  mSourceLeft -= Take;
  mOrigSize += Take;
  return (INT32) Take;
}

//
// Huffman codes.
//

// Moves heap slot Index down to its place.  Of two children the right one is
// taken only when the left one's frequency is strictly greater.
void DownHeap (const UINT32 *Freq, UINT32 HeapSize, UINT32 Index) {
  UINT32 Moving = mHeap[Index];
  UINT32 Child;
  while ((Child = 2 * Index) <= HeapSize) {
    if ((Child < HeapSize) && (Freq[mHeap[Child]] > Freq[mHeap[Child + 1]])) {
      Child++;
    }
    if (Freq[Moving] <= Freq[mHeap[Child]]) {
      break;
    }
    mHeap[Index] = mHeap[Child];
    Index = Child;
  }
  mHeap[Index] = (UINT16) Moving;
}

// Counts the leaves of the tree at Root per depth, depths past 16 as 16.
void CountLengths (UINT32 Root, UINT32 SymbolCount) {
  // A tree of n symbols has 2n-1 nodes; the stack never holds more.
  UINT16 NodeStack[2 * kNc];
  UINT8 DepthStack[2 * kNc];
  UINT32 Top = 0;

  NodeStack[Top] = (UINT16) Root;
  DepthStack[Top] = 0;
  Top++;
  while (Top > 0) {
    Top--;
    UINT32 Node = NodeStack[Top];
    UINT32 Depth = DepthStack[Top];
    if (Node < SymbolCount) {
      mLengthCount[Depth < kMaxCodeLength ? Depth : kMaxCodeLength]++;
      continue;
    }
    UINT32 ChildDepth = Depth < kMaxCodeLength ? Depth + 1 : kMaxCodeLength;
    NodeStack[Top] = mRight[Node];
    DepthStack[Top] = (UINT8) ChildDepth;
    Top++;
    NodeStack[Top] = mLeft[Node];
    DepthStack[Top] = (UINT8) ChildDepth;
    Top++;
  }
}

// Gives every symbol of the sort list its code length, no length above 16.
void MakeLengths (UINT32 Root, UINT32 SymbolCount, UINT8 *Len) {
  for (UINT32 Length = 0; Length <= kMaxCodeLength; Length++) {
    mLengthCount[Length] = 0;
  }
  CountLengths (Root, SymbolCount);

  // Depths clipped to 16 over-fill the code space; take the excess back one
  // unit at a time by lengthening the deepest code shorter than 16.
  UINT32 Sum = 0;
  for (UINT32 Length = kMaxCodeLength; Length > 0; Length--) {
    Sum += mLengthCount[Length] << (kMaxCodeLength - Length);
  }
  while (Sum != (1U << kMaxCodeLength)) {
    mLengthCount[kMaxCodeLength]--;
    for (UINT32 Length = kMaxCodeLength - 1; Length > 0; Length--) {
      if (mLengthCount[Length] != 0) {
        mLengthCount[Length]--;
        mLengthCount[Length + 1] += 2;
        break;
      }
    }
    Sum--;
  }

  // The sort list runs from the least frequent symbol: longest codes first.
  UINT32 Next = 0;
  for (UINT32 Length = kMaxCodeLength; Length > 0; Length--) {
    for (UINT32 Index = 0; Index < mLengthCount[Length]; Index++) {
      Len[mSortList[Next++]] = (UINT8) Length;
    }
  }
}

// Canonical codes from the lengths, in symbol order.
void MakeCodes (UINT32 SymbolCount, const UINT8 *Len, UINT16 *Code) {
  UINT16 Start[kMaxCodeLength + 2];
  Start[0] = 0;
  Start[1] = 0;
  for (UINT32 Length = 1; Length <= kMaxCodeLength; Length++) {
    Start[Length + 1] = (UINT16) ((Start[Length] + mLengthCount[Length]) << 1);
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Code[Symbol] = Start[Len[Symbol]]++;
  }
}

// Builds the length-limited Huffman code of SymbolCount symbols.  Returns the
// root: a symbol (below SymbolCount) when fewer than two symbols occur, whose
// code is then 0 bits long, otherwise an internal node.
UINT32 MakeTree (UINT32 SymbolCount, UINT32 *Freq, UINT8 *Len, UINT16 *Code) {
  UINT32 HeapSize = 0;
  mHeap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Len[Symbol] = 0;
    if (Freq[Symbol] != 0) {
      mHeap[++HeapSize] = (UINT16) Symbol;
    }
  }
  if (HeapSize < 2) {
    Code[mHeap[1]] = 0;
    return mHeap[1];
  }

  for (UINT32 Index = HeapSize / 2; Index >= 1; Index--) {
    DownHeap (Freq, HeapSize, Index);
  }

  UINT32 SortCount = 0;
  UINT32 Avail = SymbolCount;
  UINT32 Node;
  do {
    UINT32 First = mHeap[1];
    if (First < SymbolCount) {
      mSortList[SortCount++] = (UINT16) First;
    }
    mHeap[1] = mHeap[HeapSize--];
    DownHeap (Freq, HeapSize, 1);
    UINT32 Second = mHeap[1];
    if (Second < SymbolCount) {
      mSortList[SortCount++] = (UINT16) Second;
    }
    Node = Avail++;
    Freq[Node] = Freq[First] + Freq[Second];
    mHeap[1] = (UINT16) Node;
    DownHeap (Freq, HeapSize, 1);
    mLeft[Node] = (UINT16) First;
    mRight[Node] = (UINT16) Second;
  } while (HeapSize > 1);

  MakeLengths (Node, SymbolCount, Len);
  MakeCodes (SymbolCount, Len, Code);
  return Node;
}

// Number of character/length lengths to send: trailing zeros are dropped.
UINT32 UsedCLengths () {
  UINT32 Count = kNc;
  while ((Count > 0) && (mCLen[Count - 1] == 0)) {
    Count--;
  }
  return Count;
}

// Walks the character/length lengths (trailing zeros dropped) as the length
// code sends them, calling Visit (Symbol, ExtraBits, Extra) per symbol: a
// nonzero length k is symbol k + 2; a zero run of z is symbol 0 z times when
// z <= 2, symbol 1 with z - 3 in 4 bits up to 18, symbols 0 and 1 (with 15)
// for 19, and symbol 2 with z - 20 in 9 bits from 20 on.
template <typename VISIT>
void WalkCLengths (VISIT Visit) {
  UINT32 Count = UsedCLengths ();
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = mCLen[Index++];
    if (Length != 0) {
      Visit (Length + 2, 0, 0);
      continue;
    }
    UINT32 Run = 1;
    while ((Index < Count) && (mCLen[Index] == 0)) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      for (UINT32 Step = 0; Step < Run; Step++) {
        Visit (0, 0, 0);
      }
    } else if (Run <= 18) {
      Visit (1, 4, Run - 3);
    } else if (Run == 19) {
      Visit (0, 0, 0);
      Visit (1, 4, 15);
    } else {
      Visit (2, kCBit, Run - 20);
    }
  }
}

// Frequencies of the length-code symbols that WriteCLengths will send.
void CountTFreq () {
  for (UINT32 Index = 0; Index < kNt; Index++) {
    mTFreq[Index] = 0;
  }
  WalkCLengths ([] (UINT32 Symbol, UINT32, UINT32) { mTFreq[Symbol]++; });
}

// Writes the lengths of a position or length code: a count in CountBits,
// then 3 bits per length up to 6, longer ones as a unary tail.  After the
// entry before Special, a 2-bit count of the zero entries from there to
// index 5 is written and those entries are skipped.
void WritePTLengths (UINT32 SymbolCount, UINT32 CountBits, INT32 Special) {
  while ((SymbolCount > 0) && (mPTLen[SymbolCount - 1] == 0)) {
    SymbolCount--;
  }
  PutBits (CountBits, SymbolCount);
  UINT32 Index = 0;
  while (Index < SymbolCount) {
    UINT32 Length = mPTLen[Index++];
    if (Length <= 6) {
      PutBits (3, Length);
    } else {
      PutBits (Length - 3, (1U << (Length - 3)) - 2);
    }
    if ((INT32) Index == Special) {
      while ((Index < 6) && (mPTLen[Index] == 0)) {
        Index++;
      }
      PutBits (2, (Index - 3) & 3);
    }
  }
}

// Writes the character/length code lengths through the length code.
void WriteCLengths () {
  PutBits (kCBit, UsedCLengths ());
  WalkCLengths ([] (UINT32 Symbol, UINT32 ExtraBits, UINT32 Extra) {
    PutBits (mPTLen[Symbol], mPTCode[Symbol]);
    if (ExtraBits != 0) {
      PutBits (ExtraBits, Extra);
    }
  });
}

// Number of significant bits of a distance value: its position class.
UINT32 PositionClass (UINT32 Distance) {
  return (Distance != 0) ? 32 - (UINT32) __builtin_clz (Distance) : 0;
}

void EncodeP (UINT32 Distance) {
  UINT32 Class = PositionClass (Distance);
  PutBits (mPTLen[Class], mPTCode[Class]);
  if (Class > 1) {
    PutBits (Class - 1, Distance & (0xFFFFU >> (17 - Class)));
  }
}

// Codes the staged tokens as one block.
void SendBlock () {
  UINT32 Root = MakeTree (kNc, mCFreq, mCLen, mCCode);
  UINT32 TokenCount = mCFreq[Root];
  PutBits (16, TokenCount);

  if (Root >= kNc) {
    CountTFreq ();
    Root = MakeTree (kNt, mTFreq, mPTLen, mPTCode);
    if (Root >= kNt) {
      WritePTLengths (kNt, kTBit, 3);
    } else {
      PutBits (kTBit, 0);
      PutBits (kTBit, Root);
    }
    WriteCLengths ();
  } else {
    // One symbol (0 for an empty block): no lengths, the symbol itself.
    PutBits (kTBit, 0);
    PutBits (kTBit, 0);
    PutBits (kCBit, 0);
    PutBits (kCBit, Root);
  }

  Root = MakeTree (kNp, mPFreq, mPTLen, mPTCode);
  if (Root >= kNp) {
    WritePTLengths (kNp, kPBit, -1);
  } else {
    PutBits (kPBit, 0);
    PutBits (kPBit, Root);
  }

  // Replay: each flag byte covers the next eight tokens, bit 7 first.
  UINT32 Pos = 0;
  UINT32 Flags = 0;
  for (UINT32 Token = 0; Token < TokenCount; Token++) {
    if ((Token % 8) == 0) {
      Flags = mStaging[Pos++];
    } else {
      Flags <<= 1;
    }
    if ((Flags & 0x80) != 0) {
      UINT32 Code = mStaging[Pos++] + 0x100U;
      PutBits (mCLen[Code], mCCode[Code]);
      UINT32 Distance = (UINT32) mStaging[Pos++] << 8;
      Distance |= mStaging[Pos++];
      EncodeP (Distance);
    } else {
      UINT32 Code = mStaging[Pos++];
      PutBits (mCLen[Code], mCCode[Code]);
    }
  }

  for (UINT32 Index = 0; Index < kNc; Index++) {
    mCFreq[Index] = 0;
  }
  for (UINT32 Index = 0; Index < kNp; Index++) {
    mPFreq[Index] = 0;
  }
}

// Stages one token: a literal (Code below 256) or a match code with its
// distance value.
void OutputToken (UINT32 Code, UINT32 Distance) {
  mOutputMask >>= 1;
  if (mOutputMask == 0) {
    mOutputMask = 0x80;
    if (mOutputPos >= mStagingSize - kFlushMargin) {
      SendBlock ();
      mOutputPos = 0;
    }
    mFlagPos = mOutputPos++;
    mStaging[mFlagPos] = 0;
  }
  mStaging[mOutputPos++] = (UINT8) Code;
  mCFreq[Code]++;
  if (Code >= 0x100) {
    mStaging[mFlagPos] |= (UINT8) mOutputMask;
    mStaging[mOutputPos++] = (UINT8) (Distance >> 8);
    mStaging[mOutputPos++] = (UINT8) Distance;
    mPFreq[PositionClass (Distance)]++;
  }
}

//
// The trie.
//

// The bucket of the child of Node for Byte: the node's number spread by a
// multiplicative hash, the byte in the top bits so that the 256 bytes of one
// node fall in 256 different buckets.
INT32 Hash (INT32 Node, UINT8 Byte) {
  UINT32 Spread = ((UINT32) Node * 0x9E3779B1U) >> (32 - kBucketBits);
  return (INT32) ((Spread ^ ((UINT32) Byte << (kBucketBits - 8))) + kHashBase);
}

// The trie arrays and the match state, copied into locals for one step.
// Product code is built without strict aliasing, so through the globals
// every store into a node array would make the compiler reload them all.
struct TRIE {
  UINT8 *Text;
  UINT8 *Level;
  UINT8 *ChildCount;
  UINT16 *Position;
  NODE *Parent;
  NODE *Previous;
  NODE *Next;
  INT32 Pos;
  INT32 MatchLen;
  INT32 MatchPos;
  NODE Avail;

  // The child of Node for Byte, or 0.  The one child in a bucket's chain
  // whose parent is Node is it: the hash keeps different bytes of one node
  // apart.
  INLINE NODE Child (NODE Node, UINT8 Byte) {
    NODE Found = Next[Hash (Node, Byte)];
    Parent[0] = Node;  // the chain's end stops the walk
    while (Parent[Found] != Node) {
      Found = Next[Found];
    }
#ifdef COMPRESS_CHECKED_TRIE
    CheckLookup (Found, Node);
#endif
    return Found;
  }

#ifdef COMPRESS_CHECKED_TRIE
  // A second child of Node further down the chain would make the chain's
  // order choose between them.
  void CheckLookup (NODE Found, NODE Node) {
    mChecks.Lookups++;
    if (Found == 0) {
      return;
    }
    for (NODE Later = Next[Found]; Later != 0; Later = Next[Later]) {
      if (Parent[Later] == Node) {
        mChecks.AmbiguousLookups++;
      }
    }
  }

  // A parentless node the climb steps through must be a leaf replaced by a
  // full-length match: any other keeps its old sibling link.
  void CheckClimbStep (NODE Node) {
    mChecks.ClimbSteps++;
    if ((Node < kWindowSize) || (Node >= 2 * kWindowSize) || !mReplaced[Node]) {
      mChecks.LooseClimbSteps++;
    }
  }
#endif

  // Makes NewChild the child of Node for Byte, at the head of its bucket.
  INLINE void MakeChild (NODE Node, UINT8 Byte, NODE NewChild) {
    NODE Bucket = (NODE) Hash (Node, Byte);
    NODE Head = Next[Bucket];
    Next[Bucket] = NewChild;
    Next[NewChild] = Head;
    Previous[Head] = NewChild;
    Previous[NewChild] = Bucket;
    Parent[NewChild] = Node;
    ChildCount[Node]++;
  }

  // Puts Node into Old's place in Old's sibling chain.
  INLINE void TakePlace (NODE Old, NODE Node) {
    NODE Link = Previous[Old];
    Previous[Node] = Link;
    Next[Link] = Node;
    Link = Next[Old];
    Next[Node] = Link;
    Previous[Link] = Node;
  }

  // Splits the edge into Old at the current match length: a new internal
  // node takes Old's place, with Old and the current position's leaf below.
  INLINE void Split (NODE Old) {
    NODE New = Avail;
    Avail = Next[New];
    ChildCount[New] = 0;
    TakePlace (Old, New);
    Parent[New] = Parent[Old];
    Level[New] = (UINT8) MatchLen;
    Position[New] = (UINT16) Pos;
    MakeChild (New, Text[MatchPos + MatchLen], Old);
    MakeChild (New, Text[Pos + MatchLen], (NODE) Pos);
  }

  // Finds the longest match at the current position and inserts its leaf.
  INLINE void Insert () {
    NODE Up;
    NODE Node;

    if (MatchLen >= 4) {
      // The previous match, one shorter, continues here: climb from the
      // leaf after it instead of walking down from the root.
      MatchLen--;
      Node = (NODE) ((MatchPos + 1) | kWindowSize);
      while ((Up = Parent[Node]) == 0) {
#ifdef COMPRESS_CHECKED_TRIE
        CheckClimbStep (Node);
#endif
        Node = Next[Node];
      }
      while (Level[Up] >= MatchLen) {
        Node = Up;
        Up = Parent[Up];
      }
      NODE Pending = Up;
      while ((Position[Pending] & kPending) != 0) {
        Position[Pending] = (UINT16) Pos;
        Pending = Parent[Pending];
      }
      if (Pending < kWindowSize) {
        Position[Pending] = (UINT16) (Pos | kPending);
      }
    } else {
      Up = (NODE) (Text[Pos] + kWindowSize);
      UINT8 Byte = Text[Pos + 1];
      Node = Child (Up, Byte);
      if (Node == 0) {
        MakeChild (Up, Byte, (NODE) Pos);
        MatchLen = 1;
        return;
      }
      MatchLen = 2;
    }

    // Walk down, extending the match along each edge.
    for (;;) {
      INT32 Limit;
      if (Node >= kWindowSize) {
        Limit = kMaxMatch;
        MatchPos = Node;
      } else {
        Limit = Level[Node];
        MatchPos = Position[Node] & ~kPending;
      }
      if (MatchPos >= Pos) {
        MatchPos -= kWindowSize;  // a position of the previous pass
      }
#ifdef COMPRESS_CHECKED_TRIE
      // The position whose leaf this step deleted: the climb of the next
      // step would start from a deleted leaf.
      if (MatchPos == Pos - kWindowSize) {
        mChecks.ExpiredPositions++;
      }
#endif
      // Compare eight bytes at a time while the edge has that many left;
      // the first differing byte is where the edge splits.
      while (MatchLen < Limit) {
        if (Limit - MatchLen >= 8) {
          UINT64 Here, There;
          __builtin_memcpy (&Here, &Text[Pos + MatchLen], 8);
          __builtin_memcpy (&There, &Text[MatchPos + MatchLen], 8);
          UINT64 Differ = Here ^ There;
          if (Differ == 0) {
            MatchLen += 8;
            continue;
          }
          MatchLen += __builtin_ctzll (Differ) >> 3;  // little-endian loads
          Split (Node);
          return;
        }
        if (Text[Pos + MatchLen] != Text[MatchPos + MatchLen]) {
          Split (Node);
          return;
        }
        MatchLen++;
      }
      if (MatchLen >= kMaxMatch) {
        break;
      }
      Position[Node] = (UINT16) Pos;
      Up = Node;
      UINT8 Byte = Text[Pos + MatchLen];
      Node = Child (Up, Byte);
      if (Node == 0) {
        MakeChild (Up, Byte, (NODE) Pos);
        return;
      }
      MatchLen++;
    }

    // A full-length match: the new leaf replaces the old one, which keeps a
    // link to its successor for the climb of the next insertion.
    TakePlace (Node, (NODE) Pos);
    Parent[Pos] = Up;
    Parent[Node] = 0;
    Next[Node] = (NODE) Pos;
#ifdef COMPRESS_CHECKED_TRIE
    mReplaced[Node] = TRUE;
#endif
  }

  // Removes the leaf of the current position, which is about to be reused,
  // and an internal node left with a single child.
  INLINE void Delete () {
    if (Parent[Pos] == 0) {
      return;
    }
    NODE Link = Previous[Pos];
    NODE After = Next[Pos];
    Next[Link] = After;
    Previous[After] = Link;
    NODE Node = Parent[Pos];
    Parent[Pos] = 0;
#ifdef COMPRESS_CHECKED_TRIE
    mReplaced[Pos] = FALSE;
#endif
    if (Node >= kWindowSize) {
      return;  // a root
    }
    ChildCount[Node]--;
    if (ChildCount[Node] > 1) {
      return;
    }

    // Hand the newest position of the removed node to its pending ancestors.
    INT32 NodePos = Position[Node] & ~kPending;
    if (NodePos >= Pos) {
      NodePos -= kWindowSize;
    }
    INT32 Newest = NodePos;
    NODE Up = Parent[Node];
    INT32 UpPos;
    while (((UpPos = Position[Up]) & kPending) != 0) {
      UpPos &= ~kPending;
      if (UpPos >= Pos) {
        UpPos -= kWindowSize;
      }
      if (UpPos > Newest) {
        Newest = UpPos;
      }
      Position[Up] = (UINT16) (Newest | kWindowSize);
      Up = Parent[Up];
    }
    if (Up < kWindowSize) {
      if (UpPos >= Pos) {
        UpPos -= kWindowSize;
      }
      if (UpPos > Newest) {
        Newest = UpPos;
      }
      Position[Up] = (UINT16) (Newest | kWindowSize | kPending);
    }

    // The remaining child takes the removed node's place.  Its first byte
    // below the node is found from the node's own position.
    NODE Remaining = Child (Node, Text[NodePos + Level[Node]]);
    Link = Previous[Remaining];
    After = Next[Remaining];
    Next[Link] = After;
    Previous[After] = Link;
    TakePlace (Node, Remaining);
    Parent[Remaining] = Parent[Node];
    Parent[Node] = 0;
    Next[Node] = Avail;
    Avail = Node;
  }
};

TRIE LoadTrie () {
  return {mText, mLevel, mChildCount, mPosition, mParent, mPrevious, mNext, mPos, mMatchLen, mMatchPos, mAvail};
}

void StoreTrie (const TRIE &State) {
  mMatchLen = State.MatchLen;
  mMatchPos = State.MatchPos;
  mAvail = State.Avail;
}

// Inserts the current position (the first one of the input).
void InsertNode () {
  TRIE State = LoadTrie ();
  State.Insert ();
  StoreTrie (State);
}

// One step of the window: the next position, the leaf that falls out of the
// window removed and the new one inserted.  Inlined into the main loop's two
// calls: it runs once per input byte.
INLINE void Advance () {
  mRemainder--;
  mPos++;
  if (mPos == 2 * kWindowSize) {
    // The source lies above the destination, so the overlapping move is safe
    // without a bounce buffer (and cannot fail).
    MemCopy (&mText[0], &mText[kWindowSize], kWindowSize + kMaxMatch);
    mRemainder += ReadInput (&mText[kWindowSize + kMaxMatch], kWindowSize);
    mPos = kWindowSize;
  }
  TRIE State = LoadTrie ();
  State.Delete ();
  State.Insert ();
  StoreTrie (State);
}

void InitSlide () {
#ifdef COMPRESS_CHECKED_TRIE
  MemZero (mReplaced, sizeof (mReplaced));
#endif
  for (INT32 Index = kWindowSize; Index <= kWindowSize + 0xFF; Index++) {
    mLevel[Index] = 1;
    mPosition[Index] = 0;
  }
  for (INT32 Index = kWindowSize; Index < 2 * kWindowSize; Index++) {
    mParent[Index] = 0;
  }
  mAvail = 1;
  for (INT32 Index = 1; Index < kWindowSize - 1; Index++) {
    mNext[Index] = (NODE) (Index + 1);
  }
  mNext[kWindowSize - 1] = 0;
  for (INT32 Index = kHashBase; Index <= kMaxHash; Index++) {
    mNext[Index] = 0;
  }
}

void HuffmanStart () {
  MemZero (mCFreq, sizeof (mCFreq));
  MemZero (mPFreq, sizeof (mPFreq));
  mOutputPos = 0;
  mOutputMask = 0;
  mFlagPos = 0;
  mFreeBits = 8;
  mPendingBits = 0;
}

void FreeStorage () {
  VOID **Buffers[] = {(VOID **) &mText,   (VOID **) &mLevel,    (VOID **) &mChildCount,
                      (VOID **) &mPosition, (VOID **) &mParent, (VOID **) &mPrevious,
                      (VOID **) &mNext,   (VOID **) &mStaging};
  for (VOID **Buffer : Buffers) {
    if (*Buffer != NULL) {
      PoolFree (*Buffer);
      *Buffer = NULL;
    }
  }
}

// Allocates the working storage; the staging buffer shrinks to 9/10 per
// failed try and is refused below 4096 bytes.
BOOLEAN AllocateStorage () {
  mText = (UINT8 *) PoolAllocZeroed (kTextSize);
  mLevel = (UINT8 *) PoolAllocZeroed (kNodeCount);
  mChildCount = (UINT8 *) PoolAllocZeroed (kNodeCount);
  mPosition = (UINT16 *) PoolAllocZeroed (kNodeCount * sizeof (UINT16));
  mParent = (NODE *) PoolAllocZeroed (kLinkCount * sizeof (NODE));
  mPrevious = (NODE *) PoolAllocZeroed (kLinkCount * sizeof (NODE));
  mNext = (NODE *) PoolAllocZeroed (kNextCount * sizeof (NODE));

  mStagingSize = kStagingSize;
  while ((mStaging = (UINT8 *) PoolAllocZeroed (mStagingSize)) == NULL) {
    mStagingSize = (mStagingSize / 10) * 9;
    if (mStagingSize < kStagingMinimum) {
      break;
    }
  }
  if (mStaging != NULL) {
    mStaging[0] = 0;
  }

  return (mText != NULL) && (mLevel != NULL) && (mChildCount != NULL) && (mPosition != NULL) &&
         (mParent != NULL) && (mPrevious != NULL) && (mNext != NULL) && (mStaging != NULL);
}

}  // namespace

EFI_STATUS UefiCompress (const VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  if ((DestinationSize == NULL) || ((Source == NULL) && (SourceSize != 0)) ||
      ((Destination == NULL) && (*DestinationSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  // The header's uncompressed size is a 32-bit field.
  if (SourceSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }

  mSource = (const UINT8 *) Source;
  mSourceLeft = SourceSize;
  mDestination = (UINT8 *) Destination;
  mCapacity = *DestinationSize;
  PutWordAt (0, 0);
  PutWordAt (4, 0);
  mDestinationPos = 8;
  mCompSize = 0;
  mOrigSize = 0;

  if (!AllocateStorage ()) {
    FreeStorage ();
    return EFI_OUT_OF_RESOURCES;
  }

  InitSlide ();
  HuffmanStart ();

  mRemainder = ReadInput (&mText[kWindowSize], kWindowSize + kMaxMatch);
  mMatchLen = 0;
  mMatchPos = 0;
  mPos = kWindowSize;
  InsertNode ();
  if (mMatchLen > mRemainder) {
    mMatchLen = mRemainder;
  }

  while (mRemainder > 0) {
    INT32 LastMatchLen = mMatchLen;
    INT32 LastMatchPos = mMatchPos;
    Advance ();
    if (mMatchLen > mRemainder) {
      mMatchLen = mRemainder;
    }
    if ((mMatchLen > LastMatchLen) || (LastMatchLen < kThreshold)) {
      // Not a match, or a longer one starts right behind it.
      OutputToken (mText[mPos - 1], 0);
    } else {
      OutputToken ((UINT32) (LastMatchLen + (0x100 - kThreshold)),
                   (UINT32) ((mPos - LastMatchPos - 2) & (kWindowSize - 1)));
      while (--LastMatchLen > 0) {
        Advance ();
      }
      if (mMatchLen > mRemainder) {
        mMatchLen = mRemainder;
      }
    }
  }

  SendBlock ();
  PutBits (7, 0);  // flushes a partly filled byte
  FreeStorage ();

  // The header's compressed size is a 32-bit field too.
  if (mCompSize + 1 > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }

  PutByte (0);
  PutWordAt (0, (UINT32) (mCompSize + 1));
  PutWordAt (4, (UINT32) mOrigSize);

  UINT64 Capacity = *DestinationSize;
  *DestinationSize = mCompSize + 9;
  return (*DestinationSize > Capacity) ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

#ifdef COMPRESS_CHECKED_TRIE
VOID UefiCompressTrieChecks (COMPRESS_TRIE_CHECKS *Checks) {
  *Checks = mChecks;
}
#endif
