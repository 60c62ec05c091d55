// The URL splitter and the host and port of a split URL.
#include "net/ip/netlib/url.h"

#include "base/byte_reader.h"
#include "net/ip/netlib/net_support.h"

namespace {

// Splits a URL into field ranges in two passes and reads the host and port back out of the result.
// The first pass steps a state machine per character, maps the new state to a field and lets Count
// extend that field's range. If an authority was found, a second pass over just that range adds
// user information, host and port to the same record. The readers need such a record together with
// the same URL text, since it holds only offsets; they decode a field into a pool buffer before
// checking its content. Refusals leave through one helper that logs and reports the reason.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "missing argument",
  "empty URL",
  "URL longer than 0xFFFFFFFF bytes",
  "space, CR or LF in the URL",
  "second at sign in the authority",
  "no host",
  "no port",
  "bad percent escape",
  "host decodes to NUL, CR or LF",
  "port is not a decimal number",
  "port above 65535",
  "out of resources",
};
// The texts are looked up by enum value, so they must stay in enum order. The check catches a
// missing or surplus entry, not two swapped ones.
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) HTTP_URL_REFUSAL::OutOfResources + 1);

// Hands Status back unchanged, so a caller can log, report and return in one statement. Anything
// the caller has allocated must be freed before the call.
EFI_STATUS Refuse (const CHAR8 *Function, HTTP_URL_REFUSAL Why, HTTP_URL_REFUSAL *Reason, EFI_STATUS Status) {
  DEBUG ((DEBUG_INFO, "%a: refused: %a (%r)\n", Function, HttpUrlRefusalText (Why), Status));
  if (Reason != NULL) {
    *Reason = Why;
  }
  return Status;
}

// States of the whole-URL pass.
enum class URL_STATE : UINT8 {
  Start,
  Scheme,
  SchemeColon,
  SchemeColonSlash,
  SchemeColonSlashSlash,
  Authority,
  AtInAuthority,
  Path,
  QueryStart,
  Query,
  FragmentStart,
  Fragment,
};

// States of the authority pass.
enum class AUTHORITY_STATE : UINT8 {
  UserInfo,
  HostStart,
  Host,
  HostIpv6,
  PortStart,
  Port,
};

// One past the last field index, so it cannot be mistaken for a real field; it must not be used to
// index FieldData.
constexpr UINT32 kNoField = HTTP_URI_FIELD_MAX;

// Counts character Position into Field: it extends the field when the last
// counted character was of the same field, else it starts the field there.
VOID Count (HTTP_URL_FIELDS *Fields, UINT32 Field, UINT32 Position, UINT32 *Last) {
  // Delimiters leave the record and *Last alone. Both state machines only move forward and do not
  // return to a field they have left, so one offset and length are enough for each field.
  if (Field == kNoField) {
    return;
  }
  if (Field == *Last) {
    Fields->FieldData[Field].Length++;
  } else {
    Fields->FieldBitmap |= (UINT16) (1u << Field);
    Fields->FieldData[Field].Offset = Position;
    Fields->FieldData[Field].Length = 1;
  }
  *Last = Field;
}

URL_STATE NextUrlState (URL_STATE State, CHAR8 Char, BOOLEAN *SecondAt) {
  switch (State) {
    case URL_STATE::Start:
      // A text such as "/index.html" or "*" has no scheme or authority and is all path.
      return ((Char == '*') || (Char == '/')) ? URL_STATE::Path : URL_STATE::Scheme;
    case URL_STATE::Scheme:
      return (Char == ':') ? URL_STATE::SchemeColon : URL_STATE::Scheme;
    case URL_STATE::SchemeColon:
      return (Char == '/') ? URL_STATE::SchemeColonSlash : URL_STATE::SchemeColon;
    case URL_STATE::SchemeColonSlash:
      return (Char == '/') ? URL_STATE::SchemeColonSlashSlash : URL_STATE::SchemeColonSlash;
    case URL_STATE::SchemeColonSlashSlash:
    case URL_STATE::Authority:
    case URL_STATE::AtInAuthority:
      switch (Char) {
        // Only an at sign read while already in AtInAuthority is the second one; the first merely
        // enters that state.
        case '@':
          *SecondAt = (State == URL_STATE::AtInAuthority);
          return URL_STATE::AtInAuthority;
        case '/':
          return URL_STATE::Path;
        case '?':
          return URL_STATE::QueryStart;
        case '#':
          return URL_STATE::FragmentStart;
        default:
          // AtInAuthority is kept until the authority ends, otherwise a later at sign would look
          // like the first.
          return (State == URL_STATE::AtInAuthority) ? URL_STATE::AtInAuthority : URL_STATE::Authority;
      }
    case URL_STATE::Path:
      return (Char == '?') ? URL_STATE::QueryStart : (Char == '#') ? URL_STATE::FragmentStart : URL_STATE::Path;
    // A further "?" inside the query is ordinary query text; only "#" ends it.
    case URL_STATE::QueryStart:
    case URL_STATE::Query:
      return (Char == '#') ? URL_STATE::FragmentStart : URL_STATE::Query;
    // Nothing ends a fragment but the end of the text, so later "?" and "#" characters belong to
    // it.
    case URL_STATE::FragmentStart:
    case URL_STATE::Fragment:
      return URL_STATE::Fragment;
  }
  return State;
}

