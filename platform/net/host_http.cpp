// HTTP children over Linux sockets.
#include "platform/net/host_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/tls_settings.h"
#include "protocol/tcp.h"

namespace platform {

namespace {

// Bounds the bytes buffered while Poll looks for the blank line that ends a response head. A
// server that never sends one ends in EFI_PROTOCOL_ERROR instead of growing the buffer without
// end.
constexpr size_t kHeadLimit = 64 * 1024;

// Where the message body ends.
enum class Framing { None, Length, Chunked, UntilClose };

// Follows a chunked body byte by byte to find its end.
struct ChunkWalker {
  // A chunk runs Size, SizeLf, Data, DataCr, DataLf and back to Size; a chunk of size zero goes to
  // Trailer instead. For "3\r\nabc\r\n0\r\n\r\n" the walker is Done exactly on the last line feed.
  enum State { Size, SizeExt, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done, Bad } At = Size;
  // In Size this is the number parsed so far, in Data the bytes of the chunk still to come.
  uint64_t Left = 0;
  // Tells the blank line that ends the trailer from a trailer field.
  bool LineEmpty = true;
  void Step (uint8_t C) {
    switch (At) {
      case Size:
        if (isxdigit (C)) {
          // One more hex digit shifts the value by four bits, so the top four must still be clear
          // or the size would wrap.
          if (Left > (UINT64_MAX >> 4)) { At = Bad; break; }
          // "1a" gives 1, then 1 * 16 + 10 = 26.
          Left = Left * 16 + (uint64_t) (isdigit (C) ? C - '0' : (tolower (C) - 'a' + 10));
        } else if (C == '\r') {
          At = SizeLf;
        } else {
          // Other characters, such as the semicolon before a chunk extension, end the number; the
          // rest of the line is skipped up to the carriage return.
          At = SizeExt;
        }
        break;
      case SizeExt:
        if (C == '\r') At = SizeLf;
        break;
      case SizeLf:
        if (C != '\n') { At = Bad; break; }
        At = Left ? Data : Trailer;
        LineEmpty = true;
        break;
      case Data:
        // Data is entered only with Left above zero, so the decrement cannot wrap.
        if (--Left == 0) At = DataCr;
        break;
      case DataCr:
        At = C == '\r' ? DataLf : Bad;
        break;
      case DataLf:
        At = C == '\n' ? Size : Bad;
        Left = 0;
        break;
      case Trailer:
        if (C == '\r') At = TrailerLf;
        else LineEmpty = false;
        break;
      case TrailerLf:
        if (C != '\n') { At = Bad; break; }
        // A carriage return with nothing before it on the line is the blank line that ends the
        // body. After a trailer field the next line is examined afresh.
        if (LineEmpty) At = Done;
        else { At = Trailer; LineEmpty = true; }
        break;
      // Both are final: further bytes change nothing, and TakeBody stops feeding the walker once
      // it sees either.
      case Done:
      case Bad:
        break;
    }
  }
};

}  // namespace

// State of one HTTP child: its connection, at most one pending token in each direction, and how
// far the current response has been read. Request and Response fill the token slots, and Poll or
// Cancel completes them.
struct HostHttp::Child {
  EFI_HTTP_PROTOCOL Interface;  // first: a member's This leads back here
  HostHttp *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  int Fd = -1;
  SSL_CTX *TlsContext = nullptr;
  SSL *Tls = nullptr;
  bool Secure = false;
  std::string TrustedBy;  // the trust and suites the server was checked under
  std::string Host;
  unsigned Port = 0;
  // Set by Request and cleared before completion; while it is set a second Request is refused.
  EFI_HTTP_TOKEN *Requesting = nullptr;
  // The bytes are sent inside Request, but the outcome waits here until Poll completes the token.
  EFI_STATUS RequestResult = EFI_SUCCESS;
  EFI_HTTP_TOKEN *Responding = nullptr;
  // The message being received.
  std::vector<uint8_t> Buffer;  // bytes read and not yet handed over
  // Set once a head has been taken from Buffer and cleared when the next request token completes,
  // so that the following response is parsed from its status line.
  bool HeadDone = false;
  bool LastWasHead = false;  // the request was HEAD: the response has no body
  Framing Body = Framing::None;
  // Counts down only under Framing::Length.
  uint64_t BodyLeft = 0;
  ChunkWalker Chunks;
  bool Closed = false;  // the server closed its side
  bool CloseAfter = false;  // the server ends the connection with this message
};

namespace {

HostHttp::Child *Of (EFI_HTTP_PROTOCOL *This) { return reinterpret_cast<HostHttp::Child *> (This); }

// Works on a half-built connection too, so Connect can call it after any failure in StartTls.
// Pending tokens and the Configured flag are left to the caller.
void CloseConnection (HostHttp::Child *C) {
  C->CloseAfter = false;
  if (C->Tls) {
    // Must come before the socket is closed, since it may still write the closing alert. SSL_free
    // does not close a descriptor given with SSL_set_fd, hence the separate close below.
    SSL_shutdown (C->Tls);
    SSL_free (C->Tls);
    C->Tls = nullptr;
  }
  if (C->TlsContext) {
    SSL_CTX_free (C->TlsContext);
    C->TlsContext = nullptr;
  }
  if (C->Fd >= 0) close (C->Fd);
  C->Fd = -1;
  C->Buffer.clear ();
  C->HeadDone = false;
  C->Closed = false;
}

// The status is stored before the event is signalled, because whoever waits on the event reads it
// next. Callers empty the child's token slot first, so a new token can be queued from the event's
// handler.
void Complete (dxe::Firmware &Fw, EFI_HTTP_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Fw.BootServices.SignalEvent (Token->Event);
}

// Splits an http URL into host, port and path; false for anything else.
bool SplitUrl (const std::string &Url, std::string *Host, unsigned *Port, std::string *Path, bool *Secure) {
  *Secure = Url.compare (0, 8, "https://") == 0;
  if (!*Secure && Url.compare (0, 7, "http://") != 0) return false;
  size_t Start = *Secure ? 8 : 7;
  // The authority ends at a slash, a query or a fragment, whichever comes first.
  size_t Slash = Url.find_first_of ("/?#", Start);
  std::string Authority = Url.substr (Start, Slash == std::string::npos ? std::string::npos : Slash - Start);
  *Path = Slash == std::string::npos ? "/" : Url.substr (Slash);
  if (Path->empty () || (*Path)[0] != '/') *Path = "/" + *Path;
  // A fragment is not sent to the server, so "/a#b" is requested as "/a".
  size_t Hash = Path->find ('#');
  if (Hash != std::string::npos) Path->resize (Hash);
  *Port = *Secure ? 443 : 80;
  // An IPv6 literal has colons of its own and is found by its brackets: "[::1]:8080" gives host
  // "::1" and port 8080.
  if (!Authority.empty () && Authority[0] == '[') {
    size_t Close = Authority.find (']');
    if (Close == std::string::npos) return false;
    *Host = Authority.substr (1, Close - 1);
    if (Close + 1 < Authority.size ()) {
      if (Authority[Close + 1] != ':') return false;
      *Port = (unsigned) std::stoul (Authority.substr (Close + 2));
    }
  } else {
    // Without a colon the position is npos, so the whole authority becomes the host and the
    // scheme's default port stays.
    size_t Colon = Authority.rfind (':');
    *Host = Authority.substr (0, Colon);
    if (Colon != std::string::npos) *Port = (unsigned) std::stoul (Authority.substr (Colon + 1));
  }
  return !Host->empty () && *Port < 65536;
}

// What the next TLS connection would trust and allow: the TLS variables'
// bytes, or the CA file when "TlsCaCertificate" does not exist.
std::string TrustKey (HostHttp &Owner, const TlsSettings &S) {
  // The prefix keeps the two sources of trust apart. Connect compares this key with the one stored
  // at the handshake, so a changed variable leads to a new connection.
  return S.HaveAuthorities ? "variables:" + S.Key : "file:" + Owner.CaFile + "|" + S.Key;
}

// Restricts the context to the suites of the cipher list that this TLS
// knows; FALSE when it knows none of them.
bool AllowOnly (SSL_CTX *Context, const std::vector<uint16_t> &Ciphers) {
  // SSL_CIPHER_find needs a connection object, so one is made just for the lookups and freed
  // afterwards.
  SSL *Probe = SSL_new (Context);
  if (Probe == nullptr) return false;
  std::string Tls12, Tls13;
  for (uint16_t Code : Ciphers) {
    const unsigned char Bytes[2] = {(unsigned char) (Code >> 8), (unsigned char) Code};
    const SSL_CIPHER *Cipher = SSL_CIPHER_find (Probe, Bytes);
    // Suites this library does not know are skipped; the list fails only when nothing remains.
    if (Cipher == nullptr) continue;
    // TLS 1.3 suites have 0x13 as their high byte, as in 0x1301, and OpenSSL configures them
    // through a separate call from the older ones.
    std::string &List = (Code >> 8) == 0x13 ? Tls13 : Tls12;
    List += (List.empty () ? "" : ":") + std::string (SSL_CIPHER_get_name (Cipher));
  }
  SSL_free (Probe);
  if (Tls12.empty () && Tls13.empty ()) return false;
  // Called even with an empty list, because the context would otherwise keep its default TLS 1.3
  // suites.
  if (SSL_CTX_set_ciphersuites (Context, Tls13.c_str ()) != 1) return false;
  // With suites of only one generation, the protocol range is narrowed to match, so the handshake
  // cannot pick a version for which no suite was allowed.
  if (Tls13.empty () && SSL_CTX_set_max_proto_version (Context, TLS1_2_VERSION) != 1) return false;
  if (Tls12.empty ()) return SSL_CTX_set_min_proto_version (Context, TLS1_3_VERSION) == 1;
  return SSL_CTX_set_cipher_list (Context, Tls12.c_str ()) == 1;
}

// TLS over the connected socket: the server checked against the
// authorities of "TlsCaCertificate" (or, without that variable, the CA
// file) and the URL's host, with the suites of "HttpTlsCipherList" when it
// exists.
EFI_STATUS StartTls (HostHttp::Child *C, const std::string &Host) {
  // Settings are read anew for each handshake. After a failure the context and connection made so
  // far stay in the child, and Connect releases them with CloseConnection.
  TlsSettings Settings = ReadTlsSettings (C->Owner->Fw);
  if (Settings.Refused != TlsSettingsRefusal::None) return EFI_SECURITY_VIOLATION;
  const std::string &CaFile = C->Owner->CaFile;
  // With neither the variable nor a CA file there is nothing to check the server against, so the
  // connection is refused before any handshake.
  if (!Settings.HaveAuthorities && CaFile.empty ()) return EFI_SECURITY_VIOLATION;
  C->TlsContext = SSL_CTX_new (TLS_client_method ());
  if (C->TlsContext == nullptr) return EFI_OUT_OF_RESOURCES;
  SSL_CTX_set_min_proto_version (C->TlsContext, TLS1_2_VERSION);
  SSL_CTX_set_verify (C->TlsContext, SSL_VERIFY_PEER, nullptr);
  if (Settings.HaveAuthorities) {
    X509_STORE *Store = SSL_CTX_get_cert_store (C->TlsContext);
    size_t Loaded = 0;
    for (const std::vector<uint8_t> &Der : Settings.Authorities) {
      const unsigned char *At = Der.data ();
      X509 *Certificate = d2i_X509 (nullptr, &At, (long) Der.size ());
      // The parser advances At, so comparing it with the end rejects an entry with bytes left over
      // behind the certificate. The store takes its own reference, which is why the certificate is
      // freed whether or not it was added.
      if (Certificate != nullptr && At == Der.data () + Der.size () && X509_STORE_add_cert (Store, Certificate) == 1) {
        Loaded++;
      }
      X509_free (Certificate);
    }
    // Entries that failed to parse leave errors in OpenSSL's per-thread queue, where they could be
    // taken for the result of a later call.
    ERR_clear_error ();
    // Single bad entries are tolerated as long as one authority was loaded.
    if (Loaded == 0) return EFI_SECURITY_VIOLATION;
  } else if (SSL_CTX_load_verify_locations (C->TlsContext, CaFile.c_str (), nullptr) != 1) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Settings.HaveCiphers && !AllowOnly (C->TlsContext, Settings.Ciphers)) {
    ERR_clear_error ();
    return EFI_SECURITY_VIOLATION;
  }
  C->Tls = SSL_new (C->TlsContext);
  if (C->Tls == nullptr) return EFI_OUT_OF_RESOURCES;
  SSL_set_fd (C->Tls, C->Fd);
  // Only the verdict of inet_pton matters; the buffer is sized for IPv6 and so also holds an IPv4
  // address.
  in6_addr Any;
  bool Literal = inet_pton (AF_INET, Host.c_str (), &Any) == 1 || inet_pton (AF_INET6, Host.c_str (), &Any) == 1;
  // Server name indication carries DNS names only, so it is left out for an address literal.
  if (!Literal) SSL_set_tlsext_host_name (C->Tls, Host.c_str ());
  if (SSL_connect (C->Tls) != 1 || SSL_get_verify_result (C->Tls) != X509_V_OK) {
    ERR_clear_error ();
    return EFI_SECURITY_VIOLATION;
  }
  // The chain is good; the certificate must also name the host: an address
  // literal as an address, a name as a name.
  X509 *Peer = SSL_get1_peer_certificate (C->Tls);
  bool Named = Peer != nullptr && (Literal ? X509_check_ip_asc (Peer, Host.c_str (), 0) == 1
                                           : X509_check_host (Peer, Host.c_str (), Host.size (), 0, nullptr) == 1);
  // SSL_get1_peer_certificate returned a reference of our own; freeing null is allowed.
  X509_free (Peer);
  if (!Named) return EFI_SECURITY_VIOLATION;
  // Recorded only after the chain and the name have both passed, so reuse compares against trust
  // that was really applied.
  C->TrustedBy = TrustKey (*C->Owner, Settings);
  return EFI_SUCCESS;
}

EFI_STATUS Connect (HostHttp::Child *C, const std::string &Host, unsigned Port, bool Secure) {
  // The open connection serves the request when it goes to the same server
  // under the same trust.
  if (C->Fd >= 0 && !C->Closed) {
    // A connection the server has closed meanwhile reads as ended.
    pollfd Peek{C->Fd, POLLIN, 0};
    char Byte;
    // Peeking leaves any waiting byte for the later read. A result of zero means the server closed
    // its side, and an error is treated the same way.
    if (poll (&Peek, 1, 0) > 0 && recv (C->Fd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) C->Closed = true;
  }
  // Host, port, scheme and, for TLS, the current trust key must all match, and the last response
  // must not have announced a close. A request for another port on the same host therefore
  // connects anew.
  if (C->Fd >= 0 && C->Host == Host && C->Port == Port && C->Secure == Secure && !C->Closed && !C->CloseAfter &&
      (!Secure || C->TrustedBy == TrustKey (*C->Owner, ReadTlsSettings (C->Owner->Fw)))) {
    return EFI_SUCCESS;
  }
  // Also discards unread bytes of the previous response, which must not be taken for the start of
  // the next one.
  CloseConnection (C);
  addrinfo Hints{}, *Found = nullptr;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_NUMERICSERV;
  if (getaddrinfo (Host.c_str (), std::to_string (Port).c_str (), &Hints, &Found) != 0 || Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  int Fd = socket (Found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Fd < 0 || connect (Fd, Found->ai_addr, Found->ai_addrlen) != 0) {
    // errno is read before close and freeaddrinfo run, since either may change it.
    Status = errno == ECONNREFUSED ? EFI_CONNECTION_REFUSED : EFI_NO_RESPONSE;
    if (Fd >= 0) close (Fd);
    Fd = -1;
  }
  freeaddrinfo (Found);
  if (Fd < 0) return Status;
  int One = 1;
  // The head and body go out in separate writes; without this the second could be held back until
  // the first is acknowledged.
  setsockopt (Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof (One));
  C->Fd = Fd;
  C->Host = Host;
  C->Port = Port;
  C->Secure = Secure;
  // The descriptor is already stored in the child, since StartTls works on it and CloseConnection
  // must find it after a failure.
  if (Secure) {
    EFI_STATUS Tls = StartTls (C, Host);
    if (EFI_ERROR (Tls)) {
      CloseConnection (C);
      return Tls;
    }
  }
  return EFI_SUCCESS;
}

bool SendAll (HostHttp::Child *C, const void *Data, size_t Size) {
  const char *At = static_cast<const char *> (Data);
  while (Size > 0) {
    // Either call may accept only part of the data, so the loop goes on from where it stopped.
    // SSL_write takes an int, hence the cap, and MSG_NOSIGNAL turns a broken connection into an
    // error instead of a SIGPIPE.
    ssize_t Sent = C->Tls ? SSL_write (C->Tls, At, (int) std::min<size_t> (Size, 1 << 30))
                          : send (C->Fd, At, Size, MSG_NOSIGNAL);
    if (Sent <= 0) return false;
    At += Sent;
    Size -= (size_t) Sent;
  }
  return true;
}

const char *MethodText (EFI_HTTP_METHOD Method) {
  // Indexed by EFI_HTTP_METHOD, so the order must follow the enumeration.
  static const char *kText[] = {"GET", "POST", "PATCH", "OPTIONS", "CONNECT", "HEAD", "PUT", "DELETE", "TRACE"};
  return Method < HttpMethodMax ? kText[Method] : nullptr;
}

EFI_STATUS EFIAPI GetModeData (EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Data) {
  return Of (This)->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Configure (EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Data) {
  HostHttp::Child *C = Of (This);
  C->Owner->Calls.push_back (Data ? "Configure" : "Configure(none)");
  // A null configuration resets the child: the connection closes and pending tokens are dropped
  // without a signal. Afterwards it can be configured again.
  if (Data == nullptr) {
    CloseConnection (C);
    C->Requesting = C->Responding = nullptr;
    C->Configured = false;
    return EFI_SUCCESS;
  }
  if (C->Configured) return EFI_ALREADY_STARTED;
  if (Data->HttpVersion != HttpVersion11 && Data->HttpVersion != HttpVersion10) return EFI_UNSUPPORTED;
  C->Configured = true;
  return EFI_SUCCESS;
}

// Connects and sends before returning, but the token is completed only by the next Poll. Bad
// arguments and connection failures are returned directly and leave no token pending.
EFI_STATUS EFIAPI Request (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  HostHttp::Child *C = Of (This);
  HostHttp *Owner = C->Owner;
  Owner->Calls.push_back ("Request");
  if (Token == nullptr || Token->Message == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->Requesting) return EFI_ACCESS_DENIED;
  EFI_HTTP_MESSAGE *M = Token->Message;
  std::string Head;
  // A message without request data continues the body of an earlier one: Head stays empty and only
  // the body is sent, over the connection already open.
  if (M->Data.Request != nullptr) {
    const char *Method = MethodText (M->Data.Request->Method);
    if (Method == nullptr || M->Data.Request->Url == nullptr) return EFI_UNSUPPORTED;
    std::string Url;
    for (const CHAR16 *P = M->Data.Request->Url; *P; P++) {
      // Only visible ASCII passes. A space or line break in the URL would otherwise end the
      // request line early.
      if (*P > 0x7E || *P < 0x21) return EFI_INVALID_PARAMETER;
      Url += (char) *P;
    }
    std::string Host, Path;
    unsigned Port;
    bool Secure;
    if (!SplitUrl (Url, &Host, &Port, &Path, &Secure)) return EFI_UNSUPPORTED;
    EFI_STATUS Status = Connect (C, Host, Port, Secure);
    if (EFI_ERROR (Status)) return Status;
    Head = std::string (Method) + " " + Path + " HTTP/1.1\r\n";
    bool HasLength = false;
    for (UINTN Index = 0; Index < M->HeaderCount; Index++) {
      const EFI_HTTP_HEADER &H = M->Headers[Index];
      if (H.FieldName == nullptr || H.FieldValue == nullptr) return EFI_INVALID_PARAMETER;
      std::string Name = H.FieldName, Value = H.FieldValue;
      // A header with a line break would be two headers on the wire.
      if (Name.find_first_of ("\r\n:") != std::string::npos || Value.find_first_of ("\r\n") != std::string::npos) {
        return EFI_INVALID_PARAMETER;
      }
      HasLength = HasLength || strcasecmp (Name.c_str (), "Content-Length") == 0;
      Head += Name + ": " + Value + "\r\n";
    }
    // The length is added only when the caller gave none, whatever the case of its spelling, so
    // the server does not see the field twice.
    if (M->BodyLength > 0 && !HasLength) Head += "Content-Length: " + std::to_string (M->BodyLength) + "\r\n";
    Head += "\r\n";
    // TakeHead needs this later, because a HEAD response may announce a length for a body that is
    // not sent.
    C->LastWasHead = M->Data.Request->Method == HttpMethodHead;
    Owner->Requests.push_back (Head);
  } else if (C->Fd < 0) {
    return EFI_NOT_STARTED;
  }
  // An empty head counts as sent at once, which is what a body continuation relies on. The body is
  // not attempted when the head failed.
  bool Ok = SendAll (C, Head.data (), Head.size ()) && (M->BodyLength == 0 || SendAll (C, M->Body, M->BodyLength));
  // A failed send is not returned here; the caller sees it as the token's status.
  C->RequestResult = Ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  C->Requesting = Token;
  return EFI_SUCCESS;
}

// Only parks the token; Poll does the reading and fills the message.
EFI_STATUS EFIAPI Response (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  HostHttp::Child *C = Of (This);
  C->Owner->Calls.push_back ("Response");
  if (Token == nullptr || Token->Message == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->Responding) return EFI_ACCESS_DENIED;
  // Bytes already buffered can still be delivered without a socket, so only the lack of both is an
  // error.
  if (C->Fd < 0 && C->Buffer.empty ()) return EFI_NOT_STARTED;
  C->Responding = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  HostHttp::Child *C = Of (This);
  C->Owner->Calls.push_back ("Cancel");
  dxe::Firmware &Fw = C->Owner->Fw;
  bool Found = false;
  // A null token cancels whatever is pending in both directions; otherwise only the slot holding
  // that token is touched.
  if (C->Requesting && (Token == nullptr || Token == C->Requesting)) {
    auto *T = C->Requesting;
    C->Requesting = nullptr;
    Complete (Fw, T, EFI_ABORTED);
    Found = true;
  }
  if (C->Responding && (Token == nullptr || Token == C->Responding)) {
    auto *T = C->Responding;
    C->Responding = nullptr;
    Complete (Fw, T, EFI_ABORTED);
    Found = true;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Reads what the socket has (waiting up to a millisecond); false when the
// connection ended.
void ReadSome (HostHttp::Child *C) {
  if (C->Fd < 0 || C->Closed) return;
  pollfd Wait{C->Fd, POLLIN, 0};
  // TLS may already hold decrypted bytes that the socket no longer shows as readable, so polling
  // is skipped when there are some.
  if ((C->Tls == nullptr || SSL_pending (C->Tls) == 0) && poll (&Wait, 1, 1) <= 0) return;
  uint8_t Chunk[65536];
  ssize_t Got = C->Tls ? SSL_read (C->Tls, Chunk, sizeof (Chunk)) : recv (C->Fd, Chunk, sizeof (Chunk), 0);
  // An orderly end and an error are treated alike. Bytes read earlier stay in Buffer and can still
  // be handed over.
  if (Got <= 0) {
    C->Closed = true;
    return;
  }
  C->Buffer.insert (C->Buffer.end (), Chunk, Chunk + Got);
}

// Parses the head in the buffer into the token's message; the status the
// token completes with.
EFI_STATUS TakeHead (HostHttp::Child *C, EFI_HTTP_MESSAGE *M, size_t HeadEnd) {
  dxe::Firmware &Fw = C->Owner->Fw;
  std::string Head (C->Buffer.begin (), C->Buffer.begin () + HeadEnd);
  // HeadEnd is the offset of the blank line's four bytes, which go too, so that Buffer now starts
  // with the body.
  C->Buffer.erase (C->Buffer.begin (), C->Buffer.begin () + HeadEnd + 4);
  std::vector<std::pair<std::string, std::string>> Headers;
  size_t LineEnd = Head.find ("\r\n");
  std::string StatusLine = Head.substr (0, LineEnd);
  unsigned Status = 0;
  // In "HTTP/1.1 200" the code starts at offset 9 and the line is 12 characters long, the shortest
  // accepted.
  if (StatusLine.size () < 12 || StatusLine.compare (0, 5, "HTTP/") != 0 || sscanf (StatusLine.c_str () + 9, "%3u", &Status) != 1) {
    return EFI_PROTOCOL_ERROR;
  }
  // At stands on the line break before each header, so 2 is added to reach its text. A head of
  // only a status line has no line break and skips the loop.
  for (size_t At = LineEnd; At != std::string::npos && At < Head.size ();) {
    size_t Next = Head.find ("\r\n", At + 2);
    std::string Line = Head.substr (At + 2, Next == std::string::npos ? std::string::npos : Next - At - 2);
    At = Next;
    size_t Colon = Line.find (':');
    if (Colon == std::string::npos || Colon == 0) return EFI_PROTOCOL_ERROR;
    std::string Value = Line.substr (Colon + 1);
    // For a value of only blanks the search gives npos and everything is erased; the next line
    // then computes npos + 1 = 0 and leaves it empty.
    Value.erase (0, Value.find_first_not_of (" \t"));
    Value.erase (Value.find_last_not_of (" \t") + 1);
    Headers.emplace_back (Line.substr (0, Colon), Value);
  }
  C->Body = Framing::UntilClose;
  // HTTP/1.0 closes unless asked to keep the connection; 1.1 when it says so.
  C->CloseAfter = StatusLine.compare (0, 8, "HTTP/1.0") == 0;
  // An explicit Connection header overrides the default of the HTTP version.
  for (auto &H : Headers) {
    if (strcasecmp (H.first.c_str (), "Connection") == 0) {
      if (strcasecmp (H.second.c_str (), "close") == 0) C->CloseAfter = true;
      if (strcasecmp (H.second.c_str (), "keep-alive") == 0) C->CloseAfter = false;
    }
  }
  for (auto &H : Headers) {
    // Chunked framing wins over Content-Length in either order: it replaces a length seen earlier,
    // and the other branch ignores one that comes later.
    if (strcasecmp (H.first.c_str (), "Transfer-Encoding") == 0 && strcasecmp (H.second.c_str (), "identity") != 0) {
      C->Body = Framing::Chunked;
      C->Chunks = ChunkWalker ();
    } else if (strcasecmp (H.first.c_str (), "Content-Length") == 0 && C->Body != Framing::Chunked) {
      C->Body = Framing::Length;
      C->BodyLeft = std::strtoull (H.second.c_str (), nullptr, 10);
    }
  }
  // These responses have no body whatever their headers say; waiting for one would stall the next
  // response on the connection.
  if (C->LastWasHead || Status == 204 || Status == 304 || Status / 100 == 1) C->Body = Framing::None;
  // A length of zero is already complete, so it is handled like a response without a body.
  if (C->Body == Framing::Length && C->BodyLeft == 0) C->Body = Framing::None;

  // Headers in pool memory the caller frees.
  EFI_HTTP_HEADER *Array = nullptr;
  // One spare element keeps the size above zero when the response has no headers.
  if (Fw.BootServices.AllocatePool (EfiBootServicesData, sizeof (EFI_HTTP_HEADER) * (Headers.size () + 1), (VOID **) &Array) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset (Array, 0, sizeof (EFI_HTTP_HEADER) * (Headers.size () + 1));
  for (size_t Index = 0; Index < Headers.size (); Index++) {
    // Names and values are copied with their terminator into pool blocks of their own, separate
    // from the array.
    for (int Part = 0; Part < 2; Part++) {
      const std::string &Text = Part ? Headers[Index].second : Headers[Index].first;
      CHAR8 *Copy = nullptr;
      Fw.BootServices.AllocatePool (EfiBootServicesData, Text.size () + 1, (VOID **) &Copy);
      if (Copy) std::memcpy (Copy, Text.c_str (), Text.size () + 1);
      (Part ? Array[Index].FieldValue : Array[Index].FieldName) = Copy;
    }
  }
  M->Data.Response->StatusCode = HttpStatusCodeOf (Status);
  M->HeaderCount = Headers.size ();
  M->Headers = Array;
  // A status of 400 or more still delivers the status code and headers; Poll does not close the
  // connection for it.
  return Status >= 400 ? EFI_HTTP_ERROR : EFI_SUCCESS;
}

// Moves body bytes from the buffer into the token's body; true once the
// token can complete.
bool TakeBody (HostHttp::Child *C, EFI_HTTP_MESSAGE *M, bool HeadOnly) {
  size_t Room = M->Body ? M->BodyLength : 0;
  // Without a body or without room the token completes at once with a length of zero.
  if (C->Body == Framing::None || Room == 0) {
    M->BodyLength = 0;
    return true;
  }
  size_t Take = std::min (Room, C->Buffer.size ());
  // Bytes past the announced length belong to the next response and must stay in the buffer.
  if (C->Body == Framing::Length) Take = (size_t) std::min<uint64_t> (Take, C->BodyLeft);
  if (C->Body == Framing::Chunked) {
    size_t Index = 0;
    // The walker only finds the end: size lines and trailers are handed over along with the data.
    // Index counts the bytes examined, so whatever follows the final blank line is not taken.
    for (; Index < Take && C->Chunks.At != ChunkWalker::Done && C->Chunks.At != ChunkWalker::Bad; Index++) {
      C->Chunks.Step (C->Buffer[Index]);
    }
    Take = Index;
  }
  // With the connection closed and nothing buffered, control falls through and completes with a
  // length of zero, which Poll then judges as an end or a cut.
  if (Take == 0 && !C->Closed) {
    // Nothing yet: a response with its head may complete without body.
    if (HeadOnly) {
      M->BodyLength = 0;
      return true;
    }
    return false;
  }
  std::memcpy (M->Body, C->Buffer.data (), Take);
  C->Buffer.erase (C->Buffer.begin (), C->Buffer.begin () + Take);
  M->BodyLength = Take;
  // Once the last byte is handed over the framing becomes None, so a further body token completes
  // empty without reading.
  if (C->Body == Framing::Length && (C->BodyLeft -= Take) == 0) C->Body = Framing::None;
  if (C->Body == Framing::Chunked && C->Chunks.At == ChunkWalker::Done) C->Body = Framing::None;
  return true;
}

// Does one step per call, and a pending request goes first. The caller must keep polling until its
// event is signalled.
EFI_STATUS EFIAPI Poll (EFI_HTTP_PROTOCOL *This) {
  HostHttp::Child *C = Of (This);
  dxe::Firmware &Fw = C->Owner->Fw;
  if (C->Requesting) {
    auto *T = C->Requesting;
    C->Requesting = nullptr;
    // The next response token must parse a new head even when the connection is reused.
    C->HeadDone = false;
    Complete (Fw, T, C->RequestResult);
    return EFI_SUCCESS;
  }
  if (C->Responding == nullptr) return EFI_SUCCESS;
  EFI_HTTP_TOKEN *T = C->Responding;
  EFI_HTTP_MESSAGE *M = T->Message;
  if (M->Data.Response != nullptr && !C->HeadDone) {
    auto End = std::search (C->Buffer.begin (), C->Buffer.end (), "\r\n\r\n", "\r\n\r\n" + 4);
    if (End == C->Buffer.end () || (size_t) (End - C->Buffer.begin ()) > kHeadLimit) {
      if (C->Buffer.size () > kHeadLimit) {
        C->Responding = nullptr;
        CloseConnection (C);
        Complete (Fw, T, EFI_PROTOCOL_ERROR);
        return EFI_SUCCESS;
      }
      ReadSome (C);
      // The last read may have brought the rest of the head together with the close, so the buffer
      // is searched again before giving up. A complete head is parsed by the next Poll.
      if (C->Closed && std::search (C->Buffer.begin (), C->Buffer.end (), "\r\n\r\n", "\r\n\r\n" + 4) == C->Buffer.end ()) {
        C->Responding = nullptr;
        CloseConnection (C);
        Complete (Fw, T, EFI_CONNECTION_FIN);
      }
      return EFI_SUCCESS;
    }
    C->HeadDone = true;
    EFI_STATUS Status = TakeHead (C, M, (size_t) (End - C->Buffer.begin ()));
    // Only these two end the connection; EFI_HTTP_ERROR goes on to deliver the message.
    if (Status == EFI_PROTOCOL_ERROR || Status == EFI_OUT_OF_RESOURCES) {
      C->Responding = nullptr;
      CloseConnection (C);
      Complete (Fw, T, Status);
      return EFI_SUCCESS;
    }
    // Adds body bytes that have already arrived. The token completes in any case, so the result is
    // not needed; later bytes go to tokens without response data.
    TakeBody (C, M, true);
    C->Responding = nullptr;
    Complete (Fw, T, Status);
    return EFI_SUCCESS;
  }
  if (M->Data.Response == nullptr) {
    // Buffered bytes are handed over before more are read, and nothing is read once the body is
    // complete.
    if (C->Buffer.empty () && C->Body != Framing::None) ReadSome (C);
    if (TakeBody (C, M, false)) {
      C->Responding = nullptr;
      // A body that ends with the connection before its framing does is cut short.
      bool Cut = C->Closed && C->Buffer.empty () && M->BodyLength == 0 && C->Body != Framing::None &&
                 C->Body != Framing::UntilClose;
      if (C->Closed && C->Buffer.empty () && C->Body == Framing::UntilClose && M->BodyLength == 0) C->Body = Framing::None;
      // With a length of 100 and a close after 40 bytes, one token gets the 40 with success and
      // the next gets EFI_CONNECTION_FIN. A body framed by the close itself ends with success and
      // a length of zero.
      Complete (Fw, T, Cut ? EFI_CONNECTION_FIN : EFI_SUCCESS);
    }
  }
  return EFI_SUCCESS;
}

// The cast works only while the interface is the first member of BindingRecord, as with a child's
// own interface.
HostHttp *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) { return reinterpret_cast<HostHttp::BindingRecord *> (This)->Owner; }
EFI_STATUS EFIAPI Create (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (H); }
EFI_STATUS EFIAPI Destroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

EFI_HTTP_STATUS_CODE HttpStatusCodeOf (unsigned Status) {
  static const struct {
    unsigned Code;
    EFI_HTTP_STATUS_CODE Value;
  } kCodes[] = {
    {100, HTTP_STATUS_100_CONTINUE}, {101, HTTP_STATUS_101_SWITCHING_PROTOCOLS}, {200, HTTP_STATUS_200_OK},
    {201, HTTP_STATUS_201_CREATED}, {202, HTTP_STATUS_202_ACCEPTED}, {203, HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION},
    {204, HTTP_STATUS_204_NO_CONTENT}, {205, HTTP_STATUS_205_RESET_CONTENT}, {206, HTTP_STATUS_206_PARTIAL_CONTENT},
    {300, HTTP_STATUS_300_MULTIPLE_CHOICES}, {301, HTTP_STATUS_301_MOVED_PERMANENTLY}, {302, HTTP_STATUS_302_FOUND},
    {303, HTTP_STATUS_303_SEE_OTHER}, {304, HTTP_STATUS_304_NOT_MODIFIED}, {305, HTTP_STATUS_305_USE_PROXY},
    {307, HTTP_STATUS_307_TEMPORARY_REDIRECT}, {308, HTTP_STATUS_308_PERMANENT_REDIRECT},
    {400, HTTP_STATUS_400_BAD_REQUEST}, {401, HTTP_STATUS_401_UNAUTHORIZED}, {402, HTTP_STATUS_402_PAYMENT_REQUIRED},
    {403, HTTP_STATUS_403_FORBIDDEN}, {404, HTTP_STATUS_404_NOT_FOUND}, {405, HTTP_STATUS_405_METHOD_NOT_ALLOWED},
    {406, HTTP_STATUS_406_NOT_ACCEPTABLE}, {407, HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED},
    {408, HTTP_STATUS_408_REQUEST_TIME_OUT}, {409, HTTP_STATUS_409_CONFLICT}, {410, HTTP_STATUS_410_GONE},
    {411, HTTP_STATUS_411_LENGTH_REQUIRED}, {412, HTTP_STATUS_412_PRECONDITION_FAILED},
    {413, HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE}, {414, HTTP_STATUS_414_REQUEST_URI_TOO_LARGE},
    {415, HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE}, {416, HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED},
    {417, HTTP_STATUS_417_EXPECTATION_FAILED}, {500, HTTP_STATUS_500_INTERNAL_SERVER_ERROR},
    {501, HTTP_STATUS_501_NOT_IMPLEMENTED}, {502, HTTP_STATUS_502_BAD_GATEWAY},
    {503, HTTP_STATUS_503_SERVICE_UNAVAILABLE}, {504, HTTP_STATUS_504_GATEWAY_TIME_OUT},
    {505, HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED},
  };
  // A status missing from the table, such as 418, maps to the unsupported value. TakeHead judges
  // errors by the number itself, so it still reports an HTTP error.
  for (auto &Entry : kCodes) {
    if (Entry.Code == Status) return Entry.Value;
  }
  return HTTP_STATUS_UNSUPPORTED_STATUS;
}

HostHttp::HostHttp (dxe::Firmware &Firmware) : Fw (Firmware) {
  Binding = {{Create, Destroy}, this};
  Fw.BootServices.InstallProtocolInterface (&Controller, &gEfiHttpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding.Interface);
}

HostHttp::~HostHttp () {
  // Sockets and TLS objects are not released by the child's own members, so each connection is
  // closed before the children go.
  for (auto &C : Children) CloseConnection (C.get ());
}

EFI_STATUS HostHttp::CreateChild (EFI_HANDLE *ChildHandle) {
  Calls.push_back ("CreateChild");
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  // The order of the functions must match the protocol structure, where Cancel stands between
  // Request and Response.
  C->Interface = {GetModeData, Configure, Request, Cancel, Response, Poll};
  C->Owner = this;
  EFI_STATUS Status = Fw.BootServices.InstallProtocolInterface (ChildHandle, &gEfiHttpProtocolGuid, EFI_NATIVE_INTERFACE,
                                                                &C->Interface);
  // The child is still owned locally here, so a failed installation frees it.
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *ChildHandle;
  // The interface handed out lies inside the heap object, so its address stays valid when the
  // vector grows.
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS HostHttp::DestroyChild (EFI_HANDLE ChildHandle) {
  Calls.push_back ("DestroyChild");
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == ChildHandle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  // The interface is withdrawn before the child is freed. If the firmware refuses, the child stays
  // alive and usable.
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (ChildHandle, &gEfiHttpProtocolGuid, &(*It)->Interface);
  if (EFI_ERROR (Status)) return Status;
  CloseConnection (It->get ());
  Children.erase (It);
  return EFI_SUCCESS;
}

HostHttp &AddHostHttp (dxe::Firmware &Fw) {
  auto Service = std::make_shared<HostHttp> (Fw);
  // The firmware's device list shares ownership, which keeps the returned reference valid after
  // this function ends.
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
