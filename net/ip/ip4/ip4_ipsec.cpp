// IP security processing: the notify that finds the IPsec 2 protocol, and
// the call of its ProcessExt for one datagram with the packet rebuilt over
// whatever buffers it hands back.
#include "net/ip/ip4/ip4_ipsec.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

EFI_IPSEC2_PROTOCOL *mIpSec2 = NULL;
BOOLEAN mIpSec2Installed = FALSE;
EFI_EVENT mIpSec2Notify = NULL;
VOID *mIpSec2Registration = NULL;

VOID EFIAPI IpSecInstalledNotify (EFI_EVENT, VOID *) {
  EFI_IPSEC2_PROTOCOL *IpSec = NULL;
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiIpSec2ProtocolGuid, NULL, (VOID **) &IpSec)) || (IpSec == NULL)) {
    return;
  }
  mIpSec2 = IpSec;
  mIpSec2Installed = TRUE;
  if (mIpSec2Notify != NULL) {
    gBS->CloseEvent (mIpSec2Notify);
    mIpSec2Notify = NULL;
  }
  DEBUG ((DEBUG_INFO, "Ip4: IP security processing on\n"));
}

// What a packet built over the protocol's buffers must give back when it
// goes: the protocol's buffers (its event) and the packet it replaced.
struct IPSEC_RELEASE {
  EFI_EVENT RecycleEvent;
  NET_PACKET *Incoming;
};

VOID EFIAPI IpSecRelease (VOID *Arg) {
  IPSEC_RELEASE *Release = (IPSEC_RELEASE *) Arg;
  if (Release->RecycleEvent != NULL) {
    gBS->SignalEvent (Release->RecycleEvent);
  }
  if (Release->Incoming != NULL) {
    NetPacketRelease (Release->Incoming);
  }
  PoolFree (Release);
}

BOOLEAN SameTable (const NET_EXT_FRAGMENT *Ours, UINT32 OurCount, const EFI_IPSEC_FRAGMENT_DATA *Back,
                   UINT32 BackCount) {
  return ((const VOID *) Ours == (const VOID *) Back) && (OurCount == BackCount);
}

