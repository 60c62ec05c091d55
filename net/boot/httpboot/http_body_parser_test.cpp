// The body parser: the state machine's cases as tables, every split of the
// input (one byte per call, 1500-byte pieces, random cuts), and a
// differential run against Debian's http-parser on the same responses.
#include <gtest/gtest.h>

#include <http_parser.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "net/boot/httpboot/http_body_parser.h"

namespace {

// Runs the body parser over canned HTTP responses and checks the entity bytes, completion, length
// and status that come out. Parse opens a parser, feeds it a body in the requested pieces and
// closes it; meanwhile Collect records the parser's callbacks in the Seen inside the returned
// Outcome. The table tests compare an Outcome with fixed expectations, while the close-delimited
// test drives the parser by hand because it needs HttpBodyParserFinish. The last test gives whole
// responses to http-parser and their bodies to Parse, then compares the two results.
struct Seen {
  std::string Body;
  int DataEvents = 0;
  int Completions = 0;
};

// Context is the Seen that was given to HttpBodyParserOpen. Appending joins the pieces again, so
// Body does not depend on where the input was cut, while DataEvents does.
EFI_STATUS EFIAPI Collect (HTTP_BODY_PARSE_EVENT Event, CHAR8 *Data, UINTN Length, VOID *Context) {
  Seen *S = static_cast<Seen *> (Context);
  if (Event == BodyParseEventOnData) {
    S->Body.append (Data, Length);
    S->DataEvents++;
  } else {
    S->Completions++;
  }
  // Success keeps the feed going; a failing status here would end it and surface as the feed's own
  // result.
  return EFI_SUCCESS;
}

// Status is that of the last feed made, and stays EFI_SUCCESS when the body is empty and nothing
// is fed.
struct Outcome {
  EFI_STATUS Status = EFI_SUCCESS;
  bool Complete = false;
  Seen Events;
  UINTN Length = 0;
  EFI_STATUS LengthStatus = EFI_NOT_READY;
};

// Feeds Body in pieces cut by Cuts (piece lengths, repeated), with the
// headers given as name/value pairs.
Outcome Parse (const std::vector<std::pair<const char *, const char *>> &Headers, const std::string &Body,
               std::vector<size_t> Cuts = {1500}, EFI_HTTP_METHOD Method = HttpMethodGet,
               EFI_HTTP_STATUS_CODE Code = HTTP_STATUS_200_OK) {
  std::vector<EFI_HTTP_HEADER> List;
  // The list borrows the strings' pointers, so they must outlive the open call; the casts are
  // there because the header fields are not const.
  for (auto &H : Headers) List.push_back ({(CHAR8 *) H.first, (CHAR8 *) H.second});
  Outcome Out;
  HTTP_BODY_PARSER *Parser = nullptr;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one returns
  // an Outcome.
  EXPECT_EQ (HttpBodyParserOpen (Method, Code, List.size (), List.data (), Collect, &Out.Events, &Parser), EFI_SUCCESS);
  // A writable copy, since the feed takes a non-const pointer.
  std::string Copy = Body;
  size_t At = 0;
  // The cuts repeat until the body is used up: the 15 bytes of a 5-byte chunk with its last chunk
  // go in as 2, 5, 1, 2 and 5 under the cuts {2, 5, 1}. Cuts must not be empty or hold a 0, as the
  // feed refuses a length of 0. The first error ends the loop, so Status keeps it.
  for (size_t Turn = 0; At < Copy.size () && !EFI_ERROR (Out.Status); Turn++) {
    size_t Piece = std::min (Cuts[Turn % Cuts.size ()], Copy.size () - At);
    Out.Status = HttpBodyParserFeed (Parser, Piece, Copy.data () + At);
    At += Piece;
  }
  Out.Complete = HttpBodyParserIsComplete (Parser);
  Out.LengthStatus = HttpBodyParserEntityLength (Parser, &Out.Length);
  HttpBodyParserClose (Parser);
  return Out;
}

const std::vector<std::pair<const char *, const char *>> kChunked = {{"Transfer-Encoding", "chunked"}};

TEST (HttpBodyParser, ChunkedBodiesWithExtensionsAndTrailers) {
  // Entity is what must have reached the callback, also for a malformed body: data ahead of the
  // error has been delivered by then and is not taken back.
  struct Row {
    const char *Note;
    std::string Body;
    EFI_STATUS Status;
    bool Complete;
    std::string Entity;
  };
  // The oversized row has 17 hex digits, 2 to the power of 64, one more than a 64-bit UINTN holds.
  // The body cut before its last chunk still expects EFI_SUCCESS, because a feed cannot tell that
  // no more will come; Complete being false is what shows it.
  const Row kRows[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", EFI_SUCCESS, true, "hello"},
    {"two chunks, upper and lower hex", "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", EFI_SUCCESS, true,
     "0123456789abcdefghijk"},
    {"an extension is skipped", "a;name=value\r\n0123456789\r\n0\r\n\r\n", EFI_SUCCESS, true, "0123456789"},
    {"a trailer line is skipped", "3\r\nabc\r\n0\r\nX-Trailer: yes\r\n\r\n", EFI_SUCCESS, true, "abc"},
    {"an extension on the last chunk", "3\r\nabc\r\n0;x\r\n\r\n", EFI_SUCCESS, true, "abc"},
    {"bytes after the end are not entity", "1\r\nz\r\n0\r\n\r\nHTTP/1.1 200 OK", EFI_SUCCESS, true, "z"},
    // Malformed
    {"size line ended by a bare line feed", "5\nhello\r\n0\r\n\r\n", EFI_ABORTED, false, ""},
    {"no carriage return after the data", "1\r\nzX\r\n", EFI_ABORTED, false, "z"},
    {"a size that is not hexadecimal", "g\r\n", EFI_ABORTED, false, ""},
    {"no line feed at the very end", "0\r\n\rX", EFI_ABORTED, false, ""},
    {"a size past the native range", "10000000000000000\r\n", EFI_INVALID_PARAMETER, false, ""},
    {"cut before the last chunk", "3\r\nabc\r\n", EFI_SUCCESS, false, "abc"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Each row is shorter than 1500 bytes, so the first pattern is a single call. The second puts
    // a call boundary inside every line ending and size line, and the third mixes piece lengths.
    for (const std::vector<size_t> &Cuts : {std::vector<size_t>{1500}, std::vector<size_t>{1}, std::vector<size_t>{2, 5, 1}}) {
      Outcome Out = Parse (kChunked, R.Body, Cuts);
      EXPECT_EQ (Out.Status, R.Status);
      EXPECT_EQ (Out.Complete, R.Complete);
      EXPECT_EQ (Out.Events.Body, R.Entity);
      // Exactly one completion, even where bytes follow the end and further feeds arrive after it.
      EXPECT_EQ (Out.Events.Completions, R.Complete ? 1 : 0);
      // The length of a chunked body is known once it has ended, so it is checked for complete
      // rows.
      if (R.Complete) {
        EXPECT_EQ (Out.LengthStatus, EFI_SUCCESS);
        EXPECT_EQ (Out.Length, R.Entity.size ());
      }
    }
  }
  // Fed a byte at a time, a 5-byte chunk is five data events of one byte.
  Outcome Bytewise = Parse (kChunked, "5\r\nhello\r\n0\r\n\r\n", {1});
  EXPECT_EQ (Bytewise.Events.DataEvents, 5);
  // In one call the chunk's data is a single run, hence one event; size lines and line endings
  // produce none.
  Outcome Whole = Parse (kChunked, "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ (Whole.Events.DataEvents, 1);
}

TEST (HttpBodyParser, IdentityBodiesAndBodiesThatDoNotExist) {
  // The pieces are "hell", "o wo", "rldE" and "XTRA": the entity ends 3 bytes into the third, so
  // its last byte and the whole fourth piece must be dropped.
  Outcome Known = Parse ({{"Content-Length", "11"}}, "hello worldEXTRA", {4});
  EXPECT_TRUE (Known.Complete);
  EXPECT_EQ (Known.Events.Body, "hello world");
  EXPECT_EQ (Known.Length, 11u);

  // HEAD and the status codes without a body are complete at once.
  for (auto [Method, Code] : {std::pair{HttpMethodHead, HTTP_STATUS_200_OK}, std::pair{HttpMethodGet, HTTP_STATUS_204_NO_CONTENT},
                              std::pair{HttpMethodGet, HTTP_STATUS_304_NOT_MODIFIED}}) {
    // The Content-Length of 99 must not make the parser wait: the method or status code decides
    // before the headers do.
    Outcome None = Parse ({{"Content-Length", "99"}}, "", {1500}, Method, Code);
    EXPECT_TRUE (None.Complete);
    EXPECT_TRUE (None.Events.Body.empty ());
  }
  // A length of 0 is complete before any byte.
  Outcome Empty = Parse ({{"Content-Length", "0"}}, "");
  EXPECT_TRUE (Empty.Complete);
  EXPECT_EQ (Empty.Length, 0u);
  // Chunking wins over a length; "identity" is no chunking.
  Outcome Both = Parse ({{"content-length", "3"}, {"TRANSFER-ENCODING", "Chunked"}}, "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ (Both.Events.Body, "hello");
  Outcome Identity = Parse ({{"Transfer-Encoding", "identity"}, {"Content-Length", "2"}}, "hi");
  EXPECT_TRUE (Identity.Complete);
}

// A body without length or chunking ends with the connection: every piece
// is entity, and the end comes from Finish.
TEST (HttpBodyParser, CloseDelimitedBodiesTakeEveryPieceUntilFinish) {
  std::vector<EFI_HTTP_HEADER> None;
  Seen Events;
  HTTP_BODY_PARSER *Parser = nullptr;
  ASSERT_EQ (HttpBodyParserOpen (HttpMethodGet, HTTP_STATUS_200_OK, 0, nullptr, Collect, &Events, &Parser), EFI_SUCCESS);
  std::string Body (4000, 'x');
  // 4000 bytes go in as 1500, 1500 and 1000.
  for (size_t At = 0; At < Body.size (); At += 1500) {
    ASSERT_EQ (HttpBodyParserFeed (Parser, std::min<size_t> (1500, Body.size () - At), Body.data () + At), EFI_SUCCESS);
    EXPECT_FALSE (HttpBodyParserIsComplete (Parser)) << "not cut after the first input";
  }
  UINTN Length = 0;
  // Until Finish, the bytes seen so far are not reported as a length, since more may follow.
  EXPECT_EQ (HttpBodyParserEntityLength (Parser, &Length), EFI_NOT_READY);
  EXPECT_EQ (HttpBodyParserFinish (Parser), EFI_SUCCESS);
  EXPECT_TRUE (HttpBodyParserIsComplete (Parser));
  EXPECT_EQ (HttpBodyParserEntityLength (Parser, &Length), EFI_SUCCESS);
  EXPECT_EQ (Length, 4000u);
  EXPECT_EQ (Events.Body, Body);
  EXPECT_EQ (Events.Completions, 1);
  HttpBodyParserClose (Parser);

  // A body with a length that the connection cut short is no success.
  EFI_HTTP_HEADER Header = {(CHAR8 *) "Content-Length", (CHAR8 *) "10"};
  ASSERT_EQ (HttpBodyParserOpen (HttpMethodGet, HTTP_STATUS_200_OK, 1, &Header, Collect, &Events, &Parser), EFI_SUCCESS);
  // 3 of the 10 promised bytes, so Finish has to report the body as cut short.
  ASSERT_EQ (HttpBodyParserFeed (Parser, 3, (CHAR8 *) "abc"), EFI_SUCCESS);
  EXPECT_EQ (HttpBodyParserFinish (Parser), EFI_ABORTED);
  // A zero length is refused as a bad argument, even on a parser whose body has already failed to
  // finish.
  EXPECT_EQ (HttpBodyParserFeed (Parser, 0, (CHAR8 *) "x"), EFI_INVALID_PARAMETER);
  HttpBodyParserClose (Parser);
  EXPECT_EQ (HttpBodyParserOpen (HttpMethodGet, HTTP_STATUS_200_OK, 2, nullptr, Collect, &Events, &Parser),
             EFI_INVALID_PARAMETER);
}

// http-parser on whole responses, ours on the bodies in random pieces: the
// same entity bytes, and both agree on where the message ends.
struct Reference {
  std::string Body;
  bool Complete = false;
  size_t HeadEnd = 0;
};

int OnBody (http_parser *P, const char *At, size_t Length) {
  // The data pointer of http_parser carries the Reference, as Context does for Collect.
  static_cast<Reference *> (P->data)->Body.append (At, Length);
  return 0;
}
int OnComplete (http_parser *P) {
  static_cast<Reference *> (P->data)->Complete = true;
  return 1;  // stop at the end of this message
}
// 0 lets http-parser go on to the body; a return of 1 would tell it that there is none.
int OnHeadersComplete (http_parser *P) { return 0; }

TEST (HttpBodyParser, AgreesWithHttpParserOnResponsesCutAnywhere) {
  // The fixed seed makes chunk sizes, contents and cuts the same on every run, so a failure can be
  // repeated.
  std::mt19937 Random (8105);
  std::vector<std::string> Responses = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found",
    "HTTP/1.1 204 No Content\r\n\r\n",
  };
  // A larger chunked body with random chunk sizes, as a server's filter
  // would cut it.
  std::string Big = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int Chunk = 0; Chunk < 40; Chunk++) {
    // At least 1, because a chunk of size 0 would end the body early.
    size_t Size = 1 + Random () % 3000;
    char Line[32];
    // Odd chunks get lower-case hex sizes and even ones upper-case.
    std::snprintf (Line, sizeof (Line), Chunk % 2 ? "%zx\r\n" : "%zX\r\n", Size);
    Big += Line;
    for (size_t Index = 0; Index < Size; Index++) Big += (char) ('a' + Random () % 26);
    Big += "\r\n";
  }
  Big += "0\r\n\r\n";
  Responses.push_back (Big);

  for (const std::string &Response : Responses) {
    SCOPED_TRACE (Response.substr (0, 40));
    Reference Want;
    http_parser Parser;
    http_parser_init (&Parser, HTTP_RESPONSE);
    Parser.data = &Want;
    http_parser_settings Settings;
    http_parser_settings_init (&Settings);
    Settings.on_body = OnBody;
    Settings.on_message_complete = OnComplete;
    Settings.on_headers_complete = OnHeadersComplete;
    // The return value is not checked: OnComplete stops the parser with a non-zero return, which
    // http-parser reports as an error. Want.Complete tells whether the message end was reached.
    http_parser_execute (&Parser, &Settings, Response.data (), Response.size ());
    ASSERT_TRUE (Want.Complete) << http_errno_name (HTTP_PARSER_ERRNO (&Parser));

    // Ours: the head split off as an HTTP service hands it over.
    size_t HeadEnd = Response.find ("\r\n\r\n") + 4;
    std::vector<std::pair<std::string, std::string>> Fields;
    // Starts after the status line and stops at the blank line. With no headers, as in the 204
    // response, both positions are equal and the loop does not run.
    for (size_t At = Response.find ("\r\n") + 2; At < HeadEnd - 2;) {
      size_t End = Response.find ("\r\n", At);
      std::string Line = Response.substr (At, End - At);
      size_t Colon = Line.find (':');
      // Skips the colon and the one space after it, which each header in these responses has.
      Fields.emplace_back (Line.substr (0, Colon), Line.substr (Colon + 2));
      At = End + 2;
    }
    std::vector<std::pair<const char *, const char *>> Headers;
    // These pointers lead into Fields, which must stay unchanged while Headers is in use.
    for (auto &F : Fields) Headers.emplace_back (F.first.c_str (), F.second.c_str ());
    // "HTTP/1.1 " takes 9 characters, so the three digits start at index 9.
    unsigned Code = (unsigned) std::stoul (Response.substr (9, 3));
    EFI_HTTP_STATUS_CODE Status = Code == 200 ? HTTP_STATUS_200_OK : Code == 404 ? HTTP_STATUS_404_NOT_FOUND : HTTP_STATUS_204_NO_CONTENT;
    for (int Round = 0; Round < 20; Round++) {
      std::vector<size_t> Cuts;
      // Ten rounds use pieces of 1 to 7 bytes, which often split size lines, and ten use pieces of
      // up to 1500.
      for (int Index = 0; Index < 8; Index++) Cuts.push_back (1 + Random () % (Round < 10 ? 7 : 1500));
      Outcome Out = Parse (Headers, Response.substr (HeadEnd), Cuts, HttpMethodGet, Status);
      EXPECT_EQ (Out.Status, EFI_SUCCESS);
      EXPECT_TRUE (Out.Complete);
      // Compared as a boolean so that a mismatch does not print both bodies, which can reach
      // 120,000 bytes.
      EXPECT_TRUE (Out.Events.Body == Want.Body) << "entity differs from http-parser's";
    }
  }
}

}  // namespace
