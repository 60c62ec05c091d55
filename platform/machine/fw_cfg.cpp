// The fw_cfg device: numbered items, the file directory, the port and DMA
// transports.
#include "platform/machine/fw_cfg.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {
constexpr uint32_t kQemuSignature = 0x554D4551;  // "QEMU" read little-endian
constexpr size_t kDirectoryEntrySize = 64;
constexpr size_t kNameSize = 56;

constexpr uint32_t kDmaError = 0x01;
constexpr uint32_t kDmaRead = 0x02;
constexpr uint32_t kDmaSkip = 0x04;
constexpr uint32_t kDmaSelect = 0x08;

uint32_t Swap32 (uint32_t V) { return __builtin_bswap32 (V); }

void PutLe (std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned i = 0; i < Bytes; ++i) {
    Out.push_back (static_cast<uint8_t> (Value >> (8 * i)));
  }
}

void PutBe (std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned i = Bytes; i-- > 0;) {
    Out.push_back (static_cast<uint8_t> (Value >> (8 * i)));
  }
}

// Guest memory as the DMA engine sees an address: a host pointer into guest
// RAM, a guest physical address, or (on the host build, where product code
// holds host pointers) the product code's own memory such as its stack.
uint8_t *DmaPointer (uint64_t Address, uint64_t Length) {
  auto &Ram = Current ().Memory;
  auto *Host = reinterpret_cast<uint8_t *> (static_cast<uintptr_t> (Address));
  if (Ram.Contains (Host, Length == 0 ? 1 : Length)) {
    return Host;
  }
  if (Address < Ram.Size () && Length <= Ram.Size () - Address) {
    return static_cast<uint8_t *> (Ram.HostPointer (Address, Length == 0 ? 1 : Length));
  }
  if (Address < (1ull << 32)) {
    Current ().Fault ("fw_cfg DMA to an address outside guest RAM");
  }
  return Host;
}
}  // namespace

FwCfg::FwCfg () {
  SetSignature (kQemuSignature);
  SetFeatures (kFeaturePorts | kFeatureDma);
  SetCpuCounts (1, 1);
  RebuildDirectory ();
}

void FwCfg::SetItem (uint16_t ItemKey, std::vector<uint8_t> Bytes) {
  if (ItemKey == kFileDirectoryKey) {
    SetRawDirectory (std::move (Bytes));
    return;
  }
  Items[ItemKey] = std::move (Bytes);
}

uint16_t FwCfg::AddFile (const std::string &Name, std::vector<uint8_t> Bytes) {
  for (auto &[FileName, FileKey] : Files) {
    if (FileName == Name) {
      Items[FileKey] = std::move (Bytes);
      RebuildDirectory ();
      return FileKey;
    }
  }
  uint16_t NewKey = static_cast<uint16_t> (kFirstFileKey + Files.size ());
  Files.emplace_back (Name, NewKey);
  Items[NewKey] = std::move (Bytes);
  RebuildDirectory ();
  return NewKey;
}

uint16_t FwCfg::AddFile (const std::string &Name, const std::string &Text) {
  return AddFile (Name, std::vector<uint8_t> (Text.begin (), Text.end ()));
}

void FwCfg::SetFeatures (uint32_t Features) {
  std::vector<uint8_t> Bytes;
  PutLe (Bytes, Features, 4);
  Items[kIdKey] = Bytes;
}

void FwCfg::SetSignature (uint32_t Signature) {
  std::vector<uint8_t> Bytes;
  PutLe (Bytes, Signature, 4);
  Items[kSignatureKey] = Bytes;
}

void FwCfg::SetE820 (const std::vector<E820Entry> &Entries) {
  std::vector<uint8_t> Bytes;
  for (auto &E : Entries) {
    PutLe (Bytes, E.Base, 8);
    PutLe (Bytes, E.Length, 8);
    PutLe (Bytes, E.Type, 4);
  }
  AddFile ("etc/e820", Bytes);
}

void FwCfg::SetCpuCounts (uint16_t Boot, uint16_t Possible) {
  std::vector<uint8_t> Bytes;
  PutLe (Bytes, Boot, 2);
  Items[kCpuCountKey] = Bytes;
  Bytes.clear ();
  PutLe (Bytes, Possible, 2);
  Items[kMaxCpusKey] = Bytes;
}

