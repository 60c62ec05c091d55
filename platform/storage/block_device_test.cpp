// Disk images made by sgdisk as block devices: the partitions found, their
// device paths and entries against what sgdisk reports, block reads within
// a partition, and the limits of reads and writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/dxe/device_path_text.h"
#include "platform/storage/block_device.h"
#include "uefi/guids.h"

namespace {

std::string Shell (const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) {
    return Out;
  }
  char Buffer[256];
  while (std::fgets (Buffer, sizeof (Buffer), Pipe) != nullptr) {
    Out += Buffer;
  }
  pclose (Pipe);
  return Out;
}

// The value after "Label: " in sgdisk's output.
std::string Field (const std::string &Text, const std::string &Label) {
  size_t At = Text.find (Label + ": ");
  if (At == std::string::npos) {
    return "";
  }
  At += Label.size () + 2;
  return Text.substr (At, Text.find_first_of (" \n", At) - At);
}

class BlockDevices : public testing::Test {
 protected:
  std::string Image;
  void SetUp () override {
    dxe::Reset ();
    ASSERT_NE (Shell ("command -v sgdisk"), "") << "install gdisk (scripts/deps.sh) for sgdisk";
    char Template[] = "/tmp/dxe-disk-XXXXXX";
    int Fd = mkstemp (Template);
    ASSERT_GE (Fd, 0);
    close (Fd);
    Image = Template;
    // 8 MiB: a 2 MiB EFI system partition and a data partition after it.
    ASSERT_EQ (std::system (("truncate -s 8M " + Image + " && sgdisk -o -n1:2048:+2M -t1:ef00 -n2:0:0 -t2:8300 " +
                             Image + " >/dev/null 2>&1")
                                .c_str ()),
               0);
  }
  void TearDown () override { std::remove (Image.c_str ()); }
};

TEST_F (BlockDevices, GptPartitionsGetChildHandlesWithTheirEntries) {
  storage::BlockDevice Disk (Image, storage::Attachment::Sata, 2);
  ASSERT_EQ (Disk.Install (dxe::Current ()), EFI_SUCCESS);
  ASSERT_EQ (Disk.Partitions ().size (), 2u);
  for (unsigned Number : {1u, 2u}) {
    SCOPED_TRACE (Number);
    const storage::Partition &P = Disk.Partitions ()[Number - 1];
    const std::string Info = Shell ("sgdisk -i " + std::to_string (Number) + " " + Image);
    EXPECT_EQ (std::to_string (P.StartLba), Field (Info, "First sector"));
    EXPECT_EQ (std::to_string (P.EndLba), Field (Info, "Last sector"));
    const std::string Text = *dxe::PathToText (P.Path.data (), P.Path.size (), false, false);
    EXPECT_EQ (Text.rfind ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)/HD(" + std::to_string (Number) + ",GPT,",
                           0),
               0u)
        << Text;
    EXPECT_NE (Text.find (Field (Info, "Partition unique GUID")), std::string::npos) << Text;
    EXPECT_EQ (P.Info.Type, (UINT32) PARTITION_TYPE_GPT);
    EXPECT_EQ (P.Info.System, Number == 1 ? 1 : 0);
    EXPECT_TRUE (P.Io->Media.LogicalPartition);
    EXPECT_EQ (P.Io->Media.LastBlock, P.EndLba - P.StartLba);
  }
}

TEST_F (BlockDevices, PartitionReadsStartAtThePartitionAndStayInsideIt) {
  {
    std::fstream Out (Image, std::ios::in | std::ios::out | std::ios::binary);
    Out.seekp (2048 * 512);
    Out << "first block of the ESP";
  }
  storage::BlockDevice Disk (Image, storage::Attachment::Nvme, 0);
  ASSERT_EQ (Disk.Install (dxe::Current ()), EFI_SUCCESS);
  ASSERT_EQ (Disk.Partitions ().size (), 2u);
  EFI_BLOCK_IO_PROTOCOL *Esp = &Disk.Partitions ()[0].Io->Protocol;
  char Block[512] = {};
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, 0, sizeof (Block), Block), EFI_SUCCESS);
  EXPECT_STREQ (Block, "first block of the ESP");
  const EFI_LBA Last = Esp->Media->LastBlock;
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, Last, sizeof (Block), Block), EFI_SUCCESS);
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, Last, 2 * sizeof (Block), nullptr), EFI_INVALID_PARAMETER);
  char Two[1024];
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, Last, sizeof (Two), Two), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, ~0ULL, sizeof (Block), Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Esp->ReadBlocks (Esp, 1, 0, 100, Block), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (Esp->ReadBlocks (Esp, 2, 0, sizeof (Block), Block), EFI_MEDIA_CHANGED);
  const std::string Text = *dxe::PathToText (Disk.DevicePath ().data (), Disk.DevicePath ().size (), false, false);
  EXPECT_EQ (Text.rfind ("PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,", 0), 0u) << Text;
}

