// Disk-image block devices and their GPT partitions.
#include "platform/storage/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/dxe/device_path_text.h"
#include "uefi/guids.h"

namespace storage {

namespace {

// Serves UEFI block reads and writes from a host image file, through one Block I/O instance for
// the whole medium and one for each partition or bootable CD image found on it. A protocol call is
// cast back to its instance and passed to the owning device, where one shared check turns the
// instance's block number into a file offset. The constructor opens the image and fills in the
// whole-medium instance. Install then publishes it, reads the GPT or the boot catalogue, and
// publishes the children. The destructor withdraws them before it closes the file.
constexpr EFI_GUID kEspType = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

// The cast works only while Protocol is the first member of BlockIoInstance.
BlockIoInstance *InstanceOf (EFI_BLOCK_IO_PROTOCOL *This) { return (BlockIoInstance *) This; }

EFI_STATUS EFIAPI IoReset (EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI IoRead (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  BlockIoInstance *Io = InstanceOf (This);
  return Io->Owner->Read (*Io, MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI IoWrite (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  BlockIoInstance *Io = InstanceOf (This);
  return Io->Owner->Write (*Io, MediaId, Lba, Size, Buffer);
}
// IoWrite hands its data to pwrite before it returns, so this code holds no pending blocks to
// flush.
EFI_STATUS EFIAPI IoFlush (EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI UsbInterfaceGet (EFI_USB_IO_PROTOCOL *This, USB_INTERFACE_DESCRIPTOR *Descriptor);

// The text takes 36 characters and a terminator. Data1 to Data3 print as integers, Data4 byte by
// byte in memory order.
std::string GuidText (const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf (Buffer, sizeof (Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

// Sata and CdRom yield the same text for the same port, so a disk and a CD need different ports to
// have distinct paths.
std::string DefaultPathText (Attachment Kind, unsigned Port) {
  char Buffer[128];
  switch (Kind) {
    case Attachment::Sata:
      std::snprintf (Buffer, sizeof (Buffer), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x%X,0xFFFF,0x0)", Port);
      break;
    case Attachment::Nvme:
      // NVMe namespace numbers start at 1, so port 0 becomes NVMe(0x1,...).
      std::snprintf (Buffer, sizeof (Buffer), "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x%X,00-00-00-00-00-00-00-00)", Port + 1);
      break;
    case Attachment::Usb:
      std::snprintf (Buffer, sizeof (Buffer), "PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x%X,0x0)", Port);
      break;
    case Attachment::CdRom:
      std::snprintf (Buffer, sizeof (Buffer), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x%X,0xFFFF,0x0)", Port);
      break;
  }
  return Buffer;
}

// Builds a little-endian value from the last byte down, whatever the host's byte order or the
// pointer's alignment: bytes 34 12 give 0x12, then 0x1234.
template <typename T>
T Le (const uint8_t *Bytes) {
  T Value = 0;
  for (size_t Index = sizeof (T); Index != 0; Index--) {
    Value = (T) ((Value << 8) | Bytes[Index - 1]);
  }
  return Value;
}

}  // namespace

// A failed open is not reported here. The object still exists with MediaPresent false, and
// transfers then end in EFI_NO_MEDIA.
BlockDevice::BlockDevice (std::string Image, Attachment Kind, unsigned Port, bool ReadOnly)
    : BlockSize (Kind == Attachment::CdRom ? 2048 : 512), Image (std::move (Image)), Kind (Kind),
      ReadOnly (ReadOnly || Kind == Attachment::CdRom) {
  // The parameter Image has already been moved from, so the name must come from the member. The
  // ReadOnly member, unlike the parameter, is also set for every CD.
  Fd = open (this->Image.c_str (), this->ReadOnly ? O_RDONLY : O_RDWR);
  struct stat St {};
  if (Fd >= 0 && fstat (Fd, &St) == 0) {
    // A trailing partial block is dropped: 1300 bytes in 512-byte blocks count as 2.
    Blocks = (uint64_t) St.st_size / BlockSize;
  }
  Path = *dxe::PathFromText (DefaultPathText (Kind, Port));
  Whole.Owner = this;
  Whole.Media.MediaId = 1;
  Whole.Media.RemovableMedia = Kind == Attachment::Usb || Kind == Attachment::CdRom;
  Whole.Media.MediaPresent = Fd >= 0 && Blocks != 0;
  Whole.Media.ReadOnly = this->ReadOnly;
  Whole.Media.BlockSize = BlockSize;
  Whole.Media.IoAlign = 0;
  // LastBlock is inclusive; without the test an empty image would wrap to the largest block
  // number.
  Whole.Media.LastBlock = Blocks == 0 ? 0 : Blocks - 1;
  // The protocol points at Whole.Media inside this object, so the object must stay at its address
  // once built.
  Whole.Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Whole.Media, IoReset, IoRead, IoWrite, IoFlush};
  UsbIo.Protocol.UsbGetInterfaceDescriptor = UsbInterfaceGet;
  UsbIo.Owner = this;
}

BlockDevice::~BlockDevice () {
  dxe::Firmware &Fw = dxe::Current ();
  // Handles belong to the firmware generation Install ran in; after a change of generation they
  // are left alone and only the file is closed.
  if (Fw.Generation == InstalledIn) {
    for (Partition &P : Parts) {
      // The handle is null when Install stopped before it reached this child.
      if (P.Handle != nullptr) {
        Fw.Withdraw (P.Handle, gEfiPartitionInfoProtocolGuid, &P.Info);
        Fw.Withdraw (P.Handle, gEfiBlockIoProtocolGuid, &P.Io->Protocol);
        Fw.Withdraw (P.Handle, gEfiDevicePathProtocolGuid, P.Path.data ());
      }
    }
    if (DeviceHandle != nullptr) {
      if (Kind == Attachment::Usb) {
        Fw.Withdraw (DeviceHandle, gEfiUsbIoProtocolGuid, &UsbIo.Protocol);
      }
      Fw.Withdraw (DeviceHandle, gEfiBlockIoProtocolGuid, &Whole.Protocol);
      Fw.Withdraw (DeviceHandle, gEfiDevicePathProtocolGuid, Path.data ());
    }
  }
  if (Fd >= 0) {
    close (Fd);
  }
}

// The checks both transfers make, in the order a driver makes them; on
// success *Offset is the transfer's place in the image.
EFI_STATUS BlockDevice::Check (const BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer,
                               bool Writing, off_t *Offset) const {
  if (MediaId != Io.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (!Io.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (Writing && Io.Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // This comes before any test for an empty transfer, so a null buffer is refused even with Size
  // 0.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size % BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // A buffer the controller cannot reach, as DMA hardware refuses it.
  if (Io.Media.IoAlign > 1 && reinterpret_cast<uintptr_t> (Buffer) % Io.Media.IoAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t Count = Size / BlockSize;
  // Lba counts from the start of Io, and FirstLba is added only after this test, which keeps a
  // partition's transfers inside it. Testing Lba first keeps the subtraction from wrapping. With
  // LastBlock 99 and Lba 98, two blocks remain: a Count of 2 passes and 3 fails.
  if (Size != 0 && (Lba > Io.Media.LastBlock || Count > Io.Media.LastBlock - Lba + 1)) {
    return EFI_INVALID_PARAMETER;
  }
  *Offset = (off_t) ((Io.FirstLba + Lba) * BlockSize);
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::Read (BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  off_t Offset = 0;
  EFI_STATUS Status = Check (Io, MediaId, Lba, Size, Buffer, false, &Offset);
  if (EFI_ERROR (Status) || Size == 0) {
    return Status;
  }
  // A short read is a device error too, and the buffer may by then be partly filled. pread takes
  // its own offset, so instances sharing Fd do not disturb each other's position.
  return pread (Fd, Buffer, Size, Offset) == (ssize_t) Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS BlockDevice::Write (BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  off_t Offset = 0;
  EFI_STATUS Status = Check (Io, MediaId, Lba, Size, Buffer, true, &Offset);
  if (EFI_ERROR (Status) || Size == 0) {
    return Status;
  }
  // On a device error part of the range may already have been changed.
  return pwrite (Fd, Buffer, Size, Offset) == (ssize_t) Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Reads the GPT header at Lba and its entry array, both checked as a
// firmware checks them: signature, header size, both CRC32s, where the
// header says it is, and every length against the image.  Empty on a
// header or array that fails a check.
std::vector<uint8_t> BlockDevice::GptEntriesRead (uint64_t Lba, uint32_t *EntryCount, uint32_t *EntrySize) const {
  std::vector<uint8_t> Header (BlockSize);
  if (pread (Fd, Header.data (), BlockSize, (off_t) (Lba * BlockSize)) != (ssize_t) BlockSize ||
      std::memcmp (Header.data (), "EFI PART", 8) != 0) {
    return {};
  }
  const uint32_t HeaderSize = Le<uint32_t> (&Header[12]);
  // 92 bytes reach just past the last field used here, the array's CRC at 88. The upper bound
  // keeps the CRC below within the one block read.
  if (HeaderSize < 92 || HeaderSize > BlockSize) {
    return {};
  }
  const uint32_t HeaderCrc = Le<uint32_t> (&Header[16]);
  // The header's CRC is defined with its own field zero, so the stored value is saved first and
  // then cleared.
  std::memset (&Header[16], 0, 4);
  if (dxe::Crc32 (Header.data (), HeaderSize) != HeaderCrc || Le<uint64_t> (&Header[24]) != Lba) {
    return {};
  }
  const uint64_t EntriesLba = Le<uint64_t> (&Header[72]);
  *EntryCount = Le<uint32_t> (&Header[80]);
  *EntrySize = Le<uint32_t> (&Header[84]);
  // The limits cap the array at 1024 * 4096 bytes, 4 MiB. The caller copies 128 bytes from each
  // entry, hence the minimum size. EntriesLba below Blocks keeps the next subtraction from
  // wrapping.
  if (*EntrySize < 128 || *EntrySize > 4096 || *EntryCount > 1024 || EntriesLba >= Blocks) {
    return {};
  }
  const uint64_t Bytes = (uint64_t) *EntryCount * *EntrySize;
  if (Bytes > (Blocks - EntriesLba) * BlockSize) {
    return {};
  }
  // An entry count of 0 gives an empty result, which the caller cannot tell from a failed check
  // and treats the same way.
  std::vector<uint8_t> Entries (Bytes);
  if (pread (Fd, Entries.data (), Bytes, (off_t) (EntriesLba * BlockSize)) != (ssize_t) Bytes ||
      dxe::Crc32 (Entries.data (), Bytes) != Le<uint32_t> (&Header[88])) {
    return {};
  }
  return Entries;
}

// The primary GPT at LBA 1, else the backup in the medium's last block.  A table that fails its checks is ignored.
void BlockDevice::ReadPartitionTable () {
  // With fewer than 3 blocks the backup's place, Blocks - 1, would not lie beyond the primary's at
  // LBA 1.
  if (Kind == Attachment::CdRom || Blocks < 3) {
    return;
  }
  uint32_t EntryCount = 0;
  uint32_t EntrySize = 0;
  std::vector<uint8_t> Entries = GptEntriesRead (1, &EntryCount, &EntrySize);
  if (Entries.empty ()) {
    // The first try may have set the count and size before it failed; this call must set them
    // afresh before the loop uses them.
    Entries = GptEntriesRead (Blocks - 1, &EntryCount, &EntrySize);
    if (Entries.empty ()) {
      return;
    }
  }
  for (uint32_t Index = 0; Index < EntryCount; Index++) {
    const uint8_t *E = &Entries[(size_t) Index * EntrySize];
    EFI_GUID Type;
    EFI_GUID Unique;
    std::memcpy (&Type, E, 16);
    std::memcpy (&Unique, E + 16, 16);
    const uint64_t StartLba = Le<uint64_t> (E + 32);
    const uint64_t EndLba = Le<uint64_t> (E + 40);
    static const EFI_GUID kUnused{};
    // An all-zero type marks an unused entry. Skipped entries keep their numbers: if only entries
    // 0 and 2 are used, the partitions are 1 and 3.
    if (std::memcmp (&Type, &kUnused, 16) == 0 || EndLba < StartLba || EndLba >= Blocks) {
      continue;
    }
    char Node[160];
    // EndLba is inclusive, hence the + 1: blocks 2048 to 4095 give a start of 0x800 and a length
    // of 0x800.
    std::snprintf (Node, sizeof (Node), "/HD(%u,GPT,%s,0x%llX,0x%llX)", Index + 1, GuidText (Unique).c_str (),
                   (unsigned long long) StartLba, (unsigned long long) (EndLba - StartLba + 1));
    // P refers to an element of Parts and may dangle after the next ChildAdd, so it is filled in
    // at once.
    Partition &P = ChildAdd (Index + 1, Node, StartLba, EndLba);
    P.Type = Type;
    P.Unique = Unique;
    P.Info.Type = PARTITION_TYPE_GPT;
    P.Info.System = std::memcmp (&Type, &kEspType, 16) == 0 ? 1 : 0;
    std::memcpy (P.Info.Info, E, 128);
  }
}

// A child of the medium over blocks StartLba to EndLba, its device path
// the medium's with Node appended.
Partition &BlockDevice::ChildAdd (unsigned Number, const std::string &Node, uint64_t StartLba, uint64_t EndLba) {
  Partition P;
  P.Number = Number;
  P.StartLba = StartLba;
  P.EndLba = EndLba;
  P.Path = *dxe::PathFromText (*dxe::PathToText (Path.data (), Path.size (), false, false) + Node);
  // The instance lives on the heap so that its address, and the Media pointer in its protocol,
  // survive when Parts grows and moves its elements.
  P.Io = std::make_unique<BlockIoInstance> ();
  P.Io->Owner = this;
  P.Io->FirstLba = StartLba;
  P.Io->Media = Whole.Media;
  P.Io->Media.LogicalPartition = TRUE;
  // Relative to the child's first block: 2048 to 4095 gives 2047.
  P.Io->Media.LastBlock = EndLba - StartLba;
  P.Io->Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &P.Io->Media, IoReset, IoRead, IoWrite, IoFlush};
  P.Info.Revision = 0x1000;
  Parts.push_back (std::move (P));
  return Parts.back ();
}

// The El Torito boot catalogue of a CD: the boot record among the volume
// descriptors names the catalogue's sector; its validation entry must
// check; every bootable entry (the initial one is entry 0, section entries
// count on from 1) becomes a child over its image.  A sector count under 2
// means the image runs to the end of the volume.
void BlockDevice::ReadBootCatalogue () {
  constexpr uint32_t kSector = 2048;
  if (BlockSize != kSector) {
    return;
  }
  std::vector<uint8_t> Sector (kSector);
  // Each call overwrites Sector, so nothing read from it may be used after the next call unless
  // copied out.
  auto SectorRead = [&] (uint64_t Lba) {
    return Lba < Blocks && pread (Fd, Sector.data (), kSector, (off_t) (Lba * kSector)) == (ssize_t) kSector;
  };
  uint64_t Catalogue = 0;
  uint64_t VolumeBlocks = Blocks;
  // Volume descriptors from sector 16 up to the terminator (bounded).
  for (uint64_t Lba = 16; Lba < 16 + 64 && SectorRead (Lba); Lba++) {
    if (std::memcmp (&Sector[1], "CD001", 5) != 0 || Sector[0] == 0xFF) {
      break;
    }
    if (Sector[0] == 0 && std::memcmp (&Sector[7], "EL TORITO SPECIFICATION", 23) == 0) {
      Catalogue = Le<uint32_t> (&Sector[0x47]);
    } else if (Sector[0] == 1) {
      // The volume size from the primary descriptor bounds the images below, capped to the blocks
      // the file really has.
      VolumeBlocks = std::min<uint64_t> (Le<uint32_t> (&Sector[80]), Blocks);
    }
  }
  // From here on Sector holds the catalogue, and only this one sector of it is parsed.
  if (Catalogue == 0 || !SectorRead (Catalogue)) {
    return;
  }
  // The validation entry: header 1, key bytes 55 AA, its 16 words summing
  // to 0.
  uint16_t Sum = 0;
  for (size_t At = 0; At < 32; At += 2) {
    Sum = (uint16_t) (Sum + Le<uint16_t> (&Sector[At]));
  }
  if (Sector[0] != 1 || Sector[30] != 0x55 || Sector[31] != 0xAA || Sum != 0) {
    return;
  }
  unsigned Entry = 0;
  auto ImageAdd = [&] (const uint8_t *E) {
    // The number is taken before any test, so a skipped entry still uses one up: if entry 1 is not
    // bootable, the next is CDROM(0x2,...).
    const unsigned Number = Entry++;
    if (E[0] != 0x88) {
      return;  // not bootable
    }
    uint64_t Count = Le<uint16_t> (&E[6]);
    // The low four bits give the emulated medium. For a diskette its full size replaces the stored
    // count, in 512-byte sectors: 80 * 2 * 18 = 2880 for 1.44 MB.
    switch (E[1] & 0x0F) {
      case 1: Count = 0x50 * 0x02 * 0x0F; break;  // 1.2 MB diskette
      case 2: Count = 0x50 * 0x02 * 0x12; break;  // 1.44 MB
      case 3: Count = 0x50 * 0x02 * 0x24; break;  // 2.88 MB
      default: break;
    }
    const uint64_t Start = Le<uint32_t> (&E[8]);
    if (Start == 0 || Start >= VolumeBlocks) {
      return;
    }
    // Converts 512-byte sectors to CD blocks: 2880 * 512 / 2048 = 720. The next line cuts an image
    // that would run past the volume's end.
    uint64_t Size = Count < 2 ? VolumeBlocks - Start : Count * 512 / kSector;
    Size = std::min (Size, VolumeBlocks - Start);
    // A size of 0 would put the last block before the first, and the child's LastBlock would wrap.
    if (Size == 0) {
      return;
    }
    char Node[96];
    std::snprintf (Node, sizeof (Node), "/CDROM(0x%X,0x%llX,0x%llX)", Number, (unsigned long long) Start,
                   (unsigned long long) Size);
    ChildAdd (Number, Node, Start, Start + Size - 1).Info.Type = PARTITION_TYPE_OTHER;
  };
  ImageAdd (&Sector[32]);
  // Section headers (0x90, the last 0x91) with their entries; extension
  // records (0x44) belong to the entry before them.
  for (size_t At = 64; At + 32 <= kSector;) {
    const uint8_t Header = Sector[At];
    if (Header != 0x90 && Header != 0x91) {
      break;
    }
    const unsigned Entries = Le<uint16_t> (&Sector[At + 2]);
    At += 32;
    // A section claiming more entries than fit ends at the sector's end, so no record is read past
    // the buffer.
    for (unsigned Index = 0; Index < Entries && At + 32 <= kSector; Index++) {
      ImageAdd (&Sector[At]);
      At += 32;
      // Extension records are not part of the section's entry count, so they are stepped over
      // without advancing Index.
      while (At + 32 <= kSector && Sector[At] == 0x44) {
        At += 32;
      }
    }
    if (Header == 0x91) {
      break;
    }
  }
}

EFI_STATUS BlockDevice::Install (dxe::Firmware &Fw) {
  // Set before the first install, so that after a failure further down the destructor still
  // withdraws what was already published.
  InstalledIn = Fw.Generation;
  EFI_STATUS Status = Fw.BootServices.InstallMultipleProtocolInterfaces (
      &DeviceHandle, &gEfiDevicePathProtocolGuid, Path.data (), &gEfiBlockIoProtocolGuid, &Whole.Protocol, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Kind == Attachment::Usb) {
    // DeviceHandle is set by now, so USB I/O joins the same handle as the block device.
    Status = Fw.BootServices.InstallProtocolInterface (&DeviceHandle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &UsbIo.Protocol);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if (Whole.Media.MediaPresent) {
    if (Kind == Attachment::CdRom) {
      ReadBootCatalogue ();
    } else {
      ReadPartitionTable ();
    }
  }
  // Publishing waits until Parts is complete: &P.Info points into the vector's own storage, and
  // another ChildAdd could move it.
  for (Partition &P : Parts) {
    Status = Fw.BootServices.InstallMultipleProtocolInterfaces (&P.Handle, &gEfiDevicePathProtocolGuid, P.Path.data (),
                                                                &gEfiBlockIoProtocolGuid, &P.Io->Protocol,
                                                                &gEfiPartitionInfoProtocolGuid, &P.Info, nullptr);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

namespace {

// A mass-storage interface of the device's subclass.
EFI_STATUS EFIAPI UsbInterfaceGet (EFI_USB_IO_PROTOCOL *This, USB_INTERFACE_DESCRIPTOR *Descriptor) {
  // As with InstanceOf, the cast needs Protocol to be the first member of UsbInterface.
  const BlockDevice *Device = ((const BlockDevice::UsbInterface *) This)->Owner;
  *Descriptor = {};
  Descriptor->Length = sizeof (*Descriptor);
  Descriptor->DescriptorType = 4;
  Descriptor->NumEndpoints = 2;
  // Class 8 is mass storage and protocol 0x50 bulk-only transport, which uses the two endpoints
  // reported above. The subclass is read from the device at each call.
  Descriptor->InterfaceClass = 8;
  Descriptor->InterfaceSubClass = Device->UsbSubClass;
  Descriptor->InterfaceProtocol = 0x50;
  return EFI_SUCCESS;
}

}  // namespace

}  // namespace storage
