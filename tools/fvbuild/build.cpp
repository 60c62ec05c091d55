// Volume, file and section writers.  Every part is written where it will
// lie, so that images executed in place can be rebased to their final
// address and aligned there.
#include "tools/fvbuild/build.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "pi/ffs.h"
#include "pi/firmware_volume.h"
#include "tools/fvbuild/depex.h"
#include "tools/fvbuild/pe_file.h"

namespace fvbuild {

namespace {

using Bytes = std::vector<uint8_t>;
using Address = std::optional<uint64_t>;

Address Plus (Address Base, uint64_t Offset) {
  if (!Base) return std::nullopt;
  return *Base + Offset;
}

template <typename T>
void Put (Bytes &Out, size_t Offset, const T &Value) {
  std::memcpy (Out.data () + Offset, &Value, sizeof (T));
}

void Put24 (uint8_t *Field, uint32_t Value) {
  Field[0] = (uint8_t) Value;
  Field[1] = (uint8_t) (Value >> 8);
  Field[2] = (uint8_t) (Value >> 16);
}

uint8_t Sum8 (const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Size; I++) Sum = (uint8_t) (Sum + Data[I]);
  return Sum;
}

Bytes Hex (const Node &At, const std::string &Text) {
  Bytes Out;
  std::string Digits;
  for (char C : Text) {
    if (std::isxdigit (static_cast<unsigned char> (C))) {
      Digits += C;
    } else if (C != ' ' && C != ',' && C != '\n') {
      Fail (At, "not a hexadecimal byte list");
    }
  }
  if (Digits.size () % 2) Fail (At, "odd number of hexadecimal digits");
  for (size_t I = 0; I < Digits.size (); I += 2) Out.push_back ((uint8_t) std::stoul (Digits.substr (I, 2), nullptr, 16));
  return Out;
}

bool Has (const Node &N, const std::string &Word) {
  return std::find (N.Words.begin (), N.Words.end (), Word) != N.Words.end ();
}

// The "break" lines of a block.
std::set<std::string> Breaks (const std::vector<Node> &Lines) {
  std::set<std::string> Out;
  for (const auto &L : Lines) {
    if (L.Keyword == "break") {
      if (L.Words.size () != 1) Fail (L, "break takes one word");
      Out.insert (L.Words[0]);
    }
  }
  return Out;
}

const Node *Option (const std::vector<Node> &Lines, const char *Keyword) {
  for (const auto &L : Lines) {
    if (L.Keyword == Keyword) return &L;
  }
  return nullptr;
}

// Every line of a block must be one its reader knows, so that a misspelt
// option fails instead of being left out.
void CheckKeywords (const std::vector<Node> &Lines, std::initializer_list<const char *> Known) {
  for (const auto &L : Lines) {
    bool Found = false;
    for (const char *K : Known) Found = Found || (L.Keyword == K);
    if (!Found) Fail (L, "unknown here");
  }
}

const std::string &OneWord (const Node &N) {
  if (N.Words.size () != 1) Fail (N, "takes one word");
  return N.Words[0];
}

uint64_t PowerOfTwoLog (const Node &At, uint64_t Value) {
  if (Value == 0 || (Value & (Value - 1))) Fail (At, "not a power of two");
  uint64_t Log = 0;
  while ((1ULL << Log) != Value) Log++;
  return Log;
}

class Builder {
 public:
  Builder (const BuildOptions &Options) : Options_ (Options) {}

  GuidNames Names;

  Bytes Volume (const Node &At, const std::vector<Node> &Lines, Address Base, bool BaseKnown);

  // The last reset vector written: where its jump lies and where it goes.
  // Only the final placement of a file counts, so it is checked once the
  // whole image is written.
  std::optional<uint64_t> ResetJumpAt, ResetTarget;
  const Node *ResetNode = nullptr;

 private:
  struct FileContext {
    bool Ffs3;
    bool ErasePolarity;
    bool Xip;
    bool BaseKnown;  // a "base" line gave the addresses: images may run in place
  };

  Bytes Input (const Node &At, const std::string &Path) const {
    std::vector<std::string> Places = {Path};
    for (const auto &Dir : Options_.SearchPath) Places.push_back (Dir + "/" + Path);
    for (const auto &Place : Places) {
      std::ifstream In (Place, std::ios::binary | std::ios::ate);
      if (!In) continue;
      Bytes Out (static_cast<size_t> (In.tellg ()));
      In.seekg (0);
      In.read (reinterpret_cast<char *> (Out.data ()), (std::streamsize) Out.size ());
      if (In) return Out;
    }
    Fail (At, "cannot read " + Path);
  }

