// Number texts of shell arguments: the shape test the parser and the
// conversions share, and the conversions themselves.
#include "shell/lib/shell_param.h"

BOOLEAN ShellIsHexDigitChar (CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

static BOOLEAN IsDecimalDigit (CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

BOOLEAN NumberTextCheck (const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers) {
  if (String == NULL) {
    return FALSE;
  }
  if (*String == u'-') {
    String++;
  }
  if (*String == 0) {
    return FALSE;
  }
  BOOLEAN ZeroSeen = FALSE;
  while (*String == u'0') {
    ZeroSeen = TRUE;
    String++;
  }
  BOOLEAN Hex = ForceHex;
  if (*String == u'x' || *String == u'X') {
    if (!ZeroSeen) {
      return FALSE;
    }
    Hex = TRUE;
    String++;
  }
  for (;; String++) {
    CHAR16 Char = *String;
    if (Char == 0 || (Char == u' ' && StopAtSpace)) {
      return TRUE;
    }
    if (Char == u':' && TimeNumbers) {
      continue;
    }
    if (!(Hex ? ShellIsHexDigitChar (Char) : IsDecimalDigit (Char))) {
      return FALSE;
    }
  }
}

BOOLEAN ParamTextIsSwitch (const CHAR16 *String, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  if (String == NULL) {
    return FALSE;
  }
  if ((String[0] == u'-' || String[0] == u'+') && AlwaysAllowNumbers &&
      NumberTextCheck (String + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return String[0] == u'-' || String[0] == u'+' || String[0] == u'/';
}

static UINTN DigitValue (CHAR16 Char) {
  if (IsDecimalDigit (Char)) {
    return Char - u'0';
  }
  return (Char | 0x20) - u'a' + 10;
}

/**
  Accumulates the digits of an already checked text in Base, after blanks,
  zeros and (hexadecimal) one "x".  Stops at the first non-digit, or at a
  blank with StopAtSpace.  EFI_DEVICE_ERROR once the value would pass
  2^64 - 1.
**/
static EFI_STATUS Accumulate (const CHAR16 *String, UINTN Base, BOOLEAN StopAtSpace, UINT64 *Value) {
  while (*String == u' ' || *String == u'\t') {
    String++;
  }
  BOOLEAN ZeroSeen = FALSE;
  while (*String == u'0') {
    ZeroSeen = TRUE;
    String++;
  }
  if (Base == 16 && ZeroSeen && (*String == u'x' || *String == u'X')) {
    String++;
    if (*String == u' ') {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT64 Result = 0;
  for (; *String != 0; String++) {
    CHAR16 Char = *String;
    if (Char == u' ' && StopAtSpace) {
      break;
    }
    if (!(Base == 16 ? ShellIsHexDigitChar (Char) : IsDecimalDigit (Char))) {
      break;
    }
    UINT64 Digit = DigitValue (Char);
    if (Result > (MAX_UINT64 - Digit) / Base) {
      return EFI_DEVICE_ERROR;
    }
    Result = Result * Base + Digit;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFI_STATUS ShellParseUint64 (const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Hex = ForceHex;
  if (!NumberTextCheck (String, ForceHex, StopAtSpace, FALSE)) {
    if (ForceHex || !NumberTextCheck (String, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = TRUE;
  }
  while (*String == u' ') {
    String++;
  }
  // The shape test lets one '-' through for the parser's sake; an unsigned
  // conversion of it would quietly give 0, so a negative text is no number.
  if (*String == 0 || *String == u'-' || !NumberTextCheck (String, Hex, StopAtSpace, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  // Zeros before the "x" are allowed ("00x10"), as the shape test allows.
  const CHAR16 *AfterZeros = String;
  while (*AfterZeros == u'0') {
    AfterZeros++;
  }
  if (AfterZeros != String && (*AfterZeros == u'x' || *AfterZeros == u'X')) {
    Hex = TRUE;
  }
  UINT64 Result;
  EFI_STATUS Status = Accumulate (String, Hex ? 16 : 10, StopAtSpace, &Result);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Value == NULL) {
    return EFI_NOT_FOUND;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

BOOLEAN ShellIsNumberText (const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  return ShellParseUint64 (String, NULL, ForceHex, StopAtSpace) == EFI_NOT_FOUND;
}

UINTN ShellParseUintn (const CHAR16 *String) {
  BOOLEAN ForceHex = !NumberTextCheck (String, FALSE, TRUE, FALSE);
  UINT64 Value;
  if (EFI_ERROR (ShellParseUint64 (String, &Value, ForceHex, TRUE))) {
    return MAX_UINTN;
  }
  return Value;
}
