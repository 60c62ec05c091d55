// dmem, memmap and dblk on the emulated machine: the system-table summary,
// the hexadecimal size, memory-mapped reads through the root bridge, the
// memory map's totals against the map the platform hands out, and blocks of
// a disk image against xxd's dump of the same file.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "platform/dxe/io_protocols.h"
#include "platform/storage/block_device.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using debug1_test::Debug1Test;

// The dump lines' bytes, in order: what follows "XXXXXXXX: " up to " *".
std::vector<unsigned> DumpBytes (const std::string &Text) {
  // Only digit pairs from the hexadecimal column are collected. The group in the pattern cannot
  // contain '*', so it stops at the blanks before the text column, and hexadecimal-looking
  // characters in that column are not taken for bytes.
  std::vector<unsigned> Bytes;
  std::regex Line ("  [0-9A-F]{8}: ([0-9A-F -]+?) +\\*");
  for (auto It = std::sregex_iterator (Text.begin (), Text.end (), Line); It != std::sregex_iterator (); ++It) {
    std::string Hex = (*It)[1];
    // Both characters of a pair must be hexadecimal digits, so spaces and the dash in mid-row are
    // stepped over one at a time. In "41 42-43" the scan takes 0x41 at offset 0, skips the blank
    // at 2, takes 0x42 at 3, skips the dash and takes 0x43 at 6. An empty match gives no bytes,
    // since 0 + 1 < 0 is false.
    for (size_t At = 0; At + 1 < Hex.size (); At++) {
      if (std::isxdigit ((unsigned char) Hex[At]) && std::isxdigit ((unsigned char) Hex[At + 1])) {
        Bytes.push_back ((unsigned) std::stoul (Hex.substr (At, 2), nullptr, 16));
        At++;
      }
    }
  }
  return Bytes;
}

using Dmem = Debug1Test;

TEST_F (Dmem, AloneItDumpsTheSystemTableAndSummarisesIt) {
  // InstallConfigurationTable records the pointer and does not copy the table, so static storage
  // keeps the entries valid after the test body returns.
  static uint8_t Acpi[36], Smbios[24];
  ASSERT_EQ (Fw->InstallConfigurationTable (gEfiAcpi20TableGuid, Acpi), EFI_SUCCESS);
  ASSERT_EQ (Fw->InstallConfigurationTable (gEfiSmbios3TableGuid, Smbios), EFI_SUCCESS);
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem"), SHELL_SUCCESS);
  std::string Address = Plain (Hex ((uintptr_t) gST));
  // Pads to the 16 digits the command prints: an 8-digit address gets 8 leading zeros.
  Address = std::string (16 - Address.size (), '0') + Address;
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // check. 0x78 is 120, the size of the system table on a 64-bit machine.
  EXPECT_EQ (Out.rfind ("Memory Address " + Address + " 78 Bytes\r\n", 0), 0u) << Out;
  std::vector<unsigned> Bytes = DumpBytes (Out);
  ASSERT_EQ (Bytes.size (), 120u);
  EXPECT_EQ (0, std::memcmp (std::vector<uint8_t> (Bytes.begin (), Bytes.end ()).data (), gST, 120));
  // Looks for a summary row as its label, blanks included, followed directly by the pointer in 16
  // digits. The labels therefore have to keep their exact column padding.
  auto Field = [&] (const std::string &Label, const void *Pointer) {
    std::string Text = Plain (Hex ((uintptr_t) Pointer));
    EXPECT_NE (Out.find (Label + std::string (16 - Text.size (), '0') + Text), std::string::npos) << Label << Out;
  };
  Field ("ACPI 2.0 Table   ", Acpi);
  Field ("SMBIOS Table     ", Smbios);
  Field ("Boot Services    ", gBS);
  // Only the ACPI 2.0 GUID was installed above, so the row for the older table has to show a zero
  // pointer.
  EXPECT_NE (Out.find ("ACPI Table       0000000000000000"), std::string::npos);
  EXPECT_NE (Out.find ("System: Table Structure size 00000078 revision"), std::string::npos);
}

TEST_F (Dmem, TheSizeIsHexadecimalButMustPassTheDecimalTest) {
  // Twice the size that is asked for below, so the dump stays inside the buffer.
  std::vector<uint8_t> Buffer (0x200);
  for (size_t Index = 0; Index < Buffer.size (); Index++) {
    Buffer[Index] = (uint8_t) Index;
  }
  std::u16string Address = Hex ((uintptr_t) Buffer.data ());
  // The handler is passed separately, so the word "mem" on the command line still runs
  // DmemCommandHandler.
  EXPECT_EQ (Run (DmemCommandHandler, u"mem " + Address + u" 100"), SHELL_SUCCESS);
  // The count tells the two readings of "100" apart: hexadecimal gives 256 bytes, decimal would
  // give 100.
  EXPECT_EQ (DumpBytes (Out).size (), 0x100u);
  EXPECT_EQ (Out.find ("Valid EFI Header"), std::string::npos);
  // 1F is a good hexadecimal number, yet it is refused because of its letter; the size 100 above
  // passes as it has decimal digits only.
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem " + Address + u" 1F"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "dmem: Invalid argument - '1F'\r\n");
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem 1 2 3"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "dmem: Too many arguments.\r\n");
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem xyz 10"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "dmem: Invalid argument - 'xyz'\r\n");
}