// The start states fall to the default, which keeps "?" and "#" out of their fields. A URL ending
// in a bare "?" therefore has no query bit at all, rather than a query of length 0.
UINT32 FieldOfUrlState (URL_STATE State) {
  switch (State) {
    case URL_STATE::Scheme:
      return HTTP_URI_FIELD_SCHEME;
    case URL_STATE::Authority:
    // The at sign counts as authority here, which keeps user information and host in one unbroken
    // range for the second pass.
    case URL_STATE::AtInAuthority:
      return HTTP_URI_FIELD_AUTHORITY;
    case URL_STATE::Path:
      return HTTP_URI_FIELD_PATH;
    case URL_STATE::Query:
      return HTTP_URI_FIELD_QUERY;
    case URL_STATE::Fragment:
      return HTTP_URI_FIELD_FRAGMENT;
    default:
      return kNoField;
  }
}

// Splits the authority characters (already free of blanks) into user
// information, host and port.
VOID SplitAuthority (BYTE_READER Authority, UINT32 Start, BOOLEAN HasAt, HTTP_URL_FIELDS *Fields) {
  // Whether an at sign follows has to be known beforehand: the colon in "user:pw@host" belongs to
  // the user information, while in "host:80" it starts the port.
  AUTHORITY_STATE State = HasAt ? AUTHORITY_STATE::UserInfo : AUTHORITY_STATE::HostStart;
  BOOLEAN ClosingBracket = FALSE;
  UINT32 Last = kNoField;
  for (UINT32 Position = Start; !Authority.AtEnd (); Position++) {
    CHAR8 Char = (CHAR8) Authority.ReadU8 ();
    UINT32 Field = kNoField;
    switch (State) {
      case AUTHORITY_STATE::UserInfo:
        if (Char == '@') {
          State = AUTHORITY_STATE::HostStart;
        } else {
          Field = HTTP_URI_FIELD_USERINFO;
        }
        break;
      case AUTHORITY_STATE::HostStart:
      case AUTHORITY_STATE::Host:
        if (Char == '[') {
          State = AUTHORITY_STATE::HostIpv6;
          Field = HTTP_URI_FIELD_HOST;
        } else if (Char == ':') {
          State = AUTHORITY_STATE::PortStart;
        } else {
          State = AUTHORITY_STATE::Host;
          Field = HTTP_URI_FIELD_HOST;
        }
        break;
      case AUTHORITY_STATE::HostIpv6:
        if (Char == ']') {
          ClosingBracket = TRUE;
          Field = HTTP_URI_FIELD_HOST;
        } else if ((Char == ':') && ClosingBracket) {
          State = AUTHORITY_STATE::PortStart;
        } else {
          Field = HTTP_URI_FIELD_HOST;
        }
        break;
      // Whatever follows the colon is counted as port, digits or not; HttpUrlReadPort judges it
      // later. A colon with nothing after it leaves the port bit clear.
      case AUTHORITY_STATE::PortStart:
      case AUTHORITY_STATE::Port:
        State = AUTHORITY_STATE::Port;
        Field = HTTP_URI_FIELD_PORT;
        break;
    }
    Count (Fields, Field, Position, &Last);
  }
}

