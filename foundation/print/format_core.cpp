// PrintFormatCore: the one loop of the print engine.  The parser yields
// sections, plain text and line ends go straight to the writer, conversions
// to their converters.
#include "foundation/debug/debug.h"
#include "foundation/print/format_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FORMAT_BYTEWISE_SCAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FORMAT_BYTEWISE_SCAN 1
#endif

typedef UINT64 __attribute__ ((may_alias)) FORMAT_WORD;

/**
  Format characters before the NUL, at most Limit + 1 (so "too long" shows).
  ASCII formats are scanned a word at a time once aligned: an aligned word
  never crosses a page, so the bytes read past the NUL are harmless (the
  address sanitizer would still see them, so its builds scan bytewise).
**/
static UINTN FormatLength (const VOID *Format, BOOLEAN Unicode, UINTN Limit) {
  const UINT8 *Character = (const UINT8 *) Format;
  UINTN Length = 0;
  if (Unicode) {
    while ((Length <= Limit) && ((Character[2 * Length] | Character[2 * Length + 1]) != 0)) {
      ++Length;
    }
    return Length;
  }
#ifndef FORMAT_BYTEWISE_SCAN
  while ((((UINTN) (Character + Length) & 7) != 0) && (Length <= Limit)) {
    if (Character[Length] == 0) {
      return Length;
    }
    ++Length;
  }
  while (Length <= Limit) {
    UINT64 Word = *(const FORMAT_WORD *) (Character + Length);
    if (((Word - 0x0101010101010101ULL) & ~Word & 0x8080808080808080ULL) != 0) {
      break;  // a NUL in this word
    }
    Length += 8;
  }
#endif
  while ((Length <= Limit) && (Character[Length] != 0)) {
    ++Length;
  }
  return (Length <= Limit) ? Length : Limit + 1;
}

UINTN EFIAPI PrintFormatCore (VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format, VA_LIST Marker) {
  using namespace format;

  Flags &= FLAG_ENTRY_MASK;
  BOOLEAN CountOnly = (BOOLEAN) ((Flags & FLAG_COUNT_ONLY) != 0);

  // Entry checks; each fallback returns 0.
  if ((BufferSize > 0) && !CountOnly) {
    ASSERT_AS (Buffer != NULL, "(Buffer != ((void *) 0))");
    if (Buffer == NULL) {
      return 0;
    }
  }
  if ((BufferSize > 0) || CountOnly) {
    ASSERT_AS (Format != NULL, "(Format != ((void *) 0))");
    if (Format == NULL) {
      return 0;
    }
  }
  if ((Flags & FLAG_OUTPUT_UNICODE) != 0) {
    ASSERT_AS (BufferSize <= PRINT_MAX_STRING_LENGTH,
               "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))");
  } else {
    ASSERT_AS (BufferSize <= PRINT_MAX_STRING_LENGTH,
               "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
  }
  if (BufferSize > PRINT_MAX_STRING_LENGTH) {
    return 0;
  }
  if (Format != NULL) {
    if ((Flags & FLAG_FORMAT_UNICODE) != 0) {
      BOOLEAN Short = FormatLength (Format, TRUE, PRINT_MAX_STRING_LENGTH) <= PRINT_MAX_STRING_LENGTH;
      ASSERT_AS (Short, "StrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
                        "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)");
      if (!Short) {
        return 0;
      }
    } else {
      BOOLEAN Short = FormatLength (Format, FALSE, PRINT_MAX_STRING_LENGTH) <= PRINT_MAX_STRING_LENGTH;
      ASSERT_AS (Short, "AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
                        "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)");
      if (!Short) {
        return 0;
      }
    }
  }
  if (!CountOnly && (BufferSize == 0)) {
    return 0;
  }

  FORMAT_WRITER Writer (Buffer, BufferSize, Flags);
  FORMAT_PARSER Parser (Format, Flags, Marker);
  while (!Writer.Full ()) {
    FORMAT_SECTION Section = Parser.Next ();
    if (Section.Kind == FORMAT_SECTION_KIND::End) {
      break;
    }
    switch (Section.Kind) {
      case FORMAT_SECTION_KIND::Text:
        Writer.PutText (Section.Raw, Section.Length, (BOOLEAN) ((Flags & FLAG_FORMAT_UNICODE) != 0));
        break;
      case FORMAT_SECTION_KIND::LineEnd:
        Writer.Put ('\r');
        Writer.Put ('\n');
        break;
      case FORMAT_SECTION_KIND::Return:
        Writer.Put ('\r');
        break;
      default:
        ConvertSection (Writer, Section);
        break;
    }
  }

  if (!CountOnly) {
    ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  }
  return Writer.Finish ();
}
