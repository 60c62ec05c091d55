// The body parser: one state machine, byte by byte across pieces.
#include "net/boot/httpboot/http_body_parser.h"

#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/http_headers.h"

namespace {

// Decodes an HTTP body that arrives in pieces, plain or in chunked coding, and hands the payload
// to a callback as pointers into the caller's buffer. Opening picks the framing from the method,
// status and headers. Feeding then runs the state machine, whose state and counters live in the
// parser, so a piece may end at any byte. When neither a length nor chunking was announced, the
// body ends with the connection, and the caller reports that through HttpBodyParserFinish.
CHAR8 Lower (CHAR8 Char) { return ((Char >= 'A') && (Char <= 'Z')) ? (CHAR8) (Char - 'A' + 'a') : Char; }

// Neither string may be NULL. A terminator differs from any other character, so strings of unequal
// length fail at the end of the shorter one.
BOOLEAN SameIgnoringCase (const CHAR8 *First, const CHAR8 *Second) {
  for (;; First++, Second++) {
    if (Lower (*First) != Lower (*Second)) {
      return FALSE;
    }
    if (*First == 0) {
      return TRUE;
    }
  }
}

// A decimal number made of digits only, with no overflow.
BOOLEAN ReadDecimal (const CHAR8 *Text, UINTN *Value) {
  UINTN Sum = 0;
  if ((Text == NULL) || (*Text == 0)) {
    return FALSE;
  }
  for (; *Text != 0; Text++) {
    if ((*Text < '0') || (*Text > '9')) {
      return FALSE;
    }
    UINTN Digit = (UINTN) (*Text - '0');
    // Tested before multiplying, so the sum never wraps: at 1844674407370955161 a digit 5 still
    // fits and a 6 is refused.
    if (Sum > (MAX_UINTN - Digit) / 10) {
      return FALSE;
    }
    Sum = Sum * 10 + Digit;
  }
  *Value = Sum;
  return TRUE;
}

// Returns -1 for a non-digit, so test the sign before converting to UINTN.
INTN HexValue (CHAR8 Char) {
  if ((Char >= '0') && (Char <= '9')) return Char - '0';
  if ((Char >= 'a') && (Char <= 'f')) return Char - 'a' + 10;
  if ((Char >= 'A') && (Char <= 'F')) return Char - 'A' + 10;
  return -1;
}

// Without a callback the parser still tracks state and lengths; the data is just not delivered.
EFI_STATUS Emit (HTTP_BODY_PARSER *Parser, HTTP_BODY_PARSE_EVENT Event, CHAR8 *Data, UINTN Length) {
  return (Parser->OnBody == NULL) ? EFI_SUCCESS : Parser->OnBody (Event, Data, Length, Parser->OnBodyContext);
}

// The error state is lasting: later feeds reach the default case and abort, and so does
// HttpBodyParserFinish.
EFI_STATUS Fail (HTTP_BODY_PARSER *Parser, const CHAR8 *Why) {
  DEBUG ((DEBUG_INFO, "HttpBodyParserFeed: malformed chunked body: %a\n", Why));
  Parser->State = BodyParserError;
  return EFI_ABORTED;
}

}  // namespace

