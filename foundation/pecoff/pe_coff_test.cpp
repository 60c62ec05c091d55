// Loader behaviour on images written field by field: the information step's
// refusals, loading, code-view records, the "HII" resource walk and base
// relocation, each with the broken forms that must be refused without a
// byte written outside the image.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"
#include "foundation/pecoff/pe_coff_internal.h"
#include "platform/machine/machine.h"

namespace {

using namespace pe_test;

// The base the built images name in their headers. The .data values to relocate are written
// relative to it, so the expected results below follow from one distance, the buffer address minus
// this value.
constexpr uint64_t LinkedBase = 0x10000000;

// Offsets in images built by pe_test::Image with 16 directories.
constexpr size_t FileHeader = Image::PeOffset + 4;
// These are positions in the file, not RVAs. They are used to patch the bytes of a finished build,
// after the builder has done its layout.
constexpr size_t Optional = Image::OptionalOffset;
constexpr size_t Directories = Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
// Holds only while the image has 16 directories in a PE32+ optional header: 112 bytes of fixed
// fields plus 16 * 8. An image built with fewer directories has its section table earlier, and
// SectionField would then patch the wrong bytes.
constexpr size_t SectionTable = Directories + 16 * sizeof (EFI_IMAGE_DATA_DIRECTORY);
// Field is the byte offset inside a 40-byte section header: 8 is the virtual size, 12 the virtual
// address, 16 the raw data size and 20 the raw data file offset. Index 0 is .text, 1 .data and 2
// .reloc in the image below.
constexpr size_t SectionField (size_t Index, size_t Field) { return SectionTable + Index * 40 + Field; }
// Field 0 is the address of the directory and field 4 its size. Index 4 is the security directory,
// whose address is a file offset rather than an RVA.
constexpr size_t DirectoryField (size_t Index, size_t Field) { return Directories + Index * 8 + Field; }

// Three sections: code, data with values to relocate and a zero-filled
// tail, and the relocation block for them.
Image RelocatableImage () {
  // The base image that the tests patch or extend. Many of them use its numbers directly (sections
  // at 0x1000, 0x2000 and 0x5000, image end 0x6000, headers 0x400), so a change here has to be
  // followed through the tables below.
  Image I;
  I.ImageBase = LinkedBase;
  // The raw data (0x200 bytes) is longer than the virtual size (0x100), which lets the load test
  // see that copying stops at the virtual size.
  I.Sections.push_back ({".text", 0x1000, 0x100, std::vector<uint8_t> (0x200, 0xC3),
                         EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ});
  // The non-zero filler makes copied bytes differ from zero-filled ones. Only the first 0x200
  // bytes of the section's 0x3000 come from the file, so 0x2200 to 0x4FFF must be cleared by the
  // load.
  std::vector<uint8_t> Data (0x200, 0x11);
  // Both addresses point into .text at the linked base, as a linker would leave them: 0x10001000
  // in 64 bits here and 0x10001004 in 32 bits at 0x20.
  Put64 (Data, 0x10, LinkedBase + 0x1000);
  Put32 (Data, 0x20, (uint32_t) (LinkedBase + 0x1004));
  // The two 16-bit values are arbitrary starting numbers for the HIGH and LOW fixups, which add
  // only one half of the distance's low 32 bits each.
  Put16 (Data, 0x30, 0x1234);
  Put16 (Data, 0x34, 0x5678);
  I.Sections.push_back ({".data", 0x2000, 0x3000, Data});
  // One block of 20 bytes: an 8-byte header and six 16-bit entries. Four entries are filled in
  // below. The last two stay 0, which is type ABSOLUTE, and the relocate step passes over them.
  std::vector<uint8_t> Reloc (20, 0);
  Put32 (Reloc, 0, 0x2000);
  Put32 (Reloc, 4, 20);
  // An entry holds the type in its top 4 bits and the offset in the page in the low 12. DIR64 is
  // type 10, so this entry is 0xA010 and, with page 0x2000, names RVA 0x2010, where the 64-bit
  // value was put.
  Put16 (Reloc, 8, (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0x10);
  Put16 (Reloc, 10, (EFI_IMAGE_REL_BASED_HIGHLOW << 12) | 0x20);
  Put16 (Reloc, 12, (EFI_IMAGE_REL_BASED_HIGH << 12) | 0x30);
  Put16 (Reloc, 14, (EFI_IMAGE_REL_BASED_LOW << 12) | 0x34);
  I.Sections.push_back ({".reloc", 0x5000, 20, Reloc});
  // The directory covers exactly the one block. A test that enlarges the size here makes the
  // loader look for a second block header behind it.
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x5000, 20};
  return I;
}

// File offset of the relocation section's raw data.
size_t RelocRaw () { return RelocatableImage ().RawOffset (2); }

// The debug port's text since the last call.
std::string TakeDebugText () {
  std::string Text;
  // Swapping with an empty string both returns the text and clears the port, so a later search
  // sees only what was printed after this call.
  Text.swap (machine::Current ().Debug->Output);
  return Text;
}

// One defect and the result it must give. Break edits the finished file in place, so the rest of
// the image stays well formed and the refusal can be put down to that edit.
struct BreakRow {
  const char *Note;
  void (*Break) (std::vector<uint8_t> &File);
  EFI_STATUS Status;
  uint32_t Error;
};

// ---------------------------------------------------------------------------
// Information

TEST (PeCoffImageInfo, ReadsTheHeadersOfAPe32PlusImage) {
  Loader L (RelocatableImage ().Build ());
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  EXPECT_EQ (L.Context.ImageAddress, LinkedBase);
  // The last section, .reloc, ends at 0x5000 + 20 = 0x5014, and rounding up to the section
  // alignment of 0x1000 gives 0x6000.
  EXPECT_EQ (L.Context.ImageSize, 0x6000u);
  EXPECT_EQ (L.Context.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ (L.Context.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ (L.Context.SectionAlignment, 0x1000u);
  EXPECT_EQ (L.Context.SizeOfHeaders, 0x400u);
  EXPECT_EQ (L.Context.PeCoffHeaderOffset, Image::PeOffset);
  EXPECT_FALSE (L.Context.IsTeImage);
  EXPECT_FALSE (L.Context.RelocationsStripped);
  EXPECT_EQ (L.Context.DebugDirectoryEntryRva, 0u);
}

// Some rows depend on arithmetic. A header size of 0xE0 disagrees with 16 directories, which need
// 112 + 128 = 0xF0. The wrapping security directory starts at 0xFFFFFF00 with size 0x200, and its
// end in 32 bits would be 0x100, seemingly inside the file. The rows at SectionField (1, ...)
// spoil .data and leave its neighbours alone.
constexpr BreakRow InfoRefusals[] = {
    // Truncated and misplaced headers
    {"file shorter than the DOS header", [] (std::vector<uint8_t> &F) { F.resize (32); }, EFI_UNSUPPORTED,
     IMAGE_ERROR_IMAGE_READ},
    {"file ending inside the PE header", [] (std::vector<uint8_t> &F) { F.resize (0x100); }, EFI_UNSUPPORTED,
     IMAGE_ERROR_IMAGE_READ},
    {"e_lfanew past the end of the file", [] (std::vector<uint8_t> &F) { Put32 (F, 0x3C, 0x100000); },
     EFI_UNSUPPORTED, IMAGE_ERROR_IMAGE_READ},
    {"unknown signature", [] (std::vector<uint8_t> &F) { Put32 (F, Image::PeOffset, 0x00005850); }, EFI_UNSUPPORTED,
     IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE},
    {"TE header behind a DOS header", [] (std::vector<uint8_t> &F) { Put16 (F, Image::PeOffset, 0x5A56); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    // Optional header
    {"optional header magic of a ROM image", [] (std::vector<uint8_t> &F) { Put16 (F, Optional, 0x107); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"17 data directories",
     [] (std::vector<uint8_t> &F) { Put32 (F, Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes), 17); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"optional header size disagreeing with the directory count",
     [] (std::vector<uint8_t> &F) { Put16 (F, FileHeader + OFFSET_OF (EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), 0xE0); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"headers as large as the image",
     [] (std::vector<uint8_t> &F) { Put32 (F, Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders), 0x6000); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"more section headers than the headers hold",
     [] (std::vector<uint8_t> &F) { Put16 (F, FileHeader + OFFSET_OF (EFI_IMAGE_FILE_HEADER, NumberOfSections), 20); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"section table beyond the image",
     [] (std::vector<uint8_t> &F) { Put32 (F, Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage), 0x100); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"unsupported machine", [] (std::vector<uint8_t> &F) { Put16 (F, FileHeader, 0x01C0); }, EFI_UNSUPPORTED,
     IMAGE_ERROR_UNSUPPORTED},
    // Security directory (a file range)
    {"security directory that wraps",
     [] (std::vector<uint8_t> &F) { Put32 (F, DirectoryField (4, 0), 0xFFFFFF00); Put32 (F, DirectoryField (4, 4), 0x200); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"security directory past the file",
     [] (std::vector<uint8_t> &F) { Put32 (F, DirectoryField (4, 0), 0x1000); Put32 (F, DirectoryField (4, 4), 0x10000); },
     EFI_UNSUPPORTED, IMAGE_ERROR_IMAGE_READ},
    // Sections
    {"raw data past the end of the file", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (1, 16), 0x10000); },
     EFI_UNSUPPORTED, IMAGE_ERROR_IMAGE_READ},
    {"raw data inside the headers", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (1, 20), 0x100); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"section address inside the headers", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (1, 12), 0x200); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
    {"raw data offset that wraps", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (1, 20), 0xFFFFFF00); },
     EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
};

// Runs each row on a freshly built file, so no edit carries over to the next row.
TEST (PeCoffImageInfo, RefusesMalformedHeaders) {
  for (const auto &Row : InfoRefusals) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> File = RelocatableImage ().Build ();
    Row.Break (File);
    Loader L (File);
    // Drops text printed earlier, including the previous row's, so the search below can only match
    // a line from this Info call.
    TakeDebugText ();
    EXPECT_EQ (L.Info (), Row.Status);
    EXPECT_EQ (L.Context.ImageError, Row.Error);
    // Every refusal names its check in one debug line.
    EXPECT_NE (TakeDebugText ().find ("refused: "), std::string::npos);
  }
}

// The header decoder over every prefix of real header bytes: a prefix that
// cuts a header is refused with the reason naming the cut part, never read
// past (the sanitizer build checks the reads).
TEST (PeCoffDecodeHeaders, RefusesEveryTruncationWithTheCutPart) {
  std::vector<uint8_t> File = RelocatableImage ().Build ();
  const uint8_t *Pe = File.data () + Image::PeOffset;
  // From the PE signature to the section table: 4 bytes of signature, 20 of file header and 240 of
  // optional header, 264 in all. The decoder is expected to succeed at this length, before any
  // section header is present.
  const size_t Whole = SectionTable - Image::PeOffset;
  for (size_t Length = 0; Length <= Whole; Length++) {
    SCOPED_TRACE (Length);
    std::vector<uint8_t> Cut (Pe, Pe + Length);  // exact size, so the sanitizer sees an overrun
    PE_COFF_HEADERS Headers;
    UINT32 Error = 0;
    PE_COFF_REFUSAL Why = PE_COFF_REFUSAL::None;
    EFI_STATUS Status = PeCoffDecodeHeaders (BYTE_READER (Cut.data (), Cut.size ()), &Headers, &Error, &Why);
    PE_COFF_REFUSAL Expected;
    if (Length < 4) {
      // Fewer than 4 bytes cannot hold the PE signature, so the prefix counts as unknown rather
      // than as a cut PE header.
      Expected = PE_COFF_REFUSAL::UnknownSignature;
    } else if (Length < Optional - Image::PeOffset + 2) {
      // Lengths 4 to 25. The signature is there, but not yet the whole file header and the 2-byte
      // magic behind it, which decides between the PE32 and PE32+ layouts.
      Expected = PE_COFF_REFUSAL::PeHeaderCut;
    } else if (Length < Whole) {
      // Lengths 26 to 263. The magic is readable, so the layout is known and the reason changes to
      // the optional header, which includes the directories.
      Expected = PE_COFF_REFUSAL::OptionalHeaderCut;
    } else {
      Expected = PE_COFF_REFUSAL::None;
    }
    EXPECT_EQ (Why, Expected) << PeCoffRefusalText (Why);
    EXPECT_EQ (Status, (Expected == PE_COFF_REFUSAL::None) ? EFI_SUCCESS : EFI_UNSUPPORTED);
  }

  // A TE header: only the whole 40 bytes decode.
  EFI_TE_IMAGE_HEADER Te = {};
  // The loop starts at length 2 because the TE signature is only 16 bits wide: from there on the
  // header is recognised, and a shorter prefix is reported as a cut TE header instead of an
  // unknown signature.
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.NumberOfSections = 1;
  for (size_t Length = 2; Length <= sizeof (Te); Length++) {
    std::vector<uint8_t> Cut (reinterpret_cast<uint8_t *> (&Te), reinterpret_cast<uint8_t *> (&Te) + Length);
    PE_COFF_HEADERS Headers;
    UINT32 Error = 0;
    PE_COFF_REFUSAL Why = PE_COFF_REFUSAL::None;
    PeCoffDecodeHeaders (BYTE_READER (Cut.data (), Cut.size ()), &Headers, &Error, &Why);
    EXPECT_EQ (Why, (Length < sizeof (Te)) ? PE_COFF_REFUSAL::TeHeaderCut : PE_COFF_REFUSAL::None) << Length;
  }
}

// Each named reason has its own text.
TEST (PeCoffDecodeHeaders, NamesEveryRefusal) {
  // The set finds two reasons that share a text: inserting a string already present returns false
  // in second.
  std::set<std::string> Seen;
  // The bound is the last reason this loop looks at. A reason added behind FixupOutside in the
  // enum would not be checked until the bound moves with it.
  for (unsigned Index = 0; Index <= (unsigned) PE_COFF_REFUSAL::FixupOutside; Index++) {
    std::string Text = PeCoffRefusalText ((PE_COFF_REFUSAL) Index);
    EXPECT_NE (Text, "unknown");
    EXPECT_TRUE (Seen.insert (Text).second) << Text;
  }
  EXPECT_STREQ (PeCoffRefusalText ((PE_COFF_REFUSAL) 200), "unknown");
}

// Shows that the information step reads a PE32 header and accepts a machine other than X64. Only
// the headers are examined, nothing is loaded.
TEST (PeCoffImageInfo, AcceptsAPe32ImageOfAnotherMachine) {
  // A PE32 optional header is 16 bytes shorter: build one by hand from the
  // PE32+ image, keeping the directories and sections behind it.
  Image I = RelocatableImage ();
  I.NumberOfDirectories = 14;  // 14 * 8 + 96 == 0 + 112 + 12 * 8: same section table offset
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0, 0};
  std::vector<uint8_t> F = I.Build ();
  EFI_IMAGE_OPTIONAL_HEADER32 Pe32 = {};
  Pe32.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  Pe32.AddressOfEntryPoint = 0x1000;
  Pe32.ImageBase = 0x400000;
  Pe32.SectionAlignment = 0x1000;
  Pe32.FileAlignment = 0x200;
  Pe32.SizeOfImage = 0x6000;
  Pe32.SizeOfHeaders = 0x400;
  Pe32.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  Pe32.NumberOfRvaAndSizes = 16;
  // The header written here must take exactly the room of the one Build made, or the section table
  // behind it would no longer be found. The PE32+ header with 14 directories has 112 + 14 * 8 =
  // 224 bytes, and the PE32 one with 16 has 96 + 16 * 8 = 224.
  std::memcpy (&F[Optional], &Pe32, sizeof (Pe32));
  Put16 (F, FileHeader, IMAGE_FILE_MACHINE_I386);
  // The size must agree with the directory count in the header, 16 here. A mismatch is one of the
  // refusals tested above.
  Put16 (F, FileHeader + OFFSET_OF (EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), sizeof (Pe32));
  Loader L (F);
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  EXPECT_EQ (L.Context.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ (L.Context.ImageAddress, 0x400000u);
  EXPECT_EQ (L.Context.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
}

// ---------------------------------------------------------------------------
// Load

TEST (PeCoffLoadImage, CopiesSectionsAndZeroFillsTheirTails) {
  Loader L (RelocatableImage ().Build ());
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  const uint8_t *M = B->Data ();
  EXPECT_EQ (std::memcmp (M, L.File.data (), 0x400), 0) << "headers";
  EXPECT_EQ (M[0x1000], 0xC3);
  // The last byte inside the virtual size of 0x100. The file has 0x100 more bytes of 0xC3 behind
  // it, so the zero at 0x1100 shows where the copy ended.
  EXPECT_EQ (M[0x10FF], 0xC3);
  EXPECT_EQ (M[0x1100], 0x00) << "code beyond its virtual size is not copied";
  EXPECT_EQ (M[0x21FF], 0x11);
  // From the end of .data's file bytes to the start of .reloc: the part of the section that exists
  // only in memory.
  for (size_t Offset = 0x2200; Offset < 0x5000; Offset++) {
    ASSERT_EQ (M[Offset], 0) << Offset;
  }
  EXPECT_EQ (L.Context.EntryPoint, B->Address () + 0x1000);
  // Eight bytes for each 16-bit unit of the directory: 20 / 2 * 8 = 80. The block header is
  // counted as if it were entries, so the size is an upper bound with room for the log's alignment
  // gaps.
  EXPECT_EQ (L.Context.FixupDataSize, 20u / 2 * 8);
  EXPECT_EQ (L.Context.PdbPointer, nullptr);
  EXPECT_EQ (L.Context.HiiResourceData, 0u);
  EXPECT_TRUE (B->GuardsIntact ());
}

// A load failure can come from the file (Break) or from what the caller passes, so a row can also
// shift the address or the size the context holds after the information step.
struct LoadRow {
  const char *Note;
  void (*Break) (std::vector<uint8_t> &File);
  int64_t AddressShift;  // added to the buffer address
  int64_t SizeShift;     // added to the context's image size
  bool ZeroAddress;
  EFI_STATUS Status;
  uint32_t Error;
};

// Stands in for Break in rows that spoil only the caller's values, so the test can call Break
// without checking for null.
void Keep (std::vector<uint8_t> &) {}

// The files in these rows must get through the information step: the defects concern how sections
// lie in the loaded image, which the load step judges.
constexpr LoadRow LoadRefusals[] = {
    // The caller's choices
    {"address not a multiple of the section alignment", Keep, 0x10, 0, false, EFI_INVALID_PARAMETER,
     IMAGE_ERROR_INVALID_SECTION_ALIGNMENT},
    {"buffer one byte smaller than the image", Keep, 0, -1, false, EFI_BUFFER_TOO_SMALL, IMAGE_ERROR_INVALID_IMAGE_SIZE},
    {"address 0", Keep, 0, 0, true, EFI_INVALID_PARAMETER, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
    // Sections the image size does not hold
    {"virtual size past the image", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (1, 8), 0x10000); }, 0, 0,
     false, EFI_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
    {"virtual address past the image", [] (std::vector<uint8_t> &F) { Put32 (F, SectionField (2, 12), 0x8000); }, 0,
     0, false, EFI_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
    {"virtual size 0 with raw data crossing the image end",
     [] (std::vector<uint8_t> &F) {
       // With a virtual size of 0 the raw size of 0x200 decides how much is copied: 0x5F00 + 0x200
       // = 0x6100, which is 0x100 past the image end.
       Put32 (F, SectionField (1, 12), 0x5F00);
       Put32 (F, SectionField (1, 8), 0);
     },
     0, 0, false, EFI_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
    {"zero-filled section crossing the image end",
     [] (std::vector<uint8_t> &F) {
       // With no raw data the section is only zero-filled, and 0x5000 + 0x1001 = 0x6001 ends a
       // single byte too late. The clearing needs the same bound as the copying.
       Put32 (F, SectionField (2, 16), 0);
       Put32 (F, SectionField (2, 8), 0x1001);
     },
     0, 0, false, EFI_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
    {"entry point outside the image",
     [] (std::vector<uint8_t> &F) { Put32 (F, Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint), 0x6000); },
     0, 0, false, EFI_LOAD_ERROR, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
};

TEST (PeCoffLoadImage, RefusesWhatDoesNotFitTheImage) {
  for (const auto &Row : LoadRefusals) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> File = RelocatableImage ().Build ();
    Row.Break (File);
    Loader L (File);
    ASSERT_EQ (L.Info (), EFI_SUCCESS);
    // The buffer is 0x1000 bytes larger than the image, so a write just past the image lands in
    // readable memory, where the loop below finds it, before it could reach the guards.
    LoadBuffer B (L.Context.ImageSize + 0x1000, 0x1000);
    L.Context.ImageAddress = Row.ZeroAddress ? 0 : B.Address () + Row.AddressShift;
    // Changed after Info has filled it in. A shift of -1 leaves 0x5FFF, one byte less than the
    // sections and headers were measured for.
    L.Context.ImageSize += Row.SizeShift;
    EXPECT_EQ (PeCoffLoaderLoadImage (&L.Context), Row.Status);
    EXPECT_EQ (L.Context.ImageError, Row.Error);
    EXPECT_TRUE (B.GuardsIntact ());
    // Starts at the unshifted image size, 0x6000, whatever the row did to the context. The buffer
    // is expected to read as zero wherever the loader has not written.
    for (uint64_t Offset = 0x6000; Offset < B.Size (); Offset++) {
      ASSERT_EQ (B.Data ()[Offset], 0) << "written beyond the image at " << Offset;
    }
  }
}

TEST (PeCoffLoadImage, KeepsAnImageWithoutRelocationsAtItsLinkedBase) {
  Image I = RelocatableImage ();
  // Only the flag in the file header changes. The .reloc section and its directory are still
  // there, so the refusal follows from the flag.
  I.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  Loader L (I.Build ());
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  EXPECT_TRUE (L.Context.RelocationsStripped);
  LoadBuffer B (L.Context.ImageSize, 0x1000);
  L.Context.ImageAddress = B.Address ();
  // Without relocations the code can run only where it was linked, and the buffer's address is not
  // 0x10000000.
  EXPECT_EQ (PeCoffLoaderLoadImage (&L.Context), EFI_INVALID_PARAMETER);
  EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
  // The file starts with the 'M' of its DOS header, so a zero first byte shows that the address
  // was refused before the headers were copied.
  EXPECT_EQ (B.Data ()[0], 0) << "nothing is loaded";
}

TEST (PeCoffLoadImage, RefusesARuntimeDriverWithoutRelocationsEvenAtItsLinkedBase) {
  Image I = RelocatableImage ();
  I.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  I.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  Loader L (I.Build ());
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  // Refused before anything is written, so the linked base need not be
  // memory of this process.
  L.Context.ImageAddress = LinkedBase;
  // The address equals the linked base, so the check of the previous test would pass here. What
  // remains is the subsystem, which is why both the status and the error differ from that test.
  EXPECT_EQ (PeCoffLoaderLoadImage (&L.Context), EFI_LOAD_ERROR);
  EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_INVALID_SUBSYSTEM);
}

// ---------------------------------------------------------------------------
// Code-view records

// An image with a fourth section holding a debug directory entry at 0x6000
// and its record at 0x6040 (file offset RecordFile when the entry's RVA is
// 0).
struct CodeViewRow {
  const char *Note;
  uint32_t Signature;
  // The length the debug directory entry claims. The section holds 0x200 bytes whatever this says,
  // so a row can claim too little or too much without changing the layout.
  uint32_t SizeOfData;
  // Writes 0 as the entry's RVA and leaves only the file offset, as for a record that no section
  // maps.
  bool OnlyInFile;
  EFI_STATUS Status;
  uint32_t Error;
  // Counted from the start of the record, and equal to the size of the fixed part in front of the
  // path: 24 for RSDS, 20 for MTOC and 16 for NB10.
  int PathOffset;  // -1: no path
};

// Builds the base image plus .rdata as section 3. Last, if given, is added behind it in the table,
// wherever its address lies. RecordFile, if given, receives the record's file offset.
std::vector<uint8_t> CodeViewImage (const CodeViewRow &Row, uint32_t *RecordFile = nullptr,
                                    const Section *Last = nullptr) {
  Image I = RelocatableImage ();
  std::vector<uint8_t> Debug (0x200, 0);
  Put32 (Debug, OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type), EFI_IMAGE_DEBUG_TYPE_CODEVIEW);
  Put32 (Debug, OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), Row.SizeOfData);
  // Asks for the raw offset of section 3 before that section is added, because the offset has to
  // be written into the section's own contents. It must therefore stay the next index to be
  // pushed.
  uint32_t File = I.RawOffset (3) + 0x40;
  Put32 (Debug, OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), Row.OnlyInFile ? 0 : 0x6040);
  Put32 (Debug, OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset), File);
  Put32 (Debug, 0x40, Row.Signature);
  // Copies 11 bytes, the ten characters and the terminating zero. Rows that expect no path still
  // get one at 24, so a null result comes from the loader's checks and not from an empty record.
  std::memcpy (&Debug[0x40 + (Row.PathOffset > 0 ? Row.PathOffset : 24)], "module.pdb", 11);
  I.Sections.push_back ({".rdata", 0x6000, 0x200, Debug});
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = {0x6000, sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)};
  if (Last) I.Sections.push_back (*Last);
  if (RecordFile) *RecordFile = File;
  return I.Build ();
}

// The length decides whether a path counts. For RSDS, 24 + 11 covers the terminator, 24 + 10
// leaves it outside and gives no path but still loads, and 20 is less than the fixed part and is
// refused. The last row claims 0x2000 bytes from 0x6040, past the image end at 0x7000.
constexpr CodeViewRow CodeViewRows[] = {
    {"RSDS record", CODEVIEW_SIGNATURE_RSDS, 24 + 11, false, EFI_SUCCESS, 0, 24},
    {"NB10 record", CODEVIEW_SIGNATURE_NB10, 16 + 11, false, EFI_SUCCESS, 0, 16},
    {"MTOC record", CODEVIEW_SIGNATURE_MTOC, 20 + 11, false, EFI_SUCCESS, 0, 20},
    {"RSDS record exactly as long as its fixed part", CODEVIEW_SIGNATURE_RSDS, 24, false, EFI_SUCCESS, 0, -1},
    {"path without its end inside the record", CODEVIEW_SIGNATURE_RSDS, 24 + 10, false, EFI_SUCCESS, 0, -1},
    {"RSDS record of SizeOfData 20", CODEVIEW_SIGNATURE_RSDS, 20, false, EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED, -1},
    {"NB10 record of SizeOfData 15", CODEVIEW_SIGNATURE_NB10, 15, false, EFI_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED, -1},
    {"record of another signature", SIGNATURE_32 ('X', 'Y', 'Z', 'W'), 40, false, EFI_SUCCESS, 0, -1},
    {"record shorter than a signature", CODEVIEW_SIGNATURE_RSDS, 3, false, EFI_SUCCESS, 0, -1},
    {"record past the image", CODEVIEW_SIGNATURE_RSDS, 0x2000, false, EFI_LOAD_ERROR, IMAGE_ERROR_FAILED_RELOCATION,
     -1},
};

TEST (PeCoffLoadImage, FindsThePathInTheCodeViewRecord) {
  for (const auto &Row : CodeViewRows) {
    SCOPED_TRACE (Row.Note);
    Loader L (CodeViewImage (Row));
    std::unique_ptr<LoadBuffer> B;
    // EXPECT rather than ASSERT, since some rows are meant to fail and the checks after it, the
    // guards among them, apply to those too.
    EXPECT_EQ (L.Load (B), Row.Status);
    EXPECT_EQ (L.Context.ImageError, Row.Error);
    EXPECT_EQ (L.Context.DebugDirectoryEntryRva, 0x6000u);
    if (Row.PathOffset < 0) {
      EXPECT_EQ (L.Context.PdbPointer, nullptr);
    } else {
      // Both pointers must lead into the loaded copy, not into the file: the image is used after
      // the file's buffer may be gone.
      EXPECT_EQ (reinterpret_cast<uint64_t> (L.Context.PdbPointer), B->Address () + 0x6040 + Row.PathOffset);
      EXPECT_EQ (reinterpret_cast<uint64_t> (L.Context.CodeView), B->Address () + 0x6040);
    }
    EXPECT_TRUE (B->GuardsIntact ());
  }
}

// A TE image in memory: the header, one section at RVA 0x100 of 0x100
// bytes (nothing stripped beyond the header) and a debug directory there.
TEST (PeCoffLoaderGetPdbPointer, KeepsToTheSectionsOfATeImage) {
  struct Row {
    const char *Note;
    uint32_t DirectoryRva;
    uint32_t RecordRva;
    bool Found;
  };
  // The image ends at 0x200 with its only section. A 28-byte directory entry at 0x1F0 would run to
  // 0x20C, and a 35-byte record there to 0x213, so both start inside the section and end outside
  // it.
  constexpr Row Rows[] = {
      {"directory and record inside the section", 0x100, 0x140, true},
      {"directory far outside the image", 0x10000000, 0x140, false},
      {"directory across the end of the section", 0x1F0, 0x140, false},
      {"record far outside the image", 0x100, 0x10000000, false},
      {"record across the end of the section", 0x100, 0x1F0, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Te (0x200, 0);
    EFI_TE_IMAGE_HEADER H = {};
    H.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
    H.Machine = IMAGE_FILE_MACHINE_X64;
    H.NumberOfSections = 1;
    // Equal to the TE header's own size, so the stripped offset is 0 and an RVA is also the offset
    // in this buffer.
    H.StrippedSize = sizeof (EFI_TE_IMAGE_HEADER);
    H.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = {R.DirectoryRva, sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)};
    std::memcpy (Te.data (), &H, sizeof (H));
    EFI_IMAGE_SECTION_HEADER S = {};
    S.VirtualAddress = 0x100;
    S.VirtualSize = 0x100;
    S.SizeOfRawData = 0x100;
    // TE section headers follow directly behind the 40-byte TE header, with no optional header
    // between them.
    std::memcpy (Te.data () + sizeof (H), &S, sizeof (S));
    Put32 (Te, 0x100 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type), EFI_IMAGE_DEBUG_TYPE_CODEVIEW);
    Put32 (Te, 0x100 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), 24 + 11);
    Put32 (Te, 0x100 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), R.RecordRva);
    Put32 (Te, 0x140, CODEVIEW_SIGNATURE_RSDS);
    std::memcpy (&Te[0x140 + 24], "module.pdb", 11);
    // The call gets a bare pointer and no length, so the section headers are its only measure of
    // how far the image reaches.
    VOID *Path = PeCoffLoaderGetPdbPointer (Te.data ());
    EXPECT_EQ (Path, R.Found ? Te.data () + 0x140 + 24 : nullptr);
  }
}

