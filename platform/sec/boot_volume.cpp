// The boot-volume check of the emulated SEC: header, files, sections, each
// length checked before it is used, the first fault named with its offset.
#include "platform/sec/boot_volume.h"

#include <cstdio>
#include <cstring>

#include "pi/ffs.h"
#include "pi/firmware_volume.h"

namespace sec {

namespace {

// Walks a firmware volume from the outside in and returns the first fault as text, or an empty
// string. CheckBootVolume tests the header, block map and extended header, then gives CheckFiles
// the offset where files begin; CheckFiles gives the data of live files of sectioned types to
// CheckSections. They share one reader, Bytes, which does no range checks, so the order of the
// tests matters: a length is compared with the room left before the bytes behind it are read.
// Offsets count from the start of the volume.
constexpr uint64_t kVolumeHeaderSize = 0x48;  // with one block-map entry and its end
constexpr uint64_t kExtHeaderSize = 20;
constexpr uint64_t kLastSectionedType = EFI_FV_FILETYPE_MM_CORE_STANDALONE;

// The longest result, "0x" with sixteen digits and the terminator, takes 19 of the 24 bytes.
std::string Hex (uint64_t Value) {
  char Text[24];
  std::snprintf (Text, sizeof Text, "0x%llx", static_cast<unsigned long long> (Value));
  return Text;
}

// Holds a reference, so the vector must outlive it. Callers must prove an offset lies inside the
// data before reading it. Results are widened to 64 bits, which keeps sums of offsets and sizes
// taken from small fields from wrapping.
class Bytes {
 public:
  explicit Bytes (const std::vector<uint8_t> &Data) : Data (Data) {}
  uint64_t U8 (uint64_t At) const { return Data[At]; }
  // Built from single bytes, so neither alignment nor host byte order matters: bytes 34 12 read as
  // 0x1234.
  uint64_t U16 (uint64_t At) const { return Data[At] | (uint64_t (Data[At + 1]) << 8); }
  uint64_t U24 (uint64_t At) const { return U16 (At) | (uint64_t (Data[At + 2]) << 16); }
  uint64_t U32 (uint64_t At) const { return U16 (At) | (U16 (At + 2) << 16); }
  uint64_t U64 (uint64_t At) const { return U32 (At) | (U32 (At + 4) << 32); }
  uint8_t Sum8 (uint64_t At, uint64_t Count) const {
    uint8_t Sum = 0;
    for (uint64_t Index = 0; Index < Count; ++Index) {
      Sum = static_cast<uint8_t> (Sum + Data[At + Index]);
    }
    return Sum;
  }
  bool Is (uint64_t At, const EFI_GUID &Guid) const { return std::memcmp (&Data[At], &Guid, sizeof Guid) == 0; }

