// URL helpers of the network support library: the split form of a URL
// text, percent decoding, and the reader of a bracketed IPv6 host.
#pragma once

#include "uefi/types.h"

// Indexes of the fields of a split URL.
#define HTTP_URI_FIELD_SCHEME    0
#define HTTP_URI_FIELD_AUTHORITY 1
#define HTTP_URI_FIELD_PATH      2
#define HTTP_URI_FIELD_QUERY     3
#define HTTP_URI_FIELD_FRAGMENT  4
#define HTTP_URI_FIELD_USERINFO  5
#define HTTP_URI_FIELD_HOST      6
#define HTTP_URI_FIELD_PORT      7
#define HTTP_URI_FIELD_MAX       8

struct HTTP_URL_FIELD_DATA {
  UINT32 Offset;  // bytes from the start of the URL text
  UINT32 Length;
};

// The split form of a URL text (zeroed at creation).  Bit n of FieldBitmap
// is set when field n is present.  The fields point into the caller's URL,
// which must outlive the record.
struct HTTP_URL_FIELDS {
  UINT16 FieldBitmap;
  UINT16 Reserved;  // zero, so the bitmap also reads as a 32-bit word
  HTTP_URL_FIELD_DATA FieldData[HTTP_URI_FIELD_MAX];
};
static_assert (sizeof (HTTP_URL_FIELD_DATA) == 8);
static_assert (sizeof (HTTP_URL_FIELDS) == 68);
static_assert (OFFSET_OF (HTTP_URL_FIELDS, FieldData) == 4);
static_assert (OFFSET_OF (HTTP_URL_FIELDS, FieldData[HTTP_URI_FIELD_HOST]) == 52);

// Percent-decodes Length bytes of Text into Out (room for Length bytes; no
// terminator is added) and stores the decoded count in *OutLength.  Every
// "%" must be followed, within Length, by two hexadecimal digits.
// EFI_INVALID_PARAMETER for a Length of 0, a missing argument or a bad or
// cut-off escape; Out may then hold part of the text.
EFI_STATUS HttpUrlUnescape (const CHAR8 *Text, UINT32 Length, CHAR8 *Out, UINT32 *OutLength);

// The host of a split URL read as a literal IPv6 address in brackets
// ("[fe80::1]", percent escapes allowed inside).  EFI_INVALID_PARAMETER
// without URL, fields or address, or for a host that is not a bracketed
// IPv6 address text with nothing else inside; EFI_NOT_FOUND without a host
// field; EFI_OUT_OF_RESOURCES when the decoding buffer cannot be had.
// *Address is written only on success.
EFI_STATUS HttpUrlReadIpv6Host (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, EFI_IPv6_ADDRESS *Address);
// The same routine under the name the network-boot drivers call it by.
inline EFI_STATUS HttpUrlReadIp6 (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, EFI_IPv6_ADDRESS *Address) {
  return HttpUrlReadIpv6Host (Url, Fields, Address);
}
