// The DHCPv6 client protocol of the UEFI network stack and its service
// binding: a child configured with an IA descriptor runs the stateful
// exchange (Start), or asks for configuration alone (InfoRequest), and
// parses option lists out of packets.  Option codes and lengths in packets
// are in network order.
#pragma once

#include "protocol/service_binding.h"
#include "uefi/types.h"

// Describes the binary interface of a DHCPv6 child, from configuration through the lease to its
// release. Configure takes the IA descriptor and the completion event, Start uses both, and
// GetModeData reports the resulting IA with its addresses. Unlike the DHCPv4 interface, Start has
// no event parameter, so the choice between waiting and being signalled is made at Configure. Only
// the option and packet types are byte-packed; the others rely on natural alignment.
inline constexpr EFI_GUID gEfiDhcp6ServiceBindingProtocolGuid = {0x9FB9A8A1, 0x2F4A, 0x43A6, {0x88, 0x9C, 0xD0, 0xF7, 0xB6, 0xC4, 0x7A, 0xD5}};
inline constexpr EFI_GUID gEfiDhcp6ProtocolGuid = {0x87C8BAD7, 0x0595, 0x4053, {0x82, 0x97, 0xDE, 0xDE, 0x39, 0x5F, 0x5D, 0x5B}};

enum EFI_DHCP6_STATE : UINT32 {
  Dhcp6Init = 0,
  Dhcp6Selecting,
  Dhcp6Requesting,
  Dhcp6Declining,
  Dhcp6Confirming,
  Dhcp6Releasing,
  Dhcp6Bound,
  Dhcp6Renewing,
  Dhcp6Rebinding,
};

enum EFI_DHCP6_EVENT : UINT32 {
  Dhcp6SendSolicit = 0,
  Dhcp6RcvdAdvertise,
  Dhcp6SelectAdvertise,
  Dhcp6SendRequest,
  Dhcp6RcvdReply,
  Dhcp6RcvdReconfigure,
  Dhcp6SendDecline,
  Dhcp6SendConfirm,
  Dhcp6SendRelease,
  Dhcp6EnterRenewing,
  Dhcp6EnterRebinding,
};

// These equal the DHCPv6 option codes of the two IA kinds, non-temporary and temporary addresses,
// and go in the descriptor's Type in host order.
#define EFI_DHCP6_IA_TYPE_NA 3
#define EFI_DHCP6_IA_TYPE_TA 4

#pragma pack(push, 1)
// Swap both fields before use: a length of 4 is stored as 00 04 and reads as 0x0400 on a
// little-endian machine. The next option starts 4 + OpLen bytes on, with no alignment.
struct EFI_DHCP6_PACKET_OPTION {
  UINT16 OpCode;  // network order
  UINT16 OpLen;   // network order
  UINT8 Data[1];
};
static_assert (OFFSET_OF (EFI_DHCP6_PACKET_OPTION, Data) == 4);

// Options start at 8 + 4 = 12 in the record, and a message without options has Length 4.
struct EFI_DHCP6_PACKET {
  UINT32 Size;    // bytes of the buffer
  UINT32 Length;  // bytes of the message in it
  struct {
    UINT8 MessageType;
    UINT8 TransactionId[3];
    UINT8 Option[1];
  } Dhcp6;
};
static_assert (OFFSET_OF (EFI_DHCP6_PACKET, Dhcp6) == 8);
#pragma pack(pop)

// Duid[1] begins a run of Length bytes at offset 2. Since sizeof is 4 through tail padding,
// compute the size as 2 + Length.
struct EFI_DHCP6_DUID {
  UINT16 Length;
  UINT8 Duid[1];
};

struct EFI_DHCP6_RETRANSMISSION {
  UINT32 Irt;  // initial retransmission time, seconds
  UINT32 Mrc;  // maximum retransmission count
  UINT32 Mrt;  // maximum retransmission time, seconds
  UINT32 Mrd;  // maximum retransmission duration, seconds
};

struct EFI_DHCP6_IA_ADDRESS {
  EFI_IPv6_ADDRESS IpAddress;
  UINT32 PreferredLifetime;
  UINT32 ValidLifetime;
};
static_assert (sizeof (EFI_DHCP6_IA_ADDRESS) == 24);

struct EFI_DHCP6_IA_DESCRIPTOR {
  UINT16 Type;
  UINT32 IaId;
};
static_assert (sizeof (EFI_DHCP6_IA_DESCRIPTOR) == 8);

