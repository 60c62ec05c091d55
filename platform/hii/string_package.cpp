// Reading and writing the string-package block encoding.
#include "platform/hii/string_package.h"

#include <cstring>

#include "base/byte_reader.h"

namespace hii {

namespace {

// A NUL-terminated UCS-2 text; the terminator must lie inside (the reader
// fails otherwise).
std::u16string ReadUcs2 (BYTE_READER &In) {
  std::u16string Text;
  for (;;) {
    uint16_t Unit = In.ReadLe16 ();
    // A failed read ends the loop as the terminator does, so the text returned may be cut short.
    // Callers have to test the reader before using it.
    if (In.Failed () || Unit == 0) {
      return Text;
    }
    Text.push_back (char16_t (Unit));
  }
}

// A NUL-terminated SCSU text in single-byte mode with the default windows:
// ASCII as is, 0x80-0xFF through the default dynamic window at U+0080.
// Tag bytes (window switches, quotes, Unicode mode) are not supported and
// fail the reader.
std::u16string ReadScsu (BYTE_READER &In) {
  std::u16string Text;
  for (;;) {
    uint8_t Byte = In.ReadU8 ();
    if (In.Failed () || Byte == 0) {
      return Text;
    }
    // Tab, line feed and carriage return lie outside these ranges and pass through as characters.
    bool Tag = (Byte >= 0x01 && Byte <= 0x08) || Byte == 0x0B || (Byte >= 0x0E && Byte <= 0x1F);
    if (Tag) {
      In.Fail ();
      return Text;
    }
    // With the default window at U+0080 a byte equals its code point: 0xE9 becomes U+00E9.
    Text.push_back (char16_t (Byte));
  }
}

void PutU8 (std::vector<uint8_t> &Out, uint8_t V) { Out.push_back (V); }
void PutU16 (std::vector<uint8_t> &Out, uint16_t V) {
  // Low byte first whatever the host's byte order; PutU32 builds on this, so 0x01020304 is written
  // as 04 03 02 01.
  Out.push_back (uint8_t (V));
  Out.push_back (uint8_t (V >> 8));
}
void PutU32 (std::vector<uint8_t> &Out, uint32_t V) {
  PutU16 (Out, uint16_t (V));
  PutU16 (Out, uint16_t (V >> 16));
}
void PutText (std::vector<uint8_t> &Out, const std::u16string &Text) {
  for (char16_t C : Text) {
    PutU16 (Out, uint16_t (C));
  }
  PutU16 (Out, 0);
}

// Folds ASCII letters only and does not depend on the locale, which suits language codes.
char Lower (char C) { return (C >= 'A' && C <= 'Z') ? char (C - 'A' + 'a') : C; }

}  // namespace

bool SameLanguage (const std::string &A, const std::string &B) {
  // Equal lengths keep B[I] in range below, and they also mean that "en" does not match "en-US".
  if (A.size () != B.size ()) {
    return false;
  }
  for (size_t I = 0; I < A.size (); ++I) {
    if (Lower (A[I]) != Lower (B[I])) {
      return false;
    }
  }
  return true;
}

// Without a ';' find gives npos, and substr then returns the whole code.
std::string StringPackage::Primary () const { return Language.substr (0, Language.find (';')); }

// Everything after the first ';', further separators included: "en;fr;de" gives "fr;de". Empty
// when there is no ';'.
std::string StringPackage::Secondary () const {
  size_t Split = Language.find (';');
  return Split == std::string::npos ? std::string () : Language.substr (Split + 1);
}

// For callers that need the text but not the reason code.
std::optional<StringPackage> ParseStringPackage (const uint8_t *Data, size_t Size, std::string &Error) {
  Refusal Why;
  return ParseStringPackage (Data, Size, Why, Error);
}

std::optional<StringPackage> ParseStringPackage (const uint8_t *Data, size_t Size, Refusal &Why,
                                                 std::string &Error) {
  constexpr size_t kFixed = sizeof (EFI_HII_STRING_PACKAGE_HDR);
  // Sets the reason and the text together, so the two cannot disagree. Returning nullopt lets each
  // check refuse in a single statement.
  auto Refused = [&] (Refusal Reason, std::string Detail = {}) {
    Why = Reason;
    Error = RefusalText (Reason);
    if (!Detail.empty ()) {
      Error += " " + Detail;
    }
    return std::nullopt;
  };
  Why = Refusal::None;
  StringPackage Package;
  BYTE_READER Whole (Data, Size);
  // A copy with its own position; Whole stays at the start so that later offsets count from the
  // beginning of the package.
  BYTE_READER Header = Whole;
  uint32_t Word = Header.ReadLe32 ();
  // The first word holds the length in its low 24 bits and the package type in the top 8.
  uint32_t Length = Word & 0xFFFFFF;
  uint32_t HdrSize = Header.ReadLe32 ();
  uint32_t InfoOffset = Header.ReadLe32 ();
  if (Header.Failed () || (Word >> 24) != EFI_HII_PACKAGE_STRINGS) {
    return Refused (Refusal::NotStringPackage);
  }
  // The length must match exactly, so bytes trailing the package are refused as well as missing
  // ones.
  if (Length != Size || Length < kFixed) {
    return Refused (Refusal::StringLength);
  }
  // The header must leave at least one byte for the language code. An InfoOffset equal to Length
  // passes here, but the first block read then fails as BlocksUnended.
  if (HdrSize <= kFixed || HdrSize > Length || InfoOffset < HdrSize || InfoOffset > Length) {
    return Refused (Refusal::StringHeaderOutside);
  }
  for (size_t I = 0; I < 16; ++I) {
    Package.LanguageWindow[I] = char16_t (Header.ReadLe16 ());
  }
  Package.LanguageName = Header.ReadLe16 ();
  // The language code ends inside the header.
  BYTE_READER Code = Whole.SubAt (kFixed, HdrSize - kFixed);
  UINTN Nul = 0;
  // The search is confined to the header, so a missing terminator cannot pull block bytes into the
  // language code.
  if (!Code.Find (0, &Nul)) {
    return Refused (Refusal::LanguageUnterminated);
  }
  Package.Language.assign (reinterpret_cast<const char *> (Code.Take (Nul)), Nul);
  if (Package.Language.empty ()) {
    return Refused (Refusal::LanguageEmpty);
  }

  BYTE_READER Blocks = Whole.From (InfoOffset);
  // Ids are implied by position and start at 1. The counter is wider than an id so that going past
  // 0xFFFF can be detected instead of wrapping to 0.
  uint32_t NextId = 1;
  auto Define = [&] (std::u16string Text, std::optional<uint8_t> Font) {
    if (NextId > 0xFFFF) {
      return false;
    }
    Package.Strings[uint16_t (NextId)] = StringEntry{std::move (Text), Font};
    ++NextId;
    return true;
  };
  for (;;) {
    uint8_t Type = Blocks.ReadU8 ();
    if (Blocks.Failed ()) {
      return Refused (Refusal::BlocksUnended);
    }
    bool Ok = true;
    switch (Type) {
    case EFI_HII_SIBT_END:
      // Ids skipped at the end are counted too, so Count can exceed the number of entries. NextId
      // is at most 0x10000 here, so the result fits 16 bits.
      Package.Count = uint16_t (NextId - 1);
      return Package;
    case EFI_HII_SIBT_STRING_UCS2:
    case EFI_HII_SIBT_STRING_UCS2_FONT:
    case EFI_HII_SIBT_STRING_SCSU:
    case EFI_HII_SIBT_STRING_SCSU_FONT:
    case EFI_HII_SIBT_STRINGS_UCS2:
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
    case EFI_HII_SIBT_STRINGS_SCSU:
    case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
      // The eight string types differ by bits: bit 0 adds a font id, bit 1 a count, and the UCS-2
      // group follows the SCSU group. Type 0x17 has all three. The font id precedes the count, so
      // the reads below must keep this order.
      bool Ucs2 = Type >= EFI_HII_SIBT_STRING_UCS2;
      bool Font = (Type & 1) != 0;
      bool Many = (Type & 2) != 0;
      std::optional<uint8_t> FontId;
      if (Font) {
        FontId = Blocks.ReadU8 ();
      }
      uint32_t Count = Many ? Blocks.ReadLe16 () : 1;
      for (uint32_t I = 0; Ok && I < Count; ++I) {
        std::u16string Text = Ucs2 ? ReadUcs2 (Blocks) : ReadScsu (Blocks);
        // The reader is tested before Define, so a truncated text never gets an id.
        Ok = !Blocks.Failed () && Define (std::move (Text), FontId);
      }
      break;
    }
    case EFI_HII_SIBT_DUPLICATE: {
      uint16_t Of = Blocks.ReadLe16 ();
      auto Found = Package.Strings.find (Of);
      // Only an id already defined can be duplicated; a later or skipped one is malformed. Text
      // and font are copied into an entry of its own.
      Ok = !Blocks.Failed () && Found != Package.Strings.end () && Define (Found->second.Text, Found->second.FontId);
      break;
    }
    case EFI_HII_SIBT_SKIP1:
    case EFI_HII_SIBT_SKIP2: {
      uint32_t Count = Type == EFI_HII_SIBT_SKIP1 ? Blocks.ReadU8 () : Blocks.ReadLe16 ();
      // Skipped ids get no entry: at 2, a skip of 3 leaves 2 to 4 empty and continues at 5. The
      // limit 0x10000 allows a skip to end exactly at the last id.
      NextId += Count;
      Ok = !Blocks.Failed () && NextId <= 0x10000;
      break;
    }
    case EFI_HII_SIBT_EXT1:
    case EFI_HII_SIBT_EXT2:
    case EFI_HII_SIBT_EXT4: {
      uint8_t Type2 = Blocks.ReadU8 ();
      // The size covers the type, the second type and a length field of 1, 2 or 4 bytes.
      // BlockLength includes this header, so it is subtracted before the body is taken.
      size_t HeaderSize = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
      uint32_t BlockLength = Type == EFI_HII_SIBT_EXT1 ? Blocks.ReadU8 ()
                             : Type == EFI_HII_SIBT_EXT2 ? Blocks.ReadLe16 ()
                                                         : Blocks.ReadLe32 ();
      // The lower bound is tested first, since the subtraction would otherwise wrap to a huge
      // number.
      if (Blocks.Failed () || BlockLength < HeaderSize || BlockLength - HeaderSize > Blocks.Remaining ()) {
        Ok = false;
        break;
      }
      // Font reads stay within the block's own body, and extension blocks other than fonts are
      // stepped over.
      BYTE_READER Body = Blocks.Sub (BlockLength - HeaderSize);
      if (Type == EFI_HII_SIBT_EXT2 && Type2 == EFI_HII_SIBT_FONT) {
        BYTE_READER Font = Body;
        uint8_t Id = Font.ReadU8 ();
        FontRecord Record;
        Record.Size = Font.ReadLe16 ();
        Record.Style = Font.ReadLe32 ();
        Record.Name = ReadUcs2 (Font);
        if (Font.Failed ()) {
          Ok = false;
          break;
        }
        // A repeated font id replaces the earlier record.
        Package.Fonts[Id] = std::move (Record);
      }
      break;
    }
    default:
      return Refused (Refusal::UnknownBlock, std::to_string (Type));
    }
    if (!Ok || Blocks.Failed ()) {
      return Refused (Refusal::MalformedBlock, "of type " + std::to_string (Type));
    }
  }
}

