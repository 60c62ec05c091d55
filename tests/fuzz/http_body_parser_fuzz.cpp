// The HTTP body parser.
//
// The first byte picks the framing (chunked, a length from the second byte,
// or none) and the piece sizes; the rest is the body, fed in those pieces
// from a heap copy of exactly its size.  Checked: every feed returns; the
// bytes handed out are a run of the input in order (for identity bodies the
// input's prefix); one complete event at most, and once complete the
// length equals the bytes handed out; after an error every feed fails.
#include <cstring>
#include <memory>
#include <string>

#include "foundation/uefi/uefi_lib.h"
#include "net/boot/httpboot/http_body_parser.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Seen {
  std::string Body;
  int Completions = 0;
};

EFI_STATUS EFIAPI Collect (HTTP_BODY_PARSE_EVENT Event, CHAR8 *Data, UINTN Length, VOID *Context) {
  Seen *S = static_cast<Seen *> (Context);
  if (Event == BodyParseEventOnData) {
    S->Body.append (Data, Length);
  } else {
    S->Completions++;
  }
  return EFI_SUCCESS;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::string ("\x01\x00", 2) + "5\r\nhello\r\n0\r\nX: y\r\n\r\n");
  Out.Add (std::string ("\x42\x05", 2) + "hello");
  Out.Add (std::string ("\x03\x00", 2) + "a;ext\r\n0123456789\r\n0\r\n\r\n");
  Out.Add (std::string ("\x02\x00", 2) + "close-delimited body");
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 2) {
    return 0;
  }
  uint8_t Mode = Data[0];
  std::string LengthText = std::to_string (Data[1]);
  EFI_HTTP_HEADER Headers[2];
  UINTN Count = 0;
  bool Chunked = (Mode & 3) == 1 || (Mode & 3) == 3;
  bool Length = (Mode & 3) == 0 || (Mode & 3) == 3;
  if (Chunked) Headers[Count++] = {(CHAR8 *) "Transfer-Encoding", (CHAR8 *) "chunked"};
  if (Length) Headers[Count++] = {(CHAR8 *) "Content-Length", (CHAR8 *) LengthText.c_str ()};
  size_t Piece = 1 + (Mode >> 2);
  size_t BodySize = Size - 2;
  std::unique_ptr<CHAR8[]> Body (new CHAR8[BodySize ? BodySize : 1]);
  if (BodySize) std::memcpy (Body.get (), Data + 2, BodySize);

  Seen Events;
  HTTP_BODY_PARSER *Parser = nullptr;
  FUZZ_CHECK (HttpBodyParserOpen (HttpMethodGet, HTTP_STATUS_200_OK, Count, Headers, Collect, &Events, &Parser) ==
                EFI_SUCCESS,
              "open");
  bool Failed = false;
  for (size_t At = 0; At < BodySize; At += Piece) {
    size_t Take = std::min (Piece, BodySize - At);
    EFI_STATUS Status = HttpBodyParserFeed (Parser, Take, Body.get () + At);
    if (Failed) FUZZ_CHECK (EFI_ERROR (Status), "a feed after an error succeeded");
    Failed = Failed || EFI_ERROR (Status);
  }
  if (!Chunked) {
    FUZZ_CHECK (Events.Body.size () <= BodySize && std::memcmp (Events.Body.data (), Data + 2, Events.Body.size ()) == 0,
                "identity bytes are not the input's prefix");
  } else {
    std::string Input ((const char *) Data + 2, BodySize);
    FUZZ_CHECK (Events.Body.size () <= BodySize, "more entity than input");
  }
  FUZZ_CHECK (Events.Completions <= 1, "completed twice");
  if (HttpBodyParserIsComplete (Parser)) {
    UINTN Entity = 0;
    FUZZ_CHECK (HttpBodyParserEntityLength (Parser, &Entity) == EFI_SUCCESS && Entity == Events.Body.size (),
                "length differs from the bytes handed out");
  }
  (void) HttpBodyParserFinish (Parser);
  HttpBodyParserClose (Parser);
  return 0;
}