// A device whose contents can be predicted from the address: each read returns the low byte of the
// address, and writes are dropped. The base used below ends in 00, so the result is the same for
// an absolute address and for an offset.
class RegisterBlock : public machine::MmioDevice {
 public:
  uint64_t Read (uint64_t Address, unsigned) override { return Address & 0xFF; }
  void Write (uint64_t, unsigned, uint64_t) override {}
};

TEST_F (Dmem, MmioReadsGoThroughTheRootBridge) {
  // This run has to come before Bridge.Install, while no root bridge protocol exists yet.
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem FE000000 10 -mmio"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "dmem: Protocol - PciRootBridgeIo not found.\r\n");
  machine::Current ().MapMmio (0xFE000000, 0x1000, std::make_shared<RegisterBlock> ());
  // The window's upper bound is inclusive: 0xFE000000 to 0xFE000FFF is the same 0x1000 bytes that
  // were mapped for the device.
  dxe::PciRootBridge Bridge (0, {{ACPI_ADDRESS_SPACE_TYPE_MEM, 0xFE000000, 0xFE000FFF}});
  ASSERT_EQ (Bridge.Install (*Fw), EFI_SUCCESS);
  dxe::IoLog ().clear ();
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem FE000010 20 -mmio"), SHELL_SUCCESS);
  EXPECT_EQ (Out.rfind ("Memory Mapped IO Address 00000000FE000010 20 Bytes\r\n", 0), 0u) << Out;
  std::vector<unsigned> Bytes = DumpBytes (Out);
  ASSERT_EQ (Bytes.size (), 0x20u);
  EXPECT_EQ (Bytes[0], 0x10u);
  // The last byte lies at 0xFE000010 + 0x1F = 0xFE00002F, which the device answers with 0x2F.
  EXPECT_EQ (Bytes[0x1F], 0x2Fu);
  // The whole range has to go out as one protocol call with a count of 0x20, not as 32 calls of
  // one byte.
  ASSERT_EQ (dxe::IoLog ().size (), 1u);
  EXPECT_EQ (dxe::IoLog ()[0].Count, 0x20u);
  // Outside the bridge's window the read fails.
  EXPECT_EQ (Run (DmemCommandHandler, u"dmem FE000FF0 20 -mmio"), SHELL_NOT_FOUND);
  // The range starts inside the window but ends at 0xFE00100F, 16 bytes past its last address. The
  // command reports an error for the whole request instead of showing the first 16 bytes.
  EXPECT_EQ (Out, "dmem: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
  dxe::IoLog ().clear ();
}

using MemMap = Debug1Test;

// Pages per type and the counted total from the platform's own map.
struct MapTotals {
  // Keyed by memory type. Indexing a type that the map does not hold creates it with 0 pages, so
  // the tests can ask for absent types.
  std::map<uint32_t, uint64_t> Pages;
  uint64_t Counted = 0;
};
MapTotals PlatformTotals () {
  // A size of 0 makes the first GetMemoryMap call fail with EFI_BUFFER_TOO_SMALL and report the
  // space needed.
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ (gBS->GetMemoryMap (&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  // The spare 4096 bytes leave room for descriptors that appear between the two calls. Size must
  // then be set to the full capacity, because the second call reads it as the buffer's length.
  std::vector<uint8_t> Map (Size + 4096);
  Size = Map.size ();
  EXPECT_EQ (gBS->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *) Map.data (), &Key, &DescriptorSize, &Version),
             EFI_SUCCESS);
  MapTotals Totals;
  // Steps by the size the firmware reported, not by sizeof (EFI_MEMORY_DESCRIPTOR), since UEFI
  // allows descriptors to be longer than the structure.
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    auto *D = (EFI_MEMORY_DESCRIPTOR *) (Map.data () + Offset);
    Totals.Pages[D->Type] += D->NumberOfPages;
    // Reserved memory (0), unusable memory (8), memory-mapped I/O (11) and I/O port space (12)
    // stay out of the total. Other types count, the OS type 0x80000000 included.
    bool Counted = !(D->Type == 0 || D->Type == 8 || D->Type == 11 || D->Type == 12);
    Totals.Counted += Counted ? D->NumberOfPages : 0;
  }
  return Totals;
}