// Writes an equivalent package, not the same bytes: texts are always UCS-2 in single-string
// blocks, duplicates are written in full and gaps become skips. Returns nullopt when a length does
// not fit its field.
std::optional<std::vector<uint8_t>> EncodeStringPackage (const StringPackage &Package) {
  std::vector<uint8_t> Out;
  size_t HdrSize = sizeof (EFI_HII_STRING_PACKAGE_HDR) + Package.Language.size () + 1;
  PutU32 (Out, 0);  // the header word, written last
  PutU32 (Out, uint32_t (HdrSize));
  // The second of these is the offset of the blocks, which start right after the language's NUL.
  PutU32 (Out, uint32_t (HdrSize));
  for (size_t I = 0; I < 16; ++I) {
    PutU16 (Out, I < Package.LanguageWindow.size () ? uint16_t (Package.LanguageWindow[I]) : 0);
  }
  PutU16 (Out, Package.LanguageName);
  Out.insert (Out.end (), Package.Language.begin (), Package.Language.end ());
  PutU8 (Out, 0);

  for (const auto &[Id, Font] : Package.Fonts) {
    size_t Length = sizeof (EFI_HII_SIBT_FONT_BLOCK) + (Font.Name.size () + 1) * 2;
    // The font block's length field has 16 bits, so a longer name cannot be encoded.
    if (Length > 0xFFFF) {
      return std::nullopt;
    }
    PutU8 (Out, EFI_HII_SIBT_EXT2);
    PutU8 (Out, EFI_HII_SIBT_FONT);
    PutU16 (Out, uint16_t (Length));
    PutU8 (Out, Id);
    PutU16 (Out, Font.Size);
    PutU32 (Out, Font.Style);
    PutText (Out, Font.Name);
  }
  uint32_t Next = 1;
  // Moves Next up to Id with skip blocks and does nothing when they are equal. A gap of 255 takes
  // the one-byte form, 256 the two-byte form.
  auto SkipTo = [&] (uint32_t Id) {
    while (Next < Id) {
      uint32_t Gap = Id - Next;
      if (Gap <= 0xFF) {
        PutU8 (Out, EFI_HII_SIBT_SKIP1);
        PutU8 (Out, uint8_t (Gap));
      } else {
        Gap = Gap > 0xFFFF ? 0xFFFF : Gap;
        PutU8 (Out, EFI_HII_SIBT_SKIP2);
        PutU16 (Out, uint16_t (Gap));
      }
      Next += Gap;
    }
  };
  // Relies on ascending ids: the encoding can skip forward but never go back.
  for (const auto &[Id, Entry] : Package.Strings) {
    SkipTo (Id);
    if (Entry.FontId) {
      PutU8 (Out, EFI_HII_SIBT_STRING_UCS2_FONT);
      PutU8 (Out, *Entry.FontId);
    } else {
      PutU8 (Out, EFI_HII_SIBT_STRING_UCS2);
    }
    PutText (Out, Entry.Text);
    Next = uint32_t (Id) + 1;
  }
  // Keeps trailing gaps: with Count 5 and the last string at 3, Next is 4 and a skip of 2 is
  // written, so parsing gives 5 again.
  SkipTo (uint32_t (Package.Count) + 1);
  PutU8 (Out, EFI_HII_SIBT_END);
  if (Out.size () > 0xFFFFFF) {
    return std::nullopt;
  }
  // The total size is known only now, so the word overwrites the four zero bytes reserved at the
  // start.
  uint32_t Word = uint32_t (Out.size ()) | (uint32_t (EFI_HII_PACKAGE_STRINGS) << 24);
  std::memcpy (Out.data (), &Word, 4);
  return Out;
}

}  // namespace hii