// A section that has no file data still takes room in the image, and the
// load zero-fills it: it may not lie over the headers.
TEST (PeCoffImageInfo, RefusesASectionWithoutFileDataOverTheHeaders) {
  Image I = RelocatableImage ();
  I.Sections.push_back ({".bss", 0x200, 0x1000, {}});
  Loader L (I.Build ());
  EXPECT_EQ (L.Info (), EFI_UNSUPPORTED);
  EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_UNSUPPORTED);
  Image Behind = RelocatableImage ();
  // The same empty section behind .reloc is accepted, which shows that the refusal above is about
  // where it lies and not about its missing data.
  Behind.Sections.push_back ({".bss", 0x6000, 0x1000, {}});
  Loader Fine (Behind.Build ());
  EXPECT_EQ (Fine.Info (), EFI_SUCCESS);
}

TEST (PeCoffLoadImage, PlacesARecordThatIsOnlyInTheFileBehindTheLastSection) {
  CodeViewRow Row = {"", CODEVIEW_SIGNATURE_RSDS, 24 + 11, true, EFI_SUCCESS, 0, 24};
  Loader L (CodeViewImage (Row));
  ASSERT_EQ (L.Info (), EFI_SUCCESS);
  // 35 bytes more than the 0x7000 the sections need. The caller sizes its buffer from this value,
  // so the room for the record has to be counted already in the information step.
  EXPECT_EQ (L.Context.ImageSize, 0x7000u + 24 + 11) << "the record adds its size";
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  // The last section ends at 0x6200; the entry now names the record there.
  EXPECT_EQ (Get32 (B->Data () + 0x6000 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA)), 0x6200u);
  EXPECT_EQ (Get32 (B->Data () + 0x6200), CODEVIEW_SIGNATURE_RSDS);
  EXPECT_STREQ (L.Context.PdbPointer, "module.pdb");
  // Searches again from the loaded headers alone, without the context. It finds the same path only
  // because the load wrote the new RVA, 0x6200, into the entry.
  EXPECT_EQ (PeCoffLoaderGetPdbPointer (B->Data ()), L.Context.PdbPointer);
}

