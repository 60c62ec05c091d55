// The configuration database image: the check that bounds every table,
// token, SKU record and patch, and the lookups the two services share.
#include "pcd/common/image.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"

namespace {

// The image is a plain run of bytes whose tables may start at any offset, so values are read
// without relying on alignment. These readers check no bounds: the offset must have been checked
// by the caller or by the image check.
UINT16 U16 (const VOID *Image, UINTN Offset) { return ReadUnalignedU16 ((const UINT8 *) Image + Offset); }
UINT32 U32 (const VOID *Image, UINTN Offset) { return ReadUnalignedU32 ((const UINT8 *) Image + Offset); }
UINT64 U64 (const VOID *Image, UINTN Offset) { return ReadUnalignedU64 ((const UINT8 *) Image + Offset); }

// The field's offset comes from the header structure but its width from the macro's name, so
// HEADER16 belongs to 16-bit fields and HEADER32 to 32-bit ones.
#define HEADER32(Image, Field) U32 (Image, OFFSET_OF (PcdDatabaseHeader, Field))
#define HEADER16(Image, Field) U16 (Image, OFFSET_OF (PcdDatabaseHeader, Field))

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. The sum is taken in 64 bits, so a
// 32-bit length near its maximum does not wrap.
UINT64 AlignUp8 (UINT64 Value) { return (Value + 7) & ~(UINT64) 7; }

// [Offset, Offset + Length) lies inside [0, Limit); no sum may wrap.
BOOLEAN Inside (UINT64 Offset, UINT64 Length, UINT64 Limit) { return Offset <= Limit && Length <= Limit - Offset; }

// A NUL-terminated text of CharSize-byte characters starting at Offset ends
// before Limit.
BOOLEAN Terminated (const UINT8 *Image, UINT64 Offset, UINT64 Limit, UINTN CharSize) {
  // The remaining room is compared with the character size before each read, so a two-byte
  // character that is cut by Limit is never read. A text that starts past Limit counts as
  // unterminated.
  for (UINT64 At = Offset; At <= Limit && CharSize <= Limit - At; At += CharSize) {
    if (CharSize == 1 ? Image[At] == 0 : U16 (Image, At) == 0) return TRUE;
  }
  return FALSE;
}

// Index into the size table of buffer token t: the count of buffer tokens
// before it.
UINTN SizeIndex (const VOID *Image, UINTN TokenNumber) {
  // The size table has entries for buffer tokens alone, so the index has to be counted. If tokens
  // 1 and 3 are buffers and token 2 has four bytes, token 3 uses entry 1. The cost grows with the
  // token number.
  UINTN Index = 0;
  for (UINTN T = 1; T < TokenNumber; T++) {
    if (PcdDatumSize (PcdImageLocalToken (Image, T)) == 0) Index++;
  }
  return Index;
}

// Asks for the index of a token one past the last, which counts all buffer tokens.
UINTN BufferTokenCount (const VOID *Image) { return SizeIndex (Image, PcdImageTokenCount (Image) + 1); }

// Meaningful only for a buffer token. For a token of fixed size the result is the entry of the
// next buffer token, so callers test the datum size first.
UINTN SizeEntryOffset (const VOID *Image, UINTN TokenNumber) {
  return HEADER32 (Image, SizesOffset) + SizeIndex (Image, TokenNumber) * sizeof (PcdSizeTableEntry);
}

// The bytes a token's value occupies in the run-time image, for the check of
// SKU patches: a datum, a string or an HII default.  FALSE for a VPD token.
BOOLEAN ValueRange (const VOID *Image, UINTN TokenNumber, UINT64 *Start, UINT64 *Length) {
  UINT32 Ltn = PcdImageLocalToken (Image, TokenNumber);
  UINT64 Size = PcdDatumSize (Ltn);
  // A datum size of 0 marks a buffer. Its maximum size is used and not its current one, because a
  // later set may fill the whole reserved space.
  if (Size == 0) Size = U16 (Image, SizeEntryOffset (Image, TokenNumber));
  UINT32 Offset = PcdTokenOffset (Ltn);
  switch (PcdTokenClass (Ltn)) {
    case PCD_TYPE_DATA:
      *Start = Offset;
      break;
    // The descriptor leads to a 4-byte offset that counts from the string area. With strings at
    // 0x200 and a stored 0x10, the value starts at 0x210.
    case PCD_TYPE_STRING:
      *Start = (UINT64) HEADER32 (Image, StringsOffset) + U32 (Image, Offset);
      break;
    case PCD_TYPE_HII:
      *Start = U32 (Image, Offset + OFFSET_OF (HiiVariableHead, DefaultOffset));
      break;
    // Takes one step more than the plain HII case: DefaultOffset leads to a string offset, and
    // that offset leads to the default's bytes.
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      *Start = (UINT64) HEADER32 (Image, StringsOffset) +
               U32 (Image, U32 (Image, Offset + OFFSET_OF (HiiVariableHead, DefaultOffset)));
      break;
    default:
      return FALSE;
  }
  *Length = Size;
  return TRUE;
}

// A SKU patch may change only value bytes and the current sizes of buffer
// tokens: never a table, a descriptor, an HII head or a string offset, which
// the check of the image vouched for.
BOOLEAN IsValueByte (const VOID *Image, UINT64 Offset) {
  UINTN Count = PcdImageTokenCount (Image);
  for (UINTN T = 1; T <= Count; T++) {
    UINT64 Start, Length;
    // Subtracts only after Offset is known to be at or above Start, so no end address has to be
    // computed.
    if (ValueRange (Image, T, &Start, &Length) && Offset >= Start && Offset - Start < Length) return TRUE;
    if (PcdDatumSize (PcdImageLocalToken (Image, T)) == 0) {
      // Only the two bytes of the current size are open to patches. The maximum size next to it
      // must stay fixed, because the value ranges were checked with it.
      UINT64 Current = SizeEntryOffset (Image, T) + OFFSET_OF (PcdSizeTableEntry, CurrentSize);
      if (Offset >= Current && Offset - Current < 2) return TRUE;
    }
  }
  return FALSE;
}

// The delta records of [align8 (ImageLength), AllSkuLength): each inside
// the area, with patches aimed at value bytes of Image's run-time size.
// Calls Apply for the record of SkuId when Apply is set.
enum class SKU_WALK { Bad, NotFound, Applied, Good };

// Works in two ways. With SkuId NULL it checks all the records and ends in Good, and nothing is
// written. With SkuId set it stops at the first matching record, applies it and leaves the later
// ones unread.
SKU_WALK WalkSkuRecords (VOID *Image, const UINT8 *AllSku, UINT64 AllSkuLength, const UINT64 *SkuId) {
  UINT64 RunTime = PcdImageRunTimeSize (Image);
  // The first record starts at the next multiple of 8 after the image, for example at 0x108 for a
  // length of 0x105. When the area ends there or earlier, the loop does not run and the walk ends
  // without a record.
  for (UINT64 Offset = AlignUp8 (PcdImageLength (Image)); Offset < AllSkuLength;) {
    if (!Inside (Offset, sizeof (SkuDeltaRecord), AllSkuLength)) return SKU_WALK::Bad;
    UINT64 Length = U32 (AllSku, Offset + OFFSET_OF (SkuDeltaRecord, Length));
    // A length below the record's own header would wrap the subtraction on the next line, and a
    // length of 0 would keep the walk in place.
    if (Length < sizeof (SkuDeltaRecord) || !Inside (Offset, Length, AllSkuLength)) return SKU_WALK::Bad;
    // Each patch is one 4-byte word that packs a target offset and a new byte. A rest of fewer
    // than four bytes at the end is ignored.
    UINT64 Patches = (Length - sizeof (SkuDeltaRecord)) / 4;
    const UINT8 *Patch = AllSku + Offset + sizeof (SkuDeltaRecord);
    for (UINT64 P = 0; P < Patches; P++) {
      UINT32 Value = ReadUnalignedU32 (Patch + P * 4);
      if (PCD_DELTA_OFFSET (Value) >= RunTime || !IsValueByte (Image, PCD_DELTA_OFFSET (Value))) {
        return SKU_WALK::Bad;
      }
    }
    // Matches only a record whose base SKU is 0. A record with the same SKU but another base is
    // checked and then passed over.
    if (SkuId != NULL && U64 (AllSku, Offset) == *SkuId &&
        U64 (AllSku, Offset + OFFSET_OF (SkuDeltaRecord, BaseSkuId)) == 0) {
      // Runs after the loop above has accepted all patches of this record, so a bad record leaves
      // the image unchanged and is never applied halfway.
      for (UINT64 P = 0; P < Patches; P++) {
        UINT32 Value = ReadUnalignedU32 (Patch + P * 4);
        ((UINT8 *) Image)[PCD_DELTA_OFFSET (Value)] = PCD_DELTA_VALUE (Value);
      }
      return SKU_WALK::Applied;
    }
    Offset = AlignUp8 (Offset + Length);
  }
  return SkuId != NULL ? SKU_WALK::NotFound : SKU_WALK::Good;
}

// Treats both ranges as half-open, so neighbours do not overlap: [0, 8) and [8, 12) are apart. An
// empty range overlaps nothing, which lets callers pass length 0 for a table that is not there.
BOOLEAN Overlap (UINT64 Start, UINT64 Length, UINT64 OtherStart, UINT64 OtherLength) {
  return Length != 0 && OtherLength != 0 && Start < OtherStart + OtherLength && OtherStart < Start + Length;
}

// Bytes of a NUL-terminated text at Offset, its terminator included (the
// check found it terminated).
UINT64 TextBytes (const UINT8 *Image, UINT64 Offset, UINTN CharSize) {
  // Counts the terminator too, so "ab" takes 3 bytes as single-byte text and 6 as two-byte text.
  UINT64 At = Offset;
  while (CharSize == 1 ? Image[At] != 0 : U16 (Image, At) != 0) At += CharSize;
  return At - Offset + CharSize;
}

// Whether the structure at [Start, Start + Length) is clear of every
// token's value: sets and SKU patches write values, and must never reach a
// table, a descriptor's datum, an HII head or a name.
BOOLEAN ClearOfValues (const UINT8 *Image, UINT64 Start, UINT64 Length) {
  UINTN Count = PcdImageTokenCount (Image);
  for (UINTN T = 1; T <= Count; T++) {
    UINT64 Value, Size;
    // VPD tokens are skipped because ValueRange gives no range for them.
    if (ValueRange (Image, T, &Value, &Size) && Overlap (Start, Length, Value, Size)) return FALSE;
  }
  return TRUE;
}

// Needs the bounds checks of all tables, tokens and names to have passed, since it follows their
// offsets without checking them again. It first holds the tables against all values, then the
// pieces each token points at.
BOOLEAN ValuesApart (const UINT8 *Image) {
  UINT64 Tokens = HEADER16 (Image, LocalTokenCount);
  UINT64 Strings = HEADER32 (Image, StringsOffset);
  // Each table as an offset and a length in bytes. The SKU list is an 8-byte count and 8 bytes for
  // each id, so three ids take 32 bytes. The name table gets length 0 when its offset is 0,
  // because the image then has none.
  const struct {
    UINT64 Offset, Length;
  } Tables[] = {
    {0, sizeof (PcdDatabaseHeader)},
    {HEADER32 (Image, TokenTableOffset), Tokens * 4},
    {HEADER32 (Image, ExMapOffset), HEADER16 (Image, ExMapCount) * sizeof (ExMapEntry)},
    {HEADER32 (Image, GuidsOffset), HEADER16 (Image, GuidCount) * sizeof (EFI_GUID)},
    {HEADER32 (Image, SizesOffset), BufferTokenCount (Image) * sizeof (PcdSizeTableEntry)},
    {HEADER32 (Image, SkuListOffset), 8 + U64 (Image, HEADER32 (Image, SkuListOffset)) * 8},
    {HEADER32 (Image, NamesOffset), HEADER32 (Image, NamesOffset) != 0 ? Tokens * sizeof (PcdNameEntry) : 0},
  };
  for (const auto &Table : Tables) {
    if (!ClearOfValues (Image, Table.Offset, Table.Length)) return FALSE;
  }
  for (UINTN T = 1; T <= Tokens; T++) {
    UINT32 Ltn = PcdImageLocalToken (Image, T);
    UINT64 Offset = PcdTokenOffset (Ltn);
    UINT32 Class = PcdTokenClass (Ltn);
    // Both classes keep a 4-byte datum at the descriptor's offset. If a set could write over it,
    // the next read would follow a changed offset.
    if (Class == PCD_TYPE_STRING || Class == PCD_TYPE_VPD) {
      if (!ClearOfValues (Image, Offset, 4)) return FALSE;
    } else if ((Class & PCD_TYPE_HII) != 0) {
      HiiVariableHead Head = PcdImageHiiHead (Image, T);
      // Covers the head, the two-byte variable name with its terminator and, for a string default,
      // the 4-byte string offset at DefaultOffset.
      if (!ClearOfValues (Image, Offset, sizeof (HiiVariableHead)) ||
          !ClearOfValues (Image, Strings + Head.NameOffset, TextBytes (Image, Strings + Head.NameOffset, 2)) ||
          (Class != PCD_TYPE_HII && !ClearOfValues (Image, Head.DefaultOffset, 4))) {
        return FALSE;
      }
    }
    if (HEADER32 (Image, NamesOffset) != 0) {
      UINT64 Entry = HEADER32 (Image, NamesOffset) + (T - 1) * sizeof (PcdNameEntry);
      // A name entry holds two 4-byte string offsets, the space name at 0 and the token name at 4.
      for (UINT64 Field = 0; Field < 8; Field += 4) {
        UINT64 Name = Strings + U32 (Image, Entry + Field);
        if (!ClearOfValues (Image, Name, TextBytes (Image, Name, 1))) return FALSE;
      }
    }
  }
  return TRUE;
}

// Lets a check store its reason and fail in a single return statement. Refusal may be NULL when
// the caller wants only the answer.
BOOLEAN Refuse (PCD_IMAGE_REFUSAL *Refusal, PCD_IMAGE_REFUSAL Why) {
  if (Refusal != NULL) *Refusal = Why;
  return FALSE;
}

// One token's descriptor and the structures it points at.
PCD_IMAGE_REFUSAL CheckToken (const UINT8 *Image, UINTN TokenNumber, BOOLEAN IsSection) {
  // Values may lie in the zero tail; what the check reads (descriptors'
  // data, heads, names) must lie in the stored image.
  UINT64 RunTime = PcdImageRunTimeSize (Image);
  UINT64 Stored = HEADER32 (Image, ImageLength);
  UINT64 Strings = HEADER32 (Image, StringsOffset);
  UINT32 Ltn = PcdImageLocalToken (Image, TokenNumber);
  UINT32 Class = PcdTokenClass (Ltn);
  UINT64 Offset = PcdTokenOffset (Ltn);
  UINTN Datum = PcdDatumSize (Ltn);
  // A size of 0 stands for a buffer, whose real size is in the size table. The other four are the
  // widths of the fixed-size types.
  if (Datum != 0 && Datum != 1 && Datum != 2 && Datum != 4 && Datum != 8) return PCD_IMAGE_REFUSAL::TokenDatumSize;
  UINT64 Size = Datum;
  if (Datum == 0) {
    // Reads the size table, so CheckImage must have bounded that table before it calls this for
    // any token.
    UINT64 Entry = SizeEntryOffset (Image, TokenNumber);
    Size = U16 (Image, Entry);
    // A copy's current size may have been patched past it; reads clamp.
    if (IsSection && U16 (Image, Entry + 2) > Size) return PCD_IMAGE_REFUSAL::BufferSize;
  }
  switch (Class) {
    case PCD_TYPE_DATA:
      return Inside (Offset, Size, RunTime) ? PCD_IMAGE_REFUSAL::None : PCD_IMAGE_REFUSAL::TokenOffset;
    case PCD_TYPE_STRING:
      // The string offset is itself read from the image on the next line, so it must lie in the
      // stored bytes. The value it leads to may reach into the zero tail.
      if (!Inside (Offset, 4, Stored)) return PCD_IMAGE_REFUSAL::TokenOffset;
      return Inside (Strings + U32 (Image, Offset), Size, RunTime) ? PCD_IMAGE_REFUSAL::None
                                                                    : PCD_IMAGE_REFUSAL::StringValue;
    // Only the 4-byte datum is checked, as a VPD token has no value range within the image.
    case PCD_TYPE_VPD:
      return Inside (Offset, 4, Stored) ? PCD_IMAGE_REFUSAL::None : PCD_IMAGE_REFUSAL::TokenOffset;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      // Must come before the head is copied, because the copy reads a full HiiVariableHead from
      // this offset without a check.
      if (!Inside (Offset, sizeof (HiiVariableHead), Stored)) return PCD_IMAGE_REFUSAL::HiiHead;
      HiiVariableHead Head = PcdImageHiiHead (Image, TokenNumber);
      if (Head.GuidIndex >= HEADER16 (Image, GuidCount)) return PCD_IMAGE_REFUSAL::HiiGuid;
      if (!Terminated (Image, Strings + Head.NameOffset, Stored, 2)) return PCD_IMAGE_REFUSAL::HiiName;
      UINT64 Default = Head.DefaultOffset;
      if (Class != PCD_TYPE_HII) {
        // For a string default the 4 bytes at DefaultOffset are read next, so they are bounded
        // first. Default is then replaced by the place of the value itself, and both classes share
        // the last check.
        if (!Inside (Default, 4, Stored)) return PCD_IMAGE_REFUSAL::HiiHead;
        Default = Strings + U32 (Image, Default);
      }
      return Inside (Default, Size, RunTime) ? PCD_IMAGE_REFUSAL::None : PCD_IMAGE_REFUSAL::HiiHead;
    }
    // Reached for class combinations that are not listed, such as VPD together with string.
    default:
      return PCD_IMAGE_REFUSAL::TokenClass;
  }
}

}  // namespace

