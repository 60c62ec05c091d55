// HTTP I/O over the emulated HTTP service on Linux sockets, against nginx
// in a network namespace of the test's own: headers and bodies whole and
// chunked (framing passed through), HEAD, an HTTP error, a server that
// never answers, and servers that send malformed or oversized heads.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/http_headers.h"
#include "net/ip/netlib/http_io.h"
#include "net/ip/netlib/net_support.h"
#include "platform/net/host_http.h"
#include "platform/net/tls_settings.h"
#include "platform/net/test_namespace.h"
#include "protocol/tcp.h"

namespace {

// Drives the HTTP channel over real sockets against nginx, a Python server and small scripted
// servers. The fixture enters a private network namespace, opens one IPv4 channel on the emulated
// HTTP service and checks at the end that no child, event or pool block is left. A test sends with
// Get and then reads the head and body pieces with Receive, or awaits a single response itself.
// Header arrays that arrive belong to the test, which has to free them with HttpHeadersFree or
// fail the leak check.
constexpr uint64_t kMs = 1000000;

// A server on 192.0.2.1:Port that answers one connection with Reply after
// reading a request head (or holds it open when Reply is empty).
struct ScriptedServer : platform::OneShotServer {
  // Reply is captured by value because the server uses it after the constructor's argument is
  // gone. The base class supplies the connected socket and the stop flag.
  ScriptedServer (unsigned Port, std::string Reply)
      : OneShotServer (Port, [Reply] (int Peer, const std::atomic<bool> &Stop) {
          // Reading byte by byte stops exactly at the blank line that ends the head; a closed
          // connection or a receive error ends the loop as well.
          std::string Request;
          char Byte;
          while (Request.find ("\r\n\r\n") == std::string::npos && recv (Peer, &Byte, 1, 0) == 1) Request += Byte;
          // Holding the connection open without a byte makes the client run into its own deadline
          // instead of seeing a close.
          if (Reply.empty ()) {
            while (!Stop) std::this_thread::sleep_for (std::chrono::milliseconds (5));
          } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole test process.
            send (Peer, Reply.data (), Reply.size (), MSG_NOSIGNAL);
          }
        }) {}
};

