// HTTP I/O download of a 256 MiB file from nginx through the emulated HTTP
// service, whole (Content-Length) and chunked, against curl fetching the
// same files from the same server in the same network namespace, in one run.
// Prints the throughput of each and the ratio ours / curl (goal: 0.9 or
// more).  Needs root (a network namespace of its own) and nginx-light and
// curl installed; build with the release preset to measure.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/http_headers.h"
#include "net/ip/netlib/http_io.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/net/host_http.h"
#include "platform/net/test_namespace.h"

namespace {

constexpr size_t kFileSize = 256u << 20;

double Seconds (std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - Start).count ();
}

// Downloads Url through a fresh channel; the body bytes received, or -1.
long long Download (platform::HostHttp &Service, const std::u16string &Url) {
  dxe::Firmware &Fw = dxe::Current ();
  HTTP_IO_CONFIG_DATA Config{};
  Config.Config4.RequestTimeOut = 5000;
  Config.Config4.UseDefaultAddress = TRUE;
  HTTP_IO_CHANNEL Channel{};
  if (HttpIoOpenChannel (Fw.HostImage, Service.Controller, HTTP_IO_IP_VERSION_4, &Config, nullptr, nullptr, &Channel) !=
      EFI_SUCCESS) {
    return -1;
  }
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodGet, 0, (CHAR16 *) Url.c_str ()};
  EFI_HTTP_HEADER Headers[] = {{(CHAR8 *) "Host", (CHAR8 *) "192.0.2.1"}};
  long long Total = -1;
  if (HttpIoSendRequest (&Channel, &Request, 1, Headers, 0, nullptr) == EFI_SUCCESS) {
    std::vector<char> Buffer (1 << 20);
    HTTP_IO_RESPONSE Response{};
    Response.Body = Buffer.data ();
    Response.BodyLength = Buffer.size ();
    if (HttpIoAwaitResponse (&Channel, TRUE, &Response) == EFI_SUCCESS && Response.Status == EFI_SUCCESS) {
      HttpHeadersFree (Response.HeaderCount, Response.Headers);
      Total = (long long) Response.BodyLength;
      for (;;) {
        HTTP_IO_RESPONSE More{};
        More.Body = Buffer.data ();
        More.BodyLength = Buffer.size ();
        if (HttpIoAwaitResponse (&Channel, FALSE, &More) != EFI_SUCCESS || More.Status != EFI_SUCCESS) break;
        if (More.BodyLength == 0) break;
        Total += (long long) More.BodyLength;
      }
    }
  }
  HttpIoRelease (&Channel);
  return Total;
}

double Curl (const std::string &Url) {
  auto Start = std::chrono::steady_clock::now ();
  std::string Command = "curl -s -o /dev/null --raw " + Url;
  if (std::system (Command.c_str ()) != 0) return -1;
  return Seconds (Start);
}

}  // namespace

int main () {
  std::string Why;
  if (!platform::EnterTestNamespace (&Why)) {
    std::fprintf (stderr, "http_download_bench: %s\n", Why.c_str ());
    return 1;
  }
  char Template[] = "/tmp/fw-bench-www-XXXXXX";
  std::string Root = mkdtemp (Template);
  mkdir ((Root + "/chunked").c_str (), 0755);
  // Text with the substitution pattern, so the chunked location filters it.
  std::string Block;
  while (Block.size () < (1 << 20)) Block += "zzqqzz payload line of the download benchmark\n";
  Block.resize (1 << 20);
  for (const char *Name : {"/big.bin", "/chunked/big.txt"}) {
    std::ofstream Out (Root + Name, std::ios::binary);
    for (size_t Done = 0; Done < kFileSize; Done += Block.size ()) Out.write (Block.data (), Block.size ());
  }
  platform::Nginx Server (Root);
  if (!Server.Started ()) {
    std::fprintf (stderr, "http_download_bench: %s\n", Server.Error ().c_str ());
    return 1;
  }
  machine::Reset ();
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  LibraryStart (Fw.HostImage, &Fw.SystemTable);
  DeferredCallLibStart ();
  platform::HostHttp &Service = platform::AddHostHttp (Fw);

  struct Case {
    const char *Name;
    std::u16string Ours;
    std::string Theirs;
  } Cases[] = {
    {"identity", u"http://192.0.2.1:8080/big.bin", "http://192.0.2.1:8080/big.bin"},
    {"chunked", u"http://192.0.2.1:8080/chunked/big.txt", "http://192.0.2.1:8080/chunked/big.txt"},
  };
  int Failed = 0;
  std::printf ("HTTP download of 256 MiB from nginx: HTTP I/O over the emulated HTTP service against curl\n");
  for (const Case &C : Cases) {
    auto Start = std::chrono::steady_clock::now ();
    long long Bytes = Download (Service, C.Ours);
    double Ours = Seconds (Start);
    double Theirs = Curl (C.Theirs);
    if (Bytes < (long long) kFileSize || Theirs <= 0) {
      std::printf ("  %-9s failed (received %lld bytes, curl %.2f s)\n", C.Name, Bytes, Theirs);
      Failed++;
      continue;
    }
    std::printf ("  %-9s ours %7.1f MiB/s  curl %7.1f MiB/s  ratio %.2f\n", C.Name, Bytes / Ours / 1048576.0,
                 kFileSize / Theirs / 1048576.0, Theirs / Ours);
  }
  std::system (("rm -rf " + Root).c_str ());
  return Failed ? 1 : 0;
}
