// The emulated adapter: Simple Network states and receive filters, the
// media state behind adapter information, managed-network children, and
// the device path that names the adapter.
#include "platform/net/nic.h"

#include "platform/net/managed_network.h"

#include <algorithm>
#include <cstring>

#include "protocol/device_path.h"

namespace platform {

namespace {

// Emulates one network adapter behind tables of UEFI function pointers. An entry point turns the
// caller's interface pointer back into its Nic or child and works on the mode, queues and counters
// kept there. The Simple Network members log themselves and may take a preset status through
// Injected, then check the state, which goes from stopped to started to initialized and back.
// Frames leave through SnpTransmit to the wire and enter through SnpReceive, which applies the
// filters. Managed-network calls go on to the mnp functions with the child that CreateChild made.
// The constructor builds the device path and publishes the chosen interfaces on one handle.
template <typename T>
Nic *OwnerOf (T *This) {
  // The cast holds only while the interface is the first member of Record and This is the
  // adapter's own table, not a copy of it. Null stays null, which the callers answer with
  // INVALID_PARAMETER.
  return This == nullptr ? nullptr : reinterpret_cast<Nic::Record<T> *> (This)->Owner;
}

// Copies the link state into the mode, where any status but SUCCESS counts as no media. It runs on
// Initialize, Reset and GetStatus, so a change of Link shows in the mode only after one of these.
void RefreshMedia (Nic &N) {
  if (N.Mode.MediaPresentSupported) {
    N.Mode.MediaPresent = N.Link == EFI_SUCCESS;
  }
}

// The published answer of a member that needs an initialized interface.
EFI_STATUS NeedInitialized (const Nic &N) {
  switch (N.Mode.State) {
    case EfiSimpleNetworkStopped:
      return EFI_NOT_STARTED;
    case EfiSimpleNetworkInitialized:
      return EFI_SUCCESS;
    // A started interface that is not yet initialized lands here, so a caller can tell it from a
    // stopped one.
    default:
      return EFI_DEVICE_ERROR;
  }
}

// Simple Network ------------------------------------------------------------

EFI_STATUS EFIAPI SnpStart (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  // Null is refused first, as there is no adapter to log the call on. An injected status returns
  // before the state is looked at, so a forced failure leaves the adapter as it was. The other
  // Simple Network members keep this order.
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Start"); EFI_ERROR (Status)) {
    return Status;
  }
  // Started and initialized both give this answer and keep their state.
  if (N->Mode.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  N->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStop (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Stop"); EFI_ERROR (Status)) {
    return Status;
  }
  switch (N->Mode.State) {
    case EfiSimpleNetworkStopped:
      return EFI_NOT_STARTED;
    case EfiSimpleNetworkStarted:
      // Only the state changes here; addresses and counters outlive a stop and a new start.
      N->Mode.State = EfiSimpleNetworkStopped;
      return EFI_SUCCESS;
    default:
      // An initialized interface is shut down first.
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI SnpInitialize (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Initialize"); EFI_ERROR (Status)) {
    return Status;
  }
  switch (N->Mode.State) {
    case EfiSimpleNetworkStopped:
      return EFI_NOT_STARTED;
    case EfiSimpleNetworkStarted:
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  // A reset adapter receives nothing until told what to receive.
  N->Mode.State = EfiSimpleNetworkInitialized;
  // With no filter bit set, Accepts refuses every frame, so the caller has to call ReceiveFilters
  // after each Initialize before frames get through.
  N->Mode.ReceiveFilterSetting = 0;
  N->Mode.MCastFilterCount = 0;
  std::memset (N->Mode.MCastFilter, 0, sizeof (N->Mode.MCastFilter));
  RefreshMedia (*N);
  return EFI_SUCCESS;
}

// Brings only the media flag up to date; filters, station address and counters stay as they are.
// An interface that is not initialized gets the answer of NeedInitialized and no change.
EFI_STATUS EFIAPI SnpReset (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Reset"); EFI_ERROR (Status)) {
    return Status;
  }
  EFI_STATUS Status = NeedInitialized (*N);
  if (!EFI_ERROR (Status)) {
    RefreshMedia (*N);
  }
  return Status;
}

EFI_STATUS EFIAPI SnpShutdown (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Shutdown"); EFI_ERROR (Status)) {
    return Status;
  }
  EFI_STATUS Status = NeedInitialized (*N);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Back to started, not stopped: Stop is still a separate call, and it would have failed before
  // this one.
  N->Mode.State = EfiSimpleNetworkStarted;
  N->Mode.ReceiveFilterSetting = 0;
  // A count of 0 is enough to empty the list, since Accepts reads no entry at or past the count.
  N->Mode.MCastFilterCount = 0;
  return EFI_SUCCESS;
}

// Ethernet marks a group address with the lowest bit of the first byte: 0x01 and 0x33 have it,
// 0x52 does not. Broadcast, all 0xFF, counts as multicast here too, so callers that must tell them
// apart test for broadcast first.
bool IsMulticast (const EFI_MAC_ADDRESS &Address) {
  return (Address.Addr[0] & 0x01) != 0;
}

// Checks all arguments before it changes the mode, so a refused call leaves the old filters and
// the old list in force.
EFI_STATUS EFIAPI SnpReceiveFilters (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                     BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("ReceiveFilters"); EFI_ERROR (Status)) {
    return Status;
  }
  EFI_STATUS Status = NeedInitialized (*N);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_SIMPLE_NETWORK_MODE &Mode = N->Mode;
  // A bit outside the mask is refused even when it is only to be switched off.
  if (((Enable | Disable) & ~Mode.ReceiveFilterMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is looked at only when no reset is asked for; with ResetMCastFilter set, the count
  // and the pointer are ignored.
  if (!ResetMCastFilter && MCastFilterCnt != 0) {
    if (MCastFilterCnt > Mode.MaxMCastFilterCount || MCastFilter == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Index = 0; Index < MCastFilterCnt; ++Index) {
      if (!IsMulticast (MCastFilter[Index])) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // Disable is applied last and wins over Enable: from 0, Enable 0x05 with Disable 0x04 leaves
  // 0x01.
  Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    Mode.MCastFilterCount = 0;
    std::memset (Mode.MCastFilter, 0, sizeof (Mode.MCastFilter));
  } else if (MCastFilterCnt != 0) {
    // A new list replaces the old one and does not add to it. A count of 0 without a reset keeps
    // the old list. The check above bounds the count by the size of the array.
    Mode.MCastFilterCount = static_cast<UINT32> (MCastFilterCnt);
    std::memcpy (Mode.MCastFilter, MCastFilter, MCastFilterCnt * sizeof (EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpGetStatus (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("GetStatus"); EFI_ERROR (Status)) {
    return Status;
  }
  // StatusInEveryState lets the status be read from a stopped or merely started interface too.
  if (!N->StatusInEveryState) {
    EFI_STATUS Status = NeedInitialized (*N);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  RefreshMedia (*N);
  if (InterruptStatus != nullptr) {
    *InterruptStatus = 0;
  }
  // Gives back one finished transmit buffer a call, oldest first, or null when none is left. A
  // caller with several frames out has to call again until it gets null.
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    if (!N->TxDone.empty ()) {
      *TxBuf = N->TxDone.front ();
      N->TxDone.pop_front ();
    }
  }
  // Worked out after the buffer was taken: with one finished buffer the queue is empty by now, and
  // only the returned pointer still shows that a transmit ended. If the caller passed no TxBuf,
  // the buffer stays queued and the bit is set again on the next call.
  if (InterruptStatus != nullptr) {
    if (!N->TxDone.empty () || (TxBuf != nullptr && *TxBuf != nullptr)) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
    }
    // Tells of a frame already held in Pending, such as one SnpReceive left after a short buffer;
    // the wire is not read here.
    if (!N->Pending.empty ()) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT;
    }
  }
  return EFI_SUCCESS;
}

// Counts a frame into the statistics of its direction.
void CountFrame (Nic &N, const Frame &F, bool Received) {
  EFI_NETWORK_STATISTICS &S = N.Stats;
  UINTN Size = N.Mode.HwAddressSize;
  // Broadcast is tested first because its first byte also has the group bit; the other way round
  // it would count as multicast. A frame shorter than an address is never compared.
  bool Broadcast = F.size () >= Size && std::memcmp (F.data (), N.Mode.BroadcastAddress.Addr, Size) == 0;
  bool Multicast = !Broadcast && !F.empty () && (F[0] & 1) != 0;
  UINT64 &Total = Received ? S.RxTotalFrames : S.TxTotalFrames;
  UINT64 &Good = Received ? S.RxGoodFrames : S.TxGoodFrames;
  UINT64 &Bytes = Received ? S.RxTotalBytes : S.TxTotalBytes;
  Total++;
  Good++;
  // The size includes the media header, so a frame with 46 bytes of payload adds 60.
  Bytes += F.size ();
  (Broadcast ? (Received ? S.RxBroadcastFrames : S.TxBroadcastFrames)
   : Multicast ? (Received ? S.RxMulticastFrames : S.TxMulticastFrames)
               : (Received ? S.RxUnicastFrames : S.TxUnicastFrames))++;
}

// The station address: back to the permanent one, or a new unicast one.
EFI_STATUS EFIAPI SnpStationAddress (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = N->Injected ("StationAddress"); EFI_ERROR (Status)) return Status;
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) return Status;
  if (!N->Mode.MacAddressChangeable) return EFI_UNSUPPORTED;
  if (Reset) {
    // The permanent address is never written after construction, so this restores the configured
    // one; New is not looked at.
    N->Mode.CurrentAddress = N->Mode.PermanentAddress;
    return EFI_SUCCESS;
  }
  if (New == nullptr || IsMulticast (*New)) return EFI_INVALID_PARAMETER;
  // Only HwAddressSize bytes are copied below, so the rest of the longer address field is cleared
  // first. The new address takes effect at once: Accepts matches unicast frames against it and
  // SnpTransmit uses it as the default source.
  std::memset (&N->Mode.CurrentAddress, 0, sizeof (N->Mode.CurrentAddress));
  std::memcpy (N->Mode.CurrentAddress.Addr, New->Addr, N->Mode.HwAddressSize);
  return EFI_SUCCESS;
}

// The counters (as much of them as the caller's table holds), or their
// reset.
EFI_STATUS EFIAPI SnpStatistics (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                 EFI_NETWORK_STATISTICS *Table) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = N->Injected ("Statistics"); EFI_ERROR (Status)) return Status;
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) return Status;
  // A table without a size cannot be bounded. Both may be null, which leaves a call that only
  // resets.
  if (Size == nullptr && Table != nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Size != nullptr) {
    // A short table still gets what fits: a *Size of 16 receives the first two 64-bit counters.
    // The caller then reads the full size back from *Size together with BUFFER_TOO_SMALL.
    if (*Size < sizeof (EFI_NETWORK_STATISTICS)) Status = EFI_BUFFER_TOO_SMALL;
    if (Table != nullptr) std::memcpy (Table, &N->Stats, std::min<UINTN> (*Size, sizeof (EFI_NETWORK_STATISTICS)));
    *Size = sizeof (EFI_NETWORK_STATISTICS);
  }
  // The counters are kept when the table was too small, so the caller can repeat the call with a
  // larger one and lose nothing.
  if (Reset && Status == EFI_SUCCESS) N->Stats = {};
  return Status;
}

