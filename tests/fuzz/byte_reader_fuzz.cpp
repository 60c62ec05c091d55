// The bounded reader and the packet header pull.
//
// The input is a program and the bytes it reads: the first byte gives the
// program's length, each program byte one operation (read of a width, take,
// skip, child reader, offset child, view, find, fail) on a stack of readers
// over the data (a heap copy of exactly its size, so a read past it is a
// sanitizer report).  Each operation is checked against a model of offsets
// kept here.  The same data then goes into a packet of ranges cut by the
// program bytes, and headers of every program-given length are pulled and
// compared with the flat bytes.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/byte_reader.h"
#include "net/ip/netlib/net_packet_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

#pragma pack(push, 1)
struct VIEW_LAYOUT {
  UINT8 Bytes[5];
};
#pragma pack(pop)

struct Model {
  BYTE_READER Reader;
  const uint8_t *Base;
  size_t Length, Cursor;
  bool Failed;
};

uint64_t Expect (const uint8_t *Bytes, size_t Width, bool Big) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Width; Index++) {
    Value = (Value << 8) | Bytes[Big ? Index : Width - 1 - Index];
  }
  return Value;
}

void RunReaders (const uint8_t *Program, size_t Steps, const uint8_t *Data, size_t Size) {
  std::vector<Model> Stack;
  Stack.push_back ({BYTE_READER (Data, Size), Data, Size, 0, false});
  for (size_t Step = 0; Step < Steps; Step++) {
    uint8_t Op = Program[Step];
    Model &M = Stack.back ();
    size_t Left = M.Failed ? 0 : M.Length - M.Cursor;
    size_t Count = Op >> 4;  // 0..15
    // A failed reader refuses even empty reads.
    bool CountFits = !M.Failed && Count <= Left;
    std::string Where = "step " + std::to_string (Step) + " op " + std::to_string (Op);
    switch (Op & 0x0F) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: {
        static const size_t kWidth[] = {1, 2, 2, 4, 4, 8, 8};
        size_t Width = kWidth[Op & 0x0F];
        bool Big = (Op & 1) == 0;
        uint64_t Got;
        switch (Op & 0x0F) {
          case 0: Got = M.Reader.ReadU8 (); break;
          case 1: Got = M.Reader.ReadLe16 (); break;
          case 2: Got = M.Reader.ReadBe16 (); break;
          case 3: Got = M.Reader.ReadLe32 (); break;
          case 4: Got = M.Reader.ReadBe32 (); break;
          case 5: Got = M.Reader.ReadLe64 (); break;
          default: Got = M.Reader.ReadBe64 (); break;
        }
        if (Width <= Left) {
          FUZZ_CHECK (Got == Expect (M.Base + M.Cursor, Width, Width == 1 || Big), Where);
          M.Cursor += Width;
        } else {
          FUZZ_CHECK (Got == 0, Where);
          M.Failed = true;
        }
        break;
      }
      case 7: {  // take
        const UINT8 *Bytes = M.Reader.Take (Count);
        if (CountFits) {
          FUZZ_CHECK (Bytes == M.Base + M.Cursor, Where);
          M.Cursor += Count;
        } else {
          FUZZ_CHECK (Bytes == nullptr, Where);
          M.Failed = true;
        }
        break;
      }
      case 8: {  // child over the next Count bytes
        BYTE_READER Child = M.Reader.Sub (Count);
        if (CountFits) {
          FUZZ_CHECK (Child.Ok () && Child.Remaining () == Count, Where);
          Stack.push_back ({Child, M.Base + M.Cursor, Count, 0, false});
          Stack[Stack.size () - 2].Cursor += Count;
        } else {
          FUZZ_CHECK (Child.Failed (), Where);
          M.Failed = true;
        }
        break;
      }
      case 9: {  // child at an offset from the start
        size_t At = Count * 3;
        BYTE_READER Child = M.Reader.SubAt (At, Count);
        bool Fits = !M.Failed && At <= M.Length && Count <= M.Length - At;
        FUZZ_CHECK (Child.Ok () == Fits, Where);
        if (Fits) Stack.push_back ({Child, M.Base + At, Count, 0, false});
        break;
      }
      case 10: {  // views
        const VIEW_LAYOUT *View = M.Reader.ViewAt<VIEW_LAYOUT> (Count);
        bool Fits = !M.Failed && Count <= M.Length && sizeof (VIEW_LAYOUT) <= M.Length - Count;
        FUZZ_CHECK ((View != nullptr) == Fits && (!Fits || (const uint8_t *) View == M.Base + Count), Where);
        const VIEW_LAYOUT *Next = M.Reader.View<VIEW_LAYOUT> ();
        if (sizeof (VIEW_LAYOUT) <= Left) {
          FUZZ_CHECK ((const uint8_t *) Next == M.Base + M.Cursor, Where);
          M.Cursor += sizeof (VIEW_LAYOUT);
        } else {
          FUZZ_CHECK (Next == nullptr, Where);
          M.Failed = true;
        }
        break;
      }
      case 11: {  // find
        UINTN Index = 0;
        BOOLEAN Found = M.Reader.Find ((UINT8) Count, &Index);
        const void *Hit = Left ? std::memchr (M.Base + M.Cursor, (int) Count, Left) : nullptr;
        FUZZ_CHECK ((Found != 0) == (Hit != nullptr), Where);
        if (Hit) FUZZ_CHECK (Index == (size_t) ((const uint8_t *) Hit - (M.Base + M.Cursor)), Where);
        break;
      }
      case 12: {  // copy
        uint8_t Out[15];
        BOOLEAN Done = M.Reader.Read (Out, Count);
        FUZZ_CHECK ((Done != 0) == CountFits, Where);
        if (Done) {
          FUZZ_CHECK (std::memcmp (Out, M.Base + M.Cursor, Count) == 0, Where);
          M.Cursor += Count;
        } else {
          M.Failed = true;
        }
        break;
      }
      case 13:
        if (Stack.size () > 1) Stack.pop_back ();
        break;
      case 14:
        M.Reader.Fail ();
        M.Failed = true;
        break;
      default:
        FUZZ_CHECK ((M.Reader.Skip (Count) != 0) == CountFits, Where);
        CountFits ? (void) (M.Cursor += Count) : (void) (M.Failed = true);
        break;
    }
    const Model &After = Stack.back ();
    FUZZ_CHECK (After.Reader.Failed () == After.Failed, Where);
    FUZZ_CHECK (After.Reader.Remaining () == (After.Failed ? 0 : After.Length - After.Cursor), Where);
  }
}

