// The HTTP message body parser of HTTP boot: fed a response body in pieces
// that may end anywhere, it hands every run of entity bytes to a callback
// and finds where the entity ends (after Content-Length bytes, at the last
// chunk of a chunked body, or at once for responses without a body).
#pragma once

#include "protocol/http.h"
#include "uefi/types.h"

enum HTTP_BODY_PARSE_EVENT : UINT32 {
  BodyParseEventOnData = 0,
  BodyParseEventOnComplete = 1,
};

typedef EFI_STATUS (EFIAPI *HTTP_BODY_PARSER_CALLBACK) (HTTP_BODY_PARSE_EVENT EventType, CHAR8 *Data, UINTN Length,
                                                         VOID *Context);

// Parser states, numbered as the record stores them.
enum HTTP_BODY_PARSE_STATE : UINT32 {
  BodyParserStateInitial = 0,
  BodyParserIdentity = 1,
  BodyParserChunkSizeStart = 2,
  BodyParserChunkSize = 3,
  BodyParserChunkSizeEndLf = 4,
  BodyParserChunkExtension = 5,
  BodyParserChunkData = 6,
  BodyParserChunkDataEnd = 7,
  BodyParserChunkDataEndLf = 8,
  BodyParserTrailer = 9,
  BodyParserTrailerOrEnd = 10,
  BodyParserLastLf = 11,
  BodyParserComplete = 12,
  BodyParserError = 13,
};

struct HTTP_BODY_PARSER {
  BOOLEAN SkipBody;
  BOOLEAN Chunked;
  BOOLEAN LengthKnown;
  BOOLEAN CloseDelimited;  // no length and no chunking: the entity ends with the connection
  UINTN EntityLength;
  HTTP_BODY_PARSER_CALLBACK OnBody;
  VOID *OnBodyContext;
  UINTN Consumed;
  UINT32 State;
  UINTN ChunkSize;
  UINTN ChunkConsumed;
};

// A new parser for the response to Method with StatusCode and its headers
// (names compared without case).  No body for HEAD and for 100, 101, 204
// and 304; chunked when a Transfer-Encoding other than "identity" is
// present; a Content-Length made of decimal digits gives the length, and a
// length of 0 is complete at once.  EFI_INVALID_PARAMETER for headers
// missing with a non-zero count or no output; EFI_OUT_OF_RESOURCES.
EFI_STATUS HttpBodyParserOpen (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode, UINTN HeaderCount,
                               EFI_HTTP_HEADER *Headers, HTTP_BODY_PARSER_CALLBACK Callback, VOID *Context,
                               HTTP_BODY_PARSER **Parser);

// Feeds the next Length bytes.  Data events carry the entity bytes as they
// come; a complete event (length 0) follows the last.  A body without
// length or chunking takes every piece and completes only through
// HttpBodyParserFinish.  Bytes after the end of the entity are ignored.
// EFI_INVALID_PARAMETER for no parser, no body or a Length of 0, or a chunk
// size or entity length past the range of a native number; EFI_ABORTED
// for a malformed chunked coding; after either, every later feed fails with
// EFI_ABORTED.  A failing callback's status ends the feed.
EFI_STATUS HttpBodyParserFeed (HTTP_BODY_PARSER *Parser, UINTN Length, CHAR8 *Body);

// Ends a body that the connection's end delimits: it is complete, with the
// length seen.  A body that had a length or chunking and has not ended was
// cut short: EFI_ABORTED.  Nothing to do for a complete one.
EFI_STATUS HttpBodyParserFinish (HTTP_BODY_PARSER *Parser);

BOOLEAN HttpBodyParserIsComplete (HTTP_BODY_PARSER *Parser);

// EFI_NOT_READY until the length is known.
EFI_STATUS HttpBodyParserEntityLength (HTTP_BODY_PARSER *Parser, UINTN *Length);

VOID HttpBodyParserClose (HTTP_BODY_PARSER *Parser);
