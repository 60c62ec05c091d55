// Block devices: the media record and the block I/O protocol.
#pragma once

#include "uefi/uefi.h"

// Lays out how a block device is described and driven. A caller follows the protocol's Media
// pointer to learn the block size, buffer alignment and current MediaId, then passes that id with
// each read or write.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001F

#pragma pack(push, 1)
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  // Fills offsets 9 to 11, so that BlockSize lands on 12 although the struct is packed.
  UINT8 Pad1[3];
  UINT32 BlockSize;
  UINT32 IoAlign;
  UINT32 Pad2;
  // The address of the last block, not a count: a device with LastBlock 99 has 100 blocks.
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
#pragma pack(pop)
static_assert (sizeof (EFI_BLOCK_IO_MEDIA) == 48);
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL;
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET) (EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ) (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                             UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE) (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                              UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH) (EFI_BLOCK_IO_PROTOCOL *This);

#pragma pack(push, 1)
struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
#pragma pack(pop)
static_assert (sizeof (EFI_BLOCK_IO_PROTOCOL) == 48);
