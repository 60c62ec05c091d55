// Header lookup and header lists.
#include "net/ip/netlib/http_headers.h"

#include "net/ip/netlib/net_support.h"

namespace {

// Finds HTTP headers by name without regard to ASCII case and keeps lists whose names and values
// are pool copies. A put looks the name up first and either swaps the value or appends an entry,
// making its copies before it changes the list. Clearing frees the strings but keeps the array,
// and freeing a whole header array goes through the same clearing before the array itself is
// released.
CHAR8 Lower (CHAR8 Char) { return ((Char >= 'A') && (Char <= 'Z')) ? (CHAR8) (Char - 'A' + 'a') : Char; }

// The end is tested only after the characters compared equal, so a zero there ends both names;
// "Host" against "Hosts" fails at the fifth character.
BOOLEAN SameNameIgnoringCase (const CHAR8 *First, const CHAR8 *Second) {
  for (;; First++, Second++) {
    if (Lower (*First) != Lower (*Second)) {
      return FALSE;
    }
    if (*First == 0) {
      return TRUE;
    }
  }
}

// AsciiStrSize counts the terminating zero, so the copy is terminated too.
CHAR8 *CopyText (const CHAR8 *Text) { return (CHAR8 *) PoolAllocCopy (AsciiStrSize (Text), Text); }

}  // namespace

EFI_HTTP_HEADER *HttpHeaderLookup (UINTN Count, EFI_HTTP_HEADER *Headers, const CHAR8 *Name) {
  if ((Headers == NULL) || (Name == NULL)) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Headers[Index].FieldName != NULL) && SameNameIgnoringCase (Headers[Index].FieldName, Name)) {
      return &Headers[Index];
    }
  }
  return NULL;
}

EFI_STATUS HttpHeaderListPut (HTTP_HEADER_LIST *List, const CHAR8 *Name, const CHAR8 *Value) {
  if ((List == NULL) || (Name == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HTTP_HEADER *Existing = HttpHeaderLookup (List->HeaderCount, List->Headers, Name);
  if (Existing != NULL) {
    // The copy comes before the old value is freed: a failed allocation leaves the header
    // unchanged, and Value may even be the header's present value.
    CHAR8 *NewValue = CopyText (Value);
    if (NewValue == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Existing->FieldValue != NULL) {
      PoolFree (Existing->FieldValue);
    }
    Existing->FieldValue = NewValue;
    return EFI_SUCCESS;
  }
  // Reached only for a new name, so a full list still accepts new values for the names it holds.
  if ((List->Headers == NULL) || (List->HeaderCount >= List->Capacity)) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *NewName = CopyText (Name);
  if (NewName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *NewValue = CopyText (Value);
  if (NewValue == NULL) {
    // The name is not in the list yet, so nothing else would free it.
    PoolFree (NewName);
    return EFI_OUT_OF_RESOURCES;
  }
  List->Headers[List->HeaderCount].FieldName = NewName;
  List->Headers[List->HeaderCount].FieldValue = NewValue;
  // The count rises only once both strings are stored, so the entries below HeaderCount are
  // complete.
  List->HeaderCount++;
  return EFI_SUCCESS;
}

VOID HttpHeaderListClear (HTTP_HEADER_LIST *List) {
  if ((List == NULL) || (List->Headers == NULL)) {
    return;
  }
  for (UINTN Index = 0; Index < List->HeaderCount; Index++) {
    EFI_HTTP_HEADER *Header = &List->Headers[Index];
    if (Header->FieldName != NULL) {
      PoolFree (Header->FieldName);
    }
    if (Header->FieldValue != NULL) {
      PoolFree (Header->FieldValue);
    }
    // The array outlives the clearing, so its entries must not keep pointers to freed strings.
    Header->FieldName = NULL;
    Header->FieldValue = NULL;
  }
  List->HeaderCount = 0;
}

VOID HttpHeadersFree (UINTN Count, EFI_HTTP_HEADER *Headers) {
  if (Headers == NULL) {
    return;
  }
  // A temporary list around the caller's array lets the clearing free the strings; the array has
  // to go last because it holds their pointers.
  HTTP_HEADER_LIST List = {Count, Count, Headers};
  HttpHeaderListClear (&List);
  PoolFree (Headers);
}
