// libFuzzer target: any bytes as a PE32, PE32+ or TE file for the image
// loader: information, load into a buffer of exactly the image size with
// guard bytes around it, relocation to a base the input chooses with a
// fixup log, and the questions asked of the loaded image.
#include <cstring>
#include <vector>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  // Three sections and one relocation block of every type.
  pe_test::Image I;
  I.Sections.push_back ({".text", 0x1000, 0x100, std::vector<uint8_t> (0x200, 0xC3)});
  I.Sections.push_back ({".data", 0x2000, 0x3000, std::vector<uint8_t> (0x200, 0x11)});
  std::vector<uint8_t> Reloc (20, 0);
  pe_test::Put32 (Reloc, 0, 0x2000);
  pe_test::Put32 (Reloc, 4, 20);
  pe_test::Put16 (Reloc, 8, (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0x10);
  pe_test::Put16 (Reloc, 10, (EFI_IMAGE_REL_BASED_HIGHLOW << 12) | 0x20);
  pe_test::Put16 (Reloc, 12, (EFI_IMAGE_REL_BASED_HIGH << 12) | 0x30);
  pe_test::Put16 (Reloc, 14, (EFI_IMAGE_REL_BASED_LOW << 12) | 0x34);
  I.Sections.push_back ({".reloc", 0x5000, 20, Reloc});
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x5000, 20};
  Out.Add (I.Build ());
  for (const char *Name : {"reloc_debug.efi", "hii.efi", "small_align.efi"}) {
    std::vector<uint8_t> File = pe_test::ReadFile (std::string (PE_FIXTURE_DIR) + "/" + Name);
    if (!File.empty ()) Out.Add (File);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  // The last 8 bytes (when there are more than 8) choose the target base.
  uint64_t Target = 0;
  if (Size > 8) {
    std::memcpy (&Target, Data + Size - 8, 8);
    Size -= 8;
  }
  pe_test::Loader L (std::vector<uint8_t> (Data, Data + Size));
  if (EFI_ERROR (L.Info ()) || L.Context.ImageSize == 0 || L.Context.ImageSize > (4u << 20)) {
    return 0;
  }
  uint64_t Alignment = L.Context.SectionAlignment;
  if (Alignment == 0 || (Alignment & (Alignment - 1)) || Alignment > 0x10000) Alignment = 0x1000;
  pe_test::LoadBuffer B (L.Context.ImageSize, Alignment);
  L.Context.ImageAddress = B.Address ();
  if (!EFI_ERROR (PeCoffLoaderLoadImage (&L.Context))) {
    FUZZ_CHECK (L.Context.EntryPoint >= B.Address () && L.Context.EntryPoint < B.Address () + B.Size (),
                "entry point outside the image");
    // 8-byte aligned and as large as the load said: never too small.
    std::vector<uint64_t> Log (L.Context.FixupDataSize <= (1u << 20) ? L.Context.FixupDataSize / 8 + 1 : 0);
    L.Context.FixupData = Log.empty () ? nullptr : Log.data ();
    L.Context.DestinationAddress = Target & ~0xFFFULL;
    (void) PeCoffLoaderRelocateImage (&L.Context);
    (void) PeCoffLoaderGetMachineType (B.Data ());
    if (!L.Context.IsTeImage) {
      (void) PeCoffLoaderGetPdbPointer (B.Data ());
    }
  }
  FUZZ_CHECK (B.GuardsIntact (), "written outside the image buffer");
  return 0;
}
