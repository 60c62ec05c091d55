// The string library: lengths and comparisons of UCS-2 and ASCII text, the
// bounded ("safe") copy and concatenate routines, conversions between the two
// forms, text-to-number conversions, the GUID, hexadecimal-byte, IPv4 and
// IPv6 text parsers, and the two path helpers of the shell.
//
// UCS-2 text is CHAR16 (2-byte aligned, NUL-terminated); ASCII text is CHAR8.
// Lengths, sizes and counts are in characters unless a name says bytes.
// No routine here allocates.
//
// The safe routines check their arguments in a fixed order; the first
// failing check writes the constraint message at DEBUG_VERBOSE and decides
// the status, and the destination is then left exactly as it was.
#pragma once

#include "uefi/types.h"

// Longest text any routine accepts, for both forms.
#define MAX_UNICODE_STRING_LENGTH 1000000
#define MAX_ASCII_STRING_LENGTH   1000000

// Prefix length reported when an address text carries none.
#define IP_PREFIX_ABSENT 0xFF

// --- Lengths ---------------------------------------------------------------

// Characters before the NUL.  Asserts on NULL, misalignment and a length
// reaching the maximum; a NULL string counts as empty when the assertion
// returns.
UINTN EFIAPI StrLen (const CHAR16 *String);
// (StrLen + 1) * 2 bytes.
UINTN EFIAPI StrSize (const CHAR16 *String);
UINTN EFIAPI AsciiStrLen (const CHAR8 *String);
// AsciiStrLen + 1 bytes.
UINTN EFIAPI AsciiStrSize (const CHAR8 *String);