// One channel serves all requests of a test, so the rows of a table also show that it still works
// after a failed exchange. The members are filled in SetUp, and a non-NULL Fw tells TearDown that
// the namespace was entered.
class HttpIoPeer : public testing::Test {
 protected:
  void SetUp () override {
    std::string Why;
    // Skipping returns before Fw is set, and TearDown, which googletest still runs, then has
    // nothing to undo.
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    Fw = &netlib_test::Machine ();
    Fw->PollStepNs = kMs;
    // Needed before the channel is used: the token events queue their flags through this service.
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    Service = &platform::AddHostHttp (*Fw);
    // Both counts are taken after the service is added but before the channel is opened, so
    // whatever the channel allocates must be gone again in TearDown.
    StartBlocks = netlib_test::LivePoolBlocks ();
    StartEvents = Fw->LiveEvents.size ();
    HTTP_IO_CONFIG_DATA Config{};
    // This is also the channel's response deadline, so a silent server costs the test about two
    // seconds of machine time.
    Config.Config4.RequestTimeOut = 2000;
    Config.Config4.UseDefaultAddress = TRUE;
    ASSERT_EQ (HttpIoOpenChannel (Fw->HostImage, Service->Controller, HTTP_IO_IP_VERSION_4, &Config, nullptr, nullptr,
                                  &Channel),
               EFI_SUCCESS);
  }
  void TearDown () override {
    if (Fw == nullptr) return;
    // Has to precede the checks below, since the open channel itself holds a child and three
    // events.
    HttpIoRelease (&Channel);
    EXPECT_TRUE (Service->Children.empty ()) << "a child was left behind";
    EXPECT_EQ (Fw->LiveEvents.size (), StartEvents) << "event left open";
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  EFI_STATUS Get (const std::u16string &Url, EFI_HTTP_METHOD Method = HttpMethodGet) {
    // The fixture keeps a copy, so the URL text does not depend on the caller's string, which is
    // often a temporary.
    Urls.push_back (Url);
    // Request and Headers live on the stack, which is enough because HttpIoSendRequest does not
    // return before an accepted token has completed.
    EFI_HTTP_REQUEST_DATA Request = {Method, 0, (CHAR16 *) Urls.back ().c_str ()};
    EFI_HTTP_HEADER Headers[] = {{(CHAR8 *) "Host", (CHAR8 *) "192.0.2.1"}, {(CHAR8 *) "Accept", (CHAR8 *) "*/*"}};
    return HttpIoSendRequest (&Channel, &Request, 2, Headers, 0, nullptr);
  }
  // The response to the request made: a 200 whose body is File.
  void ExpectFile (const std::string &File) {
    HTTP_IO_RESPONSE Head;
    std::string Body;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ (Receive (1500, File.size (), &Head, &Body), EFI_SUCCESS);
    EXPECT_EQ (Head.Response.StatusCode, HTTP_STATUS_200_OK);
    EXPECT_TRUE (Body == File) << "the body differs from the file";
    HttpHeadersFree (Head.HeaderCount, Head.Headers);
  }
  // The head and then body pieces until Want bytes came (or a piece is
  // empty), the pieces at most Piece bytes.
  EFI_STATUS Receive (size_t Piece, size_t Want, HTTP_IO_RESPONSE *Head, std::string *Body) {
    std::vector<char> Buffer (Piece);
    *Head = {};
    // Head->Body points into the local Buffer, which is gone after the return, so callers must
    // take the bytes from Body.
    Head->Body = Buffer.data ();
    Head->BodyLength = Buffer.size ();
    // Only the call's own failure ends the function here. The token's status stays in Head->Status
    // for the caller to check.
    EFI_STATUS Status = HttpIoAwaitResponse (&Channel, TRUE, Head);
    if (EFI_ERROR (Status)) return Status;
    Body->assign (Buffer.data (), Head->BodyLength);
    // For 200000 bytes in pieces of 1500 at least 134 pieces are needed, counting the one that
    // came with the head. A Want of 0 reads the head alone, SIZE_MAX reads until an empty piece,
    // and the turn limit stops a body that never ends.
    for (int Turn = 0; Body->size () < Want && Turn < 100000; Turn++) {
      HTTP_IO_RESPONSE More{};
      More.Body = Buffer.data ();
      // Set anew each turn, because the previous await replaced the length with the number of
      // bytes received.
      More.BodyLength = Buffer.size ();
      Status = HttpIoAwaitResponse (&Channel, FALSE, &More);
      if (EFI_ERROR (Status)) return Status;
      if (EFI_ERROR (More.Status)) return More.Status;
      // An empty piece marks the end of the body. A body shorter than Want therefore still returns
      // EFI_SUCCESS, and the caller's comparison has to catch it.
      if (More.BodyLength == 0) break;
      Body->append (Buffer.data (), More.BodyLength);
    }
    return EFI_SUCCESS;
  }
  static std::string Header (const HTTP_IO_RESPONSE &R, const char *Name) {
    EFI_HTTP_HEADER *H = HttpHeaderLookup (R.HeaderCount, R.Headers, Name);
    // A missing header reads as an empty string, so comparing it with an expected value fails
    // instead of dereferencing NULL.
    return H ? H->FieldValue : "";
  }
  std::string MakeRoot (std::string *Binary, std::string *Text) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. Each caller
    // removes the directory at its end.
    char Template[] = "/tmp/fw-www-XXXXXX";
    std::string Root = mkdtemp (Template);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 Random (107);
    Binary->resize (200000);
    for (auto &Byte : *Binary) Byte = (char) Random ();
    std::ofstream (Root + "/boot.efi", std::ios::binary) << *Binary;
    mkdir ((Root + "/chunked").c_str (), 0755);
    // The numbered lines make each part of the text different, so a lost, repeated or swapped
    // chunk shows in the comparison.
    Text->clear ();
    for (int Line = 0; Line < 4000; Line++) *Text += "entry " + std::to_string (Line) + " zzqqzz\n";
    std::ofstream (Root + "/chunked/list.txt") << *Text;
    return Root;
  }
  // Decodes a chunked body; false when the framing is broken.
  static bool Dechunk (const std::string &Raw, std::string *Out) {
    // At is the offset of the next size line. For "5\r\nhello\r\n0\r\n\r\n" it goes from 0 to 3,
    // then past the data and its line end to 10; the zero size moves it to 13, where the last two
    // bytes must be the closing line end.
    size_t At = 0;
    Out->clear ();
    for (;;) {
      size_t LineEnd = Raw.find ("\r\n", At);
      if (LineEnd == std::string::npos) return false;
      size_t Size = std::stoul (Raw.substr (At, LineEnd - At), nullptr, 16);
      At = LineEnd + 2;
      // The closing line end must also be the end of Raw, so trailers or stray bytes after the
      // last chunk count as broken framing.
      if (Size == 0) return Raw.compare (At, 2, "\r\n") == 0 && At + 2 == Raw.size ();
      // Checked before the append, which would otherwise quietly take fewer bytes than the chunk
      // announced. The 2 is the line end after the data.
      if (At + Size + 2 > Raw.size ()) return false;
      Out->append (Raw, At, Size);
      At += Size + 2;
    }
  }
  dxe::Firmware *Fw = nullptr;
  platform::HostHttp *Service = nullptr;
  // Starts zeroed, so the release in TearDown does nothing if SetUp failed before opening it.
  HTTP_IO_CHANNEL Channel{};
  std::vector<std::u16string> Urls;
  long StartBlocks = 0;
  size_t StartEvents = 0;
};

