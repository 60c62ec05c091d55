// The IPv4 driver's receive path against lwIP's ip4_input on the same
// frames: 100k UDP datagrams of 512 bytes to a child that recycles each
// one at once.  The driver's frames travel the emulated machine's
// in-memory wire and managed network (as a NIC would hand them over);
// lwIP's are copied into a fresh pbuf each and handed to ip4_input, which
// delivers them to a UDP receiver that frees them.  Prints frames per
// second of each and lwIP time / driver time (above 1: the driver is
// faster), best of five rounds; then the same for the driver's input
// routine fed directly, without the emulated link.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/netlib/dpc_lib.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "platform/machine/machine.h"
#include "platform/net/arp.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"

extern "C" {
#include "lwip/init.h"
#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
}

namespace {

// Measures how fast IPv4 input delivers UDP datagrams, through the firmware driver and through
// lwIP, both fed the datagram built by Datagram. Driver sets up a new emulated machine, times the
// path over the wire and then the input routine alone; it returns the first time and leaves the
// second in gDirect. Its deliveries arrive in Delivered, which counts them, recycles the data and
// re-arms the single token gToken. Lwip sets up its interface and receiver once and counts in
// LwipReceived. main alternates the two sides and keeps the lowest times.
constexpr int kFrames = 100000;
// Frames sent between two polls. kFrames must be a multiple of it: 100000 / 32 gives exactly 3125
// batches, while a remainder would make the sending loop overshoot kFrames and the delivered count
// differ.
constexpr int kBatch = 32;
constexpr size_t kPayload = 512;
const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x06, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x06, 0x0B};

// Internet checksum over big-endian words, already complemented. Len must be even, since a last
// odd byte is not added; the caller passes the 20-byte header.
uint16_t Sum (const uint8_t *Data, size_t Len) {
  uint32_t Total = 0;
  for (size_t Index = 0; Index + 1 < Len; Index += 2) Total += (uint32_t) (Data[Index] << 8) | Data[Index + 1];
  while (Total >> 16) Total = (Total & 0xFFFF) + (Total >> 16);
  return (uint16_t) ~Total;
}

// One UDP datagram 192.0.2.2:7 -> 192.0.2.1:9 (no UDP checksum).
std::vector<uint8_t> Datagram () {
  std::vector<uint8_t> D = {0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 192, 0, 2, 2, 192, 0, 2, 1,
                            0, 7, 0, 9, 0, 0, 0, 0};
  // 28 is the 20-byte IP header plus the 8-byte UDP header, so Total is 540 (0x021C) and the UDP
  // length below is 520 (0x0208).
  uint16_t Total = (uint16_t) (28 + kPayload);
  D[2] = (uint8_t) (Total >> 8);
  D[3] = (uint8_t) Total;
  D[24] = (uint8_t) ((8 + kPayload) >> 8);
  D[25] = (uint8_t) (8 + kPayload);
  // The checksum field must still be zero here, as the sum runs over it too. The words add up to
  // 0x21D64, which folds to 0x1D66 and complements to 0xE299, stored as E2 99.
  uint16_t Check = Sum (D.data (), 20);
  D[10] = (uint8_t) (Check >> 8);
  D[11] = (uint8_t) Check;
  D.resize (28 + kPayload, 0x5A);
  return D;
}

long gDelivered = 0;
EFI_IP4_PROTOCOL *gChild = nullptr;
EFI_IP4_COMPLETION_TOKEN gToken{};

VOID EFIAPI Delivered (EFI_EVENT, VOID *) {
  if (gToken.Status != EFI_SUCCESS) return;  // cancelled as the child goes
  gDelivered++;
  // The data goes back before the token is armed again, because Receive reuses gToken and this
  // pointer leads to the recycle event.
  if (gToken.Packet.RxData != nullptr) gBS->SignalEvent (gToken.Packet.RxData->RecycleSignal);
  gToken.Packet.RxData = nullptr;
  // One token serves one datagram, so without this call deliveries would stop after the first.
  gChild->Receive (gChild, &gToken);
}

