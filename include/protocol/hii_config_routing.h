// The configuration-routing protocol: configuration strings routed to the
// configuration-access protocol of the driver their PATH= names, and the
// conversions between <ConfigResp> strings and byte blocks.
#pragma once

#include "protocol/device_path.h"
#include "protocol/hii_package.h"

// Moves settings between callers and drivers as text, and converts that text to and from flat byte
// blocks. ExtractConfig and RouteConfig pass strings on to drivers; a driver that keeps its
// settings in one structure can then use BlockToConfig to answer an extraction and ConfigToBlock
// to apply a routed string.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HII_EXTRACT_CONFIG) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                     const EFI_STRING Request, EFI_STRING *Progress,
                                                     EFI_STRING *Results);
// Takes no request, hence no Progress: the result covers the whole system.
typedef EFI_STATUS (EFIAPI *EFI_HII_EXPORT_CONFIG) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_ROUTE_CONFIG) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const EFI_STRING Configuration, EFI_STRING *Progress);
// ConfigRequest selects bytes by offset and width: OFFSET=4&WIDTH=2 takes bytes 4 and 5, so
// BlockSize must be at least 6.
typedef EFI_STATUS (EFIAPI *EFI_HII_BLOCK_TO_CONFIG) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                      const EFI_STRING ConfigRequest, const UINT8 *Block,
                                                      const UINTN BlockSize, EFI_STRING *Config,
                                                      EFI_STRING *Progress);
// BlockSize is read and written, unlike in BlockToConfig. A string may name only some offsets, so
// fill Block with the current settings first.
typedef EFI_STATUS (EFIAPI *EFI_HII_CONFIG_TO_BLOCK) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                      const EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                      EFI_STRING *Progress);
// A NULL Guid, Name or DevicePath matches everything. AltCfgId is a pointer so that id 0 differs
// from no id.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_ALT_CFG) (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                                                  const EFI_STRING Name,
                                                  const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert (sizeof (EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
// Four 8-byte pointers come before this member; the size check alone would miss a reordering.
static_assert (OFFSET_OF (EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32);