std::string Grouped (uint64_t Value) {
  std::string Digits = std::to_string (Value), Out;
  for (size_t Index = 0; Index < Digits.size (); Index++) {
    // A comma goes in where the number of digits left is a multiple of three. For 12288 that is at
    // index 2, with 3 digits left, giving "12,288". The test for index 0 keeps 288 from becoming
    // ",288".
    if (Index != 0 && (Digits.size () - Index) % 3 == 0) {
      Out += ',';
    }
    Out += Digits[Index];
  }
  return Out;
}

TEST_F (MemMap, TotalsMatchThePlatformsMap) {
  EFI_PHYSICAL_ADDRESS Os = 0, Unusable = 0;
  // UEFI leaves types from 0x80000000 up to OS loaders, so this block has no standard name and has
  // to be shown by number.
  ASSERT_EQ (gBS->AllocatePages (AllocateAnyPages, (EFI_MEMORY_TYPE) 0x80000000, 3, &Os), EFI_SUCCESS);
  ASSERT_EQ (gBS->AllocatePages (AllocateAnyPages, EfiUnusableMemory, 2, &Unusable), EFI_SUCCESS);
  EXPECT_EQ (Run (MemMapCommandHandler, u"memmap"), SHELL_SUCCESS);
  std::string Plain = Out;
  // Taken after the command has run, so the comparison holds only while the pages per type do not
  // change between the two.
  MapTotals Totals = PlatformTotals ();
  uint64_t Bytes = Totals.Counted * 4096;
  // Numbers are right-aligned in 14 columns. The subtraction is unsigned, so the grouped text must
  // not be longer than 14 characters. The shift by 20 rounds the megabytes down.
  EXPECT_NE (Plain.find ("Total Memory: " + std::string (14 - Grouped (Bytes >> 20).size (), ' ') +
                         Grouped (Bytes >> 20) + " MB (" + Grouped (Bytes) + " Bytes)"),
             std::string::npos)
      << Plain;
  // Type 7 is conventional memory, the free pages.
  EXPECT_NE (Plain.find ("Available : " + std::string (14 - Grouped (Totals.Pages[7]).size (), ' ') +
                         Grouped (Totals.Pages[7]) + " Pages"),
             std::string::npos);
  // The OS type: its own descriptor line and a summary line by number.
  EXPECT_NE (Plain.find ("\r\n80000000   "), std::string::npos) << Plain;
  EXPECT_NE (Plain.find ("  80000000  :              3 Pages (12,288 Bytes)"), std::string::npos);
  // Unusable: listed, not summarised, not counted.
  EXPECT_NE (Plain.find ("\r\nUnusable   "), std::string::npos);
  EXPECT_EQ (Plain.find ("Unusable  :"), std::string::npos);

  EXPECT_EQ (Run (MemMapCommandHandler, u"memmap -sfo"), SHELL_SUCCESS);
  EXPECT_EQ (Out.rfind ("ShellCommand,\"memmap\"\r\n", 0), 0u);
  EXPECT_EQ (Out.find ("80000000"), std::string::npos) << "no OS-type record in standard format";
  EXPECT_NE (Out.find ("MemoryMap,\"UnusableMemory\""), std::string::npos);
  std::smatch Summary;
  ASSERT_TRUE (std::regex_search (Out, Summary, std::regex ("MemoryMapSummary,\"(\\d+)\",\"(\\d+)\"")));
  EXPECT_EQ (std::stoull (Summary[1]), Bytes);
  // Reserved memory has its own field in the summary record, although it is left out of the total
  // in the first field.
  EXPECT_EQ (std::stoull (Summary[2]), Totals.Pages[0] * 4096);
  EXPECT_EQ (Run (MemMapCommandHandler, u"memmap extra"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "memmap: Too many arguments.\r\n");
  gBS->FreePages (Os, 3);
  gBS->FreePages (Unusable, 2);
}

// Puts a disk image with known contents behind Block I/O and maps it as blk0:, so that a dump can
// be compared with what a host tool reads from the same file.
class Dblk : public Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char Template[] = "/tmp/dblk_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    Image = Dir + "/disk.img";
    std::ofstream File (Image, std::ios::binary);
    for (int Index = 0; Index < 64 * 512; Index++) {
      // 512 * 7 is a multiple of 256, so without the block number every block would hold the same
      // bytes. With it block 3 starts with 3, and reading the wrong block shows up.
      File.put ((char) ((Index * 7 + Index / 512) & 0xFF));
    }
    // Closing flushes the 32768 bytes to the file before the block device uses it.
    File.close ();
    Disk = std::make_unique<storage::BlockDevice> (Image, storage::Attachment::Sata);
    ASSERT_EQ (Disk->Install (*Fw), EFI_SUCCESS);
    AddMap (u"blk0:", Disk->DevicePath ());
    ASSERT_EQ (gBS->HandleProtocol (Disk->Handle (), &gEfiBlockIoProtocolGuid, (VOID **) &BlockIo), EFI_SUCCESS);
  }
  void TearDown () override {
    // Undoes SetUp in reverse: the mapping, then the disk, then its file, and the base fixture
    // last.
    MapListFree ();
    Disk.reset ();
    EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0);
    Debug1Test::TearDown ();
  }
  std::vector<unsigned> Xxd (unsigned Lba, unsigned Blocks) {
    std::string Text = debug1_test::HostCommand ("xxd -p -s " + std::to_string (Lba * 512) + " -l " + std::to_string (Blocks * 512) +
                              " '" + Image + "'");
    std::vector<unsigned> Bytes;
    for (size_t At = 0; At + 1 < Text.size (); At++) {
      // Testing the first digit is enough: xxd -p prints whole pairs and breaks its lines only
      // between bytes.
      if (std::isxdigit ((unsigned char) Text[At])) {
        Bytes.push_back ((unsigned) std::stoul (Text.substr (At, 2), nullptr, 16));
        At++;
      }
    }
    return Bytes;
  }
  std::string Dir, Image;
  std::unique_ptr<storage::BlockDevice> Disk;
  // Borrowed from the handle of Disk, and not to be used after Disk.reset.
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
};