void FwCfg::SetRawDirectory (std::vector<uint8_t> Bytes) {
  RawDirectory = true;
  Items[kFileDirectoryKey] = std::move (Bytes);
}

// The directory as QEMU writes it: a big-endian count, then per file its
// big-endian size and key, two reserved bytes and the NUL-padded name.
void FwCfg::RebuildDirectory () {
  if (RawDirectory) {
    return;
  }
  std::vector<uint8_t> Bytes;
  PutBe (Bytes, Files.size (), 4);
  for (auto &[Name, FileKey] : Files) {
    PutBe (Bytes, Items[FileKey].size (), 4);
    PutBe (Bytes, FileKey, 2);
    PutBe (Bytes, 0, 2);
    char Field[kNameSize] = {};
    std::memcpy (Field, Name.data (), std::min (Name.size (), kNameSize - 1));
    Bytes.insert (Bytes.end (), Field, Field + kNameSize);
  }
  static_assert (4 + 2 + 2 + kNameSize == kDirectoryEntrySize);
  Items[kFileDirectoryKey] = Bytes;
}

const std::vector<uint8_t> *FwCfg::Selected () const {
  auto It = Items.find (Key);
  return It == Items.end () ? nullptr : &It->second;
}

uint32_t FwCfg::Read (uint16_t Port, unsigned Width) {
  if (Port != kDataPort) {
    return 0;
  }
  // Past the end of the item, and for an unknown key, the data port reads 0.
  uint32_t Value = 0;
  const auto *Item = Selected ();
  for (unsigned i = 0; i < Width; ++i) {
    uint8_t Byte = 0;
    if (Item != nullptr && Offset < Item->size ()) {
      Byte = (*Item)[Offset];
    }
    ++Offset;
    Value |= static_cast<uint32_t> (Byte) << (8 * i);
  }
  DataReads += Width;
  return Value;
}

void FwCfg::Write (uint16_t Port, unsigned Width, uint32_t Value) {
  if (Port == kSelectorPort) {
    Key = static_cast<uint16_t> (Value);
    Offset = 0;
    if (Logging) {
      Selects.push_back (Key);
    }
    return;
  }
  // The guest writes each half byte-swapped, so the port carries it
  // big-endian.
  if (Port == kDmaHighPort && Width == 4) {
    DmaHigh = Swap32 (Value);
    return;
  }
  if (Port == kDmaLowPort && Width == 4) {
    RunDma ((static_cast<uint64_t> (DmaHigh) << 32) | Swap32 (Value));
  }
}

// One transfer: an optional select, then a read or a skip of Length bytes
// of the selected item; the control word is written back as 0, or with the
// error bit.  Writes into items are refused with the error bit.
void FwCfg::RunDma (uint64_t Address) {
  uint8_t *Record = DmaPointer (Address, 16);
  uint32_t Control, Length;
  uint64_t Target;
  std::memcpy (&Control, Record, 4);
  std::memcpy (&Length, Record + 4, 4);
  std::memcpy (&Target, Record + 8, 8);
  Control = Swap32 (Control);
  Length = Swap32 (Length);
  Target = __builtin_bswap64 (Target);
  if (Logging) {
    DmaLog.push_back ({Control, Length, Target});
  }

  uint32_t Result = 0;
  if (Control & kDmaSelect) {
    Key = static_cast<uint16_t> (Control >> 16);
    Offset = 0;
    if (Logging) {
      Selects.push_back (Key);
    }
  }
  const auto *Item = Selected ();
  if (FailDma) {
    Result = kDmaError;
  } else if (Control & kDmaRead) {
    uint8_t *Out = DmaPointer (Target, Length);
    for (uint32_t i = 0; i < Length; ++i) {
      Out[i] = (Item != nullptr && Offset + i < Item->size ()) ? (*Item)[Offset + i] : 0;
    }
    Offset += Length;
  } else if (Control & kDmaSkip) {
    Offset += Length;
  } else if (Control != 0 && (Control & ~(0xFFFF0000u | kDmaSelect)) != 0) {
    Result = kDmaError;
  }
  uint32_t Stored = Swap32 (Result);
  std::memcpy (Record, &Stored, 4);
}

}  // namespace machine