  Bytes File (const Node &At, const FileContext &Context, uint8_t AlignmentAttributes, Address Base);
  Bytes Sections (const std::vector<Node> &Lines, const FileContext &Context, Address Base);
  Bytes Section (const Node &At, const FileContext &Context, Address Base);
  Bytes SectionBody (const Node &At, const FileContext &Context, Address Data, uint32_t HeaderSize, uint8_t *Type);
  Bytes Image (const Node &At, bool Te, const FileContext &Context, Address Data);

  const BuildOptions &Options_;
  // Entry point of the last image placed in place, for a reset vector
  // behind it in the same file.
  std::optional<uint64_t> LastImageEntry;
};

// ---------------------------------------------------------------------------
// Sections

// The section header for a body of Size bytes: 4 bytes, or 8 with the size
// in ExtendedSize when it does not fit 24 bits.
Bytes SectionHeader (const Node &At, uint8_t Type, uint64_t BodySize, bool ForceLarge, bool Ffs3,
                     const std::set<std::string> &Broken) {
  bool Large = ForceLarge || Broken.count ("extended-size-small") || BodySize + 4 >= 0xFFFFFF;
  if (Large && !Ffs3 && !ForceLarge && !Broken.count ("extended-size-small")) {
    Fail (At, "section of 16 MiB or more in an FFS2 volume");
  }
  Bytes H (Large ? 8 : 4, 0);
  uint64_t Size = BodySize + H.size ();
  if (Broken.count ("size-zero")) Size = 0;
  if (Broken.count ("size-past-end")) Size = Large ? 0xFFFFFFF0ULL : 0xFFFFF0;
  if (Large) {
    Put24 (H.data (), 0xFFFFFF);
    Put<uint32_t> (H, 4, (uint32_t) Size);
  } else {
    Put24 (H.data (), (uint32_t) Size);
  }
  H[3] = Type;
  return H;
}

Bytes Builder::Image (const Node &At, bool Te, const FileContext &Context, Address Data) {
  std::string Path = OneWord (At);
  Bytes File = Input (At, Path);
  if (!Te && !Context.Xip) {
    return File;
  }
  // A TE image's headers reach up to its code, so it is written in memory
  // layout, where every RVA is also a file offset; so is every image that
  // runs in place.
  PeFile Pe = ReadPe (File, Path);
  Bytes Memory = ExecuteInPlaceLayout (Pe);
  if (Context.Xip) {
    if (!Data || !Context.BaseKnown) Fail (At, "execute in place needs the volume's base address");
    // The image runs at its data address; for TE the TE header lies there,
    // so the linked base is StrippedSize - 40 below.
    uint64_t Adjust = Te ? TeStrippedSize (Pe) - sizeof (EFI_TE_IMAGE_HEADER) : 0;
    Rebase (Memory, *Data - Adjust, Path);
    LastImageEntry = *Data - Adjust + Pe.EntryPoint;
  }
  return Te ? ToTe (Memory, Path) : Memory;
}

Bytes Builder::SectionBody (const Node &At, const FileContext &Context, Address Data, uint32_t HeaderSize,
                            uint8_t *Type) {
  if (At.Words.empty ()) Fail (At, "section kind missing");
  const std::string &Kind = At.Words[0];
  Node Args = At;
  Args.Words.erase (Args.Words.begin ());
  auto Text = [&] () -> const std::string & { return OneWord (Args); };

  if (Kind == "pe32" || Kind == "te") {
    *Type = (Kind == "te") ? EFI_SECTION_TE : EFI_SECTION_PE32;
    return Image (Args, Kind == "te", Context, Data);
  }
  if (Kind == "pei-depex") {
    *Type = EFI_SECTION_PEI_DEPEX;
    return CompileDepex (At, Names, Text ());
  }
  if (Kind == "pei-depex-bytes") {
    *Type = EFI_SECTION_PEI_DEPEX;
    return Hex (At, Text ());
  }
  if (Kind == "raw") {
    *Type = EFI_SECTION_RAW;
    return Input (At, Text ());
  }
  if (Kind == "raw-hex") {
    *Type = EFI_SECTION_RAW;
    return Hex (At, Text ());
  }
  if (Kind == "raw-guids") {
    *Type = EFI_SECTION_RAW;
    Bytes Out;
    for (const auto &W : Args.Words) {
      Guid G = LookupGuid (At, Names, W);
      Out.insert (Out.end (), G.begin (), G.end ());
    }
    return Out;
  }
  if (Kind == "ui" || Kind == "version") {
    Bytes Out;
    std::string String;
    if (Kind == "version") {
      if (Args.Words.size () != 2) Fail (At, "version takes a build number and a string");
      uint16_t Build = (uint16_t) ParseNumber (At, Args.Words[0]);
      Out = {(uint8_t) Build, (uint8_t) (Build >> 8)};
      String = Args.Words[1];
    } else {
      String = Text ();
    }
    *Type = (Kind == "ui") ? EFI_SECTION_USER_INTERFACE : EFI_SECTION_VERSION;
    for (char C : String) {
      Out.push_back ((uint8_t) C);
      Out.push_back (0);
    }
    Out.push_back (0);
    Out.push_back (0);
    return Out;
  }
  if (Kind == "reset-vector") {
    // The processor starts 16 bytes below 4 GiB in real mode, with the code
    // segment based at 0xFFFF0000: a near jump there reaches the entry of
    // the image in front, which must lie in that last 64 KiB.  The section
    // fills up to the next 4 KiB boundary, so that a file ending in it can
    // end at the top of a volume.
    if (!Args.Words.empty ()) Fail (At, "reset-vector takes no words");
    if (!Data || !Context.BaseKnown) Fail (At, "a reset vector needs the volume's base address");
    if (!LastImageEntry) Fail (At, "a reset vector needs an image run in place in front of it in its file");
    uint64_t End = (*Data + 16 + 0xFFF) & ~0xFFFULL;
    Bytes Out (End - *Data, 0xF4);  // hlt, should anything land here
    uint64_t JumpAt = End - 16;
    Out[JumpAt - *Data] = 0xE9;
    uint16_t Displacement = (uint16_t) (*LastImageEntry - (JumpAt + 3));
    Out[JumpAt - *Data + 1] = (uint8_t) Displacement;
    Out[JumpAt - *Data + 2] = (uint8_t) (Displacement >> 8);
    ResetJumpAt = JumpAt;
    ResetTarget = *LastImageEntry;
    ResetNode = &At;
    *Type = EFI_SECTION_RAW;
    return Out;
  }
  if (Kind == "fv") {
    *Type = EFI_SECTION_FIRMWARE_VOLUME_IMAGE;
    return Volume (At, At.Children, Data, Context.BaseKnown);
  }
  if (Kind == "compression") {
    // Not compressed: the decompressor copies the sections out, so they
    // lie at an address nobody knows here.
    *Type = EFI_SECTION_COMPRESSION;
    FileContext Inner = Context;
    Inner.Xip = false;
    Bytes Body = Sections (At.Children, Inner, std::nullopt);
    Bytes Out (5, 0);
    Put<uint32_t> (Out, 0, (uint32_t) Body.size ());
    Out[4] = EFI_NOT_COMPRESSED;
    Out.insert (Out.end (), Body.begin (), Body.end ());
    return Out;
  }
  if (Kind == "guided") {
    if (Args.Words.empty ()) Fail (At, "guided takes a GUID");
    *Type = EFI_SECTION_GUID_DEFINED;
    Guid Definition = LookupGuid (At, Names, Args.Words[0]);
    uint16_t Attributes = 0;
    if (Has (Args, "processing-required")) Attributes |= EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
    if (Has (Args, "auth-status-valid")) Attributes |= EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
    // DataOffset counts from the section start, header included.
    Bytes Out (16 + 4, 0);
    std::memcpy (Out.data (), Definition.data (), 16);
    Put<uint16_t> (Out, 16, (uint16_t) (HeaderSize + Out.size ()));
    Put<uint16_t> (Out, 18, Attributes);
    Bytes Body = Sections (At.Children, Context, Plus (Data, Out.size ()));
    Out.insert (Out.end (), Body.begin (), Body.end ());
    return Out;
  }
  Fail (At, "unknown section kind " + Kind);
}

Bytes Builder::Section (const Node &At, const FileContext &Context, Address Base) {
  if (!At.Words.empty () && At.Words[0] != "fv") CheckKeywords (At.Children, {"break", "large", "section"});
  std::set<std::string> Broken = Breaks (At.Children);
  bool Large = Option (At.Children, "large") != nullptr;
  uint32_t HeaderSize = Large || Broken.count ("extended-size-small") ? 8 : 4;
  uint8_t Type = 0;
  Bytes Body = SectionBody (At, Context, Plus (Base, HeaderSize), HeaderSize, &Type);
  if (!Large && Body.size () + 4 >= 0xFFFFFF && HeaderSize == 4) {
    // Too big for a small header: write the body again where it now lies.
    HeaderSize = 8;
    Body = SectionBody (At, Context, Plus (Base, HeaderSize), HeaderSize, &Type);
  }
  Bytes Out = SectionHeader (At, Type, Body.size (), Large, Context.Ffs3, Broken);
  Out.insert (Out.end (), Body.begin (), Body.end ());
  return Out;
}

// The alignment an image section needs when it executes in place, and the
// address its data must be congruent to.
struct ImageNeed {
  uint64_t Alignment = 0;
  uint64_t Adjust = 0;  // TE: the data is Adjust bytes above an aligned base
};

Bytes Builder::Sections (const std::vector<Node> &Lines, const FileContext &Context, Address Base) {
  Bytes Out;
  for (const auto &L : Lines) {
    if (L.Keyword != "section") continue;
    while (Out.size () % 4) Out.push_back (0);

    // An image run in place must start at an address its sections'
    // alignment allows, and a volume inside a section where its alignment
    // asks: put a raw section in front to move it.
    ImageNeed Need;
    const std::string Kind = L.Words.empty () ? "" : L.Words[0];
    if (Context.Xip && (Kind == "pe32" || Kind == "te")) {
      if (!Base || !Context.BaseKnown) Fail (L, "execute in place needs the volume's base address");
      Node Args = L;
      Args.Words.erase (Args.Words.begin ());
      PeFile Pe = ReadPe (Input (L, OneWord (Args)), OneWord (Args));
      Need.Alignment = Pe.SectionAlignment;
      Need.Adjust = (Kind == "te") ? TeStrippedSize (Pe) - sizeof (EFI_TE_IMAGE_HEADER) : 0;
    } else if (Kind == "fv" && Base) {
      Need.Alignment = 16;
      if (const Node *A = Option (L.Children, "alignment")) Need.Alignment = ParseNumber (*A, OneWord (*A));
    }
    if (Need.Alignment > 1) {
      uint64_t Data = *Base + Out.size () + 4;
      uint64_t Gap = (Need.Alignment - ((Data - Need.Adjust) % Need.Alignment)) % Need.Alignment;
      if (Gap % 4) Fail (L, "cannot be aligned by whole section padding");
      if (Gap != 0 && Gap < 4) Gap += Need.Alignment;
      if (Gap != 0) {
        Bytes Pad (Gap, 0);
        Put24 (Pad.data (), (uint32_t) Gap);
        Pad[3] = EFI_SECTION_RAW;
        Out.insert (Out.end (), Pad.begin (), Pad.end ());
      }
    }
    Bytes S = Section (L, Context, Plus (Base, Out.size ()));
    Out.insert (Out.end (), S.begin (), S.end ());
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Files

uint8_t FileType (const Node &At, const std::string &Word) {
  static const std::pair<const char *, uint8_t> Types[] = {
      {"raw", EFI_FV_FILETYPE_RAW},
      {"freeform", EFI_FV_FILETYPE_FREEFORM},
      {"sec-core", EFI_FV_FILETYPE_SECURITY_CORE},
      {"pei-core", EFI_FV_FILETYPE_PEI_CORE},
      {"dxe-core", EFI_FV_FILETYPE_DXE_CORE},
      {"peim", EFI_FV_FILETYPE_PEIM},
      {"driver", EFI_FV_FILETYPE_DRIVER},
      {"combined-peim-driver", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
      {"application", EFI_FV_FILETYPE_APPLICATION},
      {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
      {"pad", EFI_FV_FILETYPE_FFS_PAD},
  };
  for (const auto &T : Types) {
    if (Word == T.first) return T.second;
  }
  return (uint8_t) ParseNumber (At, Word);
}

uint8_t FileState (const Node &At, const std::string &Word) {
  // The bits a writer sets, in order, to reach the state.
  static const std::pair<const char *, uint8_t> States[] = {
      {"erased", 0},
      {"construction", EFI_FILE_HEADER_CONSTRUCTION},
      {"header-valid", EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID},
      {"data-valid", EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID},
      {"marked-for-update",
       EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | EFI_FILE_MARKED_FOR_UPDATE},
      {"deleted", EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | EFI_FILE_DELETED},
      {"header-invalid", EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_HEADER_INVALID},
  };
  for (const auto &S : States) {
    if (Word == S.first) return S.second;
  }
  Fail (At, "unknown file state " + Word);
}

Bytes Builder::File (const Node &At, const FileContext &Outer, uint8_t AlignmentAttributes, Address Base) {
  if (At.Words.empty ()) Fail (At, "file type missing");
  CheckKeywords (At.Children, {"checksum", "fixed", "align", "state", "large", "xip", "break", "data", "data-hex",
                               "size", "section", "top"});
  LastImageEntry.reset ();
  uint8_t Type = FileType (At, At.Words[0]);
  Guid Name = {};
  if (At.Words.size () > 1) Name = LookupGuid (At, Names, At.Words[1]);
  std::set<std::string> Broken = Breaks (At.Children);
  FileContext Context = Outer;
  Context.Xip = Option (At.Children, "xip") != nullptr;
  bool ForceLarge = Option (At.Children, "large") != nullptr;
  bool DataChecksum = false;
  if (const Node *C = Option (At.Children, "checksum")) {
    const std::string &Kind = OneWord (*C);
    if (Kind != "data" && Kind != "fixed") Fail (*C, "checksum is data or fixed");
    DataChecksum = (Kind == "data");
  }
  uint8_t State = FileState (At, "data-valid");
  if (const Node *S = Option (At.Children, "state")) State = FileState (*S, OneWord (*S));

  auto Body = [&] (uint32_t HeaderSize) {
    if (const Node *D = Option (At.Children, "data")) return Input (*D, OneWord (*D));
    if (const Node *D = Option (At.Children, "data-hex")) return Hex (*D, OneWord (*D));
    if (const Node *D = Option (At.Children, "size")) {
      uint64_t Size = ParseNumber (*D, OneWord (*D));
      if (Size < HeaderSize) Fail (*D, "smaller than the file header");
      return Bytes (Size - HeaderSize, Context.ErasePolarity ? 0xFF : 0x00);
    }
    return Sections (At.Children, Context, Plus (Base, HeaderSize));
  };
  bool Large = ForceLarge;
  Bytes Data = Body (Large ? 32 : 24);
  if (!Large && Data.size () + 24 > 0xFFFFFF) {
    if (!Context.Ffs3) Fail (At, "file of 16 MiB or more in an FFS2 volume");
    Large = true;
    Data = Body (32);
  }

  Bytes H (Large ? sizeof (EFI_FFS_FILE_HEADER2) : sizeof (EFI_FFS_FILE_HEADER), 0);
  EFI_FFS_FILE_HEADER2 Header = {};
  std::memcpy (&Header.Name, Name.data (), 16);
  Header.Type = Type;
  Header.Attributes = AlignmentAttributes | (Large ? FFS_ATTRIB_LARGE_FILE : 0) | (DataChecksum ? FFS_ATTRIB_CHECKSUM : 0);
  if (Option (At.Children, "fixed")) Header.Attributes |= FFS_ATTRIB_FIXED;
  uint64_t Size = H.size () + Data.size ();
  if (Broken.count ("size-zero")) Size = 0;
  if (Broken.count ("size-past-end")) Size = Large ? 0xFFFFFFF0ULL : 0xFFFFF0;
  if (Large) {
    Header.ExtendedSize = Size;
  } else {
    Put24 (Header.Size, (uint32_t) Size);
  }
  std::memcpy (H.data (), &Header, H.size ());
  // Header checksum with State and the file checksum as 0, then the file
  // checksum, then the state.
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck)] = (uint8_t) (0x100 - Sum8 (H.data (), H.size ()));
  uint8_t FileSum = DataChecksum ? (uint8_t) (0x100 - Sum8 (Data.data (), Data.size ())) : FFS_FIXED_CHECKSUM;
  if (Broken.count ("header-checksum")) H[OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck)] ^= 0x5A;
  if (Broken.count ("file-checksum")) FileSum ^= 0x5A;
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = FileSum;
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, State)] = Context.ErasePolarity ? (uint8_t) ~State : State;
  H.insert (H.end (), Data.begin (), Data.end ());
  return H;
}