// The texts are found by the enum's numeric value, so their order must follow the enum. A new
// refusal needs its text at the same position, and a value beyond the table gives "unknown".
const CHAR8 *PcdImageRefusalText (PCD_IMAGE_REFUSAL Refusal) {
  static const CHAR8 *const kTexts[] = {
    "none", "shorter than its header", "bad signature", "unknown format version", "image length out of range",
    "all-SKU length out of range", "run-time size out of range", "token table out of the image",
    "Ex map out of the image", "GUID table out of the image", "size table out of the image",
    "SKU list out of the image", "name table out of the image", "token of an unknown class",
    "token of an unknown datum size", "token value out of the image", "buffer size above its maximum",
    "string value out of the image", "HII head out of the image", "HII variable name unterminated",
    "HII variable GUID out of the table", "token name unterminated", "Ex map entry out of range",
    "SKU record out of the delta area", "SKU patch outside the token values", "token value over the image's tables",
  };
  UINTN Index = (UINTN) Refusal;
  return Index < ARRAY_SIZE (kTexts) ? kTexts[Index] : "unknown";
}

namespace {

// Section: raw section contents (image and SKU records); else a run-time
// copy (image and zero tail, no records).
BOOLEAN CheckImage (const VOID *Section, UINT64 Available, UINTN FirstToken, PCD_IMAGE_REFUSAL *Refusal,
                    BOOLEAN IsSection) {
  const UINT8 *Image = (const UINT8 *) Section;
  if (Refusal != NULL) *Refusal = PCD_IMAGE_REFUSAL::None;
  // Comes first because the checks below read header fields, which needs a whole header in the
  // buffer.
  if (Image == NULL || Available < sizeof (PcdDatabaseHeader)) return Refuse (Refusal, PCD_IMAGE_REFUSAL::TooShort);
  EFI_GUID Signature;
  // Copied out because the image may start at an address that does not suit an EFI_GUID.
  MemCopy (&Signature, Image, sizeof (Signature));
  if (!CompareGuid (&Signature, &gPcdDataBaseSignatureGuid)) return Refuse (Refusal, PCD_IMAGE_REFUSAL::Signature);
  if (HEADER32 (Image, FormatVersion) != PCD_DATABASE_FORMAT_VERSION) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::Version);
  }
  UINT64 Length = HEADER32 (Image, ImageLength);
  if (Length < sizeof (PcdDatabaseHeader) || Length > Available) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::ImageLength);
  }
  UINT64 AllSku = HEADER32 (Image, AllSkuLength);
  // A run-time copy keeps the section's all-SKU length in its header but not the records, so for a
  // copy the field is not held against the buffer's size.
  if (AllSku < Length || (IsSection && AllSku > Available)) return Refuse (Refusal, PCD_IMAGE_REFUSAL::AllSkuLength);
  // Both parts are 32-bit fields added in 64 bits, so the sum cannot wrap. A run-time copy must
  // have room for the zero tail, while a section stores only the image without it.
  UINT64 RunTimeSize = Length + HEADER32 (Image, ZeroTailSize);
  if (RunTimeSize > PCD_IMAGE_MAX_RUNTIME_SIZE || (!IsSection && RunTimeSize > Available)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::RunTimeSize);
  }
  UINT64 Tokens = HEADER16 (Image, LocalTokenCount);
  UINT64 ExCount = HEADER16 (Image, ExMapCount);
  UINT64 GuidCount = HEADER16 (Image, GuidCount);
  // Tables lie in the stored image; values may lie in the zero tail.
  if (!Inside (HEADER32 (Image, TokenTableOffset), Tokens * 4, Length)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::TokenTable);
  }
  // An image may not list more Ex entries than it has tokens.
  if (ExCount > Tokens || !Inside (HEADER32 (Image, ExMapOffset), ExCount * sizeof (ExMapEntry), Length)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::ExMap);
  }
  if (!Inside (HEADER32 (Image, GuidsOffset), GuidCount * sizeof (EFI_GUID), Length)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::GuidTable);
  }
  // Only the start of the string area is bounded here. Each string's end is checked later, with
  // the token or name that refers to it.
  if (HEADER32 (Image, StringsOffset) > Length) return Refuse (Refusal, PCD_IMAGE_REFUSAL::StringValue);
  UINT64 SkuList = HEADER32 (Image, SkuListOffset);
  // The count is a 64-bit number from the image, so the room is divided and the count is not
  // multiplied, which could wrap. With a length of 100 and the list at 60, (100 - 60 - 8) / 8
  // allows 4 ids.
  if (!Inside (SkuList, 8, Length) || U64 (Image, SkuList) > (Length - SkuList - 8) / 8) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::SkuList);
  }
  UINT64 Names = HEADER32 (Image, NamesOffset);
  if (Names != 0 && !Inside (Names, Tokens * sizeof (PcdNameEntry), Length)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::NameTable);
  }
  // Every datum size must be known before the size table's length is.
  for (UINTN T = 1; T <= Tokens; T++) {
    UINTN Datum = PcdDatumSize (PcdImageLocalToken (Image, T));
    if (Datum != 0 && Datum != 1 && Datum != 2 && Datum != 4 && Datum != 8) {
      return Refuse (Refusal, PCD_IMAGE_REFUSAL::TokenDatumSize);
    }
  }
  // The length is counted from the token table, which was bounded above, so this step cannot move
  // ahead of that one.
  if (!Inside (HEADER32 (Image, SizesOffset), BufferTokenCount (Image) * sizeof (PcdSizeTableEntry), Length)) {
    return Refuse (Refusal, PCD_IMAGE_REFUSAL::SizeTable);
  }
  UINT64 Strings = HEADER32 (Image, StringsOffset);
  for (UINTN T = 1; T <= Tokens; T++) {
    PCD_IMAGE_REFUSAL Why = CheckToken (Image, T, IsSection);
    if (Why != PCD_IMAGE_REFUSAL::None) return Refuse (Refusal, Why);
    if (Names != 0) {
      // Entries are in token order, starting with token 1. Names must end within the stored image
      // and not in the zero tail, because later code reads them up to their terminator without a
      // limit.
      const UINT8 *Entry = Image + Names + (T - 1) * sizeof (PcdNameEntry);
      if (!Terminated (Image, Strings + ReadUnalignedU32 (Entry), Length, 1) ||
          !Terminated (Image, Strings + ReadUnalignedU32 (Entry + 4), Length, 1)) {
        return Refuse (Refusal, PCD_IMAGE_REFUSAL::TokenName);
      }
    }
  }
  // Placed after the loop because it walks texts to their terminators and follows offsets that the
  // loop has only now confirmed.
  if (!ValuesApart (Image)) return Refuse (Refusal, PCD_IMAGE_REFUSAL::ValueOverlap);
  for (UINTN Index = 0; Index < ExCount; Index++) {
    ExMapEntry Entry = PcdImageExEntry (Image, Index);
    // The map uses numbers above FirstToken: with FirstToken 100 and 5 tokens, 101 to 105 are
    // accepted. Testing for a smaller or equal number first keeps the subtraction from wrapping.
    // Ex token number 0 is refused because the walks use 0 for the start and the end of a space.
    if (Entry.GuidIndex >= GuidCount || Entry.TokenNumber <= FirstToken || Entry.TokenNumber - FirstToken > Tokens ||
        Entry.ExTokenNumber == 0) {
      return Refuse (Refusal, PCD_IMAGE_REFUSAL::ExEntry);
    }
    // A pair listed twice would make the walks of the map go round for ever.
    for (UINTN Before = 0; Before < Index; Before++) {
      ExMapEntry Other = PcdImageExEntry (Image, Before);
      if (Other.GuidIndex == Entry.GuidIndex && Other.ExTokenNumber == Entry.ExTokenNumber) {
        return Refuse (Refusal, PCD_IMAGE_REFUSAL::ExEntry);
      }
    }
  }
  // Spaces are found by value: the same GUID twice would list one space
  // for ever.
  for (UINTN Index = 0; Index < GuidCount; Index++) {
    for (UINTN Before = 0; Before < Index; Before++) {
      if (MemCompare (PcdImageGuid (Image, Index), PcdImageGuid (Image, Before), sizeof (EFI_GUID)) == 0) {
        return Refuse (Refusal, PCD_IMAGE_REFUSAL::GuidTable);
      }
    }
  }
  // A run-time copy has no records behind it, so its check is complete here.
  if (!IsSection) return TRUE;
  // The records are read from the section; patches are aimed at the
  // image's own values.
  switch (WalkSkuRecords ((VOID *) Image, Image, AllSku, NULL)) {
    // The walk got no SKU to apply, so it wrote nothing, although const was cast away from the
    // image for the call.
    case SKU_WALK::Good:
      return TRUE;
    default:
      return Refuse (Refusal, PCD_IMAGE_REFUSAL::SkuRecord);
  }
}

}  // namespace