TEST_F (BlockDevices, CdRomsAndUsbSticksAreRemovableAndCdRomsReadOnly) {
  storage::BlockDevice Cd (Image, storage::Attachment::CdRom, 1);
  ASSERT_EQ (Cd.Install (dxe::Current ()), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *Io = nullptr;
  ASSERT_EQ (dxe::Current ().BootServices.HandleProtocol (Cd.Handle (), &gEfiBlockIoProtocolGuid, (VOID **) &Io),
             EFI_SUCCESS);
  EXPECT_EQ (Io->Media->BlockSize, 2048u);
  EXPECT_TRUE (Io->Media->RemovableMedia);
  EXPECT_TRUE (Io->Media->ReadOnly);
  char Block[2048] = {};
  EXPECT_EQ (Io->WriteBlocks (Io, 1, 0, sizeof (Block), Block), EFI_WRITE_PROTECTED);
  EXPECT_TRUE (Cd.Partitions ().empty ());

  storage::BlockDevice Stick (Image, storage::Attachment::Usb, 3);
  Stick.UsbSubClass = 4;
  ASSERT_EQ (Stick.Install (dxe::Current ()), EFI_SUCCESS);
  EFI_USB_IO_PROTOCOL *Usb = nullptr;
  ASSERT_EQ (dxe::Current ().BootServices.HandleProtocol (Stick.Handle (), &gEfiUsbIoProtocolGuid, (VOID **) &Usb),
             EFI_SUCCESS);
  USB_INTERFACE_DESCRIPTOR Interface{};
  EXPECT_EQ (Usb->UsbGetInterfaceDescriptor (Usb, &Interface), EFI_SUCCESS);
  EXPECT_EQ (Interface.InterfaceClass, 8);
  EXPECT_EQ (Interface.InterfaceSubClass, 4);
  EXPECT_EQ (Stick.Partitions ().size (), 2u);
}

// Bytes of the image, read and written in place.
std::vector<uint8_t> ImageRead (const std::string &Image, uint64_t Offset, size_t Size) {
  std::vector<uint8_t> Bytes (Size);
  std::ifstream In (Image, std::ios::binary);
  In.seekg ((std::streamoff) Offset);
  In.read ((char *) Bytes.data (), (std::streamsize) Size);
  return Bytes;
}
void ImageWrite (const std::string &Image, uint64_t Offset, const std::vector<uint8_t> &Bytes) {
  std::fstream Out (Image, std::ios::in | std::ios::out | std::ios::binary);
  Out.seekp ((std::streamoff) Offset);
  Out.write ((const char *) Bytes.data (), (std::streamsize) Bytes.size ());
}
// Gives the GPT header at Lba a correct CRC again after an edit.
void HeaderCrcFix (const std::string &Image, uint64_t Lba) {
  std::vector<uint8_t> Header = ImageRead (Image, Lba * 512, 92);
  std::memset (&Header[16], 0, 4);
  const uint32_t Crc = dxe::Crc32 (Header.data (), 92);
  ImageWrite (Image, Lba * 512 + 16, {(uint8_t) Crc, (uint8_t) (Crc >> 8), (uint8_t) (Crc >> 16), (uint8_t) (Crc >> 24)});
}

// Each case edits the sgdisk-made image; sgdisk's own check must complain
// exactly when the image was damaged.  The backup table (the last
// block, entries before it) stands in for a damaged primary.
TEST_F (BlockDevices, TablesFailingTheirChecksAreIgnoredAndTheBackupServes) {
  const uint64_t Last = 8 * 1024 * 1024 / 512 - 1;
  const uint64_t Far = 1ULL << 40;
  const std::vector<uint8_t> FarBytes ((const uint8_t *) &Far, (const uint8_t *) &Far + 8);
  const struct {
    const char *Note;
    std::function<void (const std::string &)> Damage;
    size_t Partitions;
  } Cases[] = {
      {"intact", [] (const std::string &) {}, 2},
      {"primary header changed under its CRC", [] (const std::string &I) { ImageWrite (I, 512 + 40, {0x99}); }, 2},
      {"primary entries changed under their CRC",
       [] (const std::string &I) { ImageWrite (I, 2 * 512 + 56, {'X', 0}); }, 2},
      {"both headers changed", [&] (const std::string &I) {
         ImageWrite (I, 512 + 40, {0x99});
         ImageWrite (I, Last * 512 + 40, {0x99});
       }, 0},
      {"primary entries past the image (CRC fixed), backup changed", [&] (const std::string &I) {
         ImageWrite (I, 512 + 72, FarBytes);
         HeaderCrcFix (I, 1);
         ImageWrite (I, Last * 512 + 40, {0x99});
       }, 0},
      {"primary header under 92 bytes (CRC fixed), backup changed", [&] (const std::string &I) {
         ImageWrite (I, 512 + 12, {80, 0, 0, 0});
         HeaderCrcFix (I, 1);
         ImageWrite (I, Last * 512 + 40, {0x99});
       }, 0},
  };
  const std::string Pristine = Image + ".pristine";
  ASSERT_EQ (std::system (("cp " + Image + " " + Pristine).c_str ()), 0);
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    ASSERT_EQ (std::system (("cp " + Pristine + " " + Image).c_str ()), 0);
    Case.Damage (Image);
    const bool Damaged = std::string (Case.Note) != "intact";
    const std::string Verdict = Shell ("sgdisk -v " + Image + " 2>&1");
    const bool Complaint = Verdict.find ("CRC") != std::string::npos || Verdict.find ("invalid") != std::string::npos ||
                           Verdict.find ("Creating new GPT") != std::string::npos;
    EXPECT_EQ (Complaint, Damaged) << Verdict;
    dxe::Reset ();
    storage::BlockDevice Disk (Image, storage::Attachment::Sata, 0);
    ASSERT_EQ (Disk.Install (dxe::Current ()), EFI_SUCCESS);
    ASSERT_EQ (Disk.Partitions ().size (), Case.Partitions);
    if (Case.Partitions == 2) {
      EXPECT_EQ (std::to_string (Disk.Partitions ()[1].StartLba), Field (Shell ("sgdisk -i 2 " + Pristine), "First sector"));
    }
  }
  std::remove (Pristine.c_str ());
}

