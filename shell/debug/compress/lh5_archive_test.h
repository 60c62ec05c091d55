// Test support shared by the compressor's and the commands' peer tests: a
// stream in the UEFI compression format wrapped as a one-file LHA archive,
// which lhasa and 7-Zip extract and CRC-check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lh5_archive {

using Bytes = std::vector<uint8_t>;

// CRC-16/ARC (reflected 0x8005, initial 0), the checksum LHA keeps per file.
inline uint16_t Crc16 (const Bytes &Data) {
  uint16_t Crc = 0;
  for (uint8_t Byte : Data) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) ? (uint16_t) ((Crc >> 1) ^ 0xA001) : (uint16_t) (Crc >> 1);
    }
  }
  return Crc;
}

inline void PutLe (Bytes &Out, uint64_t Value, int Count) {
  for (int Index = 0; Index < Count; Index++) {
    Out.push_back ((uint8_t) (Value >> (8 * Index)));
  }
}

// A one-file level-0 LHA archive holding Stream's bit stream as -lh5-.
inline Bytes WrapAsLh5 (const Bytes &Stream, const Bytes &Original) {
  const std::string kName = "f.bin";
  const size_t Packed = Stream.size () - 8 - 1;
  Bytes Header;
  Header.insert (Header.end (), {'-', 'l', 'h', '5', '-'});
  PutLe (Header, Packed, 4);
  PutLe (Header, Original.size (), 4);     // original size
  PutLe (Header, 0x00210000, 4);           // 1980-01-01 00:00 in MS-DOS form
  Header.push_back (0x20);                 // archive attribute
  Header.push_back (0);                    // header level 0
  Header.push_back ((uint8_t) kName.size ());
  Header.insert (Header.end (), kName.begin (), kName.end ());
  PutLe (Header, Crc16 (Original), 2);
  uint8_t Sum = 0;
  for (uint8_t Byte : Header) {
    Sum = (uint8_t) (Sum + Byte);
  }
  Bytes Archive = {(uint8_t) Header.size (), Sum};
  Archive.insert (Archive.end (), Header.begin (), Header.end ());
  Archive.insert (Archive.end (), Stream.begin () + 8, Stream.begin () + 8 + Packed);
  Archive.push_back (0);  // end of archive
  return Archive;
}

}  // namespace lh5_archive
