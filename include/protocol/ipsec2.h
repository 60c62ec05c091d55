// The IP security protocol (version 2) that the IP drivers call for every
// datagram while it is installed: ProcessExt looks a datagram up in the
// security policy and may pass it, refuse it, or hand back a new fragment
// table (an outbound datagram encrypted, an inbound one decrypted, a tunnel
// taken off) together with an event to signal once those buffers are no
// longer used.  DisabledFlag turns the processing off without uninstalling.
#pragma once

#include "uefi/types.h"

inline constexpr EFI_GUID gEfiIpSec2ProtocolGuid = {0xA3979E64, 0xACE8, 0x4DDC, {0xBC, 0x07, 0x4D, 0x66, 0xB8, 0xFD, 0x09, 0x77}};

struct EFI_IPSEC2_PROTOCOL;

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert (sizeof (EFI_IPSEC_FRAGMENT_DATA) == 16);
static_assert (OFFSET_OF (EFI_IPSEC_FRAGMENT_DATA, FragmentBuffer) == 8);

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 {
  EfiIPsecInBound = 0,
  EfiIPsecOutBound = 1,
};
static_assert (sizeof (EFI_IPSEC_TRAFFIC_DIR) == 4);

// IpHead is the IP header in network order (IPv4: options follow in
// OptionsBuffer); LastHead points at its protocol (next header) byte.  On
// return the table and count may name new buffers, owned by the protocol
// until RecycleSignal is signalled.
typedef EFI_STATUS (EFIAPI *EFI_IPSEC_PROCESSEXT) (EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                    VOID *IpHead, UINT8 *LastHead, VOID **OptionsBuffer,
                                                    UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                                    UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                                    EFI_EVENT *RecycleSignal);

// The same processing for a whole packet in one buffer.
typedef EFI_STATUS (EFIAPI *EFI_IPSEC_PROCESS) (EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                 VOID *IpHead, UINT8 *LastHead, VOID **OptionsBuffer,
                                                 UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                                 UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                                 EFI_EVENT *RecycleSignal);

struct EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  EFI_IPSEC_PROCESS Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
static_assert (OFFSET_OF (EFI_IPSEC2_PROTOCOL, DisabledEvent) == 16);
static_assert (OFFSET_OF (EFI_IPSEC2_PROTOCOL, DisabledFlag) == 24);
