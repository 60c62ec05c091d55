// Host-side PE handling for the volume builder.  Written apart from the
// firmware's loader on purpose: the tests load what this writes with the
// loader, so the two check each other.
#include "tools/fvbuild/pe_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/fvbuild/manifest.h"

namespace fvbuild {

namespace {

// Parses PE32 and PE32+ images held in byte vectors and rewrites them for a firmware volume.
// ReadPe is the gate: it gathers the header fields into a PeFile and checks the section ranges,
// and the plain copies in ExecuteInPlaceLayout rest on those checks. Rebase and ToTe take bytes
// and parse them again through ReadPe. Rebase uses RVAs as indexes into the vector, so the layout
// step has to come before it, while ToTe cuts the front off whatever bytes it is given. Get is the
// bounds-checked read beneath them and throws BuildError past the end.
template <typename T>
T Get (const std::vector<uint8_t> &Bytes, uint64_t Offset, const std::string &Name) {
  // Offset is compared first so the subtraction cannot wrap. In a 100-byte file a 4-byte read is
  // accepted up to offset 96.
  if (Offset > Bytes.size () || Bytes.size () - Offset < sizeof (T)) {
    throw BuildError (Name + ": truncated PE image");
  }
  T Value;
  std::memcpy (&Value, Bytes.data () + Offset, sizeof (T));
  return Value;
}

// Put checks no bounds. The relocation cases evaluate Get at the same offset and width as its
// argument, so a target outside the image throws before anything is written.
template <typename T>
void Put (std::vector<uint8_t> &Bytes, uint64_t Offset, T Value) {
  std::memcpy (Bytes.data () + Offset, &Value, sizeof (T));
}

// The fields both optional-header layouts share.
template <typename OPTIONAL_HEADER>
void TakeOptional (const OPTIONAL_HEADER &O, PeFile *Pe) {
  Pe->ImageBase = O.ImageBase;
  Pe->SizeOfImage = O.SizeOfImage;
  Pe->SizeOfHeaders = O.SizeOfHeaders;
  Pe->SectionAlignment = O.SectionAlignment;
  Pe->BaseOfCode = O.BaseOfCode;
  Pe->EntryPoint = O.AddressOfEntryPoint;
  Pe->Subsystem = O.Subsystem;
  Pe->NumberOfDirectories = O.NumberOfRvaAndSizes;
}

}  // namespace

EFI_IMAGE_DATA_DIRECTORY PeFile::Directory (uint32_t Index) const {
  // A directory the header does not carry reads as empty, so callers test Size and need no
  // separate presence check.
  if (Index >= NumberOfDirectories) return {0, 0};
  // The PE32+ header has wider fields, so its directories start at 112 instead of 96. Entry 5 of a
  // PE32+ image is at OptionalOffset + 112 + 5 * 8.
  uint32_t Base = OptionalOffset + (Plus ? OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                         : OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory));
  return Get<EFI_IMAGE_DATA_DIRECTORY> (Bytes, Base + Index * sizeof (EFI_IMAGE_DATA_DIRECTORY), "image");
}

uint32_t PeFile::ImageBaseOffset () const {
  return OptionalOffset + (Plus ? OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, ImageBase)
                                : OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, ImageBase));
}