// For a section as stored, with its SKU records. The accessors below do no bounds checks of their
// own and depend on this check or the next having succeeded.
BOOLEAN PcdImageCheck (const VOID *Section, UINT64 Available, UINTN FirstToken, PCD_IMAGE_REFUSAL *Refusal) {
  return CheckImage (Section, Available, FirstToken, Refusal, TRUE);
}

// For a writable copy. Available must cover the zero tail, no records are looked for, and a
// buffer's current size may exceed its maximum, since a SKU patch can set it so.
BOOLEAN PcdImageCheckRunTime (const VOID *Image, UINT64 Available, UINTN FirstToken, PCD_IMAGE_REFUSAL *Refusal) {
  return CheckImage (Image, Available, FirstToken, Refusal, FALSE);
}

UINT32 PcdImageLength (const VOID *Image) { return HEADER32 (Image, ImageLength); }
UINT32 PcdImageAllSkuLength (const VOID *Image) { return HEADER32 (Image, AllSkuLength); }
UINT32 PcdImageRunTimeSize (const VOID *Image) { return HEADER32 (Image, ImageLength) + HEADER32 (Image, ZeroTailSize); }
UINT64 PcdImageCurrentSku (const VOID *Image) { return U64 (Image, OFFSET_OF (PcdDatabaseHeader, CurrentSkuId)); }
// Records the id in the header and changes no token. The values of that SKU are written by
// PcdImageApplySku.
VOID PcdImageSetCurrentSku (VOID *Image, UINT64 SkuId) {
  WriteUnalignedU64 ((UINT8 *) Image + OFFSET_OF (PcdDatabaseHeader, CurrentSkuId), SkuId);
}
UINTN PcdImageTokenCount (const VOID *Image) { return HEADER16 (Image, LocalTokenCount); }
UINTN PcdImageExCount (const VOID *Image) { return HEADER16 (Image, ExMapCount); }
UINTN PcdImageGuidCount (const VOID *Image) { return HEADER16 (Image, GuidCount); }

