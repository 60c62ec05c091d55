// The IPv4 driver's records and the routines its files share: the per-NIC
// service, the child instances, the link frames and their ARP wait queues,
// and the configuration state.  Addresses in the records are host order;
// everything that crosses a UEFI interface is network order.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/ip4/ip4_igmp.h"
#include "net/ip/ip4/ip4_input.h"
#include "net/ip/ip4/ip4_interface.h"
#include "net/ip/ip4/ip4_route.h"
#include "net/ip/netlib/net_buffer.h"
#include "net/ip/netlib/net_map.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/dhcp4.h"
#include "protocol/driver_binding.h"
#include "protocol/ip4.h"
#include "protocol/ip4_config2.h"

#define IP4_SERVICE_SIGNATURE  SIGNATURE_32 ('I', 'P', '4', 'S')
#define IP4_INSTANCE_SIGNATURE SIGNATURE_32 ('I', 'P', '4', 'P')
#define IP4_FRAME_TX_SIGNATURE SIGNATURE_32 ('I', 'P', 'F', 'T')
#define IP4_FRAME_RX_SIGNATURE SIGNATURE_32 ('I', 'P', 'F', 'R')
#define IP4_FRAME_ARP_SIGNATURE SIGNATURE_32 ('I', 'P', 'F', 'A')
#define IP4_CONFIG2_SIGNATURE  SIGNATURE_32 ('I', 'P', 'C', '2')

// Service states.
#define IP4_SERVICE_UNSTARTED  0
#define IP4_SERVICE_STARTED    1  // DHCP running
#define IP4_SERVICE_CONFIGURED 2
#define IP4_SERVICE_DESTROY    3

#define IP4_STATE_UNCONFIGED 0
#define IP4_STATE_CONFIGED   1

// Timer periods in 100-ns units.
#define IP4_TIMER_INTERVAL_IN_MS_100NS 10000000  // 1 s
#define IP4_MEDIA_CHECK_100NS          5000000   // 500 ms

// Bounds the text leaves open: packets a child holds without a receive
// token, and frames waiting for one address resolution.
#define IP4_CHILD_PENDING_MAX 64
#define IP4_ARP_WAIT_MAX      64

// Raises the TPL for the life of a scope.
class IP4_TPL_GUARD {
 public:
  explicit IP4_TPL_GUARD (EFI_TPL Tpl) : Old (gBS->RaiseTPL (Tpl)) {}
  ~IP4_TPL_GUARD () { gBS->RestoreTPL (Old); }
  IP4_TPL_GUARD (const IP4_TPL_GUARD &) = delete;
  IP4_TPL_GUARD &operator= (const IP4_TPL_GUARD &) = delete;

 private:
  EFI_TPL Old;
};

// Frees a pool block at the end of a scope unless released.
class IP4_POOL_GUARD {
 public:
  explicit IP4_POOL_GUARD (VOID *Block) : Held (Block) {}
  ~IP4_POOL_GUARD () {
    if (Held != NULL) {
      PoolFree (Held);
    }
  }
  VOID *Release () {
    VOID *Block = Held;
    Held = NULL;
    return Block;
  }
  IP4_POOL_GUARD (const IP4_POOL_GUARD &) = delete;
  IP4_POOL_GUARD &operator= (const IP4_POOL_GUARD &) = delete;

 private:
  VOID *Held;
};

struct IP4_NIC_SERVICE;
struct IP4_CHILD_INSTANCE;

// ---- configuration state --------------------------------------------------

#define IP4_CONFIG2_ITEM_SIZE_FIXED 0x01
#define IP4_CONFIG2_ITEM_VOLATILE   0x02

struct IP4_CONFIG2_STATE;
typedef EFI_STATUS (*IP4_CONFIG2_SET_HANDLER) (IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data);
typedef EFI_STATUS (*IP4_CONFIG2_GET_HANDLER) (IP4_CONFIG2_STATE *State, UINTN *DataSize, VOID *Data);

struct IP4_CONFIG2_ITEM {
  IP4_CONFIG2_SET_HANDLER SetData;
  IP4_CONFIG2_GET_HANDLER GetData;
  EFI_STATUS Status;
  UINT8 Attribute;
  NET_KEY_MAP EventMap;
  VOID *Data;
  UINTN DataSize;
};

