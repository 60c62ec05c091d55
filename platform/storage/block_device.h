// Disk-image files as block devices: the whole medium on one handle (SATA,
// NVMe, USB mass storage or CD-ROM device path), and one child handle per
// GPT partition found on it with its hard-drive node, partition information
// and a block I/O limited to the partition.  On a CD the children are the
// boot images of its El Torito catalogue, with CD-ROM nodes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/block_io.h"
#include "protocol/partition_info.h"
#include "protocol/usb_io.h"

namespace storage {

enum class Attachment { Sata, Nvme, Usb, CdRom };

class BlockDevice;

// The block I/O of the medium or of one partition.
struct BlockIoInstance {
  alignas (8) EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  BlockDevice *Owner = nullptr;
  uint64_t FirstLba = 0;  // of the medium
};

struct Partition {
  unsigned Number = 0;  // GPT: from 1, the entry's place in the table; CD: the boot entry
  EFI_GUID Type{};
  EFI_GUID Unique{};
  uint64_t StartLba = 0;
  uint64_t EndLba = 0;
  std::vector<uint8_t> Path;  // the medium's path with the HD node
  EFI_HANDLE Handle = nullptr;
  std::unique_ptr<BlockIoInstance> Io;
  alignas (8) EFI_PARTITION_INFO_PROTOCOL Info{};
};

class BlockDevice {
 public:
  // Image is a host file; Port picks the SATA port, NVMe namespace or USB
  // port.  A CD-ROM has 2048-byte blocks and is removable, as is USB.
  BlockDevice (std::string Image, Attachment Kind, unsigned Port = 0, bool ReadOnly = false);
  ~BlockDevice ();
  BlockDevice (const BlockDevice &) = delete;
  BlockDevice &operator= (const BlockDevice &) = delete;

  // Installs the medium and its partitions.  A table that cannot be read
  // leaves the medium without partitions.
  EFI_STATUS Install (dxe::Firmware &Fw);
  EFI_HANDLE Handle () const { return DeviceHandle; }
  const std::vector<uint8_t> &DevicePath () const { return Path; }
  std::vector<Partition> &Partitions () { return Parts; }

  // The USB interface's subclass (6 SCSI, 4 UFI floppy, 2 ATAPI CD).
  uint8_t UsbSubClass = 6;
  // Host side of the block I/O members.
  EFI_STATUS Read (BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer);
  EFI_STATUS Write (BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer);
  uint32_t BlockSize;

  // The USB interface with the way back to its device.
  struct UsbInterface {
    alignas (8) EFI_USB_IO_PROTOCOL Protocol{};
    BlockDevice *Owner = nullptr;
  };

 private:
  void ReadPartitionTable ();
  void ReadBootCatalogue ();
  Partition &ChildAdd (unsigned Number, const std::string &Node, uint64_t StartLba, uint64_t EndLba);
  std::vector<uint8_t> GptEntriesRead (uint64_t Lba, uint32_t *EntryCount, uint32_t *EntrySize) const;
  EFI_STATUS Check (const BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer,
                    bool Writing, off_t *Offset) const;

  std::string Image;
  Attachment Kind;
  bool ReadOnly;
  int Fd = -1;
  uint64_t Blocks = 0;
  std::vector<uint8_t> Path;
  EFI_HANDLE DeviceHandle = nullptr;
  BlockIoInstance Whole;
  std::vector<Partition> Parts;
  UsbInterface UsbIo;
  uint64_t InstalledIn = 0;
};

}  // namespace storage
