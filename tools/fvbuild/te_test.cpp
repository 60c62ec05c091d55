// TE images written by fvbuild's converter: the header checked field by
// field against the PE image it came from, and the loader's TE path against
// its PE path on the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_image_test.h"
#include "platform/machine/machine.h"
#include "tools/fvbuild/build.h"
#include "tools/fvbuild/pe_file.h"

namespace {

// Checks the TE form of fixture images from three sides: its bytes against the PE headers, its
// loaded result against that of the PE image, and the loader's answers to broken input. Convert
// writes the PE bytes to a temporary file, has the volume builder wrap them in a one-file volume
// and cuts the TE image out again, so the builder's layout step is covered along with the
// converter. The loading tests then run info, load and relocate in that order, since each stage
// works on the context the one before it filled in. Fixture reads the input files.
std::vector<uint8_t> Fixture (const char *Name) {
  std::ifstream In (std::string (PE_FIXTURE_DIR) + "/" + Name, std::ios::binary);
  std::vector<uint8_t> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EXPECT_FALSE (Bytes.empty ()) << Name;
  return Bytes;
}

// What the converter reports through its error path.
bool Convert (const std::vector<uint8_t> &Pe, std::vector<uint8_t> *Te, std::string *Error) {
  // ToTe throws; the volume builder turns that into an error text.
  std::string Dir = testing::TempDir ();
  // The process id keeps test processes that run at the same time from overwriting each other's
  // input.
  std::string Path = Dir + "/te_input_" + std::to_string (getpid ()) + ".efi";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the builder opens it.
  std::ofstream (Path, std::ios::binary).write (reinterpret_cast<const char *> (Pe.data ()), Pe.size ());
  std::vector<uint8_t> Volume;
  bool Ok = fvbuild::TryBuild ("volume {\n file peim 11111111-0000-0000-0000-000000000001 {\n  section te " + Path +
                                   "\n }\n}\n",
                               {}, &Volume, Error);
  // Removed before the result is looked at, so a refused image leaves no file behind either.
  std::remove (Path.c_str ());
  if (!Ok) return false;
  // The TE image is the section data of the only file: behind the 72-byte
  // volume header, the 24-byte file header and the 4-byte section header.
  uint32_t SectionSize = Volume[96] | (Volume[97] << 8) | (Volume[98] << 16);
  // The 24-bit size counts the 4-byte section header too, so the data ends at 96 + SectionSize,
  // not 100 + SectionSize. A size of 0x1004 yields 0x1000 bytes.
  Te->assign (Volume.begin () + 100, Volume.begin () + 96 + SectionSize);
  return true;
}

// Copies instead of casting, because the offsets read in these tests need not be aligned for T.
template <typename T>
T At (const uint8_t *Bytes) {
  T Value;
  std::memcpy (&Value, Bytes, sizeof (T));
  return Value;
}

TEST (TeConversion, WritesTheTeHeaderFromThePeHeaders) {
  std::vector<uint8_t> Pe = Fixture ("reloc_debug.efi");
  fvbuild::PeFile Headers = fvbuild::ReadPe (Pe, "reloc_debug.efi");
  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE (Convert (Pe, &Te, &Error)) << Error;
  const uint8_t *T = Te.data ();
  const uint32_t Stripped = Headers.SectionTable;
  // Offsets are written as numbers instead of being taken from the header struct, so a wrong
  // struct layout cannot hide by being used on both sides.
  EXPECT_EQ (At<uint16_t> (T + 0), 0x5A56) << "'VZ'";
  EXPECT_EQ (At<uint16_t> (T + 2), IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ (T[4], Headers.Sections.size ());
  EXPECT_EQ (T[5], EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ (At<uint16_t> (T + 6), Stripped) << "everything before the section table";
  EXPECT_EQ (At<uint32_t> (T + 8), Headers.EntryPoint);
  EXPECT_EQ (At<uint32_t> (T + 12), Headers.BaseOfCode);
  EXPECT_EQ (At<uint64_t> (T + 16), Headers.ImageBase);
  EFI_IMAGE_DATA_DIRECTORY Reloc = Headers.Directory (EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  EFI_IMAGE_DATA_DIRECTORY Debug = Headers.Directory (EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  // A missing directory reads as zeros on both sides, so without these two checks the comparisons
  // below could pass on an image that has neither.
  EXPECT_NE (Reloc.Size, 0u);
  EXPECT_NE (Debug.Size, 0u);
  EXPECT_EQ (At<uint32_t> (T + 24), Reloc.VirtualAddress);
  EXPECT_EQ (At<uint32_t> (T + 28), Reloc.Size);
  EXPECT_EQ (At<uint32_t> (T + 32), Debug.VirtualAddress);
  EXPECT_EQ (At<uint32_t> (T + 36), Debug.Size);
  // Written in memory layout: the section table follows with every raw
  // offset at its RVA, and each section's bytes lie at their RVA less
  // (StrippedSize - 40).
  ASSERT_EQ (Te.size (), Headers.SizeOfImage - Stripped + 40);
  for (size_t I = 0; I < Headers.Sections.size (); I++) {
    const EFI_IMAGE_SECTION_HEADER &S = Headers.Sections[I];
    SCOPED_TRACE (I);
    auto Written = At<EFI_IMAGE_SECTION_HEADER> (T + 40 + I * 40);
    EXPECT_EQ (std::memcmp (Written.Name, S.Name, 8), 0);
    EXPECT_EQ (Written.VirtualAddress, S.VirtualAddress);
    EXPECT_EQ (Written.VirtualSize, S.VirtualSize);
    EXPECT_EQ (Written.PointerToRawData, S.VirtualAddress);
    // The number of bytes the layout step copied: the raw size, cut to VirtualSize unless that is
    // zero. Raw 0x200 and virtual 0x150 compare 0x150 bytes.
    uint32_t Size = std::min (S.SizeOfRawData, S.VirtualSize ? S.VirtualSize : S.SizeOfRawData);
    // The left side is found by RVA and the right by the original file offset. They can match byte
    // for byte because the image kept its linked base, as the ImageBase check above requires.
    EXPECT_EQ (std::memcmp (T + S.VirtualAddress - Stripped + 40, Pe.data () + S.PointerToRawData, Size), 0);
  }
}

// Loads Bytes into a fresh buffer and relocates it to Destination.
struct Loaded {
  PE_COFF_LOADER_BUFFER Handle;
  PE_COFF_LOADER_IMAGE_CONTEXT Context = {};
  std::unique_ptr<uint8_t, decltype (&std::free)> Memory {nullptr, &std::free};
  EFI_STATUS Status;

  Loaded (const std::vector<uint8_t> &Bytes, uint64_t Destination) {
    // The handle points into the caller's vector and the context at this object's own handle, so
    // both must stay in place while the loader reads.
    Handle = {Bytes.data (), Bytes.size ()};
    Context.Handle = &Handle;
    Context.ImageRead = PeCoffLoaderReadFromBuffer;
    Status = PeCoffLoaderGetImageInfo (&Context);
    // Stopping here keeps Status and ImageError as the failing stage left them, which is what the
    // refusal tests look at.
    if (EFI_ERROR (Status)) return;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 0x1234
    // becomes 0x2000.
    Memory.reset (static_cast<uint8_t *> (std::aligned_alloc (0x1000, (Context.ImageSize + 0xFFF) & ~0xFFFULL)));
    std::memset (Memory.get (), 0, Context.ImageSize);
    Context.ImageAddress = reinterpret_cast<uint64_t> (Memory.get ());
    // The image is relocated for this address while its bytes stay in Memory, so the code is not
    // meant to run from the buffer.
    Context.DestinationAddress = Destination;
    Status = PeCoffLoaderLoadImage (&Context);
    if (EFI_ERROR (Status)) return;
    Status = PeCoffLoaderRelocateImage (&Context);
  }
};

TEST (TeConversion, LoadsAsThePeImageDoes) {
  std::vector<uint8_t> Pe = Fixture ("reloc_debug.efi");
  fvbuild::PeFile Headers = fvbuild::ReadPe (Pe, "reloc_debug.efi");
  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE (Convert (Pe, &Te, &Error)) << Error;
  const uint64_t Adjust = Headers.SectionTable - 40;

  // The TE header at T puts RVA r at T + r - Adjust; the PE image at
  // T - Adjust puts it at the same address.
  const uint64_t T = 0x7E0000001000ULL + Adjust;
  Loaded FromTe (Te, T);
  ASSERT_EQ (FromTe.Status, EFI_SUCCESS) << FromTe.Context.ImageError;
  Loaded FromPe (Pe, T - Adjust);
  ASSERT_EQ (FromPe.Status, EFI_SUCCESS) << FromPe.Context.ImageError;

  EXPECT_TRUE (FromTe.Context.IsTeImage);
  EXPECT_EQ (FromTe.Context.TeStrippedOffset, Adjust);
  // The TE header has no field for the section alignment.
  EXPECT_EQ (FromTe.Context.SectionAlignment, 0u);
  const EFI_IMAGE_SECTION_HEADER &Last = Headers.Sections.back ();
  EXPECT_EQ (FromTe.Context.ImageSize, Last.VirtualAddress + Last.VirtualSize - Adjust) << "up to the last section";
  // The two images sit in different buffers, so the entry points can agree only when they are
  // given relative to the destination.
  EXPECT_EQ (FromTe.Context.EntryPoint, FromPe.Context.EntryPoint);
  EXPECT_STREQ (FromTe.Context.PdbPointer, "fixture.pdb");
  EXPECT_EQ (PeCoffLoaderGetMachineType (FromTe.Memory.get ()), IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ (PeCoffLoaderGetPdbPointer (FromTe.Memory.get ()), FromTe.Context.PdbPointer);
  // Relocated alike: every section's bytes agree.
  for (const auto &S : Headers.Sections) {
    SCOPED_TRACE (std::string (reinterpret_cast<const char *> (S.Name), 8));
    // The span is VirtualSize, so zeroed tails are compared as well as raw data.
    EXPECT_EQ (std::memcmp (FromTe.Memory.get () + S.VirtualAddress - Adjust, FromPe.Memory.get () + S.VirtualAddress,
                            S.VirtualSize),
               0);
  }
  // The stored base is where RVA 0 would fall, which is Adjust bytes below the TE header itself.
  EXPECT_EQ (At<uint64_t> (FromTe.Memory.get () + 16), T - Adjust) << "the TE header's new ImageBase";
}

// One damaged field: the low Width bytes of Value replace what the TE header has at Offset.
struct TeBreakRow {
  const char *Note;
  size_t Offset;
  uint32_t Value;
  size_t Width;
  EFI_STATUS Status;
};

const TeBreakRow TeRefusals[] = {
    {"stripped size of a bare TE header", 6, 40, 2, EFI_UNSUPPORTED},
    {"base of code inside the stripped part", 12, 0x100, 4, EFI_UNSUPPORTED},
    {"relocations with a size but no address", 24, 0, 4, EFI_UNSUPPORTED},
    {"debug data with a size but no address", 32, 0, 4, EFI_UNSUPPORTED},
    {"no sections", 4, 0, 1, EFI_UNSUPPORTED},
    {"more sections than the headers hold", 4, 200, 1, EFI_UNSUPPORTED},
};

TEST (TeConversion, LoaderRefusesBrokenTeHeaders) {
  std::vector<uint8_t> Pe = Fixture ("reloc_debug.efi");
  std::vector<uint8_t> Good;
  std::string Error;
  ASSERT_TRUE (Convert (Pe, &Good, &Error)) << Error;
  for (const auto &Row : TeRefusals) {
    SCOPED_TRACE (Row.Note);
    // Each row starts from the intact image, so one field at a time is wrong and the refusal can
    // be traced to it.
    std::vector<uint8_t> Te = Good;
    // Takes the low bytes of Value on a little-endian host: 40 with a width of 2 is written as 28
    // 00.
    std::memcpy (&Te[Row.Offset], &Row.Value, Row.Width);
    Loaded L (Te, 0);
    EXPECT_EQ (L.Status, Row.Status);
    EXPECT_EQ (L.Context.ImageError, (uint32_t) IMAGE_ERROR_UNSUPPORTED);
  }
  // Cut inside its sections' raw data.
  std::vector<uint8_t> Short (Good.begin (), Good.begin () + Good.size () / 2);
  Loaded L (Short, 0);
  EXPECT_EQ (L.Status, EFI_UNSUPPORTED);
  // The status is the same as for a broken header; ImageError is what tells a failed read from a
  // refused field.
  EXPECT_EQ (L.Context.ImageError, (uint32_t) IMAGE_ERROR_IMAGE_READ);
}

TEST (TeConversion, RefusesImagesThatHaveNoTeForm) {
  std::vector<uint8_t> Pe = Fixture ("reloc.efi");
  fvbuild::PeFile Headers = fvbuild::ReadPe (Pe, "reloc.efi");
  // BaseOfCode inside the part a TE header would strip.
  std::vector<uint8_t> Broken = Pe;
  // Eight bytes short of the section table, so ToTe's comparison of BaseOfCode with the stripped
  // size refuses it. ReadPe does not look at this value, so parsing still succeeds.
  uint32_t Base = Headers.SectionTable - 8;
  std::memcpy (&Broken[Headers.OptionalOffset + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, BaseOfCode)], &Base, 4);
  std::vector<uint8_t> Te;
  std::string Error;
  EXPECT_FALSE (Convert (Broken, &Te, &Error));
  // The text is checked so that a build failing for another reason does not count as the refusal.
  EXPECT_NE (Error.find ("cannot be written as a TE image"), std::string::npos) << Error;
}

// Damaged TE images: every step ends with a status and nothing is
// written outside the image buffer.
TEST (TeConversion, DamagedTeImagesStayInsideTheirBuffers) {
  // These settings belong to the shared emulated machine, so the test resets it at its end.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  machine::Current ().LogPorts = false;
  std::vector<uint8_t> Good;
  std::string Error;
  ASSERT_TRUE (Convert (Fixture ("reloc_debug.efi"), &Good, &Error)) << Error;
  // The fixed seed gives the same sequence on every run, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937 Random (40);
  int Loaded = 0;
  for (int Round = 0; Round < 15000; Round++) {
    std::vector<uint8_t> Bytes = Good;
    int Changes = 1 + Random () % 4;
    for (int C = 0; C < Changes; C++) {
      // Three changes in four land in the first 0x200 bytes, where the headers are and damage
      // steers the loader most; the rest fall anywhere.
      size_t Span = (Random () % 4) ? std::min<size_t> (Bytes.size (), 0x200) : Bytes.size ();
      Bytes[Random () % Span] = (uint8_t) Random ();
    }
    if (Random () % 16 == 0) Bytes.resize (Random () % Bytes.size ());
    // Asks for the spare capacity to be dropped, so that a read past a cut leaves the allocation
    // instead of finding the old bytes.
    Bytes.shrink_to_fit ();
    pe_test::Loader L (Bytes);
    // A refusal is a valid outcome. Sizes above 1 MiB are skipped to keep the buffers small.
    if (EFI_ERROR (L.Info ()) || L.Context.ImageSize > (1u << 20) || L.Context.ImageSize == 0) continue;
    pe_test::LoadBuffer B (L.Context.ImageSize, 64);
    L.Context.ImageAddress = B.Address ();
    if (!EFI_ERROR (PeCoffLoaderLoadImage (&L.Context))) {
      Loaded++;
      L.Context.DestinationAddress = 0x7E0000000000ULL;
      (VOID) PeCoffLoaderRelocateImage (&L.Context);
    }
    // Runs after a failed load as well, since a loader that gives up halfway may already have
    // written.
    ASSERT_TRUE (B.GuardsIntact ()) << "round " << Round;
  }
  // If nearly every image were refused early, the guard checks would prove little, so a fair share
  // has to get through loading.
  EXPECT_GT (Loaded, 1000);
  machine::Reset ();
}

}  // namespace
