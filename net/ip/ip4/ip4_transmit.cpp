// Transmit token checks.
#include "net/ip/ip4/ip4_transmit.h"

#include "net/ip/ip4/ip4_option.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_address.h"

namespace {

// Decides whether a transmit token can become a datagram, and how long its header will be. The
// size and fragment checks come first for all tokens; then the path splits, with raw data checked
// by the header it carries and other data by its options, override addresses and computed header
// length. The first failed check returns, and HeadLen is written only on success. Addresses are
// turned into host order first, so that they can be compared with the context's address and mask.
UINT32 HostOf (const EFI_IPv4_ADDRESS &Address) {
  const UINT8 *A = Address.Addr;
  return ((UINT32) A[0] << 24) | ((UINT32) A[1] << 16) | ((UINT32) A[2] << 8) | A[3];
}

BOOLEAN IsBroadcastOf (const IP4_TRANSMIT_CONTEXT *Context, UINT32 Address) {
  return (Address == 0xFFFFFFFF) || ((Context->SubnetMask < 0xFFFFFFFE) && (Address == (Context->Address | ~Context->SubnetMask)));
}

}  // namespace

EFI_STATUS Ip4TransmitCheck (const IP4_TRANSMIT_CONTEXT *Context, const EFI_IP4_TRANSMIT_DATA *TxData, UINT32 *HeadLen) {
  NET_CHECK ((Context != NULL) && (Context->Config != NULL) && (HeadLen != NULL), return EFI_INVALID_PARAMETER);
  if (TxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((TxData->TotalDataLength == 0) || (TxData->FragmentCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Bounding the total here also keeps the 32-bit additions further down from wrapping.
  if (TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // 64 bits, so that fragment lengths can't wrap round to the declared total.
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    const EFI_IP4_FRAGMENT_DATA &Fragment = TxData->FragmentTable[Index];
    if ((Fragment.FragmentBuffer == NULL) || (Fragment.FragmentLength == 0)) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += Fragment.FragmentLength;
  }
  if (Sum != TxData->TotalDataLength) {
    return EFI_INVALID_PARAMETER;
  }

  const EFI_IP4_CONFIG_DATA *Config = Context->Config;
  if (Config->RawData) {
    // The header rides in the first fragment and must lie inside it.
    const EFI_IP4_FRAGMENT_DATA &First = TxData->FragmentTable[0];
    // Must come before the cast below, so that the header fields read lie inside the fragment.
    if (First.FragmentLength < IP4_MIN_HEADLEN) {
      return EFI_INVALID_PARAMETER;
    }
    const EFI_IP4_HEADER *Header = (const EFI_IP4_HEADER *) First.FragmentBuffer;
    // The field counts 4-byte words: 15 means 60 bytes, too many for a first fragment of 25.
    UINT32 Length = (UINT32) Header->HeaderLength * 4;
    if ((Length < IP4_MIN_HEADLEN) || (Length > First.FragmentLength)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Header->Fragmentation.Get () & IP4_HEAD_DF_MASK) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The total includes the caller's header here, and it is compared whole.
    if (TxData->TotalDataLength > Context->Mtu) {
      return EFI_BAD_BUFFER_SIZE;
    }
    *HeadLen = Length;
    return EFI_SUCCESS;
  }

  if ((TxData->OptionsLength > IP4_MAX_OPTLEN) || ((TxData->OptionsLength > 0) && (TxData->OptionsBuffer == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((TxData->OptionsLength > 0) &&
      !Ip4OptionsValid ((const UINT8 *) TxData->OptionsBuffer, TxData->OptionsLength, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  // An override replaces the configured flag in both directions, so it can also turn it off.
  BOOLEAN DontFragment = Config->DoNotFragment;
  if (TxData->OverrideData != NULL) {
    UINT32 Source = HostOf (TxData->OverrideData->SourceAddress);
    UINT32 Gateway = HostOf (TxData->OverrideData->GatewayAddress);
    if ((NetIp4Class (Source) > NET_IP4_CLASS_C) || IsBroadcastOf (Context, Source)) {
      return EFI_INVALID_PARAMETER;
    }
    // A zero gateway skips these checks; any other must be a unicast address on the interface's
    // subnet.
    if ((Gateway != 0) &&
        ((NetIp4Class (Gateway) > NET_IP4_CLASS_C) ||
         ((Gateway & Context->SubnetMask) != (Context->Address & Context->SubnetMask)) ||
         IsBroadcastOf (Context, Gateway))) {
      return EFI_INVALID_PARAMETER;
    }
    DontFragment = TxData->OverrideData->DoNotFragment;
  }
  // Padded to whole words, as the header length counts those: 7 bytes of options take 8.
  UINT32 Options = (TxData->OptionsLength + 3) & ~3u;
  UINT32 Length = IP4_MIN_HEADLEN + Options;
  // 65515 bytes with a 20-byte header make 65535 and pass; 65516 are refused.
  if ((Length > IP4_MAX_HEADLEN) || (Length + TxData->TotalDataLength > IP4_MAX_PACKET_SIZE)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The fixed 20 bytes don't count against Mtu but the options do: at 1480, 1472 + 8 passes and
  // 1473 + 8 doesn't.
  if (DontFragment && ((UINT64) TxData->TotalDataLength + Options > Context->Mtu)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *HeadLen = Length;
  return EFI_SUCCESS;
}