struct IP4_CONFIG2_STATE {
  UINT32 Signature;
  BOOLEAN Configured;
  LIST_ENTRY Link;  // in the image's list, ascending IfIndex
  UINT16 IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  UINT32 Policy;
  IP4_CONFIG2_ITEM DataItem[Ip4Config2DataTypeMaximum];
  EFI_EVENT DhcpServiceNotify;
  VOID *DhcpServiceRegistration;
  EFI_HANDLE DhcpChildHandle;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  BOOLEAN DhcpSuccess;
  EFI_EVENT DhcpDoneEvent;
  struct IP4_FORM_CALLBACK *Form;  // the configuration form
};

#define IP4_CONFIG2_STATE_FROM_PROTOCOL(This) CR (This, IP4_CONFIG2_STATE, Config2, IP4_CONFIG2_SIGNATURE)

// ---- service and children -------------------------------------------------

struct IP4_NIC_SERVICE {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  INTN State;
  LIST_ENTRY ChildList;
  UINTN ChildCount;
  LIST_ENTRY InterfaceList;
  IP4_LINK_INTERFACE *DefaultIf;
  IP4_ROUTE_SET *DefaultRoutes;
  IP4_ASSEMBLE_TABLE Assemble;  // the fragment buckets
  IP4_IGMP_STATE Igmp;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpSettings;
  EFI_SIMPLE_NETWORK_MODE LinkMode;
  EFI_EVENT TickTimer;
  EFI_EVENT MediaTimer;
  EFI_EVENT DhcpRestartEvent;
  BOOLEAN Replacing;
  BOOLEAN LinkUp;
  IP4_CONFIG2_STATE Config2;
  CHAR16 *MacText;
  UINT32 Mtu;
  UINT32 SavedMtu;
  BOOLEAN InputDeferred;  // a new receive is posted once the current input ends
};

#define IP4_SERVICE_FROM_BINDING(This) CR (This, IP4_NIC_SERVICE, ServiceBinding, IP4_SERVICE_SIGNATURE)
#define IP4_SERVICE_FROM_CONFIG2_STATE(State) CR (State, IP4_NIC_SERVICE, Config2, IP4_SERVICE_SIGNATURE)

struct IP4_CHILD_INSTANCE {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Ip4Proto;
  EFI_HANDLE Handle;
  INTN State;
  BOOLEAN Destroying;
  IP4_NIC_SERVICE *Service;
  LIST_ENTRY ChildLink;
  NET_KEY_MAP ReceiveTokens;
  NET_KEY_MAP TransmitTokens;
  LIST_ENTRY PendingPackets;
  UINTN PendingCount;
  LIST_ENTRY HandedUp;
  TPL_LOCK HandUpLock;
  IP4_LINK_INTERFACE *Interface;
  LIST_ENTRY InterfaceLink;
  IP4_ROUTE_SET *OwnRoutes;
  EFI_IP4_ROUTE_TABLE *ModeRoutes;
  UINT32 ModeRouteCount;
  EFI_IPv4_ADDRESS *Groups;
  UINT32 GroupCount;
  EFI_IP4_CONFIG_DATA Settings;
};

#define IP4_INSTANCE_FROM_PROTOCOL(This) CR (This, IP4_CHILD_INSTANCE, Ip4Proto, IP4_INSTANCE_SIGNATURE)
#define IP4_INSTANCE_FROM_CHILD_LINK(Node) CR (Node, IP4_CHILD_INSTANCE, ChildLink, IP4_INSTANCE_SIGNATURE)
#define IP4_INSTANCE_FROM_INTERFACE_LINK(Node) CR (Node, IP4_CHILD_INSTANCE, InterfaceLink, IP4_INSTANCE_SIGNATURE)

// One transmit token accepted by Transmit.
struct IP4_TRANSMIT_WRAP {
  IP4_CHILD_INSTANCE *Instance;
  EFI_IP4_COMPLETION_TOKEN *Token;
  EFI_EVENT IpSecRecycleEvent;
  NET_PACKET *Packet;
  BOOLEAN Sent;
  INTN Life;
};

// One packet handed to a receive token.
struct IP4_RECEIVE_WRAP {
  LIST_ENTRY Link;  // in the child's HandedUp
  IP4_CHILD_INSTANCE *Instance;
  NET_PACKET *Packet;
  EFI_IP4_RECEIVE_DATA RxData;  // its fragment table runs on past the record
};

// ---- link frames -------------------------------------------------------------