// The MAC of a multicast IP address: 01:00:5E and the low 23 bits of an
// IPv4 group, 33:33 and the last 32 bits of an IPv6 one.
EFI_STATUS EFIAPI SnpMCastIpToMac (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                   EFI_MAC_ADDRESS *Mac) {
  Nic *N = OwnerOf (This);
  if (N == nullptr || Ip == nullptr || Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = N->Injected ("MCastIpToMac"); EFI_ERROR (Status)) return Status;
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) return Status;
  // Cleared before the address is checked, so a refused IP address leaves an all-zero MAC behind.
  std::memset (Mac, 0, sizeof (*Mac));
  // The address is a union, so the IPv4 bytes are the first four of this view as well.
  const UINT8 *A = Ip->v6.Addr;
  if (Ipv6) {
    if (A[0] != 0xFF) return EFI_INVALID_PARAMETER;
    // For ff02::1:2 the last four bytes are 00 01 00 02, which gives 33:33:00:01:00:02.
    const UINT8 Out[6] = {0x33, 0x33, A[12], A[13], A[14], A[15]};
    std::memcpy (Mac->Addr, Out, 6);
  } else {
    // IPv4 groups run from 224 to 239, first bytes 0xE0 to 0xEF, so the upper four bits decide.
    if ((A[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
    const UINT8 Out[6] = {0x01, 0x00, 0x5E, (UINT8) (A[1] & 0x7F), A[2], A[3]};
    std::memcpy (Mac->Addr, Out, 6);
  }
  return EFI_SUCCESS;
}

// The adapter's non-volatile store, in units of its access size.
EFI_STATUS EFIAPI SnpNvData (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                             VOID *Buffer) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = N->Injected ("NvData"); EFI_ERROR (Status)) return Status;
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) return Status;
  const UINTN Store = N->Mode.NvRamSize, Unit = N->Mode.NvRamAccessSize;
  // An adapter without a store is answered here, before the unit is used as a divisor.
  if (Store == 0) return EFI_UNSUPPORTED;
  // Offset is known to be below Store before the subtraction, so it cannot wrap, and no sum of the
  // two arguments can overflow. In the 512-byte store with units of 4, offset 508 takes 4 bytes
  // but not 8.
  if (Buffer == nullptr || BufferSize == 0 || Offset % Unit != 0 || BufferSize % Unit != 0 || Offset >= Store ||
      BufferSize > Store - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  if (ReadWrite) {
    std::memcpy (N->NvRam.data () + Offset, Buffer, BufferSize);  // TRUE writes
  } else {
    std::memcpy (Buffer, N->NvRam.data () + Offset, BufferSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpTransmit (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                               EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Transmit"); EFI_ERROR (Status)) {
    return Status;
  }
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) {
    return Status;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN MediaHeader = N->Mode.MediaHeaderSize;
  // A HeaderSize of 0 means the caller has already put the header into the buffer. Otherwise it
  // must be exactly the media header's size, and the destination and protocol are required.
  if (HeaderSize != 0) {
    if (HeaderSize != MediaHeader || DestAddr == nullptr || Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (BufferSize < MediaHeader) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // BufferSize covers header and payload: with 14 and 1500, sizes from 14 to 1514 pass.
  if (BufferSize > MediaHeader + N->Mode.MaxPacketSize) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *Bytes = static_cast<uint8_t *> (Buffer);
  if (HeaderSize != 0) {
    const UINTN Size = N->Mode.HwAddressSize;
    // The header is written in place into the caller's buffer: destination, source, then type.
    // Without SrcAddr the current station address is used.
    std::memcpy (Bytes, DestAddr->Addr, Size);
    std::memcpy (Bytes + Size, (SrcAddr ? SrcAddr : &N->Mode.CurrentAddress)->Addr, Size);
    // The type goes out high byte first: 0x0800 becomes 08 00 at offsets 12 and 13 with 6-byte
    // addresses.
    Bytes[2 * Size] = static_cast<uint8_t> (*Protocol >> 8);
    Bytes[2 * Size + 1] = static_cast<uint8_t> (*Protocol);
  }
  // The wire and the Sent record work on this copy, so later changes to the caller's buffer do not
  // reach them.
  Frame Out (Bytes, Bytes + BufferSize);
  CountFrame (*N, Out, false);
  N->Sent.push_back (Out);
  if (N->Wire) {
    (void) N->Wire->Send (Out);  // a full link drops the frame, as a real one does
  }
  // The caller's own pointer is queued for SnpGetStatus to give back, also when the link dropped
  // the frame or no wire is attached. The caller has to keep the buffer until then.
  N->TxDone.push_back (Buffer);
  return EFI_SUCCESS;
}

// Whether the adapter's filters let a frame to Destination in.
bool Accepts (const Nic &N, const uint8_t *Destination) {
  // Destination must hold at least HwAddressSize bytes; SnpReceive makes sure by dropping runts
  // first.
  const UINT32 Filters = N.Mode.ReceiveFilterSetting;
  const UINTN Size = N.Mode.HwAddressSize;
  if (Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) {
    return true;
  }
  // Decided before the group bit is looked at, since broadcast has that bit as well. Neither
  // multicast filter lets a broadcast frame in; it needs its own bit or full promiscuous mode.
  if (std::memcmp (Destination, N.Mode.BroadcastAddress.Addr, Size) == 0) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  if (Destination[0] & 1) {
    if (Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) {
      return true;
    }
    if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
      return false;
    }
    // Plain multicast takes only listed groups, so with an empty list this filter bit alone lets
    // nothing in.
    for (UINT32 Index = 0; Index < N.Mode.MCastFilterCount && Index < MAX_MCAST_FILTER_CNT; Index++) {
      if (std::memcmp (Destination, N.Mode.MCastFilter[Index].Addr, Size) == 0) {
        return true;
      }
    }
    return false;
  }
  return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         std::memcmp (Destination, N.Mode.CurrentAddress.Addr, Size) == 0;
}

EFI_STATUS EFIAPI SnpReceive (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                              EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  Nic *N = OwnerOf (This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = N->Injected ("Receive"); EFI_ERROR (Status)) {
    return Status;
  }
  if (EFI_STATUS Status = NeedInitialized (*N); EFI_ERROR (Status)) {
    return Status;
  }
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = N->Mode.HwAddressSize;
  const UINTN MediaHeader = N->Mode.MediaHeaderSize;
  // The frame refused for a short buffer waits for the next call.
  Frame &In = N->Pending;
  // Reads until a frame passes or the wire is empty. A frame held from an earlier call skips the
  // loop, so it is neither filtered nor counted a second time.
  while (In.empty ()) {
    if (!N->Wire || !N->Wire->Receive (In)) {
      return EFI_NOT_READY;
    }
    // Runt frames and frames the filters refuse are dropped here.
    if (In.size () < MediaHeader) {
      // Runts and refused frames enter the total here and not through CountFrame, which would also
      // count them as good.
      N->Stats.RxTotalFrames++;
      N->Stats.RxUndersizeFrames++;
      In.clear ();
    } else if (!Accepts (*N, In.data ())) {
      N->Stats.RxTotalFrames++;
      N->Stats.RxDroppedFrames++;
      In.clear ();
    } else {
      CountFrame (*N, In, true);
    }
  }
  // The caller learns the size it needs and the frame stays in Pending, so a retry with a larger
  // buffer gets the same frame.
  if (*BufferSize < In.size ()) {
    *BufferSize = In.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, In.data (), In.size ());
  *BufferSize = In.size ();
  // Buffer holds the whole frame, header included; the optional outputs repeat parts of that
  // header for callers that don't want to parse it.
  if (HeaderSize) *HeaderSize = MediaHeader;
  if (DestAddr) std::memcpy (DestAddr->Addr, In.data (), Size);
  if (SrcAddr) std::memcpy (SrcAddr->Addr, In.data () + Size, Size);
  // The reverse of the transmit side: bytes 08 00 become 0x0800.
  if (Protocol) *Protocol = static_cast<UINT16> (In[2 * Size] << 8 | In[2 * Size + 1]);
  // An empty Pending is what makes the next call read from the wire.
  In.clear ();
  return EFI_SUCCESS;
}

// Adapter information ---------------------------------------------------------

bool SameGuid (const EFI_GUID *A, const EFI_GUID &B) {
  // A GUID is 16 bytes without padding, so comparing raw bytes is exact.
  return std::memcmp (A, &B, sizeof (EFI_GUID)) == 0;
}

EFI_STATUS EFIAPI AipGetInformation (EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *InformationType,
                                     VOID **InformationBlock, UINTN *InformationBlockSize) {
  Nic *N = OwnerOf (This);
  if (N == nullptr || InformationType == nullptr || InformationBlock == nullptr || InformationBlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Logged directly and not through Injected, because ReadMediaState applies the injected status
  // itself, after a set number of reads.
  N->Calls.push_back ("GetInformation");
  if (!SameGuid (InformationType, gEfiAdapterInfoMediaStateGuid) || !N->MediaStateOffered) {
    return EFI_UNSUPPORTED;
  }
  // On success the caller owns the returned block, which comes from pool.
  return N->ReadMediaState (InformationBlock, InformationBlockSize);
}

EFI_STATUS EFIAPI AipSetInformation (EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *InformationType,
                                     VOID *InformationBlock, UINTN InformationBlockSize) {
  Nic *N = OwnerOf (This);
  if (N == nullptr || InformationType == nullptr || InformationBlock == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  N->Calls.push_back ("SetInformation");
  // The link is the adapter's to report, not the caller's to set.
  if (SameGuid (InformationType, gEfiAdapterInfoMediaStateGuid) && N->MediaStateOffered) {
    return EFI_WRITE_PROTECTED;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AipGetSupportedTypes (EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **InfoTypesBuffer,
                                        UINTN *InfoTypesBufferCount) {
  Nic *N = OwnerOf (This);
  if (N == nullptr || InfoTypesBuffer == nullptr || InfoTypesBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  N->Calls.push_back ("GetSupportedTypes");
  UINTN Count = N->MediaStateOffered ? 1 : 0;
  VOID *Buffer = nullptr;
  // Room for at least one GUID is allocated even when the count is 0, so the caller gets a real
  // pool buffer to free in either case.
  EFI_STATUS Status =
    N->Fw.BootServices.AllocatePool (EfiBootServicesData, std::max<UINTN> (Count, 1) * sizeof (EFI_GUID), &Buffer);
  if (EFI_ERROR (Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    std::memcpy (Buffer, &gEfiAdapterInfoMediaStateGuid, sizeof (EFI_GUID));
  }
  *InfoTypesBuffer = static_cast<EFI_GUID *> (Buffer);
  *InfoTypesBufferCount = Count;
  return EFI_SUCCESS;
}

// Managed network -------------------------------------------------------------

EFI_STATUS EFIAPI SbCreateChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Nic *N = OwnerOf (This);
  // CreateChild does the logging and the injected status itself, so this entry only finds the
  // adapter; SbDestroyChild works the same way.
  return N == nullptr ? EFI_INVALID_PARAMETER : N->CreateChild (ChildHandle);
}

EFI_STATUS EFIAPI SbDestroyChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Nic *N = OwnerOf (This);
  return N == nullptr ? EFI_INVALID_PARAMETER : N->DestroyChild (ChildHandle);
}

// Relies on the interface being the first member of Child. Callers test This for null before they
// use the result.
Nic::Child *ChildOf (EFI_MANAGED_NETWORK_PROTOCOL *This) {
  return reinterpret_cast<Nic::Child *> (This);
}

EFI_STATUS EFIAPI MnpGetModeData (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Nic::Child *C = ChildOf (This);
  if (EFI_STATUS Status = C->Owner->Injected ("GetModeData"); EFI_ERROR (Status)) {
    return Status;
  }
  if (MnpConfigData != nullptr) {
    *MnpConfigData = C->Config;
  }
  // An unconfigured child still describes the adapter.
  if (SnpModeData != nullptr) {
    *SnpModeData = C->Owner->Mode;
  }
  // The status is chosen last, so both blocks are filled even when the answer is NOT_STARTED.
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// The entries from here to MnpPoll share one form: refuse null, log on the owning adapter, then
// pass the child on. An injected status returns before mnp is reached, so no token is queued and
// no setting changes. Null Data is passed through, as it resets the child.
EFI_STATUS EFIAPI MnpConfigure (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Data) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Configure"); EFI_ERROR (Status)) return Status;
  return mnp::Configure (ChildOf (This), Data);
}

EFI_STATUS EFIAPI MnpMcastIpToMac (EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                   EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // This name is spelled apart from the Simple Network member's MCastIpToMac, so a status injected
  // for one does not touch the other.
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("McastIpToMac"); EFI_ERROR (Status)) return Status;
  return mnp::McastIpToMac (ChildOf (This), Ipv6, Ip, Mac);
}

EFI_STATUS EFIAPI MnpGroups (EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join, EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Groups"); EFI_ERROR (Status)) return Status;
  return mnp::Groups (ChildOf (This), Join, Mac);
}

EFI_STATUS EFIAPI MnpTransmit (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Simple Network logs its transmit under the same name, so a status injected for "Transmit"
  // fails both; "Receive" is shared in the same way.
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Transmit"); EFI_ERROR (Status)) return Status;
  return mnp::Transmit (ChildOf (This), Token);
}

EFI_STATUS EFIAPI MnpReceive (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Receive"); EFI_ERROR (Status)) return Status;
  return mnp::Receive (ChildOf (This), Token);
}

EFI_STATUS EFIAPI MnpCancel (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Cancel"); EFI_ERROR (Status)) return Status;
  return mnp::Cancel (ChildOf (This), Token);
}

EFI_STATUS EFIAPI MnpPoll (EFI_MANAGED_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Status = ChildOf (This)->Owner->Injected ("Poll"); EFI_ERROR (Status)) return Status;
  return mnp::Poll (ChildOf (This));
}

// Device-path nodes -----------------------------------------------------------

void AppendNode (std::vector<uint8_t> &Path, uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body) {
  // The length counts the four header bytes and is stored low byte first: the 33-byte MAC body
  // gives 37, bytes 0x25 0x00.
  size_t Length = 4 + Body.size ();
  Path.insert (Path.end (), {Type, SubType, static_cast<uint8_t> (Length), static_cast<uint8_t> (Length >> 8)});
  Path.insert (Path.end (), Body.begin (), Body.end ());
}

// The end node has no body, so its length is just the header's 4. PathWith relies on this size to
// cut it off.
constexpr uint8_t kEnd[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

// Fills the mode and the path, then the interface tables, and publishes them last, so whoever
// finds the handle meets a finished adapter. The adapter starts out stopped.
Nic::Nic (dxe::Firmware &Firmware, const Config &Setup) : Fw (Firmware) {
  // A longer address is cut to what the address field holds; the copies below all use this size.
  size_t Size = std::min<size_t> (Setup.Mac.size (), sizeof (EFI_MAC_ADDRESS));
  Mode.State = EfiSimpleNetworkStopped;
  Mode.HwAddressSize = static_cast<UINT32> (Size);
  // Two 6-byte addresses and a 2-byte type make the 14-byte Ethernet header.
  Mode.MediaHeaderSize = 14;
  Mode.MaxPacketSize = 1500;
  Mode.ReceiveFilterMask = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                           EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                           EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy (Mode.CurrentAddress.Addr, Setup.Mac.data (), Size);
  std::memcpy (Mode.PermanentAddress.Addr, Setup.Mac.data (), Size);
  std::memset (Mode.BroadcastAddress.Addr, 0xFF, Size);
  Mode.IfType = 1;  // Ethernet
  Mode.MacAddressChangeable = TRUE;
  Mode.MultipleTxSupported = TRUE;
  Mode.NvRamSize = 512;
  Mode.NvRamAccessSize = 4;
  NvRam.assign (Mode.NvRamSize, 0xFF);  // an erased store
  Mode.MediaPresentSupported = Setup.MediaPresentSupported;

  // PciRoot(0)/Pci(Device,0)/MAC(address,1)[/Vlan(id)]
  AppendNode (Path, ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  // A PCI node stores the function before the device.
  AppendNode (Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, Setup.PciDevice});
  // The node has 32 address bytes, zero-filled after the real ones, and the interface type in byte
  // 32.
  std::vector<uint8_t> Mac (33, 0);
  std::copy (Setup.Mac.begin (), Setup.Mac.begin () + Size, Mac.begin ());
  Mac[32] = Mode.IfType;
  AppendNode (Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac);
  if (Setup.Vlan) {
    std::vector<uint8_t> Node = VlanNode (*Setup.Vlan);
    Path.insert (Path.end (), Node.begin (), Node.end ());
  }
  Path.insert (Path.end (), std::begin (kEnd), std::end (kEnd));

  Snp.Owner = this;
  EFI_SIMPLE_NETWORK_PROTOCOL &S = Snp.Interface;
  S.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  S.Start = SnpStart;
  S.Stop = SnpStop;
  S.Initialize = SnpInitialize;
  S.Reset = SnpReset;
  S.Shutdown = SnpShutdown;
  S.ReceiveFilters = SnpReceiveFilters;
  S.StationAddress = SnpStationAddress;
  S.Statistics = SnpStatistics;
  S.MCastIpToMac = SnpMCastIpToMac;
  S.NvData = SnpNvData;
  S.GetStatus = SnpGetStatus;
  S.Transmit = SnpTransmit;
  S.Receive = SnpReceive;
  // No event is offered for waiting, so callers poll Receive.
  S.WaitForPacket = nullptr;
  S.Mode = &Mode;

  Aip.Owner = this;
  Aip.Interface = {AipGetInformation, AipSetInformation, AipGetSupportedTypes};
  Binding.Owner = this;
  Binding.Interface = {SbCreateChild, SbDestroyChild};

  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  // The later installs join the handle used here. The database keeps the pointer into Path, so
  // Path must not grow or be reassigned from now on.
  Bs.InstallProtocolInterface (&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data ());
  // The switches decide only what others can find on the handle; the tables are filled either way.
  if (Setup.SimpleNetwork) {
    Bs.InstallProtocolInterface (&Handle, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &Snp.Interface);
  }
  if (Setup.AdapterInformation) {
    Bs.InstallProtocolInterface (&Handle, &gEfiAdapterInformationProtocolGuid, EFI_NATIVE_INTERFACE, &Aip.Interface);
  }
  if (Setup.ManagedNetwork) {
    Bs.InstallProtocolInterface (&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                 &Binding.Interface);
  }
}

// These three hand out the adapter's tables directly, even when Config left the interface off the
// handle.
EFI_SIMPLE_NETWORK_PROTOCOL *Nic::SimpleNetwork () { return &Snp.Interface; }
EFI_ADAPTER_INFORMATION_PROTOCOL *Nic::AdapterInformation () { return &Aip.Interface; }
EFI_SERVICE_BINDING_PROTOCOL *Nic::ManagedNetworkBinding () { return &Binding.Interface; }

// Gives a bare node without an end node, fit to be passed to PathWith. VLAN 100 has the body 64 00
// and a node length of 6.
std::vector<uint8_t> Nic::VlanNode (uint16_t VlanId) {
  std::vector<uint8_t> Node;
  AppendNode (Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP,
              {static_cast<uint8_t> (VlanId), static_cast<uint8_t> (VlanId >> 8)});
  return Node;
}

// Puts Extra between the adapter's nodes and a new end node. Extra must not bring an end node of
// its own, or readers would stop there. The adapter's own path stays unchanged.
std::vector<uint8_t> Nic::PathWith (const std::vector<uint8_t> &Extra) const {
  std::vector<uint8_t> Out (Path.begin (), Path.end () - sizeof (kEnd));
  Out.insert (Out.end (), Extra.begin (), Extra.end ());
  Out.insert (Out.end (), std::begin (kEnd), std::end (kEnd));
  return Out;
}

// Logs the call even when it is about to fail. A status in the map is not used up: it comes back
// on each call until it is taken out.
EFI_STATUS Nic::Injected (const char *Member) {
  Calls.push_back (Member);
  auto It = InjectStatus.find (Member);
  return It == InjectStatus.end () ? EFI_SUCCESS : It->second;
}

EFI_STATUS Nic::ReadMediaState (VOID **Block, UINTN *Size) {
  ++MediaReads;
  auto It = InjectStatus.find ("GetInformation");
  // The first InjectAfterReads reads still succeed: with 2, reads one and two go through and the
  // third fails. Failed reads raise the counter but get no time stamp.
  if (It != InjectStatus.end () && MediaReads > InjectAfterReads) {
    return It->second;
  }
  MediaReadsNs.push_back (Fw.NowNs);
  // One script entry is used per read. When the script runs out, Link keeps the last value, which
  // RefreshMedia then also reports.
  if (!MediaScript.empty ()) {
    Link = MediaScript.front ();
    MediaScript.pop_front ();
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR (Fw.BootServices.AllocatePool (EfiBootServicesData, sizeof (EFI_ADAPTER_INFO_MEDIA_STATE), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_ADAPTER_INFO_MEDIA_STATE State{Link};
  std::memcpy (Buffer, &State, sizeof (State));
  *Block = Buffer;
  *Size = sizeof (State);
  return EFI_SUCCESS;
}

EFI_STATUS Nic::CreateChild (EFI_HANDLE *ChildHandle) {
  if (EFI_STATUS Status = Injected ("CreateChild"); EFI_ERROR (Status)) {
    return Status;
  }
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Held by pointer because the handle database keeps the address of the interface inside it; that
  // address must survive growth of Children.
  auto C = std::make_unique<Child> ();
  C->Interface = {MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups,
                  MnpTransmit,    MnpReceive,   MnpCancel,       MnpPoll};
  C->Owner = this;
  C->Config = {};
  C->Configured = false;
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  // A null *ChildHandle makes a new handle, while an existing one gets the protocol added. On
  // failure nothing is published and C frees itself.
  EFI_STATUS Status =
    Bs.InstallProtocolInterface (ChildHandle, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  C->Handle = *ChildHandle;
  // The child uses the adapter: the platform's own handle opens it for the
  // child, so the database shows who depends on whom.
  VOID *Interface = nullptr;
  Status = Bs.OpenProtocol (Handle, &gEfiSimpleNetworkProtocolGuid, &Interface, Fw.HostImage, C->Handle,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // UNSUPPORTED: an adapter without Simple Network on its handle.
  if (EFI_ERROR (Status) && Status != EFI_UNSUPPORTED) {
    // C is destroyed on return, so its interface has to leave the database first.
    Bs.UninstallProtocolInterface (C->Handle, &gEfiManagedNetworkProtocolGuid, &C->Interface);
    return Status;
  }
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS Nic::DestroyChild (EFI_HANDLE ChildHandle) {
  if (EFI_STATUS Status = Injected ("DestroyChild"); EFI_ERROR (Status)) {
    return Status;
  }
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if (Children.begin (), Children.end (),
                          [&] (const std::unique_ptr<Child> &C) { return C->Handle == ChildHandle; });
  // A handle that is not one of this adapter's children is left untouched.
  if (It == Children.end ()) {
    return EFI_UNSUPPORTED;
  }
  Child &C = **It;
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  // Closed while the child handle still lives; opened again if the child's
  // users keep it.
  bool Opened = Bs.CloseProtocol (Handle, &gEfiSimpleNetworkProtocolGuid, Fw.HostImage, C.Handle) == EFI_SUCCESS;
  // Fails while someone still uses the child's protocol; the child then lives on, still configured
  // and with its tokens in place.
  EFI_STATUS Status = Bs.UninstallProtocolInterface (C.Handle, &gEfiManagedNetworkProtocolGuid, &C.Interface);
  if (EFI_ERROR (Status)) {
    // Opened again only if there was an open to close; an adapter without Simple Network on its
    // handle had none.
    if (Opened) {
      VOID *Interface = nullptr;
      Bs.OpenProtocol (Handle, &gEfiSimpleNetworkProtocolGuid, &Interface, Fw.HostImage, C.Handle,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
    return Status;
  }
  // Comes after the uninstall, so a refused destroy aborts nothing, and before the erase, because
  // ending the tokens still needs the child.
  mnp::Configure (&C, nullptr);  // its tokens end with ABORTED
  Children.erase (It);
  return EFI_SUCCESS;
}

// The firmware's device list shares ownership, so the returned reference is good as long as the
// adapter stays in that list.
Nic &AddNic (dxe::Firmware &Fw, const Nic::Config &Setup) {
  auto Adapter = std::make_shared<Nic> (Fw, Setup);
  Fw.Devices.push_back (Adapter);
  return *Adapter;
}

// Both adapters start out stopped, so each side must be started, initialized and given filters
// before frames pass between them.
std::pair<Nic *, Nic *> AddWiredPair (dxe::Firmware &Fw, const std::vector<uint8_t> &MacA,
                                      const std::vector<uint8_t> &MacB, size_t Capacity) {
  Nic::Config SetupA, SetupB;
  SetupA.Mac = MacA;
  SetupB.Mac = MacB;
  // A second PCI device number gives B a device path of its own beside A, which keeps the default.
  SetupB.PciDevice = 4;
  Nic &A = AddNic (Fw, SetupA);
  Nic &B = AddNic (Fw, SetupB);
  // Each adapter takes one end of the pair, so what one transmits the other can receive.
  auto Ends = MemoryWire::Pair (Capacity);
  A.Wire = Ends.first;
  B.Wire = Ends.second;
  return {&A, &B};
}

}  // namespace platform
