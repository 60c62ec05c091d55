// The decompress protocol: sizes and decoding of a stream in the UEFI
// compression format (two little-endian words, compressed and original size,
// then the bit stream).  Its GUID is gEfiDecompressProtocolGuid.
#pragma once

#include "uefi/guids.h"
#include "uefi/types.h"

struct EFI_DECOMPRESS_PROTOCOL;

// Reports the original size of the stream at Source and the scratch size
// Decompress needs.  EFI_INVALID_PARAMETER when the sizes cannot be read from
// the stream (too short, or the declared compressed size runs past SourceSize).
typedef EFI_STATUS (EFIAPI *EFI_DECOMPRESS_GET_INFO) (EFI_DECOMPRESS_PROTOCOL *This, const VOID *Source,
                                                     UINT32 SourceSize, UINT32 *DestinationSize,
                                                     UINT32 *ScratchSize);

// Decodes the stream into Destination, using Scratch as working storage.
// EFI_INVALID_PARAMETER when the stream is corrupt or a buffer is too small.
typedef EFI_STATUS (EFIAPI *EFI_DECOMPRESS_DECOMPRESS) (EFI_DECOMPRESS_PROTOCOL *This, const VOID *Source,
                                                       UINT32 SourceSize, VOID *Destination,
                                                       UINT32 DestinationSize, VOID *Scratch,
                                                       UINT32 ScratchSize);

#pragma pack(push, 1)
struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DECOMPRESS_PROTOCOL) == 16);
static_assert (OFFSET_OF (EFI_DECOMPRESS_PROTOCOL, Decompress) == 8);