// Token numbers start at 1, so token 1 is at the start of the table. The number must lie between 1
// and the token count; 0 would read in front of the table.
UINT32 PcdImageLocalToken (const VOID *Image, UINTN TokenNumber) {
  return U32 (Image, HEADER32 (Image, TokenTableOffset) + (TokenNumber - 1) * 4);
}

EFI_PCD_TYPE PcdTokenPcdType (UINT32 LocalTokenNumber) {
  switch (PcdDatumSize (LocalTokenNumber)) {
    // The BOOL flag counts only for one-byte tokens and tells a Boolean from a plain 8-bit number.
    case 1: return (LocalTokenNumber & PCD_DATUM_TYPE_BOOL) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2: return EFI_PCD_TYPE_16;
    case 4: return EFI_PCD_TYPE_32;
    case 8: return EFI_PCD_TYPE_64;
    case 0: return EFI_PCD_TYPE_PTR;
    default: return EFI_PCD_TYPE_8;  // refused by the image check
  }
}

UINTN PcdImageMaximumSize (const VOID *Image, UINTN TokenNumber) {
  UINTN Datum = PcdDatumSize (PcdImageLocalToken (Image, TokenNumber));
  return Datum != 0 ? Datum : U16 (Image, SizeEntryOffset (Image, TokenNumber));
}