// The spot behind the last section of the table is where the record goes,
// but that section need not be the highest: the record is never written
// over the headers or another section's bytes.
TEST (PeCoffLoadImage, PlacesARecordOnlyInTheFileWhereNothingElseLies) {
  struct Row {
    const char *Note;
    Section Last;
    EFI_STATUS Status;
  };
  // The record needs 35 (0x23) bytes behind the last table entry. From RVA 0 that is header bytes.
  // From 0x1F00 + 0xF0 = 0x1FF0 it reaches 0x2013, over the start of .data. From 0x1800 + 0x100 =
  // 0x1900 it ends at 0x1923, short of .data at 0x2000.
  const Row Rows[] = {
      {"empty last section at RVA 0: the record would cover the headers", {"", 0, 0, {}}, EFI_LOAD_ERROR},
      {"last section ending just before .data: the record would cover it", {".tail", 0x1F00, 0xF0, {}},
       EFI_LOAD_ERROR},
      {"last section in a gap with room for the record", {".tail", 0x1800, 0x100, {}}, EFI_SUCCESS},
  };
  CodeViewRow Record = {"", CODEVIEW_SIGNATURE_RSDS, 24 + 11, true, EFI_SUCCESS, 0, 24};
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Loader L (CodeViewImage (Record, nullptr, &R.Last));
    std::unique_ptr<LoadBuffer> B;
    EXPECT_EQ (L.Load (B), R.Status);
    EXPECT_TRUE (B->GuardsIntact ());
    // Checked for refused rows as well: the refusal has to come before the record is copied, not
    // after.
    EXPECT_EQ (std::memcmp (B->Data (), L.File.data (), 0x400), 0) << "the loaded headers are the file's";
    EXPECT_EQ (B->Data ()[0x2000], 0x11) << ".data keeps its first byte";
    if (R.Status == EFI_SUCCESS) {
      EXPECT_EQ (Get32 (B->Data () + 0x1900), CODEVIEW_SIGNATURE_RSDS);
      EXPECT_STREQ (L.Context.PdbPointer, "module.pdb");
    } else {
      EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_FAILED_RELOCATION);
    }
  }
}

