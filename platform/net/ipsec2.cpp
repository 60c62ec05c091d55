// The emulated IP security service: policies per direction, the reversible
// transform, the tunnel, and the buffers lent until their recycle event.
#include "platform/net/ipsec2.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Applies a per-direction policy to datagrams passed in through the IPsec 2 protocol and lends out
// the rewritten data. A call enters at ProcessExt, which finds the service from the protocol
// pointer and forwards to Process; that copies the input into a Call record, picks the policy and
// logs the result. Rewritten bytes live in a Lent, which Buffers owns and whose address serves as
// the recycle event's context. Signalling that event runs RecycleNotify and then Recycled, which
// frees the buffer, so the caller must be done with the fragment table by then.
struct IpSec2::Lent {
  IpSec2 *Owner = nullptr;
  EFI_EVENT Event = nullptr;
  std::vector<uint8_t> Bytes;
  EFI_IPSEC_FRAGMENT_DATA Fragment{};
};

namespace {

constexpr uint8_t kEsp = 50;
constexpr uint8_t kIpInIp = 4;

// The cast works because Interface is the first member of ProtocolRecord. This must therefore be
// the installed interface itself; a copy of it would have no Owner behind it.
IpSec2 *OwnerOf (EFI_IPSEC2_PROTOCOL *This) { return reinterpret_cast<IpSec2::ProtocolRecord *> (This)->Owner; }

EFI_STATUS EFIAPI ProcessExt (EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead,
                              VOID **Options, UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count,
                              EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *Recycle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return OwnerOf (This)->Process (Nic, IpVer, IpHead, LastHead, Options, OptionsLength, Table, Count, Direction,
                                  Recycle);
}

VOID EFIAPI RecycleNotify (EFI_EVENT, VOID *Context) {
  auto *Buffers = (IpSec2::Lent *) Context;
  Buffers->Owner->Recycled (Buffers);
}

}  // namespace

IpSec2::IpSec2 (dxe::Firmware &F) : Fw (F) {
  // Both entry points of the protocol lead to the same function, so a caller of either gets the
  // same treatment.
  Protocol.Interface.ProcessExt = ProcessExt;
  Protocol.Interface.Process = ProcessExt;
  Protocol.Owner = this;
}

IpSec2::~IpSec2 () { Uninstall (); }

EFI_STATUS IpSec2::Install () {
  // A set Handle is the mark of being installed. With it null, InstallProtocolInterface creates a
  // new handle and stores it here.
  if (Handle != nullptr) return EFI_ALREADY_STARTED;
  return Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiIpSec2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Protocol.Interface);
}

EFI_STATUS IpSec2::Uninstall () {
  if (Handle == nullptr) return EFI_NOT_STARTED;
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (Handle, &gEfiIpSec2ProtocolGuid, &Protocol.Interface);
  // Handle is kept when the removal fails, so the service still counts as installed and Uninstall
  // can be tried again.
  if (!EFI_ERROR (Status)) Handle = nullptr;
  return Status;
}

size_t IpSec2::Outstanding () const { return Buffers.size (); }

// Frees the buffer whose event was signalled; a pointer not in Buffers is ignored. The event is
// closed first because its handle is stored in the Lent that erase destroys.
void IpSec2::Recycled (Lent *Done) {
  auto It = std::find_if (Buffers.begin (), Buffers.end (), [&] (auto &B) { return B.get () == Done; });
  if (It == Buffers.end ()) return;
  Fw.BootServices.CloseEvent (Done->Event);
  Buffers.erase (It);
}

