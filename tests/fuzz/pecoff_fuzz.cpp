// The PE/COFF and TE loader on any file: information, load, relocation.
//
// The image is loaded twice, into blocks of exactly its reported size at its
// section alignment, so any write outside is a sanitizer report.  Checked:
// the entry point, code-view record, path and "HII" resource lie inside the
// loaded image; the in-memory machine type is the context's and the
// in-memory path lies inside the image; RVA translation is inside the image
// exactly below its size; the fixup log the load sized is enough;
// relocating to the linked base changes nothing; and the relocated bytes
// depend only on where the image will run, not on where it was loaded.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/pe_file.h"

namespace {

constexpr uint64_t kMaxImage = 16u << 20;
constexpr uint64_t kMaxAlignment = 1u << 16;

// Once-open gaps, now closed: the in-memory path reader bounds a TE image by
// its sections' extent; the load gives no path without a terminator.
constexpr bool kTePdbPointerBounded = true;
constexpr bool kPathTerminated = true;

struct Block {
  void *Data = nullptr;
  ~Block () { std::free (Data); }
};

bool Inside (uint64_t Address, uint64_t Base, uint64_t Size) { return Address >= Base && Address - Base < Size; }

// Information and load of the file into Memory; false when refused.
bool Load (const PE_COFF_LOADER_BUFFER &File, PE_COFF_LOADER_IMAGE_CONTEXT &Context, Block &Memory,
           std::unique_ptr<uint8_t[]> &Fixups) {
  std::memset (&Context, 0, sizeof Context);
  Context.Handle = (VOID *) &File;
  Context.ImageRead = PeCoffLoaderReadFromBuffer;
  if (PeCoffLoaderGetImageInfo (&Context) != EFI_SUCCESS) {
    FUZZ_CHECK (Context.ImageError != IMAGE_ERROR_SUCCESS, "a refused image without an error code");
    return false;
  }
  uint64_t Alignment = Context.SectionAlignment;
  if (Context.ImageSize == 0 || Context.ImageSize > kMaxImage || Alignment > kMaxAlignment) {
    return false;
  }
  if (Alignment < sizeof (void *) || (Alignment & (Alignment - 1)) != 0) {
    Alignment = 64;
  }
  if (posix_memalign (&Memory.Data, Alignment, Context.ImageSize) != 0) {
    return false;
  }
  std::memset (Memory.Data, 0, Context.ImageSize);
  Context.ImageAddress = (EFI_PHYSICAL_ADDRESS) (uintptr_t) Memory.Data;
  if (PeCoffLoaderLoadImage (&Context) != EFI_SUCCESS) {
    return false;
  }
  if (Context.FixupDataSize > 0 && Context.FixupDataSize <= kMaxImage) {
    Fixups.reset (new uint8_t[Context.FixupDataSize]);
    Context.FixupData = Fixups.get ();
  } else {
    Context.FixupDataSize = 0;
  }
  return true;
}

// A section without file data may still lie over the headers, and its zero
// fill then changes the loaded headers (reported).  What reads the loaded
// headers again is checked only for images whose headers are the file's.
bool HeadersAsInFile (const PE_COFF_LOADER_IMAGE_CONTEXT &Context, const uint8_t *Input, size_t Size) {
  size_t Headers = std::min<size_t> (Context.IsTeImage ? sizeof (EFI_TE_IMAGE_HEADER) : Context.SizeOfHeaders, Size);
  return Headers <= Context.ImageSize &&
         std::memcmp ((const void *) (uintptr_t) Context.ImageAddress, Input, Headers) == 0;
}

void CheckLoaded (PE_COFF_LOADER_IMAGE_CONTEXT &Context, const uint8_t *Input, size_t Size) {
  uint64_t Base = Context.ImageAddress, ImageSize = Context.ImageSize;
  FUZZ_CHECK (Inside (Context.EntryPoint, Base, ImageSize), "entry point outside the image");
  if (Context.CodeView != nullptr) {
    FUZZ_CHECK (Inside ((uintptr_t) Context.CodeView, Base, ImageSize), "code-view record outside the image");
  }
  if (Context.PdbPointer != nullptr) {
    uint64_t At = (uintptr_t) Context.PdbPointer;
    FUZZ_CHECK (Inside (At, Base, ImageSize), "path outside the image");
    if (kPathTerminated) {
      FUZZ_CHECK (std::memchr (Context.PdbPointer, 0, Base + ImageSize - At) != nullptr, "path without an end");
    }
  }
  if (Context.HiiResourceData != 0) {
    FUZZ_CHECK (Inside (Context.HiiResourceData, Base, ImageSize), "HII resource outside the image");
  }
  // RVAs from the input: inside exactly below the size.
  for (size_t Index = 0; Index + 4 <= Size && Index < 64; Index += 4) {
    uint32_t Rva;
    std::memcpy (&Rva, Input + Index, 4);
    Rva %= (uint32_t) (ImageSize * 2 + 1);
    VOID *At = PeCoffLoaderImageAddress (&Context, Rva, 0);
    FUZZ_CHECK ((At != nullptr) == (Rva < ImageSize), "address translation");
    if (At) FUZZ_CHECK ((uintptr_t) At == Base + Rva, "address translation");
  }
  FUZZ_CHECK (HeadersAsInFile (Context, Input, Size), "load wrote over the headers");
  FUZZ_CHECK (PeCoffLoaderGetMachineType ((VOID *) (uintptr_t) Base) == Context.Machine, "machine type");
  if (!Context.IsTeImage || kTePdbPointerBounded) {
    // Its own scan (the first code-view entry with data) may pick another
    // entry than the load did, but never a path outside the image.
    VOID *Path = PeCoffLoaderGetPdbPointer ((VOID *) (uintptr_t) Base);
    FUZZ_CHECK (Path == nullptr || Inside ((uintptr_t) Path, Base, ImageSize), "path in memory outside the image");
  }
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  using namespace pe_test;
  // Small alignments keep the files small: code, data holding one value of
  // each relocated width, a relocation block for them and a code-view
  // record behind a debug entry.
  constexpr uint64_t Base = 0x180000000;
  Image I;
  I.ImageBase = Base;
  I.SectionAlignment = I.FileAlignment = 0x20;
  I.SizeOfHeaders = 0x200;
  I.EntryPoint = 0x200;
  I.Sections.push_back ({".text", 0x200, 0x20, std::vector<uint8_t> (0x20, 0xCC),
                         EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ});
  std::vector<uint8_t> Data (0x80, 0);
  Put64 (Data, 0x00, Base + 0x200);
  Put32 (Data, 0x08, (uint32_t) (Base + 0x204));
  Put16 (Data, 0x0C, 0x0018);
  Put16 (Data, 0x0E, 0x0204);
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Debug = {};
  Debug.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW;
  Debug.SizeOfData = 24 + 6;
  Debug.RVA = 0x220 + 0x40;
  std::memcpy (&Data[0x20], &Debug, sizeof Debug);
  Put32 (Data, 0x40, CODEVIEW_SIGNATURE_RSDS);
  std::memcpy (&Data[0x40 + 24], "a.pdb", 6);
  I.Sections.push_back ({".data", 0x220, 0x100, Data});
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = {0x220 + 0x20, sizeof Debug};
  std::vector<uint8_t> Reloc (16, 0);
  Put32 (Reloc, 0, 0x220);
  Put32 (Reloc, 4, 16);
  uint16_t Entries[] = {EFI_IMAGE_REL_BASED_DIR64 << 12 | 0x0, EFI_IMAGE_REL_BASED_HIGHLOW << 12 | 0x8,
                        EFI_IMAGE_REL_BASED_HIGH << 12 | 0xC, EFI_IMAGE_REL_BASED_LOW << 12 | 0xE};
  std::memcpy (&Reloc[8], Entries, sizeof Entries);
  I.Sections.push_back ({".reloc", 0x320, 16, Reloc});
  I.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x320, 16};
  std::vector<uint8_t> File = I.Build ();
  Out.Add (File);
  try {
    Out.Add (fvbuild::ToTe (File, "seed"));
  } catch (...) {
  }

