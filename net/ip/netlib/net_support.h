// What the network support library takes from the foundation: memory,
// pool, lists and debug output, gathered here so that the library's files
// name one header.
//
// TEMPORARY: the memory and list families land in parallel; until they do,
// their routines are declared here with their foundation signatures.
#pragma once

#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "uefi/types.h"

VOID *EFIAPI MemCopy (VOID *Destination, const VOID *Source, UINTN Length);
VOID *EFIAPI MemZero (VOID *Buffer, UINTN Length);
INTN EFIAPI MemCompare (const VOID *First, const VOID *Second, UINTN Length);

LIST_ENTRY *EFIAPI ListHeadInit (LIST_ENTRY *ListHead);
LIST_ENTRY *EFIAPI ListInsertAtHead (LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI ListInsertAtTail (LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI GetFirstNode (const LIST_ENTRY *List);
LIST_ENTRY *EFIAPI ListNextNode (const LIST_ENTRY *List, const LIST_ENTRY *Node);
BOOLEAN EFIAPI IsListEmpty (const LIST_ENTRY *ListHead);
BOOLEAN EFIAPI ListIsHead (const LIST_ENTRY *List, const LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI ListUnlinkNode (const LIST_ENTRY *Entry);

// Checks a caller's promise: asserts, then takes the fallback so that a
// debugger that lets the assertion return does not crash the image.
#define NET_CHECK(Expression, Fallback) \
  do {                                  \
    if (!(Expression)) {                \
      ASSERT (Expression);              \
      Fallback;                         \
    }                                   \
  } while (FALSE)

RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv6_ADDRESS *Address, UINT8 *PrefixLength);
