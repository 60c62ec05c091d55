// HTTP I/O download of a 256 MiB file from nginx through the emulated HTTP
// service, whole (Content-Length) and chunked, and a TCP I/O download of the
// whole file through the emulated TCP service, against curl fetching the
// same files from the same server in the same network namespace, in one run.
// Prints the throughput of each and the ratio ours / curl (goal: 0.9 or
// more).  Needs root (a network namespace of its own) and nginx-light and
// curl installed; build with the release preset to measure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "net/ip/netlib/tcp_io.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/net/host_http.h"
#include "platform/net/host_tcp.h"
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

VOID EFIAPI KeepBuffer (VOID *) {}

// Receives exactly Size bytes into Data through the socket.
EFI_STATUS ReadExactly (TCP_IO_SOCKET *Socket, uint8_t *Data, uint32_t Size) {
  NET_EXT_FRAGMENT Table[] = {{Size, Data}};
  NET_PACKET *Packet = NetPacketWrapFragments (Table, 1, 0, 0, KeepBuffer, nullptr);
  EFI_STATUS Status = TcpIoReceivePacket (Socket, Packet, FALSE, nullptr);
  NetPacketRelease (Packet);
  return Status;
}

// GET of the whole file over a TCP I/O socket: the head a byte at a time,
// then the body in 1 MiB packets.  The body bytes received, or -1.
long long DownloadTcp (platform::HostTcp &Service) {
  dxe::Firmware &Fw = dxe::Current ();
  TCP_IO_CONFIG Config{};
  Config.Tcp4IoConfigData.UseDefaultAddress = TRUE;
  Config.Tcp4IoConfigData.RemoteAddress = {{192, 0, 2, 1}};
  Config.Tcp4IoConfigData.RemotePort = 8080;
  Config.Tcp4IoConfigData.ActiveFlag = TRUE;
  TCP_IO_SOCKET Socket{};
  if (TcpIoOpenSocket (Fw.HostImage, Service.Controller, TCP_VERSION_4, &Config, &Socket) != EFI_SUCCESS) return -1;
  long long Total = -1;
  std::string Request = "GET /big.bin HTTP/1.1\r\nHost: 192.0.2.1\r\nConnection: close\r\n\r\n";
  NET_EXT_FRAGMENT Out[] = {{(UINT32) Request.size (), (UINT8 *) Request.data ()}};
  NET_PACKET *Packet = NetPacketWrapFragments (Out, 1, 0, 0, KeepBuffer, nullptr);
  if (TcpIoConnect (&Socket, nullptr) == EFI_SUCCESS && TcpIoSendPacket (&Socket, Packet) == EFI_SUCCESS) {
    std::string Head;
    uint8_t Byte;
    while (Head.size () < 8192 && Head.find ("\r\n\r\n") == std::string::npos && ReadExactly (&Socket, &Byte, 1) == EFI_SUCCESS) {
      Head += (char) Byte;
    }
    size_t At = Head.find ("Content-Length: ");
    unsigned long long Length = At == std::string::npos ? 0 : std::strtoull (Head.c_str () + At + 16, nullptr, 10);
    std::vector<uint8_t> Buffer (1 << 20);
    Total = 0;
    while ((unsigned long long) Total < Length) {
      uint32_t Piece = (uint32_t) std::min<unsigned long long> (Buffer.size (), Length - Total);
      if (ReadExactly (&Socket, Buffer.data (), Piece) != EFI_SUCCESS) break;
      Total += Piece;
    }
  }
  NetPacketRelease (Packet);
  TcpIoTearDown (&Socket);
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
  platform::HostTcp &TcpService = platform::AddHostTcp (Fw);

  struct Case {
    const char *Name;
    std::u16string Ours;
    std::string Theirs;
  } Cases[] = {
    {"identity", u"http://192.0.2.1:8080/big.bin", "http://192.0.2.1:8080/big.bin"},
    {"chunked", u"http://192.0.2.1:8080/chunked/big.txt", "http://192.0.2.1:8080/chunked/big.txt"},
    {"tcp-io", u"", "http://192.0.2.1:8080/big.bin"},
  };
  int Failed = 0;
  std::printf ("Download of 256 MiB from nginx against curl: HTTP I/O over the emulated HTTP service (identity,\n"
               "chunked), TCP I/O over the emulated TCP service (tcp-io)\n");
  for (const Case &C : Cases) {
    auto Start = std::chrono::steady_clock::now ();
    long long Bytes = C.Ours.empty () ? DownloadTcp (TcpService) : Download (Service, C.Ours);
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
