// IPv4 and IPv6 address text.  These texts come from users (ifconfig, iSCSI
// targets) and from the network (URLs from DHCP), so every number is made of
// digits only: no blanks, signs or "0x" slip in through a number reader.
#include "foundation/strings/internal.h"

using namespace strings_internal;

namespace {

// Reads one or more decimal digits.  The value saturates above Limit, so any
// run of digits is read without overflow; FALSE when there is no digit or
// the value is above Limit.
template <typename CharT>
BOOLEAN ReadDecimal (const CharT *&String, UINTN Limit, UINTN *Value) {
  if (!IsDecimal (*String)) {
    return FALSE;
  }
  UINTN Result = 0;
  for (; IsDecimal (*String); String++) {
    if (Result <= Limit) {
      Result = Result * 10 + (Unit (*String) - '0');
    }
  }
  *Value = Result;
  return Result <= Limit;
}

// Four decimal parts separated by "."; leading zeros are read as decimal.
template <typename CharT>
BOOLEAN ReadDottedQuad (const CharT *&String, UINT8 *Bytes) {
  const CharT *Cursor = String;
  UINT8 Parts[4];
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Index != 0) {
      if (*Cursor != '.') {
        return FALSE;
      }
      Cursor++;
    }
    UINTN Value;
    if (!ReadDecimal (Cursor, 255, &Value)) {
      return FALSE;
    }
    Parts[Index] = (UINT8) Value;
  }
  for (UINTN Index = 0; Index < 4; Index++) {
    Bytes[Index] = Parts[Index];
  }
  String = Cursor;
  return TRUE;
}

// An optional "/" and prefix length.  IPv4 accepts a "/" with no digits
// after it (as no prefix); IPv6 requires the digits.
template <typename CharT>
BOOLEAN ReadPrefix (const CharT *&String, UINTN Limit, BOOLEAN DigitsOptional, UINT8 *Prefix) {
  *Prefix = IP_PREFIX_ABSENT;
  if (*String != '/') {
    return TRUE;
  }
  const CharT *Cursor = String + 1;
  if (DigitsOptional && !IsDecimal (*Cursor)) {
    String = Cursor;
    return TRUE;
  }
  UINTN Value;
  if (!ReadDecimal (Cursor, Limit, &Value)) {
    return FALSE;
  }
  *Prefix = (UINT8) Value;
  String = Cursor;
  return TRUE;
}

template <typename CharT>
BOOLEAN ParseIpv4 (const CharT *String, const CharT **End, EFI_IPv4_ADDRESS *Address, UINT8 *Prefix) {
  UINT8 Bytes[4];
  UINT8 LocalPrefix;
  if (!ReadDottedQuad (String, Bytes) || !ReadPrefix (String, 32, TRUE, &LocalPrefix)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < 4; Index++) {
    Address->Addr[Index] = Bytes[Index];
  }
  *End = String;
  *Prefix = LocalPrefix;
  return TRUE;
}