// A frame's completion: (instance or none, packet, status, link flags,
// context).
typedef VOID (*IP4_FRAME_CALLBACK) (IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet, EFI_STATUS Status,
                                    UINT32 LinkFlags, VOID *Context);

struct IP4_LINK_TX_FRAME {
  UINT32 Signature;
  LIST_ENTRY Link;
  IP4_LINK_INTERFACE *Interface;
  IP4_NIC_SERVICE *Service;
  IP4_CHILD_INSTANCE *Instance;
  IP4_FRAME_CALLBACK Done;
  NET_PACKET *Packet;
  VOID *Context;
  EFI_MAC_ADDRESS DstMac;
  EFI_MAC_ADDRESS SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;  // the fragment table runs on past the record
};

#define IP4_FRAME_FROM_LINK(Node) CR (Node, IP4_LINK_TX_FRAME, Link, IP4_FRAME_TX_SIGNATURE)

struct IP4_LINK_RX_REQUEST {
  UINT32 Signature;
  IP4_LINK_INTERFACE *Interface;
  IP4_CHILD_INSTANCE *Instance;
  IP4_FRAME_CALLBACK Done;
  VOID *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
};

struct IP4_ARP_WAIT_QUEUE {
  UINT32 Signature;
  LIST_ENTRY Link;  // in ArpQues
  LIST_ENTRY Frames;
  UINTN FrameCount;
  IP4_LINK_INTERFACE *Interface;
  EFI_EVENT Resolved;
  UINT32 Address;  // network order, as ARP takes it
  EFI_MAC_ADDRESS Mac;
};

#define IP4_ARP_QUEUE_FROM_LINK(Node) CR (Node, IP4_ARP_WAIT_QUEUE, Link, IP4_FRAME_ARP_SIGNATURE)

// Which frames a cancellation takes.
typedef BOOLEAN (*IP4_FRAME_FILTER) (IP4_LINK_TX_FRAME *Frame, VOID *Context);
BOOLEAN Ip4FrameOfInstance (IP4_LINK_TX_FRAME *Frame, VOID *Context);
BOOLEAN Ip4FrameOfPacket (IP4_LINK_TX_FRAME *Frame, VOID *Context);

// ---- link interfaces (ip4_link.cpp) ----------------------------------------

IP4_LINK_INTERFACE *Ip4InterfaceCreate (EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image);
EFI_STATUS Ip4InterfaceSetAddress (IP4_LINK_INTERFACE *Interface, UINT32 Address, UINT32 Mask);
// Drops one reference; the instance's frames are cancelled first.  The last
// reference cancels everything, runs the deferred completions and frees it.
EFI_STATUS Ip4InterfaceRelease (IP4_LINK_INTERFACE *Interface, IP4_CHILD_INSTANCE *Instance);
EFI_STATUS Ip4InterfaceReceive (IP4_LINK_INTERFACE *Interface, IP4_FRAME_CALLBACK CallBack, VOID *Context);
VOID Ip4InterfaceCancelReceive (IP4_LINK_INTERFACE *Interface);
VOID Ip4InterfaceCancelFrames (IP4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus, IP4_FRAME_FILTER Filter,
                               VOID *Context);
EFI_STATUS Ip4LinkSendFrame (IP4_LINK_INTERFACE *Interface, IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet,
                             UINT32 NextHop, IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service);

// The output path: picks the interface and next hop, numbers, fragments
// and sends.  Head gives protocol, addresses, TTL, TOS and the fragment
// flags (host order).  The packet belongs to the output path from here:
// CallBack runs once the first fragment is done.
EFI_STATUS Ip4SendDatagram (IP4_NIC_SERVICE *Service, IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet,
                            IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen, UINT32 Gateway,
                            IP4_FRAME_CALLBACK CallBack, VOID *Context);

// The completion that releases a packet of the driver itself.
VOID Ip4SysPacketSent (IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet, EFI_STATUS Status, UINT32 LinkFlags,
                       VOID *Context);

// The next IPv4 identification (16 bits, one counter per image).
UINT16 Ip4NextIdentification (VOID);
VOID Ip4SeedIdentification (UINT32 Seed);

// ---- input (ip4_dispatch.cpp) ------------------------------------------------

// The receive callback of every interface request.
VOID Ip4InputFrame (IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                    VOID *Context);
EFI_STATUS Ip4DispatchToChildren (IP4_NIC_SERVICE *Service, const IP4_HEAD *Head, NET_PACKET *Packet,
                                  const UINT8 *Option, UINT32 OptLen);
