// The hex editor over a register file on the emulated machine's memory
// bus, reached through CPU I/O 2.
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"
#include "shell/debug/hexedit/mem_image.h"

#include "platform/dxe/io_protocols.h"
#include "platform/machine/machine.h"

namespace {

using debug1_test::Registers;

// Bus address where the register file appears. Offset N in Device->Bytes is reached at kBase + N,
// so the tests can compare both sides of a transfer.
constexpr uint64_t kBase = 0xFE100000;

class Memory : public editor_test::EditorScreenTest {
 protected:
  // The base fixture goes up first and comes down last. The device is mapped and CPU I/O installed
  // before any image is initialised, so the tests start with a reachable range.
  void SetUp () override {
    EditorScreenTest::SetUp ();
    Device = std::make_shared<Registers> ();
    // Each byte encodes its own offset, so a transfer shifted by even one byte shows up as a wrong
    // value: offset 8 must read 0x88.
    for (unsigned Index = 0; Index < 0x40; Index++) {
      Device->Bytes[Index] = (uint8_t) (0x80 + Index);
    }
    machine::Current ().MapMmio (kBase, 0x40, Device);
    ASSERT_EQ (CpuIo.Install (*Fw), EFI_SUCCESS);
    ASSERT_EQ (HexBufferImageInit (80, 25), EFI_SUCCESS);
    ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
    ASSERT_EQ (HexMemImageInit (), EFI_SUCCESS);
  }
  void TearDown () override {
    HexMemImageCleanup ();
    HexBufferImageCleanup ();
    StatusBarCleanup ();
    EditorScreenTest::TearDown ();
  }
  std::string Status () { return Plain ((const char16_t *) StatusBarGetString ()); }
  std::shared_ptr<Registers> Device;
  dxe::CpuIo2 CpuIo;
};

TEST_F (Memory, BytesAreReadEditedAndWrittenBack) {
  ASSERT_EQ (HexMemImageRead (kBase + 8, 20, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Status (), "2 Lines Read");
  EXPECT_EQ (HexBufferImageTotalSize (), 20u);
  EXPECT_EQ (gHexBuffer.FirstLine->Buffer[0], 0x88);
  // Buffer index 1 of a read that began at offset 8 is device offset 9. The edit goes straight
  // into the line and leaves Modified alone, which is why the first save succeeds without writing.
  gHexBuffer.FirstLine->Buffer[1] = 0x41;
  EXPECT_EQ (HexMemImageSave (kBase + 8, 20), EFI_SUCCESS);
  EXPECT_EQ (Device->Bytes[9], 0x89) << "unmodified: nothing written";
  gHexBuffer.Modified = TRUE;
  ASSERT_EQ (HexMemImageSave (kBase + 8, 20), EFI_SUCCESS);
  EXPECT_EQ (Device->Bytes[9], 0x41);
  EXPECT_EQ (Device->Bytes[8], 0x88);
  EXPECT_EQ (Device->Bytes[28], 0x80 + 28) << "past the range";
}

TEST_F (Memory, AnUnreachableRangeKeepsThePreviousBuffer) {
  ASSERT_EQ (HexMemImageRead (kBase, 16, FALSE), EFI_SUCCESS);
  // 0x30 + 0x20 is 0x50, past the 0x40 bytes mapped.
  EXPECT_EQ (HexMemImageRead (kBase + 0x30, 0x20, FALSE), EFI_LOAD_ERROR) << "runs past the device";
  EXPECT_EQ (Status (), "Memory Specified Not Accessible");
  EXPECT_EQ (HexBufferImageTotalSize (), 16u);
  EXPECT_EQ (gHexMemImage.Offset, kBase);
  CpuIo.FailMem = EFI_DEVICE_ERROR;
  gHexBuffer.Modified = TRUE;
  EXPECT_EQ (HexMemImageSave (kBase, 16), EFI_LOAD_ERROR);
  // After a failed save the edits must still count as unsaved.
  EXPECT_TRUE (gHexBuffer.Modified);
}

}  // namespace