template <typename CharT>
BOOLEAN ParseIpv6 (const CharT *String, const CharT **End, EFI_IPv6_ADDRESS *Address, UINT8 *Prefix) {
  UINT16 Groups[8];
  UINTN Count = 0;
  BOOLEAN HasGap = FALSE;
  UINTN Gap = 0;  // groups before the "::"
  const CharT *Cursor = String;

  if (*Cursor == ':') {
    if (Cursor[1] != ':') {
      return FALSE;  // a single ":" at the start
    }
    HasGap = TRUE;
    Cursor += 2;
    if (*Cursor == ':') {
      return FALSE;
    }
  }

  while (IsHex (*Cursor)) {
    UINTN Digits = 0;
    while (IsHex (Cursor[Digits])) {
      Digits++;
    }
    if (Cursor[Digits] == '.') {
      // The last 32 bits written as an IPv4 address end the groups.
      UINT8 Tail[4];
      if ((Count > 6) || !ReadDottedQuad (Cursor, Tail) || (*Cursor == ':') || (*Cursor == '.')) {
        return FALSE;
      }
      Groups[Count++] = (UINT16) ((Tail[0] << 8) | Tail[1]);
      Groups[Count++] = (UINT16) ((Tail[2] << 8) | Tail[3]);
      break;
    }
    if ((Digits > 4) || (Count == 8)) {
      return FALSE;  // a group longer than four digits, or a ninth group
    }
    UINT16 Value = 0;
    for (UINTN Index = 0; Index < Digits; Index++) {
      Value = (UINT16) ((Value << 4) | HexValue (Cursor[Index]));
    }
    Groups[Count++] = Value;
    Cursor += Digits;

    if (*Cursor != ':') {
      break;
    }
    if (Cursor[1] == ':') {
      if (HasGap) {
        return FALSE;  // a second "::"
      }
      HasGap = TRUE;
      Gap = Count;
      Cursor += 2;
      if (*Cursor == ':') {
        return FALSE;
      }
      continue;
    }
    Cursor++;
    if (!IsHex (*Cursor)) {
      return FALSE;  // a ":" must be followed by a group
    }
  }

  // Without "::" all eight groups are needed; with it at least one is
  // left for the "::" to stand for.
  if (HasGap ? (Count == 8) : (Count != 8)) {
    return FALSE;
  }
  UINT8 LocalPrefix;
  if (!ReadPrefix (Cursor, 128, FALSE, &LocalPrefix)) {
    return FALSE;
  }

  UINT16 Full[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (!HasGap) {
    Gap = Count;
  }
  for (UINTN Index = 0; Index < Gap; Index++) {
    Full[Index] = Groups[Index];
  }
  UINTN After = Count - Gap;
  for (UINTN Index = 0; Index < After; Index++) {
    Full[8 - After + Index] = Groups[Gap + Index];
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    Address->Addr[2 * Index] = (UINT8) (Full[Index] >> 8);
    Address->Addr[2 * Index + 1] = (UINT8) Full[Index];
  }
  *End = Cursor;
  *Prefix = LocalPrefix;
  return TRUE;
}

template <typename CharT>
RETURN_STATUS CheckAddressArguments (const CHAR8 *Routine, const CharT *String, const VOID *Address) {
  if constexpr (STRING_FORM<CharT>::kAligned) {
    ASSERT_UCS2_ALIGNED (String, "String");
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, String != NULL, "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Address != NULL, "(Address != ((void *) 0))", RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}

// Runs Parse and reports as the routine's form asks.  Malformed text is
// RETURN_INVALID_PARAMETER in the whole-text forms and Malformed otherwise;
// the outputs are written only on success.
template <typename CharT, typename AddressT, typename ParserT>
RETURN_STATUS ParseAddress (const CHAR8 *Routine, ParserT Parse, const CharT *String, CharT **EndPointer,
                            AddressT *Address, UINT8 *PrefixLength, BOOLEAN WholeText, RETURN_STATUS Malformed) {
  RETURN_STATUS Status = CheckAddressArguments (Routine, String, Address);
  if (RETURN_ERROR (Status)) {
    return Status;
  }
  AddressT Local;
  const CharT *End;
  UINT8 Prefix;
  if (!Parse (String, &End, &Local, &Prefix)) {
    return WholeText ? RETURN_INVALID_PARAMETER : Malformed;
  }
  if (WholeText && (*End != 0)) {
    return RETURN_INVALID_PARAMETER;
  }
  *Address = Local;
  if (EndPointer != NULL) {
    *EndPointer = (CharT *) End;
  }
  if (PrefixLength != NULL) {
    *PrefixLength = Prefix;
  }
  return RETURN_SUCCESS;
}

template <typename CharT>
RETURN_STATUS Ipv4 (const CHAR8 *Routine, const CharT *String, CharT **EndPointer, EFI_IPv4_ADDRESS *Address,
                    UINT8 *PrefixLength, BOOLEAN WholeText) {
  return ParseAddress (Routine, ParseIpv4<CharT>, String, EndPointer, Address, PrefixLength, WholeText,
                       RETURN_INVALID_PARAMETER);
}

template <typename CharT>
RETURN_STATUS Ipv6 (const CHAR8 *Routine, const CharT *String, CharT **EndPointer, EFI_IPv6_ADDRESS *Address,
                    UINT8 *PrefixLength, BOOLEAN WholeText) {
  return ParseAddress (Routine, ParseIpv6<CharT>, String, EndPointer, Address, PrefixLength, WholeText,
                       RETURN_UNSUPPORTED);
}

}  // namespace

RETURN_STATUS EFIAPI StrToIpv4Address (const CHAR16 *String, EFI_IPv4_ADDRESS *Address) {
  return Ipv4 ("StrToIpv4Address", String, (CHAR16 **) NULL, Address, NULL, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrToIpv4Address (const CHAR8 *String, EFI_IPv4_ADDRESS *Address) {
  return Ipv4 ("AsciiStrToIpv4Address", String, (CHAR8 **) NULL, Address, NULL, TRUE);
}

RETURN_STATUS EFIAPI StrToIpv4Address (const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv4_ADDRESS *Address,
                                       UINT8 *PrefixLength) {
  return Ipv4 ("StrToIpv4Address", String, EndPointer, Address, PrefixLength, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrToIpv4Address (const CHAR8 *String, CHAR8 **EndPointer, EFI_IPv4_ADDRESS *Address,
                                            UINT8 *PrefixLength) {
  return Ipv4 ("AsciiStrToIpv4Address", String, EndPointer, Address, PrefixLength, FALSE);
}

RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv6_ADDRESS *Address,
                                       UINT8 *PrefixLength) {
  return Ipv6 ("StrToIpv6Address", String, EndPointer, Address, PrefixLength, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrToIpv6Address (const CHAR8 *String, CHAR8 **EndPointer, EFI_IPv6_ADDRESS *Address,
                                            UINT8 *PrefixLength) {
  return Ipv6 ("AsciiStrToIpv6Address", String, EndPointer, Address, PrefixLength, FALSE);
}

RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *String, EFI_IPv6_ADDRESS *Address) {
  return Ipv6 ("StrToIpv6Address", String, (CHAR16 **) NULL, Address, NULL, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrToIpv6Address (const CHAR8 *String, EFI_IPv6_ADDRESS *Address) {
  return Ipv6 ("AsciiStrToIpv6Address", String, (CHAR8 **) NULL, Address, NULL, TRUE);
}