// ---------------------------------------------------------------------------
// "HII" resource

// A resource section at 0x6000: root {named "HII"} -> name directory {ID 1}
// -> language directory {ID 0x409} -> data entry -> 8 bytes of data.
enum : uint32_t { RootAt = 0, NameAt = 0x20, NameDirAt = 0x30, LanguageDirAt = 0x50, DataEntryAt = 0x70,
                  // The data entry takes 16 bytes, 0x70 to 0x7F, and the payload ends at 0x88,
                  // which is also the directory's size. The tree thus fills the directory to its
                  // last byte, and a structure moved a little further no longer fits.
                  PayloadAt = 0x80, ResourceSize = 0x88 };

// Break may be null for an intact tree. Otherwise it edits the finished resource bytes before they
// become a section, so its offsets count from the start of the resource.
std::vector<uint8_t> HiiImage (void (*Break) (std::vector<uint8_t> &Resource)) {
  std::vector<uint8_t> R (0x200, 0);
  // Writes a directory with a single entry: a 16-byte header, whose last two fields count the
  // named and the ID entries, and the entry at 16. In the entry, the high bit of Name marks a
  // string offset and the high bit of Offset marks a subdirectory.
  auto Directory = [&R] (uint32_t At, uint16_t Named, uint16_t Ids, uint32_t Name, uint32_t Offset) {
    Put16 (R, At + 12, Named);
    Put16 (R, At + 14, Ids);
    Put32 (R, At + 16, Name);
    Put32 (R, At + 20, Offset);
  };
  Directory (RootAt, 1, 0, EFI_IMAGE_RESOURCE_HIGH_BIT | NameAt, EFI_IMAGE_RESOURCE_HIGH_BIT | NameDirAt);
  // A resource name is a 16-bit character count followed by the characters, with no terminator, so
  // the length row can spoil the match by changing this number alone.
  Put16 (R, NameAt, 3);
  Put16 (R, NameAt + 2, 'H');
  Put16 (R, NameAt + 4, 'I');
  Put16 (R, NameAt + 6, 'I');
  Directory (NameDirAt, 0, 1, 1, EFI_IMAGE_RESOURCE_HIGH_BIT | LanguageDirAt);
  // The offset has no high bit, so it leads to a data entry and ends the descent.
  Directory (LanguageDirAt, 0, 1, 0x409, DataEntryAt);
  // A data entry holds an RVA, while the offsets above count from the start of the resource. Hence
  // the section address is added here only.
  Put32 (R, DataEntryAt, 0x6000 + PayloadAt);
  Put32 (R, DataEntryAt + 4, 8);
  std::memcpy (&R[PayloadAt], "HIIDATA", 8);
  if (Break) Break (R);
  Image I = RelocatableImage ();
  I.Sections.push_back ({".rsrc", 0x6000, 0x200, R});
  // The section is 0x200 bytes but the directory claims 0x88. Offsets between the two are inside
  // the image and must still be refused, because the directory is the limit.
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE] = {0x6000, ResourceSize};
  return I.Build ();
}