// CD images made by xorriso with El Torito boot images: each bootable
// catalogue entry is a child over its image, where xorriso reports it.
class CdImages : public testing::Test {
 protected:
  std::string Dir;
  void SetUp () override {
    dxe::Reset ();
    ASSERT_NE (Shell ("command -v xorriso"), "") << "install xorriso (scripts/deps.sh)";
    char Template[] = "/tmp/dxe-cd-XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    ASSERT_EQ (std::system (("mkdir " + Dir + "/root && truncate -s 1440K " + Dir + "/root/efi.img && " +
                             "printf 'first image' | dd of=" + Dir + "/root/efi.img conv=notrunc status=none && " +
                             "truncate -s 64K " + Dir + "/root/alt.img && " +
                             "printf 'second image' | dd of=" + Dir + "/root/alt.img conv=notrunc status=none")
                                .c_str ()),
               0);
  }
  void TearDown () override { EXPECT_EQ (std::system (("rm -rf " + Dir).c_str ()), 0); }
  std::string Make (const std::string &Options) {
    const std::string Iso = Dir + "/cd.iso";
    EXPECT_EQ (std::system (("xorriso -as mkisofs -quiet -o " + Iso + " " + Options + " " + Dir + "/root 2>/dev/null")
                                .c_str ()),
               0);
    return Iso;
  }
  // xorriso's "El Torito boot img" rows: {load size in 512-byte sectors, LBA}.
  std::vector<std::pair<uint64_t, uint64_t>> Reported (const std::string &Iso) {
    std::vector<std::pair<uint64_t, uint64_t>> Out;
    std::string Text = Shell ("xorriso -indev " + Iso + " -report_el_torito plain 2>/dev/null | grep 'boot img'");
    for (size_t At = 0; At < Text.size ();) {
      size_t End = Text.find ('\n', At);
      std::string Row = Text.substr (At, End == std::string::npos ? std::string::npos : End - At);
      std::vector<std::string> Words;
      for (size_t W = 0; W < Row.size ();) {
        size_t Space = Row.find (' ', W);
        if (Space != W) {
          Words.push_back (Row.substr (W, Space == std::string::npos ? std::string::npos : Space - W));
        }
        W = Space == std::string::npos ? Row.size () : Space + 1;
      }
      if (Words.size () >= 2) {
        Out.push_back ({std::stoull (Words[Words.size () - 2]), std::stoull (Words.back ())});
      }
      At = End == std::string::npos ? Text.size () : End + 1;
    }
    return Out;
  }
};

