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

VOID *MemZero (VOID *Buffer, UINTN Length);
VOID *MemCopy (VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
INTN MemCompare (const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

LIST_NODE *ListHeadInit (LIST_NODE *ListHead);
LIST_NODE *ListInsertAtHead (LIST_NODE *ListHead, LIST_NODE *Entry);
LIST_NODE *ListInsertAtTail (LIST_NODE *ListHead, LIST_NODE *Entry);
LIST_NODE *GetFirstNode (const LIST_NODE *List);
LIST_NODE *ListNextNode (const LIST_NODE *List, const LIST_NODE *Node);
BOOLEAN IsListEmpty (const LIST_NODE *ListHead);
BOOLEAN ListIsHead (const LIST_NODE *List, const LIST_NODE *Node);
LIST_NODE *ListUnlinkNode (LIST_NODE *Entry);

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