// Also times the driver's input routine alone on the same frames, each
// copied into a fresh packet as lwIP's are into a pbuf, so both sides start
// where a link hands a frame over.
double gDirect = 0;

double Driver () {
  machine::Reset ();
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  LibraryStart (Fw.HostImage, &Fw.SystemTable);
  hii::Reset ();
  HiiLibraryStart ();
  platform::Nic *A = nullptr, *B = nullptr;
  std::tie (A, B) = platform::AddWiredPair (Fw, kMacA, kMacB, kBatch * 2);
  platform::AddArp (Fw, *A);
  DeferredCallLibStart ();
  gIp4DriverBinding.ImageHandle = Fw.HostImage;
  gIp4DriverBinding.DriverBindingHandle = Fw.HostImage;
  gIp4DriverBinding.Start (&gIp4DriverBinding, A->Handle, nullptr);
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  Fw.BootServices.HandleProtocol (A->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &Config2);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{192, 0, 2, 1}}, {{255, 255, 255, 0}}};
  // The address is set before the child is configured, because UseDefaultAddress makes the child
  // take the interface's address.
  Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual);
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  Fw.BootServices.HandleProtocol (A->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding);
  EFI_HANDLE Handle = nullptr;
  Binding->CreateChild (Binding, &Handle);
  Fw.BootServices.HandleProtocol (Handle, &gEfiIp4ProtocolGuid, (VOID **) &gChild);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 17;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  gChild->Configure (gChild, &Config);
  // Drops the status, data pointer and event of the previous round; the new event must be in the
  // token before Receive.
  gToken = {};
  Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Delivered, nullptr, &gToken.Event);
  gChild->Receive (gChild, &gToken);

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = B->SimpleNetwork ();
  Snp->Start (Snp);
  Snp->Initialize (Snp, 0, 0);
  std::vector<uint8_t> Body = Datagram ();
  // The first 14 bytes stay blank here: Transmit, given a header size of 14, writes the Ethernet
  // header into them from To, From and Type.
  std::vector<uint8_t> Frame (14 + Body.size ());
  std::memcpy (Frame.data () + 14, Body.data (), Body.size ());
  EFI_MAC_ADDRESS To{}, From{};
  std::memcpy (To.Addr, kMacA.data (), 6);
  std::memcpy (From.Addr, kMacB.data (), 6);
  UINT16 Type = 0x0800;
  gDelivered = 0;
  auto Start = std::chrono::steady_clock::now ();
  for (int Sent = 0; Sent < kFrames; Sent += kBatch) {
    for (int Index = 0; Index < kBatch; Index++) {
      Snp->Transmit (Snp, 14, Frame.size (), Frame.data (), &From, &To, &Type);
      VOID *Done = nullptr;
      // Takes back the transmitted buffer, as the next pass sends the same Frame again.
      Snp->GetStatus (Snp, nullptr, &Done);
    }
    gChild->Poll (gChild);
  }
  double Seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - Start).count ();
  if (gDelivered != kFrames) std::printf ("driver: %ld of %d frames delivered\n", gDelivered, kFrames);

  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING (Binding);
  gDelivered = 0;
  Start = std::chrono::steady_clock::now ();
  // These packets hold the IP datagram without an Ethernet header and go to the same child and
  // token as before.
  for (int Index = 0; Index < kFrames; Index++) {
    NET_PACKET *Packet = NetPacketCreate ((UINT32) Body.size ());
    std::memcpy (NetPacketClaimSpace (Packet, (UINT32) Body.size (), FALSE), Body.data (), Body.size ());
    Ip4InputFrame (nullptr, Packet, EFI_SUCCESS, 0, Service);
  }
  gDirect = std::chrono::duration<double> (std::chrono::steady_clock::now () - Start).count ();
  if (gDelivered != kFrames) std::printf ("driver input: %ld of %d frames delivered\n", gDelivered, kFrames);
  Binding->DestroyChild (Binding, Handle);
  gIp4DriverBinding.Stop (&gIp4DriverBinding, A->Handle, 0, nullptr);
  return Seconds;
}