// Percent-decodes field Field of a split URL into a new pool buffer of
// Length + 1 bytes, NUL-terminated after the decoded bytes.
EFI_STATUS DecodeField (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, UINT32 Field, CHAR8 **Out, UINT32 *OutLength,
                        HTTP_URL_REFUSAL *Why) {
  // The caller must have checked the field's bit. A field set by the splitter has at least one
  // character, which the decoder needs since it refuses a length of 0.
  const HTTP_URL_FIELD_DATA *Data = &Fields->FieldData[Field];
  // Widening before the addition keeps a length of 0xFFFFFFFF from wrapping to 0 where UINTN has
  // 64 bits.
  CHAR8 *Buffer = (CHAR8 *) PoolAlloc ((UINTN) Data->Length + 1);
  if (Buffer == NULL) {
    *Why = HTTP_URL_REFUSAL::OutOfResources;
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = HttpUrlUnescape (Url + Data->Offset, Data->Length, Buffer, OutLength);
  // With the arguments present and the length above 0, a bad escape is the one failure left, hence
  // the fixed reason.
  if (EFI_ERROR (Status)) {
    PoolFree (Buffer);
    *Why = HTTP_URL_REFUSAL::BadEscape;
    return Status;
  }
  Buffer[*OutLength] = 0;
  *Out = Buffer;
  return EFI_SUCCESS;
}

}  // namespace