// Variable in size: IaAddressCount entries of 24 bytes start at offset 28, so three addresses end
// at 28 + 3 * 24 = 100. Plain sizeof covers one entry.
struct EFI_DHCP6_IA {
  EFI_DHCP6_IA_DESCRIPTOR Descriptor;
  EFI_DHCP6_STATE State;
  EFI_DHCP6_PACKET *ReplyPacket;
  UINT32 IaAddressCount;
  EFI_DHCP6_IA_ADDRESS IaAddress[1];
};
static_assert (OFFSET_OF (EFI_DHCP6_IA, ReplyPacket) == 16);
static_assert (OFFSET_OF (EFI_DHCP6_IA, IaAddress) == 28);

struct EFI_DHCP6_MODE_DATA {
  EFI_DHCP6_DUID *ClientId;
  EFI_DHCP6_IA *Ia;
};

struct EFI_DHCP6_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_DHCP6_CALLBACK) (EFI_DHCP6_PROTOCOL *This, VOID *Context, EFI_DHCP6_STATE CurrentState,
                                                 EFI_DHCP6_EVENT Dhcp6Event, EFI_DHCP6_PACKET *Packet,
                                                 EFI_DHCP6_PACKET **NewPacket);
typedef EFI_STATUS (EFIAPI *EFI_DHCP6_INFO_CALLBACK) (EFI_DHCP6_PROTOCOL *This, VOID *Context,
                                                      EFI_DHCP6_PACKET *Packet);

struct EFI_DHCP6_CONFIG_DATA {
  EFI_DHCP6_CALLBACK Dhcp6Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP6_PACKET_OPTION **OptionList;
  EFI_DHCP6_IA_DESCRIPTOR IaDescriptor;
  // With NULL here Start blocks until the exchange ends; otherwise it returns and the event is
  // signalled when the IA changes.
  EFI_EVENT IaInfoEvent;
  BOOLEAN ReconfigureAccept;
  BOOLEAN RapidCommit;
  EFI_DHCP6_RETRANSMISSION *SolicitRetransmission;
};
static_assert (OFFSET_OF (EFI_DHCP6_CONFIG_DATA, IaDescriptor) == 32);
static_assert (OFFSET_OF (EFI_DHCP6_CONFIG_DATA, SolicitRetransmission) == 56);

struct EFI_DHCP6_PROTOCOL {
  EFI_STATUS (EFIAPI *GetModeData) (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_MODE_DATA *Dhcp6ModeData,
                                    EFI_DHCP6_CONFIG_DATA *Dhcp6ConfigData);
  EFI_STATUS (EFIAPI *Configure) (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_CONFIG_DATA *Dhcp6CfgData);
  EFI_STATUS (EFIAPI *Start) (EFI_DHCP6_PROTOCOL *This);
  // TimeoutEvent makes the same choice for this call: NULL waits, an event lets it return at once.
  // The reply reaches the caller only through ReplyCallback, so what is needed from the packet
  // should be copied there.
  EFI_STATUS (EFIAPI *InfoRequest) (EFI_DHCP6_PROTOCOL *This, BOOLEAN SendClientId,
                                    EFI_DHCP6_PACKET_OPTION *OptionRequest, UINT32 OptionCount,
                                    EFI_DHCP6_PACKET_OPTION *OptionList[], EFI_DHCP6_RETRANSMISSION *Retransmission,
                                    EFI_EVENT TimeoutEvent, EFI_DHCP6_INFO_CALLBACK ReplyCallback,
                                    VOID *CallbackContext);
  EFI_STATUS (EFIAPI *RenewRebind) (EFI_DHCP6_PROTOCOL *This, BOOLEAN RebindRequest);
  EFI_STATUS (EFIAPI *Decline) (EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount, EFI_IPv6_ADDRESS *Addresses);
  // An AddressCount of 0 releases every address of the IA, whereas Decline needs at least one
  // address.
  EFI_STATUS (EFIAPI *Release) (EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount, EFI_IPv6_ADDRESS *Addresses);
  EFI_STATUS (EFIAPI *Stop) (EFI_DHCP6_PROTOCOL *This);
  // Follows the count-then-fill pattern: a too small *OptionCount is replaced by the needed one.
  // The entries point into Packet.
  EFI_STATUS (EFIAPI *Parse) (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_PACKET *Packet, UINT32 *OptionCount,
                              EFI_DHCP6_PACKET_OPTION *PacketOptionList[]);
};