TEST_F (Dblk, BlocksMatchXxdOfTheImage) {
  EXPECT_EQ (Run (DblkCommandHandler, u"dblk blk0: 3 2"), SHELL_SUCCESS);
  EXPECT_EQ (Out.rfind ("LBA 0000000000000003 Size 00000400 bytes BlkIo ", 0), 0u) << Out.substr (0, 80);
  EXPECT_EQ (DumpBytes (Out), Xxd (3, 2));
  // Two blocks are 0x400 bytes, so the last row is at 0x3F0. Offsets counted from the start of the
  // disk would put it at 0x9F0.
  EXPECT_NE (Out.find ("  000003F0: "), std::string::npos) << "offsets start at 0";
  EXPECT_EQ (BlockIo->Media->IoAlign, 1u) << "no alignment means byte alignment";
  // 0x20 blocks asked: 16 shown.
  EXPECT_EQ (Run (DblkCommandHandler, u"dblk blk0: 0 20"), SHELL_SUCCESS);
  EXPECT_EQ (DumpBytes (Out), Xxd (0, 16));
}

TEST_F (Dblk, TheBufferMeetsTheDevicesAlignment) {
  // Changes the media record of this test's disk only, as SetUp builds a new one for each test.
  BlockIo->Media->IoAlign = 4096;
  EXPECT_EQ (Run (DblkCommandHandler, u"dblk blk0: 10"), SHELL_SUCCESS);
  // The block number is hexadecimal, so "10" is block 16, and without a count one block is shown.
  EXPECT_EQ (DumpBytes (Out), Xxd (0x10, 1));
}

TEST_F (Dblk, ErrorsAreReportedAndNothingIsDumped) {
  const Expected Rows[] = {
    {u"dblk", SHELL_INVALID_PARAMETER, "dblk: Too few arguments.\r\n"},
    {u"dblk blk0: 0 1 2", SHELL_INVALID_PARAMETER, "dblk: Too many arguments.\r\n"},
    {u"dblk blk0: 0 0", SHELL_INVALID_PARAMETER, "dblk: Invalid argument - '0'\r\n"},
    {u"dblk blk0: xy 0", SHELL_INVALID_PARAMETER, "dblk: Invalid argument - 'xy'\r\ndblk: Invalid argument - '0'\r\n"},
    {u"dblk nothere: 0", SHELL_INVALID_PARAMETER, "dblk: Invalid argument - 'nothere:'\r\n"},
    {u"dblk blk0: 40", SHELL_DEVICE_ERROR, "dblk: Read file error - 'BlockIo'\r\n"},
    {u"dblk blk0: 3F 2", SHELL_DEVICE_ERROR, "dblk: Read file error - 'BlockIo'\r\n"},
  };
  // The image has 64 blocks, 0 to 0x3F. Block 40 is thus the first one past the end, while "3F 2"
  // starts in the last block and runs one over. The row with "xy 0" expects both bad arguments to
  // be reported in one run.
  ExpectRows (DblkCommandHandler, Rows);
}

TEST_F (Dmem, DblkNamesAMappingWithoutBlockIo) {
  // A file system mapping made with the plain fixture, which sets up no disk as Dblk does.
  Mount (u"fs7:");
  EXPECT_EQ (Run (DblkCommandHandler, u"dblk fs7:"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "dblk: Mapped device 'fs7:' does not have protocol BlockIo\r\n");
}

}  // namespace