struct HiiRow {
  const char *Note;
  void (*Break) (std::vector<uint8_t> &Resource);
  EFI_STATUS Status;
  bool Found;
};

// Three outcomes are told apart. A tree without a matching type loads with nothing found. An
// offset or count that leaves the directory refuses the load: at 0x84 a 16-byte header would end
// at 0x94, and at 0x80 a data entry at 0x90, both past 0x88. A sound tree whose data lies outside
// the image loads but reports no data.
constexpr HiiRow HiiRows[] = {
    {"three levels", nullptr, EFI_SUCCESS, true},
    {"data entry directly below the type",
     [] (std::vector<uint8_t> &R) { Put32 (R, RootAt + 20, DataEntryAt); }, EFI_SUCCESS, true},
    {"type named HIJ", [] (std::vector<uint8_t> &R) { Put16 (R, NameAt + 6, 'J'); }, EFI_SUCCESS, false},
    {"type name of length 4", [] (std::vector<uint8_t> &R) { Put16 (R, NameAt, 4); }, EFI_SUCCESS, false},
    {"only ID entries at the root", [] (std::vector<uint8_t> &R) { Put16 (R, RootAt + 12, 0); Put16 (R, RootAt + 14, 1); },
     EFI_SUCCESS, false},
    // Offsets and counts the directory does not hold
    {"name string past the directory",
     [] (std::vector<uint8_t> &R) { Put32 (R, RootAt + 16, EFI_IMAGE_RESOURCE_HIGH_BIT | 0x1000); }, EFI_UNSUPPORTED,
     false},
    {"root entry count past the directory", [] (std::vector<uint8_t> &R) { Put16 (R, RootAt + 14, 0xFFFF); },
     EFI_UNSUPPORTED, false},
    {"name directory past the directory",
     [] (std::vector<uint8_t> &R) { Put32 (R, RootAt + 20, EFI_IMAGE_RESOURCE_HIGH_BIT | 0x84); }, EFI_UNSUPPORTED,
     false},
    {"name directory without entries", [] (std::vector<uint8_t> &R) { Put16 (R, NameDirAt + 14, 0); },
     EFI_UNSUPPORTED, false},
    {"data entry past the directory", [] (std::vector<uint8_t> &R) { Put32 (R, LanguageDirAt + 20, 0x80); },
     EFI_UNSUPPORTED, false},
    {"data outside the image", [] (std::vector<uint8_t> &R) { Put32 (R, DataEntryAt, 0x9000); }, EFI_SUCCESS, false},
};

