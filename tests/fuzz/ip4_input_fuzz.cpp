// IPv4 input from a hostile peer: a run of frames, each read by the header
// checks and, when it is a fragment, given to one reassembly table.
//
// Checked: no assertion and no leaked block (the run's scope), the table
// stays within its bounds after every frame, a completed datagram has the
// length its header gives, and the option walkers agree on what they take.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "net/ip/ip4/ip4_input.h"
#include "net/ip/ip4/ip4_option.h"
#include "net/ip/netlib/net_packet_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void OneFrame (IP4_ASSEMBLE_TABLE *Table, const std::vector<uint8_t> &Frame, bool AllowZero) {
  NET_PACKET *Packet = NetPacketCreate ((UINT32) Frame.size () + 1);
  FUZZ_CHECK (Packet != nullptr, "no packet");
  if (!Frame.empty ()) {
    UINT8 *Data = NetPacketClaimSpace (Packet, (UINT32) Frame.size (), FALSE);
    for (size_t Index = 0; Index < Frame.size (); Index++) {
      Data[Index] = Frame[Index];
    }
  }
  IP4_HEAD Head;
  const UINT8 *Options;
  UINT32 OptionLen;
  if (Ip4ParseHeader (Packet, AllowZero, &Head, &Options, &OptionLen) != IP4_REFUSAL::None) {
    NetPacketRelease (Packet);
    return;
  }
  FUZZ_CHECK (Packet->TotalSize + Head.HeadLen == Head.TotalLen, "payload and header lengths disagree");
  if ((Head.Fragment & (IP4_HEAD_MF_MASK | IP4_HEAD_OFFSET_MASK)) == 0) {
    NetPacketRelease (Packet);
    return;
  }
  IP4_REFUSAL Why;
  NET_PACKET *Whole = Ip4FragmentCollect (Table, Packet, &Head, &Why);
  FUZZ_CHECK (Table->Datagrams <= IP4_REASSEMBLY_MAX_DATAGRAMS, "too many datagrams held");
  FUZZ_CHECK (Table->Fragments <= IP4_REASSEMBLY_MAX_FRAGMENTS, "too many fragments held");
  FUZZ_CHECK (Table->Bytes <= IP4_REASSEMBLY_MAX_BYTES, "too many bytes held");
  if (Whole != nullptr) {
    FUZZ_CHECK (Whole->TotalSize + Head.HeadLen == Head.TotalLen, "datagram length differs from its header");
    FUZZ_CHECK (Head.TotalLen <= IP4_MAX_PACKET_SIZE, "datagram past 65535 bytes");
    NetPacketRelease (Whole);
  }
}

// A fragment of a datagram with id 1 from 192.0.2.1 to 192.0.2.2.
std::vector<uint8_t> Fragment (uint16_t Offset, bool More, size_t Len) {
  std::vector<uint8_t> Out = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2};
  uint16_t Total = (uint16_t) (20 + Len);
  Out[2] = (uint8_t) (Total >> 8);
  Out[3] = (uint8_t) Total;
  uint16_t Field = (uint16_t) ((More ? 0x2000 : 0) | (Offset / 8));
  Out[6] = (uint8_t) (Field >> 8);
  Out[7] = (uint8_t) Field;
  Out.resize (20 + Len, 0xAB);
  return Out;
}

void Append (std::vector<uint8_t> &Input, const std::vector<uint8_t> &Frame) {
  Input.push_back ((uint8_t) (Frame.size () >> 8));
  Input.push_back ((uint8_t) Frame.size ());
  Input.insert (Input.end (), Frame.begin (), Frame.end ());
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> Two = {0};
  Append (Two, Fragment (0, true, 1480));
  Append (Two, Fragment (1480, false, 520));
  Out.Add (Two);
  std::vector<uint8_t> Overlap = {1};
  Append (Overlap, Fragment (1000, false, 1000));
  Append (Overlap, Fragment (0, true, 1480));
  Append (Overlap, Fragment (0, true, 0));
  Out.Add (Overlap);
  std::vector<uint8_t> Options = {0};
  std::vector<uint8_t> Rr = {0x47, 0, 0, 32, 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2,
                             7, 7, 8, 1, 2, 3, 4, 0, 0x94, 4, 0, 0};
  Append (Options, Rr);
  Out.Add (Options);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  FuzzedDataProvider In (Data, Size);
  bool AllowZero = (In.ConsumeIntegral<uint8_t> () & 1) != 0;
  IP4_ASSEMBLE_TABLE Table;
  Ip4InitAssembleTable (&Table);
  for (int Frames = 0; (Frames < 256) && (In.remaining_bytes () > 0); Frames++) {
    uint16_t Len = In.ConsumeIntegral<uint16_t> ();
    std::vector<uint8_t> Frame = In.ConsumeBytes<uint8_t> (Len);
    OneFrame (&Table, Frame, AllowZero);
    // The same bytes as options, both ways, and their copy.
    size_t OptionLen = Frame.size () < 40 ? Frame.size () : 40;
    BOOLEAN Valid = Ip4OptionsValid (Frame.data (), (UINT32) OptionLen, TRUE);
    UINT8 Copy[40];
    UINT32 CopyLen = 0;
    if (Valid && (Ip4CopyOption (Frame.data (), (UINT32) OptionLen, FALSE, Copy, &CopyLen) == EFI_SUCCESS)) {
      FUZZ_CHECK (CopyLen <= 40 && (CopyLen % 4) == 0, "copied options not padded within 40 bytes");
    }
  }
  Ip4CleanAssembleTable (&Table);
  FUZZ_CHECK (Table.Datagrams == 0 && Table.Fragments == 0 && Table.Bytes == 0, "table not empty after clean");
  return 0;
}