// Characters before the NUL, but at most MaxSize; 0 for a NULL string or a
// MaxSize of 0.  Never reads past String[MaxSize - 1].
UINTN EFIAPI StrnLenS (const CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI AsciiStrnLenS (const CHAR8 *String, UINTN MaxSize);

// --- Comparisons -----------------------------------------------------------

// Difference of the first differing code units (unsigned 16-bit values), 0
// when equal.
INTN EFIAPI StrCompare (const CHAR16 *FirstString, const CHAR16 *SecondString);
// The same over at most Length characters; Length 0 compares equal.
INTN EFIAPI StrnCompare (const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
// 0 when Length is 0, else StrnCompare.
INTN EFIAPI StrnCompareOrEqual (const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
// Difference of the first differing bytes taken as signed 8-bit values.
INTN EFIAPI AsciiStrCompare (const CHAR8 *FirstString, const CHAR8 *SecondString);
INTN EFIAPI AsciiStrnCompare (const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);

// First occurrence of SearchString in String, or NULL.  An empty search
// string matches at the start.
CHAR16 *EFIAPI StrStr (const CHAR16 *String, const CHAR16 *SearchString);

// --- Characters ------------------------------------------------------------

// "a".."z" become "A".."Z"; nothing else changes.
CHAR16 EFIAPI Ucs2CharToUpper (CHAR16 Char);
CHAR8 EFIAPI AsciiToUpperChar (CHAR8 Char);
BOOLEAN EFIAPI Ucs2IsHexDigit (CHAR16 Char);
BOOLEAN EFIAPI AsciiIsHexDigit (CHAR8 Char);
// Value of a hexadecimal digit (either case); 0 for a character that is not
// one, so callers test with the IsHexDigit forms first.
UINTN EFIAPI Ucs2HexDigitValue (CHAR16 Char);
UINTN EFIAPI HexDigitValue (CHAR16 Char);
UINTN EFIAPI AsciiHexDigitValue (CHAR8 Char);

// --- Overlap tests of the safe routines -------------------------------------

// TRUE when the byte ranges [Base1, Base1 + Size1) and [Base2, Base2 + Size2)
// overlap: either begins inside the other.
BOOLEAN EFIAPI InternalSafeStringIsOverlap (const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
// TRUE when two UCS-2 ranges (sizes in characters) do not overlap.
BOOLEAN EFIAPI InternalSafeStringNoStrOverlap (const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap (const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2);

// --- Safe copy and concatenation -------------------------------------------
//
// DestMax is the destination's room in characters, terminator included.
// Results: RETURN_SUCCESS; RETURN_INVALID_PARAMETER (NULL pointer, a size or
// count above the maximum, DestMax 0); RETURN_BAD_BUFFER_SIZE (the
// destination of a concatenation has no NUL within DestMax);
// RETURN_BUFFER_TOO_SMALL; RETURN_ACCESS_DENIED (source and destination
// overlap).

RETURN_STATUS EFIAPI StrCpyS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// Copies at most Length characters of Source.
RETURN_STATUS EFIAPI StrnCpyS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI StrCatS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// Appends at most Length characters of Source.
RETURN_STATUS EFIAPI StrnCatS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCpyS (CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrCatS (CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);

// --- Conversions between the two forms --------------------------------------

// Zero-extends each byte.
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);
// Stores the low byte of each character.  A character at or above 0x100
// cannot be represented: RETURN_UNSUPPORTED, destination untouched (the text
// may come from outside, so this is a status, not an assertion).
RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

// --- Text to number ---------------------------------------------------------
//
// Leading blanks and tabs, then leading "0" characters, are skipped; the
// hexadecimal forms also skip an "x" or "X" that follows a "0".  EndPointer
// (optional) receives the first character not consumed.  Overflow sets
// *Data to all ones and returns RETURN_UNSUPPORTED with EndPointer at the
// digit that overflowed.  A text without digits gives 0 and RETURN_SUCCESS.
// NULL String or Data, or a text longer than the maximum, is
// RETURN_INVALID_PARAMETER.

RETURN_STATUS EFIAPI StrDecimalToUintnS (const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S (const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS (const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S (const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS (const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S (const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUintnS (const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUint64S (const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data);

// --- Parsers ----------------------------------------------------------------

// Exactly Length hexadecimal characters (Length even) to Length / 2 bytes,
// first pair first.  A character that is not a hexadecimal digit (a NUL
// included, so a short text is never read past its end) gives
// RETURN_UNSUPPORTED without a message.  Buffer is written only on success.
RETURN_STATUS EFIAPI StrHexToBytes (const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case) to a GUID; the first
// three groups are stored in the GUID's little-endian fields.  Characters
// after the 36th are not examined.  NULL: RETURN_INVALID_PARAMETER; any
// other malformed text: RETURN_UNSUPPORTED.
RETURN_STATUS EFIAPI StrToGuid (const CHAR16 *String, EFI_GUID *Guid);

// Dotted-decimal IPv4 text: four parts of decimal digits, each at most 255
// (leading zeros read as decimal), then optionally "/" and a prefix length
// of at most 32 (the digits may be absent).
//
// The two-argument forms take the whole text: anything else after the
// address is RETURN_INVALID_PARAMETER, as is every other failure.
RETURN_STATUS EFIAPI StrToIpv4Address (const CHAR16 *String, EFI_IPv4_ADDRESS *Address);
RETURN_STATUS EFIAPI AsciiStrToIpv4Address (const CHAR8 *String, EFI_IPv4_ADDRESS *Address);
// These stop at the end of the address: EndPointer (optional) receives the
// first character not consumed, PrefixLength (optional) the prefix length or
// IP_PREFIX_ABSENT.  Failures are RETURN_INVALID_PARAMETER.
RETURN_STATUS EFIAPI StrToIpv4Address (const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv4_ADDRESS *Address, UINT8 *PrefixLength);
RETURN_STATUS EFIAPI AsciiStrToIpv4Address (const CHAR8 *String, CHAR8 **EndPointer, EFI_IPv4_ADDRESS *Address, UINT8 *PrefixLength);

// IPv6 text: up to eight groups of one to four hexadecimal digits separated
// by ":", at most one "::" standing for one or more zero groups, the last
// 32 bits optionally as a dotted-decimal IPv4 tail, then optionally "/" and
// a decimal prefix length of at most 128.  EndPointer (optional) receives the
// first character not consumed; PrefixLength (optional) the prefix length or
// IP_PREFIX_ABSENT.  NULL String or Address: RETURN_INVALID_PARAMETER; text
// that is not such an address: RETURN_UNSUPPORTED.
RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv6_ADDRESS *Address, UINT8 *PrefixLength);
RETURN_STATUS EFIAPI AsciiStrToIpv6Address (const CHAR8 *String, CHAR8 **EndPointer, EFI_IPv6_ADDRESS *Address, UINT8 *PrefixLength);
// Whole-text forms: every failure, trailing characters included, is
// RETURN_INVALID_PARAMETER.  A prefix is accepted and not returned.
RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *String, EFI_IPv6_ADDRESS *Address);
RETURN_STATUS EFIAPI AsciiStrToIpv6Address (const CHAR8 *String, EFI_IPv6_ADDRESS *Address);

// --- Path helpers of the shell (in place) -----------------------------------

// Cuts the last item off a path: the text after the last "\" that is
// followed by a character, or after the last ":" followed by something other
// than "\".  TRUE when something was cut ("fs0:\a\b" -> "fs0:\a\",
// "fs0:a" -> "fs0:"); FALSE for "fs0:\" and for NULL.
BOOLEAN EFIAPI PathDropLastItem (CHAR16 *Path);

// Normalises a path in place: "/" to "\", repeated "\" collapsed, "\.\"
// removed, a final "\." trimmed, and "\.." items resolved.  Returns Path
// (NULL stays NULL).
CHAR16 *EFIAPI PathCleanUp (CHAR16 *Path);
