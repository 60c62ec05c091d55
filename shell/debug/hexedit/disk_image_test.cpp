// The hex editor over a disk-image file as a block device: bytes edited in
// the buffer and saved are compared with xxd's dump of the image.
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"
#include "shell/debug/hexedit/source_image.h"

#include <fstream>

#include "platform/storage/block_device.h"
#include "shell/core/map_list.h"

namespace {

// Runs disk reads and saves against a real image file and uses xxd on the host as an independent
// view of its bytes. SetUp writes the image, installs it as a block device and maps it as blk0:,
// and the tests then read ranges, edit the buffer in place and save. Buffer formats the editor's
// bytes as Xxd prints the image, so the two strings compare directly. TearDown drops the map and
// the device before the image's directory is removed.
class Disk : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    char Template[] = "/tmp/hexedit_disk_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    Image = Dir + "/disk.img";
    std::ofstream File (Image, std::ios::binary);
    for (int Index = 0; Index < kBlocks * 512; Index++) {
      // 512 * 7 is a multiple of 256, so without the added block number every block would hold the
      // same bytes and a read from the wrong block would go unnoticed.
      File.put ((char) ((Index * 7 + Index / 512) & 0xFF));
    }
    File.close ();
    Device = std::make_unique<storage::BlockDevice> (Image, storage::Attachment::Sata);
    ASSERT_EQ (Device->Install (*Fw), EFI_SUCCESS);
    AddMap (u"blk0:", Device->DevicePath ());
    ASSERT_EQ (HexBufferImageInit (80, 25), EFI_SUCCESS);
    ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
  }
  void TearDown () override {
    HexDiskImageCleanup ();
    HexBufferImageCleanup ();
    StatusBarCleanup ();
    MapListFree ();
    Device.reset ();
    EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0);
    EditorScreenTest::TearDown ();
  }
  std::string Xxd (unsigned Lba, unsigned Blocks) {
    return debug1_test::HostCommand ("xxd -p -c 0 -s " + std::to_string (Lba * 512) + " -l " +
                                     std::to_string (Blocks * 512) + " '" + Image + "'");
  }
  std::string Buffer () {
    std::vector<uint8_t> Bytes (HexBufferImageTotalSize ());
    HexBufferImageToBytes (Bytes.data (), Bytes.size ());
    std::string Text;
    char Pair[3];
    for (uint8_t B : Bytes) {
      snprintf (Pair, sizeof Pair, "%02x", B);
      Text += Pair;
    }
    // The newline matches the one that ends xxd's output.
    return Text + "\n";
  }
  std::string Status () { return Plain ((const char16_t *) StatusBarGetString ()); }
  static constexpr int kBlocks = 16;
  std::string Dir, Image;
  std::unique_ptr<storage::BlockDevice> Device;
};

TEST_F (Disk, AnEditedByteIsWrittenBackToItsBlock) {
  ASSERT_EQ (HexDiskImageRead (u"blk0:", 3, 2, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Buffer (), Xxd (3, 2));
  // Two blocks are 1024 bytes: 64 full lines and the empty append line.
  EXPECT_EQ (Status (), "65 Lines Read");
  EXPECT_EQ (gHexBuffer.SourceKind, kHexSourceDisk);
  EXPECT_EQ (gHexDiskImage.BlockSize, 512u);
  std::string Before = Xxd (0, kBlocks);

  // Writing straight into the line leaves Modified unset, which the first save relies on to show
  // that it writes nothing.
  gHexBuffer.FirstLine->Buffer[0] = 0x41;  // as typing "41" at offset 0 does
  EXPECT_EQ (HexDiskImageSave (u"blk0:", 3, 2), EFI_SUCCESS) << "unmodified: nothing written";
  EXPECT_EQ (Xxd (0, kBlocks), Before);
  gHexBuffer.Modified = TRUE;
  ASSERT_EQ (HexSourceSave (nullptr, u"blk0:", 3, 2, 0, 0), EFI_SUCCESS);
  EXPECT_FALSE (gHexBuffer.Modified);
  std::string After = Xxd (0, kBlocks);
  ASSERT_EQ (After.size (), Before.size ());
  // Block 3 starts at byte 1536, and with two digits per byte that is position 3 * 1024 in the
  // dump.
  Before.replace (3 * 1024, 2, "41");
  EXPECT_EQ (After, Before) << "only that byte changed";
}

TEST_F (Disk, AShorterBufferIsPaddedWithZerosAndTheRangeKeepsItsLength) {
  ASSERT_EQ (HexDiskImageRead (u"blk0:", 1, 1, FALSE), EFI_SUCCESS);
  ASSERT_EQ (HexBufferImageDeleteBytes (0, 500, nullptr), EFI_SUCCESS);
  // 500 deleted bytes are 1000 digits, so the 12 that remain are the 24 digits from there. They
  // move to the front of the block and 500 zero bytes follow.
  std::string Tail = Xxd (1, 1).substr (1000, 24);
  std::string Next = Xxd (2, 1);
  gHexBuffer.Modified = TRUE;
  ASSERT_EQ (HexDiskImageSave (u"blk0:", 1, 1), EFI_SUCCESS);
  EXPECT_EQ (Xxd (1, 1), Tail + std::string (1000, '0') + "\n");
  // The next block must be untouched, since the save covers just the one block.
  EXPECT_EQ (Xxd (2, 1), Next);
}

TEST_F (Disk, RangesMustEndWithinTheDevice) {
  EXPECT_EQ (HexDiskImageRead (u"blk0:", kBlocks - 2, 2, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Buffer (), Xxd (kBlocks - 2, 2));
  struct {
    UINT64 Offset;
    // The device ends at block 15, so 3 blocks from 14 are one too many and block 16 does not
    // exist. The offset MAX_UINT64 would wrap to 1 when 2 is added, and MAX_UINTN / 256 blocks of
    // 512 bytes overflow the byte count.
    UINTN Size;
  } Refused[] = {{kBlocks - 2, 3}, {kBlocks, 1}, {1, MAX_UINTN}, {MAX_UINT64, 2}, {2, MAX_UINTN / 256}};
  for (const auto &Case : Refused) {
    EXPECT_EQ (HexDiskImageRead (u"blk0:", Case.Offset, Case.Size, FALSE), EFI_LOAD_ERROR);
    EXPECT_EQ (Status (), "Invalid Offset + Size");
    EXPECT_EQ (Buffer (), Xxd (kBlocks - 2, 2)) << "the previous buffer stays";
  }
  EXPECT_EQ (HexDiskImageRead (u"blk9:", 0, 1, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Status (), "Cannot Find Device");
  // Going back after a failed open keeps the selection and the text.
  gHexBuffer.BlockStart = 2;
  gHexBuffer.BlockEnd = 9;
  // An unknown kind is refused without touching the status text, which is still the one from blk9:
  // after the recovery below.
  EXPECT_EQ (HexSourceRead (nullptr, u"blk0:", 0, 1, 0, 0, 7, TRUE), EFI_NOT_FOUND) << "no such kind";
  ASSERT_EQ (HexSourceRead (nullptr, u"blk0:", 0, 1, 0, 0, kHexSourceDisk, TRUE), EFI_SUCCESS);
  EXPECT_EQ (Status (), "Cannot Find Device");
  EXPECT_EQ (gHexBuffer.BlockEnd, 9u);
}

}  // namespace
