// Host-side helpers for the loader tests: a writer of small PE32+ images
// whose every field a test can set or break, and a loader run over a byte
// buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/pecoff/pe_coff.h"

namespace pe_test {

struct Section {
  std::string Name;
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  std::vector<uint8_t> Raw;
  uint32_t Characteristics = EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_CNT_INITIALIZED_DATA;
};

// Layout: DOS header at 0, PE header at 0x40, section table behind the
// optional header, raw data at multiples of FileAlignment after the headers.
struct Image {
  static constexpr uint32_t PeOffset = 0x40;

  uint16_t Machine = IMAGE_FILE_MACHINE_X64;
  uint16_t Characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE;
  uint16_t Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  uint64_t ImageBase = 0x10000000;
  uint32_t SectionAlignment = 0x1000;
  uint32_t FileAlignment = 0x200;
  uint32_t SizeOfHeaders = 0x400;
  uint32_t EntryPoint = 0x1000;
  uint32_t SizeOfImage = 0;  // 0: end of the last section, page-aligned
  uint32_t NumberOfDirectories = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
  EFI_IMAGE_DATA_DIRECTORY Directory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES] = {};
  std::vector<Section> Sections;

  // Offsets of the headers in the built file.
  static constexpr uint32_t OptionalOffset = PeOffset + 4 + sizeof (EFI_IMAGE_FILE_HEADER);
  uint32_t SectionTableOffset () const {
    return OptionalOffset + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) +
           NumberOfDirectories * sizeof (EFI_IMAGE_DATA_DIRECTORY);
  }
  // File offset of section Index's raw data.
  uint32_t RawOffset (size_t Index) const {
    uint32_t Offset = SizeOfHeaders;
    for (size_t I = 0; I < Index; I++) {
      Offset += (uint32_t) ((Sections[I].Raw.size () + FileAlignment - 1) / FileAlignment * FileAlignment);
    }
    return Offset;
  }

  std::vector<uint8_t> Build () const {
    uint32_t End = SizeOfHeaders;
    for (const auto &S : Sections) {
      uint32_t SectionEnd = S.VirtualAddress + (uint32_t) std::max<size_t> (S.VirtualSize, S.Raw.size ());
      End = std::max (End, SectionEnd);
    }
    uint32_t ImageSize = SizeOfImage ? SizeOfImage : (End + SectionAlignment - 1) / SectionAlignment * SectionAlignment;
    std::vector<uint8_t> File (RawOffset (Sections.size ()), 0);

    EFI_IMAGE_DOS_HEADER Dos = {};
    Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    Dos.e_lfanew = PeOffset;
    std::memcpy (File.data (), &Dos, sizeof (Dos));

    EFI_IMAGE_NT_HEADERS64 Nt = {};
    Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    Nt.FileHeader.Machine = Machine;
    Nt.FileHeader.NumberOfSections = (uint16_t) Sections.size ();
    Nt.FileHeader.SizeOfOptionalHeader =
        (uint16_t) (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + NumberOfDirectories * 8);
    Nt.FileHeader.Characteristics = Characteristics;
    Nt.OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    Nt.OptionalHeader.AddressOfEntryPoint = EntryPoint;
    Nt.OptionalHeader.BaseOfCode = Sections.empty () ? 0 : Sections[0].VirtualAddress;
    Nt.OptionalHeader.ImageBase = ImageBase;
    Nt.OptionalHeader.SectionAlignment = SectionAlignment;
    Nt.OptionalHeader.FileAlignment = FileAlignment;
    Nt.OptionalHeader.SizeOfImage = ImageSize;
    Nt.OptionalHeader.SizeOfHeaders = SizeOfHeaders;
    Nt.OptionalHeader.Subsystem = Subsystem;
    Nt.OptionalHeader.NumberOfRvaAndSizes = NumberOfDirectories;
    for (uint32_t I = 0; I < NumberOfDirectories && I < EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES; I++) {
      Nt.OptionalHeader.DataDirectory[I] = Directory[I];
    }
    std::memcpy (File.data () + PeOffset, &Nt, SectionTableOffset () - PeOffset);

    for (size_t I = 0; I < Sections.size (); I++) {
      const Section &S = Sections[I];
      EFI_IMAGE_SECTION_HEADER H = {};
      std::memcpy (H.Name, S.Name.data (), std::min<size_t> (8, S.Name.size ()));
      H.VirtualSize = S.VirtualSize;
      H.VirtualAddress = S.VirtualAddress;
      H.SizeOfRawData = (uint32_t) S.Raw.size ();
      H.PointerToRawData = S.Raw.empty () ? 0 : RawOffset (I);
      H.Characteristics = S.Characteristics;
      std::memcpy (File.data () + SectionTableOffset () + I * sizeof (H), &H, sizeof (H));
      if (!S.Raw.empty ()) {
        std::memcpy (File.data () + RawOffset (I), S.Raw.data (), S.Raw.size ());
      }
    }
    return File;
  }
};