const CHAR8 *HttpUrlRefusalText (HTTP_URL_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  // The bound covers a value cast from outside the enum, which would otherwise index past the
  // table.
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

EFI_STATUS HttpUrlSplitFields (const CHAR8 *Url, UINTN Length, HTTP_URL_FIELDS **Fields, HTTP_URL_REFUSAL *Reason) {
  if (Reason != NULL) {
    *Reason = HTTP_URL_REFUSAL::None;
  }
  if ((Url == NULL) || (Fields == NULL)) {
    return Refuse (__func__, HTTP_URL_REFUSAL::MissingArgument, Reason, EFI_INVALID_PARAMETER);
  }
  *Fields = NULL;
  if (Length == 0) {
    return Refuse (__func__, HTTP_URL_REFUSAL::Empty, Reason, EFI_INVALID_PARAMETER);
  }
  // Positions and lengths are kept in 32 bits, so a longer text could not be described by the
  // record.
  if (Length > MAX_UINT32) {
    return Refuse (__func__, HTTP_URL_REFUSAL::TooLong, Reason, EFI_INVALID_PARAMETER);
  }
  // Count only adds bits and overwrites the fields it meets, so the bitmap and the absent fields
  // rely on starting at zero.
  HTTP_URL_FIELDS *Split = (HTTP_URL_FIELDS *) PoolAllocZeroed (sizeof (HTTP_URL_FIELDS));
  if (Split == NULL) {
    return Refuse (__func__, HTTP_URL_REFUSAL::OutOfResources, Reason, EFI_OUT_OF_RESOURCES);
  }

  BYTE_READER Text (Url, Length);
  URL_STATE State = URL_STATE::Start;
  BOOLEAN HasAt = FALSE;
  UINT32 Last = kNoField;
  for (UINT32 Position = 0; !Text.AtEnd (); Position++) {
    CHAR8 Char = (CHAR8) Text.ReadU8 ();
    // Tested before the state step, so it applies in every part of the URL, the fragment included.
    if ((Char == ' ') || (Char == '\r') || (Char == '\n')) {
      PoolFree (Split);
      return Refuse (__func__, HTTP_URL_REFUSAL::BlankOrLineBreak, Reason, EFI_INVALID_PARAMETER);
    }
    BOOLEAN SecondAt = FALSE;
    State = NextUrlState (State, Char, &SecondAt);
    if (SecondAt) {
      PoolFree (Split);
      return Refuse (__func__, HTTP_URL_REFUSAL::SecondAtSign, Reason, EFI_INVALID_PARAMETER);
    }
    // Remembered separately because State moves on once the path, query or fragment begins, while
    // SplitAuthority needs the answer after the loop.
    HasAt = HasAt || (State == URL_STATE::AtInAuthority);
    Count (Split, FieldOfUrlState (State), Position, &Last);
  }

  if ((Split->FieldBitmap & (1u << HTTP_URI_FIELD_AUTHORITY)) != 0) {
    const HTTP_URL_FIELD_DATA *Authority = &Split->FieldData[HTTP_URI_FIELD_AUTHORITY];
    // A new reader is built because Text has been read to its end. The second pass writes only the
    // user information, host and port entries, so the authority range stays as found.
    SplitAuthority (BYTE_READER (Url, Length).SubAt (Authority->Offset, Authority->Length), Authority->Offset, HasAt,
                    Split);
  }
  *Fields = Split;
  return EFI_SUCCESS;
}

EFI_STATUS HttpUrlCopyHost (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, CHAR8 **Host, HTTP_URL_REFUSAL *Reason) {
  if (Reason != NULL) {
    *Reason = HTTP_URL_REFUSAL::None;
  }
  if ((Url == NULL) || (Fields == NULL) || (Host == NULL)) {
    return Refuse (__func__, HTTP_URL_REFUSAL::MissingArgument, Reason, EFI_INVALID_PARAMETER);
  }
  *Host = NULL;
  if ((Fields->FieldBitmap & (1u << HTTP_URI_FIELD_HOST)) == 0) {
    return Refuse (__func__, HTTP_URL_REFUSAL::NoHost, Reason, EFI_NOT_FOUND);
  }
  HTTP_URL_REFUSAL Why = HTTP_URL_REFUSAL::None;
  CHAR8 *Decoded = NULL;
  UINT32 DecodedLength = 0;
  EFI_STATUS Status = DecodeField (Url, Fields, HTTP_URI_FIELD_HOST, &Decoded, &DecodedLength, &Why);
  if (EFI_ERROR (Status)) {
    return Refuse (__func__, Why, Reason, Status);
  }
  // The splitter sees only raw characters, so "%0D" gets past its line break test and becomes a CR
  // only after decoding. An IPv6 host keeps its brackets in the copy.
  for (UINT32 Index = 0; Index < DecodedLength; Index++) {
    if ((Decoded[Index] == 0) || (Decoded[Index] == '\r') || (Decoded[Index] == '\n')) {
      PoolFree (Decoded);
      return Refuse (__func__, HTTP_URL_REFUSAL::ControlInHost, Reason, EFI_INVALID_PARAMETER);
    }
  }
  *Host = Decoded;
  return EFI_SUCCESS;
}

EFI_STATUS HttpUrlReadPort (const CHAR8 *Url, const HTTP_URL_FIELDS *Fields, UINT16 *Port, HTTP_URL_REFUSAL *Reason) {
  if (Reason != NULL) {
    *Reason = HTTP_URL_REFUSAL::None;
  }
  if ((Url == NULL) || (Fields == NULL) || (Port == NULL)) {
    return Refuse (__func__, HTTP_URL_REFUSAL::MissingArgument, Reason, EFI_INVALID_PARAMETER);
  }
  *Port = 0;
  if ((Fields->FieldBitmap & (1u << HTTP_URI_FIELD_PORT)) == 0) {
    return Refuse (__func__, HTTP_URL_REFUSAL::NoPort, Reason, EFI_NOT_FOUND);
  }
  HTTP_URL_REFUSAL Why = HTTP_URL_REFUSAL::None;
  CHAR8 *Decoded = NULL;
  UINT32 DecodedLength = 0;
  EFI_STATUS Status = DecodeField (Url, Fields, HTTP_URI_FIELD_PORT, &Decoded, &DecodedLength, &Why);
  if (EFI_ERROR (Status)) {
    return Refuse (__func__, Why, Reason, Status);
  }
  // The value is checked digit by digit, so a long run cannot wrap past
  // the limit.
  UINT32 Value = 0;
  Why = HTTP_URL_REFUSAL::None;
  for (UINT32 Index = 0; (Index < DecodedLength) && (Why == HTTP_URL_REFUSAL::None); Index++) {
    CHAR8 Char = Decoded[Index];
    if ((Char < '0') || (Char > '9')) {
      Why = HTTP_URL_REFUSAL::PortNotDecimal;
    } else {
      // Value is at most 65535 before this step, so the result is at most 655359 and fits in 32
      // bits. "65536" goes from 6553 to 65536 and is refused; leading zeros are harmless, "0080"
      // being 80.
      Value = Value * 10 + (UINT32) (Char - '0');
      if (Value > 65535) {
        Why = HTTP_URL_REFUSAL::PortTooLarge;
      }
    }
  }
  // A digit after the limit still makes the text a number: the last
  // refusal is the one reported, so "99999x" is not a decimal number.
  for (UINT32 Index = 0; (Index < DecodedLength) && (Why == HTTP_URL_REFUSAL::PortTooLarge); Index++) {
    if ((Decoded[Index] < '0') || (Decoded[Index] > '9')) {
      Why = HTTP_URL_REFUSAL::PortNotDecimal;
    }
  }
  // The buffer is released before the verdict is looked at, so success and refusal share this one
  // free.
  PoolFree (Decoded);
  if (Why != HTTP_URL_REFUSAL::None) {
    return Refuse (__func__, Why, Reason, EFI_INVALID_PARAMETER);
  }
  *Port = (UINT16) Value;
  return EFI_SUCCESS;
}