TEST_F (HttpIoPeer, GetsFilesWholeAndChunkedFromNginx) {
  std::string Binary, Text;
  std::string Root = MakeRoot (&Binary, &Text);
  platform::Nginx Server (Root);
  ASSERT_TRUE (Server.Started ()) << Server.Error ();

  ASSERT_EQ (Get (u"http://192.0.2.1:8080/boot.efi"), EFI_SUCCESS);
  HTTP_IO_RESPONSE Head;
  std::string Body;
  ASSERT_EQ (Receive (1500, Binary.size (), &Head, &Body), EFI_SUCCESS);
  EXPECT_EQ (Head.Status, EFI_SUCCESS);
  EXPECT_EQ (Head.Response.StatusCode, HTTP_STATUS_200_OK);
  // The names are asked for in different cases here and below, so these lines exercise the
  // case-insensitive lookup too.
  EXPECT_EQ (Header (Head, "content-type"), "application/efi");
  EXPECT_EQ (Header (Head, "Content-Length"), std::to_string (Binary.size ()));
  EXPECT_TRUE (Body == Binary) << "the body differs from the file";
  HttpHeadersFree (Head.HeaderCount, Head.Headers);

  // The same connection, a chunked body with its framing intact.
  ASSERT_EQ (Get (u"http://192.0.2.1:8080/chunked/list.txt"), EFI_SUCCESS);
  // The framed length is not known in advance, so the body is read until an empty piece arrives.
  ASSERT_EQ (Receive (4096, SIZE_MAX, &Head, &Body), EFI_SUCCESS);
  EXPECT_EQ (Header (Head, "transfer-encoding"), "chunked");
  std::string Decoded;
  EXPECT_TRUE (Dechunk (Body, &Decoded)) << "framing broken";
  EXPECT_TRUE (Decoded == Text) << "the decoded body differs from the file";
  HttpHeadersFree (Head.HeaderCount, Head.Headers);

  // HEAD: the length of the file, no body.
  ASSERT_EQ (Get (u"http://192.0.2.1:8080/boot.efi", HttpMethodHead), EFI_SUCCESS);
  // A Want of 0 stops after the head, since no body follows that a further await could fetch.
  ASSERT_EQ (Receive (64, 0, &Head, &Body), EFI_SUCCESS);
  EXPECT_EQ (Header (Head, "content-length"), std::to_string (Binary.size ()));
  EXPECT_TRUE (Body.empty ());
  HttpHeadersFree (Head.HeaderCount, Head.Headers);

  // A missing file: the response completes with HTTP_ERROR inside.
  ASSERT_EQ (Get (u"http://192.0.2.1:8080/missing.efi"), EFI_SUCCESS);
  std::vector<char> Buffer (4096);
  Head = {};
  Head.Body = Buffer.data ();
  Head.BodyLength = Buffer.size ();
  ASSERT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Head), EFI_SUCCESS);
  EXPECT_EQ (Head.Status, EFI_HTTP_ERROR);
  EXPECT_EQ (Head.Response.StatusCode, HTTP_STATUS_404_NOT_FOUND);
  HttpHeadersFree (Head.HeaderCount, Head.Headers);
  std::system (("rm -rf " + Root).c_str ());
}