TEST (PeCoffLoadImage, WalksTheHiiResourceWithinTheDirectory) {
  for (const auto &Row : HiiRows) {
    SCOPED_TRACE (Row.Note);
    Loader L (HiiImage (Row.Break));
    std::unique_ptr<LoadBuffer> B;
    EXPECT_EQ (L.Load (B), Row.Status);
    if (Row.Status != EFI_SUCCESS) {
      EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_UNSUPPORTED);
    }
    // Also checked after a refused load, where the address must be 0 and not a value left from a
    // walk that was only partly done.
    EXPECT_EQ (L.Context.HiiResourceData, Row.Found ? B->Address () + 0x6000 + PayloadAt : 0);
  }
}

// ---------------------------------------------------------------------------
// Relocation

TEST (PeCoffRelocateImage, AppliesEveryRelocationTypeForTheDistance) {
  Loader L (RelocatableImage ().Build ());
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  // Filled with 0xEE so that a slot the log did not write would not pass for a value.
  std::vector<uint8_t> Log (L.Context.FixupDataSize, 0xEE);
  L.Context.FixupData = Log.data ();
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
  // Unsigned, so a buffer below the linked base gives a distance that wraps, and adding it still
  // yields the right address modulo 2 to the power of 64.
  uint64_t Distance = B->Address () - LinkedBase;
  const uint8_t *M = B->Data ();
  EXPECT_EQ (Get64 (M + 0x2010), LinkedBase + 0x1000 + Distance);
  EXPECT_EQ (Get32 (M + 0x2020), (uint32_t) (LinkedBase + 0x1004 + Distance));
  // HIGH adds bits 16 to 31 of the distance to the stored half. The low half is not at hand in
  // this entry, so no carry from it is taken into account.
  EXPECT_EQ (Get16 (M + 0x2030), (uint16_t) (0x1234 + (uint16_t) ((uint32_t) Distance >> 16)));
  EXPECT_EQ (Get16 (M + 0x2034), (uint16_t) (0x5678 + (uint16_t) Distance));
  // The loaded header's ImageBase is moved along with the image, so code that reads the header
  // later sees where it runs.
  EXPECT_EQ (Get64 (M + Optional + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, ImageBase)), B->Address ());
  // The load already set the entry point inside the buffer. With no destination address the
  // relocate step leaves it alone.
  EXPECT_EQ (L.Context.EntryPoint, B->Address () + 0x1000);

  // The log holds each value at the next position aligned to its size.
  uint8_t *Next = Log.data ();
  // Repeats the rounding of FIXUP_LOG::Record on real addresses, since the vector's storage need
  // not start on a multiple of 8. From an aligned start the values lie at 0, 8, 12 and 14. The
  // 16-bit ones need no rounding, as they follow a 4-byte value.
  auto Align = [&Next] (size_t Size) {
    Next = reinterpret_cast<uint8_t *> ((reinterpret_cast<uintptr_t> (Next) + Size - 1) & ~(uintptr_t) (Size - 1));
  };
  Align (8);
  EXPECT_EQ (Get64 (Next), Get64 (M + 0x2010));
  Next += 8;
  Align (4);
  EXPECT_EQ (Get32 (Next), Get32 (M + 0x2020));
  Next += 4;
  EXPECT_EQ (Get16 (Next), Get16 (M + 0x2030));
  EXPECT_EQ (Get16 (Next + 2), Get16 (M + 0x2034));
}

