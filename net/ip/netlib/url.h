// URL helpers of the network support library: the split form of a URL
// text, percent decoding, the host, port and IPv6 literal of a split URL.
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

// The name other callers give the IPv6 host reader.
inline EFI_STATUS HttpUrlReadIp6 (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, EFI_IPv6_ADDRESS *Address) {
  return HttpUrlReadIpv6Host (Url, Fields, Address);
}

// Why a URL or one of its parts was refused; each refusal writes one debug
// line naming it.
enum class HTTP_URL_REFUSAL : UINT8 {
  None,
  MissingArgument,
  Empty,
  TooLong,            // longer than the 32-bit offsets of the fields
  BlankOrLineBreak,   // a space, CR or LF anywhere in the URL
  SecondAtSign,       // two at signs in the authority
  NoHost,
  NoPort,
  BadEscape,          // "%" without two hexadecimal digits
  ControlInHost,      // the host decodes to a NUL, CR or LF
  PortNotDecimal,
  PortTooLarge,
  OutOfResources,
};

const CHAR8 *HttpUrlRefusalText (HTTP_URL_REFUSAL Reason);

// Splits Length bytes of Url into a new zeroed field record (*Fields, freed
// by the caller with PoolFree) whose fields point into Url.  A state
// machine over the characters finds the scheme, authority, path, query and
// fragment; the authority is split again into user information, host (an
// IPv6 literal with its brackets) and port.  Delimiters belong to no field.
// EFI_INVALID_PARAMETER for no URL or output, a Length of 0 or above
// 0xFFFFFFFF, a space, CR or LF, or two at signs in the authority (no
// record is kept); EFI_OUT_OF_RESOURCES when the record cannot be had.
EFI_STATUS HttpUrlSplitFields (const CHAR8 *Url, UINTN Length, HTTP_URL_FIELDS **Fields,
                               HTTP_URL_REFUSAL *Reason = NULL);

// The percent-decoded host of a split URL as a new NUL-terminated pool
// string (*Host, freed by the caller).  A host that decodes to a NUL, CR or
// LF is refused: it would cut the name short for a resolver or break the
// lines of a request.  EFI_INVALID_PARAMETER without URL, fields or output,
// for a bad escape or such a control character; EFI_NOT_FOUND without a
// host field; EFI_OUT_OF_RESOURCES.  *Host is NULL on every failure.
EFI_STATUS HttpUrlCopyHost (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, CHAR8 **Host,
                            HTTP_URL_REFUSAL *Reason = NULL);

// The port of a split URL, decoded and read as a decimal number.  *Port is 0
// first.  EFI_INVALID_PARAMETER without an argument, for a bad escape, a
// character that is not a decimal digit or a value above 65535 (however
// many digits); EFI_NOT_FOUND without a port field; EFI_OUT_OF_RESOURCES.
EFI_STATUS HttpUrlReadPort (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, UINT16 *Port,
                            HTTP_URL_REFUSAL *Reason = NULL);