  // Without relocations, and as a runtime driver.
  Image Fixed = I;
  Fixed.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  Fixed.Sections.pop_back ();
  Fixed.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0, 0};
  Out.Add (Fixed.Build ());
  Image Runtime = I;
  Runtime.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  Out.Add (Runtime.Build ());

  // A code-view record only in the file, placed behind the last section at
  // load: behind .reloc, and behind an empty last section at RVA 0, which
  // would put it over the headers.
  Image FileRecord = I;
  std::vector<uint8_t> &FileData = FileRecord.Sections[1].Raw;
  Put32 (FileData, 0x20 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), 0);
  Put32 (FileData, 0x20 + OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset), FileRecord.RawOffset (1) + 0x40);
  Out.Add (FileRecord.Build ());
  FileRecord.Sections.push_back ({"", 0, 0, {}});
  Out.Add (FileRecord.Build ());

  // Images the firmware toolchain linked: debug record, "HII" resource,
  // small alignment.
  for (const char *Name : {"reloc_debug.efi", "hii.efi", "small_align.efi"}) {
    std::vector<uint8_t> Linked = ReadFile (std::string (PE_FIXTURE_DIR) + "/" + Name);
    if (!Linked.empty ()) Out.Add (Linked);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::unique_ptr<uint8_t[]> Bytes (new uint8_t[Size ? Size : 1]);
  if (Size) std::memcpy (Bytes.get (), Data, Size);
  PE_COFF_LOADER_BUFFER File = {Bytes.get (), Size};

  PE_COFF_LOADER_IMAGE_CONTEXT First, Second;
  Block FirstMemory, SecondMemory;
  std::unique_ptr<uint8_t[]> FirstFixups, SecondFixups;
  if (!Load (File, First, FirstMemory, FirstFixups)) {
    return 0;
  }
  CheckLoaded (First, Data, Size);
  // Where the section alignment is no power of two the block is aligned to
  // less, and one of the two addresses may happen to be a multiple of it.
  uint64_t Alignment = First.SectionAlignment;
  bool Exact = Alignment >= sizeof (void *) && (Alignment & (Alignment - 1)) == 0;
  if (!Load (File, Second, SecondMemory, SecondFixups)) {
    FUZZ_CHECK (!Exact, "the same file loaded once only");
    return 0;
  }
  uint64_t ImageSize = First.ImageSize;

  // Where the image will run: its linked base, or an address from the input.
  PE_COFF_LOADER_IMAGE_CONTEXT Info;
  std::memset (&Info, 0, sizeof Info);
  Info.Handle = (VOID *) &File;
  Info.ImageRead = PeCoffLoaderReadFromBuffer;
  PeCoffLoaderGetImageInfo (&Info);
  uint64_t LinkedBase = Info.ImageAddress;
  uint64_t Destination = LinkedBase;
  if (Size >= 8 && (Data[0] & 1)) {
    std::memcpy (&Destination, Data + Size - 8, 8);
    Destination &= ~(uint64_t) 0xFFF;
  }
  // A destination of 0 means "where it was loaded".
  if (Destination == 0) {
    Destination = 0x100000;
  }
  First.DestinationAddress = Destination;
  Second.DestinationAddress = Destination;
  bool Intact = HeadersAsInFile (First, Data, Size);
  std::vector<uint8_t> Loaded ((uint8_t *) FirstMemory.Data, (uint8_t *) FirstMemory.Data + ImageSize);
  EFI_STATUS FirstStatus = PeCoffLoaderRelocateImage (&First);
  EFI_STATUS SecondStatus = PeCoffLoaderRelocateImage (&Second);
  FUZZ_CHECK (FirstStatus == SecondStatus, "relocation depends on the load address");
  if (FirstStatus != EFI_SUCCESS) {
    return 0;
  }
  if (std::memcmp (FirstMemory.Data, SecondMemory.Data, ImageSize) != 0) {
    size_t At = 0;
    while (((uint8_t *) FirstMemory.Data)[At] == ((uint8_t *) SecondMemory.Data)[At]) At++;
    fuzz::Fail (__FILE__, __LINE__, "relocated bytes depend on the load address",
                "first difference at offset " + std::to_string (At) + " of " + std::to_string (ImageSize) +
                  (First.IsTeImage ? " (TE)" : ""));
  }
  if (Destination == LinkedBase && Intact) {
    FUZZ_CHECK (std::memcmp (FirstMemory.Data, Loaded.data (), ImageSize) == 0,
                "relocation to the linked base changed the image");
  }
  return 0;
}
