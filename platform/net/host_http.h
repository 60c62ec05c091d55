// An emulated HTTP service binding whose children are small HTTP/1.1
// clients over Linux sockets in the process's network namespace.
//
// Request connects to the URL's host and port (reusing the open connection
// when they are the same), sends the request line, the caller's headers
// and the body, and completes on the next Poll.  Response reads the status
// line and headers (at most 64 KiB of them; more is a protocol error) into
// pool memory the caller frees, then hands over body bytes as they arrive,
// up to the caller's buffer.  Body bytes go out as the server sent them:
// a chunked body keeps its chunk framing, which the caller decodes; the
// service follows the framing only to know where the message ends.  A
// status of 400 or more completes the token with HTTP_ERROR.  "https" URLs
// go through TLS (OpenSSL): the server's chain must lead to an authority of
// the "TlsCaCertificate" variable and name the URL's host, else Request
// fails with SECURITY_VIOLATION; "HttpTlsCipherList", when it exists, limits
// the suites offered (a list naming none this TLS knows makes no
// connection); a malformed variable makes no connection either.  Without
// "TlsCaCertificate" the authorities of CaFile are used, and without both no
// https request is made at all.
//
// Test seams: Calls records every member called; Requests the request
// heads sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/http.h"

namespace platform {

class HostHttp {
 public:
  explicit HostHttp (dxe::Firmware &Fw);
  ~HostHttp ();
  HostHttp (const HostHttp &) = delete;
  HostHttp &operator= (const HostHttp &) = delete;

  dxe::Firmware &Fw;
  EFI_HANDLE Controller = nullptr;
  std::vector<std::string> Calls;
  std::vector<std::string> Requests;
  // PEM file of the certificate authorities https servers are checked
  // against when there is no "TlsCaCertificate" variable (a test seam).
  std::string CaFile;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  EFI_STATUS CreateChild (EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild (EFI_HANDLE ChildHandle);

  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Interface;
    HostHttp *Owner;
  } Binding{};
};

HostHttp &AddHostHttp (dxe::Firmware &Fw);

// The status code record value of a three-digit HTTP status.
EFI_HTTP_STATUS_CODE HttpStatusCodeOf (unsigned Status);

}  // namespace platform
