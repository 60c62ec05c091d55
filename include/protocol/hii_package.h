// HII packages: the basic HII types, the package list and package headers,
// and the layouts inside string and simple-font packages.  Forms packages
// carry IFR (protocol/hii_ifr.h).
#pragma once

#include "uefi/types.h"

typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

// A package list: this header, the packages, and an end package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header included
};

// Every package starts with a 24-bit length (header included) and a type.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};

#pragma pack(pop)
static_assert (sizeof (EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert (OFFSET_OF (EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);
static_assert (sizeof (EFI_HII_PACKAGE_HEADER) == 4);

#define EFI_HII_PACKAGE_TYPE_ALL          0x00
#define EFI_HII_PACKAGE_TYPE_GUID         0x01
#define EFI_HII_PACKAGE_FORMS             0x02
#define EFI_HII_PACKAGE_STRINGS           0x04
#define EFI_HII_PACKAGE_FONTS             0x05
#define EFI_HII_PACKAGE_IMAGES            0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS      0x07
#define EFI_HII_PACKAGE_DEVICE_PATH       0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT   0x09
#define EFI_HII_PACKAGE_ANIMATIONS        0x0A
#define EFI_HII_PACKAGE_END               0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END   0xFF

// ---- string packages ------------------------------------------------------

#pragma pack(push, 1)
// Followed by the NUL-terminated ASCII RFC 4646 language code; HdrSize
// counts it.  The string blocks start at StringInfoOffset from the package.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // CHAR8 Language[];
};

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
#pragma pack(pop)
static_assert (sizeof (EFI_HII_STRING_PACKAGE_HDR) == 46);
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);

// String block types.  The blocks that carry strings give the next string
// id (from 1) its text; skips advance the id; the extended blocks and the
// font block carry no string.
#define EFI_HII_SIBT_END               0x00
#define EFI_HII_SIBT_STRING_SCSU       0x10  // text
#define EFI_HII_SIBT_STRING_SCSU_FONT  0x11  // font id, text
#define EFI_HII_SIBT_STRINGS_SCSU      0x12  // UINT16 count, texts
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13  // font id, UINT16 count, texts
#define EFI_HII_SIBT_STRING_UCS2       0x14  // UCS-2 text
#define EFI_HII_SIBT_STRING_UCS2_FONT  0x15  // font id, UCS-2 text
#define EFI_HII_SIBT_STRINGS_UCS2      0x16  // UINT16 count, UCS-2 texts
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17  // font id, UINT16 count, UCS-2 texts
#define EFI_HII_SIBT_DUPLICATE         0x20  // UINT16 id of the string repeated
#define EFI_HII_SIBT_SKIP2             0x21  // UINT16 count
#define EFI_HII_SIBT_SKIP1             0x22  // UINT8 count
#define EFI_HII_SIBT_EXT1              0x30  // UINT8 type, UINT8 block length
#define EFI_HII_SIBT_EXT2              0x31  // UINT8 type, UINT16 block length
#define EFI_HII_SIBT_EXT4              0x32  // UINT8 type, UINT32 block length
#define EFI_HII_SIBT_FONT              0x40  // the type of an EXT2 block

#pragma pack(push, 1)
struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;  // the whole block
};

// An EXT2 block of type EFI_HII_SIBT_FONT naming a font the strings that
// follow may refer to by FontId; FontName is NUL-terminated.
struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  // CHAR16 FontName[];
};

struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
#pragma pack(pop)
static_assert (sizeof (EFI_HII_SIBT_EXT2_BLOCK) == 4);
static_assert (sizeof (EFI_HII_SIBT_FONT_BLOCK) == 11);
static_assert (OFFSET_OF (EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);
static_assert (sizeof (EFI_FONT_INFO) == 8);

// ---- simple-font packages -------------------------------------------------

#define EFI_GLYPH_HEIGHT 19
#define EFI_GLYPH_WIDTH  8

#define EFI_GLYPH_NON_SPACING 0x01
#define EFI_GLYPH_WIDE        0x02

#pragma pack(push, 1)
// Followed by the narrow glyphs, then the wide glyphs.
struct EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};

struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
#pragma pack(pop)
static_assert (sizeof (EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);
static_assert (sizeof (EFI_NARROW_GLYPH) == 22);
static_assert (sizeof (EFI_WIDE_GLYPH) == 44);
static_assert (OFFSET_OF (EFI_WIDE_GLYPH, GlyphCol2) == 22);

// ---- other packages -------------------------------------------------------

#pragma pack(push, 1)
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
#pragma pack(pop)
static_assert (sizeof (EFI_HII_GUID_PACKAGE_HDR) == 20);