PeFile ReadPe (std::vector<uint8_t> Bytes, const std::string &Name) {
  PeFile Pe;
  Pe.Bytes = std::move (Bytes);
  // The parameter has been moved from, so every read below has to go through the copy now owned by
  // Pe.
  const auto &B = Pe.Bytes;
  if (Get<uint16_t> (B, 0, Name) != EFI_IMAGE_DOS_SIGNATURE) throw BuildError (Name + ": no DOS header");
  Pe.PeOffset = Get<uint32_t> (B, OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew), Name);
  if (Get<uint32_t> (B, Pe.PeOffset, Name) != EFI_IMAGE_NT_SIGNATURE) throw BuildError (Name + ": no PE signature");
  auto File = Get<EFI_IMAGE_FILE_HEADER> (B, Pe.PeOffset + 4, Name);
  Pe.Machine = File.Machine;
  Pe.OptionalOffset = Pe.PeOffset + 4 + sizeof (EFI_IMAGE_FILE_HEADER);
  uint16_t Magic = Get<uint16_t> (B, Pe.OptionalOffset, Name);
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Pe.Plus = true;
    TakeOptional (Get<EFI_IMAGE_OPTIONAL_HEADER64> (B, Pe.OptionalOffset, Name), &Pe);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    TakeOptional (Get<EFI_IMAGE_OPTIONAL_HEADER32> (B, Pe.OptionalOffset, Name), &Pe);
  } else {
    throw BuildError (Name + ": unknown optional header magic");
  }
  if (Pe.NumberOfDirectories > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) throw BuildError (Name + ": too many directories");
  // The table is located by the size the file states, not by sizeof the header struct. With
  // PeOffset 0x80 the optional header is at 0x98, and a stated size of 0xF0 puts the table at
  // 0x188.
  Pe.SectionTable = Pe.OptionalOffset + File.SizeOfOptionalHeader;
  for (uint32_t I = 0; I < File.NumberOfSections; I++) {
    auto S = Get<EFI_IMAGE_SECTION_HEADER> (B, Pe.SectionTable + I * sizeof (EFI_IMAGE_SECTION_HEADER), Name);
    // The sum is made in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 and pass. The
    // larger size counts because either one may decide how much the layout writes.
    uint64_t End = (uint64_t) S.VirtualAddress + std::max (S.VirtualSize, S.SizeOfRawData);
    if (S.VirtualAddress < Pe.SizeOfHeaders || End > Pe.SizeOfImage) {
      throw BuildError (Name + ": section outside the image");
    }
    // A section without raw data, such as zero-initialised data, may carry any file offset.
    if (S.SizeOfRawData != 0 && (uint64_t) S.PointerToRawData + S.SizeOfRawData > B.size ()) {
      throw BuildError (Name + ": section data past the end of the file");
    }
    Pe.Sections.push_back (S);
  }
  // The layout copies SizeOfHeaders bytes and then rewrites the section table in that copy, so the
  // table must end inside the headers and the headers inside the file.
  if (Pe.SectionTable + Pe.Sections.size () * sizeof (EFI_IMAGE_SECTION_HEADER) > Pe.SizeOfHeaders ||
      Pe.SizeOfHeaders > B.size ()) {
    throw BuildError (Name + ": section table outside the headers");
  }
  return Pe;
}

std::vector<uint8_t> ExecuteInPlaceLayout (const PeFile &Pe) {
  // The zero fill supplies the gaps between sections and the tails that have no raw data.
  std::vector<uint8_t> Memory (Pe.SizeOfImage, 0);
  std::memcpy (Memory.data (), Pe.Bytes.data (), Pe.SizeOfHeaders);
  for (size_t I = 0; I < Pe.Sections.size (); I++) {
    EFI_IMAGE_SECTION_HEADER S = Pe.Sections[I];
    uint32_t Size = S.SizeOfRawData;
    // A VirtualSize of zero means the raw size counts. Raw 0x200 with virtual 0x150 copies 0x150
    // bytes; raw 0x200 with virtual 0x1000 copies 0x200 and records 0x1000 as the new raw size.
    if (S.VirtualSize != 0 && S.VirtualSize < Size) Size = S.VirtualSize;
    if (Size != 0) std::memcpy (Memory.data () + S.VirtualAddress, Pe.Bytes.data () + S.PointerToRawData, Size);
    // Raw data where it lies in memory, zero tail included.
    S.PointerToRawData = S.VirtualAddress;
    S.SizeOfRawData = std::max (S.VirtualSize, Size);
    Put (Memory, Pe.SectionTable + I * sizeof (S), S);
  }
  return Memory;
}

