// The DHCPv4 client over the emulated adapter's managed network.
#include "platform/net/dhcp4.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/net/managed_network.h"

namespace platform {

struct Dhcp4::Child {
  EFI_DHCP4_PROTOCOL Interface;  // first: a member's This leads back here
  Dhcp4 *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  std::vector<uint8_t> Requested;  // option 55 as configured
  uint32_t Tries = 0;
  uint32_t TryLimit = 4;
  uint64_t NextNs = 0;
  uint32_t Xid = 0;
  EFI_EVENT Done = nullptr;
  EFI_EVENT Ticker = nullptr;
  EFI_HANDLE MnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken{};
  std::array<uint8_t, 4> Offered{}, Server{}, Router{}, Mask{};
  uint32_t Lease = 0;
  std::vector<uint8_t> Reply;  // EFI_DHCP4_PACKET of the ACK
};

namespace {

constexpr uint64_t kTickNs = 50 * 1000000ull;
constexpr uint64_t kRetryNs = 1000 * 1000000ull;

Dhcp4::Child *Of (EFI_DHCP4_PROTOCOL *This) { return reinterpret_cast<Dhcp4::Child *> (This); }

uint16_t Sum16 (const uint8_t *Data, size_t Len) {
  uint32_t Sum = 0;
  for (size_t I = 0; I + 1 < Len; I += 2) Sum += (Data[I] << 8) | Data[I + 1];
  if (Len & 1) Sum += Data[Len - 1] << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (uint16_t) ~Sum;
}

VOID EFIAPI Sent (EFI_EVENT, VOID *) {}

// One BOOTP message of the given type, broadcast from 0.0.0.0:68.
void SendMessage (Dhcp4::Child *C, uint8_t Type) {
  Nic &N = C->Owner->Adapter;
  std::vector<uint8_t> Bootp (236, 0);
  Bootp[0] = 1;
  Bootp[1] = 1;
  Bootp[2] = 6;
  std::memcpy (&Bootp[4], &C->Xid, 4);
  Bootp[10] = 0x80;  // replies broadcast: there is no address to send to yet
  std::memcpy (&Bootp[28], N.Mode.CurrentAddress.Addr, 6);
  const uint8_t Cookie[4] = {99, 130, 83, 99};
  Bootp.insert (Bootp.end (), Cookie, Cookie + 4);
  Bootp.insert (Bootp.end (), {53, 1, Type});
  if (Type == 3) {
    Bootp.insert (Bootp.end (), {50, 4});
    Bootp.insert (Bootp.end (), C->Offered.begin (), C->Offered.end ());
    Bootp.insert (Bootp.end (), {54, 4});
    Bootp.insert (Bootp.end (), C->Server.begin (), C->Server.end ());
  }
  if (!C->Requested.empty ()) {
    Bootp.push_back (55);
    Bootp.push_back ((uint8_t) C->Requested.size ());
    Bootp.insert (Bootp.end (), C->Requested.begin (), C->Requested.end ());
  }
  Bootp.push_back (255);
  std::vector<uint8_t> Frame (28);
  uint16_t Total = (uint16_t) (28 + Bootp.size ());
  uint8_t Head[20] = {0x45, 0, (uint8_t) (Total >> 8), (uint8_t) Total, 0, 0, 0, 0, 64, 17, 0, 0, 0, 0, 0, 0,
                      255, 255, 255, 255};
  uint16_t Check = Sum16 (Head, 20);
  Head[10] = (uint8_t) (Check >> 8);
  Head[11] = (uint8_t) Check;
  std::memcpy (Frame.data (), Head, 20);
  uint16_t UdpLen = (uint16_t) (8 + Bootp.size ());
  uint8_t Udp[8] = {0, 68, 0, 67, (uint8_t) (UdpLen >> 8), (uint8_t) UdpLen, 0, 0};  // checksum 0: none
  std::memcpy (Frame.data () + 20, Udp, 8);
  Frame.insert (Frame.end (), Bootp.begin (), Bootp.end ());
  EFI_MAC_ADDRESS To{};
  std::memset (To.Addr, 0xFF, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &To;
  Tx.ProtocolType = 0x0800;
  Tx.DataLength = (UINT32) Frame.size ();
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {(UINT32) Frame.size (), 0, Frame.data ()};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  C->Owner->Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Sent, nullptr, &Token.Event);
  Token.Packet.TxData = &Tx;
  C->Mnp->Transmit (C->Mnp, &Token);
  C->Owner->Fw.BootServices.CloseEvent (Token.Event);
  if (Type == 1) C->Owner->Exchanges++;
}

void Finish (Dhcp4::Child *C, EFI_DHCP4_STATE State) {
  C->State = State;
  if (C->Done != nullptr) {
    EFI_EVENT Done = C->Done;
    C->Done = nullptr;
    C->Owner->Fw.BootServices.SignalEvent (Done);
  }
}

// A BOOTP reply for this child: its type and options read with bounds.
void Handle (Dhcp4::Child *C, const uint8_t *Ip, size_t Size) {
  if (Size < 20 || (Ip[0] >> 4) != 4) return;
  size_t HeadLen = (size_t) (Ip[0] & 0x0F) * 4;
  size_t Total = (size_t) ((Ip[2] << 8) | Ip[3]);
  if (HeadLen < 20 || Total > Size || Total < HeadLen + 8 || Ip[9] != 17) return;
  const uint8_t *Udp = Ip + HeadLen;
  if (((Udp[2] << 8) | Udp[3]) != 68) return;
  const uint8_t *Bootp = Udp + 8;
  size_t Len = Total - HeadLen - 8;
  if (Len < 240 || Bootp[0] != 2 || std::memcmp (&Bootp[4], &C->Xid, 4) != 0) return;
  if (std::memcmp (Bootp + 236, "\x63\x82\x53\x63", 4) != 0) return;
  uint8_t Type = 0;
  std::array<uint8_t, 4> Server{}, Router{}, Mask{};
  uint32_t Lease = 0;
  for (size_t I = 240; I < Len;) {
    uint8_t Code = Bootp[I];
    if (Code == 255) break;
    if (Code == 0) {
      I++;
      continue;
    }
    if (I + 2 > Len || I + 2 + Bootp[I + 1] > Len) break;
    uint8_t OptLen = Bootp[I + 1];
    const uint8_t *Value = Bootp + I + 2;
    if (Code == 53 && OptLen >= 1) Type = Value[0];
    if (Code == 54 && OptLen >= 4) std::memcpy (Server.data (), Value, 4);
    if (Code == 3 && OptLen >= 4) std::memcpy (Router.data (), Value, 4);
    if (Code == 1 && OptLen >= 4) std::memcpy (Mask.data (), Value, 4);
    if (Code == 51 && OptLen >= 4) Lease = (uint32_t) ((Value[0] << 24) | (Value[1] << 16) | (Value[2] << 8) | Value[3]);
    I += 2 + OptLen;
  }
  if (C->State == Dhcp4Selecting && Type == 2) {
    std::memcpy (C->Offered.data (), Bootp + 16, 4);
    C->Server = Server;
    C->State = Dhcp4Requesting;
    C->Tries = 1;
    C->NextNs = C->Owner->Fw.NowNs + kRetryNs;
    SendMessage (C, 3);
  } else if (C->State == Dhcp4Requesting && Type == 5) {
    std::memcpy (C->Offered.data (), Bootp + 16, 4);
    C->Router = Router;
    C->Mask = Mask;
    C->Lease = Lease;
    C->Reply.assign (8, 0);
    C->Reply.insert (C->Reply.end (), Bootp, Bootp + Len);
    uint32_t Length = (uint32_t) Len;
    uint32_t BufferSize = (uint32_t) C->Reply.size ();
    std::memcpy (C->Reply.data (), &BufferSize, 4);
    std::memcpy (C->Reply.data () + 4, &Length, 4);
    Finish (C, Dhcp4Bound);
  } else if (C->State == Dhcp4Requesting && Type == 6) {
    Finish (C, Dhcp4Init);
  }
}

VOID EFIAPI Received (EFI_EVENT, VOID *Context) {
  Dhcp4::Child *C = static_cast<Dhcp4::Child *> (Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = C->RxToken;
  if (Token.Status != EFI_SUCCESS) return;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  Handle (C, static_cast<const uint8_t *> (Rx->PacketData), Rx->DataLength);
  C->Owner->Fw.BootServices.SignalEvent (Rx->RecycleEvent);
  if (C->Mnp != nullptr) C->Mnp->Receive (C->Mnp, &Token);
}

VOID EFIAPI Ticked (EFI_EVENT, VOID *Context) {
  Dhcp4::Child *C = static_cast<Dhcp4::Child *> (Context);
  if ((C->State != Dhcp4Selecting && C->State != Dhcp4Requesting) || C->NextNs > C->Owner->Fw.NowNs) return;
  if (C->Tries >= C->TryLimit) {
    Finish (C, Dhcp4Init);
    return;
  }
  C->Tries++;
  C->NextNs = C->Owner->Fw.NowNs + kRetryNs;
  SendMessage (C, C->State == Dhcp4Selecting ? 1 : 3);
}

void CloseLink (Dhcp4::Child *C) {
  EFI_BOOT_SERVICES &Bs = C->Owner->Fw.BootServices;
  if (C->Ticker != nullptr) {
    Bs.CloseEvent (C->Ticker);
    C->Ticker = nullptr;
  }
  if (C->Mnp != nullptr) {
    C->Mnp->Configure (C->Mnp, nullptr);
    C->Mnp = nullptr;
    EFI_SERVICE_BINDING_PROTOCOL *Mnpsb = C->Owner->Adapter.ManagedNetworkBinding ();
    Mnpsb->DestroyChild (Mnpsb, C->MnpChild);
    C->MnpChild = nullptr;
  }
  if (C->RxToken.Event != nullptr) {
    Bs.CloseEvent (C->RxToken.Event);
    C->RxToken.Event = nullptr;
  }
}

EFI_STATUS EFIAPI GetModeData (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("GetModeData");
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = {};
  Mode->State = C->State;
  std::memcpy (Mode->ClientMacAddress.Addr, C->Owner->Adapter.Mode.CurrentAddress.Addr, 6);
  if (C->State == Dhcp4Bound) {
    std::memcpy (Mode->ClientAddress.Addr, C->Offered.data (), 4);
    std::memcpy (Mode->ServerAddress.Addr, C->Server.data (), 4);
    std::memcpy (Mode->RouterAddress.Addr, C->Router.data (), 4);
    std::memcpy (Mode->SubnetMask.Addr, C->Mask.data (), 4);
    Mode->LeaseTime = C->Lease;
    Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *> (C->Reply.data ());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Configure");
  if (Data == nullptr) {
    CloseLink (C);
    C->Configured = false;
    C->State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  if (C->State != Dhcp4Stopped && C->State != Dhcp4Init && C->State != Dhcp4Bound) return EFI_ACCESS_DENIED;
  C->Requested.clear ();
  for (UINT32 I = 0; I < Data->OptionCount; I++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Data->OptionList[I];
    if (Option != nullptr && Option->OpCode == 55) C->Requested.assign (Option->Data, Option->Data + Option->Length);
  }
  C->TryLimit = Data->DiscoverTryCount ? Data->DiscoverTryCount : 4;
  C->Configured = true;
  if (C->State == Dhcp4Stopped) C->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start (EFI_DHCP4_PROTOCOL *This, EFI_EVENT Completion) {
  Dhcp4::Child *C = Of (This);
  Dhcp4 *Self = C->Owner;
  Self->Calls.push_back ("Start");
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->State != Dhcp4Init) return EFI_ALREADY_STARTED;
  EFI_BOOT_SERVICES &Bs = Self->Fw.BootServices;
  if (C->Mnp == nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL *Mnpsb = Self->Adapter.ManagedNetworkBinding ();
    if (Mnpsb->CreateChild (Mnpsb, &C->MnpChild) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
    Bs.HandleProtocol (C->MnpChild, &gEfiManagedNetworkProtocolGuid, (VOID **) &C->Mnp);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = 0x0800;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    if (C->Mnp->Configure (C->Mnp, &Config) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
    Bs.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Received, C, &C->RxToken.Event);
    C->Mnp->Receive (C->Mnp, &C->RxToken);
    Bs.CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ticked, C, &C->Ticker);
    Bs.SetTimer (C->Ticker, TimerPeriodic, kTickNs / 100);
  }
  C->Xid = (uint32_t) (0x5A000000u + Self->Exchanges * 7919u + (uint32_t) (Self->Fw.NowNs & 0xFFFF));
  C->State = Dhcp4Selecting;
  C->Tries = 1;
  C->NextNs = Self->Fw.NowNs + kRetryNs;
  C->Done = Completion;
  SendMessage (C, 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RenewRebind (EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI Release (EFI_DHCP4_PROTOCOL *This) {
  Of (This)->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop (EFI_DHCP4_PROTOCOL *This) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Stop");
  C->Done = nullptr;
  CloseLink (C);
  C->State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Build (EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32, EFI_DHCP4_PACKET_OPTION **,
                         EFI_DHCP4_PACKET **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TransmitReceive (EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) { return EFI_UNSUPPORTED; }

// The options of a packet (pad and end skipped), each pointing into it.
EFI_STATUS EFIAPI Parse (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                         EFI_DHCP4_PACKET_OPTION **List) {
  Of (This)->Owner->Calls.push_back ("Parse");
  if (Packet == nullptr || Count == nullptr || Packet->Length < 240 || Packet->Size < Packet->Length + 8) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *Bytes = reinterpret_cast<uint8_t *> (&Packet->Dhcp4);
  std::vector<EFI_DHCP4_PACKET_OPTION *> Found;
  for (size_t I = 240; I < Packet->Length;) {
    uint8_t Code = Bytes[I];
    if (Code == 255) break;
    if (Code == 0) {
      I++;
      continue;
    }
    if (I + 2 > Packet->Length || I + 2 + Bytes[I + 1] > Packet->Length) return EFI_INVALID_PARAMETER;
    Found.push_back (reinterpret_cast<EFI_DHCP4_PACKET_OPTION *> (Bytes + I));
    I += 2 + Bytes[I + 1];
  }
  if (List == nullptr || *Count < Found.size ()) {
    *Count = (UINT32) Found.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Count = (UINT32) Found.size ();
  std::copy (Found.begin (), Found.end (), List);
  return EFI_SUCCESS;
}

Dhcp4 *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) { return reinterpret_cast<Dhcp4::BindingRecord *> (This)->Owner; }
EFI_STATUS EFIAPI SbCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (H); }
EFI_STATUS EFIAPI SbDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

Dhcp4::Dhcp4 (Nic &N) : Adapter (N), Fw (N.Fw) {
  Binding = {{SbCreate, SbDestroy}, this};
  EFI_HANDLE Handle = Adapter.Handle;
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding.Interface);
}

Dhcp4::~Dhcp4 () = default;

EFI_STATUS Dhcp4::CreateChild (EFI_HANDLE *Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Interface = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
  C->Owner = this;
  EFI_STATUS Status =
    Fw.BootServices.InstallProtocolInterface (Handle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *Handle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4::DestroyChild (EFI_HANDLE Handle) {
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == Handle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (Handle, &gEfiDhcp4ProtocolGuid, &(*It)->Interface);
  if (EFI_ERROR (Status)) return Status;
  CloseLink (It->get ());
  Children.erase (It);
  return EFI_SUCCESS;
}

Dhcp4 &AddDhcp4 (dxe::Firmware &Fw, Nic &Adapter) {
  auto Service = std::make_shared<Dhcp4> (Adapter);
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