// Gives the bytes in use. Fixed-size tokens give their width, and buffers give the current size
// limited to the maximum: a maximum of 16 with a patched current size of 20 gives 16.
UINTN PcdImageTokenSize (const VOID *Image, UINTN TokenNumber) {
  UINT32 Ltn = PcdImageLocalToken (Image, TokenNumber);
  if (PcdDatumSize (Ltn) != 0) return PcdDatumSize (Ltn);
  UINTN Entry = SizeEntryOffset (Image, TokenNumber);
  UINTN Maximum = U16 (Image, Entry);
  // A VPD buffer has no current size to set, as PcdImageSetCurrentSize refuses it, so the maximum
  // is its size.
  if (PcdTokenClass (Ltn) == PCD_TYPE_VPD) return Maximum;
  UINTN Current = U16 (Image, Entry + 2);
  return Current < Maximum ? Current : Maximum;
}

// Meant for buffer tokens only. A size above the maximum changes nothing in the image: with a
// maximum of 16, asking for 20 returns FALSE and sets *Size to 16, so the caller learns the limit.
BOOLEAN PcdImageSetCurrentSize (VOID *Image, UINTN TokenNumber, UINTN *Size) {
  UINT32 Ltn = PcdImageLocalToken (Image, TokenNumber);
  // This refusal leaves *Size as it was, unlike the one for a size that is too large.
  if (PcdTokenClass (Ltn) == PCD_TYPE_VPD) return FALSE;
  UINTN Entry = SizeEntryOffset (Image, TokenNumber);
  UINTN Maximum = U16 (Image, Entry);
  if (*Size > Maximum) {
    *Size = Maximum;
    return FALSE;
  }
  WriteUnalignedU16 ((UINT8 *) Image + Entry + 2, (UINT16) *Size);
  return TRUE;
}