TEST_F (HttpIoPeer, SilentMalformedAndOversizedServersFailClearly) {
  // Await is what HttpIoAwaitResponse itself returns, and Status is the token's status inside the
  // response. Status is compared only when Await is EFI_SUCCESS, so its value in the time-out row
  // plays no part.
  struct Row {
    const char *Note;
    std::string Reply;  // empty: never answers
    EFI_STATUS Await;
    EFI_STATUS Status;
  };
  // Only the first row ends by the deadline; the others complete the token with an error. The last
  // head carries a value of 70000 bytes, which takes it past 65536.
  const Row kRows[] = {
    {"never answers", "", EFI_TIMEOUT, EFI_SUCCESS},
    {"closes without a head", "HTTP/1.1 200 OK\r\nContent-", EFI_SUCCESS, EFI_CONNECTION_FIN},
    {"not HTTP", "SSH-2.0-x\r\n\r\n", EFI_SUCCESS, EFI_PROTOCOL_ERROR},
    {"header line without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", EFI_SUCCESS, EFI_PROTOCOL_ERROR},
    {"head past 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string (70000, 'a') + "\r\n\r\n", EFI_SUCCESS,
     EFI_PROTOCOL_ERROR},
  };
  // Each row gets its own port, 9300 to 9304, so a request cannot end up on the connection or
  // listener of an earlier row.
  unsigned Port = 9300;
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    ScriptedServer Server (Port, R.Reply);
    ASSERT_TRUE (Server.Ok);
    std::string Digits = std::to_string (Port);
    // The digits are plain ASCII, so widening them one by one gives valid UTF-16.
    std::u16string Url = u"http://192.0.2.1:" + std::u16string (Digits.begin (), Digits.end ()) + u"/x";
    Port++;
    // Sending succeeds in each row, since the servers read a whole request head before they
    // misbehave; the failure belongs to the response.
    ASSERT_EQ (Get (Url), EFI_SUCCESS);
    std::vector<char> Buffer (256);
    HTTP_IO_RESPONSE Head{};
    Head.Body = Buffer.data ();
    Head.BodyLength = Buffer.size ();
    EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Head), R.Await);
    if (R.Await == EFI_SUCCESS) {
      EXPECT_EQ (Head.Status, R.Status);
      // A head that was cut off or malformed must not hand over some of its headers.
      EXPECT_EQ (Head.HeaderCount, 0u);
    }
    // Head began zeroed, so after a time-out Headers is still NULL and nothing is freed.
    HttpHeadersFree (Head.HeaderCount, Head.Headers);
    // Ends the holding loop of the silent server, which looks at this flag every 5 ms.
    Server.Stop = true;
  }
}

