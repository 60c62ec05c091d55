// The loader on images damaged at random: whatever the bytes say, every
// step ends with a status, and nothing is read or written outside the file
// and the image buffer (the sanitizer build checks the reads; the guard
// bytes around the buffer the writes).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"
#include "platform/machine/machine.h"

namespace {

using namespace pe_test;

std::vector<std::vector<uint8_t>> Seeds () {
  std::vector<std::vector<uint8_t>> Out;
  for (const char *Name : {"reloc_debug.efi", "hii.efi", "small_align.efi", "fixed.efi"}) {
    Out.push_back (ReadFile (std::string (PE_FIXTURE_DIR) + "/" + Name));
    EXPECT_FALSE (Out.back ().empty ()) << Name;
  }
  return Out;
}

// Loads and relocates one image; TRUE when the image buffer's guards held.
bool Exercise (std::vector<uint8_t> Bytes, std::mt19937 &Random, int *Loaded) {
  Bytes.shrink_to_fit ();
  Loader L (Bytes);
  // Claimed sizes far above the seeds' only cost time.
  if (EFI_ERROR (L.Info ()) || L.Context.ImageSize > (1u << 20) || L.Context.ImageSize == 0) {
    return true;
  }
  uint64_t Alignment = L.Context.SectionAlignment;
  if (Alignment == 0 || (Alignment & (Alignment - 1)) || Alignment > 0x10000) Alignment = 0x1000;
  LoadBuffer B (L.Context.ImageSize, Alignment);
  L.Context.ImageAddress = B.Address ();
  if (!EFI_ERROR (PeCoffLoaderLoadImage (&L.Context))) {
    (*Loaded)++;
    // A damaged directory can claim a log of gigabytes: keep one only when
    // it is small.
    std::vector<uint8_t> Log (L.Context.FixupDataSize <= (1u << 20) ? L.Context.FixupDataSize : 0);
    L.Context.FixupData = Log.empty () ? NULL : Log.data ();
    L.Context.DestinationAddress = (Random () % 2) ? 0 : 0x7E0000000000ULL + (uint64_t) (Random () % 0x1000) * 0x1000;
    (VOID) PeCoffLoaderRelocateImage (&L.Context);
    (VOID) PeCoffLoaderGetMachineType (B.Data ());
    if (!L.Context.IsTeImage) {
      (VOID) PeCoffLoaderGetPdbPointer (B.Data ());
    }
  }
  return B.GuardsIntact ();
}

TEST (PeCoffMutation, DamagedImagesNeverReachOutsideTheirBuffers) {
  // The fixup log may be smaller than a damaged directory needs; that is
  // the caller's bound, reported by an assertion that returns here.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  machine::Current ().LogPorts = false;
  std::mt19937 Random (1141);
  int Loaded = 0;
  for (const auto &Seed : Seeds ()) {
    if (Seed.empty ()) continue;
    for (int Round = 0; Round < 15000; Round++) {
      std::vector<uint8_t> Bytes = Seed;
      int Changes = 1 + Random () % 4;
      for (int C = 0; C < Changes; C++) {
        // Mostly the headers, where every field is a length or an offset.
        size_t Span = (Random () % 4) ? std::min<size_t> (Bytes.size (), 0x400) : Bytes.size ();
        Bytes[Random () % Span] = (Random () % 2) ? (uint8_t) Random () : (uint8_t) (Bytes[Random () % Span] ^ (1u << (Random () % 8)));
      }
      if (Random () % 16 == 0) Bytes.resize (Random () % Bytes.size ());
      ASSERT_TRUE (Exercise (Bytes, Random, &Loaded)) << "round " << Round;
    }
  }
  EXPECT_GT (Loaded, 1000) << "enough damaged images should still load to reach relocation";
  machine::Reset ();
}

}  // namespace
