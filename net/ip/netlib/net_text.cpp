// IPv6 text forms: the formatter, the whole-text parsers over the string
// library's StrToIpv6Address, and the address-list parser of the IPv6
// configuration form.
#include "net/ip/netlib/net_address.h"

#include "net/ip/netlib/net_support.h"

namespace {

// Absent prefix, as StrToIpv6Address reports it.
constexpr UINT8 kNoPrefix = 0xFF;

constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";

// Appends Value in hexadecimal without leading zeros.
UINTN AppendGroup (CHAR16 *Text, UINTN Length, UINT16 Value) {
  BOOLEAN Started = FALSE;
  for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
    UINT8 Digit = (UINT8) ((Value >> Shift) & 0xF);
    // The last digit is written even when it is zero, so a zero group gives "0". Started keeps
    // inner zeros: 0x0DB8 gives "DB8" and 0x0100 gives "100".
    if ((Digit != 0) || Started || (Shift == 0)) {
      Text[Length++] = kHexDigits[Digit];
      Started = TRUE;
    }
  }
  return Length;
}

}  // namespace

// Joins the bytes into eight big-endian groups, picks one zero run to shorten, then writes the
// text. StringSize is in bytes and must cover the terminator; String is untouched when it is too
// small.
EFI_STATUS NetIp6FormatText (const EFI_IPv6_ADDRESS *Address, CHAR16 *String, UINTN StringSize) {
  NET_CHECK ((Address != NULL) && (String != NULL), return EFI_INVALID_PARAMETER);

  UINT16 Groups[8];
  for (UINTN Index = 0; Index < 8; Index++) {
    Groups[Index] = (UINT16) ((Address->Addr[2 * Index] << 8) | Address->Addr[2 * Index + 1]);
  }

  // The longest run of at least three zero groups; the first of equals.
  UINTN RunStart = 8;
  UINTN RunLength = 0;
  for (UINTN Index = 0; Index < 8;) {
    if (Groups[Index] != 0) {
      Index++;
      continue;
    }
    UINTN End = Index;
    while ((End < 8) && (Groups[End] == 0)) {
      End++;
    }
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:0:2:0:0:0 becomes
    // 1::2:0:0:0. A run of two stays written out.
    if ((End - Index >= 3) && (End - Index > RunLength)) {
      RunStart = Index;
      RunLength = End - Index;
    }
    Index = End;
  }

  // Built in a local buffer (never more than 39 characters) and copied out
  // only when it fits.
  CHAR16 Text[NET_IP6_TEXT_CHARS];
  UINTN Length = 0;
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == RunStart) {
      // One colon is enough here, because the group after the run writes its own leading colon. A
      // run that reaches the last group has no such follower and adds the second colon itself.
      Text[Length++] = u':';
      // Stops on the last group of the run; the loop's increment then steps past it.
      Index += RunLength - 1;
      if (Index == 7) {
        Text[Length++] = u':';
      }
      continue;
    }
    if (Index > 0) {
      Text[Length++] = u':';
    }
    Length = AppendGroup (Text, Length, Groups[Index]);
  }
  Text[Length] = u'\0';

  if ((Length + 1) * sizeof (CHAR16) > StringSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy (String, Text, (Length + 1) * sizeof (CHAR16));
  return EFI_SUCCESS;
}

// Address may already be written when a text such as "::1/64" is refused for its prefix, so use it
// only on success.
EFI_STATUS NetTextToIp6 (const CHAR16 *String, EFI_IPv6_ADDRESS *Address) {
  UINT8 Prefix;
  EFI_STATUS Status = NetTextToIp6Prefix (String, Address, &Prefix);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (Prefix == kNoPrefix) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Parses into locals, so both outputs keep their old values on failure. A text without a prefix
// succeeds and reports kNoPrefix.
EFI_STATUS NetTextToIp6Prefix (const CHAR16 *String, EFI_IPv6_ADDRESS *Address, UINT8 *PrefixLength) {
  if ((String == NULL) || (Address == NULL) || (PrefixLength == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *End = NULL;
  EFI_IPv6_ADDRESS Parsed;
  UINT8 Prefix = kNoPrefix;
  RETURN_STATUS Status = StrToIpv6Address (String, &End, &Parsed, &Prefix);
  // The parse must end at the terminator; otherwise "::1 " would pass with its trailing blank
  // ignored.
  if (RETURN_ERROR (Status) || (End == NULL) || (*End != u'\0')) {
    return EFI_INVALID_PARAMETER;
  }
  MemCopy (Address, &Parsed, sizeof (Parsed));
  *PrefixLength = Prefix;
  return EFI_SUCCESS;
}

VOID NetIp6FreeAddressList (LIST_ENTRY *ListHead) {
  NET_CHECK (ListHead != NULL, return);
  while (!IsListEmpty (ListHead)) {
    LIST_ENTRY *Node = GetFirstNode (ListHead);
    // The node lies inside the entry, so it must leave the list before the entry is freed.
    ListUnlinkNode (Node);
    PoolFree (BASE_CR (Node, NET_IP6_ADDRESS_ENTRY, Link));
  }
}

// Replaces the contents of an already initialised list. On a bad entry the list ends up empty, and
// Count is written only on success.
EFI_STATUS NetIp6ParseAddressList (const CHAR16 *String, LIST_ENTRY *ListHead, UINT32 *Count) {
  NET_CHECK ((String != NULL) && (ListHead != NULL) && (Count != NULL), return EFI_INVALID_PARAMETER);

  UINTN Chars = 0;
  while (String[Chars] != u'\0') {
    Chars++;
  }
  // The copy is writable, so tokens can be cut in place. It is made before the old list is freed,
  // so running out of memory here leaves that list as it was.
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy ((Chars + 1) * sizeof (CHAR16), String);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  NetIp6FreeAddressList (ListHead);

  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Entries = 0;
  CHAR16 *Cursor = Copy;
  while (*Cursor != u'\0') {
    // One token, cut at the next space.
    CHAR16 *Token = Cursor;
    while ((*Cursor != u' ') && (*Cursor != u'\0')) {
      Cursor++;
    }
    if (*Cursor == u' ') {
      *Cursor++ = u'\0';
    }

    EFI_IPv6_ADDRESS Address;
    UINT8 Prefix;
    if (EFI_ERROR (NetTextToIp6Prefix (Token, &Address, &Prefix)) ||
        ((Prefix != kNoPrefix) && (Prefix > 128)) ||
        !NetIp6IsValidUnicast (&Address)) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }

    NET_IP6_ADDRESS_ENTRY *Entry = (NET_IP6_ADDRESS_ENTRY *) PoolAllocZeroed (sizeof (NET_IP6_ADDRESS_ENTRY));
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    MemCopy (&Entry->Address, &Address, sizeof (Address));
    // An entry cannot tell a missing prefix from an explicit "/0"; both are stored as 0.
    Entry->PrefixLength = (Prefix == kNoPrefix) ? 0 : Prefix;
    ListInsertAtTail (ListHead, &Entry->Link);
    Entries++;
  }

  PoolFree (Copy);
  if (EFI_ERROR (Status)) {
    NetIp6FreeAddressList (ListHead);
    return Status;
  }
  *Count = Entries;
  return EFI_SUCCESS;
}
