// Disk-image block devices and their GPT partitions.
#include "platform/storage/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/dxe/device_path_text.h"
#include "uefi/guids.h"

namespace storage {

namespace {

constexpr EFI_GUID kEspType = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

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
EFI_STATUS EFIAPI IoFlush (EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI UsbInterfaceGet (EFI_USB_IO_PROTOCOL *This, USB_INTERFACE_DESCRIPTOR *Descriptor);

std::string GuidText (const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf (Buffer, sizeof (Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

std::string DefaultPathText (Attachment Kind, unsigned Port) {
  char Buffer[128];
  switch (Kind) {
    case Attachment::Sata:
      std::snprintf (Buffer, sizeof (Buffer), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x%X,0xFFFF,0x0)", Port);
      break;
    case Attachment::Nvme:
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

template <typename T>
T Le (const uint8_t *Bytes) {
  T Value = 0;
  for (size_t Index = sizeof (T); Index != 0; Index--) {
    Value = (T) ((Value << 8) | Bytes[Index - 1]);
  }
  return Value;
}

}  // namespace

BlockDevice::BlockDevice (std::string Image, Attachment Kind, unsigned Port, bool ReadOnly)
    : BlockSize (Kind == Attachment::CdRom ? 2048 : 512), Image (std::move (Image)), Kind (Kind),
      ReadOnly (ReadOnly || Kind == Attachment::CdRom) {
  Fd = open (this->Image.c_str (), this->ReadOnly ? O_RDONLY : O_RDWR);
  struct stat St {};
  if (Fd >= 0 && fstat (Fd, &St) == 0) {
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
  Whole.Media.LastBlock = Blocks == 0 ? 0 : Blocks - 1;
  Whole.Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Whole.Media, IoReset, IoRead, IoWrite, IoFlush};
  UsbIo.Protocol.UsbGetInterfaceDescriptor = UsbInterfaceGet;
  UsbIo.Owner = this;
}

BlockDevice::~BlockDevice () {
  dxe::Firmware &Fw = dxe::Current ();
  if (Fw.Generation == InstalledIn) {
    for (Partition &P : Parts) {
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
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size % BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const uint64_t Count = Size / BlockSize;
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
  return pread (Fd, Buffer, Size, Offset) == (ssize_t) Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS BlockDevice::Write (BlockIoInstance &Io, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  off_t Offset = 0;
  EFI_STATUS Status = Check (Io, MediaId, Lba, Size, Buffer, true, &Offset);
  if (EFI_ERROR (Status) || Size == 0) {
    return Status;
  }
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
  if (HeaderSize < 92 || HeaderSize > BlockSize) {
    return {};
  }
  const uint32_t HeaderCrc = Le<uint32_t> (&Header[16]);
  std::memset (&Header[16], 0, 4);
  if (dxe::Crc32 (Header.data (), HeaderSize) != HeaderCrc || Le<uint64_t> (&Header[24]) != Lba) {
    return {};
  }
  const uint64_t EntriesLba = Le<uint64_t> (&Header[72]);
  *EntryCount = Le<uint32_t> (&Header[80]);
  *EntrySize = Le<uint32_t> (&Header[84]);
  if (*EntrySize < 128 || *EntrySize > 4096 || *EntryCount > 1024 || EntriesLba >= Blocks) {
    return {};
  }
  const uint64_t Bytes = (uint64_t) *EntryCount * *EntrySize;
  if (Bytes > (Blocks - EntriesLba) * BlockSize) {
    return {};
  }
  std::vector<uint8_t> Entries (Bytes);
  if (pread (Fd, Entries.data (), Bytes, (off_t) (EntriesLba * BlockSize)) != (ssize_t) Bytes ||
      dxe::Crc32 (Entries.data (), Bytes) != Le<uint32_t> (&Header[88])) {
    return {};
  }
  return Entries;
}

// The primary GPT at LBA 1, else the backup in the medium's last block.  A table that fails its checks is ignored.
void BlockDevice::ReadPartitionTable () {
  if (Kind == Attachment::CdRom || Blocks < 3) {
    return;
  }
  uint32_t EntryCount = 0;
  uint32_t EntrySize = 0;
  std::vector<uint8_t> Entries = GptEntriesRead (1, &EntryCount, &EntrySize);
  if (Entries.empty ()) {
    Entries = GptEntriesRead (Blocks - 1, &EntryCount, &EntrySize);
    if (Entries.empty ()) {
      return;
    }
  }
  for (uint32_t Index = 0; Index < EntryCount; Index++) {
    const uint8_t *E = &Entries[(size_t) Index * EntrySize];
    Partition P;
    std::memcpy (&P.Type, E, 16);
    std::memcpy (&P.Unique, E + 16, 16);
    P.StartLba = Le<uint64_t> (E + 32);
    P.EndLba = Le<uint64_t> (E + 40);
    static const EFI_GUID Unused{};
    if (std::memcmp (&P.Type, &Unused, 16) == 0 || P.EndLba < P.StartLba || P.EndLba >= Blocks) {
      continue;
    }
    P.Number = Index + 1;
    char Node[160];
    std::snprintf (Node, sizeof (Node), "/HD(%u,GPT,%s,0x%llX,0x%llX)", P.Number, GuidText (P.Unique).c_str (),
                   (unsigned long long) P.StartLba, (unsigned long long) (P.EndLba - P.StartLba + 1));
    P.Path = *dxe::PathFromText (*dxe::PathToText (Path.data (), Path.size (), false, false) + Node);
    P.Io = std::make_unique<BlockIoInstance> ();
    P.Io->Owner = this;
    P.Io->FirstLba = P.StartLba;
    P.Io->Media = Whole.Media;
    P.Io->Media.LogicalPartition = TRUE;
    P.Io->Media.LastBlock = P.EndLba - P.StartLba;
    P.Io->Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &P.Io->Media, IoReset, IoRead, IoWrite, IoFlush};
    P.Info.Revision = 0x1000;
    P.Info.Type = PARTITION_TYPE_GPT;
    P.Info.System = std::memcmp (&P.Type, &kEspType, 16) == 0 ? 1 : 0;
    std::memcpy (P.Info.Info, E, 128);
    Parts.push_back (std::move (P));
  }
}

EFI_STATUS BlockDevice::Install (dxe::Firmware &Fw) {
  InstalledIn = Fw.Generation;
  EFI_STATUS Status = Fw.BootServices.InstallMultipleProtocolInterfaces (
      &DeviceHandle, &gEfiDevicePathProtocolGuid, Path.data (), &gEfiBlockIoProtocolGuid, &Whole.Protocol, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Kind == Attachment::Usb) {
    Status = Fw.BootServices.InstallProtocolInterface (&DeviceHandle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &UsbIo.Protocol);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if (Whole.Media.MediaPresent) {
    ReadPartitionTable ();
  }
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
  const BlockDevice *Device = ((const BlockDevice::UsbInterface *) This)->Owner;
  *Descriptor = {};
  Descriptor->Length = sizeof (*Descriptor);
  Descriptor->DescriptorType = 4;
  Descriptor->NumEndpoints = 2;
  Descriptor->InterfaceClass = 8;
  Descriptor->InterfaceSubClass = Device->UsbSubClass;
  Descriptor->InterfaceProtocol = 0x50;
  return EFI_SUCCESS;
}

}  // namespace

}  // namespace storage
