// The platform protocols as an image finds them through LocateProtocol: the
// decompress protocol reading back what the shell's compressor wrote, and
// the deferred-call service running calls at their levels on this
// firmware's task priority.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/net/deferred_call.h"
#include "protocol/decompress.h"
#include "protocol/deferred_call.h"
#include "shell/debug/compress/compress.h"

namespace {

class PlatformProtocols : public testing::Test {
 protected:
  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    Fw = &dxe::Current ();
    // The compressor takes its working storage from the machine's pool.
    LibraryStart (Fw->HostImage, &Fw->SystemTable);
  }
  dxe::Firmware *Fw = nullptr;
};

std::vector<uint8_t> Compressed (const std::vector<uint8_t> &Input) {
  UINT64 Size = 0;
  EXPECT_EQ (UefiCompress (Input.data (), Input.size (), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Stream (Size);
  EXPECT_EQ (UefiCompress (Input.data (), Input.size (), Stream.data (), &Size), EFI_SUCCESS);
  return Stream;
}

TEST_F (PlatformProtocols, DecompressIsFoundAndReadsBackTheShellsCompressor) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gEfiDecompressProtocolGuid, nullptr, (VOID **) &Decompress), EFI_SUCCESS);
  ASSERT_NE (Decompress, nullptr);

  // Text with repeats (matches) and a run of every byte value (literals).
  std::string Text;
  for (int Line = 0; Line < 40; ++Line) {
    Text += "line " + std::to_string (Line % 7) + ": the quick brown fox\n";
  }
  std::vector<uint8_t> Input (Text.begin (), Text.end ());
  for (int Value = 0; Value < 256; ++Value) {
    Input.push_back (static_cast<uint8_t> (Value));
  }
  std::vector<uint8_t> Stream = Compressed (Input);
  ASSERT_LT (Stream.size (), Input.size ());

  UINT32 Size = 0, ScratchSize = 0;
  ASSERT_EQ (Decompress->GetInfo (Decompress, Stream.data (), Stream.size (), &Size, &ScratchSize), EFI_SUCCESS);
  EXPECT_EQ (Size, Input.size ());
  std::vector<uint8_t> Output (Size), Scratch (ScratchSize);
  ASSERT_EQ (Decompress->Decompress (Decompress, Stream.data (), Stream.size (), Output.data (), Size, Scratch.data (),
                                     ScratchSize),
             EFI_SUCCESS);
  EXPECT_EQ (Output, Input);

  // A stream cut inside its bit stream is refused, not read past its end.
  std::vector<uint8_t> Cut (Stream.begin (), Stream.begin () + Stream.size () / 2);
  EXPECT_EQ (Decompress->GetInfo (Decompress, Cut.data (), Cut.size (), &Size, &ScratchSize), EFI_INVALID_PARAMETER);
}

TEST_F (PlatformProtocols, DecompressOfAnEmptyInputGivesNothingBack) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gEfiDecompressProtocolGuid, nullptr, (VOID **) &Decompress), EFI_SUCCESS);
  std::vector<uint8_t> Stream = Compressed ({});
  UINT32 Size = 1, ScratchSize = 0;
  ASSERT_EQ (Decompress->GetInfo (Decompress, Stream.data (), Stream.size (), &Size, &ScratchSize), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);
}

std::vector<std::pair<int, EFI_TPL>> gRan;
VOID EFIAPI Note (VOID *Context) { gRan.emplace_back ((int) (intptr_t) Context, dxe::Current ().Tpl); }

TEST_F (PlatformProtocols, DeferredCallsRunOnTheFirmwaresTaskPriority) {
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Calls), EFI_SUCCESS);
  // It lives on the platform's own handle, with the other platform protocols.
  VOID *Same = nullptr;
  EXPECT_EQ (gBS->HandleProtocol (Fw->HostImage, &gDeferredCallProtocolGuid, &Same), EFI_SUCCESS);
  EXPECT_EQ (Same, Calls);

  gRan.clear ();
  ASSERT_EQ (Calls->QueueCall (Calls, TPL_CALLBACK, Note, (VOID *) 1), EFI_SUCCESS);
  ASSERT_EQ (Calls->QueueCall (Calls, TPL_NOTIFY, Note, (VOID *) 2), EFI_SUCCESS);
  EXPECT_EQ (Calls->DispatchCalls (Calls), EFI_SUCCESS);
  EXPECT_EQ (gRan, (std::vector<std::pair<int, EFI_TPL>>{{2, TPL_NOTIFY}, {1, TPL_CALLBACK}}));
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
  EXPECT_EQ (platform::DeferredCalls::From (Calls)->History.size (), 2u);

  // A fresh machine has a fresh, empty service.
  dxe::Reset ();
  DEFERRED_CALL_PROTOCOL *Fresh = nullptr;
  ASSERT_EQ (dxe::Current ().BootServices.LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Fresh),
             EFI_SUCCESS);
  EXPECT_TRUE (platform::DeferredCalls::From (Fresh)->History.empty ());
}

}  // namespace