// On success the caller owns the new parser and releases it with HttpBodyParserClose; on failure
// the output pointer is not written.
EFI_STATUS HttpBodyParserOpen (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode, UINTN HeaderCount,
                               EFI_HTTP_HEADER *Headers, HTTP_BODY_PARSER_CALLBACK Callback, VOID *Context,
                               HTTP_BODY_PARSER **Parser) {
  if (((HeaderCount != 0) && (Headers == NULL)) || (Parser == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  HTTP_BODY_PARSER *New = (HTTP_BODY_PARSER *) PoolAllocZeroed (sizeof (HTTP_BODY_PARSER));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // These responses have no body even if the headers give a length: a HEAD reply with
  // Content-Length 500 is complete at once, yet its entity length reads 500.
  New->SkipBody = (Method == HttpMethodHead) || (StatusCode == HTTP_STATUS_100_CONTINUE) ||
                  (StatusCode == HTTP_STATUS_101_SWITCHING_PROTOCOLS) || (StatusCode == HTTP_STATUS_204_NO_CONTENT) ||
                  (StatusCode == HTTP_STATUS_304_NOT_MODIFIED);
  EFI_HTTP_HEADER *Coding = HttpHeaderLookup (HeaderCount, Headers, "Transfer-Encoding");
  New->Chunked = (Coding != NULL) && (Coding->FieldValue != NULL) && !SameIgnoringCase (Coding->FieldValue, "identity");
  EFI_HTTP_HEADER *Length = HttpHeaderLookup (HeaderCount, Headers, "Content-Length");
  // Chunked framing takes precedence over Content-Length. A failed read leaves EntityLength at 0,
  // from where a close-delimited body is counted.
  if (!New->Chunked && (Length != NULL) && ReadDecimal (Length->FieldValue, &New->EntityLength)) {
    New->LengthKnown = TRUE;
  }
  New->CloseDelimited = !New->SkipBody && !New->Chunked && !New->LengthKnown;
  // Nothing to wait for: no body, or a body of length 0.
  if (New->SkipBody || (New->LengthKnown && (New->EntityLength == 0))) {
    // No event is sent for such a body, not even completion, so callers must check
    // HttpBodyParserIsComplete after opening.
    New->State = BodyParserComplete;
  } else {
    New->OnBody = Callback;
    New->OnBodyContext = Context;
    New->State = BodyParserStateInitial;
  }
  *Parser = New;
  return EFI_SUCCESS;
}

EFI_STATUS HttpBodyParserFeed (HTTP_BODY_PARSER *Parser, UINTN Length, CHAR8 *Body) {
  if ((Parser == NULL) || (Body == NULL) || (Length == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->SkipBody) {
    Parser->State = BodyParserComplete;
    return EFI_SUCCESS;
  }
  if (Parser->State == BodyParserStateInitial) {
    Parser->Consumed = 0;
    Parser->State = Parser->Chunked ? BodyParserChunkSizeStart : BodyParserIdentity;
  }

  UINTN At = 0;
  EFI_STATUS Status;
  while (At < Length) {
    CHAR8 Char = Body[At];
    switch (Parser->State) {
      case BodyParserIdentity: {
        UINTN Left = Length - At;
        UINTN Take = Left;
        // A known length cuts the piece at the entity's end: length 10, 8 consumed and 5 bytes
        // left give a Take of 2.
        if (!Parser->CloseDelimited) {
          Take = Parser->EntityLength - Parser->Consumed;
          Take = (Take < Left) ? Take : Left;
        } else if (Left > MAX_UINTN - Parser->EntityLength) {
          Parser->State = BodyParserError;
          return EFI_INVALID_PARAMETER;
        }
        Status = Emit (Parser, BodyParseEventOnData, Body + At, Take);
        // A callback error goes straight to the caller, before the counters take in the refused
        // bytes.
        if (EFI_ERROR (Status)) {
          return Status;
        }
        Parser->Consumed += Take;
        At += Take;
        if (Parser->CloseDelimited) {
          // Only a running total here; LengthKnown stays false until HttpBodyParserFinish.
          Parser->EntityLength = Parser->Consumed;
        } else if (Parser->Consumed == Parser->EntityLength) {
          Parser->State = BodyParserComplete;
          return Emit (Parser, BodyParseEventOnComplete, NULL, 0);
        }
        break;
      }
      case BodyParserChunkSizeStart:
        // Char is not consumed: it is already the first character of the size.
        Parser->ChunkSize = 0;
        Parser->State = BodyParserChunkSize;
        [[fallthrough]];
      case BodyParserChunkSize:
        if (HexValue (Char) >= 0) {
          // A larger value would lose its top bits in the multiplication by 16.
          if (Parser->ChunkSize > (MAX_UINTN >> 4)) {
            DEBUG ((DEBUG_INFO, "HttpBodyParserFeed: chunk size past the native range\n"));
            Parser->State = BodyParserError;
            return EFI_INVALID_PARAMETER;
          }
          // "1A" gives 1, then 1 * 16 + 10 = 26.
          Parser->ChunkSize = Parser->ChunkSize * 16 + (UINTN) HexValue (Char);
          At++;
        } else if (Char == ';') {
          Parser->State = BodyParserChunkExtension;
          At++;
        } else if (Char == '\r') {
          Parser->State = BodyParserChunkSizeEndLf;
          At++;
        } else {
          return Fail (Parser, "chunk size");
        }
        break;
      case BodyParserChunkSizeEndLf:
        if (Char != '\n') {
          return Fail (Parser, "chunk size line end");
        }
        At++;
        if (Parser->ChunkSize != 0) {
          Parser->ChunkConsumed = 0;
          Parser->State = BodyParserChunkData;
        } else {
          // Size 0 marks the last chunk, so EntityLength already holds the full sum although
          // trailers may follow.
          Parser->LengthKnown = TRUE;
          Parser->State = BodyParserTrailerOrEnd;
        }
        break;
      case BodyParserChunkExtension:
      case BodyParserTrailer:
        // A trailer line ends like the last chunk's size line (its size
        // is still 0), so it leads back to a trailer or the end.
        if (Char == '\r') {
          Parser->State = BodyParserChunkSizeEndLf;
        }
        At++;
        break;
      case BodyParserChunkData: {
        // A chunk may span pieces; one of 10 bytes split 4 and 6 gives two data events.
        UINTN Take = Parser->ChunkSize - Parser->ChunkConsumed;
        Take = (Take < Length - At) ? Take : Length - At;
        if (Take > MAX_UINTN - Parser->EntityLength) {
          Parser->State = BodyParserError;
          return EFI_INVALID_PARAMETER;
        }
        Status = Emit (Parser, BodyParseEventOnData, Body + At, Take);
        if (EFI_ERROR (Status)) {
          return Status;
        }
        Parser->EntityLength += Take;
        Parser->ChunkConsumed += Take;
        At += Take;
        if (Parser->ChunkConsumed == Parser->ChunkSize) {
          Parser->State = BodyParserChunkDataEnd;
        }
        break;
      }
      case BodyParserChunkDataEnd:
        if (Char != '\r') {
          return Fail (Parser, "chunk data end");
        }
        Parser->State = BodyParserChunkDataEndLf;
        At++;
        break;
      case BodyParserChunkDataEndLf:
        if (Char != '\n') {
          return Fail (Parser, "chunk data line end");
        }
        Parser->State = BodyParserChunkSizeStart;
        At++;
        break;
      case BodyParserTrailerOrEnd:
        if (Char == '\r') {
          Parser->State = BodyParserLastLf;
          At++;
        } else {
          // At stays put, so the trailer state handles this same character on the next pass.
          Parser->State = BodyParserTrailer;
        }
        break;
      case BodyParserLastLf:
        if (Char != '\n') {
          return Fail (Parser, "final line end");
        }
        At++;
        Parser->State = BodyParserComplete;
        return Emit (Parser, BodyParseEventOnComplete, NULL, 0);
      case BodyParserComplete:
        // Bytes after the entity are not part of it.
        return EFI_SUCCESS;
      default:
        return EFI_ABORTED;
    }
  }
  // Using up a piece before the body ends is a success; the next call resumes from the saved
  // state.
  return (Parser->State == BodyParserError) ? EFI_ABORTED : EFI_SUCCESS;
}

// Call this when the connection closes. Only a close-delimited body can end that way; any other
// unfinished body is reported as cut short. A repeated call succeeds without a second completion
// event.
EFI_STATUS HttpBodyParserFinish (HTTP_BODY_PARSER *Parser) {
  if (Parser == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->State == BodyParserComplete) {
    return EFI_SUCCESS;
  }
  if (!Parser->CloseDelimited || (Parser->State == BodyParserError)) {
    DEBUG ((DEBUG_INFO, "HttpBodyParserFinish: the body was cut short\n"));
    return EFI_ABORTED;
  }
  Parser->EntityLength = Parser->Consumed;
  Parser->LengthKnown = TRUE;
  Parser->State = BodyParserComplete;
  return Emit (Parser, BodyParseEventOnComplete, NULL, 0);
}

BOOLEAN HttpBodyParserIsComplete (HTTP_BODY_PARSER *Parser) {
  return (Parser != NULL) && (Parser->State == BodyParserComplete);
}

EFI_STATUS HttpBodyParserEntityLength (HTTP_BODY_PARSER *Parser, UINTN *Length) {
  if ((Parser == NULL) || (Length == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Until the end is seen the field may hold only a partial count, so it is withheld.
  if (!Parser->LengthKnown) {
    return EFI_NOT_READY;
  }
  *Length = Parser->EntityLength;
  return EFI_SUCCESS;
}

// Do not call this from the callback: feeding still updates the parser after a data event returns.
VOID HttpBodyParserClose (HTTP_BODY_PARSER *Parser) {
  if (Parser != NULL) {
    PoolFree (Parser);
  }
}