// https through the emulated service: a server whose chain leads to the
// trusted authority and names the host is served; another authority, a
// host the certificate does not name, or no authority at all are refused.
TEST_F (HttpIoPeer, HttpsServersAreCheckedAgainstTheAuthorityAndTheHost) {
  std::string Binary, Text;
  std::string Root = MakeRoot (&Binary, &Text);
  // Must come before the server starts, because nginx is given the certificate and key files made
  // here.
  ASSERT_TRUE (platform::MakeTestCertificates (Root)) << "openssl could not make the certificates";
  platform::Nginx Server (Root, Root + "/server.pem", Root + "/server.key");
  ASSERT_TRUE (Server.Started ()) << Server.Error ();
  // Waits up to five seconds for the TLS port, so a slow start is not mistaken for a refused
  // certificate.
  ASSERT_TRUE (platform::WaitForListener ("192.0.2.1", 8443, 5000));

  struct Row {
    const char *Note;
    std::string CaFile;
    std::u16string Url;
    EFI_STATUS Status;
  };
  // The rows vary one thing at a time: the authority file, the host in the URL, or the scheme. The
  // server stays the same, so a changed result comes from the client's checks.
  const Row kRows[] = {
    {"trusted, address named", Root + "/ca.pem", u"https://192.0.2.1:8443/boot.efi", EFI_SUCCESS},
    {"another authority", Root + "/other.pem", u"https://192.0.2.1:8443/boot.efi", EFI_SECURITY_VIOLATION},
    {"address not named", Root + "/ca.pem", u"https://[2001:db8::1]:8443/boot.efi", EFI_SECURITY_VIOLATION},
    {"no authority", "", u"https://192.0.2.1:8443/boot.efi", EFI_SECURITY_VIOLATION},
    {"plain http to the TLS port is no TLS", Root + "/ca.pem", u"http://192.0.2.1:8443/boot.efi", EFI_SUCCESS},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    Service->CaFile = R.CaFile;
    // A refused server already shows in the status of sending, so those rows have no response to
    // await.
    EXPECT_EQ (Get (R.Url), R.Status);
    if (R.Status == EFI_SUCCESS && R.Url[4] == u's') {
      ExpectFile (Binary);
    } else if (R.Status == EFI_SUCCESS) {
      // nginx answers plain text on its TLS port with a 400.
      HTTP_IO_RESPONSE Head;
      std::string Body;
      ASSERT_EQ (Receive (1500, 0, &Head, &Body), EFI_SUCCESS);
      EXPECT_EQ (Head.Response.StatusCode, HTTP_STATUS_400_BAD_REQUEST);
      HttpHeadersFree (Head.HeaderCount, Head.Headers);
    }
  }
  std::system (("rm -rf " + Root).c_str ());
}

// A signature list of X.509 entries, one per PEM file, each behind an
// owner GUID, as "TlsCaCertificate" holds them.
std::vector<uint8_t> SignatureList (const std::vector<std::string> &PemFiles) {
  // Each list is a 16-byte type GUID, three 32-bit words and one entry of a 16-byte owner plus the
  // DER certificate. A certificate of 500 bytes gives an entry of 516 and a list of 544. Several
  // files simply give several lists in a row.
  std::vector<uint8_t> Out;
  for (const std::string &File : PemFiles) {
    FILE *Pem = std::fopen (File.c_str (), "r");
    // A file that cannot be opened or parsed leaves Certificate NULL and Length 0, and its entry
    // then holds the owner alone.
    X509 *Certificate = Pem ? PEM_read_X509 (Pem, nullptr, nullptr, nullptr) : nullptr;
    if (Pem) std::fclose (Pem);
    // Starting from NULL makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free has
    // to release it.
    unsigned char *Der = nullptr;
    int Length = Certificate ? i2d_X509 (Certificate, &Der) : 0;
    X509_free (Certificate);
    std::vector<uint8_t> Entry (16, 0x5A);  // the owner
    Entry.insert (Entry.end (), Der, Der + (Length > 0 ? Length : 0));
    OPENSSL_free (Der);
    // The words are the size of the whole list, the size of an extra header (none here) and the
    // size of one entry. 28 is the GUID's 16 bytes plus these 12.
    uint32_t Words[3] = {uint32_t (28 + Entry.size ()), 0, uint32_t (Entry.size ())};
    Out.insert (Out.end (), (const uint8_t *) &platform::gEfiCertX509Guid, (const uint8_t *) &platform::gEfiCertX509Guid + 16);
    Out.insert (Out.end (), (const uint8_t *) Words, (const uint8_t *) Words + 12);
    Out.insert (Out.end (), Entry.begin (), Entry.end ());
  }
  return Out;
}

