// The host image loader, driven with the foundation probe image.
#include "tools/imagehost/host_image.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"

namespace {

using hostimage::LoadedImage;

// A failed load is recorded here with the loader's message, yet the null pointer still goes back
// to the test. That is why the callers assert on it before using it: this helper returns a value,
// and gtest's ASSERT macros only work in functions returning void.
std::unique_ptr<LoadedImage> LoadProbe () {
  std::string Error;
  auto Image = LoadedImage::Load (PROBE_IMAGE, Error);
  EXPECT_NE (Image, nullptr) << Error;
  return Image;
}

std::string DebugText () { return machine::Current ().Debug->Output; }

TEST (HostImage, StartsTheProbeAndSeesItsDebugOutput) {
  machine::Reset ();
  auto Image = LoadProbe ();
  ASSERT_NE (Image, nullptr);
  EXPECT_EQ (Image->Start (nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE (DebugText ().find ("probe: run 1 copy 80 list 10 format 46"), std::string::npos) << DebugText ();
  EXPECT_NE (DebugText ().find ("probe: guid 002A 2A6C9F1E-7D43-4B08-915E-3C0D8A62F417"), std::string::npos)
    << DebugText ();
}

TEST (HostImage, EachLoadHasItsOwnGlobals) {
  machine::Reset ();
  auto First = LoadProbe ();
  auto Second = LoadProbe ();
  ASSERT_NE (First, nullptr);
  ASSERT_NE (Second, nullptr);
  EXPECT_NE (First->Base (), Second->Base ());

  EXPECT_EQ (First->Start (nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (First->Start (nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Second->Start (nullptr, nullptr), EFI_SUCCESS);
  std::string Text = DebugText ();
  // Each search begins at the previous hit, so the three checks also prove the order run 1, run 2,
  // run 1: First counts to 2 while Second still starts at 1. A miss yields npos, and a search from
  // npos misses too, so a later check cannot pass by accident.
  size_t FirstRun = Text.find ("probe: run 1 ");
  size_t SecondRun = Text.find ("probe: run 2 ", FirstRun);
  size_t OtherCopy = Text.find ("probe: run 1 ", SecondRun);
  EXPECT_NE (FirstRun, std::string::npos) << Text;
  EXPECT_NE (SecondRun, std::string::npos) << Text;
  EXPECT_NE (OtherCopy, std::string::npos) << Text;
  // Each copy probes the debug port once, on its first message.
  EXPECT_EQ (machine::Current ().Debug->ProbeReads, 2u);
}

TEST (HostImage, LoadAfterUnloadStartsFresh) {
  machine::Reset ();
  {
    // The inner block ends the first image's life before the second load; the pointer is its sole
    // owner.
    auto Image = LoadProbe ();
    ASSERT_NE (Image, nullptr);
    Image->Start (nullptr, nullptr);
    Image->Start (nullptr, nullptr);
  }
  // The final search looks for "run 1", which the first image printed as well, so the old output
  // must be gone before the second image starts.
  machine::Reset ();
  auto Again = LoadProbe ();
  ASSERT_NE (Again, nullptr);
  Again->Start (nullptr, nullptr);
  EXPECT_NE (DebugText ().find ("probe: run 1 "), std::string::npos) << DebugText ();
}

TEST (HostImage, RejectsAFileThatIsNotAnImage) {
  std::string Error;
  EXPECT_EQ (LoadedImage::Load (PROBE_SOURCE, Error), nullptr);
  EXPECT_NE (Error.find ("not a 64-bit ELF file"), std::string::npos) << Error;
}

TEST (HostImage, RejectsAMissingFile) {
  std::string Error;
  EXPECT_EQ (LoadedImage::Load ("/nonexistent/Image.so", Error), nullptr);
  EXPECT_NE (Error.find ("cannot open"), std::string::npos) << Error;
}

}  // namespace