TEST_F (CdImages, EachBootImageIsAChildWhereXorrisoPutsIt) {
  const std::string Iso = Make ("-e efi.img -no-emul-boot -eltorito-alt-boot -e alt.img -no-emul-boot");
  const auto Images = Reported (Iso);
  ASSERT_EQ (Images.size (), 2u);
  storage::BlockDevice Cd (Iso, storage::Attachment::CdRom, 1);
  ASSERT_EQ (Cd.Install (dxe::Current ()), EFI_SUCCESS);
  ASSERT_EQ (Cd.Partitions ().size (), 2u);
  const char *Starts[] = {"first image", "second image"};
  for (unsigned Entry = 0; Entry < 2; Entry++) {
    SCOPED_TRACE (Entry);
    storage::Partition &P = Cd.Partitions ()[Entry];
    const uint64_t Blocks = Images[Entry].first * 512 / 2048;
    EXPECT_EQ (P.Number, Entry);
    EXPECT_EQ (P.StartLba, Images[Entry].second);
    EXPECT_EQ (P.EndLba - P.StartLba + 1, Blocks);
    char Node[80];
    std::snprintf (Node, sizeof (Node), "/CDROM(0x%X,0x%llX,0x%llX)", Entry, (unsigned long long) P.StartLba,
                   (unsigned long long) Blocks);
    const std::string Text = *dxe::PathToText (P.Path.data (), P.Path.size (), false, false);
    EXPECT_EQ (Text, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)" + std::string (Node));
    EXPECT_EQ (P.Info.Type, (UINT32) PARTITION_TYPE_OTHER);
    EFI_BLOCK_IO_PROTOCOL *Io = &P.Io->Protocol;
    EXPECT_TRUE (Io->Media->ReadOnly);
    EXPECT_TRUE (Io->Media->LogicalPartition);
    char Block[2048] = {};
    ASSERT_EQ (Io->ReadBlocks (Io, 1, 0, sizeof (Block), Block), EFI_SUCCESS);
    EXPECT_STREQ (Block, Starts[Entry]);
    EXPECT_EQ (Io->ReadBlocks (Io, 1, Blocks, sizeof (Block), Block), EFI_INVALID_PARAMETER) << "past the image";
  }
}

// The catalogue comes from the medium: a damaged one gives no children.
TEST_F (CdImages, ADamagedCatalogueGivesNoChildren) {
  const std::string Pristine = Make ("-e efi.img -no-emul-boot");
  ASSERT_EQ (std::system (("cp " + Pristine + " " + Dir + "/good.iso").c_str ()), 0);
  const uint64_t Catalogue = std::stoull (Shell ("xorriso -indev " + Pristine +
                                                 " -report_el_torito plain 2>/dev/null | awk '/catalog  :/{print $5}'"));
  ASSERT_GT (Catalogue, 16u);
  const struct {
    const char *Note;
    uint64_t Offset;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"validation checksum off", Catalogue * 2048 + 28, {0x12}},
      {"key bytes missing", Catalogue * 2048 + 30, {0, 0}},
      {"entry not bootable", Catalogue * 2048 + 32, {0x00}},
      {"image past the end", Catalogue * 2048 + 40, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"catalogue past the end", 17 * 2048 + 0x47, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"no boot record", 17 * 2048 + 7, {'X'}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    ASSERT_EQ (std::system (("cp " + Dir + "/good.iso " + Pristine).c_str ()), 0);
    ImageWrite (Pristine, Case.Offset, Case.Bytes);
    dxe::Reset ();
    storage::BlockDevice Cd (Pristine, storage::Attachment::CdRom, 0);
    ASSERT_EQ (Cd.Install (dxe::Current ()), EFI_SUCCESS);
    EXPECT_TRUE (Cd.Partitions ().empty ());
  }
}

}  // namespace