EFI_STATUS IpSec2::Process (EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead, VOID **Options,
                            UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count,
                            EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *Recycle) {
  if ((IpHead == nullptr) || (LastHead == nullptr) || (Table == nullptr) || (Count == nullptr) ||
      (Recycle == nullptr) || (OptionsLength == nullptr) || (Options == nullptr))
    return EFI_INVALID_PARAMETER;
  Call Record{};
  Record.Direction = Direction;
  Record.Nic = Nic;
  Record.IpVer = IpVer;
  // Needs at least 20 readable bytes at IpHead, whatever IpVer says. The copy is made before the
  // tunnel case can zero the header, so the record keeps what was given.
  Record.Header.assign ((uint8_t *) IpHead, (uint8_t *) IpHead + 20);
  if ((*Options != nullptr) && (*OptionsLength > 0))
    Record.Options.assign ((uint8_t *) *Options, (uint8_t *) *Options + *OptionsLength);
  for (UINT32 Index = 0; Index < *Count; Index++) {
    const uint8_t *Bytes = (const uint8_t *) (*Table)[Index].FragmentBuffer;
    Record.Data.insert (Record.Data.end (), Bytes, Bytes + (*Table)[Index].FragmentLength);
  }
  Record.FragmentCount = *Count;
  Record.LastHead = *LastHead;
  *Recycle = nullptr;

  Policy Rule = (Direction == EfiIPsecOutBound) ? Outbound : Inbound;
  // Completes the record and moves it into Calls, so it must run last and once per call. In Finish
  // (Lend (...)) the argument is evaluated first, while Record.Data is still intact.
  auto Finish = [&] (EFI_STATUS Status) {
    Record.Result = Status;
    Calls.push_back (std::move (Record));
    return Status;
  };
  // Hands Bytes back as the datagram's one fragment.
  auto Lend = [&] (std::vector<uint8_t> Bytes) {
    // A separate heap allocation keeps the Lent at one address while Buffers grows; the event's
    // context and the caller's Table both point into it.
    auto Buffer = std::make_unique<Lent> ();
    Buffer->Owner = this;
    Buffer->Bytes = std::move (Bytes);
    Buffer->Fragment = {(UINT32) Buffer->Bytes.size (), Buffer->Bytes.data ()};
    EFI_STATUS Status = Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleNotify, Buffer.get (),
                                                     &Buffer->Event);
    // On failure the local pointer frees the buffer, and Table, Count and Recycle are left as they
    // were, with Recycle null.
    if (EFI_ERROR (Status)) return Status;
    *Table = &Buffer->Fragment;
    *Count = 1;
    *Recycle = Buffer->Event;
    Buffers.push_back (std::move (Buffer));
    return EFI_SUCCESS;
  };

  uint8_t *Head = (uint8_t *) IpHead;
  switch (Rule) {
    case Policy::Bypass:
      return Finish (EFI_SUCCESS);
    case Policy::Discard:
      return Finish (Refusal);
    case Policy::Tunnel: {
      if ((Direction != EfiIPsecInBound) || (*LastHead != kIpInIp)) return Finish (EFI_SUCCESS);
      std::memset (Head, 0, 20);
      *OptionsLength = 0;
      *Options = nullptr;
      // Passes a copy of the joined fragments, so Calls keeps its own data while the lent bytes
      // live until recycled.
      return Finish (Lend (Record.Data));
    }
    case Policy::Transform:
      break;
  }
  std::vector<uint8_t> Out;
  if (Direction == EfiIPsecOutBound) {
    // Writes the SPI high byte first. With Spi 0x00001001, Key 0x5A, the single data byte 0x41 and
    // protocol 17, Out becomes 00 00 10 01 1B 11.
    for (int Shift = 24; Shift >= 0; Shift -= 8) Out.push_back ((uint8_t) (Spi >> Shift));
    for (uint8_t Byte : Record.Data) Out.push_back (Byte ^ Key);
    Out.push_back (*LastHead);
    *LastHead = kEsp;
    return Finish (Lend (std::move (Out)));
  }
  const std::vector<uint8_t> &In = Record.Data;
  // Five bytes is the least that can be turned back: four of SPI and the trailing protocol byte,
  // with no data between.
  if ((*LastHead != kEsp) || (In.size () < 5)) return Finish (Refusal);
  UINT32 Got = ((UINT32) In[0] << 24) | ((UINT32) In[1] << 16) | ((UINT32) In[2] << 8) | In[3];
  if (Got != Spi) return Finish (Refusal);
  // Starts past the SPI and stops before the last byte, which is the saved protocol. For 00 00 10
  // 01 1B 11 only index 4 is taken, giving 0x41, and LastHead becomes 17.
  for (size_t Index = 4; Index + 1 < In.size (); Index++) Out.push_back (In[Index] ^ Key);
  *LastHead = In.back ();
  return Finish (Lend (std::move (Out)));
}

IpSec2 &AddIpSec2 (dxe::Firmware &Fw) {
  auto Service = std::make_shared<IpSec2> (Fw);
  // Devices shares ownership, which keeps the returned reference valid after the local pointer is
  // gone.
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
