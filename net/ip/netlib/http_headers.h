// HTTP header lookup and the header lists a request is built from.
#pragma once

#include "protocol/http.h"
#include "uefi/types.h"

// A list of at most Capacity headers whose names and values are pool ASCII
// strings owned by the list.  The caller provides the Headers array.
struct HTTP_HEADER_LIST {
  UINTN Capacity;
  UINTN HeaderCount;
  EFI_HTTP_HEADER *Headers;
};

// The first of Count headers whose name equals Name ignoring ASCII case;
// NULL for a missing array or name, or when there is none.  Headers with a
// missing name are passed over.
EFI_HTTP_HEADER *HttpHeaderLookup (UINTN Count, EFI_HTTP_HEADER *Headers, const CHAR8 *Name);

// Sets header Name to a copy of Value: an existing header of that name (in
// any case) gets the new value and its old one is freed; otherwise a new
// entry takes copies of both.  EFI_INVALID_PARAMETER for a missing list,
// name or value; EFI_OUT_OF_RESOURCES for a full list or a failed copy (the
// list is then as it was).
EFI_STATUS HttpHeaderListPut (HTTP_HEADER_LIST *List, const CHAR8 *Name, const CHAR8 *Value);

// Frees every name and value of the list and empties it; the Headers array
// itself stays the caller's.
VOID HttpHeaderListClear (HTTP_HEADER_LIST *List);

// Frees Count headers' names and values, then the array (pool memory, as an
// HTTP service hands response headers over).  Nothing for a NULL array.
VOID HttpHeadersFree (UINTN Count, EFI_HTTP_HEADER *Headers);