UINT8 *PcdImageAt (VOID *Image, UINTN Offset) { return (UINT8 *) Image + Offset; }

// String offsets count from the string area and not from the image's start. The pointer leads into
// the image, so it is good only as long as the image stays in place.
const CHAR8 *PcdImageString (const VOID *Image, UINT32 StringOffset) {
  return (const CHAR8 *) Image + HEADER32 (Image, StringsOffset) + StringOffset;
}

UINT8 *PcdImageStringValue (VOID *Image, UINT32 StringOffset) {
  return (UINT8 *) Image + HEADER32 (Image, StringsOffset) + StringOffset;
}

// The pointer leads straight into the image and may be unaligned. PcdImageFindGuid therefore
// copies the bytes before comparing them.
const EFI_GUID *PcdImageGuid (const VOID *Image, UINTN GuidIndex) {
  return (const EFI_GUID *) ((const UINT8 *) Image + HEADER32 (Image, GuidsOffset) + GuidIndex * sizeof (EFI_GUID));
}

// The token must be of an HII class, because the bytes at its offset are taken as a head whatever
// they are. The caller gets a copy, and changes to it do not reach the image.
HiiVariableHead PcdImageHiiHead (const VOID *Image, UINTN TokenNumber) {
  HiiVariableHead Head;
  MemCopy (&Head, (const UINT8 *) Image + PcdTokenOffset (PcdImageLocalToken (Image, TokenNumber)), sizeof (Head));
  return Head;
}

UINT8 *PcdImageHiiDefault (VOID *Image, const HiiVariableHead &Head, UINT32 LocalTokenNumber) {
  if (PcdTokenClass (LocalTokenNumber) == PCD_TYPE_HII) return (UINT8 *) Image + Head.DefaultOffset;
  // For a string default, DefaultOffset leads to a string offset that has to be read first.
  return PcdImageStringValue (Image, U32 (Image, Head.DefaultOffset));
}

// Returns the table index or -1. The check refuses a GUID listed twice, so at most one index can
// match.
INTN PcdImageFindGuid (const VOID *Image, const EFI_GUID *Guid) {
  UINTN Count = PcdImageGuidCount (Image);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_GUID Entry;
    MemCopy (&Entry, PcdImageGuid (Image, Index), sizeof (Entry));
    if (CompareGuid (&Entry, Guid)) return (INTN) Index;
  }
  return -1;
}

ExMapEntry PcdImageExEntry (const VOID *Image, UINTN Index) {
  ExMapEntry Entry;
  MemCopy (&Entry, (const UINT8 *) Image + HEADER32 (Image, ExMapOffset) + Index * sizeof (ExMapEntry), sizeof (Entry));
  return Entry;
}

// Turns a GUID and Ex token number into the token number of the map, or 0 when there is none.
// Since 0 is never a valid number in a checked map, GuidFound is needed only to tell an unknown
// space from an unknown token.
UINTN PcdImageExLookup (const VOID *Image, const EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN *GuidFound) {
  INTN GuidIndex = PcdImageFindGuid (Image, Guid);
  if (GuidFound != NULL) *GuidFound = GuidIndex >= 0;
  if (GuidIndex < 0) return 0;
  UINTN Count = PcdImageExCount (Image);
  for (UINTN Index = 0; Index < Count; Index++) {
    ExMapEntry Entry = PcdImageExEntry (Image, Index);
    if (Entry.ExTokenNumber == ExTokenNumber && Entry.GuidIndex == (UINTN) GuidIndex) return Entry.TokenNumber;
  }
  return 0;
}

// Steps through one space in map order. If the space lists 5 and 9, then 0 gives 5, 5 gives 9, and
// 9 gives not found with *Token set back to 0. A number that the space does not list gives not
// found and keeps *Token.
EFI_STATUS PcdImageNextExToken (const VOID *Image, const EFI_GUID *Guid, UINTN *Token) {
  INTN GuidIndex = PcdImageFindGuid (Image, Guid);
  UINTN Count = PcdImageExCount (Image);
  if (Count == 0 || GuidIndex < 0) return EFI_NOT_FOUND;
  BOOLEAN Any = FALSE, Matched = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    ExMapEntry Entry = PcdImageExEntry (Image, Index);
    if (Entry.GuidIndex != (UINTN) GuidIndex) continue;
    // Returns the first entry of the space when the caller starts with 0, or the entry right after
    // the one that matched.
    if ((!Any && *Token == 0) || Matched) {
      *Token = Entry.ExTokenNumber;
      return EFI_SUCCESS;
    }
    Any = TRUE;
    // Remembered for the next entry of the same space, which is then the answer. Entries of other
    // spaces in between are skipped and do not disturb it.
    Matched = Entry.ExTokenNumber == *Token;
  }
  // The match was the last entry of its space, so 0 tells the caller that the list has ended.
  if (Matched) *Token = 0;
  return EFI_NOT_FOUND;
}