TEST (PeCoffRelocateImage, RunsAtTheDestinationAddress) {
  Loader L (RelocatableImage ().Build ());
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  // The image stays in the buffer while its values are computed for another address. Fixups are
  // written through the buffer, so the destination need not be mapped.
  L.Context.DestinationAddress = 0xFFFF800000000000ULL;
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
  EXPECT_EQ (Get64 (B->Data () + 0x2010), 0xFFFF800000000000ULL + 0x1000);
  // The entry point moves by destination minus image address: buffer + 0x1000 becomes
  // 0xFFFF800000000000 + 0x1000.
  EXPECT_EQ (L.Context.EntryPoint, 0xFFFF800000001000ULL);
}

TEST (PeCoffRelocateImage, LeavesAnImageAtItsLinkedBaseUnchanged) {
  Loader L (RelocatableImage ().Build ());
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  std::vector<uint8_t> Before (B->Data (), B->Data () + B->Size ());
  // Makes the distance 0 although the buffer lies elsewhere, so the relocate step skips both the
  // header's ImageBase and the blocks.
  L.Context.DestinationAddress = LinkedBase;
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (Before.data (), B->Data (), B->Size ()), 0);
  // The entry point still changes, because its adjustment depends on the destination address and
  // not on the distance.
  EXPECT_EQ (L.Context.EntryPoint, LinkedBase + 0x1000);
}

// Describes the one block written over the image's own, and the directory size that frames it.
// Entries two to four keep their original types and offsets, applied to the row's Page.
struct RelocRow {
  const char *Note;
  uint32_t Page;
  uint32_t BlockSize;
  uint16_t Entry;  // replaces the block's first entry
  uint32_t DirectorySize;
  EFI_STATUS Status;
  // Rows that give no reason settle for the prefix common to all refusals.
  const char *Reason = "refused: ";  // what the debug line names
};

// A block size must be at least the 8-byte header, even, and within the directory. Size 0 would
// leave the reader on the same block. With a directory of 24 the first block of 20 is applied and
// 4 bytes remain, half a header. At the image end, 0x5000 + 0xFFC + 8 = 0x6004 is past 0x6000. In
// the headers, a fixup at 0x3FD starts below 0x400 and is refused though its last byte is not a
// header byte.
constexpr RelocRow RelocRefusals[] = {
    // Block headers that would not make progress or lie past the directory
    {"block size 0", 0x2000, 0, 0, 20, EFI_LOAD_ERROR, "relocation block size"},
    {"block size 1", 0x2000, 1, 0, 20, EFI_LOAD_ERROR},
    {"block size 2", 0x2000, 2, 0, 20, EFI_LOAD_ERROR},
    {"block size 3", 0x2000, 3, 0, 20, EFI_LOAD_ERROR},
    {"block size 4", 0x2000, 4, 0, 20, EFI_LOAD_ERROR},
    {"block size 5", 0x2000, 5, 0, 20, EFI_LOAD_ERROR},
    {"block size 6", 0x2000, 6, 0, 20, EFI_LOAD_ERROR},
    {"block size 7", 0x2000, 7, 0, 20, EFI_LOAD_ERROR},
    {"odd block size", 0x2000, 9, 0, 20, EFI_LOAD_ERROR, "relocation block size"},
    {"block past the directory", 0x2000, 0x100, 0, 20, EFI_LOAD_ERROR, "relocation block size"},
    {"directory ending inside a block header", 0x2000, 20, 0, 24, EFI_LOAD_ERROR, "relocation block header cut short"},
    {"directory past the image", 0x2000, 20, 0, 0x2000, EFI_LOAD_ERROR, "relocation directory outside"},
    {"page outside the image", 0x10000, 20, 0, 20, EFI_LOAD_ERROR, "relocation page outside"},
    // Fixups whose value crosses the image end
    {"DIR64 in the last 7 bytes", 0x5000, 20, (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0xFFC, 20, EFI_LOAD_ERROR, "fixup outside"},
    {"HIGHLOW in the last 3 bytes", 0x5000, 20, (EFI_IMAGE_REL_BASED_HIGHLOW << 12) | 0xFFE, 20, EFI_LOAD_ERROR},
    {"LOW in the last byte", 0x5000, 20, (EFI_IMAGE_REL_BASED_LOW << 12) | 0xFFF, 20, EFI_LOAD_ERROR},
    // Fixups inside the headers
    {"DIR64 over e_lfanew", 0, 20, (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0x38, 20, EFI_LOAD_ERROR, "fixup outside"},
    {"HIGHLOW on the last header byte", 0, 20, (EFI_IMAGE_REL_BASED_HIGHLOW << 12) | 0x3FD, 20, EFI_LOAD_ERROR},
    // Types without a meaning here
    {"HIGHADJ", 0x2000, 20, (EFI_IMAGE_REL_BASED_HIGHADJ << 12) | 0x10, 20, EFI_UNSUPPORTED, "relocation type not applied"},
    {"type 9", 0x2000, 20, (9 << 12) | 0x10, 20, EFI_UNSUPPORTED},
    {"type 11", 0x2000, 20, (11 << 12) | 0x10, 20, EFI_UNSUPPORTED},
};

TEST (PeCoffRelocateImage, RefusesBlocksAndFixupsOutsideTheImage) {
  for (const auto &Row : RelocRefusals) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> File = RelocatableImage ().Build ();
    Put32 (File, RelocRaw (), Row.Page);
    Put32 (File, RelocRaw () + 4, Row.BlockSize);
    Put16 (File, RelocRaw () + 8, Row.Entry);
    Put32 (File, DirectoryField (EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC, 4), Row.DirectorySize);
    Loader L (File);
    std::unique_ptr<LoadBuffer> B;
    // The load must accept all these files: what the relocation directory holds is judged only
    // when it is applied.
    ASSERT_EQ (L.Load (B), EFI_SUCCESS);
    TakeDebugText ();
    EXPECT_EQ (PeCoffLoaderRelocateImage (&L.Context), Row.Status);
    EXPECT_EQ (L.Context.ImageError, IMAGE_ERROR_FAILED_RELOCATION);
    EXPECT_NE (TakeDebugText ().find (Row.Reason), std::string::npos) << Row.Reason;
    EXPECT_TRUE (B->GuardsIntact ());
  }
}

TEST (PeCoffRelocateImage, StopsTheFixupLogAtTheEndOfASmallBuffer) {
  // The short log raises an assertion, and the default handling might end the test there.
  // Continuing lets the code behind the assertion run.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  Loader L (RelocatableImage ().Build ());
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS);
  // Rounding up to a multiple of 8 skips at most 7 bytes, so at least 21 remain, enough for the 10
  // the loader is told of and the byte checked behind them.
  std::vector<uint8_t> Log (24 + 4, 0xEE);
  uint8_t *Aligned = reinterpret_cast<uint8_t *> ((reinterpret_cast<uintptr_t> (Log.data ()) + 7) & ~(uintptr_t) 7);
  L.Context.FixupData = Aligned;
  // After the 8-byte value 2 bytes are left, too few for the next 4-byte one. The log stops for
  // good there: the 16-bit values would fit, but they are not recorded, or the log would no longer
  // match the order of the fixups.
  L.Context.FixupDataSize = 10;  // the 64-bit value fits, the 32-bit one does not
  EXPECT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS);
  // Exactly one, since Record clears Next with the first failure and returns early from then on.
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression,
             "(UINTN)FixupData <= (UINTN)ImageContext->FixupData + ImageContext->FixupDataSize");
  EXPECT_EQ (Aligned[10], 0xEE);
  EXPECT_EQ (Get16 (B->Data () + 0x2034), (uint16_t) (0x5678 + (uint16_t) (B->Address () - LinkedBase)))
      << "relocation goes on without the log";
  // Puts back the shared machine state, so the assertion mode and the recorded assertions do not
  // reach the next test.
  machine::Reset ();
}