EFI_STATUS Ip4ChildDeliver (IP4_CHILD_INSTANCE *Instance);
EFI_STATUS Ip4IgmpJoin (IP4_CHILD_INSTANCE *Instance, UINT32 Address);
EFI_STATUS Ip4IgmpLeave (IP4_CHILD_INSTANCE *Instance, UINT32 Address);
EFI_STATUS Ip4IgmpSendMessage (IP4_NIC_SERVICE *Service, UINT32 Dst, UINT8 Type, UINT32 Group);
EFI_STATUS Ip4IgmpSendReport (IP4_NIC_SERVICE *Service, UINT32 Group);
// Creates the all-systems group and joins its MAC (service start).
EFI_STATUS Ip4IgmpStart (IP4_NIC_SERVICE *Service);
VOID Ip4IgmpClean (IP4_NIC_SERVICE *Service);
// One second for IGMP: due reports go out.
VOID Ip4IgmpServiceTick (IP4_NIC_SERVICE *Service);

// ---- instances (ip4_instance.cpp) ----------------------------------------------

VOID Ip4InitChild (IP4_NIC_SERVICE *Service, IP4_CHILD_INSTANCE *Instance);
EFI_STATUS Ip4CleanChild (IP4_CHILD_INSTANCE *Instance);
EFI_STATUS Ip4CancelTokens (IP4_CHILD_INSTANCE *Instance, EFI_IP4_COMPLETION_TOKEN *Token);
// One second for a child: pending packets and transmit tokens age.
VOID Ip4ChildTick (IP4_CHILD_INSTANCE *Instance);
// Brings the MNP promiscuous setting in line with the children.
EFI_STATUS Ip4ServiceConfigMnp (IP4_NIC_SERVICE *Service);

// ---- configuration (ip4_config2.cpp) -------------------------------------------

EFI_STATUS Ip4Config2Init (IP4_CONFIG2_STATE *State, IP4_NIC_SERVICE *Service);
VOID Ip4Config2Clean (IP4_CONFIG2_STATE *State);
EFI_STATUS Ip4StoredConfigRead (const CHAR16 *MacText, IP4_CONFIG2_STATE *State);
EFI_STATUS Ip4StoredConfigWrite (const CHAR16 *MacText, IP4_CONFIG2_STATE *State);
EFI_STATUS Ip4SetDefaultAddress (IP4_NIC_SERVICE *Service, UINT32 Address, UINT32 Mask);
// Builds a new default interface and route table in place of the old ones
// and starts reception on it.
EFI_STATUS Ip4RebuildDefaultInterface (IP4_NIC_SERVICE *Service);
// Runs one DHCPv4 exchange for the NIC (nothing while the service is past
// unstarted or a DHCPv4 child exists); UNSUPPORTED, with a notify left to
// start later, while no DHCPv4 service is there.
EFI_STATUS Ip4DhcpStart (IP4_CONFIG2_STATE *State);
// Destroys the DHCPv4 child and its completion event, if any.
VOID Ip4DhcpRelease (IP4_CONFIG2_STATE *State);
// The deferred restart after the media came back under the DHCP policy.
VOID EFIAPI Ip4DhcpRestart (VOID *Context);
// The station-address test: 0.0.0.0/0, or a contiguous mask with a usable
// class A, B or C host.
BOOLEAN Ip4StationAddressValid (UINT32 Address, UINT32 Mask);

// ---- driver (ip4_driver.cpp) -----------------------------------------------------

extern EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding;
extern const EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;
extern const EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2;

// The image entry of the driver.
extern "C" EFI_STATUS EFIAPI Ip4DriverEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Host-order helpers for network-order addresses.
inline UINT32 Ip4FromNet (const EFI_IPv4_ADDRESS &Address) {
  return ((UINT32) Address.Addr[0] << 24) | ((UINT32) Address.Addr[1] << 16) | ((UINT32) Address.Addr[2] << 8) |
         Address.Addr[3];
}
inline EFI_IPv4_ADDRESS Ip4ToNet (UINT32 Address) {
  EFI_IPv4_ADDRESS Out;
  Out.Addr[0] = (UINT8) (Address >> 24);
  Out.Addr[1] = (UINT8) (Address >> 16);
  Out.Addr[2] = (UINT8) (Address >> 8);
  Out.Addr[3] = (UINT8) Address;
  return Out;
}