 private:
  const std::vector<uint8_t> &Data;
};

// Rounds up to a multiple of 8: 0x48 stays 0x48, 0x49 becomes 0x50.
uint64_t Align8 (uint64_t Value) { return (Value + 7) & ~7ull; }

// The sections of a file's data [Start, End): each header must fit, each
// size cover its header and stay inside the file.
std::string CheckSections (const Bytes &B, uint64_t Start, uint64_t End, const std::string &Where) {
  for (uint64_t At = Start; At < End;) {
    // Sections start on 4-byte boundaries. A 9-byte section at 0x60 ends at 0x69, so the next
    // header is read at 0x6C. If the file ends at 0x69, the rounded offset is past End and the
    // walk stops without a fault, as padding after the last section is not required.
    At = (At + 3) & ~3ull;
    if (At >= End) {
      break;
    }
    if (End - At < 4) {
      return Where + ": a section header at " + Hex (At) + " runs past the file's end";
    }
    uint64_t Size = B.U24 (At), HeaderSize = 4;
    // This value says that the real size is the 32-bit field after the 4-byte header, which is why
    // 8 bytes must remain before it is read.
    if (Size == 0xFFFFFF) {
      if (End - At < 8) {
        return Where + ": a large section header at " + Hex (At) + " runs past the file's end";
      }
      Size = B.U32 (At + 4);
      HeaderSize = 8;
    }
    // Also keeps the loop moving: a size of zero would leave At where it is for good.
    if (Size < HeaderSize) {
      return Where + ": the section at " + Hex (At) + " is " + std::to_string (Size) + " bytes, less than its header";
    }
    if (Size > End - At) {
      return Where + ": the section at " + Hex (At) + " (" + std::to_string (Size) + " bytes) runs past the file's end";
    }
    At += Size;
  }
  return {};
}

std::string CheckFiles (const Bytes &B, uint64_t First, uint64_t Length, bool Polarity, bool Ffs3) {
  const uint8_t Erased = Polarity ? 0xFF : 0x00;
  // Rounding up to 8 can carry At past Length, so At < Length is tested before the subtraction,
  // which would wrap otherwise. A tail shorter than a file header ends the walk without a fault.
  for (uint64_t At = First; At < Length && Length - At >= sizeof (EFI_FFS_FILE_HEADER); At = Align8 (At)) {
    // Free space: an erased header ends the files.
    bool Free = true;
    // One byte that differs from the erased value is enough to have the header treated as a file
    // and checked.
    for (uint64_t Index = 0; Index < sizeof (EFI_FFS_FILE_HEADER) && Free; ++Index) {
      Free = B.U8 (At + Index) == Erased;
    }
    if (Free) {
      break;
    }
    std::string Where = "the file at " + Hex (At);
    uint64_t Attributes = B.U8 (At + 19);
    uint64_t HeaderSize = sizeof (EFI_FFS_FILE_HEADER), Size = B.U24 (At + 20);
    // A large file keeps its size in a 64-bit field behind the ordinary header, so the longer
    // header has to fit before that field is read.
    if ((Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
      if (!Ffs3) {
        return Where + " is a large file, which only an FFS3 volume holds";
      }
      if (Length - At < sizeof (EFI_FFS_FILE_HEADER2)) {
        return Where + ": its large header runs past the volume's end";
      }
      HeaderSize = sizeof (EFI_FFS_FILE_HEADER2);
      Size = B.U64 (At + 24);
    }
    // State bits are set by flipping them away from the erased value, so with polarity 1 the byte
    // is inverted first. 0xF8 becomes 0x07, whose highest bit, 0x04, is EFI_FILE_DATA_VALID.
    uint8_t State = static_cast<uint8_t> (Polarity ? ~B.U8 (At + 23) : B.U8 (At + 23));
    uint8_t Highest = 0;
    // The highest bit set is the latest state reached. If none is set, Highest stays 0 and the
    // file is refused below.
    for (uint8_t Bit = 0x80; Bit != 0 && Highest == 0; Bit >>= 1) {
      Highest = (State & Bit) != 0 ? Bit : 0;
    }
    if (Highest != EFI_FILE_DATA_VALID && Highest != EFI_FILE_MARKED_FOR_UPDATE && Highest != EFI_FILE_DELETED) {
      return Where + " has state " + Hex (B.U8 (At + 23)) + ": a header never completed, or marked invalid";
    }
    if (Size < HeaderSize) {
      return Where + " is " + std::to_string (Size) + " bytes, less than its header";
    }
    if (Size > Length - At) {
      return Where + " (" + std::to_string (Size) + " bytes) runs past the volume's end at " + Hex (Length);
    }
    // A deleted file still needs a usable size, because the walk steps over it, but its checksums
    // and sections are not looked at.
    if (Highest != EFI_FILE_DELETED) {
      // The state byte and the data checksum are taken out of the sum: the state changes during
      // the file's life, and the data checksum has its own test.
      uint8_t HeaderSum = static_cast<uint8_t> (B.Sum8 (At, HeaderSize) - B.U8 (At + 23) - B.U8 (At + 17));
      if (HeaderSum != 0) {
        return Where + ": its header checksum does not hold";
      }
      // With the attribute, the checksum makes the data add up to zero.
      uint8_t FileSum = static_cast<uint8_t> (B.U8 (At + 17));
      // Data 01 02 03 04 05 adds up to 0x0F, so the checksum byte must be 0xF1. Without the
      // attribute the byte must be the fixed constant and the data is not summed.
      if ((Attributes & FFS_ATTRIB_CHECKSUM) != 0
              ? static_cast<uint8_t> (B.Sum8 (At + HeaderSize, Size - HeaderSize) + FileSum) != 0
              : FileSum != FFS_FIXED_CHECKSUM) {
        return Where + ": its data checksum does not hold";
      }
      uint64_t Type = B.U8 (At + 18);
      // The PI file types up to the standalone MM core, raw files aside, hold
      // sections.
      if (Type > EFI_FV_FILETYPE_RAW && Type <= kLastSectionedType) {
        std::string Fault = CheckSections (B, At + HeaderSize, At + Size, Where);
        if (!Fault.empty ()) {
          return Fault;
        }
      }
    }
    At += Size;
  }
  return {};
}

}  // namespace

std::string CheckBootVolume (const std::vector<uint8_t> &Volume, uint64_t SlotSize) {
  if (Volume.empty ()) {
    return "the file is empty";
  }
  if (Volume.size () > SlotSize) {
    return "it is " + std::to_string (Volume.size ()) + " bytes; the SEC's boot-volume slot holds " +
           std::to_string (SlotSize);
  }
  // From here on the fixed header fields, all below 0x48, can be read.
  if (Volume.size () < kVolumeHeaderSize) {
    return "it is " + std::to_string (Volume.size ()) + " bytes, too small for a volume header";
  }
  Bytes B (Volume);
  if (std::memcmp (&Volume[40], "_FVH", 4) != 0) {
    return "no volume signature \"_FVH\" at offset 0x28: not a firmware volume";
  }
  bool Ffs3 = B.Is (16, gEfiFirmwareFileSystem3Guid);
  if (!Ffs3 && !B.Is (16, gEfiFirmwareFileSystem2Guid)) {
    return "its file system is neither FFS2 nor FFS3, the formats the foundation reads";
  }
  if (B.U8 (55) != 2) {
    return "its header revision is " + std::to_string (B.U8 (55)) + ", not 2";
  }
  // HeaderLength is bounded before the checksum loop uses it; an odd value would make the last
  // 16-bit read reach one byte beyond the header.
  uint64_t Length = B.U64 (32), HeaderLength = B.U16 (48);
  if (HeaderLength < kVolumeHeaderSize || HeaderLength % 2 != 0 || HeaderLength > Volume.size ()) {
    return "its header length " + Hex (HeaderLength) + " is not an even size from 0x48 to the file's size";
  }
  uint16_t Sum = 0;
  for (uint64_t At = 0; At < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t> (Sum + B.U16 (At));
  }
  if (Sum != 0) {
    return "its header checksum does not hold";
  }
  // The file may be longer than the volume; bytes behind Length are not examined.
  if (Length < HeaderLength || Length > Volume.size ()) {
    return "its header gives a length of " + Hex (Length) + ", but the file holds " + Hex (Volume.size ()) +
           " bytes";
  }
  // The block map: entries up to a zero one, all inside the header,
  // adding up to the volume's length.
  uint64_t Mapped = 0;
  uint64_t At = 56;
  for (;; At += 8) {
    // At starts at 56 and the header is at least 72 bytes, so the smallest one has room for one
    // entry and the terminator. At never passes HeaderLength, so the subtraction cannot wrap.
    if (HeaderLength - At < 8) {
      return "its block map has no end inside the header";
    }
    uint64_t Count = B.U32 (At), Size = B.U32 (At + 4);
    if (Count == 0 && Size == 0) {
      break;
    }
    if (Count == 0 || Size == 0) {
      return "its block map has an entry of " + std::to_string (Count) + " blocks of " + std::to_string (Size) +
             " bytes";
    }
    // Both factors are 32-bit values, so the product fits: 0x20 blocks of 0x200 bytes add 0x4000.
    Mapped += Count * Size;
  }
  if (Mapped != Length) {
    return "its block map covers " + Hex (Mapped) + " bytes, not the volume's " + Hex (Length);
  }
  uint64_t First = Align8 (HeaderLength);
  uint64_t ExtOffset = B.U16 (52);
  if (ExtOffset != 0) {
    if (ExtOffset < HeaderLength || ExtOffset > Length || Length - ExtOffset < kExtHeaderSize) {
      return "its extended header at " + Hex (ExtOffset) + " lies outside the volume or over its header";
    }
    uint64_t ExtSize = B.U32 (ExtOffset + 16);
    if (ExtSize < kExtHeaderSize || ExtSize > Length - ExtOffset) {
      return "its extended header's size " + Hex (ExtSize) + " does not fit the volume";
    }
    // Files are looked for behind the extended header: one at 0x60 of 0x1C bytes ends at 0x7C, so
    // the first file is at 0x80.
    First = Align8 (ExtOffset + ExtSize);
    // Entries {size, type} fill the rest; the used-size entry bounds the
    // part in use.
    for (uint64_t Entry = kExtHeaderSize; Entry < ExtSize;) {
      // Fewer than 4 bytes left gives a size of 0, which the next test refuses together with
      // entries too short to advance the loop.
      uint64_t Size = ExtSize - Entry < 4 ? 0 : B.U16 (ExtOffset + Entry);
      if (Size < 4 || Size > ExtSize - Entry) {
        return "its extended header has a malformed entry at " + Hex (ExtOffset + Entry);
      }
      if (B.U16 (ExtOffset + Entry + 2) == EFI_FV_EXT_TYPE_USED_SIZE_TYPE) {
        // An entry too short for the 32-bit field gives 0, which is below First and so is refused
        // as well.
        uint64_t Used = Size < 8 ? 0 : B.U32 (ExtOffset + Entry + 4);
        if (Used > Length || Used < First) {
          return "its used size " + Hex (Used) + " lies outside the volume's files";
        }
      }
      Entry += Size;
    }
  }
  bool Polarity = (B.U32 (44) & EFI_FVB2_ERASE_POLARITY) != 0;
  return CheckFiles (B, First, Length, Polarity, Ffs3);
}

}  // namespace sec