// ---------------------------------------------------------------------------
// Translation and images in memory

TEST (PeCoffImageAddress, RefusesAddressesAtOrBeyondTheImageSize) {
  PE_COFF_LOADER_IMAGE_CONTEXT Context = {};
  // A made-up address. The translation only computes a pointer, which the test compares and does
  // not read through.
  Context.ImageAddress = 0x100000;
  Context.ImageSize = 0x3000;
  EXPECT_EQ (PeCoffLoaderImageAddress (&Context, 0x2FFF, 0), reinterpret_cast<VOID *> (0x102FFF));
  EXPECT_EQ (Context.ImageError, 0u);
  EXPECT_EQ (PeCoffLoaderImageAddress (&Context, 0x3000, 0), nullptr);
  EXPECT_EQ (Context.ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
  // A TE image: RVAs count from the stripped headers.
  Context.ImageError = 0;
  // 0x31D7 less the stripped 0x1D8 is 0x2FFF, the last byte of the image, so the size limit
  // applies after the subtraction.
  EXPECT_EQ (PeCoffLoaderImageAddress (&Context, 0x3000 + 0x1D8 - 1, 0x1D8), reinterpret_cast<VOID *> (0x102FFF));
  // One below the stripped size. Subtracting would go under 0, so this must be refused and not
  // wrap to a large offset.
  EXPECT_EQ (PeCoffLoaderImageAddress (&Context, 0x1D7, 0x1D8), nullptr);
  EXPECT_EQ (Context.ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
}

TEST (PeCoffLoaderGetMachineType, ReadsTheMachineOfPeAndTeHeaders) {
  std::vector<uint8_t> Pe = RelocatableImage ().Build ();
  EXPECT_EQ (PeCoffLoaderGetMachineType (Pe.data ()), IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ (PeCoffLoaderGetMachineType (Pe.data () + Image::PeOffset), IMAGE_FILE_MACHINE_X64)
      << "a PE header without DOS header";
  EFI_TE_IMAGE_HEADER Te = {};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = IMAGE_FILE_MACHINE_I386;
  EXPECT_EQ (PeCoffLoaderGetMachineType (&Te), IMAGE_FILE_MACHINE_I386);
  // No known signature at the start gives machine type 0. The array has the 64 bytes of a DOS
  // header.
  uint8_t Other[64] = {'E', 'L', 'F'};
  EXPECT_EQ (PeCoffLoaderGetMachineType (Other), 0);
  // Only the low 16 bits of e_lfanew count.
  Put32 (Pe, 0x3C, 0x10000 + Image::PeOffset);
  EXPECT_EQ (PeCoffLoaderGetMachineType (Pe.data ()), IMAGE_FILE_MACHINE_X64);
}

TEST (PeCoffLoaderGetMachineType, AssertsOnANullImage) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (PeCoffLoaderGetMachineType (nullptr), 0);
  EXPECT_EQ (PeCoffLoaderGetPdbPointer (nullptr), nullptr);
  // One assertion from each of the two calls. In Continue mode both also have to return their
  // empty result instead of reading through the null pointer.
  ASSERT_EQ (machine::Current ().Assertions.size (), 2u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Pe32Data != ((void *) 0)");
  machine::Reset ();
}

TEST (PeCoffReadFromBuffer, NeverReadsPastTheBuffer) {
  const uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PE_COFF_LOADER_BUFFER Handle = {Bytes, sizeof (Bytes)};
  uint8_t Out[16] = {};
  // Size is the wish on the way in and the count on the way out. From offset 4 of 8 bytes only 4
  // can be delivered, so it comes back as 4, and success alone does not mean a full read.
  UINTN Size = 16;
  EXPECT_EQ (PeCoffLoaderReadFromBuffer (&Handle, 4, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ (Size, 4u);
  EXPECT_EQ (Out[3], 8);
  Size = 1;
  // An offset equal to the length is the end of the buffer and counts as an empty read, not an
  // error.
  EXPECT_EQ (PeCoffLoaderReadFromBuffer (&Handle, 8, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);
  Size = 1;
  // The largest offset: adding the size of 1 would wrap to 0 and look like the start of the
  // buffer, so a check on the plain sum would let it through.
  EXPECT_EQ (PeCoffLoaderReadFromBuffer (&Handle, ~(UINTN) 0, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);
}

}  // namespace