// ---------------------------------------------------------------------------
// Volumes

// FFS alignment attribute bits for a data alignment (a power of two).
uint8_t AlignmentAttributes (const Node &At, uint64_t Alignment) {
  static const uint64_t Small[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  for (uint8_t I = 0; I < 8; I++) {
    if (Small[I] == Alignment) return (uint8_t) (I << 3);
    if ((131072ULL << I) == Alignment) return (uint8_t) ((I << 3) | FFS_ATTRIB_DATA_ALIGNMENT_2);
  }
  Fail (At, "no file alignment attribute for " + std::to_string (Alignment));
}

// A pad file of Size bytes at Offset.  Its name is neither all-zero nor
// all-one bytes, which a reader could take for erased space.
Bytes PadFile (uint64_t Size, bool ErasePolarity, uint64_t Offset) {
  Bytes H (Size, ErasePolarity ? 0xFF : 0x00);
  EFI_FFS_FILE_HEADER Header = {};
  Header.Name = {0x50414446, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  std::memcpy (Header.Name.Data4, &Offset, sizeof (Header.Name.Data4));
  Header.Type = EFI_FV_FILETYPE_FFS_PAD;
  Put24 (Header.Size, (uint32_t) Size);
  std::memcpy (H.data (), &Header, sizeof (Header));
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck)] = (uint8_t) (0x100 - Sum8 (H.data (), sizeof (Header)));
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = FFS_FIXED_CHECKSUM;
  uint8_t State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  H[OFFSET_OF (EFI_FFS_FILE_HEADER, State)] = ErasePolarity ? (uint8_t) ~State : State;
  return H;
}