long gLwipDelivered = 0;
void LwipReceived (void *, udp_pcb *, pbuf *P, const ip_addr_t *, u16_t) {
  gLwipDelivered++;
  // The receive callback owns the pbuf, so leaving this out would leak one per datagram.
  pbuf_free (P);
}

err_t NetifInit (netif *N) {
  N->mtu = 1500;
  N->flags = NETIF_FLAG_UP | NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

double Lwip () {
  // Static because lwIP keeps pointers to the interface after the call returns. Ready stops later
  // rounds from adding it and binding port 9 again.
  static netif Netif;
  static bool Ready = false;
  static udp_pcb *Pcb = nullptr;
  if (!Ready) {
    ip4_addr_t Address, Mask, Gateway;
    IP4_ADDR (&Address, 192, 0, 2, 1);
    IP4_ADDR (&Mask, 255, 255, 255, 0);
    IP4_ADDR (&Gateway, 0, 0, 0, 0);
    netif_add (&Netif, &Address, &Mask, &Gateway, nullptr, NetifInit, ip4_input);
    netif_set_up (&Netif);
    Pcb = udp_new ();
    udp_bind (Pcb, IP_ADDR_ANY, 9);
    udp_recv (Pcb, LwipReceived, nullptr);
    Ready = true;
  }
  std::vector<uint8_t> Body = Datagram ();
  gLwipDelivered = 0;
  auto Start = std::chrono::steady_clock::now ();
  for (int Index = 0; Index < kFrames; Index++) {
    // PBUF_RAM gives one contiguous payload, so a single copy fills it. ip4_input takes the pbuf
    // over, which is why the loop does not free it.
    pbuf *P = pbuf_alloc (PBUF_RAW, (u16_t) Body.size (), PBUF_RAM);
    std::memcpy (P->payload, Body.data (), Body.size ());
    ip4_input (P, &Netif);
  }
  double Seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - Start).count ();
  if (gLwipDelivered != kFrames) std::printf ("lwIP: %ld of %d frames delivered\n", gLwipDelivered, kFrames);
  return Seconds;
}

}  // namespace

int main () {
  tcpip_init (nullptr, nullptr);
  // Lwip makes raw API calls from this thread instead of the tcpip thread, so the core lock is
  // held across all rounds. tcpip_init has to run first, as it creates the lock.
  LOCK_TCPIP_CORE ();
  double BestDriver = 1e9, BestLwip = 1e9, BestDirect = 1e9;
  for (int Round = 0; Round < 5; Round++) {
    double D = Driver ();
    double L = Lwip ();
    BestDriver = D < BestDriver ? D : BestDriver;
    BestLwip = L < BestLwip ? L : BestLwip;
    // gDirect holds the latest round's time, so it is read before Driver runs again.
    BestDirect = gDirect < BestDirect ? gDirect : BestDirect;
  }
  UNLOCK_TCPIP_CORE ();
  std::printf ("100k UDP datagrams of %zu bytes to a child that recycles at once (best of 5)\n", kPayload);
  std::printf ("  driver (wire, managed network, IPv4 input, delivery): %10.0f frames/s\n", kFrames / BestDriver);
  std::printf ("  lwIP ip4_input (pbuf copy, UDP delivery):              %10.0f frames/s\n", kFrames / BestLwip);
  std::printf ("  ratio (lwIP time / driver time; above 1: the driver is faster): %.2f\n", BestLwip / BestDriver);
  std::printf ("  driver input alone (packet copy, IPv4 input, delivery): %8.0f frames/s\n", kFrames / BestDirect);
  std::printf ("  ratio (lwIP time / driver input time):                  %.2f\n", BestLwip / BestDirect);
  return 0;
}