void Rebase (std::vector<uint8_t> &Memory, uint64_t NewBase, const std::string &Name) {
  // ReadPe gets a copy, so Pe keeps the headers as they were while Memory is changed below.
  PeFile Pe = ReadPe (Memory, Name);
  // Unsigned wrap-around makes moves downwards work too. From 0x10000 to 0x8000 the distance is
  // 0xFFFFFFFFFFFF8000, and adding it to 0x11000 gives 0x9000.
  uint64_t Distance = NewBase - Pe.ImageBase;
  uint16_t Characteristics;
  std::memcpy (&Characteristics, Memory.data () + Pe.PeOffset + 4 + OFFSET_OF (EFI_IMAGE_FILE_HEADER, Characteristics), 2);
  if (Distance != 0 && (Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED)) {
    throw BuildError (Name + ": without relocations it runs only at its linked base 0x" + [] (uint64_t V) {
      char Text[20];
      std::snprintf (Text, sizeof (Text), "%llx", (unsigned long long) V);
      return std::string (Text);
    } (Pe.ImageBase));
  }
  if (Pe.Plus) {
    Put<uint64_t> (Memory, Pe.ImageBaseOffset (), NewBase);
  } else {
    if (NewBase > 0xFFFFFFFFULL) throw BuildError (Name + ": a PE32 image cannot run above 4 GiB");
    Put<uint32_t> (Memory, Pe.ImageBaseOffset (), (uint32_t) NewBase);
  }
  EFI_IMAGE_DATA_DIRECTORY Reloc = Pe.Directory (EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  // ImageBase is already stored here, so an image with no relocation directory has that one field
  // changed.
  if (Distance == 0 || Reloc.Size == 0) return;
  if ((uint64_t) Reloc.VirtualAddress + Reloc.Size > Memory.size ()) throw BuildError (Name + ": relocations outside the image");
  uint32_t Position = 0;
  while (Position + sizeof (EFI_IMAGE_BASE_RELOCATION) <= Reloc.Size) {
    auto Block = Get<EFI_IMAGE_BASE_RELOCATION> (Memory, Reloc.VirtualAddress + Position, Name);
    // The lower limit makes Position advance in each round, and the upper one keeps the entries
    // inside the directory.
    if (Block.SizeOfBlock < sizeof (Block) || Block.SizeOfBlock > Reloc.Size - Position) {
      throw BuildError (Name + ": malformed relocation block");
    }
    for (uint32_t E = sizeof (Block); E + 2 <= Block.SizeOfBlock; E += 2) {
      uint16_t Entry = Get<uint16_t> (Memory, Reloc.VirtualAddress + Position + E, Name);
      // The top four bits are the type and the low twelve an offset into the block's page: 0xA123
      // in a block for 0x2000 is a DIR64 fix-up at 0x2123.
      uint64_t At = (uint64_t) Block.VirtualAddress + (Entry & 0xFFF);
      switch (Entry >> 12) {
        // Padding that fills a block up to its alignment; it changes nothing.
        case EFI_IMAGE_REL_BASED_ABSOLUTE:
          break;
        case EFI_IMAGE_REL_BASED_HIGH:
          Put<uint16_t> (Memory, At, (uint16_t) (Get<uint16_t> (Memory, At, Name) + (uint16_t) ((uint32_t) Distance >> 16)));
          break;
        case EFI_IMAGE_REL_BASED_LOW:
          Put<uint16_t> (Memory, At, (uint16_t) (Get<uint16_t> (Memory, At, Name) + (uint16_t) Distance));
          break;
        case EFI_IMAGE_REL_BASED_HIGHLOW:
          Put<uint32_t> (Memory, At, Get<uint32_t> (Memory, At, Name) + (uint32_t) Distance);
          break;
        case EFI_IMAGE_REL_BASED_DIR64:
          Put<uint64_t> (Memory, At, Get<uint64_t> (Memory, At, Name) + Distance);
          break;
        // Earlier entries have been applied by now, so after a throw Memory is partly relocated
        // and must be discarded.
        default:
          throw BuildError (Name + ": unsupported relocation type " + std::to_string (Entry >> 12));
      }
    }
    Position += Block.SizeOfBlock;
  }
}

uint32_t TeStrippedSize (const PeFile &Pe) { return Pe.SectionTable; }

std::vector<uint8_t> ToTe (const std::vector<uint8_t> &Bytes, const std::string &Name, uint32_t *StrippedSize) {
  PeFile Pe = ReadPe (Bytes, Name);
  uint32_t Stripped = TeStrippedSize (Pe);
  // StrippedSize has 16 bits in the TE header, the section count and subsystem 8 each, so larger
  // values would be cut off by the casts below.
  if (Stripped <= sizeof (EFI_TE_IMAGE_HEADER) || Stripped > 0xFFFF || Pe.BaseOfCode <= Stripped ||
      Pe.Sections.size () > 0xFF || Pe.Subsystem > 0xFF) {
    throw BuildError (Name + ": cannot be written as a TE image");
  }
  EFI_TE_IMAGE_HEADER Te = {};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = Pe.Machine;
  Te.NumberOfSections = (UINT8) Pe.Sections.size ();
  Te.Subsystem = (UINT8) Pe.Subsystem;
  Te.StrippedSize = (UINT16) Stripped;
  Te.AddressOfEntryPoint = Pe.EntryPoint;
  Te.BaseOfCode = Pe.BaseOfCode;
  Te.ImageBase = Pe.ImageBase;
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = Pe.Directory (EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = Pe.Directory (EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  std::vector<uint8_t> Out (sizeof (Te));
  std::memcpy (Out.data (), &Te, sizeof (Te));
  // Section headers keep their PE offsets, so data moves by Stripped - 40. With 0x188 stripped,
  // offset 0x1000 of the input is at 0xEA0 of the output.
  Out.insert (Out.end (), Bytes.begin () + Stripped, Bytes.end ());
  if (StrippedSize) *StrippedSize = Stripped;
  return Out;
}

}  // namespace fvbuild
