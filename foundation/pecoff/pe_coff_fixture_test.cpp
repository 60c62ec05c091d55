// The loader on images linked by the firmware toolchain: relocations and a
// debug record, no relocations, a runtime driver and an "HII" resource.
#include <gtest/gtest.h>

#include <string>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"

namespace {

using namespace pe_test;

// Runs the loader over images read from PE_FIXTURE_DIR and checks what the context reports. The
// information step comes first and fills the context; Load then allocates a buffer of ImageSize
// and copies the image in, and relocation comes last because it works on the loaded bytes.
// Refusals are checked by both the returned status and ImageError. A fixture that cannot be read
// is recorded as a failure, and the empty vector is still returned.
std::vector<uint8_t> Fixture (const char *Name) {
  std::vector<uint8_t> File = ReadFile (std::string (PE_FIXTURE_DIR) + "/" + Name);
  EXPECT_FALSE (File.empty ()) << "fixture " << Name << " was not built";
  return File;
}

TEST (PeCoffFixtures, LoadsAndRelocatesALinkedImageWithItsDebugPath) {
  Loader L (Fixture ("reloc_debug.efi"));
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  EXPECT_FALSE (L.Context.RelocationsStripped);
  EXPECT_EQ (L.Context.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ (L.Context.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  ASSERT_NE (L.Context.PdbPointer, nullptr);
  EXPECT_STREQ (L.Context.PdbPointer, "fixture.pdb");
  EXPECT_EQ (Get32 (static_cast<uint8_t *> (L.Context.CodeView)), CODEVIEW_SIGNATURE_RSDS);
  // Compares pointers, not text: the lookup that starts from the loaded bytes alone must end at
  // the same path string the load stored in the context.
  EXPECT_EQ (PeCoffLoaderGetPdbPointer (B->Data ()), L.Context.PdbPointer);
  EXPECT_EQ (PeCoffLoaderGetMachineType (B->Data ()), IMAGE_FILE_MACHINE_X64);
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
  EXPECT_TRUE (B->GuardsIntact ());
}

TEST (PeCoffFixtures, ReportsStrippedRelocationsOfAFixedImage) {
  Loader L (Fixture ("fixed.efi"));
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  EXPECT_TRUE (L.Context.RelocationsStripped);
  // The information step resets this field to 0 and sets it only when it finds a code-view entry,
  // so 0 means there is none.
  EXPECT_EQ (L.Context.DebugDirectoryEntryRva, 0u);
  LoadBuffer B (L.Context.ImageSize, L.Context.SectionAlignment);
  L.Context.ImageAddress = B.Address ();
  // The buffer is not at the linked base, and without relocations the image cannot be moved there.
  EXPECT_EQ (PeCoffLoaderLoadImage (&L.Context), EFI_INVALID_PARAMETER);
  EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
}

TEST (PeCoffFixtures, RefusesAFixedRuntimeDriverButLoadsARelocatableOne) {
  Loader Fixed (Fixture ("runtime_fixed.efi"));
  ASSERT_EQ (Fixed.Info (), EFI_SUCCESS);
  EXPECT_EQ (Fixed.Context.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER);
  Fixed.Context.ImageAddress = Fixed.Context.ImageAddress;  // its linked base
  EXPECT_EQ (PeCoffLoaderLoadImage (&Fixed.Context), EFI_LOAD_ERROR);
  EXPECT_EQ (Fixed.Context.ImageError, IMAGE_ERROR_INVALID_SUBSYSTEM);

  Loader Relocatable (Fixture ("runtime.efi"));
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (Relocatable.Load (B), EFI_SUCCESS);
  EXPECT_EQ (PeCoffLoaderRelocateImage (&Relocatable.Context), EFI_SUCCESS);
}

TEST (PeCoffFixtures, FindsTheHiiResourceOfALinkedImage) {
  Loader L (Fixture ("hii.efi"));
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  ASSERT_NE (L.Context.HiiResourceData, 0u);
  const char Expected[] = "HII package data for the resource walk";
  // The length leaves out the terminating NUL of the literal.
  EXPECT_EQ (std::memcmp (reinterpret_cast<const void *> (L.Context.HiiResourceData), Expected, sizeof (Expected) - 1), 0);
}

TEST (PeCoffFixtures, LoadsAnImageWithASmallSectionAlignment) {
  Loader L (Fixture ("small_align.efi"));
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  // LoadBuffer raises an alignment of 32 to its guard size of 64, which is still a multiple of 32.
  EXPECT_EQ (L.Context.SectionAlignment, 32u);
  EXPECT_STREQ (L.Context.PdbPointer, "small.pdb");
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
}

}  // namespace