BOOLEAN PcdImageExInfoEntry (const VOID *Image, const EFI_GUID *Guid, UINTN Token, ExMapEntry *Entry) {
  INTN GuidIndex = PcdImageFindGuid (Image, Guid);
  UINTN Count = PcdImageExCount (Image);
  if (Count == 0 || GuidIndex < 0) return FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    ExMapEntry Candidate = PcdImageExEntry (Image, Index);
    if (Candidate.GuidIndex != (UINTN) GuidIndex) continue;
    // Token 0 asks about the space as a whole and gets its first entry.
    if (Token == 0 || Candidate.ExTokenNumber == Token) {
      *Entry = Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

// Returns FALSE and leaves both pointers alone when the image has no name table. Otherwise they
// point into the image and must not be freed.
BOOLEAN PcdImageNames (const VOID *Image, UINTN TokenNumber, const CHAR8 **SpaceName, const CHAR8 **TokenName) {
  UINT32 Names = HEADER32 (Image, NamesOffset);
  if (Names == 0) return FALSE;
  UINTN Entry = Names + (TokenNumber - 1) * sizeof (PcdNameEntry);
  *SpaceName = PcdImageString (Image, U32 (Image, Entry));
  *TokenName = PcdImageString (Image, U32 (Image, Entry + 4));
  return TRUE;
}

// A null value reads as 0. Each size other than 1, 2 and 4 reads eight bytes, so the value must
// have that many.
UINT64 PcdValueRead (const VOID *Value, UINTN Size) {
  if (Value == NULL) return 0;
  switch (Size) {
    case 1: return *(const UINT8 *) Value;
    case 2: return ReadUnalignedU16 (Value);
    case 4: return ReadUnalignedU32 (Value);
    default: return ReadUnalignedU64 (Value);
  }
}

// Overwrites the default with the token's part of a variable that was read, so later reads of the
// default find the variable's value. Default must have room for the token's maximum size.
VOID PcdImageHiiTake (VOID *Image, UINTN TokenNumber, UINT8 *Default, const UINT8 *Variable, UINTN Read,
                      UINTN ExpectedSize) {
  HiiVariableHead Head = PcdImageHiiHead (Image, TokenNumber);
  // Keeps the default when the variable is too short. With VariableOffset 4 and 8 bytes read, an
  // expected size of 4 is taken and one of 8 is not.
  if (Head.VariableOffset > Read || ExpectedSize > Read - Head.VariableOffset) return;
  UINTN Copy = ExpectedSize;
  if (Copy == 0) {
    // With no expected size, as much is taken as both sides allow. A maximum of 16 with 10 bytes
    // read and VariableOffset 4 copies 6 bytes, and the rest of the default stays.
    Copy = PcdImageMaximumSize (Image, TokenNumber);
    if (Copy > Read - Head.VariableOffset) Copy = Read - Head.VariableOffset;
  }
  MemCopy (Default, Variable + Head.VariableOffset, Copy);
}

namespace {
UINTN TextLength (const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;  // terminated inside the image: checked
  return Length;
}
}  // namespace

// Counts the terminator. A space "Space" and a token "Token" need 5 + 1 + 5 + 1 = 12 bytes, and
// the space alone needs 6. The result is 0 when the image has no names.
UINTN PcdImageFullNameSize (const VOID *Image, UINTN TokenNumber, BOOLEAN SpaceOnly) {
  const CHAR8 *Space, *Token;
  if (!PcdImageNames (Image, TokenNumber, &Space, &Token)) return 0;
  return TextLength (Space) + (SpaceOnly ? 0 : 1 + TextLength (Token)) + 1;
}

// Name must hold PcdImageFullNameSize bytes for the same SpaceOnly, as no size is passed to check
// against. Without a name table nothing is written, not even a terminator.
VOID PcdImageFullNameCopy (const VOID *Image, UINTN TokenNumber, BOOLEAN SpaceOnly, CHAR8 *Name) {
  const CHAR8 *Space, *Token;
  if (!PcdImageNames (Image, TokenNumber, &Space, &Token)) return;
  UINTN Length = TextLength (Space);
  MemCopy (Name, Space, Length);
  if (!SpaceOnly) {
    Name[Length++] = '.';
    UINTN TokenLength = TextLength (Token);
    MemCopy (Name + Length, Token, TokenLength);
    Length += TokenLength;
  }
  Name[Length] = 0;
}

BOOLEAN PcdImageSkuListed (const VOID *Image, UINT64 SkuId) {
  // The list is an 8-byte count followed by the 8-byte ids, which is why the ids start at List +
  // 8.
  UINTN List = HEADER32 (Image, SkuListOffset);
  UINT64 Count = U64 (Image, List);
  for (UINT64 Index = 0; Index < Count; Index++) {
    if (U64 (Image, List + 8 + Index * 8) == SkuId) return TRUE;
  }
  return FALSE;
}

// Image is the writable copy, while AllSku is the section that still has the records behind its
// image. A bad record at or before the match is reported as corruption, and the values are then
// unchanged.
EFI_STATUS PcdImageApplySku (VOID *Image, const VOID *AllSku, UINTN AllSkuLength, UINT64 SkuId) {
  // Without a section, or with one shorter than the image, there can be no records to search.
  if (AllSku == NULL || AllSkuLength < PcdImageLength (Image)) return EFI_NOT_FOUND;
  switch (WalkSkuRecords (Image, (const UINT8 *) AllSku, AllSkuLength, &SkuId)) {
    case SKU_WALK::Applied:
      return EFI_SUCCESS;
    case SKU_WALK::Bad:
      return EFI_VOLUME_CORRUPTED;
    default:
      return EFI_NOT_FOUND;
  }
}

// ---- NV-store default buffer ------------------------------------------------

namespace {

// The sections of the buffer: Visit (offset, data size, header size) for
// each, in order, until it returns TRUE or the list ends.  FALSE when a
// section or its entry list leaves the buffer.
template <typename VISIT>
BOOLEAN WalkNvSections (const UINT8 *Buffer, UINT64 Total, VISIT Visit) {
  for (UINT64 Offset = PCD_NV_DEFAULT_HEADER_SIZE; Offset < Total;) {
    if (!Inside (Offset, 4, Total)) return FALSE;
    UINT64 DataSize = ReadUnalignedU32 (Buffer + Offset);
    // The end marker is only four bytes long, so it is tested before the eight bytes of a full
    // section head are asked for.
    if (DataSize == PCD_NV_DEFAULT_LIST_END) return TRUE;
    if (!Inside (Offset, 8, Total)) return FALSE;
    // Counts from its own field at Offset + 4, so 4 means an empty entry list, and the body starts
    // at Offset + 4 + HeaderSize.
    UINT64 HeaderSize = ReadUnalignedU32 (Buffer + Offset + 4);
    // The entry list and the body stay inside the section, the section
    // inside the buffer; a section always moves the walk on.
    if (DataSize < 8 || !Inside (Offset, DataSize, Total) || HeaderSize < 4 || HeaderSize > DataSize - 4) return FALSE;
    // A visitor that stops the walk gives TRUE here as well. The result says only that the
    // sections seen so far were in bounds, and visitors keep their own findings.
    if (Visit (Offset, DataSize, HeaderSize)) return TRUE;
    Offset = AlignUp8 (Offset + DataSize);
  }
  return TRUE;
}

// Looks for the pair of SKU id and default id among the section's entries, which start after the
// two size fields. The SKU id is at the start of an entry and the default id at 8. An incomplete
// entry at the end is not read.
BOOLEAN SectionHolds (const UINT8 *Buffer, UINT64 Offset, UINT64 HeaderSize, UINT16 DefaultId, UINT64 SkuId) {
  for (UINT64 Entry = Offset + 8; Entry + sizeof (DefaultInfoEntry) <= Offset + 4 + HeaderSize;
       Entry += sizeof (DefaultInfoEntry)) {
    if (ReadUnalignedU64 (Buffer + Entry) == SkuId && ReadUnalignedU16 (Buffer + Entry + 8) == DefaultId) return TRUE;
  }
  return FALSE;
}

UINT64 NvTotal (const UINT8 *Buffer, UINTN Size) {
  // The buffer states its own total at offset 4. The smaller of that and the real size is used, so
  // a total that is too large does not lead past the buffer. At least 8 bytes must be readable.
  UINT64 Total = ReadUnalignedU32 (Buffer + 4);
  return Total < Size ? Total : Size;
}

}  // namespace

// Finds the default store in the first section and checks that the patches in all later sections
// stay inside it. Store and StoreSize may already be set when a later section fails, so they count
// only if the result is TRUE.
BOOLEAN PcdNvDefaultStore (const VOID *Buffer, UINTN Size, const UINT8 **Store, UINTN *StoreSize) {
  const UINT8 *Bytes = (const UINT8 *) Buffer;
  if (Bytes == NULL || Size < PCD_NV_DEFAULT_HEADER_SIZE + 8) return FALSE;
  UINT64 Total = NvTotal (Bytes, Size);
  BOOLEAN First = TRUE, Found = FALSE;
  BOOLEAN Good = WalkNvSections (Bytes, Total, [&] (UINT64 Offset, UINT64 DataSize, UINT64 HeaderSize) {
    UINT64 Body = Offset + 4 + HeaderSize;
    UINT64 BodySize = Offset + DataSize - Body;
    // The first section carries the store itself, and the ones after it carry only patches against
    // it. The order matters, because patches are checked with the store size found here.
    if (First) {
      First = FALSE;
      // The store: signature GUID, then its total size at offset 16.
      if (BodySize < 20) return TRUE;
      UINT64 Length = ReadUnalignedU32 (Bytes + Body + 16);
      // Below 20 the size would not even cover the signature and the size field. Stopping with
      // Found still FALSE turns into a refusal at the end.
      if (Length < 20 || Length > BodySize) return TRUE;
      *Store = Bytes + Body;
      *StoreSize = (UINTN) Length;
      Found = TRUE;
      return FALSE;
    }
    // Later sections: patches, each inside the store.
    for (UINT64 Patch = Body; Patch + 4 <= Offset + DataSize; Patch += 4) {
      // Patch offsets count from the start of the store, so a store of 64 bytes accepts 0 to 63.
      if (PCD_DELTA_OFFSET (ReadUnalignedU32 (Bytes + Patch)) >= *StoreSize) {
        Found = FALSE;
        return TRUE;
      }
    }
    return FALSE;
  });
  // Both are needed: Good fails for a section that leaves the buffer, Found for an unusable store
  // or a patch outside it.
  return Good && Found;
}

// Turns the caller's copy of the default store into the variant for one default id and SKU. The
// buffer should first have passed PcdNvDefaultStore, because it is read here without a null or
// minimum size check.
BOOLEAN PcdNvDefaultApply (const VOID *Buffer, UINTN Size, UINT8 *Store, UINTN StoreSize, UINT16 DefaultId,
                           UINT64 SkuId) {
  const UINT8 *Bytes = (const UINT8 *) Buffer;
  UINT64 Total = NvTotal (Bytes, Size);
  BOOLEAN First = TRUE, Applied = FALSE;
  WalkNvSections (Bytes, Total, [&] (UINT64 Offset, UINT64 DataSize, UINT64 HeaderSize) {
    BOOLEAN Holds = SectionHolds (Bytes, Offset, HeaderSize, DefaultId, SkuId);
    if (First) {
      First = FALSE;
      // The store as copied already holds the values for the pairs listed in the first section, so
      // a match there needs no patch and ends the walk.
      Applied = Holds;
      return Holds;
    }
    // Goes on to the next section until one lists the pair. Only that section's patches are
    // written, so variants do not build on each other.
    if (!Holds) return FALSE;
    for (UINT64 Patch = Offset + 4 + HeaderSize; Patch + 4 <= Offset + DataSize; Patch += 4) {
      UINT32 Value = ReadUnalignedU32 (Bytes + Patch);
      // Tested again because StoreSize describes the caller's copy here, and a patch beyond it is
      // skipped.
      if (PCD_DELTA_OFFSET (Value) < StoreSize) Store[PCD_DELTA_OFFSET (Value)] = PCD_DELTA_VALUE (Value);
    }
    Applied = TRUE;
    return TRUE;
  });
  // FALSE means that no section reached by the walk lists the pair, and the store is then
  // unchanged.
  return Applied;
}
