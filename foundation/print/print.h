// The print engine: one formatter (PrintFormatCore) for every image, and the
// entry points that fix its character widths and buffer units.
//
// The format language is this system's own dialect, close to the C library's
// but not the same: hexadecimal digits are always upper case; %a is an ASCII
// string, %s and %S are UCS-2 strings, %c a UCS-2 character; %g prints a
// GUID, %t a time, %r a status by name; %d, %u and %x read the low 32 bits of
// their argument slot unless "l" or "L" is given; "\n" becomes CR LF.  Every
// argument occupies one 64-bit slot of an ms-ABI argument list.
//
// A format is always this program's own text.  Never pass outside text
// (file contents, packets, variables, user input) as a format: %s, %a, %g
// and %t read their argument slots blindly.  Print outside text through "%s"
// or "%a".
//
// Output is silently truncated to the buffer and always terminated; the
// returned length is the number of characters written (terminator excluded),
// except in count-only mode, which returns the full length.
#pragma once

#include "uefi/types.h"

// Entry flags of PrintFormatCore.
#define PRINT_OUTPUT_UNICODE 0x0040  // output characters are UCS-2, else ASCII
#define PRINT_FORMAT_UNICODE 0x0100  // format characters are UCS-2, else ASCII
#define PRINT_COUNT_ONLY     0x2000  // write nothing, return the full length

// Longest buffer (in characters) and longest format the engine accepts.
#define PRINT_MAX_STRING_LENGTH 1000000

// Size of the scratch buffer of numbers, GUIDs, times and unnamed statuses.
#define PRINT_VALUE_BUFFER 38

// The formatter.  BufferSize counts characters of the output width, the
// terminator included.  Returns the number of characters written, or with
// PRINT_COUNT_ONLY the number the whole format produces (Buffer may then be
// NULL and BufferSize 0).
UINTN EFIAPI PrintFormatCore (VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format, VA_LIST Marker);

// UCS-2 format into a UCS-2 buffer of BufferSize bytes.
UINTN EFIAPI UnicodeFormat (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeFormatList (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker);

// ASCII format into a UCS-2 buffer of BufferSize bytes.
UINTN EFIAPI UnicodeFormatAsciiSpec (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN EFIAPI UnicodeFormatAsciiSpecList (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                         VA_LIST Marker);

// ASCII format into an ASCII buffer of BufferSize bytes (= characters).
// "%s" still takes a UCS-2 string and stores the low byte of each character.
UINTN EFIAPI AsciiFormat (CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiFormatList (CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);

// The internal value formatter behind %g, %t and unnamed %r: ASCII format
// into a fixed buffer of PRINT_VALUE_BUFFER characters.
UINTN EFIAPI ValueFormat (CHAR8 *Buffer, const CHAR8 *FormatString, ...);

// Writes the digits of Value in Radix (10 or 16, upper case) to Buffer in
// reverse order, least significant first, followed by a NUL; returns the
// number of digits (1 for 0).  Buffer holds at least 21 characters.
UINTN ValueToDigits (CHAR8 *Buffer, UINT64 Value, UINTN Radix);

// Flags of ValueToText.
#define VALUE_TEXT_LEFT_JUSTIFY 0x01  // accepted, no effect
#define VALUE_TEXT_ZERO_FILL    0x20
#define VALUE_TEXT_HEX          0x80

// Renders Value into a UCS-2 buffer of BufferSize bytes: decimal with a
// leading "-" when negative, or upper-case hexadecimal; Width 0 means 37 and
// no zero fill.  RETURN_INVALID_PARAMETER for a NULL or over-large buffer,
// RETURN_BUFFER_TOO_SMALL when the text and its NUL do not fit (the buffer is
// then untouched), else RETURN_SUCCESS.
RETURN_STATUS ValueToText (CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width);

// Writes Character Length times from Buffer in units of Increment bytes (1 or
// 2, little-endian), never at or past EndBuffer; returns the next position.
UINT8 *FillChars (UINT8 *Buffer, const UINT8 *EndBuffer, UINTN Length, UINT16 Character, UINTN Increment);

// A new pool string: String (which may be NULL and is not freed) followed by
// the formatted text.  NULL when the pool is exhausted.  The caller frees it.
CHAR16 *EFIAPI FormatAppend (CHAR16 *String, const CHAR16 *FormatString, ...);
CHAR16 *EFIAPI FormatAppendList (CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker);

// Formats into a pool buffer of gConsolePrintLimit characters and writes it
// to the system table's ConOut.  Returns the characters written, 0 when
// OutputString failed.  A missing console or buffer is an assertion.
UINTN EFIAPI ConsoleFormatPrint (const CHAR16 *Format, ...);
UINTN EFIAPI ConsoleAsciiFormatPrint (const CHAR8 *Format, ...);

// This image's console print limit in characters.  The library's default is
// 320; an image that needs another defines it after including this header,
// e.g. the shell's  extern "C" const UINTN gConsolePrintLimit = 8000;
extern "C" const UINTN gConsolePrintLimit;