// Little-endian stores into a byte vector, for building and breaking images.
inline void Put16 (std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) { std::memcpy (&Bytes[Offset], &Value, 2); }
inline void Put32 (std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) { std::memcpy (&Bytes[Offset], &Value, 4); }
inline void Put64 (std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value) { std::memcpy (&Bytes[Offset], &Value, 8); }
inline uint16_t Get16 (const uint8_t *Bytes) { uint16_t V; std::memcpy (&V, Bytes, 2); return V; }
inline uint32_t Get32 (const uint8_t *Bytes) { uint32_t V; std::memcpy (&V, Bytes, 4); return V; }
inline uint64_t Get64 (const uint8_t *Bytes) { uint64_t V; std::memcpy (&V, Bytes, 8); return V; }

// An aligned, zeroed host buffer for a loaded image, with guard bytes on
// both sides that must still hold their pattern after the load.
class LoadBuffer {
 public:
  static constexpr size_t Guard = 64;
  static constexpr uint8_t GuardByte = 0xA5;

  LoadBuffer (uint64_t Size, uint64_t Alignment) : Size_ (Size) {
    Alignment_ = std::max<uint64_t> (Alignment, Guard);
    Storage_ = static_cast<uint8_t *> (std::aligned_alloc (Alignment_, RoundUp (Size + 2 * Alignment_)));
    std::memset (Storage_, GuardByte, RoundUp (Size + 2 * Alignment_));
    std::memset (Data (), 0, Size);
  }
  ~LoadBuffer () { std::free (Storage_); }
  LoadBuffer (const LoadBuffer &) = delete;
  LoadBuffer &operator= (const LoadBuffer &) = delete;

  uint8_t *Data () const { return Storage_ + Alignment_; }
  uint64_t Address () const { return reinterpret_cast<uint64_t> (Data ()); }
  uint64_t Size () const { return Size_; }
  bool GuardsIntact () const {
    for (size_t I = 0; I < Alignment_; I++) {
      if (Storage_[I] != GuardByte || Data ()[Size_ + I] != GuardByte) return false;
    }
    return true;
  }

 private:
  uint64_t RoundUp (uint64_t V) const { return (V + Alignment_ - 1) / Alignment_ * Alignment_; }
  uint64_t Size_;
  uint64_t Alignment_;
  uint8_t *Storage_;
};

// One image file and the loader context over it.
struct Loader {
  std::vector<uint8_t> File;
  PE_COFF_LOADER_BUFFER Handle;
  PE_COFF_LOADER_IMAGE_CONTEXT Context;

  explicit Loader (std::vector<uint8_t> Bytes) : File (std::move (Bytes)) {
    Handle = {File.data (), File.size ()};
    std::memset (&Context, 0, sizeof (Context));
    Context.Handle = &Handle;
    Context.ImageRead = PeCoffLoaderReadFromBuffer;
  }
  Loader (const Loader &) = delete;

  EFI_STATUS Info () { return PeCoffLoaderGetImageInfo (&Context); }

  // Information, then load into a fresh buffer of the image's size.
  EFI_STATUS Load (std::unique_ptr<LoadBuffer> &Buffer) {
    EFI_STATUS Status = Info ();
    if (EFI_ERROR (Status)) return Status;
    uint64_t Alignment = Context.SectionAlignment ? Context.SectionAlignment : 64;
    Buffer = std::make_unique<LoadBuffer> (Context.ImageSize, Alignment);
    Context.ImageAddress = Buffer->Address ();
    return PeCoffLoaderLoadImage (&Context);
  }
};

// The whole file, or an empty vector when it cannot be read.
inline std::vector<uint8_t> ReadFile (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::vector<uint8_t> (std::istreambuf_iterator<char> (In), std::istreambuf_iterator<char> ());
}

}  // namespace pe_test