Bytes Builder::Volume (const Node &At, const std::vector<Node> &Lines, Address Base, bool BaseKnown) {
  bool Ffs3 = false;
  if (const Node *F = Option (Lines, "format")) {
    const std::string &Format = OneWord (*F);
    if (Format != "ffs2" && Format != "ffs3") Fail (*F, "format is ffs2 or ffs3");
    Ffs3 = (Format == "ffs3");
  }
  bool Polarity = true;
  if (const Node *P = Option (Lines, "erase-polarity")) Polarity = ParseNumber (*P, OneWord (*P)) != 0;
  uint64_t BlockSize = 0x1000;
  if (const Node *B = Option (Lines, "block-size")) BlockSize = ParseNumber (*B, OneWord (*B));
  CheckKeywords (Lines, {"format", "erase-polarity", "block-size", "size", "alignment", "weak-alignment", "attributes",
                         "name", "used-size", "base", "break", "truncate", "file"});
  if (const Node *B = Option (Lines, "base")) {
    Base = ParseNumber (*B, OneWord (*B));
    BaseKnown = true;
  }
  uint32_t Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_ENABLED_CAP |
                        EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_CAP | EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED;
  if (Polarity) Attributes |= EFI_FVB2_ERASE_POLARITY;
  uint64_t Alignment = 16;
  if (const Node *A = Option (Lines, "alignment")) Alignment = ParseNumber (*A, OneWord (*A));
  PowerOfTwoLog (At, Alignment);
  if (Option (Lines, "weak-alignment")) Attributes |= EFI_FVB2_WEAK_ALIGNMENT;
  if (const Node *A = Option (Lines, "attributes")) Attributes |= (uint32_t) ParseNumber (*A, OneWord (*A));
  std::set<std::string> Broken = Breaks (Lines);
  const Node *NameLine = Option (Lines, "name");
  bool UsedSize = Option (Lines, "used-size") != nullptr;
  uint8_t Erase = Polarity ? 0xFF : 0x00;

  // Header and its one-run block map; the extended header right behind it.
  const size_t HeaderLength = sizeof (EFI_FIRMWARE_VOLUME_HEADER) + sizeof (EFI_FV_BLOCK_MAP_ENTRY);
  Bytes Out (HeaderLength, 0);
  size_t ExtOffset = 0;
  if (NameLine || UsedSize) {
    ExtOffset = Out.size ();
    uint32_t ExtSize = sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER) +
                       (UsedSize ? sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) : 0);
    Out.resize (Out.size () + ExtSize, 0);
    if (NameLine) {
      Guid Name = LookupGuid (*NameLine, Names, OneWord (*NameLine));
      std::memcpy (Out.data () + ExtOffset, Name.data (), 16);
    }
    Put<uint32_t> (Out, ExtOffset + 16, Broken.count ("ext-header-past-end") ? 0x7FFFFFF0u : ExtSize);
    if (UsedSize) {
      Put<uint16_t> (Out, ExtOffset + 20, (uint16_t) sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE));
      Put<uint16_t> (Out, ExtOffset + 22, EFI_FV_EXT_TYPE_USED_SIZE_TYPE);
    }
  }

  FileContext Context = {Ffs3, Polarity, false, BaseKnown};
  for (const auto &L : Lines) {
    if (L.Keyword != "file") continue;
    while (Out.size () % 8) Out.push_back (Erase);
    uint8_t AlignBits = 0;
    if (const Node *A = Option (L.Children, "align")) {
      uint64_t Want = ParseNumber (*A, OneWord (*A));
      AlignBits = AlignmentAttributes (*A, Want);
      // File alignment counts from the volume start, so the volume itself
      // must be aligned at least as much.
      Alignment = std::max (Alignment, Want);
      // A pad file in front moves the data (behind a 24-byte header) onto
      // the alignment, counted from the volume start.
      uint64_t Gap = (Want - ((Out.size () + 24) % Want)) % Want;
      if (Gap != 0 && Gap < 24) Gap += Want;
      if (Gap != 0) {
        Bytes Pad = PadFile (Gap, Polarity, Out.size ());
        Out.insert (Out.end (), Pad.begin (), Pad.end ());
      }
    }
    Bytes F = File (L, Context, AlignBits, Plus (Base, Out.size ()));
    if (Option (L.Children, "top")) {
      // The file ends at the volume's end (the volume-top file, whose last
      // bytes are the reset vector).  What aligns inside it follows its
      // address, so it is written again where its size puts it until that
      // size settles; a pad file fills the space in front.
      const Node *S = Option (Lines, "size");
      if (!S) Fail (L, "a top file needs the volume's size");
      if (&L != &*std::find_if (Lines.rbegin (), Lines.rend (), [] (const Node &N) { return N.Keyword == "file"; }))
        Fail (L, "a top file must be the volume's last file");
      if (Option (L.Children, "align")) Fail (L, "a top file takes no alignment");
      uint64_t Length = ParseNumber (*S, OneWord (*S));
      uint64_t Start = 0;
      for (int Turn = 0;; Turn++) {
        if (F.size () > Length || Length - F.size () < Out.size ()) Fail (L, "the top file does not fit in the volume");
        Start = Length - F.size ();
        Bytes Placed = File (L, Context, AlignBits, Plus (Base, Start));
        bool Settled = Placed.size () == F.size ();
        F = std::move (Placed);
        if (Settled) break;
        if (Turn == 8) Fail (L, "the top file's size does not settle");
      }
      uint64_t Gap = Start - Out.size ();
      if (Start % 8 != 0 || (Gap != 0 && Gap < sizeof (EFI_FFS_FILE_HEADER))) {
        Fail (L, "no room for a pad file in front of the top file");
      }
      if (Gap != 0) {
        Bytes Pad = PadFile (Gap, Polarity, Out.size ());
        Out.insert (Out.end (), Pad.begin (), Pad.end ());
      }
    }
    Out.insert (Out.end (), F.begin (), F.end ());
  }
  while (Out.size () % 8) Out.push_back (Erase);
  uint64_t Used = Out.size ();

  uint64_t Length = (Used + BlockSize - 1) / BlockSize * BlockSize;
  if (const Node *S = Option (Lines, "size")) {
    Length = ParseNumber (*S, OneWord (*S));
    if (Length < Used) Fail (*S, "volume contents need " + std::to_string (Used) + " bytes");
    if (Length % BlockSize) Fail (*S, "size is not a whole number of blocks");
  }
  Out.resize (Length, Erase);

  Attributes |= (uint32_t) (PowerOfTwoLog (At, Alignment) << EFI_FVB2_ALIGNMENT_SHIFT);
  EFI_FIRMWARE_VOLUME_HEADER Header = {};
  std::memcpy (&Header.FileSystemGuid, Ffs3 ? &gEfiFirmwareFileSystem3Guid : &gEfiFirmwareFileSystem2Guid, 16);
  Header.FvLength = Broken.count ("length-past-end") ? Length + 0x10000 : Length;
  Header.Signature = Broken.count ("signature") ? SIGNATURE_32 ('_', 'F', 'V', 'X') : EFI_FVH_SIGNATURE;
  Header.Attributes = Attributes;
  Header.HeaderLength = (uint16_t) HeaderLength;
  Header.ExtHeaderOffset = (uint16_t) ExtOffset;
  Header.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0] = {(uint32_t) (Length / BlockSize), (uint32_t) BlockSize};
  std::memcpy (Out.data (), &Header, sizeof (Header));
  Put<EFI_FV_BLOCK_MAP_ENTRY> (Out, sizeof (Header), {0, 0});
  if (UsedSize) Put<uint32_t> (Out, ExtOffset + 24, Broken.count ("used-size-past-end") ? (uint32_t) Length + 0x1000 : (uint32_t) Used);
  uint16_t Sum = 0;
  for (size_t I = 0; I < HeaderLength; I += 2) Sum = (uint16_t) (Sum + (Out[I] | (Out[I + 1] << 8)));
  uint16_t Checksum = (uint16_t) (0x10000 - Sum);
  if (Broken.count ("header-checksum")) Checksum ^= 0x5A5A;
  Put<uint16_t> (Out, OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Checksum), Checksum);

  if (const Node *T = Option (Lines, "truncate")) {
    uint64_t Keep = ParseNumber (*T, OneWord (*T));
    if (Keep < Out.size ()) Out.resize (Keep);
  }
  return Out;
}