VOID EFIAPI KeepData (VOID *) {}

void RunPull (const uint8_t *Program, size_t Steps, const uint8_t *Data, size_t Size) {
  // Ranges cut from the data by the program bytes' low nibbles.
  std::vector<NET_EXT_FRAGMENT> Table;
  size_t At = 0;
  for (size_t Step = 0; Step < Steps && At < Size && Table.size () < 12; Step++) {
    size_t Cut = std::min<size_t> (Program[Step] & 0x1F, Size - At);
    Table.push_back ({(UINT32) Cut, (UINT8 *) Data + At});
    At += Cut;
  }
  Table.push_back ({(UINT32) (Size - At), (UINT8 *) Data + At});
  NET_PACKET *Packet =
    NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), 0, 0, KeepData, nullptr);
  FUZZ_CHECK (Packet != nullptr, "wrap");
  for (size_t Step = 0; Step < Steps; Step++) {
    UINT32 Len = Program[Step] >> 2;
    // Allocation failures on some pulls: the packet must stay as it was.
    fuzz::FailPoolAfter ((Program[Step] & 3) == 3 ? 0 : -1);
    BYTE_READER Header = NetPacketPullHeader (Packet, Len);
    fuzz::FailPoolAfter (-1);
    FUZZ_CHECK (Packet->TotalSize == Size, "size changed");
    if (Header.Ok ()) {
      FUZZ_CHECK (Len <= Size && Header.Remaining () == Len, "pull of " + std::to_string (Len));
      const UINT8 *Bytes = Header.Take (Len);
      FUZZ_CHECK (Len == 0 || std::memcmp (Bytes, Data, Len) == 0, "pulled bytes");
    }
    std::vector<uint8_t> Flat (Size);
    if (Size) NetPacketCopyOut (Packet, 0, (UINT32) Size, Flat.data ());
    FUZZ_CHECK (Size == 0 || std::memcmp (Flat.data (), Data, Size) == 0, "packet data changed");
  }
  NetPacketRelease (Packet);
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t>{4, 0x00, 0x02, 0x54, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
  Out.Add (std::vector<uint8_t>{6, 0x48, 0x04, 0x0D, 0x39, 0x1A, 0xBB, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  Out.Add (std::vector<uint8_t>{3, 0x21, 0x43, 0xFF, 0x45, 0x00, 0x00, 0x28, 0x12, 0x34});
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Input, size_t Size) {
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  size_t Steps = std::min<size_t> (Input[0], Size - 1);
  const uint8_t *Program = Input + 1;
  size_t DataSize = Size - 1 - Steps;
  std::unique_ptr<uint8_t[]> Data (new uint8_t[DataSize ? DataSize : 1]);
  if (DataSize) std::memcpy (Data.get (), Program + Steps, DataSize);
  RunReaders (Program, Steps, Data.get (), DataSize);
  RunPull (Program, Steps, Data.get (), DataSize);
  return 0;
}