// https trust and suites come from the TLS variables: "TlsCaCertificate"
// replaces the CA file, "HttpTlsCipherList" limits the suites; a wrong
// authority, a suite the server cannot use (an RSA suite for its ECDSA
// key), a list of unknown suites or a malformed variable make no
// connection.
TEST_F (HttpIoPeer, HttpsTrustAndSuitesComeFromTheTlsVariables) {
  std::string Binary, Text;
  std::string Root = MakeRoot (&Binary, &Text);
  ASSERT_TRUE (platform::MakeTestCertificates (Root)) << "openssl could not make the certificates";
  platform::Nginx Server (Root, Root + "/server.pem", Root + "/server.key");
  ASSERT_TRUE (Server.Started ()) << Server.Error ();
  ASSERT_TRUE (platform::WaitForListener ("192.0.2.1", 8443, 5000));
  std::vector<uint8_t> Good = SignatureList ({Root + "/ca.pem"});
  std::vector<uint8_t> Wrong = SignatureList ({Root + "/other.pem"});
  // The wrong authority comes first, so the row using this passes only if reading goes on to the
  // second list.
  std::vector<uint8_t> Both = SignatureList ({Root + "/other.pem", Root + "/ca.pem"});
  // If Good has 544 bytes, this has 543, while the size word behind the type GUID still says 544.
  std::vector<uint8_t> Cut (Good.begin (), Good.end () - 1);
  Cut[16] = uint8_t (Good.size ());  // the list claims one byte more than there is
  std::vector<uint8_t> Zero;

  // CaFile is set in each row, often to the opposite of the variable, so the result shows which of
  // the two was used.
  struct Row {
    const char *Note;
    std::string CaFile;
    const std::vector<uint8_t> *Authorities;  // NULL: no variable
    // A suite takes two bytes, the high byte first, so a single byte is the malformed case.
    std::vector<uint8_t> Ciphers;             // empty: no variable
    EFI_STATUS Status;
  };
  const Row kRows[] = {
    {"the variable's authority, not the file's", Root + "/other.pem", &Good, {}, EFI_SUCCESS},
    {"the variable's wrong authority, whatever the file", Root + "/ca.pem", &Wrong, {}, EFI_SECURITY_VIOLATION},
    {"two lists, the second trusted", "", &Both, {}, EFI_SUCCESS},
    {"a list running past the variable", Root + "/ca.pem", &Cut, {}, EFI_SECURITY_VIOLATION},
    {"TLS 1.3 suite only", "", &Good, {0x13, 0x01}, EFI_SUCCESS},
    {"TLS 1.2 ECDSA suite only", "", &Good, {0xC0, 0x2B}, EFI_SUCCESS},
    {"an RSA suite against an ECDSA key", "", &Good, {0x00, 0x9C}, EFI_SECURITY_VIOLATION},
    {"no suite this TLS knows", "", &Good, {0xFF, 0xFF, 0x00, 0x00}, EFI_SECURITY_VIOLATION},
    {"a cipher list of odd length", "", &Good, {0x13}, EFI_SECURITY_VIOLATION},
    {"the file when no variable exists", Root + "/ca.pem", nullptr, {}, EFI_SUCCESS},
  };
  EFI_RUNTIME_SERVICES &Rt = Fw->RuntimeServices;
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    Service->CaFile = R.CaFile;
    // A size of 0 deletes the variable, so no row inherits the authorities or suites of the one
    // before. The result is not checked because there may be nothing to delete.
    Rt.SetVariable ((CHAR16 *) u"TlsCaCertificate", (EFI_GUID *) &platform::gEfiTlsCaCertificateGuid, 0, 0, nullptr);
    Rt.SetVariable ((CHAR16 *) u"HttpTlsCipherList", (EFI_GUID *) &platform::gHttpTlsCipherListGuid, 0, 0, nullptr);
    if (R.Authorities != nullptr) {
      ASSERT_EQ (Rt.SetVariable ((CHAR16 *) u"TlsCaCertificate", (EFI_GUID *) &platform::gEfiTlsCaCertificateGuid,
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS, R.Authorities->size (), (VOID *) R.Authorities->data ()),
                 EFI_SUCCESS);
    }
    if (!R.Ciphers.empty ()) {
      ASSERT_EQ (Rt.SetVariable ((CHAR16 *) u"HttpTlsCipherList", (EFI_GUID *) &platform::gHttpTlsCipherListGuid,
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS, R.Ciphers.size (), (VOID *) R.Ciphers.data ()),
                 EFI_SUCCESS);
    }
    // As with a wrong CA file, a refused connection is reported by sending, and the body is read
    // only in the rows that should succeed.
    EXPECT_EQ (Get (u"https://192.0.2.1:8443/boot.efi"), R.Status);
    if (R.Status == EFI_SUCCESS) {
      ExpectFile (Binary);
    }
  }
  // Removes what the last rows set, before the fixture's own checks run.
  Rt.SetVariable ((CHAR16 *) u"TlsCaCertificate", (EFI_GUID *) &platform::gEfiTlsCaCertificateGuid, 0, 0, nullptr);
  Rt.SetVariable ((CHAR16 *) u"HttpTlsCipherList", (EFI_GUID *) &platform::gHttpTlsCipherListGuid, 0, 0, nullptr);
  std::system (("rm -rf " + Root).c_str ());
}

