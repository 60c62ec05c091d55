// Percent decoding and the literal IPv6 host of a split URL.
#include "net/ip/netlib/url.h"

#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

// Turns percent escapes into bytes and reads a bracketed host as a binary IPv6 address. The
// decoder makes one pass, copying plain characters and folding each escape into one byte, so the
// output is no longer than the input. The host reader takes the host range from the split record,
// strips the brackets, decodes what is between them into a temporary pool buffer and parses that.
EFI_STATUS HttpUrlUnescape (const CHAR8 *Text, UINT32 Length, CHAR8 *Out, UINT32 *OutLength) {
  if ((Text == NULL) || (Length == 0) || (Out == NULL) || (OutLength == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Written = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (Text[Index] != '%') {
      Out[Written++] = Text[Index];
      continue;
    }
    // Both digits must lie inside the text.
    if ((Length - Index < 3) || !AsciiIsHexDigit (Text[Index + 1]) || !AsciiIsHexDigit (Text[Index + 2])) {
      return EFI_INVALID_PARAMETER;
    }
    Out[Written++] = (CHAR8) ((AsciiHexDigitValue (Text[Index + 1]) << 4) | AsciiHexDigitValue (Text[Index + 2]));
    // The loop's own increment passes the "%", so "%3A" takes three characters and yields the
    // single byte 0x3A.
    Index += 2;
  }
  *OutLength = Written;
  return EFI_SUCCESS;
}

EFI_STATUS HttpUrlReadIpv6Host (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, EFI_IPv6_ADDRESS *Address) {
  if ((Url == NULL) || (Fields == NULL) || (Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Fields->FieldBitmap & (1u << HTTP_URI_FIELD_HOST)) == 0) {
    return EFI_NOT_FOUND;
  }
  const HTTP_URL_FIELD_DATA *Host = &Fields->FieldData[HTTP_URI_FIELD_HOST];
  // One character cannot hold both brackets, and Length - 2 below would wrap.
  if (Host->Length <= 1) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR8 *Text = Url + Host->Offset;
  if ((Text[0] != '[') || (Text[Host->Length - 1] != ']')) {
    return EFI_INVALID_PARAMETER;
  }

  // Dropping two brackets leaves room for the terminator. For "[]" the decoder gets a length of 0
  // and refuses it.
  CHAR8 *Inside = (CHAR8 *) PoolAlloc (Host->Length);
  if (Inside == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Decoded;
  EFI_STATUS Status = HttpUrlUnescape (Text + 1, Host->Length - 2, Inside, &Decoded);
  if (!EFI_ERROR (Status)) {
    Inside[Decoded] = 0;
    EFI_IPv6_ADDRESS Parsed;
    Status = AsciiStrToIpv6Address (Inside, &Parsed);
    // A decoded NUL ("%00") would hide what follows it from the parse.
    if (EFI_ERROR (Status) || (AsciiStrnLenS (Inside, Decoded) != Decoded)) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      *Address = Parsed;
    }
  }
  PoolFree (Inside);
  return Status;
}
