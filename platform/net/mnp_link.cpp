// The managed-network link of the platform's services.
#include "platform/net/mnp_link.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/machine/machine.h"

namespace platform {

namespace {

// Keeps one managed-network child on an emulated adapter and turns its events into callbacks. Open
// configures the child, posts RxToken and starts the timer; Received then hands over a good frame,
// recycles it and posts the same token again. Send uses a short-lived token of its own, and Close
// takes things down in an order that lets the aborted receive still reach its event. The free
// functions pack DHCP messages, print debug lines and run the machine while a caller waits.
VOID EFIAPI Sent (EFI_EVENT, VOID *) {}

}  // namespace

VOID EFIAPI MnpLink::Received (EFI_EVENT, VOID *Context) {
  MnpLink *L = static_cast<MnpLink *> (Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = L->RxToken;
  if (Token.Status != EFI_SUCCESS) return;  // aborted: the link is closing
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  if (L->OnFrame) L->OnFrame (*Rx);
  L->Adapter.Fw.BootServices.SignalEvent (Rx->RecycleEvent);
  // The frame handler may have closed the link, which clears Mnp; only a link still open posts its
  // token again.
  if (L->Mnp != nullptr) L->Mnp->Receive (L->Mnp, &Token);
}

VOID EFIAPI MnpLink::Ticked (EFI_EVENT, VOID *Context) {
  MnpLink *L = static_cast<MnpLink *> (Context);
  if (L->OnTick) L->OnTick ();
}

EFI_STATUS MnpLink::Open (const EFI_MANAGED_NETWORK_CONFIG_DATA &Config, FrameHandler Frame,
                          std::function<void ()> Tick, uint64_t TickNs) {
  if (Mnp != nullptr) return EFI_SUCCESS;
  EFI_BOOT_SERVICES &Bs = Adapter.Fw.BootServices;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = Adapter.ManagedNetworkBinding ();
  if (Binding->CreateChild (Binding, &Child) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  Bs.HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp);
  EFI_MANAGED_NETWORK_CONFIG_DATA Copy = Config;
  if (Mnp->Configure (Mnp, &Copy) != EFI_SUCCESS) {
    Close ();
    return EFI_DEVICE_ERROR;
  }
  // Both handlers are in place before the token is posted and the timer starts, because the
  // callbacks use them from then on.
  OnFrame = std::move (Frame);
  OnTick = std::move (Tick);
  Bs.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Received, this, &RxToken.Event);
  Mnp->Receive (Mnp, &RxToken);
  Bs.CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ticked, this, &Ticker);
  // SetTimer counts in units of 100 ns, so a TickNs of 1000000 becomes 10000, one millisecond.
  Bs.SetTimer (Ticker, TimerPeriodic, TickNs / 100);
  return EFI_SUCCESS;
}

void MnpLink::Close () {
  EFI_BOOT_SERVICES &Bs = Adapter.Fw.BootServices;
  if (Ticker != nullptr) {
    Bs.CloseEvent (Ticker);
    Ticker = nullptr;
  }
  if (Mnp != nullptr) {
    // Resetting the child aborts the posted token, which signals RxToken.Event, so that event is
    // closed last.
    Mnp->Configure (Mnp, nullptr);
    Mnp = nullptr;
  }
  if (Child != nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL *Binding = Adapter.ManagedNetworkBinding ();
    Binding->DestroyChild (Binding, Child);
    Child = nullptr;
  }
  if (RxToken.Event != nullptr) {
    Bs.CloseEvent (RxToken.Event);
    RxToken.Event = nullptr;
  }
}

void MnpLink::Send (const uint8_t *To, uint16_t Type, const std::vector<uint8_t> &Payload) {
  if (Mnp == nullptr) return;
  EFI_MAC_ADDRESS Mac{};
  std::memcpy (Mac.Addr, To, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &Mac;
  Tx.ProtocolType = Type;
  Tx.DataLength = (UINT32) Payload.size ();
  // HeaderLength stays 0, which has the Ethernet header built from the address and type given
  // here.
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {(UINT32) Payload.size (), 0, (VOID *) Payload.data ()};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  EFI_BOOT_SERVICES &Bs = Adapter.Fw.BootServices;
  Bs.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Sent, nullptr, &Token.Event);
  Token.Packet.TxData = &Tx;
  Mnp->Transmit (Mnp, &Token);  // the emulated transmit completes before it returns
  Bs.CloseEvent (Token.Event);
}

std::vector<uint8_t> DhcpPacketRecord (const uint8_t *Message, size_t Length) {
  std::vector<uint8_t> Packet (8 + Length);
  // A 300-byte message gives a 308-byte record with Size 308 and Used 300.
  uint32_t Size = (uint32_t) Packet.size (), Used = (uint32_t) Length;
  std::memcpy (Packet.data (), &Size, 4);
  std::memcpy (Packet.data () + 4, &Used, 4);
  if (Length != 0) std::memcpy (Packet.data () + 8, Message, Length);
  return Packet;
}

void DebugLine (const std::string &Line) {
  machine::DebugConsole &Port = *machine::Current ().Debug;
  for (char Byte : Line + "\n") Port.Write (0x402, 1, (uint8_t) Byte);
}

void RunMachineWhile (dxe::Firmware &Fw, const std::function<bool ()> &Busy) {
  while (Busy ()) {
    Fw.Pump ();
    if (!Fw.RealTime) {
      Fw.Advance (1000000);
      std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
  }
}

}  // namespace platform