constexpr uint64_t kFourGb = 0x100000000ULL;
constexpr uint64_t kResetVectorAddress = kFourGb - 16;
constexpr uint64_t kResetSegmentBase = kFourGb - 0x10000;
// QEMU maps a -bios file of whole 64 KiB units; its flash devices take at
// most 8 MiB.
constexpr uint64_t kFlashUnit = 0x10000;
constexpr uint64_t kFlashMax = 8ULL << 20;

// A flash image: its volumes at the addresses their "base" lines give,
// erased bytes between them.  It ends at 4 GiB unless a "base" line says
// where it starts.
Bytes BuildFlash (Builder &B, const Node &Flash) {
  CheckKeywords (Flash.Children, {"size", "base", "volume"});
  const Node *S = Option (Flash.Children, "size");
  if (!S) Fail (Flash, "a flash image needs its size");
  uint64_t Size = ParseNumber (*S, OneWord (*S));
  if (Size == 0 || Size % kFlashUnit != 0 || Size > kFlashMax) {
    Fail (*S, "a flash image is a whole number of 64 KiB units, at most 8 MiB");
  }
  uint64_t Base = kFourGb - Size;
  if (const Node *A = Option (Flash.Children, "base")) Base = ParseNumber (*A, OneWord (*A));
  Bytes Out (Size, 0xFF);
  std::vector<std::pair<uint64_t, uint64_t>> Taken;  // [start, end) offsets
  for (const auto &V : Flash.Children) {
    if (V.Keyword != "volume") continue;
    const Node *At = Option (V.Children, "base");
    if (!At) Fail (V, "a volume in a flash image needs its base");
    uint64_t VolumeBase = ParseNumber (*At, OneWord (*At));
    if (VolumeBase < Base || VolumeBase - Base >= Size) Fail (*At, "the volume's base is outside the flash image");
    Bytes Volume = B.Volume (V, V.Children, VolumeBase, true);
    uint64_t Offset = VolumeBase - Base;
    if (Volume.size () > Size - Offset) Fail (V, "the volume runs past the end of the flash image");
    for (const auto &[Start, End] : Taken) {
      if (Offset < End && Start < Offset + Volume.size ()) Fail (V, "the volume overlaps another one");
    }
    Taken.push_back ({Offset, Offset + Volume.size ()});
    std::copy (Volume.begin (), Volume.end (), Out.begin () + (std::ptrdiff_t) Offset);
  }
  if (Taken.empty ()) Fail (Flash, "a flash image needs a volume");
  return Out;
}

}  // namespace