// Python's HTTP/1.0 server closes the connection after every response: the
// next request opens a new one.
TEST_F (HttpIoPeer, AnHttp10ServerIsReconnectedForEveryRequest) {
  std::string Binary, Text;
  std::string Root = MakeRoot (&Binary, &Text);
  // exec replaces the shell with Python, so Pid is the server itself and the signal below reaches
  // it.
  std::string Command = "cd " + Root + " && exec python3 -m http.server 8090 --bind 192.0.2.1 >/dev/null 2>&1";
  pid_t Pid = fork ();
  if (Pid == 0) {
    execl ("/bin/sh", "sh", "-c", Command.c_str (), (char *) nullptr);
    // Reached only if the shell could not be started. _exit keeps the child from going on with the
    // test and from running the parent's exit handlers.
    _exit (127);
  }
  ASSERT_GT (Pid, 0);
  bool Up = platform::WaitForListener ("192.0.2.1", 8090, 10000);
  // Without a listener no round runs, but the code below still stops and collects the child.
  for (int Round = 0; Up && Round < 3; Round++) {
    SCOPED_TRACE (Round);
    ASSERT_EQ (Get (u"http://192.0.2.1:8090/boot.efi"), EFI_SUCCESS);
    // Reading the whole file each round shows that the new connection delivers a complete body,
    // not just a head.
    ExpectFile (Binary);
  }
  kill (Pid, SIGTERM);
  int Status;
  // Waits for the server to end, so no zombie remains and its directory is no longer in use when
  // it is removed.
  waitpid (Pid, &Status, 0);
  EXPECT_TRUE (Up) << "python3 -m http.server did not start";
  std::system (("rm -rf " + Root).c_str ());
}

}  // namespace