// Puts the wire header and options at the head of Packet's data as the
// packet's Ip.Ip4, and takes them off the data again.
EFI_STATUS AttachHeader (NET_PACKET *Packet, const EFI_IP4_HEADER *Wire, const UINT8 *Options, UINT32 OptLen) {
  UINT32 HeadLen = IP4_MIN_HEADLEN + OptLen;
  UINT8 *Bytes = NetPacketClaimSpace (Packet, HeadLen, TRUE);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (Bytes, Wire, IP4_MIN_HEADLEN);
  if (OptLen > 0) {
    MemCopy (Bytes + IP4_MIN_HEADLEN, Options, OptLen);
  }
  ((EFI_IP4_HEADER *) Bytes)->HeaderLength = (UINT8) (HeadLen / 4);
  Packet->Ip.Ip4 = (EFI_IP4_HEADER *) Bytes;
  NetPacketTrim (Packet, HeadLen, TRUE);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4IpSecWatch (VOID) {
  if ((mIpSec2Notify != NULL) || mIpSec2Installed) {
    return EFI_SUCCESS;
  }
  // The helper signals the event once at once, so a protocol installed
  // before this image is found as well.
  mIpSec2Notify = ProtocolNotifyEventCreate (&gEfiIpSec2ProtocolGuid, TPL_CALLBACK, IpSecInstalledNotify, NULL,
                                             &mIpSec2Registration);
  return ((mIpSec2Notify != NULL) || mIpSec2Installed) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID Ip4IpSecForget (VOID) {
  if (mIpSec2Notify != NULL) {
    gBS->CloseEvent (mIpSec2Notify);
    mIpSec2Notify = NULL;
  }
  mIpSec2 = NULL;
  mIpSec2Installed = FALSE;
}

BOOLEAN Ip4IpSecInstalled (VOID) { return mIpSec2Installed; }

BOOLEAN Ip4IpSecTunnelled (const IP4_HEAD *Head) {
  const UINT8 *Bytes = (const UINT8 *) Head;
  for (UINTN Index = 0; Index < sizeof (IP4_HEAD); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS Ip4IpSecApply (IP4_NIC_SERVICE *Service, IP4_HEAD *Head, NET_PACKET **Packet, const UINT8 **Options,
                          UINT32 *OptLen, EFI_IPSEC_TRAFFIC_DIR Direction, IP4_TRANSMIT_WRAP *Wrap) {
  NET_CHECK (mIpSec2Installed && (mIpSec2 != NULL), return EFI_SUCCESS);
  if (mIpSec2->DisabledFlag) {
    Service->Mtu = Service->SavedMtu;
    return EFI_SUCCESS;
  }
  Service->Mtu = Service->SavedMtu - IP4_IPSEC_OVERHEAD;

  NET_PACKET *Incoming = *Packet;
  UINT32 Count = Incoming->BlockOpNum;
  NET_EXT_FRAGMENT *Table = (NET_EXT_FRAGMENT *) PoolAllocZeroed (sizeof (NET_EXT_FRAGMENT) * (Count > 0 ? Count : 1));
  if (Table == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD TableGuard (Table);
  NetPacketToFragments (Incoming, Table, &Count);

  static_assert (sizeof (NET_EXT_FRAGMENT) == sizeof (EFI_IPSEC_FRAGMENT_DATA));
  EFI_IPSEC_FRAGMENT_DATA *Back = (EFI_IPSEC_FRAGMENT_DATA *) Table;
  UINT32 BackCount = Count;
  EFI_IP4_HEADER Wire;
  MemZero (&Wire, sizeof (Wire));
  Ip4HeadToWire (Head, &Wire);
  VOID *Option = (VOID *) *Options;
  EFI_EVENT Recycle = NULL;
  EFI_STATUS Status = mIpSec2->ProcessExt (mIpSec2, Service->Controller, 4, &Wire, &Wire.Protocol, &Option, OptLen,
                                           &Back, &BackCount, Direction, &Recycle);
  Ip4HeadFromWire (&Wire, Head);
  *Options = (const UINT8 *) Option;
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Ip4: IP security refused a%a datagram: %r\n",
            Direction == EfiIPsecInBound ? "n inbound" : "n outbound", Status));
    return Status;
  }
  if (SameTable (Table, Count, Back, BackCount)) {
    return EFI_SUCCESS;
  }
  if ((Back == NULL) && (BackCount != 0)) {
    DEBUG ((DEBUG_ERROR, "Ip4: IP security returned no fragment table\n"));
    if (Recycle != NULL) {
      gBS->SignalEvent (Recycle);
    }
    return EFI_DEVICE_ERROR;
  }

  if ((Direction == EfiIPsecOutBound) && (Wrap != NULL)) {
    // The wrap's packet now lies over the protocol's buffers; letting the
    // old one go detached keeps the caller's fragments from being handed
    // back twice, as the wrap's release goes with the new packet.
    NET_PACKET_VECTOR *Vector = Incoming->Vector;
    NET_PACKET *Replaced = NetPacketWrapFragments ((NET_EXT_FRAGMENT *) Back, BackCount, IP4_MAX_HEADLEN_ROOM, 0,
                                                   Vector->Free, Vector->FreeArg);
    if (Replaced == NULL) {
      if (Recycle != NULL) {
        gBS->SignalEvent (Recycle);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    Wrap->IpSecRecycleEvent = Recycle;
    Wrap->Packet = Replaced;
    NetPacketReleaseDetached (Incoming);
    *Packet = Replaced;
    return EFI_SUCCESS;
  }

  IPSEC_RELEASE *Release = (IPSEC_RELEASE *) PoolAlloc (sizeof (IPSEC_RELEASE));
  if (Release == NULL) {
    if (Recycle != NULL) {
      gBS->SignalEvent (Recycle);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Release->RecycleEvent = Recycle;
  Release->Incoming = Incoming;
  NET_PACKET *Replaced =
    NetPacketWrapFragments ((NET_EXT_FRAGMENT *) Back, BackCount, IP4_MAX_HEADLEN_ROOM, 0, IpSecRelease, Release);
  if (Replaced == NULL) {
    if (Recycle != NULL) {
      gBS->SignalEvent (Recycle);
    }
    PoolFree (Release);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Direction == EfiIPsecInBound) {
    MemCopy (Replaced->ProtocolScratch, Incoming->ProtocolScratch, sizeof (IP4_PACKET_INFO));
    if (!Ip4IpSecTunnelled (Head)) {
      // Options the header cannot carry are not taken.
      UINT32 Length = ((*OptLen <= IP4_MAX_OPTLEN) && ((*OptLen % 4) == 0) && (*Options != NULL)) ? *OptLen : 0;
      EFI_STATUS Attached = AttachHeader (Replaced, &Wire, *Options, Length);
      if (EFI_ERROR (Attached)) {
        // The protocol's buffers go back; the incoming packet stays the
        // caller's.
        Release->Incoming = NULL;
        NetPacketRelease (Replaced);
        return Attached;
      }
      *OptLen = Length;
      *Options = (Length > 0) ? (const UINT8 *) Replaced->Ip.Ip4 + IP4_MIN_HEADLEN : NULL;
      Head->HeadLen = (UINT8) (IP4_MIN_HEADLEN + Length);
      NetPacketScratch<IP4_PACKET_INFO> (Replaced)->Length = Replaced->TotalSize;
      NetPacketScratch<IP4_PACKET_INFO> (Replaced)->End =
        NetPacketScratch<IP4_PACKET_INFO> (Replaced)->Start + Replaced->TotalSize;
    }
  }
  *Packet = Replaced;
  return EFI_SUCCESS;
}