std::vector<uint8_t> BuildManifest (const std::vector<Node> &Manifest, const BuildOptions &Options) {
  Builder B (Options);
  const Node *Volume = nullptr;
  const Node *Flash = nullptr;
  for (const auto &N : Manifest) {
    if (N.Keyword == "guid") {
      if (N.Words.size () != 2) Fail (N, "guid takes a name and a value");
      Guid Value;
      if (!ParseGuid (N.Words[1], &Value)) Fail (N, "not a GUID: " + N.Words[1]);
      B.Names[N.Words[0]] = Value;
    } else if (N.Keyword == "volume" || N.Keyword == "flash") {
      if (Volume || Flash) Fail (N, "one volume or flash image per manifest");
      (N.Keyword == "volume" ? Volume : Flash) = &N;
    } else {
      Fail (N, "expected guid, volume or flash");
    }
  }
  if (!Volume && !Flash) throw BuildError ("the manifest has no volume");
  // Offsets count from the volume start until a "base" line says where it
  // lies.
  Bytes Out = Flash ? BuildFlash (B, *Flash) : B.Volume (*Volume, Volume->Children, 0, false);
  if (B.ResetJumpAt) {
    if (*B.ResetJumpAt != kResetVectorAddress) {
      Fail (*B.ResetNode, "the reset vector does not lie 16 bytes below 4 GiB");
    }
    if (*B.ResetTarget < kResetSegmentBase || *B.ResetTarget >= kResetVectorAddress) {
      Fail (*B.ResetNode, "the image entry is outside the last 64 KiB below 4 GiB, which the reset jump reaches");
    }
  }
  return Out;
}

std::vector<uint8_t> BuildFromText (const std::string &ManifestText, const BuildOptions &Options) {
  return BuildManifest (ParseManifest (ManifestText), Options);
}

bool TryBuild (const std::string &ManifestText, const BuildOptions &Options, std::vector<uint8_t> *Volume,
               std::string *Error) {
  try {
    *Volume = BuildFromText (ManifestText, Options);
    return true;
  } catch (const BuildError &E) {
    *Error = E.what ();
    return false;
  }
}

}  // namespace fvbuild
