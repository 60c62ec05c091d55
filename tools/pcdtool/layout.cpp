// Lays out configuration database images.  The image is built in two
// passes: every token's parts are gathered first (value bytes, strings,
// heads), then the tables are placed and the offsets written.
#include "tools/pcdtool/layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "pcd/database.h"
#include "tools/fvbuild/manifest.h"

namespace pcdtool {
namespace {

using fvbuild::Fail;
using fvbuild::Guid;
using fvbuild::Node;
using fvbuild::ParseNumber;

using Bytes = std::vector<uint8_t>;

// The Put helpers write little-endian and drop the bits above their width. They never grow the
// buffer, so B must already reach past At.
void Put16 (Bytes &B, size_t At, uint64_t V) { B[At] = uint8_t (V), B[At + 1] = uint8_t (V >> 8); }
void Put32 (Bytes &B, size_t At, uint64_t V) { for (int I = 0; I < 4; I++) B[At + I] = uint8_t (V >> (8 * I)); }
void Put64 (Bytes &B, size_t At, uint64_t V) { for (int I = 0; I < 8; I++) B[At + I] = uint8_t (V >> (8 * I)); }
void Append (Bytes &B, const void *Data, size_t Size) {
  // An empty vector may hand over a null pointer, so a zero size returns before any pointer
  // arithmetic.
  if (Size != 0) B.insert (B.end (), (const uint8_t *) Data, (const uint8_t *) Data + Size);
}

// The low Size bytes of Value, least significant first: Little (0x0102, 2) gives 02 01.
Bytes Little (uint64_t Value, size_t Size) {
  Bytes Out (Size);
  for (size_t I = 0; I < Size; I++) Out[I] = uint8_t (Value >> (8 * I));
  return Out;
}

// White space is dropped before the digits are paired, so "A1 A2" and "A1A2" both give two bytes,
// and the error for an odd count refers to digits alone.
Bytes Hex (const Node &At, const std::string &Text) {
  std::string Digits;
  for (char C : Text) if (!std::isspace ((unsigned char) C)) Digits += C;
  if (Digits.size () % 2 != 0) Fail (At, "odd number of hex digits in \"" + Text + "\"");
  Bytes Out;
  for (size_t I = 0; I < Digits.size (); I += 2) {
    Out.push_back (uint8_t (std::stoul (Digits.substr (I, 2), nullptr, 16)));
  }
  return Out;
}

// Data keeps the value in the data area. String and HiiString keep text in the string table and a
// 4-byte offset to it in the data area. Vpd stores only an offset, and both Hii kinds put a
// variable head in front of the default.
enum class Storage { Data, String, Vpd, Hii, HiiString };

// One manifest line. ParseToken fills everything down to Lock; LayOut then sets the three
// positions at the end and reads them back when it writes the descriptors and the SKU records.
struct Token {
  unsigned Number = 0;  // global
  std::string Space, Name;
  Guid SpaceGuid{};
  size_t Datum = 0;       // 1, 2, 4, 8; 0 for a buffer
  bool Boolean = false;
  // The bytes reserved for a buffer, however short its current value is. It stays 0 for tokens
  // with a numeric datum.
  uint16_t Maximum = 0;   // buffers
  Bytes Value;            // default value (buffers: current contents)
  Storage Kind = Storage::Data;
  // The token's bytes lie past the stored image and exist only as a count in the header, so the
  // value has to be zero.
  bool Tail = false;
  std::optional<uint32_t> Ex;
  uint32_t VpdOffset = 0;
  std::u16string VarName;
  Guid VarGuid{};
  uint16_t VarOffset = 0;
  uint32_t Attributes = 0;
  bool Lock = false;
  // Where the layout put it.
  uint32_t Offset = 0, DefaultAt = 0, StringAt = 0;
};

struct Parsed {
  fvbuild::GuidNames Guids;
  std::vector<uint64_t> Skus;
};

// Returns 0 for buffers and for unknown words alike; Typed in ParseToken tells the two apart.
size_t WidthOf (const std::string &Kind) {
  if (Kind == "bool" || Kind == "uint8") return 1;
  if (Kind == "uint16") return 2;
  if (Kind == "uint32") return 4;
  if (Kind == "uint64") return 8;
  return 0;
}

// A value of the token's type from Word (numbers, TRUE/FALSE, hex or text).
Bytes ValueOf (const Node &At, const Token &T, bool Text, const std::string &Word) {
  if (T.Datum != 0) {
    uint64_t V = Word == "TRUE" ? 1 : Word == "FALSE" ? 0 : ParseNumber (At, Word);
    // Any bit left above the width is an error: 0x100 >> 8 is 1, so 0x100 does not fit a uint8.
    // Eight-byte tokens skip the test because shifting a 64-bit value by 64 is undefined.
    if (T.Datum < 8 && V >> (8 * T.Datum) != 0) Fail (At, "value " + Word + " does not fit the token");
    return Little (V, T.Datum);
  }
  Bytes B;
  if (Text) {
    B.assign (Word.begin (), Word.end ());
    // The terminating zero is part of the value and counts against the maximum: "hello" needs 6
    // bytes.
    B.push_back (0);
  } else {
    B = Hex (At, Word);
  }
  if (B.size () > T.Maximum) Fail (At, "value longer than the token's maximum size");
  return B;
}

// The NV-store default buffer of a "nvdefaults" token.
Bytes NvDefaults (const Node &At, const Parsed &P) {
  // The result is a 16-byte header, a first section with the "default" entries and the whole
  // store, one section of patches for each "delta" line, and an end marker. Later gathers the
  // delta sections because the first section can only be closed once all lines are read.
  Bytes Store, FirstEntries;
  std::vector<Bytes> Later;
  auto Entry = [&] (const Node &N) {
    if (N.Words.size () < 2) Fail (N, "needs SKU and default id");
    // An entry is 16 bytes: the SKU id in the first 8, the default id in the next 2, and zeros
    // after that.
    Bytes E (16, 0);
    Put64 (E, 0, ParseNumber (N, N.Words[0]));
    Put16 (E, 8, ParseNumber (N, N.Words[1]));
    return E;
  };
  for (const Node &N : At.Children) {
    if (N.Keyword == "store") {
      if (N.Words.size () != 2) Fail (N, "store GUID SIZE");
      Guid G = fvbuild::LookupGuid (N, P.Guids, N.Words[0]);
      uint64_t Size = ParseNumber (N, N.Words[1]);
      // The GUID takes 16 bytes and the size field written behind it 4, so 20 is the smallest
      // store.
      if (Size < 20) Fail (N, "a store holds its GUID and size");
      Store.assign (Size, 0);
      std::memcpy (Store.data (), G.data (), 16);
      Put32 (Store, 16, Size);
    } else if (N.Keyword == "default") {
      // All "default" entries share the first section, as each of them names the store without
      // patches.
      Bytes E = Entry (N);
      Append (FirstEntries, E.data (), E.size ());
    } else if (N.Keyword == "delta") {
      Bytes Section = Entry (N);
      Bytes Patches;
      for (size_t I = 2; I < N.Words.size (); I++) {
        size_t Colon = N.Words[I].find (':');
        if (Colon == std::string::npos) Fail (N, "patches are OFFSET:BYTE");
        uint64_t Offset = ParseNumber (N, N.Words[I].substr (0, Colon));
        uint64_t Byte = ParseNumber (N, N.Words[I].substr (Colon + 1));
        // Offsets are checked against the store read so far, so the "store" line has to come
        // before a delta with patches; with no store yet, every offset is refused.
        if (Offset >= Store.size () || Byte > 0xFF) Fail (N, "patch outside the store");
        // A patch packs the store offset into the low 24 bits and the new byte into the top 8:
        // 20:0xAA becomes 0xAA000014.
        Bytes W = Little (Offset | (Byte << 24), 4);
        Append (Patches, W.data (), 4);
      }
      Bytes S (8, 0);
      // The second field covers itself and the entry, 4 + 16 = 20, which tells a reader where the
      // patches start. The first field is the whole section: with two patches 8 + 16 + 8 = 32.
      Put32 (S, 4, 4 + Section.size ());
      Append (S, Section.data (), Section.size ());
      Append (S, Patches.data (), Patches.size ());
      Put32 (S, 0, S.size ());
      Later.push_back (S);
    } else {
      Fail (N, "unknown line " + N.Keyword);
    }
  }
  if (Store.empty ()) Fail (At, "nvdefaults needs a store");
  Bytes Out (16, 0);
  Bytes First (8, 0);
  Put32 (First, 4, 4 + FirstEntries.size ());
  Append (First, FirstEntries.data (), FirstEntries.size ());
  Append (First, Store.data (), Store.size ());
  Put32 (First, 0, First.size ());
  auto Add = [&] (const Bytes &S) {
    // Sections start on 8-byte boundaries, but their length fields hold the unpadded size, so a
    // reader has to round up to reach the next one.
    Out.resize ((Out.size () + 7) & ~size_t (7), 0);
    Append (Out, S.data (), S.size ());
  };
  Add (First);
  for (const Bytes &S : Later) Add (S);
  Out.resize ((Out.size () + 7) & ~size_t (7), 0);
  Bytes End = Little (PCD_NV_DEFAULT_LIST_END, 4);
  Append (Out, End.data (), 4);
  // The total includes the end marker. With a 32-byte store, one default and deltas of two patches
  // and one, the sections start at 16, 72 and 104, the marker lies at 136 and the total is 140.
  Put32 (Out, 4, Out.size ());
  return Out;
}

// Reads the words from left to right: number, space, name, an optional storage prefix, the kind
// with its arguments, then options in any order. Whether the number is the expected one is for
// Build to check.
Token ParseToken (const Node &N, const Parsed &P) {
  const auto &W = N.Words;
  if (W.size () < 4) Fail (N, "token NUMBER SPACE NAME KIND ...");
  Token T;
  T.Number = unsigned (ParseNumber (N, W[0]));
  T.Space = W[1];
  T.SpaceGuid = fvbuild::LookupGuid (N, P.Guids, W[1]);
  T.Name = W[2];
  size_t I = 3;
  // Every argument after the name is taken through here, so a line that stops short gives a
  // manifest error instead of reading past the words.
  auto Next = [&] () -> const std::string & {
    if (I >= W.size ()) Fail (N, "token line ends early");
    return W[I++];
  };
  std::string Kind = Next ();
  if (Kind == "vpd") T.Kind = Storage::Vpd;
  if (Kind == "hii") T.Kind = Storage::Hii;
  // "vpd" and "hii" are prefixes that say where the value lives; the word after them is the real
  // kind.
  if (Kind == "vpd" || Kind == "hii") Kind = Next ();
  auto Typed = [&] (const std::string &K, bool HasValue) {
    T.Datum = WidthOf (K);
    T.Boolean = K == "bool";
    bool Text = K == "string" || K == "nvdefaults";
    if (T.Datum == 0) {
      if (K != "buffer" && K != "string" && K != "nvdefaults") Fail (N, "unknown kind " + K);
      T.Maximum = uint16_t (ParseNumber (N, Next ()));
      // The text kind combines with the prefix already seen: hii turns into HiiString, no prefix
      // into String, and vpd stays Vpd.
      if (K == "string") T.Kind = T.Kind == Storage::Hii ? Storage::HiiString : T.Kind == Storage::Data ? Storage::String : T.Kind;
    }
    if (K == "nvdefaults") {
      T.Value = NvDefaults (N, P);
      if (T.Value.size () > T.Maximum) Fail (N, "the default buffer is larger than the token's maximum");
    } else if (HasValue) {
      T.Value = ValueOf (N, T, Text, Next ());
    } else {
      // A VPD token has no value in the manifest, only an offset, so it gets zeros of its full
      // size.
      T.Value.assign (T.Datum != 0 ? T.Datum : T.Maximum, 0);
    }
  };
  Typed (Kind, T.Kind != Storage::Vpd);
  if (T.Kind == Storage::Vpd) T.VpdOffset = uint32_t (ParseNumber (N, Next ()));
  while (I < W.size ()) {
    std::string Option = Next ();
    if (Option == "ex") {
      T.Ex = uint32_t (ParseNumber (N, Next ()));
    } else if (Option == "tail") {
      // "var" is accepted for HII tokens only; on other tokens it falls through to the unknown
      // option error.
      T.Tail = true;
    } else if (Option == "var" && (T.Kind == Storage::Hii || T.Kind == Storage::HiiString)) {
      std::string Name = Next ();
      T.VarName.assign (Name.begin (), Name.end ());
      T.VarGuid = fvbuild::LookupGuid (N, P.Guids, Next ());
      T.VarOffset = uint16_t (ParseNumber (N, Next ()));
    } else if (Option == "attributes") {
      T.Attributes = uint32_t (ParseNumber (N, Next ()));
    } else if (Option == "lock") {
      T.Lock = true;
    } else {
      Fail (N, "unknown token option " + Option);
    }
  }
  if ((T.Kind == Storage::Hii || T.Kind == Storage::HiiString) && T.VarName.empty ()) Fail (N, "hii token without var");
  // Tail bytes are not stored, so a value other than zero would be lost. Tokens that need an
  // offset or a head in the data area cannot go there either.
  if (T.Tail && (T.Kind != Storage::Data || std::any_of (T.Value.begin (), T.Value.end (), [] (uint8_t B) { return B; }))) {
    Fail (N, "only a zero data value can live in the tail");
  }
  return T;
}

// One image of Tokens (numbered from First + 1), with the SKU records.
Bytes LayOut (const Node &At, std::vector<Token> &Tokens, unsigned First, bool Names, const Parsed &P,
              const std::map<uint64_t, std::vector<std::pair<unsigned, Bytes>>> &SkuValues) {
  // GUID table: Ex token spaces and HII variable GUIDs, in first use.
  std::vector<Guid> Guids;
  // Returns the index of G, adding it on first use. The loop below registers every GUID before the
  // table is sized; the later calls for heads and the Ex map then only look indices up. A GUID
  // first added there would have no room in the image.
  auto GuidIndex = [&] (const Guid &G) {
    auto It = std::find (Guids.begin (), Guids.end (), G);
    if (It != Guids.end ()) return uint16_t (It - Guids.begin ());
    Guids.push_back (G);
    return uint16_t (Guids.size () - 1);
  };
  for (const Token &T : Tokens) {
    if (T.Ex) GuidIndex (T.SpaceGuid);
    if (T.Kind == Storage::Hii || T.Kind == Storage::HiiString) GuidIndex (T.VarGuid);
  }
  size_t ExCount = std::count_if (Tokens.begin (), Tokens.end (), [] (const Token &T) { return bool (T.Ex); });
  size_t Buffers = std::count_if (Tokens.begin (), Tokens.end (), [] (const Token &T) { return T.Datum == 0; });

  // The string table, built first at its own offsets.
  Bytes Strings;
  std::map<std::string, uint32_t> Interned;
  // Equal names share one copy, so a token space used by many tokens is stored once. The offsets
  // returned count from the start of the string table.
  auto Text = [&] (const std::string &S) {
    auto It = Interned.find (S);
    if (It != Interned.end ()) return It->second;
    uint32_t At = uint32_t (Strings.size ());
    Append (Strings, S.c_str (), S.size () + 1);
    Interned[S] = At;
    return At;
  };
  auto Wide = [&] (const std::u16string &S) {
    // A wide name starts at an even offset within the table, which is enough because the table
    // itself is placed on an 8-byte boundary.
    Strings.resize ((Strings.size () + 1) & ~size_t (1), 0);
    uint32_t At = uint32_t (Strings.size ());
    for (char16_t C : S) Append (Strings, &C, 2);
    Strings.push_back (0), Strings.push_back (0);
    return At;
  };
  // Reserves the token's full size and not just the current text, so a longer value, such as one
  // from a SKU record, can be written in place.
  auto Room = [&] (const Bytes &Value, size_t Size) {
    uint32_t At = uint32_t (Strings.size ());
    Bytes Padded = Value;
    Padded.resize (Size, 0);
    Append (Strings, Padded.data (), Padded.size ());
    return At;
  };
  for (Token &T : Tokens) {
    size_t Size = T.Datum != 0 ? T.Datum : T.Maximum;
    if (T.Kind == Storage::String) T.StringAt = Room (T.Value, Size);
    if (T.Kind == Storage::HiiString) T.StringAt = Room (T.Value, Size);
    if (T.Kind == Storage::Hii || T.Kind == Storage::HiiString) T.DefaultAt = Wide (T.VarName);  // name, for now
  }
  std::vector<std::pair<uint32_t, uint32_t>> NameRows;
  if (Names) {
    for (const Token &T : Tokens) NameRows.push_back ({Text (T.Space), Text (T.Name)});
  }

  // Fixed tables after the header, then the data area, then the strings.
  size_t TokenTable = sizeof (PcdDatabaseHeader);
  size_t ExMap = TokenTable + 4 * Tokens.size ();
  size_t GuidTable = ExMap + 8 * ExCount;
  size_t SizeTable = GuidTable + 16 * Guids.size ();
  size_t SkuList = SizeTable + 4 * Buffers;
  size_t NameTable = SkuList + 8 + 8 * P.Skus.size ();
  size_t Data = NameTable + (Names ? 8 * Tokens.size () : 0);
  Bytes Area;
  for (Token &T : Tokens) {
    // Tail offsets start at the end of the image, which is not known until the strings are placed;
    // a loop further down sets them.
    if (T.Tail) continue;
    T.Offset = uint32_t (Data + Area.size ());
    size_t Size = T.Datum != 0 ? T.Datum : T.Maximum;
    switch (T.Kind) {
      case Storage::Data: {
        Bytes V = T.Value;
        V.resize (Size, 0);
        Append (Area, V.data (), V.size ());
        break;
      }
      case Storage::String: {
        Bytes Off = Little (T.StringAt, 4);
        Append (Area, Off.data (), 4);
        break;
      }
      case Storage::Vpd: {
        Bytes Off = Little (T.VpdOffset, 4);
        Append (Area, Off.data (), 4);
        break;
      }
      case Storage::Hii:
      case Storage::HiiString: {
        uint32_t NameAt = T.DefaultAt;
        // Room for the head is made first, so that T.Offset names the head and the default's own
        // position is known before the head is written.
        Area.resize (Area.size () + sizeof (HiiVariableHead), 0);
        // The default follows its head: the value, or a string offset.
        T.DefaultAt = uint32_t (Data + Area.size ());
        Bytes V = T.Kind == Storage::Hii ? T.Value : Little (T.StringAt, 4);
        if (T.Kind == Storage::Hii) V.resize (Size, 0);
        Append (Area, V.data (), V.size ());
        Bytes Head (sizeof (HiiVariableHead), 0);
        Put32 (Head, 0, NameAt);
        Put32 (Head, 4, T.DefaultAt);
        Put16 (Head, 8, GuidIndex (T.VarGuid));
        Put16 (Head, 10, T.VarOffset);
        Put32 (Head, 12, T.Attributes);
        Put16 (Head, 16, T.Lock ? PCD_HII_PROPERTY_LOCK : 0);
        // The head is addressed through Area.data () anew because the Append above may have moved
        // the buffer.
        std::memcpy (Area.data () + (T.Offset - Data), Head.data (), Head.size ());
        break;
      }
    }
  }
  // The string table starts 8-aligned, so the UCS-2 names in it are
  // aligned wherever the image is.
  Area.resize (((Data + Area.size () + 7) & ~size_t (7)) - Data, 0);
  size_t StringsOffset = Data + Area.size ();
  size_t Length = StringsOffset + Strings.size ();
  size_t Tail = 0;
  for (Token &T : Tokens) {
    if (!T.Tail) continue;
    // These offsets begin at Length, past the last stored byte, in the zeroed part of the run-time
    // copy.
    T.Offset = uint32_t (Length + Tail);
    Tail += T.Datum != 0 ? T.Datum : T.Maximum;
  }
  if (Length + Tail > 0x00EFFFFF) Fail (At, "image too large for the token offsets");

  Bytes Image (Length, 0);
  std::memcpy (Image.data (), &gPcdDataBaseSignatureGuid, 16);
  Put32 (Image, 16, PCD_DATABASE_FORMAT_VERSION);
  // Length covers the image without its SKU records. The field at 32, which includes them, is
  // filled in at the very end.
  Put32 (Image, 20, Length);
  Put32 (Image, 36, Tail);
  Put32 (Image, 40, TokenTable);
  Put32 (Image, 44, ExMap);
  Put32 (Image, 48, GuidTable);
  Put32 (Image, 52, StringsOffset);
  Put32 (Image, 56, SizeTable);
  Put32 (Image, 60, SkuList);
  Put32 (Image, 64, Names ? NameTable : 0);
  Put16 (Image, 68, Tokens.size ());
  Put16 (Image, 70, ExCount);
  Put16 (Image, 72, Guids.size ());
  size_t ExAt = ExMap, SizeAt = SizeTable;
  for (size_t I = 0; I < Tokens.size (); I++) {
    const Token &T = Tokens[I];
    // One word holds the offset, the datum size, the boolean bit and the storage class. A uint32
    // data token at 0x170 becomes 0x04000170; buffers have datum 0.
    uint32_t Ltn = T.Offset | uint32_t (T.Datum << PCD_DATUM_TYPE_SHIFT) | (T.Boolean ? PCD_DATUM_TYPE_BOOL : 0);
    switch (T.Kind) {
      case Storage::String: Ltn |= PCD_TYPE_STRING; break;
      case Storage::Vpd: Ltn |= PCD_TYPE_VPD; break;
      case Storage::Hii: Ltn |= PCD_TYPE_HII; break;
      case Storage::HiiString: Ltn |= PCD_TYPE_HII | PCD_TYPE_STRING; break;
      case Storage::Data: break;
    }
    Put32 (Image, TokenTable + 4 * I, Ltn);
    if (T.Ex) {
      Put32 (Image, ExAt, *T.Ex);
      // Build has made sure that T.Number is First + I + 1. In the first image that is also the
      // local number; in a DXE image after 14 PEI tokens, its second token is recorded as 16, not
      // 2.
      Put16 (Image, ExAt + 4, First == 0 ? I + 1 : T.Number);
      Put16 (Image, ExAt + 6, GuidIndex (T.SpaceGuid));
      ExAt += 8;
    }
    if (T.Datum == 0) {
      Put16 (Image, SizeAt, T.Maximum);
      // Size entries exist for buffers only, in token order, as maximum and current size. A VPD
      // buffer counts as full, since its contents are not in this image.
      Put16 (Image, SizeAt + 2, T.Kind == Storage::Vpd ? T.Maximum : T.Value.size ());
      SizeAt += 4;
    }
    if (Names) {
      Put32 (Image, NameTable + 8 * I, NameRows[I].first);
      Put32 (Image, NameTable + 8 * I + 4, NameRows[I].second);
    }
  }
  for (size_t I = 0; I < Guids.size (); I++) std::memcpy (Image.data () + GuidTable + 16 * I, Guids[I].data (), 16);
  Put64 (Image, SkuList, P.Skus.size ());
  for (size_t I = 0; I < P.Skus.size (); I++) Put64 (Image, SkuList + 8 + 8 * I, P.Skus[I]);
  std::copy (Area.begin (), Area.end (), Image.begin () + Data);
  std::copy (Strings.begin (), Strings.end (), Image.begin () + StringsOffset);

  // SKU records: the bytes each SKU's values change, and the current sizes
  // of its buffers.
  Bytes Out = Image;
  for (const auto &[Sku, Values] : SkuValues) {
    // Every SKU starts again from the default image, so its record holds its own differences and
    // none from another SKU.
    Bytes Changed = Image;
    for (const auto &[Number, Value] : Values) {
      const Token &T = Tokens[Number - First - 1];
      // The place of the value's bytes by storage class: the data area, the default behind an HII
      // head, or the string table. Build turns away VPD and tail tokens, so those do not get here.
      size_t At = T.Kind == Storage::Data ? T.Offset : T.Kind == Storage::Hii ? T.DefaultAt : StringsOffset + T.StringAt;
      Bytes V = Value;
      if (T.Datum == 0) {
        // Padding with zeros wipes what is left of a longer default: "sku" over "hello" must also
        // clear the final "o".
        V.resize (T.Maximum, 0);
        size_t Entry = SizeTable;
        // Counts the buffers before this token to find its size entry, because the size table
        // skips all other tokens.
        for (size_t J = 0; J + First + 1 < Number; J++) if (Tokens[J].Datum == 0) Entry += 4;
        Put16 (Changed, Entry + 2, Value.size ());
      }
      std::copy (V.begin (), V.end (), Changed.begin () + At);
    }
    Bytes Record (20, 0);
    Put64 (Record, 0, Sku);
    for (size_t I = 0; I < Image.size (); I++) {
      if (Changed[I] != Image[I]) {
        // One patch for each changed byte, with the image offset in the low 24 bits and the new
        // byte on top. The size limit checked earlier keeps the offset within 24 bits. Going from
        // 0x789ABCDE to 0x01020304 gives four patches.
        Bytes W = Little (uint32_t (I) | (uint32_t (Changed[I]) << 24), 4);
        Append (Record, W.data (), 4);
      }
    }
    // The length counts the 20-byte head and the patches but not the padding. Bytes 8 to 15 of the
    // head stay zero.
    Put32 (Record, 16, Record.size ());
    Out.resize ((Out.size () + 7) & ~size_t (7), 0);
    Append (Out, Record.data (), Record.size ());
  }
  // Written into Out after all records are built, so the field never shows up as a difference in a
  // patch.
  Put32 (Out, 32, Out.size ());
  return Out;
}

}  // namespace

Images Build (const std::string &Text) {
  std::vector<Node> Manifest = fvbuild::ParseManifest (Text);
  Parsed P;
  // GUIDs and SKUs are collected before any image is read, so an image may use names declared
  // further down.
  for (const Node &N : Manifest) {
    if (N.Keyword == "guid") {
      fvbuild::Guid G;
      if (N.Words.size () != 2 || !fvbuild::ParseGuid (N.Words[1], &G)) Fail (N, "guid NAME VALUE");
      P.Guids[N.Words[0]] = G;
    } else if (N.Keyword == "skus") {
      for (const std::string &W : N.Words) P.Skus.push_back (ParseNumber (N, W));
    }
  }
  Images Out;
  // The number of tokens in the images before this one. A global number N is entry N - First - 1
  // of Tokens.
  unsigned First = 0;
  bool SawPei = false, SawDxe = false;
  for (const Node &N : Manifest) {
    if (N.Keyword == "guid" || N.Keyword == "skus") continue;
    if (N.Keyword != "image" || N.Words.size () != 1 || (N.Words[0] != "pei" && N.Words[0] != "dxe")) {
      Fail (N, "expected guid, skus or image pei|dxe");
    }
    bool Pei = N.Words[0] == "pei";
    if ((Pei && (SawPei || SawDxe)) || (!Pei && SawDxe)) Fail (N, "one pei image, then one dxe image");
    (Pei ? SawPei : SawDxe) = true;
    std::vector<Token> Tokens;
    bool Names = false;
    std::map<uint64_t, std::vector<std::pair<unsigned, Bytes>>> SkuValues;
    for (const Node &C : N.Children) {
      if (C.Keyword == "names") {
        Names = true;
      } else if (C.Keyword == "token") {
        Token T = ParseToken (C, P);
        // Numbers must run without gaps, because the token table is indexed by position and stores
        // no numbers.
        if (T.Number != First + Tokens.size () + 1) {
          Fail (C, "token " + std::to_string (T.Number) + " out of order: expected " +
                       std::to_string (First + Tokens.size () + 1));
        }
        if (!T.Ex && !Tokens.empty () && Tokens.back ().Ex) Fail (C, "Ex tokens come after the others");
        Tokens.push_back (T);
      }
    }
    // SKU values need the type and maximum of their token, so they are read once all tokens of the
    // image are known.
    for (const Node &C : N.Children) {
      if (C.Keyword != "sku") continue;
      if (C.Words.size () != 1) Fail (C, "sku ID { token N VALUE }");
      uint64_t Sku = ParseNumber (C, C.Words[0]);
      // SKU 0 is the image itself, so it cannot have a record of its own.
      if (Sku == 0 || std::find (P.Skus.begin (), P.Skus.end (), Sku) == P.Skus.end ()) {
        Fail (C, "SKU " + C.Words[0] + " is not a listed SKU other than the default");
      }
      for (const Node &V : C.Children) {
        if (V.Keyword != "token" || V.Words.size () != 2) Fail (V, "token N VALUE");
        unsigned Number = unsigned (ParseNumber (V, V.Words[0]));
        if (Number <= First || Number > First + Tokens.size ()) Fail (V, "no such token in this image");
        const Token &T = Tokens[Number - First - 1];
        if (T.Kind == Storage::Vpd || T.Tail) Fail (V, "VPD and tail tokens have no SKU values");
        bool TextValue = T.Kind == Storage::String || T.Kind == Storage::HiiString;
        // Several "sku" blocks with the same id add to one record. If a token is named twice, the
        // later value wins, as LayOut copies them in this order.
        SkuValues[Sku].push_back ({Number, ValueOf (V, T, TextValue, V.Words[1])});
      }
    }
    for (const Node &C : N.Children) {
      if (C.Keyword != "names" && C.Keyword != "token" && C.Keyword != "sku") Fail (C, "unknown line " + C.Keyword);
    }
    Bytes Image = LayOut (N, Tokens, First, Names, P, SkuValues);
    if (Pei) {
      Out.Pei = Image;
      Out.PeiTokenCount = unsigned (Tokens.size ());
    } else {
      Out.Dxe = Image;
    }
    First += unsigned (Tokens.size ());
  }
  if (!SawPei && !SawDxe) throw fvbuild::BuildError ("the manifest has no image");
  return Out;
}

// On failure *Out keeps its old contents, because the assignment happens only after Build has
// returned; on success *Error is left alone.
bool TryBuild (const std::string &Text, Images *Out, std::string *Error) {
  try {
    *Out = Build (Text);
    return true;
  } catch (const std::exception &E) {
    *Error = E.what ();
    return false;
  }
}

}  // namespace pcdtool
